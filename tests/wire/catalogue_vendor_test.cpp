// The messages of the vendor's servers against bytes built apart from the C++
// declarations (tests/wire/catalogue_ref, generated into expected_vendor.inc
// and expected_absent_vendor.inc): a field declared with a wrong tag, type,
// default or required flag survives its own round trip but not this
// comparison.
#include <gtest/gtest.h>

#include "catalogue_fill.h"
#include "wire/BaseStreamO.h"

namespace {

using wiretest::CheckAbsentCase;
using wiretest::CheckCatalogueCase;

TEST(VendorCatalogue, EveryStructureMatchesTheReference) {
#define VQ_CATALOGUE_CASE(T, ...) CheckCatalogueCase<T>(#T, __VA_ARGS__);
#include "expected_vendor.inc"
#undef VQ_CATALOGUE_CASE
}

TEST(VendorCatalogue, OnlyRequiredFieldsFailTheReadWhenAbsent) {
#define VQ_ABSENT_CASE(T, ...) CheckAbsentCase<T>(#T, __VA_ARGS__);
#include "expected_absent_vendor.inc"
#undef VQ_ABSENT_CASE
}

}  // namespace
