// Order entry of the strategy runtime on an injected bar map and clock: what
// the runtime adds to the broker's rules (BacktestBroker_test): the run mode,
// the account, the bars and cash it hands the broker, the ids and settings of
// its run, the callbacks in their order, the log lines, closing, the queries
// and the backtest log.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/encoder.h"

namespace {

using VQApi::GQueueMgrWrap;

const char kA[] = "SH.600000";
const char kB[] = "SZ.000001";
// Local midnight of 2020-01-02 and 2020-01-03 (+08:00), and 14:30 of each.
constexpr int64_t kDay1 = 1577894400000;
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kAfternoon = 52200000;

std::string Utf8(const std::string& gbk) { return vqbase::Encoder::gbk2utf8(gbk); }

// Records each order callback with what the account held at that moment.
class OrderStrategy : public Strategy {
 public:
  void on_order_status(Order* order) override { calls.push_back("order " + Seen(order->symbol)); }
  void on_execution_report(ExecRpt* report) override { calls.push_back("report " + Seen(report->symbol)); }

  // "volume/frozen" of the symbol's long position and the cash record.
  std::string Seen(const char* symbol) const {
    const VQApi::StockPosition* p = runtime->GetAccountMgr(nullptr)->GetPosition(symbol, 1);
    return std::to_string(p != nullptr ? p->volume : -1) + "/" +
           std::to_string(static_cast<long long>(runtime->shared_cash->frozen));
  }

  VQApi::ImplementInterface* runtime = nullptr;
  std::vector<std::string> calls;
};

class OrderEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new OrderStrategy());
    runtime = GQueueMgrWrap::GetUserApi()->GetImplement(strategy.get());
    ASSERT_NE(runtime, nullptr);
    strategy->runtime = runtime.get();
    runtime->set_strategy_id("strategy-7");
    runtime->set_user_token("token-9");
    runtime->set_mode(2);
    runtime->set_backtest_config("2020-01-02", "2020-01-10", 1000000.0, 1.0, 0.0003, 0.0, 1, 1);
    runtime->subscribe("SH.600000,SZ.000001", "1d", false);
    runtime->AddDefaultAccount();
    Deposit(1000000.0);
    Day(0, 10.0f, 20.0f);
  }
  void TearDown() override {
    GQueueMgrWrap::GetUserApi()->RemoveStrategy(strategy.get());
    runtime.reset();
    strategy.reset();
  }

  void Deposit(double cash) {
    Cash& c = *runtime->shared_cash;
    c.cum_inout = cash;
    c.available = cash - c.frozen - c.cum_commission + c.cum_pnl;
    c.balance = cash + c.cum_pnl + c.fpnl - c.cum_commission;
  }
  // Bars of both symbols for day `d` (closes a and b), and the clock at
  // 14:30 of that day; a day change of the account before every later day.
  void Day(int d, float a, float b) {
    if (d > 0) runtime->GetAccountMgr(nullptr)->GenerateCash("day");
    const int64_t key = kDay1 + d * kDayMs;
    for (const auto& entry : {std::make_pair(kA, a), std::make_pair(kB, b)}) {
      auto bar = std::make_shared<Bar>();
      std::memset(bar.get(), 0, sizeof(Bar));
      VQApi::CopyText(bar->symbol, entry.first);
      bar->bob = key / 1000.0;
      bar->close = entry.second;
      runtime->Replay().PutBar(key, bar);
    }
    runtime->SetBacktestTime(key, key + kAfternoon);
  }
  Order Volume(const char* symbol, int volume, int side, int effect) {
    return runtime->order_volume(symbol, volume, side, 1, effect, 0.0, nullptr);
  }
  std::string Detail(const Order& order) { return Utf8(order.ord_rej_reason_detail); }

  std::unique_ptr<OrderStrategy> strategy;
  std::shared_ptr<VQApi::ImplementInterface> runtime;
};

// ---- Fills, ids, callbacks -------------------------------------------------

