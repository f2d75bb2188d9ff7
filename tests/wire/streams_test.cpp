// The tagged streams: the documented example encodings, the encoding of
// every member type, field lookup and skipping, and buffer growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

using Orvex::protocol::BaseBufferR;
using Orvex::protocol::BaseBufferW;
using Orvex::protocol::BaseInputStream;
using Orvex::protocol::BaseOutputStream;
using Orvex::protocol::Bytes;
using wiretest::BodyHex;
using wiretest::ErrorOf;
using wiretest::FieldHex;
using wiretest::Hex;
using wiretest::ReadBody;
using wiretest::ReadField;
using wiretest::ToHex;

namespace {

// The small structure that the other test types nest. Left empty it still encodes its three
// fields, as 00 16 00 18 00: the zero number shrinks to a bare header, while the empty text and
// list keep their type and a length of 0.
struct Sample : Orvex::protocol::Message, vqbase::StructBase {
// Each row gives tag, member, requirement, default and type. The list is expanded by
// VQ_MESSAGE_FIELDS and undefined right after it, which lets the next structure reuse the macro
// name.
#define VQ_FIELDS(F)                    \
  F(0, number, Optional, 0, int)        \
  F(1, text, Optional, {}, std::string) \
  F(2, values, Optional, {}, std::vector<int>)
  VQ_MESSAGE_FIELDS(Sample, VQ_FIELDS)
#undef VQ_FIELDS
};

// The tags start at 4, so the first header shows a step counted from 0, and inner's own tags are
// lower than the tag that holds it.
struct Outer : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)            \
  F(4, seven, Optional, 0, int) \
  F(5, inner, Optional, {}, Sample)
  VQ_MESSAGE_FIELDS(Outer, VQ_FIELDS)
#undef VQ_FIELDS
};

Sample MakeSample() {
  Sample s;
  s.number = 150;
  s.text = "abc";
  s.values = {1, -2};
  return s;
}

TEST(StreamsTest, WorkedExampleStructureOnItsOwn) {
  // A header byte holds the step from the previous tag in its high half and the wire type in its
  // low half. 150 becomes 300 by zigzag and AC 02 as a varint; 16 03 is the text at tag 1 with its
  // length; 18 02 03 opens the list at tag 2 with two elements of type 3, and 1 and -2 follow as
  // 02 and 03. A structure on its own has no start or end byte.
  EXPECT_EQ(BodyHex(MakeSample()), "03 AC 02 16 03 61 62 63 18 02 03 02 03");
  Sample back = ReadBody<Sample>(Hex("03 AC 02 16 03 61 62 63 18 02 03 02 03"));
  EXPECT_EQ(back.number, 150);
  EXPECT_EQ(back.text, "abc");
  EXPECT_EQ(back.values, (std::vector<int>{1, -2}));
}

TEST(StreamsTest, WorkedExampleNestedStructureRestartsItsTags) {
  Outer outer;
  outer.seven = 7;
  outer.inner = MakeSample();
  // 1B is one step from tag 4 to tag 5, type structure. The next header is 03, not a step from 5,
  // because counting starts again at 0 inside; 0C ends the nested structure.
  const char* expected = "43 0E 1B 03 AC 02 16 03 61 62 63 18 02 03 02 03 0C";
  EXPECT_EQ(BodyHex(outer), expected);
  Outer back = ReadBody<Outer>(Hex(expected));
  EXPECT_EQ(back.seven, 7);
  EXPECT_EQ(back.inner.number, 150);
  EXPECT_EQ(back.inner.text, "abc");
  EXPECT_EQ(back.inner.values, (std::vector<int>{1, -2}));
}

