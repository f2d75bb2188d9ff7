// Malformed input meets the readers: every case fails with its exact text,
// reads nothing outside the view, allocates nothing sized by a count from
// the wire nor past the memory bound of its input, and never loops per
// element that carries no payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

using Orvex::protocol::BaseInputStream;
using Orvex::protocol::Bytes;
using wiretest::ErrorOf;
using wiretest::Hex;

namespace {

struct Point : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)        \
  F(0, x, Optional, 0, int) \
  F(1, label, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(Point, VQ_FIELDS)
#undef VQ_FIELDS
};

// Reads bytes into a member of type T at `tag`, as a required field; the
// bytes are copied to the heap with nothing after them, so that AddressSanitizer
// sees any read past the end.
template <class T>
std::function<void(const std::vector<char>&)> Reads(std::uint16_t tag = 0) {
  return [tag](const std::vector<char>& bytes) {
    std::vector<char> exact(bytes);
    BaseInputStream is;
    is.assign(exact.data(), exact.size());
    T value{};
    is.read(tag, value, true);
  };
}

std::string Repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex + " ";
  return out;
}

struct MalformedCase {
  const char* name;
  std::string hex;
  std::function<void(const std::vector<char>&)> read;
  std::string error;
};

const char* kPastEnd = "BaseInputStream read past the end of the buffer";
const char* kTooDeep = "BaseInputStream nesting deeper than 64 levels";
const char* kNoStop = "BaseInputStream Find Filed (FT_MESSAGE_STOP) Fault";
const char* kVarintCut = "read Variable-length Buffer overflow";
const char* kOverMemoryBound = "BaseInputStream decoding needs more memory than its input allows";

std::vector<MalformedCase> Cases() {
  return {
      {"varint cut", "03 AC", Reads<int>(), kVarintCut},
      {"varint cut before its first byte", "03", Reads<std::int64_t>(), kVarintCut},
      {"varint of 11 bytes", "03 FF FF FF FF FF FF FF FF FF FF 01", Reads<std::int64_t>(),
       "Variable-length int over 10 bytes"},
      {"text longer than the view", "06 05 61 62", Reads<std::string>(), kPastEnd},
      {"text length near 2^64", "06 FF FF FF FF FF FF FF FF 7F", Reads<std::string>(), kPastEnd},
      {"bytes longer than the view", "07 02 01", Reads<Bytes>(), kPastEnd},
      {"float cut", "04 3F C0", Reads<float>(), kPastEnd},
      {"double cut", "05 00 00 00", Reads<double>(), kPastEnd},
      {"long header cut", "F3 00", Reads<int>(), kPastEnd},
      {"nested structure without end byte", "0B 03 02", Reads<Point>(), kNoStop},
      {"nested structure cut inside a field", "0B 16 05 61", Reads<Point>(), kPastEnd},
      {"unknown field inside nested structure cut", "0B 23 80", Reads<Point>(), kVarintCut},
      {"list without element type", "08 02", Reads<std::vector<int>>(), kPastEnd},
      {"list element type differs", "08 01 06 01 61", Reads<std::vector<int>>(), "type mismatch11111"},
      {"list of structures with element type 3", "08 01 03 02", Reads<std::vector<Point>>(),
       "type mismatch11111"},
      {"list count beyond the bytes", "08 FF FF FF FF 0F 03 02 04", Reads<std::vector<int>>(), kVarintCut},
      {"list of 2^64-1 floats", "08 FF FF FF FF FF FF FF FF FF 01 04 00 00 00 00",
       Reads<std::vector<float>>(), kPastEnd},
      {"list of 2^32 structures", "08 80 80 80 80 10 0B 0C", Reads<std::vector<Point>>(), kNoStop},
      // 200 000 elements of one byte each, 48 bytes each in memory: past 16
      // times the input plus 1 MiB.
      {"list of minimal structures past the memory bound", "08 C0 9A 0C 0B " + Repeat("0C", 200000),
       Reads<std::vector<Point>>(), kOverMemoryBound},
      {"list of empty texts past the memory bound", "08 C0 9A 0C 06 " + Repeat("00", 200000),
       Reads<std::vector<std::string>>(), kOverMemoryBound},
      {"map of minimal pairs past the memory bound", "0A C0 9A 0C 36 " + Repeat("00 00", 200000),
       Reads<std::map<int, std::string>>(), kOverMemoryBound},
      {"map without pair type", "0A 01", Reads<std::map<std::string, std::string>>(), kPastEnd},
      {"map pair type matches neither", "0A 01 33 02 02", Reads<std::map<std::string, std::string>>(),
       "BaseInputStream::read map:type mismactch"},
      {"map count beyond the bytes", "0A FF FF FF FF 0F 66 01 61 01 62",
       Reads<std::map<std::string, std::string>>(), kVarintCut},
      {"wanted tag with another type", "01", Reads<int>(), "BaseInputStream field type mismatch:0 0 3 1"},
      {"string wanted, bool found", "31", Reads<std::string>(3),
       "BaseInputStream field type mismatch:3 0 6 1"},
      {"structure wanted, number found", "03 02", Reads<Point>(),
       "BaseInputStream field type mismatch:0 11 255 3"},
      {"required field absent", "03 02", Reads<std::string>(5), "BaseInputStream field not found:5 0 6"},
      {"required field behind the end of its structure", "0C 13 02", Reads<int>(1),
       "BaseInputStream field not found:1 0 3"},
      {"empty view", "", Reads<bool>(), "BaseInputStream field not found:0 2 1"},
      {"unknown type 13 skipped", "0D", Reads<int>(1), "BaseInputStream unknown field type:13"},
      {"unknown type 15 skipped", "0F", Reads<int>(1), "BaseInputStream unknown field type:15"},
      {"list of type 14 elements skipped", "08 01 0E", Reads<int>(1),
       "BaseInputStream unknown field type:14"},
      {"map with type 13 keys skipped", "0A 01 D3 00", Reads<int>(1),
       "BaseInputStream unknown field type:13"},
      {"skipped text cut", "06 09 61", Reads<int>(1), kPastEnd},
      {"skipped nested structure without end", "0B 03 02", Reads<int>(1), kNoStop},
      {"skipped list of doubles cut", "08 02 05 00 00 00 00 00 00 00 00 00", Reads<int>(1), kPastEnd},
      {"65 nested structures skipped", Repeat("0B", 65) + Repeat("0C", 65), Reads<int>(1), kTooDeep},
      {"65 nested lists skipped", "08 " + Repeat("01 08", 65) + " 00", Reads<int>(1), kTooDeep},
      {"65 nested maps skipped", "0A " + Repeat("01 A0", 65) + " 00", Reads<int>(1), kTooDeep},
      {"65 levels inside a known structure", "0B 5B " + Repeat("0B", 64) + Repeat("0C", 66), Reads<Point>(),
       kTooDeep},
  };
}

