// Loading bars for a backtest: the loader that fetches several symbols at
// once and hands them over in order, and the keying of bar arrays into the
// runtime's bar map (which looks for each key next to the previous one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "biz/DailyBarLoader.h"
#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/huge_pages.h"
#include "cutil/vqapi.h"

namespace {

using BarArray = MyDataArray<Bar>;
using VQApi::DailyBarLoader;

Bar MakeBar(const std::string& symbol, double bob, float close) {
  Bar bar;
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, symbol);
  bar.bob = bob;
  bar.close = close;
  return bar;
}

// An array of one bar per code character, closes 1, 2, ...
BarArray* ArrayOf(const std::string& code) {
  BarArray* bars = VQApi::NewResult<BarArray>("test");
  for (std::size_t i = 0; i < code.size(); ++i)
    bars->push(MakeBar(code, 1.0e9 + 86400.0 * static_cast<double>(i), static_cast<float>(i + 1)));
  return bars;
}

// ---- The loader ------------------------------------------------------------

TEST(DailyBarLoader, HandsEveryCodeOverInOrderWhateverOrderFetchesEnd) {
  // Early codes take longest, so later ones finish first.
  std::vector<std::string> codes;
  for (int i = 0; i < 12; ++i) codes.push_back(std::string(static_cast<std::size_t>(i + 1), 'a' + i));
  for (int threads : {1, 4, 16}) {
    DailyBarLoader loader(codes, threads, [&codes](std::size_t index, const std::string& code) -> BarArray* {
      if (index >= codes.size() || codes[index] != code) return nullptr;  // shows as a wrong count below
      std::this_thread::sleep_for(std::chrono::milliseconds(13 - static_cast<int>(code.size())));
      if (code.size() == 5) return nullptr;  // no answer for this one
      return ArrayOf(code);
    });
    ASSERT_EQ(loader.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(loader.code(i), codes[i]);
      BarArray* bars = loader.Take(i);
      if (codes[i].size() == 5) {
        EXPECT_EQ(bars, nullptr);
        continue;
      }
      ASSERT_NE(bars, nullptr) << codes[i];
      EXPECT_EQ(bars->count(), static_cast<int>(codes[i].size()));
      EXPECT_EQ(VQApi::FieldText(bars->at(0).symbol), codes[i]);
      bars->release();
    }
  }
}

TEST(DailyBarLoader, FetchesRunAtOnceOnItsThreads) {
  // Each fetch waits until four are under way (or gives up after a while):
  // one thread at a time would never see four.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  std::vector<std::string> codes(8, "SH.600000");
  DailyBarLoader loader(codes, 4, [&](std::size_t, const std::string& code) -> BarArray* {
    std::unique_lock<std::mutex> lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 4; });
    --running;
    return ArrayOf(code);
  });
  for (std::size_t i = 0; i < codes.size(); ++i) loader.Take(i)->release();
  EXPECT_EQ(most, 4);
}

TEST(DailyBarLoader, AFetchThatThrowsFailsOnlyItsOwnTake) {
  DailyBarLoader loader({"a", "bad", "ccc"}, 2, [](std::size_t, const std::string& code) -> BarArray* {
    if (code == "bad") throw std::runtime_error("no reply decodes");
    return ArrayOf(code);
  });
  BarArray* first = loader.Take(0);
  ASSERT_NE(first, nullptr);
  first->release();
  EXPECT_THROW(loader.Take(1), std::runtime_error);
  BarArray* third = loader.Take(2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->count(), 3);
  third->release();
}

TEST(DailyBarLoader, LeftArraysAreReleasedAndNoFetchStartsAfterTheEnd) {
  // Taking only the first code and leaving: the arrays fetched meanwhile are
  // released (the leak checker of the sanitizer build would see them), and
  // fetches not begun yet never begin.
  std::atomic<int> fetched{0};
  std::vector<std::string> codes(200, "SZ.000001");
  {
    DailyBarLoader loader(codes, 2, [&](std::size_t, const std::string& code) -> BarArray* {
      ++fetched;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return ArrayOf(code);
    });
    loader.Take(0)->release();
  }
  EXPECT_LT(fetched.load(), 200);
  const int at_end = fetched.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fetched.load(), at_end);
}

TEST(DailyBarLoader, NoCodesNoThreads) {
  DailyBarLoader loader({}, 4, [](std::size_t, const std::string&) -> BarArray* { return nullptr; });
  EXPECT_EQ(loader.size(), 0u);
  EXPECT_EQ(loader.Take(0), nullptr);
}

// ---- Keying ----------------------------------------------------------------

class RuntimeOnly : public Strategy {};

