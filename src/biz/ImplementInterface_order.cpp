// The order side of the strategy runtime: the backtest account, the order
// functions, matching at the day's close, cancelling, closing and the
// queries of accounts, orders, reports, cash and positions.
//
// Orders are filled only in a backtest, against the close of the symbol's
// daily bar of the current day (backtest_now), at the time backtest_clock.
// How an order is sized, checked, filled, charged and booked is the fill
// model's (BacktestBroker); this side dispatches, finds the account and the
// bar, loads a symbol not yet subscribed and writes the log lines. The
// strategy hears on_order_status before the book changes and
// on_execution_report after.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "biz/ImplementInterface.h"
#include "biz/OrderTexts.h"
#include "biz/Strategy.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// "默认", "默认账户"
const char kDefaultAccount[] = "DEFAULT";
const char kDefaultName[] = "\xC4\xAC\xC8\xCF";
const char kDefaultIntro[] = "\xC4\xAC\xC8\xCF\xD5\xCB\xBB\xA7";
constexpr int kDefaultState = 2;

// "当前不支持实盘！！！not supported realtime order\n"
const char kRealtimeRefused[] =
    "\xB5\xB1\xC7\xB0\xB2\xBB\xD6\xA7\xB3\xD6\xCA\xB5\xC5\xCC\xA3\xA1\xA3\xA1\xA3\xA1not supported realtime "
    "order\n";
// " 行情数据缺失！\n"
const char kNoMarketData[] = " \xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD\xC8\xB1\xCA\xA7\xA3\xA1\n";
// " 不支持此订单类型，请参考指定类型！\n"
const char kStyleRefused[] =
    " \xB2\xBB\xD6\xA7\xB3\xD6\xB4\xCB\xB6\xA9\xB5\xA5\xC0\xE0\xD0\xCD\xA3\xAC\xC7\xEB\xB2\xCE\xBF\xBC\xD6"
    "\xB8\xB6\xA8"
    "\xC0\xE0\xD0\xCD\xA3\xA1\n";
// " 非回测不支持交易"
const char kNotBacktest[] = " \xB7\xC7\xBB\xD8\xB2\xE2\xB2\xBB\xD6\xA7\xB3\xD6\xBD\xBB\xD2\xD7";
// "委托代码不存在"
const char kNoSuchSymbol[] = "\xCE\xAF\xCD\xD0\xB4\xFA\xC2\xEB\xB2\xBB\xB4\xE6\xD4\xDA";
// "持仓类型未知"
const char kUnknownPositionSide[] = "\xB3\xD6\xB2\xD6\xC0\xE0\xD0\xCD\xCE\xB4\xD6\xAA\n";

Order ZeroOrder() {
  Order order;
  std::memset(&order, 0, sizeof order);
  return order;
}

template <class T>
MyDataArray<T>* NewArray() {
  return new MyDataArray<T>();
}

}  // namespace

// ---- The backtest account --------------------------------------------------

void ImplementInterface::AddDefaultAccount() {
  AccountMgr account(&history_pool);
  CopyText(account.account_id, kDefaultAccount);
  CopyText(account.account_name, kDefaultName);
  CopyText(account.intro, kDefaultIntro);
  CopyText(account.comment, kDefaultIntro);
  account.state = kDefaultState;
  account.SetUsrApi(user_api);
  CopyText(shared_cash->account_id, account.account_id);
  CopyText(shared_cash->account_name, account.account_name);
  account.SetCash(shared_cash);
  account.SetBackResult(&backtest_result);
  CopyText(account.position_book.account_id, account.account_id);
  CopyText(account.position_book.account_name, account.account_name);
  CopyText(account.position_book.strategy_id, strategy_id);
  accounts.push_back(account);
}

AccountMgr* ImplementInterface::GetAccountMgr(const char* account) {
  const char* id = account != nullptr && account[0] != '\0' ? account : kDefaultAccount;
  for (AccountMgr& candidate : accounts) {
    if (FieldText(candidate.account_id) == id) return &candidate;
  }
  return nullptr;
}

