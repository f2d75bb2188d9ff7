// The declaration mechanism: one field list gives the members and their
// defaults, write, read, resetDefault and the generic visitor. A structure
// holding every member type is filled through the visitor and its encoding
// compared with the bytes of an independent reference encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

using Orvex::protocol::Bytes;
using Orvex::protocol::ForEachField;
using wiretest::BodyHex;
using wiretest::ErrorOf;
using wiretest::Hex;
using wiretest::ReadBody;
using wiretest::ToHex;

namespace {

// The fixed underlying type makes every int a valid value of the enumeration. Filler relies on
// that when it stores numbers without an enumerator, such as -161 * 70000 for color with seed 0.
enum Color : int { kRed = 0, kGreen = 1, kBlue = 7 };

// Small enough to check its bytes by hand. The gap between tags 0 and 3 makes the second header
// carry a step larger than 1.
struct Point : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)        \
  F(0, x, Optional, 0, int) \
  F(3, label, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(Point, VQ_FIELDS)
#undef VQ_FIELDS
};

// The tags run without gaps up to 24, then jump to 30 and 200, and the last step of 169 is too
// large for a one-byte header. Only count is required. Most scalars that matter for the reset
// tests have defaults other than zero, so a restored default can be told from a cleared member.
struct Everything : Orvex::protocol::Message, vqbase::StructBase {
// The type comes last in each entry because map types contain commas, which the preprocessor takes
// as argument separators; in another position they would shift the remaining arguments.
#define VQ_FIELDS(F)                                                                \
  F(0, flag, Optional, true, bool)                                                  \
  F(1, small, Optional, -3, char)                                                   \
  F(2, medium, Optional, 0, short)                                                  \
  F(3, count, Required, 5, int)                                                     \
  F(4, big, Optional, 0, std::int64_t)                                              \
  F(5, unsignedCount, Optional, 0, unsigned int)                                    \
  F(6, ratio, Optional, 0.5f, float)                                                \
  F(7, precise, Optional, 0, double)                                                \
  F(8, name, Optional, "n", std::string)                                            \
  F(9, blob, Optional, {}, Bytes)                                                   \
  F(10, ints, Optional, {}, std::vector<int>)                                       \
  F(11, longs, Optional, {}, std::vector<std::int64_t>)                             \
  F(12, floats, Optional, {}, std::vector<float>)                                   \
  F(13, texts, Optional, {}, std::vector<std::string>)                              \
  F(14, points, Optional, {}, std::vector<Point>)                                   \
  F(15, pairs, Optional, {}, std::map<std::string, std::string>)                    \
  F(16, names, Optional, {}, std::map<int, std::string>)                            \
  F(17, counts, Optional, {}, std::map<std::string, int>)                           \
  F(18, totals, Optional, {}, std::map<std::string, std::int64_t>)                  \
  F(19, blobs, Optional, {}, std::map<std::string, Bytes>)                          \
  F(20, byId, Optional, {}, std::map<std::int64_t, Point>)                          \
  F(21, nested, Optional, {}, std::map<std::string, std::map<std::int64_t, Point>>) \
  F(22, point, Optional, {}, Point)                                                 \
  F(23, color, Optional | KeepOnReset, kBlue, Color)                                \
  F(24, shade, Optional, kGreen, Color)                                             \
  F(30, kind, Optional | KeepOnReset | AbsentToDefault, 4, int)                     \
  F(31, status, Optional | KeepOnReset, 9, int)                                     \
  F(200, far, Optional, 0, int)
  VQ_MESSAGE_FIELDS(Everything, VQ_FIELDS)
#undef VQ_FIELDS
};

static_assert(std::is_copy_constructible<Everything>::value && std::is_move_assignable<Everything>::value,
              "structures are plain values");

// ---- An independent encoder of the wire rules, slow and simple ---------------
class Reference {
 public:
  std::string bytes;