TEST(StreamsTest, WorkedExampleHeaders) {
  {
    BaseOutputStream os;
    os.write(43, 1);
    os.write(200, 5);
    // Steps of 15 or more don't fit the high half, so it is set to F and two bytes follow, high
    // byte first. They hold the tag itself and not the step: after 43 (00 2B), tag 200 is 00 C8,
    // not the difference of 157.
    EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), "F3 00 2B 02 F3 00 C8 0A");
  }
  EXPECT_EQ(FieldHex(1, 15), "F3 00 0F 02");  // delta 15 takes the long form
  EXPECT_EQ(FieldHex(1, 14), "E3 02");
  EXPECT_EQ(FieldHex(0, 0), "00");
  {
    BaseOutputStream os;
    os.write(2, 0);
    os.write(3, true);
    // Zero and the two bool values live in the wire type, so neither field has a value byte: 20 is
    // tag 2 with type 0, and 12 is tag 3 with type 2, which means true.
    EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), "20 12");
  }
  {
    BaseOutputStream os;
    os.write(1, 0);
    os.write(2, std::vector<int>{});
    // An empty list keeps type 8 and a count of 0, but the element type byte is left out.
    EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), "10 18 00");
  }
}

// One encoded value per member type, and its decoding back.
template <class T>
void ExpectRoundTrip(const T& value, const std::string& hex) {
  // A failure inside this helper reports the helper's own lines, so the trace adds the encoding
  // that tells which call it was.
  SCOPED_TRACE(hex);
  EXPECT_EQ(FieldHex(value), hex);
  // The target must start empty, because reading a list appends to it and reading a map keeps
  // entries already there.
  T back{};
  ReadField(Hex(hex), back);
  EXPECT_TRUE(back == value);
}

TEST(StreamsTest, EveryMemberTypeEncodesAsTheTableSays) {
  ExpectRoundTrip(true, "02");
  ExpectRoundTrip(false, "01");
  ExpectRoundTrip(char(0), "00");
  ExpectRoundTrip(char(-1), "03 01");
  ExpectRoundTrip(char(65), "03 82 01");
  ExpectRoundTrip(short(-300), "03 D7 04");
  ExpectRoundTrip(0, "00");
  ExpectRoundTrip(-1, "03 01");
  ExpectRoundTrip(150, "03 AC 02");
  // Zigzag maps the smallest int to 2^32 - 1, which takes five bytes; the smallest 64-bit value
  // below takes ten.
  ExpectRoundTrip(std::numeric_limits<int>::min(), "03 FF FF FF FF 0F");
  ExpectRoundTrip(std::int64_t(0), "00");
  ExpectRoundTrip(std::numeric_limits<std::int64_t>::min(), "03 FF FF FF FF FF FF FF FF FF 01");
  ExpectRoundTrip(std::int64_t(1) << 40, "03 80 80 80 80 80 40");
  ExpectRoundTrip(0u, "00");
  // An unsigned value is widened to 64 bits before zigzag, so the largest one doubles to 2^33 - 2
  // and needs 33 bits. A reader that cut the varint to 32 bits before decoding would lose the top
  // bit.
  ExpectRoundTrip(std::numeric_limits<unsigned int>::max(), "03 FE FF FF FF 1F");
  // Only integer zeros shrink to type 0; a floating zero is written in full, high byte first like
  // the other figures.
  ExpectRoundTrip(0.0f, "04 00 00 00 00");
  ExpectRoundTrip(1.5f, "04 3F C0 00 00");
  ExpectRoundTrip(0.0, "05 00 00 00 00 00 00 00 00");
  ExpectRoundTrip(-2.0, "05 C0 00 00 00 00 00 00 00");
  ExpectRoundTrip(std::string(), "06 00");
  ExpectRoundTrip(std::string("abc"), "06 03 61 62 63");
  ExpectRoundTrip(Bytes(), "07 00");
  ExpectRoundTrip(Bytes{1, 2}, "07 02 01 02");
  ExpectRoundTrip(std::vector<int>{}, "08 00");
  // The element type is written once for the whole list, so a zero inside it costs a byte of its
  // own.
  ExpectRoundTrip(std::vector<int>{0, -1}, "08 02 03 00 01");
  ExpectRoundTrip(std::vector<std::int64_t>{1}, "08 01 03 02");
  ExpectRoundTrip(std::vector<float>{1.5f}, "08 01 04 3F C0 00 00");
  ExpectRoundTrip(std::vector<std::string>{"a", ""}, "08 02 06 01 61 00");
  ExpectRoundTrip(std::map<std::string, std::string>{}, "0A 00");
  // One byte, 66, gives the key type in its high half and the value type in its low half. Entries
  // follow in the map's sorted order, so "a" comes first although "b" was listed first.
  ExpectRoundTrip(std::map<std::string, std::string>{{"b", "y"}, {"a", "x"}},
                  "0A 02 66 01 61 01 78 01 62 01 79");
  ExpectRoundTrip(std::map<int, std::string>{{1, "x"}}, "0A 01 36 02 01 78");
  ExpectRoundTrip(std::map<std::string, int>{{"a", -1}}, "0A 01 63 01 61 01");
  ExpectRoundTrip(std::map<std::string, std::int64_t>{{"a", 2}}, "0A 01 63 01 61 04");
  ExpectRoundTrip(std::map<std::string, Bytes>{{"", Bytes{0}}}, "0A 01 67 00 01 00");
}

