/*
 * Fills a MyDataSet row by row and reads it back as a consumer would. A writer opens a row with
 * NextPutRow, puts values into it and finishes with rewind, which places the cursor on the first
 * row; a reader then loops over is_end, the getters and next. Values are kept as text, so the
 * tests cover conversion, range limits and absent columns as well as the movement of the cursor.
 */
#include "bizreqrsp/DataSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Releases a data set at the end of a test, whatever the outcome.
struct SetHolder {
  MyDataSet* set = new MyDataSet();
  ~SetHolder() { set->release(); }
};

// Reads every row with the consumer loop, as "col=value;" texts.
std::vector<std::string> ReadAll(DataSet* set, const std::vector<const char*>& columns) {
  std::vector<std::string> rows;
  while (!set->is_end()) {
    std::string row;
    for (const char* c : columns) {
      // An absent column gives a null pointer, which must not be appended to a std::string, so a
      // marker text stands in for it.
      const char* v = set->get_string(c);
      row += std::string(c) + "=" + (v != nullptr ? v : "<null>") + ";";
    }
    rows.push_back(row);
    set->next();
  }
  return rows;
}

TEST(DataSet, NewSetHasStatusZeroAndNoCurrentRow) {
  SetHolder h;
  EXPECT_EQ(h.set->status(), 0);
  EXPECT_TRUE(h.set->is_end());
  EXPECT_EQ(h.set->get_string("symbol"), nullptr);
  EXPECT_EQ(h.set->get_integer("symbol"), 0);
  EXPECT_STREQ(h.set->debug_string(), "");
}

TEST(DataSet, ReadingLoopVisitsEveryRowOnceInOrder) {
  SetHolder h;
  const char* symbols[] = {"SHSE.600000", "SZSE.000001", "SHSE.600519"};
  for (const char* s : symbols) {
    h.set->NextPutRow();
    h.set->put("symbol", s);
    h.set->put("name", (std::string("n-") + s).c_str());
  }
  // The reading loop starts wherever the cursor is, so it relies on this rewind to see all three
  // rows.
  h.set->rewind();
  h.set->set_status(0);

  DataSet* set = h.set;
  std::vector<std::string> rows = ReadAll(set, {"symbol", "name"});
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i], std::string("symbol=") + symbols[i] + ";name=n-" + symbols[i] + ";");
  }
  EXPECT_TRUE(set->is_end());
  set->next();  // past the end stays past the end
  EXPECT_TRUE(set->is_end());
}

TEST(DataSet, RewindWithoutRowsLeavesTheSetAtItsEnd) {
  SetHolder h;
  h.set->rewind();
  EXPECT_TRUE(h.set->is_end());
  EXPECT_TRUE(ReadAll(h.set, {"symbol"}).empty());
}

TEST(DataSet, NumbersAreStoredAsTextAndConvertedWhenRead) {
  SetHolder h;
  h.set->NextPutRow();
  h.set->put("real", 2.5);
  h.set->put("tenth", 0.1);
  h.set->put("big", 9000000000LL);
  h.set->put("int", -42);
  h.set->put("huge", 1e300);
  h.set->rewind();

  DataSet* set = h.set;
  // Reals are stored in fixed notation with five decimals: 2.5 becomes "2.50000". Reading that as
  // an integer stops at the point and gives 2, without rounding.
  EXPECT_STREQ(set->get_string("real"), "2.50000");
  EXPECT_EQ(set->get_real("real"), 2.5);
  EXPECT_EQ(set->get_integer("real"), 2);
  EXPECT_STREQ(set->get_string("tenth"), "0.10000");
  EXPECT_STREQ(set->get_string("big"), "9000000000");
  EXPECT_EQ(set->get_long_integer("big"), 9000000000LL);
  EXPECT_NE(static_cast<long long>(set->get_integer("big")), 9000000000LL);
  EXPECT_STREQ(set->get_string("int"), "-42");
  EXPECT_EQ(set->get_integer("int"), -42);
  // A long number text is stored whole, not cut to a buffer.
  const std::string huge = set->get_string("huge");
  // 1e300 in fixed notation has 301 digits before the point, then the point and five decimals: 307
  // characters.
  EXPECT_EQ(huge.size(), 301u + 6u);
  EXPECT_EQ(set->get_real("huge"), 1e300);
}

