// Classification of requested ranges against stored ones, and the key texts
// it works on. No database: the index value is given directly.
#include "quant/windows/quotecache.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vqrelay {
namespace {

const std::string kJan = "A_1_20200101_20200131";
const std::string kJanHead = "A_1_20200101_20200110";
const std::string kJanTail = "A_1_20200120_20200131";
const std::string kFeb = "A_1_20200201_20200210";
const std::string kNoIndex = "<none>";

TEST(QuoteCacheClassify, Table) {
  struct Case {
    const char* name;
    std::string request;
    std::string index;  // kNoIndex: no index record
    int result;
    std::string hitKey, lower, upper;
    std::set<std::string> mergeSet;
  };
  const Case cases[] = {
      {"empty key", "", "x", kRangeEmpty, "", "", "", {}},
      {"unsplittable key", "A_1", kNoIndex, kRangeMalformed, "", "", "", {}},
      {"second '_' last", "A_1_", kNoIndex, kRangeMalformed, "", "", "", {}},
      {"empty index", "A_1_20200105_20200110", "", kRangeMalformed, "", "", "", {}},
      {"index with unsplittable key", "A_1_20200105_20200110", "bad", kRangeMalformed, "", "", "", {}},
      {"no index", "A_1_20200105_20200110", kNoIndex, kRangeNoIndex, "", "", "", {}},
      {"inside", "A_1_20200105_20200110", kJan, kRangeHit, kJan, "", "", {}},
      {"equal", kJan, kJan, kRangeHit, kJan, "", "", {}},
      {"runs past the end", "A_1_20200120_20200215", kJan, kRangeOverlap, "", "20200131", "20200215", {kJan}},
      {"starts before", "A_1_20200101_20200205", kFeb, kRangeOverlap, "", "20200101", "20200201", {kFeb}},
      {"between two",
       "A_1_20200115_20200120",
       (kJanHead + "|" + kFeb),
       kRangeSeparate,
       "",
       "20200115",
       "20200120",
       {}},
      {"before all", "A_1_20191201_20191210", (kJanHead + "|" + kFeb), kRangeSeparate, "", "", "", {}},
      {"after all", "A_1_20200301_20200310", (kJanHead + "|" + kFeb), kRangeSeparate, "", "", "", {}},
      {"bridges two",
       "A_1_20200105_20200125",
       (kJanTail + "|" + kJanHead),
       kRangeOverlap,
       "",
       "20200110",
       "20200120",
       {kJanHead, kJanTail}},
      {"covers one wholly",
       "A_1_20200101_20200131",
       (kJanHead + "|"),
       kRangeOverlap,
       "",
       "20200110",
       "20200131",
       {kJanHead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RangePlan plan = ClassifyRange(c.request, c.index == kNoIndex ? nullptr : &c.index);
    EXPECT_EQ(c.result, plan.result);
    EXPECT_EQ(c.hitKey, plan.hitKey);
    if (c.result == kRangeOverlap || !c.lower.empty()) {
      EXPECT_EQ(c.lower, plan.lower);
      EXPECT_EQ(c.upper, plan.upper);
    }
    EXPECT_EQ(c.mergeSet, plan.mergeSet);
  }
}

TEST(QuoteCacheKeys, SplitParseMergeAndDates) {
  std::string code, type, start, end;
  ASSERT_TRUE(splitRangeKey("600000.SH_1_20200101_2020_x", code, type, start, end));
  EXPECT_EQ("600000.SH", code);
  EXPECT_EQ("1", type);
  EXPECT_EQ("20200101", start);
  EXPECT_EQ("2020_x", end);
  EXPECT_TRUE(splitRangeKey("a_b_c_", code, type, start, end));
  EXPECT_EQ("", end);
  EXPECT_FALSE(splitRangeKey("a_b", code, type, start, end));
  EXPECT_FALSE(splitRangeKey("a__", code, type, start, end));

  std::set<std::string> keys;
  EXPECT_FALSE(parseRangeIndex("", keys));
  ASSERT_TRUE(parseRangeIndex("|b|a|", keys));
  EXPECT_EQ((std::set<std::string>{"a", "b"}), keys);

  std::string key;
  ASSERT_TRUE(mergedRangeKey({kJanHead, kFeb}, "20200110", "20200201", key));
  EXPECT_EQ("A_1_20200101_20200210", key);

  EXPECT_EQ(20200101, DateValue("  20200101xyz"));
  EXPECT_EQ(-5, DateValue("-5"));
  EXPECT_EQ(0, DateValue("abc"));
  EXPECT_EQ(2147483647, DateValue("99999999999999"));
}

}  // namespace
}  // namespace vqrelay
