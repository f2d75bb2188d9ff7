// Lists of structures made of 64-bit numbers and floats (bars) are read by
// the wide reader where the processor has its vector instructions: whatever
// the bytes, it must give the field-by-field reader's elements, error and
// end position. The tests run in both forms where both can run here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

namespace {

using wiretest::Hex;
using wiretest::ListReadOutcome;

// Numbers and floats with short headers, a tag gap and long headers.
#define VQ_ROW_FIELDS(F)                  \
  F(0, day, Optional, 0, std::int64_t)    \
  F(1, open, Optional, 0, float)          \
  F(2, volume, Optional, 0, std::int64_t) \
  F(3, close, Optional, 0, float)         \
  F(4, amount, Optional, 0, std::int64_t) \
  F(200, late, Optional, 0, std::int64_t) \
  F(201, ratio, Optional, 0, float)       \
  F(202, last, Optional, 0, std::int64_t)

struct Row final : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(Row, VQ_ROW_FIELDS)
};
// The same fields and a text: always read by the checked reader.
struct RowChecked : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) VQ_ROW_FIELDS(F) F(900, text, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(RowChecked, VQ_FIELDS)
#undef VQ_FIELDS
};

// Fifteen numbers: 128 bytes in memory, 16 on the wire when all are 0.
#define VQ_TALL_FIELDS(F)               \
  F(0, n0, Optional, 0, std::int64_t)   \
  F(1, n1, Optional, 0, std::int64_t)   \
  F(2, n2, Optional, 0, std::int64_t)   \
  F(3, n3, Optional, 0, std::int64_t)   \
  F(4, n4, Optional, 0, std::int64_t)   \
  F(5, n5, Optional, 0, std::int64_t)   \
  F(6, n6, Optional, 0, std::int64_t)   \
  F(7, n7, Optional, 0, std::int64_t)   \
  F(8, n8, Optional, 0, std::int64_t)   \
  F(9, n9, Optional, 0, std::int64_t)   \
  F(10, n10, Optional, 0, std::int64_t) \
  F(11, n11, Optional, 0, std::int64_t) \
  F(12, n12, Optional, 0, std::int64_t) \
  F(13, n13, Optional, 0, std::int64_t) \
  F(14, n14, Optional, 0, std::int64_t)

struct Tall final : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(Tall, VQ_TALL_FIELDS)
};

// A bool leaves the structure to the field-by-field reader.
struct WithFlag final : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, day, Optional, 0, std::int64_t) F(1, flag, Optional, false, bool)
  VQ_MESSAGE_FIELDS(WithFlag, VQ_FIELDS)
#undef VQ_FIELDS
};

TEST(WidePlan, TakesStructuresOfNumbersAndFloatsOnly) {
  using Orvex::protocol::detail::MakeWidePlan;
  EXPECT_EQ(Orvex::protocol::detail::kWideBuilt, MakeWidePlan<Row>().usable);
  EXPECT_EQ(Orvex::protocol::detail::kWideBuilt, MakeWidePlan<Tall>().usable);
  EXPECT_EQ(Orvex::protocol::detail::kWideBuilt, MakeWidePlan<BEC::KLineDesc>().usable);
  EXPECT_FALSE(MakeWidePlan<WithFlag>().usable);
}

class WideRead : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !Orvex::protocol::detail::DetectWide())
      GTEST_SKIP() << "no wide vector instructions on this processor";
    Orvex::protocol::detail::Wide() = GetParam();
  }
  void TearDown() override { Orvex::protocol::detail::Wide() = Orvex::protocol::detail::DetectWide(); }
};
INSTANTIATE_TEST_SUITE_P(BothForms, WideRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Wide" : "FieldByField";
                         });

// The same with the wide reader off.
template <class T>
std::string FieldByFieldOutcome(const std::vector<char>& bytes) {
  bool& wide = Orvex::protocol::detail::Wide();
  const bool was = wide;
  wide = false;
  std::string outcome = ListReadOutcome<T>(bytes);
  wide = was;
  return outcome;
}