TEST(StreamsTest, StructuresInsideListsAndMaps) {
  std::vector<Sample> list(2);
  list[0].number = 1;
  list[1].text = "z";
  // The type byte 0B appears once, and each element then ends with its own 0C. The tags restart at
  // 0 in each element, which is why the second begins with 00 for its zero number.
  EXPECT_EQ(FieldHex(list), "08 02 0B 03 02 16 00 18 00 0C 00 16 01 7A 18 00 0C");
  std::vector<Sample> listBack;
  ReadField(Hex(FieldHex(list)), listBack);
  ASSERT_EQ(listBack.size(), 2u);
  EXPECT_EQ(listBack[0].number, 1);
  EXPECT_EQ(listBack[1].text, "z");

  std::map<std::string, std::map<std::int64_t, Sample>> nested;
  nested["a"][20240102].number = -1;
  // 6A announces text keys with map values. The inner map has no field header: its count 01 comes
  // straight after the key "a", then 3B for varint keys with structure values.
  EXPECT_EQ(FieldHex(nested), "0A 01 6A 01 61 01 3B CC DB A6 13 03 01 16 00 18 00 0C");
  std::map<std::string, std::map<std::int64_t, Sample>> nestedBack;
  ReadField(Hex(FieldHex(nested)), nestedBack);
  // Indexing would insert a default entry with number 0 if the key were missing, so -1 proves that
  // the entry was read.
  EXPECT_EQ(nestedBack["a"][20240102].number, -1);
}

TEST(StreamsTest, NumbersReadCutToTheMemberWidth) {
  // 300 read as char keeps its low 8 bits; 2^32 + 5 as unsigned its low 32.
  char c = 0;
  ReadField(Hex("03 D8 04"), c);
  EXPECT_EQ(c, char(44));
  unsigned int u = 0;
  ReadField(Hex("03 8A 80 80 80 20"), u);
  EXPECT_EQ(u, 5u);
  // An int takes the low 32 bits of the varint before zigzag decoding.
  int i = 0;
  // The varint is 2^32 + 2. Cut first, it leaves 2, which decodes to 1; decoded first, it would
  // give 2^31 + 1 and a negative int after the cut.
  ReadField(Hex("03 82 80 80 80 10"), i);
  EXPECT_EQ(i, 1);
}

TEST(StreamsTest, StringFoundWithTypeZeroIsEmptyAndConsumesOnlyTheHeader) {
  BaseInputStream is;
  // 00 is the whole field at tag 0. A reader that expected a length after it would take 13, the
  // header of tag 1, as 19 characters of text.
  std::vector<char> bytes = Hex("00 13 02");
  is.assign(bytes);
  std::string text = "old";
  int next = 0;
  is.read(0, text, true);
  is.read(1, next, true);
  EXPECT_EQ(text, "");
  EXPECT_EQ(next, 1);
}