class Keying : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new RuntimeOnly());
    runtime = VQApi::GQueueMgrWrap::GetUserApi()->GetImplement(strategy.get());
    ASSERT_NE(runtime, nullptr);
  }
  void TearDown() override {
    VQApi::GQueueMgrWrap::GetUserApi()->RemoveStrategy(strategy.get());
    runtime.reset();
    strategy.reset();
  }

  // Keys `bars` into the runtime and into a plain reference map; the array
  // on the heap, or in the runtime's room for loaded bars.
  void Key(const std::vector<Bar>& bars, bool in_arena = false) {
    BarArray* array = VQApi::NewResult<BarArray>("test", in_arena ? &runtime->Replay().Arena() : nullptr);
    for (const Bar& bar : bars) {
      array->push(bar);
      reference[static_cast<int64_t>(bar.bob * 1000.0)][VQApi::FieldText(bar.symbol)] = bar.close;
    }
    runtime->Replay().KeyBars(*array);
    EXPECT_EQ(array->count(), 0);  // the bars moved out
    array->release();
  }

  void ExpectSameAsReference() {
    std::map<int64_t, std::map<std::string, float> > keyed;
    for (const auto& at : runtime->Replay().Bars()) {
      for (const auto& entry : at.second) {
        EXPECT_EQ(VQApi::FieldText(entry.second->symbol), entry.first);
        EXPECT_EQ(static_cast<int64_t>(entry.second->bob * 1000.0), at.first);
        keyed[at.first][entry.first] = entry.second->close;
      }
    }
    EXPECT_EQ(keyed, reference);
  }

  std::unique_ptr<RuntimeOnly> strategy;
  std::shared_ptr<VQApi::ImplementInterface> runtime;
  std::map<int64_t, std::map<std::string, float> > reference;
};

// Arrays of the kinds given (cycled): in time order with gaps, backwards,
// with repeated times, pairs of bars of mixed symbols on one day.
std::vector<std::vector<Bar> > RandomArrays(const std::vector<int>& kinds, int count) {
  std::mt19937 random(7);
  const std::vector<std::string> symbols = {"SH.600000", "SZ.000001", "SH.000300", "SHSE.600519.LONGER.NAME"};
  float close = 0;
  std::vector<std::vector<Bar> > arrays;
  for (int array = 0; array < count; ++array) {
    std::vector<Bar> bars;
    const std::string symbol = symbols[random() % symbols.size()];
    const int kind = kinds[static_cast<std::size_t>(array) % kinds.size()];
    int day = static_cast<int>(random() % 50);
    for (int i = 0; i < 40; ++i) {
      if (kind == 0) day += 1 + static_cast<int>(random() % 3);  // ascending with gaps
      if (kind == 1) day -= 1;                                   // descending
      if (kind == 2) day = static_cast<int>(random() % 120);     // anywhere, repeats
      if (kind == 3 && i % 2 == 0) day += 1;                     // pairs on one day
      const std::string own = kind == 3 ? symbols[random() % symbols.size()] : symbol;
      bars.push_back(MakeBar(own, 1.5e9 + 86400.0 * day + (kind == 2 ? 0.0 : 0.25), ++close));
    }
    arrays.push_back(bars);
  }
  return arrays;
}

TEST_F(Keying, ArraysInAnyOrderGiveTheMapOfTheirBarsWithLaterBarsReplacingEarlier) {
  // Over days the map already holds or not: each key is found or placed
  // right whatever the previous key was.
  for (const std::vector<Bar>& bars : RandomArrays({0, 1, 2, 3}, 60)) Key(bars);
  ExpectSameAsReference();
}

TEST_F(Keying, ArraysKeyedTogetherByDayGiveWhatKeyingThemInTurnGives) {
  // Arrays in time order (a day at a time: repeated keys of one array, the
  // same key in several arrays, mixed symbols in one array), and arrays
  // one of which runs backwards (keyed in turn), in the runtime's room.
  for (const std::vector<int>& kinds : {std::vector<int>{0, 3, 0, 0}, std::vector<int>{0, 3, 1, 0, 2}}) {
    std::vector<VQApi::BacktestReplay::BarBlock> blocks;
    for (const std::vector<Bar>& bars : RandomArrays(kinds, 40)) {
      BarArray* array = VQApi::NewResult<BarArray>("test", &runtime->Replay().Arena());
      for (const Bar& bar : bars) {
        array->push(bar);
        reference[static_cast<int64_t>(bar.bob * 1000.0)][VQApi::FieldText(bar.symbol)] = bar.close;
      }
      blocks.push_back(VQApi::BacktestReplay::TakeBarBlock(*array));
      array->release();
    }
    blocks.push_back(std::make_shared<std::pmr::vector<Bar> >());  // an empty array
    runtime->Replay().KeyBlocksByDay(blocks);
    ExpectSameAsReference();
    runtime->ResetBacktest();
    reference.clear();
  }
}