TEST(DataSet, NumbersPastTheRangeReadAsItsNearestEnd) {
  struct Case {
    const char* text;
    int as_int;
    long long as_long;
  };
  const Case cases[] = {
      {"9000000000", INT_MAX, 9000000000LL},
      {"-9000000000", INT_MIN, -9000000000LL},
      {"2147483647", INT_MAX, 2147483647LL},
      {"-2147483648", INT_MIN, -2147483648LL},
      {"99999999999999999999999", INT_MAX, LLONG_MAX},
      {"-99999999999999999999999", INT_MIN, LLONG_MIN},
      {"  17 apples", 17, 17},
      {"apples", 0, 0},
  };
  // Each getter limits to its own type: "9000000000" reads as INT_MAX through get_integer but
  // exactly through get_long_integer. Leading spaces are skipped, reading stops at the first
  // character that is no digit, and a text without a leading number gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetHolder h;
    h.set->NextPutRow();
    h.set->put("n", c.text);
    h.set->rewind();
    EXPECT_EQ(h.set->get_integer("n"), c.as_int);
    EXPECT_EQ(h.set->get_long_integer("n"), c.as_long);
  }
}

TEST(DataSet, AbsentColumnReadsAsNullOrZero) {
  SetHolder h;
  h.set->NextPutRow();
  h.set->put("symbol", "SHSE.600000");
  h.set->rewind();
  // Only get_string tells an absent column from a stored zero: it returns null, while the numeric
  // getters return 0 in both cases.
  EXPECT_EQ(h.set->get_string("name"), nullptr);
  EXPECT_EQ(h.set->get_integer("name"), 0);
  EXPECT_EQ(h.set->get_long_integer("name"), 0);
  EXPECT_EQ(h.set->get_real("name"), 0.0);
  EXPECT_EQ(h.set->get_string(nullptr), nullptr);
}

TEST(DataSet, FirstValueOfAColumnWins) {
  SetHolder h;
  h.set->NextPutRow();
  h.set->put("c", "a");
  // A second put under the same name is dropped, whatever its type, so a value cannot be corrected
  // by putting it again.
  h.set->put("c", "b");
  h.set->put("c", 7);
  h.set->rewind();
  EXPECT_STREQ(h.set->get_string("c"), "a");
}

TEST(DataSet, DebugStringListsColumnsInByteOrderRowByRow) {
  SetHolder h;
  h.set->NextPutRow();
  h.set->put("b", "2");
  h.set->put("a", "1");
  h.set->NextPutRow();
  h.set->put("a", "3");
  h.set->rewind();
  // Each column is written as name, comma, value with nothing between columns, and a newline ends
  // the row. Here b was put before a, yet a comes first.
  EXPECT_STREQ(h.set->debug_string(), "a,1b,2\na,3\n");
  // Calling it again rebuilds the text instead of appending.
  EXPECT_STREQ(h.set->debug_string(), "a,1b,2\na,3\n");

  SetHolder g;
  g.set->NextPutRow();
  g.set->put("name", "A");
  g.set->put("symbol", "B");
  // Byte-wise order puts an upper-case and a high GBK byte where memcmp does.
  g.set->put("Z", "z");
  g.set->put("\xC4\xE3", "gbk");
  // Z (0x5A) sorts before the lower-case names, and 0xC4 after them. This holds only if bytes
  // compare as unsigned; as signed values 0xC4 would be negative and come first.
  EXPECT_STREQ(g.set->debug_string(), "Z,zname,Asymbol,B\xC4\xE3,gbk\n");
}

TEST(DataSet, PutWithoutCurrentRowStoresNothing) {
  SetHolder h;
  h.set->put("symbol", "SHSE.600000");
  h.set->put("n", 1);
  EXPECT_STREQ(h.set->debug_string(), "");
  h.set->NextPutRow();
  h.set->put("symbol", static_cast<const char*>(nullptr));
  h.set->put(nullptr, "x");
  // The row opened by NextPutRow exists but is empty, since a null value and a null column name
  // each add nothing. Its newline is all that is printed, and the two puts made before the row was
  // opened have left no trace.
  EXPECT_STREQ(h.set->debug_string(), "\n");
}

}  // namespace