DataArray<Account>* ImplementInterface::get_accounts() {
  MyDataArray<Account>* out = NewArray<Account>();
  for (const AccountMgr& account : accounts) out->push(static_cast<const Account&>(account));
  return out;
}

// ---- The order functions ---------------------------------------------------

namespace {

// An order of a style as the order functions build it; the quantity field
// of the style is the caller's to set.
Order NewOrder(const char* symbol, int style, int side, int order_type, int position_effect, double price,
               const char* account) {
  Order order = ZeroOrder();
  if (account != nullptr) CopyText(order.account_id, account);
  CopyText(order.symbol, symbol);
  order.order_style = style;
  order.side = side;
  order.order_type = order_type;
  order.position_effect = position_effect;
  order.price = price;
  return order;
}

}  // namespace

Order ImplementInterface::order_volume(const char* symbol, int volume, int side, int order_type,
                                       int position_effect, double price, const char* account) {
  Order order = NewOrder(symbol, 1, side, order_type, position_effect, price, account);
  order.volume = volume;
  return PlaceOrder(order);
}

Order ImplementInterface::order_value(const char* symbol, double value, int side, int order_type,
                                      int position_effect, double price, const char* account) {
  Order order = NewOrder(symbol, 2, side, order_type, position_effect, price, account);
  order.value = value;
  return PlaceOrder(order);
}

Order ImplementInterface::order_percent(const char* symbol, double percent, int side, int order_type,
                                        int position_effect, double price, const char* account) {
  Order order = NewOrder(symbol, 3, side, order_type, position_effect, price, account);
  order.percent = percent;
  return PlaceOrder(order);
}

namespace {

// The side a target order takes from its position side; false for side 0,
// which is reported and leaves the order unplaced.
bool TargetSide(Order& order, int position_side) {
  order.position_side = position_side;
  if (position_side == 0) {
    AccessLog(kLogWarn, kUnknownPositionSide);
    return false;
  }
  order.side = position_side == 1 ? 1 : 2;
  return true;
}

}  // namespace

Order ImplementInterface::order_target_volume(const char* symbol, int volume, int position_side,
                                              int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 4, 0, order_type, 0, price, account);
  order.target_volume = volume;
  if (!TargetSide(order, position_side)) return order;
  return PlaceOrder(order);
}

Order ImplementInterface::order_target_value(const char* symbol, double value, int position_side,
                                             int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 5, 0, order_type, 0, price, account);
  order.target_value = value;
  if (!TargetSide(order, position_side)) return order;
  return PlaceOrder(order);
}

Order ImplementInterface::order_target_percent(const char* symbol, double percent, int position_side,
                                               int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 6, 0, order_type, 0, price, account);
  order.target_percent = percent;
  if (!TargetSide(order, position_side)) return order;
  return PlaceOrder(order);
}

const ImplementInterface::BarsBySymbol* ImplementInterface::CurrentDayBars() const {
  const auto day = map_market_time_bar_data.find(backtest_now.load());
  return day != map_market_time_bar_data.end() ? &day->second : nullptr;
}

Order ImplementInterface::RefuseOrder(Order& order, const std::string& text, const std::string& when,
                                      int64_t now_ms) {
  AccessLog(kLogInfo, text);
  LogOwnBackMsg(text.c_str(), when.c_str(), now_ms, kLogWarn);
  order.status = BacktestBroker::kRejected;
  CopyText(order.ord_rej_reason_detail, text);
  return order;
}

