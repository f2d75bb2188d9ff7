// Subscription lists: a frequency's symbols in the order of their first
// subscription, without duplicates, through the detail itself and through
// the runtime's subscribe and unsubscribe.
#include "biz/SubDetail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"

namespace {

using Symbols = std::vector<std::string>;
using VQApi::GQueueMgrWrap;

TEST(SubDetail, AddKeepsFirstOrderRemoveKeepsTheOthersInOrder) {
  VQApi::SubDetail detail("1d");
  EXPECT_EQ(detail.name, "1d");
  // Five adds hold two repeats, so three symbols stay. A repeat neither adds an entry nor moves
  // the first one: SH.600000 stays in front although it comes again third.
  for (const char* symbol : {"SH.600000", "SZ.000001", "SH.600000", "SH.600004", "SZ.000001"}) {
    detail.SubAdd(symbol);
  }
  EXPECT_EQ(detail.Symbols(), (Symbols{"SH.600000", "SZ.000001", "SH.600004"}));
  detail.SubRemove("SZ.000001");
  detail.SubRemove("SH.999999");  // not subscribed: nothing
  EXPECT_EQ(detail.Symbols(), (Symbols{"SH.600000", "SH.600004"}));
  // Removing a symbol also forgets its old place, so the middle entry of before now goes last.
  detail.SubAdd("SZ.000001");  // back at the end
  EXPECT_EQ(detail.Symbols(), (Symbols{"SH.600000", "SH.600004", "SZ.000001"}));
  detail.SubClear();
  EXPECT_TRUE(detail.Symbols().empty());
}

TEST(SubDetail, ConcurrentChangesKeepSetAndListTogether) {
  VQApi::SubDetail detail("tick");
  // Each thread adds only twenty symbols of its own prefix, so the threads clash on the shared
  // containers and not on a symbol. At i = 3 it adds number 3 and removes number 10, which mixes
  // appends, removals of known symbols and removals of absent ones.
  auto churn = [&detail](const std::string& prefix) {
    for (int i = 0; i < 200; ++i) {
      detail.SubAdd(prefix + std::to_string(i % 20));
      if (i % 3 == 0) detail.SubRemove(prefix + std::to_string((i + 7) % 20));
      detail.Symbols();
    }
  };
  std::thread a(churn, "SH.6");
  std::thread b(churn, "SZ.0");
  a.join();
  b.join();
  Symbols symbols = detail.Symbols();
  // A symbol still in the list but lost from the set would be appended again here, and the
  // comparison below would fail.
  for (const std::string& symbol : Symbols(symbols)) detail.SubAdd(symbol);  // all known: no duplicate
  EXPECT_EQ(detail.Symbols(), symbols);
}

class Subscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests dereference the runtime directly, so a null one has to stop them here.
    runtime = GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
    ASSERT_NE(runtime, nullptr);
  }
  Strategy strategy{"user", "token", "strategy-1", 2};  // backtest: no request
  std::shared_ptr<VQApi::ImplementInterface> runtime;
};

TEST_F(Subscriptions, ListsPerFrequencyInOrder) {
  // Comma, semicolon and space all separate codes. SZ.000001 comes again in the next call and
  // keeps its second place.
  EXPECT_EQ(strategy.subscribe("SH.600000,SZ.000001;SH.600004", "1d", false), 0);
  EXPECT_EQ(strategy.subscribe("SZ.000001 SH.600005", "1d", false), 0);
  EXPECT_EQ(strategy.subscribe("SH.600005", "60m", false), 0);
  EXPECT_EQ(runtime->get_sub("1d")->Symbols(), (Symbols{"SH.600000", "SZ.000001", "SH.600004", "SH.600005"}));
  EXPECT_EQ(runtime->get_sub("60m")->Symbols(), (Symbols{"SH.600005"}));
  // One detail per frequency, for the life of the runtime.
  EXPECT_EQ(runtime->get_sub("1d"), runtime->get_sub("1d"));
  // A frequency nobody subscribed to yields an empty detail, not null.
  EXPECT_TRUE(runtime->get_sub("5m")->Symbols().empty());

  // The unknown code does not turn the result into an error, and removing from "1d" leaves "60m"
  // alone.
  EXPECT_EQ(strategy.unsubscribe("SZ.000001,SH.999999", "1d"), 0);
  EXPECT_EQ(runtime->get_sub("1d")->Symbols(), (Symbols{"SH.600000", "SH.600004", "SH.600005"}));
  EXPECT_EQ(runtime->get_sub("60m")->Symbols(), (Symbols{"SH.600005"}));
}

TEST_F(Subscriptions, UnsubscribePreviousReplacesTheListWithTheNewCodesInOrder) {
  strategy.subscribe("SH.600000,SZ.000001", "1d", false);
  // The old list goes before the new codes are added: SH.600000 was first and ends second, and the
  // repeated SZ.000002 counts once.
  EXPECT_EQ(strategy.subscribe("SZ.000002,SH.600000,SZ.000002", "1d", true), 0);
  EXPECT_EQ(runtime->get_sub("1d")->Symbols(), (Symbols{"SZ.000002", "SH.600000"}));
}

TEST_F(Subscriptions, LiveSubscribeWithoutAMarketLinkKeepsTheSymbolsAndStrategyReturns0) {
  strategy.set_mode(1);
  testing::internal::CaptureStderr();
  // The runtime reports the missing link, while the strategy's own call hides it behind 0. Both
  // still record their symbol and print one line.
  EXPECT_EQ(runtime->subscribe("SH.600000", "tick", false), 81098);
  EXPECT_EQ(strategy.subscribe("SZ.000001", "tick", false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tick sub\ntick sub\n");
  EXPECT_EQ(runtime->get_sub("tick")->Symbols(), (Symbols{"SH.600000", "SZ.000001"}));
}

}  // namespace
