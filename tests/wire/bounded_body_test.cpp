// Structures made only of numbers and bools are written with one room check
// per body and read without bounds checks while every header is the expected
// one; any other input falls back to the checked reader. Both paths must give
// the same members, the same error and the same end position, whatever the
// input, and the same bytes when written.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

namespace {

using wiretest::ErrorOf;
using wiretest::Hex;
using wiretest::ToHex;

enum Kind : int { kPlain = 0, kOther = 5 };

// Every scalar member type, a required field and a long header (tag 200).
#define VQ_SCALAR_FIELDS(F)                        \
  F(0, flag, Optional, true, bool)                 \
  F(1, small, Optional, 0, char)                   \
  F(2, mid, Optional, 0, short)                    \
  F(3, number, Required, 0, int)                   \
  F(4, big, Optional, 0, std::int64_t)             \
  F(5, count, Optional, 0, unsigned int)           \
  F(6, ratio, Optional, 0, float)                  \
  F(7, price, Optional, 0, double)                 \
  F(8, kind, Optional | KeepOnReset, kOther, Kind) \
  F(200, late, Optional, 7, int)

struct Bounded : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(Bounded, VQ_SCALAR_FIELDS)
};

// The same fields and a text, which leaves the size unbounded: always the
// checked paths.
struct Checked : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) VQ_SCALAR_FIELDS(F) F(900, text, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(Checked, VQ_FIELDS)
#undef VQ_FIELDS
};

static_assert(Bounded::vqMaxScalarBody() == 3 + 7 * 13 + 7 + 11, "largest body of the scalar fields");
static_assert(Checked::vqMaxScalarBody() == 0, "a text has no bound");

// Members below tag 900 as text, the error of the read and where it ended.
template <class T>
std::string ReadOutcome(const std::vector<char>& bytes) {
  T message;
  message.flag = false;
  message.big = 99;
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  const std::string error = ErrorOf([&] { message.read(is); });
  std::ostringstream out;
  Orvex::protocol::ForEachField(message, [&out](std::uint16_t tag, const auto& member, bool) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_arithmetic<M>::value) out << tag << "=" << +member << " ";
  });
  out << "| " << error << " | at " << is.getBaseBuffer()->position();
  return out.str();
}

// A field at tag 1000, after every declared one: both readers stop in
// front of it, and with it more than the largest body remains.
std::string Padding() {
  std::string hex = "F7 03 E8 C8 01";  // 200 bytes
  for (int i = 0; i < 200; ++i) hex += " 00";
  return hex;
}

const char* const kFull =
    "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 80 A0 D9 E6 1D 14 3F C0 00 00 "
    "15 40 04 00 00 00 00 00 00 13 12 F3 00 C8 01";

struct BodyCase {
  const char* name;
  std::string body;
};

// Bodies that do not come as every writer writes them.
const BodyCase kOffLayout[] = {
    {"unknown field between",
     "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 80 A0 D9 E6 1D 14 3F C0 00 00 "
     "15 40 04 00 00 00 00 00 00 13 12 F6 00 32 03 78 79 7A F3 00 C8 01"},
    {"optional field missing",
     "02 13 0A 13 D7 04 13 AC 02 23 80 A0 D9 E6 1D 14 3F C0 00 00 "
     "15 40 04 00 00 00 00 00 00 13 12 F3 00 C8 01"},
    {"required field missing", "02 13 0A 13 D7 04 23 CC EA A1 13"},
    {"long header for a small tag", "02 F3 00 01 0A 13 D7 04 13 AC 02"},
    {"zeros and false as bare headers",
     "01 10 10 10 10 10 14 00 00 00 00 15 00 00 00 00 00 00 00 00 10 F0 00 C8"},
    {"repeated field", "02 13 0A 13 D7 04 03 AA 02 13 AC 02"},
    {"wrong type", "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 80 A0 D9 E6 1D 13 02"},
    {"varint over ten bytes", "02 13 0A 13 D7 04 13 AC 02 13 FF FF FF FF FF FF FF FF FF FF 01"},
    {"last field missing",
     "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 80 A0 D9 E6 1D 14 3F C0 00 00 "
     "15 40 04 00 00 00 00 00 00 13 12"},
    {"end of a nested body", "02 13 0A 13 D7 04 13 AC 02 0C"},
    {"long header of an unknown tag where tag 200 is due",
     "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 80 A0 D9 E6 1D 14 3F C0 00 00 "
     "15 40 04 00 00 00 00 00 00 13 12 F3 00 C7 01 F3 00 C8 01"},
    {"header below the expected tag", "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 03 80 A0 D9 E6 1D"},
    {"unknown field after the last", std::string(kFull) + " F3 03 E8 05"},
    {"varint of ten bytes", "02 13 0A 13 D7 04 13 AC 02 13 CC EA A1 13 13 FF FF FF FF FF FF FF FF FF 01"},
    {"empty element", ""},
};