  // Picks the wire type from the exact C++ type. Enumerations need no branch because the visitor
  // hands them over as int. Text and byte blocks are tested before the last branch, which takes
  // what is left to be a list (type 8) or a map (type 10).
  template <class T>
  void Field(int tag, const T& value) {
    if constexpr (std::is_same<T, bool>::value) {
      // A bool has no payload; its value is the type number in the header.
      Header(tag, value ? 2 : 1);
    } else if constexpr (std::is_same<T, char>::value || std::is_same<T, short>::value ||
                         std::is_same<T, int>::value) {
      Number(tag, Zigzag(std::int64_t(value), 32));
    } else if constexpr (std::is_same<T, std::int64_t>::value) {
      Number(tag, Zigzag(value, 64));
    } else if constexpr (std::is_same<T, unsigned int>::value) {
      // Widened to 64 bits before doubling, so large values do not wrap: 0xFFFFFFF0 becomes
      // 0x1FFFFFFE0. This equals the zigzag form of a number that is not negative.
      Number(tag, std::uint64_t(value) * 2);
    } else if constexpr (std::is_same<T, float>::value) {
      Header(tag, 4);
      Plain(value);
    } else if constexpr (std::is_same<T, double>::value) {
      Header(tag, 5);
      std::uint64_t bits;
      std::memcpy(&bits, &value, 8);
      // Highest byte first, taken by shifts, so the result does not depend on the byte order of
      // the machine.
      for (int shift = 56; shift >= 0; shift -= 8) Byte(bits >> shift);
    } else if constexpr (std::is_same<T, std::string>::value) {
      Header(tag, 6);
      Plain(value);
    } else if constexpr (std::is_same<T, Bytes>::value) {
      Header(tag, 7);
      Plain(value);
    } else if constexpr (std::is_base_of<Orvex::protocol::Message, T>::value) {
      Header(tag, 11);
      Plain(value);
    } else {
      Header(tag, std::is_same<T, std::vector<typename T::value_type>>::value ? 8 : 10);
      Plain(value);
    }
  }

 private:
  // The tag of the field written last, from which Header takes its step. It starts at 0 for each
  // Reference, so each structure needs an object of its own.
  int last_ = 0;

