// Classification of requested ranges against stored ones and the key texts
// it works on (no database: the index value is given directly), and the
// store beneath a leveldb Env that fails its reads or writes.
#include "quant/windows/quotecache.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "failing_env.h"
#include "test_env.h"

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
      {"a stored range between the two ends",
       "A_1_20200115_20200515",
       "A_1_20200101_20200131|A_1_20200301_20200331|A_1_20200501_20200531",
       kRangeOverlap,
       "",
       "20200131",
       "20200501",
       {"A_1_20200101_20200131", "A_1_20200301_20200331", "A_1_20200501_20200531"}},
      {"both ends between stored ranges",
       "A_1_20200115_20200415",
       "A_1_20200101_20200110|A_1_20200201_20200210|A_1_20200301_20200310|A_1_20200501_20200510",
       kRangeOverlap,
       "",
       "20200115",
       "20200415",
       {"A_1_20200201_20200210", "A_1_20200301_20200310"}},
      {"a stored range sharing days with one the request touches",
       "A_1_20200120_20200215",
       "A_1_20200101_20200131|A_1_20200125_20200205|A_1_20200210_20200228",
       kRangeOverlap,
       "",
       "20200131",
       "20200210",
       {"A_1_20200101_20200131", "A_1_20200125_20200205", "A_1_20200210_20200228"}},
      {"the two ends in stored ranges that share days",
       "A_1_20200115_20200305",
       "A_1_20200101_20200215|A_1_20200201_20200331",
       kRangeOverlap,
       "",
       "20200201",
       "20200215",
       {"A_1_20200101_20200215", "A_1_20200201_20200331"}},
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

// A cache whose hooks play the relay's: a fetch answers "F" plus its span,
// a merge joins the frames, a slice names the frame and the requested span.
class QuoteCacheStore : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  // (Re)opens the store; its records are then read from its files.
  void Open() {
    cache.reset();
    cache = std::make_unique<QuoteCache>(
        folder, [] { return 0; }, &env);
    ASSERT_TRUE(cache->open());
    cache->setFetchHook([this](const std::string&, const std::string&, const std::string&,
                               const std::string& start, const std::string& end, std::string& out) {
      fetched.push_back(start + "-" + end);
      out = "F" + start + "-" + end;
      return true;
    });
    cache->setMergeHook(
        [](const std::string& fresh, const std::vector<std::string>& stored, std::string& out) {
          out = fresh;
          for (const std::string& frame : stored) {
            out += "+" + frame;
          }
          return true;
        });
    cache->setSliceHook([this](const std::string& recordKey, const std::string& frame,
                               const std::string& start, const std::string& end, std::string& out) {
      sliced.push_back(recordKey);
      out = frame + "@" + start + "-" + end;
      return true;
    });
    cache->setForgetHook([this](const std::string& recordKey) { forgotten.push_back(recordKey); });
  }

  std::string Query(const std::string& key, bool* answeredBySlice = nullptr) {
    std::string out;
    EXPECT_TRUE(cache->query("client", key, out, answeredBySlice));
    return out;
  }

  std::string Index() {
    std::string value;
    cache->readRange("A_1", value);
    return value;
  }

  vqtest::FailingEnv env;
  const std::string folder = vqtest::TempHome() + "/" + vqtest::UniqueName("quotecache");
  std::unique_ptr<QuoteCache> cache;
  std::vector<std::string> fetched;
  std::vector<std::string> sliced;     // the record key of each slice
  std::vector<std::string> forgotten;  // what the forget hook heard, in order
};

// The slice hook hears which record its frame was read from, the forget
// hook hears of every record a write replaces or deletes, and the query
// tells whether its answer is a slice or a fetched frame.
TEST_F(QuoteCacheStore, HooksHearWhichRecordsAreReadAndRewritten) {
  struct Step {
    const char* name;
    std::string request;
    std::string answer;
    bool bySlice;
    std::vector<std::string> sliced;     // since the step before
    std::vector<std::string> forgotten;  // since the step before
  };
  const std::string jan = "A_1_20200101_20200131";
  const std::string janFeb = "A_1_20200101_20200215";
  const Step steps[] = {
      {"no index: fetched and stored", jan, "F20200101-20200131", false, {}, {jan}},
      {"hit", "A_1_20200105_20200110", "F20200101-20200131@20200105-20200110", true, {jan}, {}},
      {"overlap: merged in place of the stored range",
       "A_1_20200120_20200215",
       "F20200131-20200215+F20200101-20200131@20200120-20200215",
       true,
       {""},
       {jan, janFeb}},
      {"hit on the merged range",
       "A_1_20200201_20200205",
       "F20200131-20200215+F20200101-20200131@20200201-20200205",
       true,
       {janFeb},
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    sliced.clear();
    forgotten.clear();
    bool bySlice = !step.bySlice;
    EXPECT_EQ(step.answer, Query(step.request, &bySlice));
    EXPECT_EQ(step.bySlice, bySlice);
    EXPECT_EQ(step.sliced, sliced);
    EXPECT_EQ(step.forgotten, forgotten);
  }
}

// A query whose store fails beneath it answers with the fetched bars and
// writes nothing: the ranges stored before stay listed and readable.
TEST_F(QuoteCacheStore, AFailingStoreServesUnstoredAndOrphansNothing) {
  struct Case {
    const char* name;
    std::atomic<bool> vqtest::FailingEnv::*fault;
  };
  const std::string stored = "A_1_20200101_20200110|A_1_20200201_20200210";
  for (const Case& c : {Case{"index unreadable", &vqtest::FailingEnv::failing_reads},
                        Case{"write fails", &vqtest::FailingEnv::failing}}) {
    SCOPED_TRACE(c.name);
    fetched.clear();
    Query("A_1_20200101_20200110");
    Query("A_1_20200201_20200210");
    ASSERT_EQ(stored, Index());
    Open();  // the index now lies in a table file

    env.*c.fault = true;
    EXPECT_EQ("F20200301-20200310", Query("A_1_20200301_20200310"));
    env.*c.fault = false;

    Open();
    EXPECT_EQ(stored, Index());
    EXPECT_EQ("F20200101-20200110@20200102-20200105", Query("A_1_20200102_20200105"));
    // The range served unstored is fetched again.
    EXPECT_EQ("F20200301-20200310", Query("A_1_20200301_20200310"));
    EXPECT_EQ((std::vector<std::string>{"20200101-20200110", "20200201-20200210", "20200301-20200310",
                                        "20200301-20200310"}),
              fetched);
    // Back to the two ranges for the next case.
    cache.reset();
    ASSERT_TRUE(leveldb::DestroyDB(folder, leveldb::Options()).ok());
    Open();
  }
}

}  // namespace
}  // namespace vqrelay