TEST_F(OrderEntry, FillCarriesTheRunsIdentityClockAndCallbacksInOrder) {
  const Order order = Volume(kA, 150, 1, 1);
  EXPECT_EQ(order.status, 3);
  EXPECT_EQ(order.price, 10.0);  // the close of the day's bar in the bar map
  EXPECT_EQ(order.filled_commission, 5.0);
  EXPECT_STREQ(order.order_id, "2");
  EXPECT_STREQ(order.strategy_id, "strategy-7");
  EXPECT_STREQ(order.account_id, "DEFAULT");
  EXPECT_STREQ(order.account_name, "\xC4\xAC\xC8\xCF");
  EXPECT_EQ(order.created_at, kDay1 + kAfternoon);

  // on_order_status before the book changes, on_execution_report after.
  ASSERT_EQ(strategy->calls.size(), 2u);
  EXPECT_EQ(strategy->calls[0], "order -1/0");
  EXPECT_EQ(strategy->calls[1], "report 150/1500");

  const VQApi::AccountMgr* account = runtime->GetAccountMgr("DEFAULT");
  ASSERT_EQ(account->position_book.today_reports().size(), 1u);
  EXPECT_STREQ(account->position_book.today_reports()[0].exec_id, "2");
  EXPECT_EQ(runtime->shared_cash->cum_commission, 5.0);

  // A refused order reaches no callback and takes no id; the next fill goes
  // on with "3", charged at the run's commission ratio.
  EXPECT_EQ(Volume(kA, 100, 2, 2).status, 8);
  EXPECT_EQ(strategy->calls.size(), 2u);
  const Order next = Volume(kB, 1000, 1, 0);
  EXPECT_STREQ(next.order_id, "3");
  EXPECT_DOUBLE_EQ(next.filled_commission, 6.0);  // 20000 x 0.0003
  EXPECT_STREQ(runtime->GetAccountMgr(nullptr)->position_book.today_reports()[1].exec_id, "3");
}

// ---- The day's bars, the account, the mode --------------------------------

TEST_F(OrderEntry, OrdersFindTheDaysBarsAndTheAccount) {
  // A day without bars, or a symbol without a bar that day: rejected, the
  // detail naming the symbol ("入参symbol：... 当日无行情数据\n"); the second
  // is written to the backtest log as well.
  runtime->SetBacktestTime(kDay1 + 5 * kDayMs, kDay1 + 5 * kDayMs);
  const Order no_day = Volume(kA, 100, 1, 1);
  EXPECT_EQ(no_day.status, 8);
  EXPECT_EQ(
      Detail(no_day),
      "\xE5\x85\xA5\xE5\x8F\x82symbol\xEF\xBC\x9A"
      "SH.600000 \xE5\xBD\x93\xE6\x97\xA5\xE6\x97\xA0\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\n");
  runtime->SetBacktestTime(kDay1, kDay1 + kAfternoon);
  runtime->subscribe("SH.600519", "1d", false);
  const std::size_t logged = runtime->log_list.size();
  const Order no_bar = Volume("SH.600519", 100, 1, 1);
  EXPECT_EQ(no_bar.status, 8);
  EXPECT_EQ(
      Detail(no_bar),
      "\xE5\x85\xA5\xE5\x8F\x82symbol\xEF\xBC\x9A"
      "SH.600519 \xE5\xBD\x93\xE6\x97\xA5\xE6\x97\xA0\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\n");
  ASSERT_EQ(runtime->log_list.size(), logged + 1);
  EXPECT_EQ(runtime->log_list.back().level, 300);
  // "委托代码不存在"
  EXPECT_NE(
      runtime->log_list.back().message.find("\xE5\xA7\x94\xE6\x89\x98\xE4\xBB\xA3\xE7\xA0\x81\xE4\xB8\x8D"
                                            "\xE5\xAD\x98\xE5\x9C\xA8"),
      std::string::npos);
  // An unknown account: rejected, no detail.
  const Order nobody = runtime->order_volume(kA, 100, 1, 1, 1, 0.0, "nobody");
  EXPECT_EQ(nobody.status, 0);  // PlaceOrder finds no account: not placed
  const Order inserted = runtime->InsertOrder(kA, 100, 1, 1, 1, 0.0, "nobody");
  EXPECT_EQ(inserted.status, 8);
  EXPECT_EQ(Detail(inserted), "");
  EXPECT_TRUE(strategy->calls.empty());
}

