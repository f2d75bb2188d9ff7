// The backtest broker driven directly, without a runtime: a table of orders
// (style x position x price x cash) and what comes of each (a fill, nothing
// to place, or the refusal text), then the booking's steps and ids.
//
// Every order is checked by what the account book will do with it, whatever
// position effect it names: a sell with effect 3 or 4 is checked against the
// available quantity (it closes the long position), a buy with effect 3 or 4
// is refused as a buy to close, and a target order that buys (effect 0) is
// checked against the cash available.

#include "biz/BacktestBroker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "cutil/encoder.h"

namespace {

using accounttest::AccountFixture;
using accounttest::At;
using VQApi::BacktestBroker;

const char kA[] = "SH.600000";
const char kB[] = "SZ.000001";

std::string Utf8(const std::string& gbk) { return vqbase::Encoder::gbk2utf8(gbk); }

struct Row {
  const char* name;
  const char* symbol;
  int style;        // 1 volume, 2 value, 3 percent, 4-6 the targets
  int side;         // the targets: the position side (side 1 from 1)
  int effect;       // the targets: 0
  double quantity;  // the style's field: a volume, an amount or a ratio
  int64_t held;     // long position bought the day before at 10.00
  int64_t today;    // long position bought on the order's day at 10.00
  float close;      // of the bar that prices the order
  double available;
  double balance;
  // What comes of it: status 3 filled, 8 refused, 0 nothing to place; the
  // order placed (for a refusal after sizing, the one refused; else 0s).
  int status;
  int64_t volume;
  int fill_side;
  int fill_effect;
  double commission;
  const char* text;  // the refusal, UTF-8
};

struct Outcome {
  int status = BacktestBroker::kNotPlaced;
  Order order{};
  std::string text;
};

// The request an order function builds for the row.
Order Request(const Row& row) {
  Order order = BacktestBroker::NewOrder(row.symbol, 0, row.side, 1, row.effect, 0.0, "DEFAULT");
  order.status = BacktestBroker::kNotPlaced;
  order.order_style = row.style;
  order.position_side = row.style >= 4 ? row.side : 0;
  if (row.style == 1 || row.style == 4) {
    order.volume = order.target_volume = static_cast<int64_t>(row.quantity);
  } else {
    order.value = order.percent = order.target_value = order.target_percent = row.quantity;
  }
  return order;
}

// The runtime's side of order entry for one row: the row's close sizes and
// fills the order; a negative close is a day without a bar of the symbol.
class RowDesk final : public BacktestBroker::Desk {
 public:
  explicit RowDesk(float close) : close(close) {}
  bool SizingClose(const Order&, double& out) override {
    out = close;
    return close >= 0;
  }
  bool FillingClose(const Order&, float& out) override {
    out = close;
    return close >= 0;
  }

