// The bar store's memory of answers: lookups by series and range, forgetting
// a series, and the bound on the bars held.
#include "dataserver/kline_cache.h"

#include <gtest/gtest.h>

namespace {

using vqterm::QueryCache;

PProtocol::QueryRsp Answer(int bars, int seq = 0) {
  PProtocol::QueryRsp rsp;
  rsp.seq = seq;
  rsp.bars.resize(bars);
  return rsp;
}

TEST(QueryCache, FindsOnlyTheSameSeriesCodeAndRange) {
  QueryCache cache;
  cache.Remember("1_1d_X", 4, 10, 20, Answer(3, 7));
  ASSERT_NE(cache.Find("1_1d_X", 4, 10, 20), nullptr);
  EXPECT_EQ(cache.Find("1_1d_X", 4, 10, 20)->seq, 7);
  EXPECT_EQ(cache.Find("1_1d_X", 4, 10, 21), nullptr);
  EXPECT_EQ(cache.Find("1_1d_X", 4, 11, 20), nullptr);
  EXPECT_EQ(cache.Find("1_1d_X", 7, 10, 20), nullptr);
  EXPECT_EQ(cache.Find("1_1d_Y", 4, 10, 20), nullptr);
  // Remembering the same key again replaces the answer.
  cache.Remember("1_1d_X", 4, 10, 20, Answer(3, 8));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Find("1_1d_X", 4, 10, 20)->seq, 8);
}

TEST(QueryCache, ForgetDropsEveryAnswerOfTheSeries) {
  QueryCache cache;
  cache.Remember("A", 4, 1, 2, Answer(1));
  cache.Remember("A", 4, 1, 3, Answer(1));
  cache.Remember("B", 4, 1, 2, Answer(1));
  cache.Forget("A");
  EXPECT_EQ(cache.Find("A", 4, 1, 2), nullptr);
  EXPECT_EQ(cache.Find("A", 4, 1, 3), nullptr);
  EXPECT_NE(cache.Find("B", 4, 1, 2), nullptr);
  EXPECT_EQ(cache.size(), 1u);
  cache.Forget("none");
  EXPECT_EQ(cache.size(), 1u);
}

TEST(QueryCache, TheLeastRecentlyUsedGoFirstPastTheBound) {
  QueryCache cache(30);  // weights: 1 + bars
  cache.Remember("A", 4, 0, 1, Answer(9));
  cache.Remember("B", 4, 0, 1, Answer(9));
  cache.Remember("C", 4, 0, 1, Answer(9));
  ASSERT_NE(cache.Find("A", 4, 0, 1), nullptr);  // A is now the most recent
  cache.Remember("D", 4, 0, 1, Answer(9));       // B goes
  EXPECT_EQ(cache.Find("B", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("A", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("C", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("D", 4, 0, 1), nullptr);
  // An answer heavier than the whole bound is not kept and evicts nothing.
  cache.Remember("E", 4, 0, 1, Answer(40));
  EXPECT_EQ(cache.Find("E", 4, 0, 1), nullptr);
  EXPECT_EQ(cache.size(), 3u);
  // Forgotten weight is given back.
  cache.Forget("A");
  cache.Forget("C");
  cache.Remember("F", 4, 0, 1, Answer(19));
  EXPECT_NE(cache.Find("D", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("F", 4, 0, 1), nullptr);
}

}  // namespace