TEST_F(OrderEntry, LiveModePlacesNothing) {
  runtime->set_mode(1);
  const Order order = Volume(kA, 100, 1, 1);
  EXPECT_EQ(order.status, 0);
  ASSERT_FALSE(runtime->log_list.empty());
  // "当前不支持实盘！！！not supported realtime order\n"
  EXPECT_EQ(runtime->log_list.back().message,
            "\xE5\xBD\x93\xE5\x89\x8D\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE5\xAE\x9E\xE7\x9B\x98\xEF\xBC\x81"
            "\xEF\xBC\x81"
            "\xEF\xBC\x81not supported realtime order\n");
  EXPECT_EQ(runtime->log_list.back().level, 400);
  const Order inserted = runtime->InsertOrder(kA, 100, 1, 1, 1, 0.0, nullptr);
  EXPECT_EQ(inserted.status, 8);
  // " 非回测不支持交易\n"
  EXPECT_EQ(
      Detail(inserted),
      " \xE9\x9D\x9E\xE5\x9B\x9E\xE6\xB5\x8B\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xBA\xA4\xE6\x98\x93\n");
  EXPECT_EQ(runtime->order_cancel_all(), 0);
  EXPECT_EQ(runtime->order_close_all(), 0);
}

TEST_F(OrderEntry, SizingReadsTheRunsCashAndLogsWhatItCannotSize) {
  // 1% of the run's balance of 1000000 at 20.00: 500 shares.
  const Order percent = runtime->order_percent(kB, 0.01, 1, 1, 0, 0.0, nullptr);
  EXPECT_EQ(percent.status, 3);
  EXPECT_EQ(percent.volume, 500);

  // No bar of the symbol: refused, and the gap is logged.
  runtime->subscribe("SH.600519", "1d", false);
  const Order no_bar = runtime->order_value("SH.600519", 5000, 1, 1, 0, 0.0, nullptr);
  EXPECT_EQ(no_bar.status, 8);
  EXPECT_NE(Detail(no_bar).find("symbol"), std::string::npos);
  // "行情数据缺失"
  EXPECT_NE(
      runtime->log_list.back().message.find("\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\xE7\xBC\xBA"
                                            "\xE5\xA4\xB1"),
      std::string::npos);
  // An unknown style: refused by name ("入参order_style：7 超出范围 [1, 6]\n"),
  // logged at 300.
  Order odd;
  std::memset(&odd, 0, sizeof odd);
  VQApi::CopyText(odd.symbol, kA);
  odd.order_style = 7;
  odd.status = 3;
  EXPECT_EQ(runtime->PlaceOrder(odd).status, 8);
  EXPECT_EQ(odd.status, 8);  // the caller's record too
  EXPECT_EQ(Detail(odd),
            "\xE5\x85\xA5\xE5\x8F\x82order_style\xEF\xBC\x9A"
            "7 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 6]\n");
  EXPECT_EQ(runtime->log_list.back().level, 300);
}

// ---- Closing, cancelling, queries ------------------------------------------

TEST_F(OrderEntry, CloseAllSellsWhatWasBoughtBeforeToday) {
  ASSERT_EQ(Volume(kA, 500, 1, 1).status, 3);
  ASSERT_EQ(Volume(kB, 300, 1, 1).status, 3);
  Day(1, 11.0f, 19.0f);
  ASSERT_EQ(Volume(kB, 100, 1, 1).status, 3);  // today's: B cannot close whole
  EXPECT_EQ(runtime->order_close_all(), 0);
  const VQApi::AccountMgr* account = runtime->GetAccountMgr(nullptr);
  EXPECT_EQ(account->GetPosition(kA, 1)->volume, 0);
  EXPECT_EQ(account->GetPosition(kB, 1)->volume, 400);
  const Order& last = account->position_book.today_orders().back();
  EXPECT_EQ(last.side, 2);
  EXPECT_EQ(last.order_type, 2);
  EXPECT_EQ(last.position_effect, 2);
}