  void Byte(std::uint64_t byte) { bytes += static_cast<char>(byte & 0xFF); }
  // Seven bits per byte, lowest group first, with 128 added while more follow: 300 gives AC 02.
  // The loop runs at least once, so 0 gives the single byte 00.
  void Varint(std::uint64_t value) {
    do {
      std::uint64_t group = value % 128;
      value /= 128;
      Byte(value != 0 ? group + 128 : group);
    } while (value != 0);
  }
  // Moves the sign to the lowest bit, so that small negative numbers stay short: -2 has the
  // complement 1 and becomes 1 * 2 + 1 = 3. The complement is used and not the negation, which
  // would overflow for the smallest value.
  static std::uint64_t Zigzag(std::int64_t value, int bits) {
    std::uint64_t mask = bits == 32 ? 0xFFFFFFFFull : ~0ull;
    std::uint64_t magnitude = value < 0 ? ~std::uint64_t(value) : std::uint64_t(value);
    return ((magnitude * 2) + (value < 0 ? 1 : 0)) & mask;
  }
  void Header(int tag, int type) {
    int delta = tag - last_;
    // A step of 0 to 14 shares one byte with the type. The value 15 in the upper half marks the
    // long form, where the tag itself follows in two bytes, high byte first: tag 200 of type 3
    // after tag 31 is F3 00 C8.
    if (delta >= 0 && delta < 15) {
      Byte(delta * 16 + type);
    } else {
      Byte(0xF0 + type);
      Byte(tag / 256);
      Byte(tag % 256);
    }
    last_ = tag;
  }
  void Number(int tag, std::uint64_t zigzag) {
    // Zero is expressed by type 0 alone, without payload. This holds for numbers that are fields;
    // elements of lists and maps have no header and write 00.
    Header(tag, zigzag == 0 ? 0 : 3);
    if (zigzag != 0) Varint(zigzag);
  }
  // Knows the element types that occur in Everything and takes the rest for a map. A list or map
  // with another element type, such as bool, needs a branch here first.
  template <class T>
  static int TypeOf() {
    if (std::is_same<T, float>::value) return 4;
    if (std::is_same<T, std::string>::value) return 6;
    if (std::is_same<T, Bytes>::value) return 7;
    if (std::is_base_of<Orvex::protocol::Message, T>::value) return 11;
    if (std::is_same<T, int>::value || std::is_same<T, std::int64_t>::value) return 3;
    return 10;
  }
  void Plain(int value) { Varint(Zigzag(value, 32)); }
  void Plain(std::int64_t value) { Varint(Zigzag(value, 64)); }
  void Plain(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int shift = 24; shift >= 0; shift -= 8) Byte(bits >> shift);
  }
  void Plain(const std::string& value) {
    Varint(value.size());
    bytes += value;
  }
  void Plain(const Bytes& value) {
    Varint(value.size());
    bytes.append(value.begin(), value.end());
  }
  template <class T>
  void Plain(const std::vector<T>& list) {
    Varint(list.size());
    // An empty list is the count 0 alone, without the element type byte. Maps follow the same
    // rule.
    if (list.empty()) return;
    Byte(TypeOf<T>());
    for (const T& element : list) Plain(element);
  }
  template <class K, class V>
  void Plain(const std::map<K, V>& map) {
    Varint(map.size());
    if (map.empty()) return;
    // Both types share one byte, the key in the upper half: text to int gives 6 * 16 + 3, that is
    // 63 in hex.
    Byte(TypeOf<K>() * 16 + TypeOf<V>());
    for (const auto& pair : map) {
      Plain(pair.first);
      Plain(pair.second);
    }
  }
  template <class T, std::enable_if_t<std::is_base_of<Orvex::protocol::Message, T>::value, int> = 0>
  void Plain(const T& message) {
    // A separate object, so that the tag steps inside start again from 0 and the outer field that
    // follows still counts from the tag of this one.
    Reference inner;
    ForEachField(message,
                 [&inner](std::uint16_t tag, const auto& member, bool) { inner.Field(tag, member); });
    bytes += inner.bytes;
    Byte(12);
  }
};

// Same walk as for a nested structure but without the closing byte 12, since a body on its own
// ends with its last field.
template <class T>
std::string ReferenceBody(const T& message) {
  Reference ref;
  ForEachField(message, [&ref](std::uint16_t tag, const auto& member, bool) { ref.Field(tag, member); });
  return ToHex(ref.bytes.data(), ref.bytes.size());
}

// ---- Generic filling: a value derived from the tag for every member type ------
struct Filler {
  int seed;
  template <class M>
  void operator()(std::uint16_t tag, M& member, bool) {
    // Tag and seed together fix the value: count (tag 3) with seed 1 has n = 22 and becomes
    // -1540000, with seed 0 it has n = 21 and becomes 0.
    Fill(tag * 7 + seed, member);
  }
  void Fill(int n, bool& v) { v = n % 2 == 0; }
  void Fill(int n, char& v) { v = static_cast<char>(-n); }
  void Fill(int n, short& v) { v = static_cast<short>(-n * 300); }
  // Every third n gives zero, so the header without payload is exercised as well.
  void Fill(int n, int& v) { v = n % 3 == 0 ? 0 : -n * 70000; }
  void Fill(int n, std::int64_t& v) { v = (std::int64_t(n) << 40) - 1; }
  // Close to the upper limit, to need the full 32 bits; the remainder is at most 15, so the sum
  // does not wrap.
  void Fill(int n, unsigned int& v) { v = 0xFFFFFFF0u + n % 16; }
  void Fill(int n, float& v) { v = n * 0.25f; }
  void Fill(int n, double& v) { v = -n / 3.0; }
  // Lengths from 0 to 4, so empty texts occur too.
  void Fill(int n, std::string& v) { v = std::string(n % 5, char('a' + n % 26)); }
  void Fill(int n, Bytes& v) { v.assign(n % 4, char(n)); }
  template <class T>
  void Fill(int n, std::vector<T>& v) {
    v.resize(2);
    Fill(n, v[0]);
    Fill(n + 1, v[1]);
  }
  template <class K, class V>
  void Fill(int n, std::map<K, V>& m) {
    for (int i = 0; i < 2; ++i) {
      K key{};
      // Text keys always differ, because n + 1 and n + 4 leave different remainders by 5 and so
      // give different lengths. Int keys may both become 0, in which case the map ends with one
      // pair and the second value.
      Fill(n + 3 * i + 1, key);
      Fill(n + i, m[key]);
    }
  }
  template <class T, std::enable_if_t<std::is_base_of<Orvex::protocol::Message, T>::value, int> = 0>
  void Fill(int n, T& message) {
    // The incoming n becomes the seed of the nested structure, so two elements of one list get
    // different contents.
    ForEachField(message, Filler{n});
  }
};

