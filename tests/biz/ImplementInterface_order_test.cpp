// Order entry of the strategy runtime on an injected bar map and clock: the
// order functions and their checks, ids, commission, the callbacks in their
// order, the queries and the backtest log.
//
// Every order is checked by what the account book will do with it, whatever
// position effect it names. So, unlike the older description of order
// entry, a sell with position effect 3 or 4 is checked against the
// available quantity (it closes the long position), a buy with effect 3 or 4
// is refused as a buy to close, and a target order that buys (effect 0) is
// checked against the cash available.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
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
      runtime->map_market_time_bar_data[key][entry.first] = bar;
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

// ---- Fills, ids, commission, callbacks -------------------------------------

TEST_F(OrderEntry, FillAtTheCloseWithIdsCommissionAndCallbacksInOrder) {
  const Order order = Volume(kA, 150, 1, 1);  // not rounded to lots
  EXPECT_EQ(order.status, 3);
  EXPECT_EQ(order.volume, 150);
  EXPECT_EQ(order.filled_volume, 150);
  EXPECT_EQ(order.price, 10.0);
  EXPECT_EQ(order.filled_vwap, 10.0);
  EXPECT_EQ(order.filled_amount, 1500.0);
  EXPECT_EQ(order.value, 1500.0);
  EXPECT_EQ(order.filled_commission, 5.0);  // 0.45 raised to the minimum
  EXPECT_STREQ(order.order_id, "2");
  EXPECT_STREQ(order.ex_ord_id, "2");
  EXPECT_STREQ(order.strategy_id, "strategy-7");
  EXPECT_STREQ(order.account_id, "DEFAULT");
  EXPECT_STREQ(order.account_name, "\xC4\xAC\xC8\xCF");
  EXPECT_EQ(order.order_duration, 3);
  EXPECT_EQ(order.position_side, 1);
  EXPECT_EQ(order.created_at, kDay1 + kAfternoon);
  EXPECT_EQ(order.order_style, 0);

  // on_order_status before the book changes, on_execution_report after.
  ASSERT_EQ(strategy->calls.size(), 2u);
  EXPECT_EQ(strategy->calls[0], "order -1/0");
  EXPECT_EQ(strategy->calls[1], "report 150/1500");

  const VQApi::AccountMgr* account = runtime->GetAccountMgr("DEFAULT");
  ASSERT_EQ(account->position_book.today_reports().size(), 1u);
  const ExecRpt& report = account->position_book.today_reports()[0];
  EXPECT_STREQ(report.order_id, "2");
  EXPECT_STREQ(report.exec_id, "2");
  EXPECT_EQ(report.exec_type, 15);
  EXPECT_EQ(report.amount, 1500.0);
  EXPECT_EQ(report.cost, 1500.0);
  EXPECT_EQ(report.commission, 5.0);
  EXPECT_EQ(runtime->shared_cash->cum_commission, 5.0);

  // A rejected order takes no id; the next fill goes on with "3".
  EXPECT_EQ(Volume(kA, 100, 2, 2).status, 8);
  const Order next = Volume(kB, 1000, 1, 0);
  EXPECT_STREQ(next.order_id, "3");
  EXPECT_DOUBLE_EQ(next.filled_commission, 6.0);  // 20000 x 0.0003
  EXPECT_STREQ(runtime->GetAccountMgr(nullptr)->position_book.today_reports()[1].exec_id, "3");
}

TEST_F(OrderEntry, CommissionHasAMinimumOfFive) {
  EXPECT_EQ(runtime->order_value(kA, 10000, 1, 1, 1, 0.0, nullptr).filled_commission, 5.0);
  EXPECT_DOUBLE_EQ(runtime->order_value(kA, 100000, 1, 1, 1, 0.0, nullptr).filled_commission, 30.0);
}

// ---- The checks and their texts --------------------------------------------

