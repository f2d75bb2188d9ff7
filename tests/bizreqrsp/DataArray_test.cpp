/*
 * Checks the result container from both sides: records and a status go in through MyDataArray, and
 * are read back through the DataArray calls a consumer uses. Each test allocates its array with
 * new and gives it up with release() as the last step, so no element reference may be used after
 * that.
 */
#include "bizreqrsp/DataArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "bizreqrsp/records/records.h"

namespace {

Bar MakeBar(const char* symbol, double bob) {
  Bar bar;
  // Fields other than symbol and bob read as zero instead of being indeterminate.
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, symbol);
  bar.bob = bob;
  return bar;
}

TEST(DataArray, NewArrayIsEmptyWithStatusZero) {
  DataArray<Tick>* array = new MyDataArray<Tick>();
  EXPECT_EQ(array->status(), 0);
  EXPECT_EQ(array->count(), 0);
  EXPECT_THROW(array->at(0), std::out_of_range);
  array->release();
}

TEST(DataArray, PushCopiesRecordsInOrderAndReadsBackByIndex) {
  auto* array = new MyDataArray<Bar>();
  Bar bar = MakeBar("SHSE.600000", 1.0);
  array->push(bar);
  // The array holds a copy: changing the source afterwards changes nothing.
  bar.bob = 99.0;
  array->push(MakeBar("SZSE.000001", 2.0));
  array->set_status(81083);

  DataArray<Bar>* result = array;
  EXPECT_EQ(result->status(), 81083);
  ASSERT_EQ(result->count(), 2);
  EXPECT_STREQ(result->at(0).symbol, "SHSE.600000");
  EXPECT_EQ(result->at(0).bob, 1.0);
  EXPECT_STREQ(result->at(1).symbol, "SZSE.000001");
  // Records lie side by side: data() + 1 is the address of at(1), so a consumer may walk the
  // result as a plain array.
  EXPECT_EQ(result->data() + 1, &result->at(1));
  result->release();
}

TEST(DataArray, AtRejectsIndicesOutsideTheArrayAndStaysUsable) {
  auto* array = new MyDataArray<TradingDate>();
  TradingDate day;
  VQApi::CopyText(day.date, "2024-01-02");
  array->push(day);
  // Just below the range, exactly count(), and far past the end.
  for (int bad : {-1, 1, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(array->at(bad), std::out_of_range);
  }
  EXPECT_STREQ(array->at(0).date, "2024-01-02");
  array->release();
}

TEST(DataArray, GrowsPastTheReservedRoom) {
  auto* array = new MyDataArray<Symbol>();
  // One record more than three times the reserved room, so the storage must grow while the first
  // and last records stay readable.
  const int n = static_cast<int>(MyDataArray<Symbol>::kReserved) * 3 + 1;
  for (int i = 0; i < n; ++i) {
    Symbol s;
    VQApi::CopyText(s.symbol, std::to_string(i));
    array->push(s);
  }
  ASSERT_EQ(array->count(), n);
  EXPECT_STREQ(array->at(n - 1).symbol, std::to_string(n - 1).c_str());
  EXPECT_STREQ(array->data()[0].symbol, "0");
  array->release();
}

}  // namespace