using Value = std::function<std::int64_t(unsigned row, std::uint16_t tag)>;

struct Series {
  const char* name;
  Value number;
};

std::uint64_t Mix(unsigned row, std::uint16_t tag) {
  std::uint64_t x = row * 0x9E3779B97F4A7C15ULL + tag * 0xC2B2AE3D27D4EB4FULL + 1;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 29);
}

const Series kSeries[] = {
    {"one shape", [](unsigned, std::uint16_t tag) { return std::int64_t(1000) + tag; }},
    {"two shapes in turn", [](unsigned row, std::uint16_t) { return row % 2 ? std::int64_t(5) : 500000; }},
    {"shapes in a pattern of six",
     [](unsigned row, std::uint16_t tag) { return tag == 0  ? row % 3
                                                  : row % 2 ? 570
                                                            : 20200101; }},
    {"twelve shapes in turn, more than are kept",
     [](unsigned row, std::uint16_t tag) { return std::int64_t(1) << (7 * ((row + tag) % 12) % 56); }},
    {"a new shape on every row",
     [](unsigned row, std::uint16_t tag) {
       return static_cast<std::int64_t>(Mix(row, tag) >> (Mix(tag, row) % 64));
     }},
    {"zeros", [](unsigned, std::uint16_t) { return std::int64_t(0); }},
    {"negative", [](unsigned row, std::uint16_t tag) { return -std::int64_t(row) * 1000003 - tag; }},
    {"extremes, ten bytes",
     [](unsigned row, std::uint16_t) {
       const std::int64_t v[] = {std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(),
                                 -1,
                                 0,
                                 std::int64_t(1) << 55,
                                 -(std::int64_t(1) << 55) - 1};
       return v[row % 6];
     }},
    {"every varint length",
     [](unsigned row, std::uint16_t tag) {
       const unsigned bits = 7 * ((row + tag) % 10);
       return bits >= 63 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t(1) << bits) >> 1;
     }},
};

template <class T>
std::vector<T> MakeRows(const Value& number, unsigned count) {
  std::vector<T> rows(count);
  for (unsigned i = 0; i < count; ++i) {
    Orvex::protocol::ForEachField(rows[i], [&](std::uint16_t tag, auto& member, bool) {
      using M = std::decay_t<decltype(member)>;
      if constexpr (std::is_same<M, std::int64_t>::value) member = number(i, tag);
      if constexpr (std::is_same<M, float>::value) member = static_cast<float>(i) * 0.25f - tag;
    });
  }
  return rows;
}

// Written rows read back member for member, with and without bytes after
// the list (fewer than a window's bytes at its end are read field by field).
template <class T>
void ReadsBackAsWritten() {
  for (const Series& series : kSeries) {
    for (unsigned count : {1u, 7u, 300u}) {
      const std::vector<T> rows = MakeRows<T>(series.number, count);
      Orvex::protocol::BaseOutputStream os;
      os.write(0, rows);
      std::vector<char> bytes(os.getBuffer(), os.getBuffer() + os.getLength());
      for (int padded = 0; padded < 2; ++padded) {
        if (padded == 1) bytes.resize(bytes.size() + 200, 0x0C);
        std::vector<T> back;
        wiretest::ReadField(bytes, back);
        ASSERT_EQ(rows.size(), back.size()) << series.name;
        EXPECT_EQ(wiretest::FieldHex(rows), wiretest::FieldHex(back)) << series.name << " " << count;
        EXPECT_EQ(FieldByFieldOutcome<T>(bytes), ListReadOutcome<T>(bytes)) << series.name << " " << count;
      }
    }
  }
}

TEST_P(WideRead, RowsOfEveryShapeReadBackAsWritten) { ReadsBackAsWritten<Row>(); }
TEST_P(WideRead, BarsOfEveryShapeReadBackAsWritten) { ReadsBackAsWritten<BEC::KLineDesc>(); }

