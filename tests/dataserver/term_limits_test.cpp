// The bounds of the built vqserver-term, tried over its real pipe as a
// hostile or careless client would: the memory a large insert takes,
// requests past the size limit, and a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "cutil/util_time.h"
#include "dataserver/rep_server.h"
#include "local_time.h"
#include "peers/raw_ipc_client.h"
#include "term_process.h"
#include "test_env.h"

using vqtest::LocalMs;

namespace {

using vqtest::KlineReq;
using vqtest::MakeBar;
using vqtest::TermProcess;

// An insert of day bars on consecutive weekdays from 1900, of about `bytes`
// bytes.
PProtocol::QueryReq LargeInsert(std::size_t bytes) {
  PProtocol::QueryReq insert = KlineReq(2, "SHSE.600000", LocalMs("1900-01-01"), LocalMs("1900-01-01"));
  const std::size_t bar_bytes = vqtest::RequestFrame("insertkline", insert).size();
  insert.bars.push_back(MakeBar("SHSE.600000", LocalMs("1900-01-01"), 1));
  const std::size_t per_bar = vqtest::RequestFrame("insertkline", insert).size() - bar_bytes;
  insert.bars.clear();
  long long day = LocalMs("1900-01-01");
  while (insert.bars.size() * per_bar < bytes) {
    struct tm local;
    const time_t secs = day / 1000;
    localtime_r(&secs, &local);
    if (local.tm_wday != 0 && local.tm_wday != 6) {
      insert.bars.push_back(MakeBar("SHSE.600000", day, 10.0f + insert.bars.size() % 100));
    }
    day = BaseUtilT::DateTimeCutDay(day + 36 * 3600 * 1000LL);
  }
  insert.end_time = day;
  return insert;
}

TEST(TermLimits, ALargeInsertTakesASmallMultipleOfItsSize) {
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer's runtime keeps freed memory and shadows the rest: no figure to compare";
#endif
  const std::string url = vqtest::UniqueIpcAddress("big");
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  const PProtocol::QueryReq insert = LargeInsert(std::size_t(32) << 20);
  const std::string frame = vqtest::RequestFrame("insertkline", insert);
  const std::size_t before = server.PeakResidentBytes();
  ASSERT_GT(before, 0u);
  const auto reply = vqtest::TermRequest(url, frame, 120000);
  ASSERT_TRUE(reply.has_value());
  PProtocol::QueryRsp rsp;
  ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp));
  EXPECT_EQ(rsp.error, 0);
  const std::size_t after = server.PeakResidentBytes();
  // At most the received frame and two decoded copies of its attributes at
  // once (the frame goes before the bars, some 1.7 times their encoded size,
  // are decoded), and a little for the store.
  EXPECT_LE(after - before, 3 * frame.size() + (std::size_t(16) << 20))
      << "insert of " << frame.size() << " bytes (" << insert.bars.size() << " bars): peak from " << before
      << " to " << after << " bytes, " << double(after - before) / frame.size() << " times the insert";
}

// A request larger than the server takes is refused by the transport from
// its length alone: the connection is dropped before anything is read or
// held, and the server goes on serving. A length of 2^62 must not reach the
// allocator either.
TEST(TermLimits, OversizeRequestsAreRefusedAtTheTransport) {
  const std::string url = vqtest::UniqueIpcAddress("huge");
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  const std::size_t before = server.PeakResidentBytes();
  // The frame's length also counts the request's route (the request id, and
  // at most 32 bytes in all); past that nng refuses it.
  const std::uint64_t past = vqterm::ONE_G + 33;
  for (const std::uint64_t length : {past, std::uint64_t(1) << 62, ~std::uint64_t(0)}) {
    SCOPED_TRACE(length);
    vqtest::RawIpcClient client(url);
    ASSERT_TRUE(client.connected());
    // The server may close before the bytes behind the header are written.
    client.SendFrame(length, std::string("\x80\x00\x00\x01", 4) + std::string(64 * 1024, 'x'));
    EXPECT_TRUE(client.ClosedByPeer(10000));
    const auto rsp = vqtest::TermRequest(url, vqtest::RequestFrame("qrykline", KlineReq(1, "X", 1, 2)));
    ASSERT_TRUE(rsp.has_value());
    EXPECT_FALSE(rsp->empty());
  }
  EXPECT_LT(server.PeakResidentBytes() - before, std::size_t(16) << 20);
  const std::string err = server.Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// Killed by a signal, the server would lose the log lines still queued and
// leave its store unclosed. Many requests queue many lines; the last reply's
// line and the store's closing line must both be in the log.
TEST(TermLimits, SigtermAndSigintStopTheServerCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
    const std::string url = vqtest::UniqueIpcAddress("stop");
    TermProcess server({"-v", "x"}, url, home);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    for (int i = 0; i < 300; ++i) {
      const auto reply = vqtest::TermRequest(
          url, vqtest::RequestFrame("qrykline", KlineReq(1, "SIG" + std::to_string(i), 1, 2)));
      ASSERT_TRUE(reply.has_value());
    }
    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    EXPECT_EQ(server.TermSignal(), 0);
    const std::string log = vqtest::TermLog(home);
    EXPECT_NE(log.find("----------------SIG299"), std::string::npos);
    EXPECT_NE(log.find(sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT"), std::string::npos);
    EXPECT_NE(log.find("store closed"), std::string::npos);
    EXPECT_EQ(log.rfind("store closed"), log.rfind("]  ") + 3) << "not the last line";
  }
}

// An insert at work when the signal comes is finished before the store
// closes: a server started again finds every bar of it.
TEST(TermLimits, AnInsertInFlightAtTheSignalIsFinished) {
  const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
  const std::string url = vqtest::UniqueIpcAddress("flight");
  const PProtocol::QueryReq insert = LargeInsert(std::size_t(2) << 20);
  {
    TermProcess server({"-v", "x"}, url, home);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    // The client waits for its reply on a socket of its own, closed once
    // the server has ended: a reply dropped at the stop is not waited for.
    nng_socket sock;
    ASSERT_EQ(nng_req0_open(&sock), 0);
    ASSERT_EQ(nng_dial(sock, url.c_str(), nullptr, 0), 0);
    const std::string frame = vqtest::RequestFrame("insertkline", insert);
    ASSERT_EQ(nng_send(sock, const_cast<char*>(frame.data()), frame.size(), 0), 0);
    std::thread client([sock] {
      nng_msg* reply = nullptr;
      if (nng_recvmsg(sock, &reply, 0) == 0) nng_msg_free(reply);
    });
    // The request has been decoded: the store work is under way.
    EXPECT_TRUE(vqtest::WaitForTermLog("----------------SHSE.600000", home));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(120000), 0) << server.Stderr();
    nng_close(sock);
    client.join();
  }
  TermProcess again({"-v", "x"}, url, home);
  ASSERT_TRUE(again.WaitReady()) << again.Stderr();
  PProtocol::QueryRsp rsp;
  const auto reply = vqtest::TermRequest(
      url, vqtest::RequestFrame("qrykline", KlineReq(1, "SHSE.600000", insert.begin_time, insert.end_time)),
      60000);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp));
  EXPECT_EQ(rsp.error, 0);
  EXPECT_FALSE(rsp.need_fetch);
  EXPECT_EQ(rsp.bars.size(), insert.bars.size());
}

}  // namespace