TEST(StreamsTest, ListsAppendBytesReplaceMapsKeepFirstValue) {
  std::vector<int> list{9};
  ReadField(Hex("08 02 03 02 04"), list);
  EXPECT_EQ(list, (std::vector<int>{9, 1, 2}));

  Bytes bytes{9, 9, 9};
  ReadField(Hex("07 01 05"), bytes);
  EXPECT_EQ(bytes, (Bytes{5}));

  std::map<std::string, std::string> map{{"a", "old"}};
  // Three pairs arrive: a to b, c to d, c to e. The existing "a" and the first "c" win, but the
  // losing pairs must still be consumed to keep the stream in step.
  ReadField(Hex("0A 03 66 01 61 01 62 01 63 01 64 01 63 01 65"), map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "old"}, {"c", "d"}}));
}

TEST(StreamsTest, MapPairTypeNeedsOnlyOneMatchingNibble) {
  std::map<std::string, std::string> keyMatches;
  // In 6F only the key half matches, in 36 below only the value half; either is enough for both
  // parts to be read as text.
  ReadField(Hex("0A 01 6F 01 61 01 62"), keyMatches);
  EXPECT_EQ(keyMatches["a"], "b");
  std::map<std::string, std::string> valueMatches;
  ReadField(Hex("0A 01 36 01 61 01 62"), valueMatches);
  EXPECT_EQ(valueMatches["a"], "b");
}

TEST(StreamsTest, AbsentOptionalFieldsLeaveMembersAlone) {
  BaseInputStream is;
  std::vector<char> bytes = Hex("13 05");
  is.assign(bytes);
  int first = 42;
  int second = 0;
  int third = 43;
  // The first header found belongs to tag 1, so this read must leave it in place for the next one.
  // The read of tag 2 then meets the end of the input, which is no error for an optional field.
  is.read(0, first, false);
  is.read(1, second, false);
  is.read(2, third, false);
  EXPECT_EQ(first, 42);
  EXPECT_EQ(second, -3);
  EXPECT_EQ(third, 43);
}

// Writer and reader revisions of one structure: the wide one knows every
// field, the narrow one only some; both read each other's encodings.
struct Wide : Orvex::protocol::Message, vqbase::StructBase {
// The step from 9 to 20 still fits in a header byte, while 300 needs the long form. The type
// stands last in a row, so the comma inside the map type leaves the four arguments before it in
// place.
#define VQ_FIELDS(F)                                             \
  F(0, id, Optional, 0, int)                                     \
  F(1, name, Optional, {}, std::string)                          \
  F(2, samples, Optional, {}, std::vector<Sample>)               \
  F(3, table, Optional, {}, std::map<std::string, std::int64_t>) \
  F(4, outer, Optional, {}, Outer)                               \
  F(5, ratio, Optional, 0, double)                               \
  F(6, price, Optional, 0, float)                                \
  F(7, blob, Optional, {}, Orvex::protocol::Bytes)               \
  F(8, flag, Optional, false, bool)                              \
  F(9, floats, Optional, {}, std::vector<float>)                 \
  F(20, last, Optional, 0, std::int64_t)                         \
  F(300, far, Optional, 0, unsigned int)
  VQ_MESSAGE_FIELDS(Wide, VQ_FIELDS)
#undef VQ_FIELDS
};

// Tags 21 and 301 are unknown to Wide, so skipping is tested in both directions, and the default
// of 17 shows that an absent field differs from a zero one.
struct Narrow : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                     \
  F(0, id, Optional, 0, int)             \
  F(4, outer, Optional, {}, Outer)       \
  F(20, last, Optional, 0, std::int64_t) \
  F(21, missing, Optional, 17, int)      \
  F(300, far, Optional, 0, unsigned int) \
  F(301, beyond, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(Narrow, VQ_FIELDS)
#undef VQ_FIELDS
};

// Outer as an older revision knows it: no nested structure at all.
struct OuterWithoutInner : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(4, seven, Optional, 0, int)
  VQ_MESSAGE_FIELDS(OuterWithoutInner, VQ_FIELDS)
#undef VQ_FIELDS
};

