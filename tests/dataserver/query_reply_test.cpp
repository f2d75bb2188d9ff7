// The reply frame written around a remembered answer is byte for byte the
// frame the envelope writes for the same reply, whatever the lengths of the
// echoed texts, names and answer (every length prefix at its 1, 2 and 3
// byte sizes), and a request that cannot be answered under its names fails
// as the envelope does.
#include "dataserver/query_reply.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <thread>

#include "dataserver/term_envelope.h"
#include "term_test_client.h"

namespace {

using vqterm::EncodeAnswer;
using vqterm::StringReply;
using vqterm::WriteAnswerReply;

envelope::Packet Request(int id, const std::string& servant, const std::string& func) {
  envelope::Packet packet;
  packet.setRequestId(id);
  packet.setServantName(servant);
  packet.setFuncName(func);
  return packet;
}

// The contents vary with the number of bars: 0 gives need_fetch true and error 1, 1 gives false
// and 0, 2 gives true and 0. The fields thus take different values over the cases without columns
// of their own.
PProtocol::QueryRsp Answer(int bars, std::size_t minute_bytes, const std::string& symbol = "SH.600000") {
  PProtocol::QueryRsp rsp;
  rsp.symbol = symbol;
  rsp.missing_begin = 1262275200000LL;
  rsp.missing_end = -5;
  rsp.need_fetch = bars % 2 == 0;
  rsp.error = bars % 3 == 0 ? 1 : 0;
  // 2^40 does not fit in 32 bits, and missing_end above is negative, so both wide and signed
  // values pass through the two encoders.
  rsp.missing2_end = 1LL << 40;
  rsp.minute_packet.assign(minute_bytes, '\x5a');
  for (int i = 0; i < bars; ++i)
    rsp.bars.push_back(vqtest::MakeBar(symbol, 1262275200000LL + i * 86400000LL, i));
  return rsp;
}

// The frame as the envelope writes it.
std::string Expected(const envelope::Packet& request, PProtocol::QueryRsp rsp, int seq,
                     const std::string& token) {
  // The reply is taken by value, so the asker's seq and token go into a copy and the caller's
  // answer stays as it was.
  rsp.seq = seq;
  rsp.user_token = token;
  std::string frame;
  StringReply out(&frame);
  vqterm::AppendReply(request, rsp, out);
  return frame;
}

std::string Written(const envelope::Packet& request, const PProtocol::QueryRsp& rsp, int seq,
                    const std::string& token) {
  // The frame starts out filled, so a writer that appended to it instead of replacing it would
  // fail the comparison.
  std::string frame = "left over from an earlier reply";
  StringReply out(&frame);
  WriteAnswerReply(request, seq, token, *EncodeAnswer(rsp), out);
  return frame;
}

TEST(QueryReply, SameBytesAsTheEnvelope) {
  struct Case {
    int id;
    std::string servant;
    std::string func;
    int seq;
    // Lengths 127 and 128, and 16383 and 16384, lie on either side of 2^7 and 2^14, where a length
    // written seven bits to the byte needs one byte more. The token holding a zero byte is built
    // from a count and a character, because a plain literal would end at that byte.
    std::string token;
    int bars;
    // 2097152 is 2^21, the next such step, and makes the answer itself long, as the case with
    // 30000 bars does through the bar list.
    std::size_t minute_bytes;
  } cases[] = {
      {7, "pp", "qrykline", 11, "token-1", 3, 0},
      {0, "p", "f", 0, "", 0, 0},
      {-1, "pp", "insertkline", -1, "t", 1, 0},
      {INT_MAX, std::string(200, 's'), std::string(130, 'f'), INT_MIN, std::string(127, 'a'), 2, 0},
      {INT_MIN, "pp", "qrykline", INT_MAX, std::string(128, 'b'), 0, 16000},
      {63, "pp", "qrykline", 64, std::string(16383, 'c'), 0, 0},
      {64, "pp", "qrykline", 65, std::string(16384, 'd'), 0, 200},
      {5, "pp", "qrykline", 5, "token", 2500, 0},
      {6, "pp", "qrykline", 6, "token", 0, 2097152},
      {8, "pp", "qrykline", 6, std::string(1, '\0'), 30000, 0},
  };
  for (const Case& c : cases) {
    const PProtocol::QueryRsp rsp = Answer(c.bars, c.minute_bytes);
    const envelope::Packet request = Request(c.id, c.servant, c.func);
    EXPECT_EQ(Written(request, rsp, c.seq, c.token), Expected(request, rsp, c.seq, c.token))
        << "id " << c.id << ", token of " << c.token.size() << ", " << c.bars << " bars";
  }
}

// The seq and user_token the answer was read with are not part of it: one
// answer serves every asker with their own.
TEST(QueryReply, OneAnswerEchoesEachAsker) {
  PProtocol::QueryRsp read = Answer(10, 0);
  // These values differ from those of each asker below, so they would show up in a frame if the
  // encoded answer carried them.
  read.seq = 99;
  read.user_token = "first asker";
  // Encoded once, outside the loop: writing a reply must leave the answer fit for the next asker.
  const auto answer = EncodeAnswer(read);
  for (int seq : {1, 2, 300}) {
    const std::string token = "asker " + std::to_string(seq);
    const envelope::Packet request = Request(seq, "pp", "qrykline");
    std::string frame;
    StringReply out(&frame);
    WriteAnswerReply(request, seq, token, *answer, out);
    EXPECT_EQ(frame, Expected(request, read, seq, token));
    PProtocol::QueryRsp decoded;
    ASSERT_TRUE(vqtest::DecodeReply(frame, &decoded));
    EXPECT_EQ(decoded.seq, seq);
    EXPECT_EQ(decoded.user_token, token);
    EXPECT_EQ(decoded.bars.size(), 10u);
  }
}

TEST(QueryReply, ThreadsShareOneAnswer) {
  const PProtocol::QueryRsp rsp = Answer(100, 0);
  const auto answer = EncodeAnswer(rsp);
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized. Each thread adds only to its own element, so
  // no lock is needed.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied, since the loop changes it while the threads run. The rest is captured by
    // reference and outlives the threads, which are joined before the function ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const envelope::Packet request = Request(i, "pp", "qrykline");
        std::string frame;
        StringReply out(&frame);
        WriteAnswerReply(request, t, "thread " + std::to_string(t), *answer, out);
        if (frame != Expected(request, rsp, t, "thread " + std::to_string(t))) ++mismatches[t];
      }
    });
  }
  // The counts may be read only after all threads have been joined.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(QueryReply, NamesTheEnvelopeCannotWriteFailAsItDoes) {
  // The answer itself is valid, so an error can come only from the empty name.
  const auto answer = EncodeAnswer(Answer(1, 0));
  struct Case {
    std::string servant;
    std::string func;
    const char* error;
  } cases[] = {
      {"", "qrykline", "ServantName must not be empty"},
      {"pp", "", "FuncName must not be empty"},
  };
  for (const Case& c : cases) {
    std::string frame;
    StringReply out(&frame);
    try {
      WriteAnswerReply(Request(1, c.servant, c.func), 1, "t", *answer, out);
      // Reached only if no exception was thrown, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.error << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // The error has to come before any output, so that no partial frame is left in the reply.
    EXPECT_TRUE(frame.empty()) << c.error;
  }
}

}  // namespace