TEST(BoundedBody, FastAndCheckedReadersAgree) {
  std::vector<BodyCase> cases = {{"all fields in order", kFull}};
  cases.insert(cases.end(), std::begin(kOffLayout), std::end(kOffLayout));
  for (const auto& c : cases) {
    const std::vector<char> padded = Hex(c.body + " " + Padding());
    const std::string expected = ReadOutcome<Checked>(padded);
    EXPECT_EQ(expected, ReadOutcome<Bounded>(padded)) << c.name;
    // Without padding too little remains for the fast reader.
    const std::vector<char> exact = Hex(c.body);
    EXPECT_EQ(ReadOutcome<Checked>(exact), ReadOutcome<Bounded>(exact)) << c.name;
  }
  EXPECT_EQ("0=1 1=5 2=-300 3=150 4=20200102 5=4000000000 6=1.5 7=2.5 8=9 200=-1 | no error | at 40",
            ReadOutcome<Bounded>(Hex(std::string(kFull) + " " + Padding())));
}

// The element loops of lists of such structures read and write numbers
// with the processor's bit deposit and extract where it has them, else with
// shifts and masks: the list tests below run in both forms where both can
// run here.
class BoundedList : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !Orvex::protocol::detail::DetectBitScatter())
      GTEST_SKIP() << "no fast bit deposit and extract on this processor";
    Orvex::protocol::detail::BitScatter() = GetParam();
  }
  void TearDown() override {
    Orvex::protocol::detail::BitScatter() = Orvex::protocol::detail::DetectBitScatter();
  }
};
INSTANTIATE_TEST_SUITE_P(BothForms, BoundedList, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BitScatter" : "ShiftsAndMasks";
                         });

// A list of five elements read as field 0: each element's members below
// tag 900, then the error of the read and where it ended.
template <class T>
std::string ListOutcome(const std::vector<std::string>& bodies) {
  std::string hex = "08 05 0B";
  for (const std::string& body : bodies) hex += " " + body + " 0C";
  return wiretest::ListReadOutcome<T>(Hex(hex + " " + Padding()));
}

// Inside a list, an element that does not come as every writer writes it
// (in the middle, with whole elements after it) is read again from its
// first byte by the checked path: the elements, the error and the end
// position are those of the checked reader.
TEST_P(BoundedList, ListElementsOffTheWritersLayoutReadAsChecked) {
  for (const auto& c : kOffLayout) {
    const std::vector<std::string> bodies = {kFull, kFull, c.body, kFull, kFull};
    const std::string expected = ListOutcome<Checked>(bodies);
    EXPECT_EQ(expected, ListOutcome<Bounded>(bodies)) << c.name;
  }
  // The regular elements themselves.
  const std::string full = "0=1 1=5 2=-300 3=150 4=20200102 5=4000000000 6=1.5 7=2.5 8=9 200=-1 ; ";
  EXPECT_EQ(full + full + full + full + full + "| no error | at 208",
            ListOutcome<Bounded>({kFull, kFull, kFull, kFull, kFull}));
}

// A list of bounded bodies.
struct Holder : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, rows, Optional, {}, std::vector<Bounded>)
  VQ_MESSAGE_FIELDS(Holder, VQ_FIELDS)
#undef VQ_FIELDS
};

// Bodies of bounded size inside a list: each element is read on the fast
// path while more than its largest body remains, the last ones on the
// checked path.
TEST_P(BoundedList, ListElementsReadAlike) {
  Holder holder;
  for (int i = 0; i < 50; ++i) {
    Bounded row;
    row.number = i;
    row.big = -1000000007LL * i;
    row.ratio = static_cast<float>(i) / 4;
    row.kind = static_cast<Kind>(i % 3);
    holder.rows.push_back(row);
  }
  const std::string hex = wiretest::BodyHex(holder);
  const Holder back = wiretest::ReadBody<Holder>(Hex(hex));
  ASSERT_EQ(50u, back.rows.size());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(i, back.rows[i].number);
    EXPECT_EQ(-1000000007LL * i, back.rows[i].big);
    EXPECT_EQ(static_cast<float>(i) / 4, back.rows[i].ratio);
    EXPECT_EQ(i % 3, back.rows[i].kind);
  }
  EXPECT_EQ(hex, wiretest::BodyHex(back));
}

