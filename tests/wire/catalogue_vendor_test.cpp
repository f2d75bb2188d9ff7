// The messages of the vendor's servers against bytes built apart from the C++
// declarations (tests/wire/catalogue_ref, generated into
// expected_vendor.inc): a field declared with a wrong tag, type, default or
// required flag survives its own round trip but not this comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fill.h"
#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

namespace {

using wiretest::BodyHex;
using wiretest::ErrorOf;
using wiretest::Hex;
using wiretest::ReadBody;
using wiretest::ToHex;

// Uppercase hex without blanks, as the generator writes it, in the blank
// separated form of ToHex.
std::string Spaced(const char* hex) { return ToHex(Hex(hex)); }

// For one structure: the default, fully set and reset encodings; reading an
// empty body (its error, or the defaults); decoding the full encoding and
// encoding it again.
template <class T>
void CheckCatalogueCase(const char* name, const char* defaultHex, const char* fullHex, const char* resetHex,
                        const char* emptyBodyError) {
  SCOPED_TRACE(name);
  EXPECT_EQ(Spaced(defaultHex), BodyHex(T{})) << "default-constructed";

  T full = wiretest::Filled<T>();
  EXPECT_EQ(Spaced(fullHex), BodyHex(full)) << "fully set";

  T reset = full;
  reset.resetDefault();
  EXPECT_EQ(Spaced(resetHex), BodyHex(reset)) << "fully set, then resetDefault()";

  const std::vector<char> empty;
  if (*emptyBodyError != '\0') {
    EXPECT_EQ(emptyBodyError, ErrorOf([&] { ReadBody<T>(empty); })) << "empty body";
  } else {
    EXPECT_EQ(Spaced(defaultHex), BodyHex(ReadBody<T>(empty))) << "empty body";
  }

  EXPECT_EQ(Spaced(fullHex), BodyHex(ReadBody<T>(Hex(fullHex)))) << "decoded and encoded again";
}

TEST(VendorCatalogue, EveryStructureMatchesTheReference) {
#define VQ_CATALOGUE_CASE(T, ...) CheckCatalogueCase<T>(#T, __VA_ARGS__);
#include "expected_vendor.inc"
#undef VQ_CATALOGUE_CASE
}

}  // namespace
