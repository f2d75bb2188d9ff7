// The bar store's memory of answers: lookups by series and range, forgetting
// a series, answers read before an insert, and the bound on the bytes held.
#include "dataserver/kline_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using vqterm::EncodedAnswer;
using vqterm::QueryCache;

// An answer of `bytes` bytes, recognisable by its first byte.
std::shared_ptr<const EncodedAnswer> Answer(std::size_t bytes, char mark = 'a') {
  auto answer = std::make_shared<EncodedAnswer>();
  answer->bytes.assign(bytes, mark);
  answer->answer_size = bytes;
  return answer;
}

char Mark(const std::shared_ptr<const EncodedAnswer>& answer) { return answer->bytes.at(0); }

TEST(QueryCache, FindsOnlyTheSameSeriesCodeAndRange) {
  QueryCache cache;
  cache.Remember("1_1d_X", 4, 10, 20, Answer(3, 'x'), cache.Generation());
  ASSERT_NE(cache.Find("1_1d_X", 4, 10, 20), nullptr);
  EXPECT_EQ(Mark(cache.Find("1_1d_X", 4, 10, 20)), 'x');
  EXPECT_EQ(cache.Find("1_1d_X", 4, 10, 21), nullptr);
  EXPECT_EQ(cache.Find("1_1d_X", 4, 11, 20), nullptr);
  EXPECT_EQ(cache.Find("1_1d_X", 7, 10, 20), nullptr);
  EXPECT_EQ(cache.Find("1_1d_Y", 4, 10, 20), nullptr);
  // Remembering the same key again replaces the answer.
  cache.Remember("1_1d_X", 4, 10, 20, Answer(3, 'y'), cache.Generation());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(Mark(cache.Find("1_1d_X", 4, 10, 20)), 'y');
}

TEST(QueryCache, ForgetDropsEveryAnswerOfTheSeries) {
  QueryCache cache;
  cache.Remember("A", 4, 1, 2, Answer(1), cache.Generation());
  cache.Remember("A", 4, 1, 3, Answer(1), cache.Generation());
  cache.Remember("B", 4, 1, 2, Answer(1), cache.Generation());
  cache.Forget("A");
  EXPECT_EQ(cache.Find("A", 4, 1, 2), nullptr);
  EXPECT_EQ(cache.Find("A", 4, 1, 3), nullptr);
  EXPECT_NE(cache.Find("B", 4, 1, 2), nullptr);
  EXPECT_EQ(cache.size(), 1u);
  cache.Forget("none");
  EXPECT_EQ(cache.size(), 1u);
}

// A query reads the store, an insert forgets the series, then the query
// comes to remember what it read: that answer is already stale.
TEST(QueryCache, AnAnswerReadBeforeAnInsertIsNotKept) {
  QueryCache cache;
  const auto before = cache.Generation();
  cache.Forget("A");
  cache.Remember("A", 4, 1, 2, Answer(1), before);
  EXPECT_EQ(cache.Find("A", 4, 1, 2), nullptr);
  cache.Remember("A", 4, 1, 2, Answer(1), cache.Generation());
  EXPECT_NE(cache.Find("A", 4, 1, 2), nullptr);
}

TEST(QueryCache, AnAnswerHandedOutOutlivesItsEntry) {
  QueryCache cache;
  cache.Remember("A", 4, 1, 2, Answer(5, 'k'), cache.Generation());
  const auto held = cache.Find("A", 4, 1, 2);
  cache.Forget("A");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->bytes, "kkkkk");
}

TEST(QueryCache, TheLeastRecentlyUsedGoFirstPastTheBound) {
  constexpr std::size_t kEntry = 128;  // what an entry weighs beside its bytes
  QueryCache cache(3 * (kEntry + 100) + 50);
  cache.Remember("A", 4, 0, 1, Answer(100), cache.Generation());
  cache.Remember("B", 4, 0, 1, Answer(100), cache.Generation());
  cache.Remember("C", 4, 0, 1, Answer(100), cache.Generation());
  ASSERT_NE(cache.Find("A", 4, 0, 1), nullptr);                   // A is now the most recent
  cache.Remember("D", 4, 0, 1, Answer(100), cache.Generation());  // B goes
  EXPECT_EQ(cache.Find("B", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("A", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("C", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("D", 4, 0, 1), nullptr);
  // An answer heavier than the whole bound is not kept and evicts nothing.
  cache.Remember("E", 4, 0, 1, Answer(1000), cache.Generation());
  EXPECT_EQ(cache.Find("E", 4, 0, 1), nullptr);
  EXPECT_EQ(cache.size(), 3u);
  // Forgotten weight is given back.
  cache.Forget("A");
  cache.Forget("C");
  cache.Remember("F", 4, 0, 1, Answer(kEntry + 200), cache.Generation());
  EXPECT_NE(cache.Find("D", 4, 0, 1), nullptr);
  EXPECT_NE(cache.Find("F", 4, 0, 1), nullptr);
}

}  // namespace
