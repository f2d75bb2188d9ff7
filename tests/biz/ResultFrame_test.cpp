// The result's one writer, for both builds: the frame the Linux build hands
// over holds exactly the codec's bytes of the record the Windows build hands
// over (ResultRecord, read back from that frame), and that record carries
// each snapshot's row: days without a trading day left out, positions
// without volume left out, GBK account names turned into UTF-8, orders and
// logs as they are, each row with the figures of its own snapshot.
#include "biz/ResultFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biz/RecordConvert.h"

namespace {

using VQApi::PositionCash;

// "账户" in GBK.
constexpr char kGbkName[] = "\xD5\xCB\xBB\xA7";

Position MakePosition(const char* symbol, int64_t volume, double price) {
  Position position;
  std::memset(static_cast<void*>(&position), 0, sizeof position);
  VQApi::CopyText(position.account_id, "acc-1");
  VQApi::CopyText(position.account_name, kGbkName);
  VQApi::CopyText(position.symbol, symbol);
  position.side = 1;
  position.volume = volume;
  position.price = price;
  position.fpnl = -price * 3;
  position.updated_at = 1577836800000LL + volume;
  // Every other field with a value of its own: the snapshot keeps each.
  position.volume_today = volume / 2;
  position.vwap = price * 0.9;
  position.amount = price * 0.9 * volume;
  position.cost = price * 0.8 * volume;
  position.order_frozen = 7;
  position.order_frozen_today = 8;
  position.available = volume - 3;
  position.available_today = volume - 4;
  position.last_price = price * 1.1;
  position.last_volume = volume + 5;
  position.last_inout = -6;
  position.change_reason = 9;
  VQApi::CopyText(position.change_event_id, "event-1");
  position.has_dividend = 1;
  position.created_at = 1577836800000LL - volume;
  return position;
}

// A day's snapshot of a position whose public record is `record`; the
// position joins the day's roster, which keeps it alive.
VQApi::HeldPosition Held(const Position& record, PositionCash& day) {
  auto position = std::make_shared<VQApi::StockPosition>(nullptr);
  static_cast<Position&>(*position) = record;
  auto roster = std::make_shared<VQApi::PositionList>(day.roster ? *day.roster : VQApi::PositionList());
  position->roster_index = static_cast<std::uint32_t>(roster->size() % 7);  // shared places, made anew
  roster->push_back(position);
  day.roster = roster;
  return VQApi::HeldPosition(*position);
}

Order MakeOrder(int id, const char* rejection) {
  Order order;
  std::memset(static_cast<void*>(&order), 0, sizeof order);
  VQApi::CopyText(order.strategy_id, "strategy-9");
  VQApi::CopyText(order.account_name, kGbkName);
  VQApi::CopyText(order.order_id, std::to_string(id).c_str());
  VQApi::CopyText(order.symbol, "SH.600000");
  VQApi::CopyText(order.ord_rej_reason_detail, rejection);
  order.volume = 100 * id;
  order.price = 10.5 + id;
  order.created_at = 1577836800000LL + id;
  return order;
}

TEST(ResultFrame, OneWriterForTheFrameAndTheRecord) {
  std::vector<PositionCash> days(4);
  // The public records of each day's positions, as the snapshots keep them.
  std::vector<std::vector<Position>> records(4);
  days[0].SetTradingDay("2020-01-02");
  records[0] = {MakePosition("SH.600000", 100, 10.5), MakePosition("SH.600001", 0, 3.0)};
  auto records_of_orders = std::make_shared<VQApi::BookRecords>(std::pmr::get_default_resource());
  records_of_orders->orders.push_back(MakeOrder(1, ""));
  records_of_orders->orders.push_back(MakeOrder(2, "\xBF\xC9\xD3\xC3"));
  days[0].orders = VQApi::OrderRun(records_of_orders, 0, 2);
  days[0].cash.nav = 1e6;
  VQApi::CopyText(days[0].cash.account_name, kGbkName);
  // days[1] has no trading day: left out.
  days[2].SetTradingDay("2020-01-03");
  for (int i = 0; i < 300; ++i) records[2].push_back(MakePosition("SZ.000001", 100 + i, 1.0 + i));
  days[3].SetTradingDay("2020-01-06");  // nothing held, no orders
  for (std::size_t j = 0; j < days.size(); ++j) {
    for (const Position& record : records[j]) days[j].positions.push_back(Held(record, days[j]));
  }

  VQApi::BacktestFigures figures;
  for (int j = 0; j < 4; ++j) {
    figures.days.push_back({0.1 * j, 0.2 * j, -0.3 * j, 0.4});
    figures.strategy_returns.push_back(0.01 * j);
    figures.bench_returns.push_back(-0.02 * j);
  }
  std::vector<PProtocol::LogInfo> logs(3);
  logs[1].message = "buy SH.600000 volume 100";
  logs[1].level = 600;
  logs[2].strategy_id = "strategy-9";

  VQApi::ResultParts parts;
  parts.user_token = "token";
  parts.strategy_id = "strategy-9";
  parts.indicator.account_id = "acc-1";
  parts.indicator.pnl_ratio = 0.25;
  parts.run_para.start = "2020-01-02";
  parts.run_para.end = "2020-01-06";
  parts.finish_time = 1600000000000LL;
  parts.elapsed = 1234;
  parts.logs = &logs;

  // The record as encoded by the codec, for comparing one with another.
  const auto bytes = [](const auto& message) {
    Orvex::protocol::BaseOutputStream os;
    message.write(os);
    return std::string(os.getBuffer(), os.getLength());
  };
  // The snapshots with a trading day: 0, 2 and 3.
  const std::size_t kept[] = {0, 2, 3};

  for (bool with_logs : {true, false}) {
    SCOPED_TRACE(with_logs);
    parts.logs = with_logs ? &logs : nullptr;
    const PProtocol::BackResult result = VQApi::ResultRecord(parts, days, figures);

    EXPECT_EQ(result.user_token, "token");
    EXPECT_EQ(result.strategy_id, "strategy-9");
    EXPECT_EQ(bytes(result.indicator), bytes(parts.indicator));
    EXPECT_EQ(bytes(result.run_para), bytes(parts.run_para));
    EXPECT_EQ(result.finish_time, 1600000000000LL);
    EXPECT_EQ(result.elapsed, 1234);
    ASSERT_EQ(result.logs.size(), with_logs ? logs.size() : 0u);
    for (std::size_t i = 0; i < result.logs.size(); ++i) EXPECT_EQ(bytes(result.logs[i]), bytes(logs[i]));
    ASSERT_EQ(result.days.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      const std::size_t j = kept[r];
      SCOPED_TRACE(j);
      const PProtocol::OnedayInfo& row = result.days[r];
      EXPECT_EQ(row.trade_date, days[j].trading_day);
      std::vector<Position> held;
      for (const Position& p : records[j])
        if (p.volume > 0) held.push_back(p);
      ASSERT_EQ(row.positions.size(), held.size());
      for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(bytes(row.positions[i]), bytes(VQApi::PosToPProtocolPos(held[i])));
      ASSERT_EQ(row.orders.size(), days[j].orders.size());
      std::size_t i = 0;
      for (const Order& o : days[j].orders)
        EXPECT_EQ(bytes(row.orders[i++]), bytes(VQApi::OrderToPProtocolOrder(o)));
      EXPECT_EQ(bytes(row.cash), bytes(VQApi::CashToPProtocolCash(days[j].cash)));
      EXPECT_EQ(row.pnl_ratio, 0.1 * j);
      EXPECT_EQ(row.pnl_ratio_annual, 0.2 * j);
      EXPECT_EQ(row.bench_pnl_ratio, -0.3 * j);
      EXPECT_EQ(row.bench_pnl_ratio_annual, 0.4);
      EXPECT_EQ(row.day_return, 0.01 * j);
      EXPECT_EQ(row.bench_day_return, -0.02 * j);
    }
    // "账户" in UTF-8.
    EXPECT_EQ(result.days[0].positions[0].account_name, "\xE8\xB4\xA6\xE6\x88\xB7");
    EXPECT_EQ(result.days[0].orders[1].account_name, "\xE8\xB4\xA6\xE6\x88\xB7");

    envelope::Packet expected;
    expected.setRequestId(0);
    expected.setServantName("master");
    expected.setFuncName("master");
    expected.put("", 0);
    expected.put("req", result);
    std::string want;
    expected.encode(want);

    envelope::Packet head;
    head.setRequestId(0);
    head.setServantName("master");
    head.setFuncName("master");
    head.put("", 0);
    const vqpipe::MsgHolder frame = VQApi::WriteResultFrame(head, parts, days, figures);
    EXPECT_EQ(std::string(static_cast<const char*>(nng_msg_body(frame.Get())), nng_msg_len(frame.Get())),
              want);
  }
}

}  // namespace
