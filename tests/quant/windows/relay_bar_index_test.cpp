// Slices of stored K-line frames through the marks of their bars, checked
// against filtering the whole decoded list, and the frames whose marks are
// not kept or no longer hold.
#include "quant/windows/relay_bar_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers/packet_script.h"
namespace {

// A bar as another writer may send it: a field the relay does not know
// after the ones it reads, and a text among them.
struct WiderBar : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                    \
  F(0, date, Optional, 0, std::int64_t) \
  F(5, close, Optional, 0, float)       \
  F(300, note, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(WiderBar, VQ_FIELDS)
#undef VQ_FIELDS
};
struct WiderRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                              \
  F(0, bars, Optional, {}, std::vector<WiderBar>) \
  F(1, frequency, Optional, 0, int)
  VQ_MESSAGE_FIELDS(WiderRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// A frame holding rsp under "rsp", as a data server or the relay packs one;
// also how two responses are compared in every field of every bar.
template <class Rsp>
std::string Frame(const Rsp& rsp) {
  envelope::Packet packet;
  packet.setServantName("kline");
  packet.setFuncName("getKLineByDate");
  packet.put("rsp", rsp);
  return vqtest::EncodeFrame(packet);
}

BEC::KLineDateRsp Decode(const std::string& frame) {
  envelope::Packet packet;
  BEC::KLineDateRsp rsp;
  EXPECT_TRUE(vqtest::DecodeFrame(frame, packet));
  packet.get("rsp", rsp);
  return rsp;
}

// What the slice must equal: the whole list filtered.
BEC::KLineDateRsp Filtered(const BEC::KLineDateRsp& whole, std::int64_t lo, std::int64_t hi) {
  BEC::KLineDateRsp kept;
  kept.frequency = whole.frequency;
  for (const BEC::KLineDesc& bar : whole.bars) {
    if (lo <= bar.date && bar.date <= hi) {
      kept.bars.push_back(bar);
    }
  }
  return kept;
}

// 40 bars (marks at bars 0, 16 and 32) dated 101, 103, ..., except that
// bars 15 to 17 share one date, across the second mark.
BEC::KLineDateRsp FortyBars() {
  BEC::KLineDateRsp rsp;
  rsp.frequency = BEC::E_KLT_DAY;
  for (int i = 0; i < 40; ++i) {
    BEC::KLineDesc bar;
    bar.date = (i >= 15 && i <= 17) ? 131 : 101 + 2 * i;
    bar.open = 1.5f * static_cast<float>(i);
    bar.close = -static_cast<float>(i);
    bar.volume = std::int64_t(1) << (i % 60);
    bar.preClose = 0.25f;
    rsp.bars.push_back(bar);
  }
  return rsp;
}

struct Range {
  const char* name;
  std::int64_t lo, hi;
};

const Range kRanges[] = {
    {"every bar", 101, 179},
    {"wider than the bars", 0, 1000},
    {"before the first bar", 0, 100},
    {"after the last bar", 180, 1000},
    {"the first bar alone", 101, 101},
    {"the last bar alone", 179, 179},
    {"one bar inside", 111, 111},
    {"between two bars", 112, 112},
    {"the date across the second mark", 131, 131},
    {"from the second mark", 133, 140},
    {"from the bar after the second mark", 135, 150},
    {"ending at the third mark", 120, 165},
    {"starting before the first bar", 50, 110},
    {"ending past the last bar", 170, 2000},
    {"start after end", 150, 120},
};

TEST(StoredBarIndex, SlicesAsFilteringTheWholeListDoes) {
  const BEC::KLineDateRsp whole = FortyBars();
  const std::string frame = Frame(whole);
  vqrelay::StoredBarIndex index;
  index.learn("A_9_101_179", frame, Decode(frame));
  for (const Range& r : kRanges) {
    SCOPED_TRACE(r.name);
    BEC::KLineDateRsp kept;
    ASSERT_TRUE(index.slice("A_9_101_179", frame, r.lo, r.hi, kept));
    EXPECT_EQ(Frame(Filtered(whole, r.lo, r.hi)), Frame(kept));
  }
}

// Frames of other shapes: no bars, one bar, a frame whose bars carry fields
// the relay skips (the marks lie where the decoder finds the bars).
TEST(StoredBarIndex, FramesOfOtherShapes) {
  BEC::KLineDateRsp none;
  none.frequency = BEC::E_KLT_DAY;
  BEC::KLineDateRsp one = none;
  one.bars.emplace_back();
  one.bars.back().date = 120;
  one.bars.back().close = 3.0f;
  WiderRsp wider;
  wider.frequency = 7;
  for (int i = 0; i < 37; ++i) {
    WiderBar bar;
    bar.date = 101 + i;
    bar.close = static_cast<float>(i);
    bar.note = std::string(static_cast<std::size_t>(i % 5), 'n');
    wider.bars.push_back(bar);
  }
  struct Shape {
    const char* name;
    std::string frame;
  };
  for (const Shape& shape : {Shape{"no bars", Frame(none)}, Shape{"one bar", Frame(one)},
                             Shape{"bars with unknown fields", Frame(wider)}}) {
    SCOPED_TRACE(shape.name);
    const BEC::KLineDateRsp whole = Decode(shape.frame);
    vqrelay::StoredBarIndex index;
    index.learn("k", shape.frame, whole);
    for (const Range& r : kRanges) {
      SCOPED_TRACE(r.name);
      BEC::KLineDateRsp kept;
      ASSERT_TRUE(index.slice("k", shape.frame, r.lo, r.hi, kept));
      EXPECT_EQ(Frame(Filtered(whole, r.lo, r.hi)), Frame(kept));
    }
  }
}

// Where the index cannot answer, slice says so and the caller decodes the
// whole frame.
TEST(StoredBarIndex, NoAnswerWithoutMarksThatHold) {
  const BEC::KLineDateRsp whole = FortyBars();
  const std::string frame = Frame(whole);
  BEC::KLineDateRsp kept;

  vqrelay::StoredBarIndex index;
  EXPECT_FALSE(index.slice("k", frame, 0, 1000, kept)) << "nothing learned";

  BEC::KLineDateRsp unordered = whole;
  std::swap(unordered.bars[3], unordered.bars[30]);
  const std::string unorderedFrame = Frame(unordered);
  index.learn("u", unorderedFrame, Decode(unorderedFrame));
  EXPECT_FALSE(index.slice("u", unorderedFrame, 0, 1000, kept)) << "bars out of date order";

  index.learn("k", frame, whole);
  ASSERT_TRUE(index.slice("k", frame, 0, 1000, kept));
  EXPECT_FALSE(index.slice("k", frame + "x", 0, 1000, kept)) << "another length";
  index.forget("k");
  EXPECT_FALSE(index.slice("k", frame, 0, 1000, kept)) << "forgotten";

  BEC::KLineDateRsp fewer = whole;
  fewer.bars.pop_back();
  index.learn("d", frame, fewer);
  EXPECT_FALSE(index.slice("d", frame, 0, 1000, kept)) << "a decoded list that is not the frame's";
}

// A frame of the learned length whose bytes are not the learned ones (a bar
// that no longer decodes where its mark says) is not answered, and the
// record is forgotten.
TEST(StoredBarIndex, ABarThatNoLongerDecodesForgetsTheRecord) {
  const BEC::KLineDateRsp whole = FortyBars();
  const std::string frame = Frame(whole);
  vqrelay::StoredBarIndex index;
  index.learn("k", frame, whole);
  std::string damaged = frame;
  for (std::size_t i = damaged.size() / 2; i < damaged.size(); ++i) {
    damaged[i] = '\x0F';  // a header of an unknown type
  }
  BEC::KLineDateRsp kept;
  EXPECT_FALSE(index.slice("k", damaged, 170, 179, kept));
  EXPECT_FALSE(index.slice("k", frame, 170, 179, kept));
}

// The marks of all records stay within the bound: the first record that
// would pass it drops everything learned before, and the records are then
// learned again as they are read.
TEST(StoredBarIndex, MarksPastTheBoundAreDropped) {
  const BEC::KLineDateRsp whole = FortyBars();
  const std::string frame = Frame(whole);
  BEC::KLineDateRsp kept;

  vqrelay::StoredBarIndex tiny(8);
  tiny.learn("k", frame, whole);
  EXPECT_FALSE(tiny.slice("k", frame, 0, 1000, kept)) << "one record larger than the bound";

  vqrelay::StoredBarIndex index(2000);
  auto known = [&](int i) { return index.slice("k" + std::to_string(i), frame, 0, 1000, kept); };
  int dropping = -1;
  for (int i = 0; i < 200 && dropping < 0; ++i) {
    index.learn("k" + std::to_string(i), frame, whole);
    ASSERT_TRUE(known(i));
    if (!known(0)) {
      dropping = i;
    }
  }
  ASSERT_GT(dropping, 1) << "the bound holds more than one record";
  for (int i = 0; i < dropping; ++i) {
    EXPECT_FALSE(known(i)) << i;
  }
  index.learn("k0", frame, whole);
  EXPECT_TRUE(known(0));
  EXPECT_TRUE(known(dropping));
}

TEST(StoredBarIndex, FindFrameAttributeFindsTheBytesInPlace) {
  BEC::KLineDateRsp rsp = FortyBars();
  const std::string frame = Frame(rsp);
  const char* value = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(vqrelay::FindFrameAttribute(frame, "rsp", value, size));
  envelope::Packet packet;
  ASSERT_TRUE(vqtest::DecodeFrame(frame, packet));
  const Orvex::protocol::Bytes& expected = packet.attributes.at("rsp");
  EXPECT_EQ(std::string(expected.begin(), expected.end()), std::string(value, size));
  EXPECT_GE(value, frame.data());
  EXPECT_LE(value + size, frame.data() + frame.size());

  EXPECT_FALSE(vqrelay::FindFrameAttribute(frame, "ipc", value, size));
  for (std::size_t cut = 0; cut < frame.size(); cut += 7) {
    EXPECT_FALSE(vqrelay::FindFrameAttribute(frame.substr(0, cut), "rsp", value, size)) << cut;
  }
}

}  // namespace