TEST_F(OrderEntry, QueriesSeeClosedDaysOnly) {
  ASSERT_EQ(Volume(kA, 500, 1, 1).status, 3);
  DataArray<Order>* orders = runtime->get_orders(nullptr);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->count(), 0);
  orders->release();
  EXPECT_EQ(runtime->order_cancel("", nullptr), 0);  // filled orders are final
  EXPECT_EQ(runtime->order_cancel_all(), 0);
  EXPECT_EQ(runtime->GetAccountMgr(nullptr)->position_book.today_orders()[0].status, 3);

  Day(1, 10.0f, 20.0f);
  orders = runtime->get_orders(nullptr);
  ASSERT_EQ(orders->count(), 1);
  EXPECT_EQ(orders->at(0).status, 3);
  orders->release();
  DataArray<Order>* unfinished = runtime->get_unfinished_orders("DEFAULT");
  EXPECT_EQ(unfinished->count(), 0);
  unfinished->release();
  DataArray<ExecRpt>* reports = runtime->get_execution_reports(nullptr);
  EXPECT_EQ(reports->count(), 1);
  reports->release();

  DataArray<Cash>* cash = runtime->get_cash(nullptr);
  ASSERT_EQ(cash->count(), 1);
  EXPECT_EQ(cash->at(0).frozen, 5000.0);
  EXPECT_STREQ(cash->at(0).account_id, "DEFAULT");
  cash->release();
  DataArray<Position>* positions = runtime->get_position(nullptr);
  ASSERT_EQ(positions->count(), 1);
  EXPECT_STREQ(positions->at(0).symbol, kA);
  EXPECT_EQ(positions->at(0).available, 500);
  positions->release();
  DataArray<Account>* accounts = runtime->get_accounts();
  ASSERT_EQ(accounts->count(), 1);
  EXPECT_STREQ(accounts->at(0).account_id, "DEFAULT");
  EXPECT_EQ(accounts->at(0).state, 2);
  accounts->release();

  EXPECT_EQ(runtime->get_orders("nobody"), nullptr);
  EXPECT_EQ(runtime->get_cash("nobody"), nullptr);
  EXPECT_EQ(runtime->get_position("nobody"), nullptr);
  EXPECT_EQ(runtime->get_execution_reports("nobody"), nullptr);
  EXPECT_EQ(runtime->get_unfinished_orders("nobody"), nullptr);
}

TEST_F(OrderEntry, OrderForASymbolNotSubscribedSubscribesIt) {
  // No basic-data link here: the load finds no bars, the order no bar.
  EXPECT_EQ(Volume("SH.600519", 100, 1, 1).status, 8);
  const std::vector<std::string> symbols = runtime->get_sub("1d")->Symbols();
  EXPECT_EQ(symbols.back(), "SH.600519");
}

// ---- The backtest log ------------------------------------------------------

TEST_F(OrderEntry, BacktestLogRecordsCarryTheRunsIdentity) {
  ASSERT_EQ(Volume(kA, 100, 1, 1).status, 3);
  ASSERT_FALSE(runtime->log_list.empty());
  const PProtocol::LogInfo& filled = runtime->log_list.back();
  EXPECT_EQ(filled.level, 600);
  EXPECT_EQ(filled.time, kDay1 + kAfternoon);
  EXPECT_EQ(filled.category, "2020-01-02 14:30:00.000");
  EXPECT_EQ(filled.strategy_id, "strategy-7");
  EXPECT_EQ(filled.user_token, "token-9");
  // "买入开仓 SH.600000 数量=100 价格=10\n"
  EXPECT_EQ(filled.message,
            "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xBC\x80\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
            "\xE4\xBB\xB7\xE6\xA0\xBC=10\n");

  // An unknown level is kept in the list only; text with % is never a format.
  const std::size_t before = runtime->log_list.size();
  runtime->LogBackMsg("100% %s %n", 800, 5, "cat", "s", "t");
  runtime->LogOwnBackMsg("%s%s%s", "cat", 6, 300);
  ASSERT_EQ(runtime->log_list.size(), before + 2);
  EXPECT_EQ(runtime->log_list[before].level, 800);
  EXPECT_EQ(runtime->log_list[before].message, "100% %s %n");
  EXPECT_EQ(runtime->log_list[before].strategy_id, "s");
  EXPECT_EQ(runtime->log_list[before + 1].message, "%s%s%s");
  EXPECT_EQ(runtime->log_list[before + 1].user_token, "token-9");
}

}  // namespace
