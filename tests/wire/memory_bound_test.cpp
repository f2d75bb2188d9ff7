// A decode holds memory in proportion to its input: a frame of many
// elements that take one byte on the wire and hundreds in memory fails as
// undecodable at the bound instead of taking a gigabyte, while a valid reply
// of 100 000 bars still decodes. The memory is the process's own peak
// resident set around the decode, each case in its own process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process_memory.h"
#include "wire/BaseStreamO.h"
#include "wire/frame.h"
#include "wire_bytes.h"

namespace {

using Orvex::protocol::kDecodeMemoryConstant;
using Orvex::protocol::kDecodeMemoryFactor;
using wiretest::ErrorOf;

// What a decode of a frame may hold at its peak: the bound of its list
// elements and map entries, plus the copies of the frame's bytes the
// envelope and the texts make, plus room for the allocator's own.
std::uint64_t AllowedPeak(std::size_t frameBytes) {
  return kDecodeMemoryFactor * frameBytes + kDecodeMemoryConstant + 4 * std::uint64_t(frameBytes) +
         (std::uint64_t(8) << 20);
}

// ThreadSanitizer's runtime shadows and caches every allocation, so the
// process's peak says nothing about the decoder there: the figure is
// compared in the normal and AddressSanitizer builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPeakIsMeaningful = false;
#else
constexpr bool kPeakIsMeaningful = true;
#endif

std::vector<char> Frame(const std::string& servant, const std::string& func,
                        const Orvex::protocol::Bytes& rsp) {
  envelope::Packet packet;
  packet.setRequestId(9);
  packet.setServantName(servant);
  packet.setFuncName(func);
  packet.put("", 0);
  packet.attributes["rsp"] = rsp;
  std::vector<char> frame;
  packet.encode(frame);
  return frame;
}

// Decodes the frame and reads "rsp" into reply; returns the error text
// ("no error" on success) and the peak memory the decode added.
template <class Reply>
std::string DecodeMeasured(const std::vector<char>& frame, Reply& reply, std::uint64_t& peakAdded) {
  EXPECT_TRUE(vqtest::ResetPeakMemory());
  const std::uint64_t before = vqtest::ResidentBytes();
  const std::string error = ErrorOf([&] {
    envelope::Packet packet;
    std::size_t used = frame.size();
    packet.decode(frame.data(), used);
    packet.get("rsp", reply);
  });
  const std::uint64_t peak = vqtest::PeakMemoryBytes();
  peakAdded = peak > before ? peak - before : 0;
  return error;
}

// A quote reply of about 1 MiB whose snapshots are all empty: one byte each
// on the wire. Field 0 of the attribute holds the reply, whose list field 0
// holds the snapshots.
TEST(MemoryBoundTest, QuoteReplyOfEmptySnapshotsFailsWithinTheBound) {
  const std::uint32_t count = 1u << 20;
  Orvex::protocol::Bytes rsp = {0x0B, 0x08};
  for (std::uint32_t rest = count;; rest >>= 7) {  // the count as a varint
    if (rest < 0x80) {
      rsp.push_back(static_cast<char>(rest));
      break;
    }
    rsp.push_back(static_cast<char>((rest & 0x7F) | 0x80));
  }
  rsp.push_back(0x0B);
  rsp.insert(rsp.end(), count, 0x0C);
  rsp.push_back(0x0C);
  const std::vector<char> frame = Frame("quote", "getQuote", rsp);

  BEC::QuoteRsp reply;
  std::uint64_t peakAdded = 0;
  EXPECT_EQ(DecodeMeasured(frame, reply, peakAdded),
            "BaseInputStream decoding needs more memory than its input allows");
  if (kPeakIsMeaningful) {
    EXPECT_LT(peakAdded, AllowedPeak(frame.size())) << "frame of " << frame.size() << " bytes";
  }
}

// The bytes of field 0 holding a structure whose field 0 is a list of
// `count` structures, of which `present` are there, each left empty (the
// end byte alone): what a crafted reply or request looks like.
Orvex::protocol::Bytes ListOfEmptyStructures(std::uint32_t count, std::uint32_t present) {
  Orvex::protocol::Bytes bytes = {0x0B, 0x08};
  for (std::uint32_t rest = count;; rest >>= 7) {
    if (rest < 0x80) {
      bytes.push_back(static_cast<char>(rest));
      break;
    }
    bytes.push_back(static_cast<char>((rest & 0x7F) | 0x80));
  }
  bytes.push_back(0x0B);
  bytes.insert(bytes.end(), present, 0x0C);
  bytes.push_back(0x0C);
  return bytes;
}

// Frames at the frame cap whose elements are all left empty fail at the
// bound having built only their first elements: the peak stays within the
// bound of the frame, like that of a valid frame of the same size.
TEST(MemoryBoundTest, CraftedFramesAtTheCapFailWithinTheBound) {
  const std::uint32_t cap = VQApi::kMaxFrameLength - 256;
  struct Case {
    const char* name;
    std::uint32_t count;
  };
  for (const Case& c :
       {Case{"count as large as the bytes", cap}, Case{"count far beyond the bytes", 0x7FFFFFFF}}) {
    const std::vector<char> frame = Frame("quote", "getQuote", ListOfEmptyStructures(c.count, cap));
    BEC::QuoteRsp reply;
    std::uint64_t peakAdded = 0;
    EXPECT_EQ(DecodeMeasured(frame, reply, peakAdded),
              "BaseInputStream decoding needs more memory than its input allows")
        << c.name;
    if (kPeakIsMeaningful) {
      EXPECT_LT(peakAdded, AllowedPeak(frame.size())) << c.name << ": frame of " << frame.size() << " bytes";
    }
  }
}

// A request of the data server that carries backtest results with many
// empty texts: one byte each on the wire, a text object each in memory.
TEST(MemoryBoundTest, ResultRequestOfEmptyTextsIsRefused) {
  // QueryReqBackResult: tags 0 to 3, then results (tag 4) holding one
  // BackResult whose texts (tag 3) hold a million empty texts.
  const std::uint32_t texts = 1u << 20;
  Orvex::protocol::Bytes req = {0x0B, 0x00, 0x10, 0x16, 0x00, 0x16, 0x00, 0x18, 0x01, 0x0B, 0x00, 0x38};
  for (std::uint32_t rest = texts;; rest >>= 7) {
    if (rest < 0x80) {
      req.push_back(static_cast<char>(rest));
      break;
    }
    req.push_back(static_cast<char>((rest & 0x7F) | 0x80));
  }
  req.push_back(0x06);
  req.insert(req.end(), texts, 0x00);
  req.push_back(0x0C);
  req.push_back(0x0C);
  const std::vector<char> frame = Frame("pp", "insertback", req);
  PProtocol::QueryReqBackResult request;
  std::uint64_t peakAdded = 0;
  EXPECT_EQ(DecodeMeasured(frame, request, peakAdded),
            "BaseInputStream decoding needs more memory than its input allows");
  if (kPeakIsMeaningful) {
    EXPECT_LT(peakAdded, AllowedPeak(frame.size())) << "frame of " << frame.size() << " bytes";
  }
}

// 100 000 daily bars with figures of realistic size.
TEST(MemoryBoundTest, ReplyOfHundredThousandBarsDecodes) {
  const int bars = 100000;
  std::vector<char> frame;
  {
    BEC::KLineRsp reply;
    reply.frequency = BEC::E_KLT_DAY;
    reply.bars.resize(bars);
    for (int i = 0; i < bars; ++i) {
      BEC::KLineDesc& bar = reply.bars[i];
      bar.date = 19900101 + i;
      bar.time = bar.date;
      bar.open = 10.0f + 0.01f * static_cast<float>(i % 700);
      bar.close = bar.open + 0.5f;
      bar.volume = 15000000 + 7919LL * i;
      bar.amount = 170000000LL + 104729LL * i;
      bar.barDate = bar.date;
    }
    Orvex::protocol::BaseOutputStream os;
    os.write(0, reply);
    frame =
        Frame("quote", "getKLine", Orvex::protocol::Bytes(os.getBuffer(), os.getBuffer() + os.getLength()));
  }

  BEC::KLineRsp reply;
  std::uint64_t peakAdded = 0;
  ASSERT_EQ(DecodeMeasured(frame, reply, peakAdded), "no error");
  if (kPeakIsMeaningful) {
    EXPECT_LT(peakAdded, AllowedPeak(frame.size())) << "frame of " << frame.size() << " bytes";
  }
  ASSERT_EQ(reply.bars.size(), std::size_t(bars));
  EXPECT_EQ(reply.frequency, BEC::E_KLT_DAY);
  for (int i : {0, 1, bars / 2, bars - 1}) {
    const BEC::KLineDesc& bar = reply.bars[i];
    EXPECT_EQ(bar.date, 19900101 + i) << i;
    EXPECT_EQ(bar.close, 10.0f + 0.01f * static_cast<float>(i % 700) + 0.5f) << i;
    EXPECT_EQ(bar.amount, 170000000LL + 104729LL * i) << i;
  }
}

}  // namespace