TEST(MalformedTest, EveryCaseFailsWithItsText) {
  for (const MalformedCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<char> bytes = Hex(c.hex);
    EXPECT_EQ(ErrorOf([&] { c.read(bytes); }), c.error);
  }
}

// The int at tag 1 after the field at tag 0 that hex holds, which the
// reader skips.
int IntAfterSkipping(const std::string& hex) {
  std::vector<char> bytes = Hex(hex + " 13 0A");
  int value = 0;
  BaseInputStream is;
  is.assign(bytes);
  is.read(1, value, true);
  return value;
}

// Skipping stops at 64 levels, not before.
TEST(MalformedTest, SixtyFourLevelsAreSkipped) {
  const std::vector<std::string> deep = {
      Repeat("0B", 64) + Repeat("0C", 64),
      "08 " + Repeat("01 08", 64) + " 00",
      "0A " + Repeat("01 A0", 64) + " 00",
  };
  for (const std::string& hex : deep) EXPECT_EQ(IntAfterSkipping(hex), 5) << hex;
}

// Elements without payload cost nothing to skip, whatever their count: the
// largest count a varint can hold is skipped at once.
TEST(MalformedTest, HugeCountsOfEmptyElementsAreSkippedInOneStep) {
  const std::string maxCount = "FF FF FF FF FF FF FF FF FF 01";
  for (const std::string& kind : {"08 " + maxCount + " 00", "08 " + maxCount + " 0C",
                                  "0A " + maxCount + " 12", "0A " + maxCount + " 9C"}) {
    EXPECT_EQ(IntAfterSkipping(kind), 5) << kind;
  }
}

// Fixed-size elements are skipped in one step when the bytes are there.
TEST(MalformedTest, FixedSizeElementsAreSkippedWhole) {
  EXPECT_EQ(IntAfterSkipping("0A 02 45" + Repeat("00", 24)), 5);
}

// Every strict prefix of a valid nested encoding fails cleanly.
TEST(MalformedTest, EveryPrefixOfANestedEncodingFails) {
  Point point;
  point.x = -300;
  point.label = "label";
  Orvex::protocol::BaseOutputStream os;
  os.write(0, std::vector<Point>{point, point});
  std::vector<char> whole(os.getBuffer(), os.getBuffer() + os.getLength());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    std::vector<char> prefix(whole.begin(), whole.begin() + size);
    std::string error = ErrorOf([&] { Reads<std::vector<Point>>()(prefix); });
    EXPECT_NE(error, "no error") << "prefix of " << size << " bytes";
  }
  EXPECT_EQ(ErrorOf([&] { Reads<std::vector<Point>>()(whole); }), "no error");
}

// A list element that fails is not appended; the elements before it are.
TEST(MalformedTest, FailedListElementIsNotAppended) {
  std::vector<char> bytes = Hex("08 02 0B 03 02 0C 16 09 61");
  std::vector<Point> points;
  BaseInputStream is;
  is.assign(bytes);
  EXPECT_EQ(ErrorOf([&] { is.read(0, points, true); }), kPastEnd);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].x, 1);
}

}  // namespace