// The values reach edge cases: a zero byte inside blob, an empty structure in a list, a negative
// last, and a far too large for a signed int.
Wide MakeWide() {
  Wide w;
  w.id = 7;
  w.name = "wide";
  w.samples = {MakeSample(), Sample()};
  w.table = {{"k", -5}};
  w.outer.seven = 8;
  w.outer.inner = MakeSample();
  w.ratio = 0.25;
  w.price = 2.5f;
  w.blob = {1, 0, 2};
  w.flag = true;
  w.floats = {0.5f, -1.0f};
  w.last = -9;
  w.far = 4000000000u;
  return w;
}

TEST(StreamsTest, ReaderSkipsFieldsItDoesNotKnow) {
  std::vector<char> bytes = Hex(BodyHex(MakeWide()));
  Narrow narrow = ReadBody<Narrow>(bytes);
  EXPECT_EQ(narrow.id, 7);
  EXPECT_EQ(narrow.outer.seven, 8);
  EXPECT_EQ(narrow.outer.inner.text, "abc");
  EXPECT_EQ(narrow.last, -9);
  EXPECT_EQ(narrow.missing, 17);
  EXPECT_EQ(narrow.far, 4000000000u);
  EXPECT_EQ(narrow.beyond, "");

  // Unknown fields inside a nested structure are skipped up to its end byte.
  BaseInputStream is;
  is.assign(bytes);
  OuterWithoutInner older;
  // Skipping inner at tag 5 has to pass its end byte and then find that of outer. Stopping at the
  // first 0C would leave the stream inside outer and the read of tag 20 would go wrong.
  is.read(4, older, true);
  std::int64_t last = 0;
  is.read(20, last, true);
  EXPECT_EQ(older.seven, 8);
  EXPECT_EQ(last, -9);
}

TEST(StreamsTest, WideStructureRoundTrips) {
  Wide w = MakeWide();
  Wide back = ReadBody<Wide>(Hex(BodyHex(w)));
  // Comparing the encodings covers the fields together without needing an equality operator on the
  // structure.
  EXPECT_EQ(BodyHex(back), BodyHex(w));
  EXPECT_EQ(back.samples.size(), 2u);
  EXPECT_EQ(back.floats, (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(back.far, 4000000000u);
}

TEST(StreamsTest, ReaderWithMoreFieldsKeepsDefaults) {
  Narrow narrow;
  narrow.id = 3;
  Wide wide = ReadBody<Wide>(Hex(BodyHex(narrow)));
  EXPECT_EQ(wide.id, 3);
  EXPECT_EQ(wide.name, "");
  EXPECT_TRUE(wide.samples.empty());
  EXPECT_EQ(wide.outer.inner.number, 0);
}

TEST(StreamsTest, NestedStructureReadStopsAtItsEndByte) {
  // A nested structure followed by further fields of the outer one.
  BaseOutputStream os;
  os.write(0, MakeSample());
  // Sample ends at tag 2, yet this header is a step of one from tag 0: writer and reader both have
  // to return to the outer tag after a nested structure.
  os.write(1, 99);
  std::vector<char> bytes(os.getBuffer(), os.getBuffer() + os.getLength());
  BaseInputStream is;
  is.assign(bytes);
  Sample sample;
  int after = 0;
  is.read(0, sample, true);
  is.read(1, after, true);
  EXPECT_EQ(sample.values, (std::vector<int>{1, -2}));
  EXPECT_EQ(after, 99);
  EXPECT_EQ(is.getBaseBuffer()->position(), bytes.size());
}

TEST(StreamsTest, WriterBufferGrowsAsDocumented) {
  BaseBufferW buffer(256);
  EXPECT_EQ(buffer.capacity(), 512u);
  std::vector<char> chunk(4000, 'x');
  buffer.append(chunk.data(), 511);
  EXPECT_EQ(buffer.capacity(), 512u);
  // The array is never filled completely: 511 + 1 would equal 512, so the capacity doubles. The
  // next chunk exceeds the capacity, and the new size is twice the sum of both, 6048.
  buffer.append(chunk.data(), 1);  // would exactly fill the array
  EXPECT_EQ(buffer.capacity(), 1024u);
  buffer.append(chunk.data(), 2000);  // more than the capacity
  EXPECT_EQ(buffer.capacity(), 2u * (1024u + 2000u));
  EXPECT_EQ(buffer.length(), 2512u);
  EXPECT_EQ(std::string(buffer.data() + 2500, 12), std::string(12, 'x'));

  BaseOutputStream os;
  os.write(0, std::string(3000, 'y'));
  // One header byte, two length bytes because 3000 is above 127, and the 3000 characters.
  EXPECT_EQ(os.getLength(), 3003u);
  os.reset();
  EXPECT_EQ(os.getLength(), 0u);
  // 53 is a step of five from 0, so reset forgets the last tag as well as the bytes.
  os.write(5, 1);
  EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), "53 02");
}