Order ImplementInterface::PlaceOrder(Order& order) {
  order.status = BacktestBroker::kNotPlaced;
  const int64_t now_ms = backtest_now.load();
  const std::string when = placed_time_text.Of(now_ms);
  if (!IsBackTestStrategy()) {
    AccessLog(kLogWarn, kRealtimeRefused);
    LogOwnBackMsg(kRealtimeRefused, when.c_str(), now_ms, kLogWarn);
    return order;
  }
  AccountMgr* account = GetAccountMgr(order.account_id);
  if (account == nullptr) return order;
  // A quantity that does not fit is refused, never wrapped or cut.
  const std::string unfit = BacktestBroker::CheckQuantityField(order);
  if (!unfit.empty()) return RefuseOrder(order, unfit, when, now_ms);
  const std::string symbol = FieldText(order.symbol);
  if (order.order_style == 1) {
    return InsertOrder(symbol.c_str(), static_cast<int>(order.volume), order.side, order.order_type,
                       order.position_effect, order.price, order.account_id);
  }
  if (order.order_style < 2 || order.order_style > 6) {
    const std::string text = when + symbol + kStyleRefused;
    AccessLog(kLogError, text);
    LogOwnBackMsg(text.c_str(), when.c_str(), now_ms, kLogError);
    return order;
  }
  const BarsBySymbol* day = CurrentDayBars();
  if (day == nullptr) return order;
  const auto bar = day->find(symbol);
  if (bar == day->end() || !bar->second) {
    const std::string text = when + symbol + kNoMarketData;
    AccessLog(kLogWarn, text);
    LogOwnBackMsg(text.c_str(), when.c_str(), now_ms, kLogWarn);
    return order;
  }
  const BacktestBroker::Sizing sized =
      BacktestBroker::Size(order, *account, *shared_cash, static_cast<double>(bar->second->close));
  if (!sized.refusal.empty()) return RefuseOrder(order, sized.refusal, when, now_ms);
  if (sized.volume <= 0) return order;
  Order placed = InsertOrder(symbol.c_str(), sized.volume, sized.side, order.order_type,
                             sized.position_effect, order.price, order.account_id);
  BacktestBroker::KeepStyle(order, placed);
  return placed;
}

// ---- Matching --------------------------------------------------------------

namespace {

// What the runtime does while the broker books a fill: on_order_status and
// the fill's log lines, then on_execution_report.
class FillEvents final : public BacktestBroker::Listener {
 public:
  FillEvents(ImplementInterface& runtime, int side, int effect, const std::string& symbol,
             const std::string& when, int64_t clock_ms)
      : runtime(runtime), side(side), effect(effect), symbol(symbol), when(when), clock_ms(clock_ms) {}

  void OrderFilled(Order& order) override {
    const std::string volume = OrderNumber(static_cast<int>(order.volume));
    const std::string price = OrderNumber(order.price);
    const std::string filled = OrderLine(SideEffectText(side, effect), "", symbol, volume, price, "\n");
    runtime.on_order_status(&order);
    AccessLog(kLogInfo, std::string(filled));
    runtime.LogOwnBackMsg(filled, OrderLineUtf8(side, effect, symbol, volume, price), when.c_str(), clock_ms,
                          kLogInfo);
  }
  void TradeBooked(ExecRpt& report) override { runtime.on_execution_report(&report); }

 private:
  ImplementInterface& runtime;
  int side;
  int effect;
  const std::string& symbol;
  const std::string& when;
  int64_t clock_ms;
};

}  // namespace

Order ImplementInterface::InsertOrder(const char* symbol, int volume, int side, int order_type,
                                      int position_effect, double price, const char* account_text) {
  // The order's log lines reach the log writer together, in one wake-up.
  const LogHelp::Batch log_lines;
  Order order =
      BacktestBroker::NewOrder(symbol, volume, side, order_type, position_effect, price, account_text);
  const auto reject = [&order](const std::string& text) {
    AccessLog(kLogInfo, text);
    CopyText(order.ord_rej_reason_detail, text);
    return order;
  };

  if (!IsBackTestStrategy()) return reject(std::string(kNotBacktest) + "\n");
  const std::string invalid = BacktestBroker::CheckInput(symbol, volume);
  if (!invalid.empty()) return reject(invalid);
  BackCheckSymbolAndFill(symbol, "1d");
  const std::string& words = SideEffectText(order.side, position_effect);
  const std::string symbol_text = symbol;
  AccessLog(kLogInfo,
            OrderLine(words, kOrderInput, symbol_text, OrderNumber(volume), OrderNumber(price), "\n"));
  const int64_t clock_ms = backtest_clock.load();
  const std::string& when = filled_time_text.Of(clock_ms);

  AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return order;
  const BarsBySymbol* day = CurrentDayBars();
  if (day == nullptr) return order;
  const auto bar = day->find(symbol_text);
  if (bar == day->end() || !bar->second) {
    const std::string text = OrderLine(words, "", symbol_text, OrderNumber(volume), OrderNumber(price), ":") +
                             kNoSuchSymbol + "\n";
    LogOwnBackMsg(text.c_str(), when.c_str(), clock_ms, kLogError);
    return order;
  }
  FillEvents events(*this, order.side, position_effect, symbol_text, when, clock_ms);
  const std::string refused =
      broker.Execute(*account, *shared_cash, order, bar->second->close, clock_ms, &events);
  if (!refused.empty()) {
    LogOwnBackMsg(refused.c_str(), when.c_str(), clock_ms, kLogWarn);
    return reject(refused);
  }
  return order;
}