TEST(BoundedBody, WritesTheCheckedWritersBytesAcrossGrowth) {
  Bounded bounded;
  Checked checked;
  bounded.number = checked.number = 150;
  bounded.big = checked.big = -20200102;
  bounded.count = checked.count = 4000000000u;
  bounded.price = checked.price = 2.5;
  bounded.late = checked.late = 0;
  // A text fills the first array to a few bytes short of its end, so that
  // the room for the bounded body must be made by growing it.
  for (unsigned fill = 490; fill < 512; ++fill) {
    Orvex::protocol::BaseOutputStream withBounded;
    Orvex::protocol::BaseOutputStream withChecked;
    withBounded.write(0, std::string(fill, 'x'));
    withChecked.write(0, std::string(fill, 'x'));
    withBounded.write(1, bounded);
    withChecked.write(1, checked);
    const std::string bytes = ToHex(withBounded.getBuffer(), withBounded.getLength());
    const std::string reference = ToHex(withChecked.getBuffer(), withChecked.getLength());
    // The checked twin ends with its empty text, F6 03 84 00, before 0C.
    const std::string text = " F6 03 84 00 0C";
    ASSERT_EQ(text, reference.substr(reference.size() - text.size())) << fill;
    EXPECT_EQ(reference.substr(0, reference.size() - text.size()) + " 0C", bytes) << fill;
  }
}

// The same across growth inside a list, whose elements are written in one
// loop: each element's bytes are the checked twin's less its empty text.
TEST_P(BoundedList, ListWritesTheCheckedWritersBytesAcrossGrowth) {
  std::vector<Bounded> bounded(3);
  std::vector<Checked> checked(3);
  for (int i = 0; i < 3; ++i) {
    bounded[i].number = checked[i].number = 150 + i;
    bounded[i].big = checked[i].big = -20200102LL * (i + 1);
    bounded[i].price = checked[i].price = 2.5 * i;
  }
  for (unsigned fill = 440; fill < 512; ++fill) {
    Orvex::protocol::BaseOutputStream withBounded;
    Orvex::protocol::BaseOutputStream withChecked;
    withBounded.write(0, std::string(fill, 'x'));
    withChecked.write(0, std::string(fill, 'x'));
    withBounded.write(1, bounded);
    withChecked.write(1, checked);
    std::string reference = ToHex(withChecked.getBuffer(), withChecked.getLength());
    const std::string text = " F6 03 84 00 0C";
    for (std::size_t at = reference.find(text); at != std::string::npos; at = reference.find(text, at))
      reference.replace(at, text.size(), " 0C");
    EXPECT_EQ(reference, ToHex(withBounded.getBuffer(), withBounded.getLength())) << fill;
  }
}

// Numbers of every varint length, 0 and the extremes, after a short header
// and after a long one, written and read in lists: the bytes are the
// checked writer's, and they read back to the same values.
#define VQ_WIDE_FIELDS(F)                  \
  F(0, near, Optional, 0, std::int64_t)    \
  F(1, small, Optional, 0, int)            \
  F(300, far, Optional, 0, std::int64_t)   \
  F(301, count, Optional, 0, unsigned int) \
  F(302, tiny, Optional, 0, char)

struct Wide : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(Wide, VQ_WIDE_FIELDS)
};
struct WideChecked : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) VQ_WIDE_FIELDS(F) F(900, text, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(WideChecked, VQ_FIELDS)
#undef VQ_FIELDS
};

TEST_P(BoundedList, NumbersOfEveryLengthWriteAndReadAsChecked) {
  std::vector<std::int64_t> values = {0, 1, -1, INT64_MAX, INT64_MIN};
  for (int bits = 6; bits < 64; bits += 7) {
    const std::int64_t edge = std::int64_t(1) << bits;
    values.insert(values.end(), {edge - 1, edge, -edge, -edge - 1});
  }
  std::vector<Wide> wide;
  std::vector<WideChecked> checked;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int64_t v = values[i];
    const std::int64_t other = values[(i * 7 + 3) % values.size()];
    Wide row;
    row.near = v;
    row.small = static_cast<int>(other);
    row.far = other;
    row.count = static_cast<unsigned int>(v);
    row.tiny = static_cast<char>(v);
    wide.push_back(row);
    WideChecked twin;
    twin.near = row.near;
    twin.small = row.small;
    twin.far = row.far;
    twin.count = row.count;
    twin.tiny = row.tiny;
    checked.push_back(twin);
  }
  std::string reference = wiretest::FieldHex(checked);
  const std::string text = " F6 03 84 00 0C";
  for (std::size_t at = reference.find(text); at != std::string::npos; at = reference.find(text, at))
    reference.replace(at, text.size(), " 0C");
  const std::string written = wiretest::FieldHex(wide);
  ASSERT_EQ(reference, written);

  // Padded, so that every element is read on the unchecked path.
  std::vector<char> bytes = Hex(written);
  bytes.resize(bytes.size() + 256, 0x0C);
  std::vector<Wide> back;
  wiretest::ReadField(bytes, back);
  ASSERT_EQ(wide.size(), back.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(wide[i].near, back[i].near) << i;
    EXPECT_EQ(wide[i].small, back[i].small) << i;
    EXPECT_EQ(wide[i].far, back[i].far) << i;
    EXPECT_EQ(wide[i].count, back[i].count) << i;
    EXPECT_EQ(wide[i].tiny, back[i].tiny) << i;
  }
}

}  // namespace