// A regular row, as every writer writes it: day 5, open 1.5, volume 300,
// close 0, amount 0 (a bare header), late 2000, ratio 2, last -1.
const char* const kRow =
    "03 0A 14 3F C0 00 00 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01";

struct BodyCase {
  const char* name;
  std::string body;
};

// Elements that do not come as every writer writes them.
const BodyCase kOffLayout[] = {
    {"unknown field between",
     "03 0A 14 3F C0 00 00 13 D8 04 F6 00 05 01 78 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"field missing", "03 0A 24 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"long header for a small tag",
     "F3 00 00 0A 14 3F C0 00 00 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"number as a float", "04 00 00 00 0A 14 3F C0 00 00 13 D8 04"},
    {"float as a number", "03 0A 13 02 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"repeated field", "03 0A 03 0C 14 3F C0 00 00 13 D8 04"},
    {"zero as a one-byte varint",
     "03 00 14 3F C0 00 00 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"varint with trailing zero groups",
     "03 8A 80 80 00 14 3F C0 00 00 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 13 01"},
    {"varint of nine bytes",
     "03 8A 80 80 80 80 80 80 80 01 14 3F C0 00 00 13 D8 04 14 00 00 00 00 10 F3 00 C8 A0 1F 14 40 00 00 00 "
     "13 01"},
    {"varint over ten bytes", "03 FF FF FF FF FF FF FF FF FF FF 01"},
    {"unknown field after the last", std::string(kRow) + " F3 03 E8 05"},
    {"end of the element early", "03 0A 14 3F C0 00 00"},
    {"unknown type", "03 0A 1D 3F C0 00 00"},
    {"empty element", ""},
};

std::vector<char> ListOf(const std::vector<std::string>& bodies, bool padded) {
  std::string hex = "08";
  char byte[4];
  for (std::size_t n = bodies.size();; n >>= 7) {
    std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(n < 0x80 ? n : (n & 0x7F) | 0x80));
    hex += byte;
    if (n < 0x80) break;
  }
  hex += " 0B";
  for (const std::string& body : bodies) hex += body.empty() ? " 0C" : " " + body + " 0C";
  std::vector<char> bytes = Hex(hex);
  if (padded) bytes.resize(bytes.size() + 300, 0x0C);
  return bytes;
}

// An element off the writers' layout among regular ones (with more than a
// window of them after it) is read as the checked reader reads it: the same
// elements before it, the same error or the same elements after it.
TEST_P(WideRead, ElementsOffTheWritersLayoutReadAsChecked) {
  for (const BodyCase& c : kOffLayout) {
    std::vector<std::string> bodies(12, kRow);
    bodies[5] = c.body;
    for (int padded = 0; padded < 2; ++padded) {
      const std::vector<char> bytes = ListOf(bodies, padded == 1);
      EXPECT_EQ(ListReadOutcome<RowChecked>(bytes), ListReadOutcome<Row>(bytes)) << c.name;
    }
  }
  const std::string row = "0=5 1=1.5 2=300 3=0 4=0 200=2000 201=2 202=-1 ; ";
  std::string rows;
  for (int i = 0; i < 12; ++i) rows += row;
  const std::vector<char> regular = ListOf(std::vector<std::string>(12, kRow), false);
  EXPECT_EQ(rows + "| no error | at " + std::to_string(regular.size()), ListReadOutcome<Row>(regular));
}

// A list whose elements cost more memory than their bytes allow fails at
// the memory bound at the same element, with the same error, either way.
TEST_P(WideRead, MemoryBoundFailsAtTheSameElement) {
  std::vector<std::string> bodies(3000,
                                  "00 10 10 10 10 10 10 10 10 10 10 10 10 10 10");  // every number 0
  const std::vector<char> bytes = ListOf(bodies, true);
  const std::string expected = FieldByFieldOutcome<Tall>(bytes);
  EXPECT_NE(std::string::npos, expected.find(Orvex::protocol::errors::kOverMemoryBound));
  EXPECT_EQ(expected, ListReadOutcome<Tall>(bytes));
}

}  // namespace