TEST(StreamsTest, ReadViewsDoNotCopyAndResetRewinds) {
  std::vector<char> bytes = Hex("03 02");
  BaseBufferR view(bytes.data(), static_cast<unsigned>(bytes.size()));
  // The stream works on the caller's view, so its position moves with each read and returns to 0
  // on reset.
  BaseInputStream is(&view);
  int value = 0;
  is.read(0, value, true);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(view.position(), 2u);
  EXPECT_TRUE(view.end(0));
  is.reset();
  EXPECT_EQ(view.position(), 0u);
  EXPECT_EQ(view.data(), bytes.data());

  BaseInputStream unassigned;
  int untouched = 5;
  unassigned.read(0, untouched, false);
  EXPECT_EQ(untouched, 5);
}

TEST(StreamsTest, PrintHexBreaksLinesAfterPerLineBytes) {
  // 0xAB doesn't fit a signed char, and braces reject the narrowing without the cast. It must also
  // print as two digits, without sign extension.
  const char bytes[] = {0x01, 0x02, static_cast<char>(0xAB)};
  std::ostringstream split;
  Orvex::protocol::printHex(split, bytes, 3, 2);
  // A full line ends without a space, a last partial line keeps one before its newline; 0 per line
  // means no breaks.
  EXPECT_EQ(split.str(), "01 02\nAB \n");
  std::ostringstream oneLine;
  Orvex::protocol::printHex(oneLine, bytes, 3, 0);
  EXPECT_EQ(oneLine.str(), "01 02 AB \n");
}

TEST(StreamsTest, BuildingBlocksMatchTheFieldWriters) {
  BaseOutputStream os;
  os._writeField(0, Orvex::protocol::FT_MESSAGE);
  os._writeField(1, Orvex::protocol::FT_VARINT, 0);
  // This overload writes the value as given, so 300 stays 300 as AC 02; zigzag is left to the
  // caller. A value of 0, as in the call before, still shrinks to type 0.
  os._writeField(2, Orvex::protocol::FT_VARINT, 300);
  os._writeField(Orvex::protocol::FT_MESSAGE_STOP);
  EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), "0B 10 13 AC 02 0C");
  EXPECT_EQ(BaseOutputStream::i32ToZigzag(-1), 1u);
  EXPECT_EQ(BaseOutputStream::i64ToZigzag(-2), 3u);
  EXPECT_EQ(BaseInputStream::zigzagToI32(3), -2);
  EXPECT_EQ(BaseInputStream::zigzagToI64(300), 150);

  std::vector<char> bytes = Hex("F3 01 2C AC 02");
  BaseInputStream is;
  is.assign(bytes);
  std::uint16_t tag = 0;
  std::uint8_t type = 0;
  // The result is the header's length, and the position doesn't move: _findFiled below meets the
  // same header again, consumes it and returns its type, which leaves the varint next.
  EXPECT_EQ(is._readFiled(tag, type), 3u);
  EXPECT_EQ(tag, 300);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(is._findFiled(300, 0, 3, true), 3);
  EXPECT_EQ(is._readVarint(), 300u);
  EXPECT_EQ(is._findFiled(301, 0, 3, false), Orvex::protocol::kFieldAbsent);
}

}  // namespace