TEST_F(OrderEntry, BuyBeyondTheCashAvailableIsRejected) {
  Deposit(19999.5 + 5.0);  // 19999.5 available after nothing else
  runtime->shared_cash->available = 19999.5;
  const Order rejected = Volume(kA, 2000, 1, 1);
  EXPECT_EQ(rejected.status, 8);
  // "买入开仓 SH.600000 数量=2000 价格=10:可用资金[19999.5] 不足\n"
  EXPECT_EQ(Detail(rejected),
            "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xBC\x80\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=2000 "
            "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE8\xB5\x84\xE9\x87\x91[19999.5] "
            "\xE4\xB8\x8D\xE8\xB6\xB3\n");
  EXPECT_EQ(rejected.order_id[0], '\0');
  EXPECT_TRUE(strategy->calls.empty());

  runtime->shared_cash->available = 20000.0;
  EXPECT_EQ(Volume(kA, 2000, 1, 1).status, 3);
}

TEST_F(OrderEntry, SellIsCheckedAgainstTheAvailableQuantity) {
  ASSERT_EQ(Volume(kA, 1000, 1, 1).status, 3);
  const Order same_day = Volume(kA, 100, 2, 2);
  EXPECT_EQ(same_day.status, 8);
  // "卖出平仓 SH.600000 数量=100 价格=10:可用数量[0] 不足\n"
  EXPECT_EQ(Detail(same_day),
            "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
            "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[0] "
            "\xE4\xB8\x8D\xE8\xB6\xB3\n");

  Day(1, 10.0f, 20.0f);
  EXPECT_EQ(Volume(kA, 400, 2, 2).status, 3);
  EXPECT_EQ(Volume(kA, 100, 2, 0).status, 3);  // effect 0: a sell closes
  // Effects 3 and 4 close the long position too, so they are checked the same.
  const Order beyond = Volume(kA, 600, 2, 3);
  EXPECT_EQ(beyond.status, 8);
  // "卖出平金 SH.600000 数量=600 价格=10:可用数量[500] 不足\n"
  EXPECT_EQ(Detail(beyond),
            "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE9\x87\x91 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=600 "
            "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[500] "
            "\xE4\xB8\x8D\xE8\xB6\xB3\n");
  EXPECT_EQ(Volume(kA, 300, 2, 4).status, 3);
  EXPECT_EQ(Volume(kA, 200, 2, 3).status, 3);
  EXPECT_EQ(runtime->GetAccountMgr(nullptr)->GetPosition(kA, 1)->volume, 0);
  // Nothing left to sell.
  EXPECT_EQ(Volume(kA, 100, 2, 2).status, 8);
}