// ---- Bars of symbols ordered before they were subscribed ------------------

void ImplementInterface::BackCheckSymbolAndFill(const char* symbol, const char* frequency) {
  const std::string code = symbol != nullptr ? symbol : "";
  if (!get_sub(frequency != nullptr ? frequency : "")->SubAdd(code)) return;  // subscribed already

  MyDataArray<Bar>* bars = RequestDailyBars(code);
  if (bars == nullptr) return;
  KeyBars(*bars);
  bars->release();
}

// ---- Cancelling and closing ------------------------------------------------

int ImplementInterface::order_cancel(const char* cl_ord_id, const char* account_text) {
  if (!IsBackTestStrategy()) return 0;
  AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return 0;
  const std::string id = cl_ord_id != nullptr ? cl_ord_id : "";
  for (Order& order : account->position_book.today_orders()) {
    if (FieldText(order.cl_ord_id) == id && !BacktestBroker::IsFinal(order.status))
      order.status = BacktestBroker::kCancelled;
  }
  return 0;
}

int ImplementInterface::order_cancel_all() {
  if (!IsBackTestStrategy()) return 0;
  for (AccountMgr& account : accounts) {
    for (Order& order : account.position_book.today_orders()) {
      if (!BacktestBroker::IsFinal(order.status)) order.status = BacktestBroker::kCancelled;
    }
  }
  return 0;
}

int ImplementInterface::order_close_all() {
  if (!IsBackTestStrategy()) return 0;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // Copies: a fill may touch the book that is being walked.
    const auto positions = accounts[i].position_book.positions_total.positions;
    const std::string account_id = FieldText(accounts[i].account_id);
    for (const auto& entry : positions) {
      const StockPosition& p = *entry.second;
      if (p.volume <= 0) continue;
      const int volume = p.volume > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                        : static_cast<int>(p.volume);
      InsertOrder(FieldText(p.symbol).c_str(), volume, OppositeOrderside(p.side), 2, 2, 0.0,
                  account_id.c_str());
    }
  }
  return 0;
}

// ---- Queries ---------------------------------------------------------------

DataArray<Order>* ImplementInterface::get_orders(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Order>* out = NewArray<Order>();
  for (const Order& order : account->position_book.history_orders()) out->push(order);
  return out;
}

DataArray<Order>* ImplementInterface::get_unfinished_orders(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Order>* out = NewArray<Order>();
  for (const Order& order : account->position_book.history_orders()) {
    if (!BacktestBroker::IsFinal(order.status)) out->push(order);
  }
  return out;
}

DataArray<ExecRpt>* ImplementInterface::get_execution_reports(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<ExecRpt>* out = NewArray<ExecRpt>();
  for (const ExecRpt& report : account->position_book.history_reports()) out->push(report);
  return out;
}

DataArray<Cash>* ImplementInterface::get_cash(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Cash>* out = NewArray<Cash>();
  if (account->cash) {
    out->push(*account->cash);
  } else {
    Cash empty{};
    out->push(empty);
  }
  return out;
}

DataArray<Position>* ImplementInterface::get_position(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Position>* out = NewArray<Position>();
  for (const auto& entry : account->position_book.positions_total.positions) {
    if (entry.second->volume > 0) out->push(static_cast<const Position&>(*entry.second));
  }
  return out;
}

}  // namespace VQApi
