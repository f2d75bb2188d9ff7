// EncodedSize against what the writer writes: every catalogue structure,
// defaulted (numbers 0, empty texts and lists) and fully set (negative and
// 64-bit numbers, lists, maps and nested structures), under tags that take
// a one-byte header and a three-byte one; and the lengths and counts at
// which a varint takes another byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "catalogue_fill.h"
#include "wire/BaseStreamO.h"

namespace {

using Orvex::protocol::EncodedSize;

template <class T>
void ExpectWrittenSize(const T& value, std::uint16_t tag) {
  Orvex::protocol::BaseOutputStream os;
  os.write(tag, value);
  EXPECT_EQ(EncodedSize(tag, value), os.getLength()) << "tag " << tag;
}

template <class T>
void CheckStructure(const char* name) {
  SCOPED_TRACE(name);
  for (const std::uint16_t tag : {0, 14, 15, 300}) {
    ExpectWrittenSize(T(), tag);
    ExpectWrittenSize(wiretest::Filled<T>(), tag);
  }
}

TEST(EncodedSize, EveryCatalogueStructureAsTheWriterWritesIt) {
#define VQ_CATALOGUE_CASE(T, ...) CheckStructure<T>(#T);
#include "expected_envelope.inc"
#include "expected_local.inc"
#include "expected_vendor.inc"
#undef VQ_CATALOGUE_CASE
}

TEST(EncodedSize, LengthsAndCountsWhereAVarintGrows) {
  for (const std::size_t n : {0, 1, 127, 128, 16383, 16384, 2097151, 2097152}) {
    SCOPED_TRACE(n);
    ExpectWrittenSize(std::string(n, 'x'), 0);
    ExpectWrittenSize(Orvex::protocol::Bytes(n, 'x'), 3);
    PProtocol::BackResult result;
    result.texts.assign(n % 20000, std::string());
    result.logs.resize(n % 300);
    result.finish_time = -static_cast<std::int64_t>(n) * 1000003;
    ExpectWrittenSize(result, 0);
  }
}

}  // namespace