TEST_F(Keying, ACleanStartEmptiesTheMapAndItsPoolCanBeFilledAgain) {
  for (bool in_arena : {false, true}) {
    SCOPED_TRACE(in_arena ? "arrays in the runtime's room" : "arrays on the heap");
    std::vector<Bar> bars;
    for (int i = 0; i < 5000; ++i)
      bars.push_back(MakeBar("SH.600000", 1.5e9 + 60.0 * i, static_cast<float>(i)));
    Key(bars, in_arena);
    ExpectSameAsReference();
    runtime->ResetBacktest();
    EXPECT_TRUE(runtime->Replay().Bars().empty());
    reference.clear();
    // The next run's bars take the room the first run's had.
    for (Bar& bar : bars) bar.close += 0.5f;
    Key(bars, in_arena);
    ExpectSameAsReference();
    runtime->ResetBacktest();
    reference.clear();
  }
}

// ---- The huge-page resource --------------------------------------------------

// Clean starts in a row, with entries put into the map directly between
// them (as the order tests do) while the map before is still being emptied
// on its own thread: no entry is lost or freed under its reader, and the
// next keying finds a map of its own bars only.
TEST_F(Keying, CleanStartsInARowWhileTheMapBeforeIsEmptied) {
  std::vector<Bar> bars;
  for (int i = 0; i < 3000; ++i)
    bars.push_back(MakeBar("SH.600000", 1.5e9 + 60.0 * i, static_cast<float>(i)));
  Key(bars, true);
  runtime->ResetBacktest();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const Bar direct = MakeBar("SZ.000001", 1.6e9 + 86400.0 * round, 7.0f + round);
    runtime->Replay().PutBar(static_cast<int64_t>(direct.bob * 1000.0), std::make_shared<Bar>(direct));
    EXPECT_EQ(runtime->Replay().Bars().size(), 1u);
    runtime->ResetBacktest();
    EXPECT_TRUE(runtime->Replay().Bars().empty());
  }
  reference.clear();
  for (Bar& bar : bars) bar.close += 0.25f;
  Key(bars, true);
  ExpectSameAsReference();
  runtime->ResetBacktest();
  reference.clear();
}

TEST(HugePageResource, RegionsAreAlignedWritableAndGivenBack) {
  std::pmr::memory_resource* resource = BaseUtilT::HugePageResource::Get();
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{2} << 20,
                            (std::size_t{2} << 20) + 1, std::size_t{9} << 20}) {
    void* p = resource->allocate(bytes, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20), 0u) << bytes;
    std::memset(p, 0x5A, bytes);
    resource->deallocate(p, bytes, 64);
  }
  // A size beyond any mapping, read at run time so the compiler does not
  // refuse the call itself.
  volatile std::size_t huge = static_cast<std::size_t>(-1) - 5;
  EXPECT_THROW(static_cast<void>(resource->allocate(huge, 8)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(resource->allocate(64, std::size_t{4} << 20)), std::bad_alloc);
}

// Several threads fill one arena at once: every allocation is its own room,
// aligned as asked, and nothing written to one shows in another; after
// release the arena hands out room again.
TEST(SharedArena, ThreadsFillItAtOnceWithoutSharingRoom) {
  BaseUtilT::KeptPages pages(BaseUtilT::HugePageResource::Get());
  BaseUtilT::SharedArena arena(std::size_t{1} << 16, &pages);
  constexpr int kThreads = 4;
  constexpr int kBlocks = 300;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<unsigned char*> > blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&arena, &blocks, t] {
        for (int i = 0; i < kBlocks; ++i) {
          const std::size_t bytes = 24 + static_cast<std::size_t>((i * 37 + t) % 2000);
          auto* p = static_cast<unsigned char*>(arena.allocate(bytes, 16));
          std::memset(p, t * kBlocks + i, bytes);
          blocks[static_cast<std::size_t>(t)].push_back(p);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kBlocks; ++i) {
        const std::size_t bytes = 24 + static_cast<std::size_t>((i * 37 + t) % 2000);
        const unsigned char* p = blocks[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        const unsigned char mark = static_cast<unsigned char>(t * kBlocks + i);
        EXPECT_TRUE(std::all_of(p, p + bytes, [mark](unsigned char c) { return c == mark; }))
            << "thread " << t << " block " << i;
      }
    }
    arena.release();
  }
}

}  // namespace