 private:
  float close;
};

// One order through the broker's order entry, as the runtime places it.
Outcome Place(AccountFixture& f, const Row& row) {
  RowDesk desk(row.close);
  const BacktestBroker::Entry entry = f.broker.Enter(Request(row), f.account, *f.cash, desk, At(1), nullptr);
  Outcome out;
  out.status = entry.order.status;
  out.order = entry.order;
  out.text = Utf8(entry.refusal.text);
  if (entry.refusal.refused()) {
    EXPECT_EQ(std::string(entry.order.ord_rej_reason_detail), entry.refusal.text);
  }
  return out;
}

// The quantity field of a style: value for styles 1 and 2.
double QuantityField(const Order& order, int style) {
  switch (style) {
    case 3:
      return order.percent;
    case 4:
      return static_cast<double>(order.target_volume);
    case 5:
      return order.target_value;
    case 6:
      return order.target_percent;
    default:
      return order.value;
  }
}

constexpr double kCash = 1000000.0;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// clang-format off
const Row kRows[] = {
  // name, symbol, style, side, effect, quantity, held, today, close, available, balance,
  //   status, volume, fill side, fill effect, commission, refusal
  {"volume: not rounded, commission raised to 5", kA, 1, 1, 1, 150, 0, 0, 10.0f, kCash, kCash,
   3, 150, 1, 1, 5.0, ""},
  {"volume: commission at the ratio", kB, 1, 1, 1, 1000, 0, 0, 20.0f, kCash, kCash,
   3, 1000, 1, 1, 6.0, ""},
  {"volume: commission of 100000", kA, 1, 1, 1, 10000, 0, 0, 10.0f, kCash, kCash,
   3, 10000, 1, 1, 30.0, ""},
  {"buy beyond the cash available", kA, 1, 1, 1, 2000, 0, 0, 10.0f, 19999.5, kCash,
   8, 0, 0, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xBC\x80\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=2000 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE8\xB5\x84\xE9\x87\x91[19999.5] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"buy of exactly the cash available", kA, 1, 1, 1, 2000, 0, 0, 10.0f, 20000.0, kCash,
   3, 2000, 1, 1, 6.0, ""},
  {"sell with nothing held", kA, 1, 2, 2, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[0] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"sell on the day of the buy (T+1)", kA, 1, 2, 2, 100, 0, 1000, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[0] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"sell what was bought before", kA, 1, 2, 2, 400, 1000, 0, 12.0f, kCash, kCash,
   3, 400, 2, 2, 5.0, ""},
  {"sell with effect 0 closes", kA, 1, 2, 0, 100, 1000, 0, 10.0f, kCash, kCash,
   3, 100, 2, 0, 5.0, ""},
  {"sell with effect 4 closes", kA, 1, 2, 4, 300, 500, 0, 10.0f, kCash, kCash,
   3, 300, 2, 4, 5.0, ""},
  {"sell with effect 3 beyond the available", kA, 1, 2, 3, 600, 500, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE9\x87\x91 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=600 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[500] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"sell to open", kA, 1, 2, 1, 100, 1000, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x8D\x96\xE5\x87\xBA\xE5\xBC\x80\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  \xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE5\x8D\x96\xE7\xA9\xBA"
   "\xE6\x93\x8D\xE4\xBD\x9C \n"},
  {"buy to close", kA, 1, 1, 2, 100, 1000, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  \xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
   "\xE6\x93\x8D\xE4\xBD\x9C \n"},
  {"buy with effect 3 is a buy to close", kA, 1, 1, 3, 100, 1000, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE9\x87\x91 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  \xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
   "\xE6\x93\x8D\xE4\xBD\x9C \n"},
  {"buy with effect 4 is a buy to close", kA, 1, 1, 4, 100, 1000, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5\xE5\xB9\xB3\xE6\x98\xA8 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=100 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:]  \xE6\x9A\x82\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE4\xB9\xB0\xE5\xB9\xB3"
   "\xE6\x93\x8D\xE4\xBD\x9C \n"},
  {"volume 0", kA, 1, 1, 1, 0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82\xE6\x95\xB0\xE9\x87\x8F\xEF\xBC\x9A" "0 \xE4\xB8\x8D\xE5\x90\x88\xE6\xB3\x95\n"},
  {"volume beyond an int32", kA, 1, 1, 1, 3e9, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A" "3000000000 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83"
   "\xE5\x9B\xB4 [1, 2147483647]\n"},
  {"an index is not tradable", "SH.000001", 1, 1, 1, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82\xEF\xBC\x9ASH.000001 \xE5\x90\x88\xE7\xBA\xA6\xE4\xB8\x8D\xE5\x90\x88"
   "\xE6\xB3\x95\n"},
  {"value in whole lots", kA, 2, 1, 0, 2000, 0, 0, 10.0f, kCash, kCash,
   3, 200, 1, 0, 5.0, ""},
  {"value of less than a lot", kA, 2, 1, 0, 900, 0, 0, 10.0f, kCash, kCash,
   0, 0, 0, 0, 0, ""},
  {"value too large for a volume", kA, 2, 1, 0, 1e15, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9A" "1e+15 \xE6\x8A\x98\xE5\x90\x88\xE6\x95\xB0\xE9\x87"
   "\x8F\xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
  {"value not a number", kA, 2, 1, 0, kNan, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9Anan \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90"
   "\xE6\x95\xB0\xE5\x80\xBC\n"},
  {"percent of the balance", kB, 3, 1, 0, 0.01, 0, 0, 20.0f, kCash, kCash,
   3, 500, 1, 0, 5.0, ""},
  {"percent negative", kB, 3, 1, 0, -0.5, 0, 0, 20.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82percent\xEF\xBC\x9A-0.5 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  {"target volume above the position buys", kA, 4, 1, 0, 1000, 300, 0, 10.0f, kCash, kCash,
   3, 700, 1, 0, 5.0, ""},
  {"target volume 0 sells all", kA, 4, 1, 0, 0, 300, 0, 10.0f, kCash, kCash,
   3, 300, 2, 2, 5.0, ""},
  {"target volume 0, bought today", kA, 4, 1, 0, 0, 0, 300, 10.0f, kCash, kCash,
   8, 300, 2, 2, 0, "\xE5\x8D\x96\xE5\x87\xBA\xE5\xB9\xB3\xE4\xBB\x93 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=300 "
   "\xE4\xBB\xB7\xE6\xA0\xBC=10:\xE5\x8F\xAF\xE7\x94\xA8\xE6\x95\xB0\xE9\x87\x8F[0] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"target volume that buys is checked against cash", kA, 4, 1, 0, 1000, 300, 0, 10.0f, 5000.0, kCash,
   8, 700, 1, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=700 \xE4\xBB\xB7\xE6\xA0\xBC=10:"
   "\xE5\x8F\xAF\xE7\x94\xA8\xE8\xB5\x84\xE9\x87\x91[5000] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"target volume beyond an int32", kA, 4, 1, 0, 2147483648.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_volume\xEF\xBC\x9A" "2147483648 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C"
   "\x83\xE5\x9B\xB4 [0, 2147483647]\n"},
  // Quantity fields that do not fit are refused naming the field; never wrapped or cut.
  {"volume beyond 32 bits", kA, 1, 1, 1, 4294967396.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A" "4294967396 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
  {"volume negative beyond 32 bits", kA, 1, 1, 1, -8589934592.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82volume\xEF\xBC\x9A" "-8589934592 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  {"value infinite", kA, 2, 1, 0, kInf, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9A" "inf \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90\xE6\x95\xB0\xE5\x80\xBC\n"},
  {"value negative", kA, 2, 1, 0, -2000.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82value\xEF\xBC\x9A" "-2000 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  {"percent not a number", kA, 3, 1, 0, kNan, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82percent\xEF\xBC\x9A" "nan \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90\xE6\x95\xB0\xE5\x80\xBC\n"},
  {"percent too large for a volume", kA, 3, 1, 0, 1e9, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82percent\xEF\xBC\x9A" "1e+09 \xE6\x8A\x98\xE5\x90\x88\xE6\x95\xB0\xE9\x87\x8F\xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
  {"target volume negative", kA, 4, 1, 0, -1.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_volume\xEF\xBC\x9A" "-1 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  {"target value negative infinite", kA, 5, 1, 0, -kInf, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_value\xEF\xBC\x9A" "-inf \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90\xE6\x95\xB0\xE5\x80\xBC\n"},
  {"target value negative", kA, 5, 1, 0, -1.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_value\xEF\xBC\x9A" "-1 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  {"target value too large for a volume", kA, 5, 1, 0, 1e300, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_value\xEF\xBC\x9A" "1e+300 \xE6\x8A\x98\xE5\x90\x88\xE6\x95\xB0\xE9\x87\x8F\xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2147483647]\n"},
  {"target percent not a number", kA, 6, 1, 0, kNan, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_percent\xEF\xBC\x9A" "nan \xE4\xB8\x8D\xE6\x98\xAF\xE6\x9C\x89\xE9\x99\x90\xE6\x95\xB0\xE5\x80\xBC\n"},
  {"target percent negative", kA, 6, 1, 0, -0.01, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82target_percent\xEF\xBC\x9A" "-0.01 \xE4\xB8\x8D\xE8\x83\xBD\xE4\xB8\xBA\xE8\xB4\x9F\n"},
  // Fields that name nothing the backtest knows are refused by name.
  {"side 7", kA, 1, 7, 1, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82side\xEF\xBC\x9A" "7 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [0, 2]\n"},
  {"position effect 9", kA, 1, 1, 9, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82position_effect\xEF\xBC\x9A" "9 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [0, 4]\n"},
  {"style 9", kA, 9, 1, 1, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82order_style\xEF\xBC\x9A" "9 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 6]\n"},
  {"style 0", kA, 0, 1, 1, 100, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82order_style\xEF\xBC\x9A" "0 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 6]\n"},
  {"target with position side 0", kA, 5, 0, 0, 1000.0, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82position_side\xEF\xBC\x9A" "0 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2]\n"},
  {"target with position side 7", kA, 6, 7, 0, 0.1, 0, 0, 10.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82position_side\xEF\xBC\x9A" "7 \xE8\xB6\x85\xE5\x87\xBA\xE8\x8C\x83\xE5\x9B\xB4 [1, 2]\n"},
  // A day without a bar of the symbol (close -1), whatever the style.
  {"volume, no bar that day", "SH.600009", 1, 1, 1, 100, 0, 0, -1.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82symbol\xEF\xBC\x9A" "SH.600009 \xE5\xBD\x93\xE6\x97\xA5\xE6\x97\xA0\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\n"},
  {"value, no bar that day", "SH.600009", 2, 1, 0, 5000.0, 0, 0, -1.0f, kCash, kCash,
   8, 0, 0, 0, 0, "\xE5\x85\xA5\xE5\x8F\x82symbol\xEF\xBC\x9A" "SH.600009 \xE5\xBD\x93\xE6\x97\xA5\xE6\x97\xA0\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\n"},
  // Target amounts are compared with the market value at the close.
  {"target value 0 after a rise sells all", kA, 5, 1, 0, 0.0, 1000, 0, 20.0f, kCash, kCash,
   3, 1000, 2, 2, 6.0, ""},
  {"target value sells down to the value", kA, 5, 1, 0, 10000.0, 1000, 0, 20.0f, kCash, kCash,
   3, 500, 2, 2, 5.0, ""},
  {"target value less than a lot away", kA, 5, 1, 0, 11000.0, 1000, 0, 12.0f, kCash, kCash,
   0, 0, 0, 0, 0, ""},
  {"target value after a fall buys up", kA, 5, 1, 0, 10000.0, 1000, 0, 5.0f, kCash, kCash,
   3, 1000, 1, 0, 5.0, ""},
  {"target value after a fall sells down to the value", kA, 5, 1, 0, 4000.0, 1000, 0, 8.0f, kCash, kCash,
   3, 500, 2, 2, 5.0, ""},
  // A target that buys is placed with effect 0 and checked against the cash.
  {"target value that buys is checked against cash", kA, 5, 1, 0, 10000.0, 0, 0, 10.0f, 5000.0, kCash,
   8, 1000, 1, 0, 0, "\xE4\xB9\xB0\xE5\x85\xA5 SH.600000 \xE6\x95\xB0\xE9\x87\x8F=1000 \xE4\xBB\xB7\xE6\xA0\xBC=10:"
   "\xE5\x8F\xAF\xE7\x94\xA8\xE8\xB5\x84\xE9\x87\x91[5000] \xE4\xB8\x8D\xE8\xB6\xB3\n"},
  {"target value of a symbol not held", kB, 5, 1, 0, 10000.0, 0, 0, 20.0f, kCash, kCash,
   3, 500, 1, 0, 5.0, ""},
  // 1% of 1009995 is 10099.95 against 20000: 495 shares, 400 in lots.
  {"target percent of the balance", kA, 6, 1, 0, 0.01, 1000, 0, 20.0f, kCash, 1009995.0,
   3, 400, 2, 2, 5.0, ""},
  // 5% of 994995 is 49749.75 against 5000: 44749.75 / 5 = 8949.95, 8900 in lots.
  {"target percent of the balance after a fall buys up", kA, 6, 1, 0, 0.05, 1000, 0, 5.0f, kCash, 994995.0,
   3, 8900, 1, 0, 13.35, ""},
  {"target percent 0 sells all", kA, 6, 1, 0, 0.0, 1000, 0, 20.0f, kCash, kCash,
   3, 1000, 2, 2, 6.0, ""},
};
// clang-format on

TEST(BacktestBroker, OrdersBecomeFillsOrRefusals) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    AccountFixture f(kCash);
    f.settings.commission_ratio = 0.0003;
    if (row.held > 0) {
      f.Buy(row.symbol, row.held, 10.0, 5.0, At(0));
      f.account.GenerateCash("2020-01-02");  // the day change: available to sell
    }
    if (row.today > 0) f.Buy(row.symbol, row.today, 10.0, 5.0, At(1));
    f.cash->available = row.available;
    f.cash->balance = row.balance;
    const std::size_t reports = f.account.position_book.today_reports().size();

    const Outcome out = Place(f, row);
    EXPECT_EQ(out.status, row.status) << out.text;
    EXPECT_EQ(out.text, row.text);
    const VQApi::StockPosition* held = f.Long(row.symbol);
    const int64_t before = row.held + row.today;
    const Order& order = out.order;
    if (row.status != BacktestBroker::kFilled) {
      EXPECT_EQ(f.account.position_book.today_reports().size(), reports);  // nothing booked
      EXPECT_EQ(held != nullptr ? held->volume : 0, before);
      if (row.volume > 0) {
        EXPECT_EQ(order.volume, row.volume);
        EXPECT_EQ(order.side, row.fill_side);
        EXPECT_EQ(order.position_effect, row.fill_effect);
      }
      continue;
    }
    // The order placed for a request of style 2 to 6 carries its style and
    // quantity field; one of a volume is booked as style 0, its value the
    // amount.
    EXPECT_EQ(order.order_style, row.style == 1 ? 0 : row.style);
    EXPECT_EQ(QuantityField(order, row.style), row.style == 1 ? order.filled_amount : row.quantity);
    EXPECT_EQ(order.volume, row.volume);
    EXPECT_EQ(order.filled_volume, row.volume);
    EXPECT_EQ(order.side, row.fill_side);
    EXPECT_EQ(order.position_effect, row.fill_effect);
    EXPECT_EQ(order.price, static_cast<double>(row.close));
    EXPECT_EQ(order.filled_vwap, order.price);
    EXPECT_EQ(order.filled_amount, static_cast<double>(row.close) * row.volume);
    EXPECT_DOUBLE_EQ(order.filled_commission, row.commission);
    EXPECT_EQ(order.created_at, At(1));
    ASSERT_EQ(f.account.position_book.today_reports().size(), reports + 1);
    const ExecRpt& report = f.account.position_book.today_reports().back();
    EXPECT_EQ(report.volume, row.volume);
    EXPECT_EQ(report.price, order.price);
    EXPECT_EQ(report.commission, order.filled_commission);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->volume, row.fill_side == 1 ? before + row.volume : before - row.volume);
  }
}

// An order of a volume (style 1) as the order functions build it.
Order VolumeRequest(const char* symbol, int volume, int side, int effect, double price, const char* account) {
  Order order = BacktestBroker::NewOrder(symbol, volume, side, 1, effect, price, account);
  order.status = BacktestBroker::kNotPlaced;
  order.order_style = 1;
  return order;
}

// Order entry of a request that the day's bar closes at `close`.
BacktestBroker::Entry EnterAt(AccountFixture& f, const Order& request, float close,
                              BacktestBroker::Listener* listener) {
  RowDesk desk(close);
  return f.broker.Enter(request, f.account, *f.cash, desk, At(0), listener);
}

// Hears each booking step with what the book held at that moment, and may
// place a further order from the first.
class Recorder final : public BacktestBroker::Listener {
 public:
  explicit Recorder(AccountFixture& f) : f(f) {}
  void OrderFilled(Order& order) override {
    calls.push_back("order " + std::string(order.order_id) + " held " + Held());
    if (!nested) return;
    nested = false;
    EXPECT_FALSE(EnterAt(f, VolumeRequest(kB, 100, 1, 1, 0.0, "DEFAULT"), 20.0f, this).refusal.refused());
  }
  void TradeBooked(ExecRpt& report) override {
    calls.push_back("report " + std::string(report.order_id) + "/" + report.exec_id + " held " + Held());
  }
  std::string Held() const {
    const VQApi::StockPosition* p = f.Long(kA);
    return std::to_string(p != nullptr ? p->volume : 0);
  }

  AccountFixture& f;
  bool nested = false;
  std::vector<std::string> calls;
};

TEST(BacktestBroker, BooksTheOrderBeforeTheTradeAndNumbersFills) {
  AccountFixture f;
  VQApi::CopyText(f.broker.client_order_text, "client-1");
  f.strategy_id = "strategy-7";
  Recorder recorder(f);
  BacktestBroker::Entry entry = EnterAt(f, VolumeRequest(kA, 100, 1, 1, 9.0, "DEFAULT"), 10.0f, &recorder);
  ASSERT_FALSE(entry.refusal.refused());
  const Order& order = entry.order;
  // The order is heard before the position changes, the report after; the
  // first fill of a broker is numbered "2".
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0], "order 2 held 0");
  EXPECT_EQ(recorder.calls[1], "report 2/2 held 100");
  EXPECT_STREQ(order.order_id, "2");
  EXPECT_STREQ(order.ex_ord_id, "2");
  EXPECT_STREQ(order.cl_ord_id, "client-1");
  EXPECT_STREQ(order.strategy_id, "strategy-7");
  EXPECT_STREQ(order.account_id, "DEFAULT");
  EXPECT_EQ(order.status, BacktestBroker::kFilled);
  EXPECT_EQ(order.order_duration, 3);
  EXPECT_EQ(order.position_side, 1);
  EXPECT_EQ(order.price, 10.0);  // the close, not the price asked
  EXPECT_EQ(order.created_at, At(0));
  const ExecRpt& report = f.account.position_book.today_reports().back();
  EXPECT_EQ(report.exec_type, 15);
  EXPECT_STREQ(report.cl_ord_id, "client-1");
  EXPECT_EQ(report.amount, 1000.0);
  EXPECT_EQ(report.cost, 1000.0);
  EXPECT_EQ(report.created_at, At(0));

  // An order placed while the first is heard is filled and booked whole in
  // between; the first one's report takes the order counter as it then
  // stands ("4"), not the first order's own id ("3").
  recorder.calls.clear();
  recorder.nested = true;
  ASSERT_FALSE(EnterAt(f, VolumeRequest(kA, 100, 1, 1, 0.0, "DEFAULT"), 10.0f, &recorder).refusal.refused());
  ASSERT_EQ(recorder.calls.size(), 4u);
  EXPECT_EQ(recorder.calls[0], "order 3 held 100");
  EXPECT_EQ(recorder.calls[1], "order 4 held 100");
  EXPECT_EQ(recorder.calls[2], "report 4/3 held 100");
  EXPECT_EQ(recorder.calls[3], "report 4/4 held 200");

  // A new run numbers from "2" again.
  f.broker.Reset();
  recorder.calls.clear();
  entry = EnterAt(f, VolumeRequest(kA, 100, 1, 1, 0.0, "DEFAULT"), 10.0f, &recorder);
  ASSERT_FALSE(entry.refusal.refused());
  EXPECT_STREQ(entry.order.order_id, "2");
  EXPECT_EQ(recorder.calls.back(), "report 2/2 held 300");
}

// A refused order is handed back as order entry built it, with the refusal
// as its detail; the book is untouched and no id is taken.
TEST(BacktestBroker, RefusalLeavesOrderAndBookAlone) {
  AccountFixture f(1000.0);
  const Order request = VolumeRequest(kA, 200, 0, 1, 9.5, nullptr);
  EXPECT_EQ(request.side, 1);  // side 0 is a buy
  const BacktestBroker::Entry entry = EnterAt(f, request, 10.0f, nullptr);
  ASSERT_TRUE(entry.refusal.refused());
  const Order& order = entry.order;
  EXPECT_EQ(order.status, BacktestBroker::kRejected);
  EXPECT_EQ(std::string(order.ord_rej_reason_detail), entry.refusal.text);
  EXPECT_EQ(order.order_id[0], '\0');
  EXPECT_EQ(order.account_id[0], '\0');
  EXPECT_EQ(order.price, 9.5);
  EXPECT_TRUE(f.account.position_book.today_orders().empty());
  EXPECT_TRUE(f.account.position_book.today_reports().empty());
  EXPECT_EQ(f.cash->available, 1000.0);
  // The next fill is still the broker's first.
  const BacktestBroker::Entry next = EnterAt(f, VolumeRequest(kA, 10, 1, 1, 0.0, nullptr), 10.0f, nullptr);
  ASSERT_FALSE(next.refusal.refused());
  EXPECT_STREQ(next.order.order_id, "2");
}

// A position sold down to nothing stays in the book: a target of 0 finds
// nothing to do and a sell finds nothing available.
TEST(BacktestBroker, ClosedPositionHasNothingToSell) {
  AccountFixture f;
  f.Buy(kA, 1000, 10.0, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  f.Sell(kA, 1000, 20.0, 6.0, At(1));
  ASSERT_NE(f.Long(kA), nullptr);
  Order target = VolumeRequest(kA, 0, 1, 0, 0.0, "DEFAULT");
  target.order_style = 5;
  target.position_side = 1;
  target.target_value = 0.0;
  const BacktestBroker::Entry none = EnterAt(f, target, 21.0f, nullptr);
  EXPECT_EQ(none.order.status, BacktestBroker::kNotPlaced);
  EXPECT_FALSE(none.refusal.refused());
  const BacktestBroker::Entry sell = EnterAt(f, VolumeRequest(kA, 100, 2, 2, 0.0, "DEFAULT"), 21.0f, nullptr);
  EXPECT_EQ(sell.refusal.why, BacktestBroker::Why::kAvailable);
  EXPECT_EQ(f.Long(kA)->volume, 0);
}

TEST(BacktestBroker, FinalStatuses) {
  for (int status = -1; status <= 13; ++status) {
    const bool final_status = status == 3 || status == 4 || status == 5 || status == 8 || status == 12;
    EXPECT_EQ(BacktestBroker::IsFinal(status), final_status) << status;
  }
}

}  // namespace