Everything Filled(int seed) {
  Everything e;
  ForEachField(e, Filler{seed});
  return e;
}

TEST(DeclTest, ConstructorSetsTheDeclaredDefaults) {
  Everything e;
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.small, -3);
  EXPECT_EQ(e.count, 5);
  EXPECT_EQ(e.ratio, 0.5f);
  EXPECT_EQ(e.name, "n");
  EXPECT_TRUE(e.points.empty());
  EXPECT_EQ(e.color, kBlue);
  EXPECT_EQ(e.shade, kGreen);
  EXPECT_EQ(e.kind, 4);
  EXPECT_EQ(e.status, 9);
}

TEST(DeclTest, VisitorWalksFieldsInTagOrderWithEnumsAsInt) {
  std::vector<int> tags;
  std::vector<bool> required;
  const Everything constant;
  ForEachField(constant, [&](std::uint16_t tag, const auto& member, bool isRequired) {
    tags.push_back(tag);
    required.push_back(isRequired);
    if (tag == 23 || tag == 24) {
      // The extra parentheses keep the comma between the template arguments from splitting the
      // macro argument.
      EXPECT_TRUE((std::is_same<std::decay_t<decltype(member)>, int>::value));
    }
  });
  // Tags 0 to 24 make 25 fields, and 30, 31 and 200 the other three.
  ASSERT_EQ(tags.size(), 28u);
  EXPECT_EQ(tags.front(), 0);
  EXPECT_EQ(tags[22], 22);
  EXPECT_EQ(tags.back(), 200);
  EXPECT_TRUE(required[3]);
  EXPECT_FALSE(required[4]);

  // Changes made to an enumeration through its int are stored back.
  Everything e;
  ForEachField(e, [](std::uint16_t tag, auto& member, bool) {
    // The lambda is compiled for each member type, so the assignment has to be discarded at
    // compile time where the member is not an int.
    if constexpr (std::is_same<std::decay_t<decltype(member)>, int>::value) {
      if (tag == 23) member = kRed;
    }
  });
  EXPECT_EQ(e.color, kRed);
}

TEST(DeclTest, EncodingMatchesTheReferenceForEveryMemberType) {
  // Three consecutive seeds take n through each remainder by 3, so every int field is zero in
  // exactly one of the runs.
  for (int seed : {0, 1, 2}) {
    SCOPED_TRACE(seed);
    Everything e = Filled(seed);
    EXPECT_EQ(BodyHex(e), ReferenceBody(e));
    Everything back = ReadBody<Everything>(Hex(BodyHex(e)));
    EXPECT_EQ(BodyHex(back), BodyHex(e));
    EXPECT_EQ(back.nested.size(), e.nested.size());
    EXPECT_EQ(back.color, e.color);
  }
  // The reference encoder itself, on a small fixed structure.
  Point p;
  p.x = -2;
  p.label = "ab";
  // 03 is tag 0 with type 3 and the next 03 is -2 in zigzag form; 36 is a step of 3 with type 6,
  // followed by the length 2 and the two letters.
  EXPECT_EQ(ReferenceBody(p), "03 03 36 02 61 62");
  EXPECT_EQ(BodyHex(p), "03 03 36 02 61 62");
}