TEST_F(OrderEntry, SellToOpenAndBuyToCloseAreRefused) {
  struct Row {
    int side;
    int effect;
    const char* utf8;
  };
  const Row rows[] = {
      // "卖出开仓 SH.600000 数量=100 价格=10:]  暂不支持卖空操作 \n"
      {2, 1,
       "\xE5\x8D\x96\xE5\x87\xBA\xE5\xBC\x80\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
       "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  "
       "\xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE5\x8D\x96\xE7\xA9\xBA"
       "\xE6\x93\x8D\xE4\xBD\x9C \n"},
      // "买入平仓 SH.600000 数量=100 价格=10:]  暂不支持买平操作 \n"
      {1, 2,
       "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
       "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  "
       "\xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
       "\xE6\x93\x8D\xE4\xBD\x9C \n"},
      // "买入平金 ...", "买入平昨 ...": a buy that would close is refused alike.
      {1, 3,
       "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE9\x87\x91 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
       "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  "
       "\xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
       "\xE6\x93\x8D\xE4\xBD\x9C \n"},
      {1, 4,
       "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE6\x98\xA8 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
       "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  "
       "\xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
       "\xE6\x93\x8D\xE4\xBD\x9C \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.side) + "/" + std::to_string(row.effect));
    const Order order = Volume(kA, 100, row.side, row.effect);
    EXPECT_EQ(order.status, 8);
    EXPECT_EQ(Detail(order), row.utf8);
  }
  EXPECT_TRUE(runtime->GetAccountMgr(nullptr)->position_book.today_reports().empty());
  EXPECT_EQ(runtime->shared_cash->frozen, 0.0);
}

TEST_F(OrderEntry, InputChecksRejectWithTheirTexts) {
  // "入参：SH.000001 合约不合法\n": an index is not a tradable stock.
  EXPECT_EQ(Detail(Volume("SH.000001", 100, 1, 1)),
            "\xE5\x85\xA5\xE5\x8F\x82\xEF\xBC\x9A"
            "SH.000001 \xE5\x90\x88\xE7\xBA\xA6\xE4\xB8\x8D\xE5\x90\x88\xE6\xB3\x95\n");
  // "入参数量：0 不合法\n"
  const Order zero = Volume(kA, 0, 1, 1);
  EXPECT_EQ(zero.status, 8);
  EXPECT_EQ(Detail(zero),
            "\xE5\x85\xA5\xE5\x8F\x82\xE6\x95\xB0\xE9\x87\x8F\xEF\xBC\x9A"
            "0 \xE4\xB8\x8D\xE5\x90\x88\xE6\xB3\x95\n");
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
  EXPECT_EQ(runtime->InsertOrder(kA, 100, 1, 1, 1, 0.0, "nobody").status, 8);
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

// ---- Styles ----------------------------------------------------------------

TEST_F(OrderEntry, ValueAndPercentOrdersBuyWholeLots) {
  // 1% of a balance of 1000000 at 20.00: 500 shares.
  const Order percent = runtime->order_percent(kB, 0.01, 1, 1, 0, 0.0, nullptr);
  EXPECT_EQ(percent.status, 3);
  EXPECT_EQ(percent.volume, 500);
  EXPECT_EQ(percent.order_style, 3);
  EXPECT_EQ(percent.percent, 0.01);

  const Order value = runtime->order_value(kA, 2000, 1, 1, 0, 9.5, nullptr);
  EXPECT_EQ(value.status, 3);
  EXPECT_EQ(value.volume, 200);
  EXPECT_EQ(value.order_style, 2);
  EXPECT_EQ(value.value, 2000.0);  // the order's own amount
  EXPECT_EQ(value.price, 10.0);    // the close, not the price given
  EXPECT_EQ(runtime->order_value(kA, 900, 1, 1, 0, 0.0, nullptr).status, 0);  // less than a lot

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

TEST_F(OrderEntry, TargetVolumeBuysOrSellsTheDifference) {
  ASSERT_EQ(Volume(kA, 300, 1, 1).status, 3);
  Day(1, 10.0f, 20.0f);
  const Order up = runtime->order_target_volume(kA, 1000, 1, 1, 0.0, nullptr);
  EXPECT_EQ(up.status, 3);
  EXPECT_EQ(up.volume, 700);
  EXPECT_EQ(up.side, 1);
  EXPECT_EQ(up.order_style, 4);
  EXPECT_EQ(up.target_volume, 1000);

  // To 0: sells back what may be sold; today's 700 are not yet available.
  const Order down = runtime->order_target_volume(kA, 0, 1, 1, 0.0, nullptr);
  EXPECT_EQ(down.status, 8);
  EXPECT_EQ(down.side, 2);
  EXPECT_EQ(down.position_effect, 2);
  EXPECT_EQ(down.volume, 1000);
  Day(2, 10.0f, 20.0f);
  EXPECT_EQ(runtime->order_target_volume(kA, 0, 1, 1, 0.0, nullptr).status, 3);
  EXPECT_EQ(runtime->GetAccountMgr(nullptr)->GetPosition(kA, 1)->volume, 0);

  // Position side 0 is refused before anything is placed.
  EXPECT_EQ(runtime->order_target_volume(kA, 100, 0, 1, 0.0, nullptr).status, 8);
}

// Target value and target percent orders compare the target with what the
// position is worth at the close that prices the order (volume x close),
// never with what it cost: 1000 shares bought at 10.00 are worth 20000 at a
// close of 20.00, so a target of 0 sells all of them.
TEST_F(OrderEntry, TargetValueAndPercentAreSizedAtMarketValue) {
  struct Row {
    const char* name;
    float close;         // of the day the target order is placed
    int style;           // 5 target value, 6 target percent
    double target;       // the amount, or the ratio of the balance
    int status;          // 3 filled, 0 nothing to do
    int side;            // of the order placed
    int64_t volume;      // its volume
    int64_t held_after;  // the long position afterwards
  };
  // Bought: 1000 at 10.00, commission 5; the balance is marked to the close
  // (1000000 - 5 + 1000 x (close - 10)).
  const Row rows[] = {
      {"rise, target 0 closes all", 20.0f, 5, 0.0, 3, 2, 1000, 0},
      {"rise, sells down to the value", 20.0f, 5, 10000.0, 3, 2, 500, 500},
      {"rise, less than a lot to sell", 12.0f, 5, 11000.0, 0, 0, 0, 1000},
      {"fall, buys up to the value", 5.0f, 5, 10000.0, 3, 1, 1000, 2000},
      {"fall, sells down to the value", 8.0f, 5, 4000.0, 3, 2, 500, 500},
      {"percent 0 closes all", 20.0f, 6, 0.0, 3, 2, 1000, 0},
      // 1% of 1009995 is 10099.95 against 20000: (20000 - 10099.95) / 20 =
      // 495 shares, 400 in whole lots.
      {"percent of the balance, rise", 20.0f, 6, 0.01, 3, 2, 400, 600},
      // 5% of 994995 is 49749.75 against 5000: 44749.75 / 5 = 8949.95, 8900.
      {"percent of the balance, fall", 5.0f, 6, 0.05, 3, 1, 8900, 9900},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    ASSERT_EQ(Volume(kA, 1000, 1, 1).status, 3);
    Day(1, row.close, 20.0f);
    VQApi::AccountMgr* account = runtime->GetAccountMgr(nullptr);
    account->OnBar(runtime->map_market_time_bar_data[kDay1 + kDayMs][kA].get());
    EXPECT_DOUBLE_EQ(runtime->shared_cash->balance, 1000000.0 - 5.0 + 1000.0 * (row.close - 10.0));
    const Order order = row.style == 5 ? runtime->order_target_value(kA, row.target, 1, 1, 0.0, nullptr)
                                       : runtime->order_target_percent(kA, row.target, 1, 1, 0.0, nullptr);
    EXPECT_EQ(order.status, row.status) << Detail(order);
    EXPECT_EQ(order.order_style, row.style);
    if (row.status == 3) {
      EXPECT_EQ(order.side, row.side);
      EXPECT_EQ(order.position_effect, row.side == 2 ? 2 : 0);
      EXPECT_EQ(order.volume, row.volume);
      EXPECT_EQ(row.style == 5 ? order.target_value : order.target_percent, row.target);
    }
    EXPECT_EQ(account->GetPosition(kA, 1)->volume, row.held_after);
  }
}

// The same target on the next day finds nothing left to sell: it places
// nothing, where sizing at cost sold half and then tried to sell what was
// no longer there.
TEST_F(OrderEntry, TargetValueZeroTwiceClosesOnceAndThenHasNothingToDo) {
  ASSERT_EQ(Volume(kA, 1000, 1, 1).status, 3);
  Day(1, 20.0f, 20.0f);
  const Order first = runtime->order_target_value(kA, 0.0, 1, 1, 0.0, nullptr);
  EXPECT_EQ(first.status, 3);
  EXPECT_EQ(first.volume, 1000);
  Day(2, 21.0f, 20.0f);
  const Order second = runtime->order_target_value(kA, 0.0, 1, 1, 0.0, nullptr);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(runtime->GetAccountMgr(nullptr)->GetPosition(kA, 1)->volume, 0);
  // A symbol not held is bought up to the target.
  const Order fresh = runtime->order_target_value(kB, 10000.0, 1, 1, 0.0, nullptr);
  EXPECT_EQ(fresh.status, 3);
  EXPECT_EQ(fresh.volume, 500);
}

// A quantity field that does not fit the order's 32-bit volume, is negative
// where it must not be, or is not a finite number is refused with status 8
// and a text naming the field; it is never wrapped or cut.
TEST_F(OrderEntry, QuantityFieldsThatDoNotFitAreRefusedNamingTheField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    int style;
    int64_t count;  // volume or target_volume
    double amount;  // value, percent, target_value or target_percent
    int status;
    const char* detail;  // UTF-8; "" when the order is not refused for its field
  };
  // "入参volume：4294967396 超出范围 [1, 2147483647]\n" and the like.
  const Row rows[] = {
      {1, (int64_t{1} << 32) + 100, 0, 8,
       "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A"
       "4294967396 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
      {1, 3000000000LL, 0, 8,
       "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A"
       "3000000000 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
      // "入参volume：-8589934592 不能为负\n"
      {1, -(int64_t{1} << 33), 0, 8,
       "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A-8589934592 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA"
       "\xE8\xB4\x9F\n"},
      {1, 100, 0, 3, ""},
      // "入参value：nan 不是有限数值\n"
      {2, 0, nan, 8,
       "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9Anan \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90"
       "\xE6\x95\xB0\xE5\x80\xBC\n"},
      {2, 0, inf, 8, "value"},
      {2, 0, -2000.0, 8, "value"},
      // 1e15 at 10.00 is 1e14 shares: "入参value：1e+15 折合数量超出范围 [1, 2147483647]\n"
      {2, 0, 1e15, 8,
       "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9A"
       "1e+15 \xE6\x8A\x98\xE5\x90\x88\xE6\x95\xB0\xE9\x87\x8F\xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83"
       "\xE5\x9B\xB4 [1, 2147483647]\n"},
      {2, 0, 2000.0, 3, ""},
      {3, 0, nan, 8, "percent"},
      {3, 0, -0.5, 8, "percent"},
      {3, 0, 1e9, 8, "percent"},  // 1e15 of cash
      {4, -1, 0, 8, "target_volume"},
      {4, int64_t{1} << 31, 0, 8, "target_volume"},
      {4, 1000, 0, 3, ""},  // buys 700 up to the target
      {5, 0, -inf, 8, "target_value"},
      {5, 0, -1.0, 8, "target_value"},
      {5, 0, 1e300, 8, "target_value"},
      {6, 0, nan, 8, "target_percent"},
      {6, 0, -0.01, 8, "target_percent"},
  };
  for (const Row& row : rows) {
    Order order;
    std::memset(&order, 0, sizeof order);
    VQApi::CopyText(order.symbol, kA);
    order.order_style = row.style;
    order.side = 1;
    order.position_side = 1;
    order.position_effect = 1;
    order.volume = order.target_volume = row.count;
    order.value = order.percent = order.target_value = order.target_percent = row.amount;
    SCOPED_TRACE(std::to_string(row.style) + " " + std::to_string(row.count) + " " +
                 std::to_string(row.amount));
    const Order placed = runtime->PlaceOrder(order);
    EXPECT_EQ(placed.status, row.status);
    const std::string detail = Detail(placed);
    if (std::string(row.detail).empty()) {
      EXPECT_EQ(detail, "");
    } else if (std::string(row.detail).find('\n') != std::string::npos) {
      EXPECT_EQ(detail, row.detail);
    } else {
      // Names the field: "入参<field>：".
      EXPECT_EQ(detail.rfind(std::string("\xE5\x85\xA5\xE5\x8F\x82") + row.detail + "\xEF\xBC\x9A", 0), 0u)
          << detail;
    }
  }
  // Nothing refused was booked: the three fills alone are held.
  EXPECT_EQ(runtime->GetAccountMgr(nullptr)->GetPosition(kA, 1)->volume, 100 + 200 + 700);
}

TEST_F(OrderEntry, TargetOrderThatBuysIsCheckedAgainstCash) {
  runtime->shared_cash->available = 5000.0;
  const Order order = runtime->order_target_value(kA, 10000, 1, 1, 0.0, nullptr);
  EXPECT_EQ(order.status, 8);
  EXPECT_EQ(order.position_effect, 0);
  // "...可用资金[5000] 不足\n"
  EXPECT_NE(
      Detail(order).find("\xE5\x8F\xAF\xE7\x94\xA8\xE8\xB5\x84\xE9\x87\x91[5000] \xE4\xB8\x8D\xE8\xB6\xB3\n"),
      std::string::npos);
  EXPECT_TRUE(runtime->GetAccountMgr(nullptr)->position_book.today_reports().empty());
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