TEST(DeclTest, ResetRestoresScalarsAndTextsOnly) {
  // With this seed flag is false and color is 0, both unlike their defaults, so restoring and
  // keeping can be told apart.
  Everything e = Filled(1);
  Everything before = e;
  e.resetDefault();
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.small, -3);
  EXPECT_EQ(e.count, 5);
  EXPECT_EQ(e.big, 0);
  EXPECT_EQ(e.ratio, 0.5f);
  EXPECT_EQ(e.name, "n");
  EXPECT_EQ(e.shade, kGreen);
  EXPECT_EQ(e.far, 0);
  // Flagged to stay, and every container, byte block and nested structure.
  EXPECT_EQ(e.color, before.color);
  EXPECT_EQ(e.kind, before.kind);
  EXPECT_EQ(e.status, before.status);
  EXPECT_EQ(e.blob, before.blob);
  EXPECT_EQ(e.ints, before.ints);
  EXPECT_EQ(e.pairs, before.pairs);
  EXPECT_EQ(e.point.label, before.point.label);
}

TEST(DeclTest, AbsentFieldsEndAtDefaultsUnlessResetLeavesThem) {
  Everything e = Filled(2);
  // These three get values unlike their defaults, so the checks below show for each whether the
  // read set it back or left it.
  e.color = kRed;
  e.kind = 40;
  e.status = 90;
  const std::vector<int> intsBefore = e.ints;
  // Header 33 is a step of 3 with type 3, and 08 is 4 in zigzag form. As the one required field is
  // present, the read succeeds.
  std::vector<char> bytes = Hex("33 08");  // only count, 4
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  e.read(is);
  EXPECT_EQ(e.count, 4);
  EXPECT_EQ(e.color, kBlue);  // enumeration: read through its default
  EXPECT_EQ(e.kind, 4);       // AbsentToDefault
  EXPECT_EQ(e.status, 90);    // KeepOnReset alone: left as it was
  EXPECT_EQ(e.ints, intsBefore);
  EXPECT_EQ(e.name, "n");

  EXPECT_EQ(ErrorOf([] { ReadBody<Everything>(Hex("")); }), "BaseInputStream field not found:3 0 3");
}

TEST(DeclTest, ReadingAppendsToListsAndMaps) {
  Everything e = Filled(0);
  const std::string bytes = BodyHex(e);
  Orvex::protocol::BaseInputStream is;
  std::vector<char> raw = Hex(bytes);
  is.assign(raw);
  e.read(is);
  EXPECT_EQ(e.ints.size(), 4u);
  EXPECT_EQ(e.points.size(), 4u);
  EXPECT_EQ(e.pairs.size(), 2u);  // same keys: the old values stay
  // Byte blocks are replaced and not extended: with seed 0 the size is 63 % 4 = 3 before and
  // after.
  EXPECT_EQ(e.blob.size(), Filled(0).blob.size());
}

TEST(DeclTest, StructuresAreIndependentValues) {
  Everything a = Filled(1);
  Everything b = a;
  // Changes the copy in a list element and a map, the places where shared storage would show up in
  // the source.
  b.points[0].label = "changed";
  b.nested.clear();
  EXPECT_NE(a.points[0].label, "changed");
  EXPECT_FALSE(a.nested.empty());
  Everything c = std::move(b);
  EXPECT_EQ(c.points[0].label, "changed");
  Everything d;
  d = a;
  EXPECT_EQ(BodyHex(d), BodyHex(a));
}

TEST(DeclTest, MessageOperationsWorkThroughTheBase) {
  Everything e = Filled(1);
  const Orvex::protocol::Message& base = e;
  Orvex::protocol::BaseOutputStream os;
  base.write(os);
  std::string text = "kept";
  base.SerializeToString(text);
  // The call leaves the text as it was; the encoding is obtained through write on a stream, as
  // done above.
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), BodyHex(e));
}

}  // namespace
