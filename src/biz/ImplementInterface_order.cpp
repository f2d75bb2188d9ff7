// The order side of the strategy runtime: the backtest account, the order
// functions, matching at the day's close, cancelling, closing and the
// queries of accounts, orders, reports, cash and positions.
//
// Orders are filled only in a backtest, against the close of the symbol's
// daily bar of the current day (the replay's Now), at its Clock.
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

// The whole struct is cleared, so its text fields start as empty strings and its numbers as 0.
// NewOrder relies on this for every field it does not set.
Order ZeroOrder() {
  Order order;
  std::memset(&order, 0, sizeof order);
  return order;
}

// The array is allocated with new and handed out as a raw pointer. The queries below keep no copy
// of that pointer, so whoever receives a query's result has to release it.
template <class T>
MyDataArray<T>* NewArray() {
  return new MyDataArray<T>();
}

}  // namespace

// ---- The backtest account --------------------------------------------------

void ImplementInterface::AddDefaultAccount() {
  // The account is built on history_pool, which is why ResetBacktest clears accounts before it
  // releases the pool. RunBackTesting calls this right after that reset, so a run starts with this
  // one account.
  AccountMgr account(&history_pool);
  CopyText(account.account_id, kDefaultAccount);
  CopyText(account.account_name, kDefaultName);
  CopyText(account.intro, kDefaultIntro);
  CopyText(account.comment, kDefaultIntro);
  account.state = kDefaultState;
  account.SetUsrApi(user_api);
  // The cash record carries the account's id and name as well; FinishBacktest later passes
  // shared_cash->account_id to the computation of the figures.
  CopyText(shared_cash->account_id, account.account_id);
  CopyText(shared_cash->account_name, account.account_name);
  // The account receives the pointer to the runtime's cash record. The initial cash is not in it
  // yet: RunBackTesting writes it through shared_cash once this function has returned.
  account.SetCash(shared_cash);
  account.SetBackResult(&backtest_result);
  CopyText(account.position_book.account_id, account.account_id);
  CopyText(account.position_book.account_name, account.account_name);
  CopyText(account.position_book.strategy_id, strategy_id);
  // The container stores a copy of this local, so everything set above must be in place before
  // this line. Later changes have to go to the stored element, as found by GetAccountMgr.
  accounts.push_back(account);
}

// A null or empty id means the default account; any other id must match exactly, and an unknown
// one gives null. The pointer leads into accounts, so it must not be kept across ResetBacktest or
// an addition to the container.
AccountMgr* ImplementInterface::GetAccountMgr(const char* account) {
  const char* id = account != nullptr && account[0] != '\0' ? account : kDefaultAccount;
  for (AccountMgr& candidate : accounts) {
    if (FieldText(candidate.account_id) == id) return &candidate;
  }
  return nullptr;
}

// Unlike the other queries, this one never returns null: without accounts the caller gets an empty
// array.
DataArray<Account>* ImplementInterface::get_accounts() {
  MyDataArray<Account>* out = NewArray<Account>();
  // The cast passes on just the Account part of the manager; the position book and the cash
  // pointer stay inside the runtime.
  for (const AccountMgr& account : accounts) out->push(static_cast<const Account&>(account));
  return out;
}

// ---- The order functions ---------------------------------------------------

namespace {

// An order of a style as the order functions build it; the quantity field
// of the style is the caller's to set.
Order NewOrder(const char* symbol, int style, int side, int order_type, int position_effect, double price,
               const char* account) {
  // Starting from a zeroed order leaves the quantity fields of the other styles at 0. A null
  // account leaves account_id empty, which GetAccountMgr later resolves to the default account.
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

// Each order function pairs a style number with the one quantity field that belongs to it: 1
// volume, 2 value, 3 percent, and 4 to 6 the same three as targets. Number and field must be
// changed together. The outcome is read from the returned order's status, not from an error code.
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
  // The percentage goes in as the caller gave it; there is no scaling or range check at this
  // point.
  order.percent = percent;
  return PlaceOrder(order);
}

namespace {

// The side a target order takes from its position side (1 long: buy, 2
// short: sell). Any other position side is refused with the order's
// fields; 0 is also reported as of old.
void TargetSide(Order& order, int position_side) {
  order.position_side = position_side;
  if (position_side == 0) AccessLog(kLogWarn, kUnknownPositionSide);
  // The codes of position side and order side coincide here, so the value is simply copied:
  // position side 2 gives side 2. With position side 3 the side stays at the 0 that the target
  // functions pass to NewOrder.
  if (position_side == 1 || position_side == 2) order.side = position_side;
}

}  // namespace

// A target order names the position wanted, not a direction, so side and position effect go in as
// 0. TargetSide must fill in the side before PlaceOrder hands the order on.
Order ImplementInterface::order_target_volume(const char* symbol, int volume, int position_side,
                                              int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 4, 0, order_type, 0, price, account);
  order.target_volume = volume;
  TargetSide(order, position_side);
  return PlaceOrder(order);
}

Order ImplementInterface::order_target_value(const char* symbol, double value, int position_side,
                                             int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 5, 0, order_type, 0, price, account);
  order.target_value = value;
  TargetSide(order, position_side);
  return PlaceOrder(order);
}

Order ImplementInterface::order_target_percent(const char* symbol, double percent, int position_side,
                                               int order_type, double price, const char* account) {
  Order order = NewOrder(symbol, 6, 0, order_type, 0, price, account);
  order.target_percent = percent;
  TargetSide(order, position_side);
  return PlaceOrder(order);
}

// The common path of the six order functions above. The order is taken by reference because
// EnterOrder may write a refusal back into it. Outside a backtest the order comes back not placed,
// and the refusal is logged with the replay's Now as its time.
Order ImplementInterface::PlaceOrder(Order& order) {
  order.status = BacktestBroker::kNotPlaced;
  if (!IsBackTestStrategy()) {
    const int64_t now_ms = replay.Now();
    const std::string& when = placed_time_text.Of(now_ms);
    AccessLog(kLogWarn, kRealtimeRefused);
    LogOwnBackMsg(kRealtimeRefused, when.c_str(), now_ms, kLogWarn);
    return order;
  }
  AccountMgr* account = GetAccountMgr(order.account_id);
  // An unknown account ends here without a log line, and the order keeps the status kNotPlaced. It
  // never reaches CountRefusal, so it is missing from the totals of WarnRefusals.
  if (account == nullptr) return order;
  return EnterOrder(order, *account);
}

// The volume order used by order_close_all. It differs from order_volume in starting from the
// broker's own NewOrder, whose status is what the two early returns give back, and in putting the
// reason into the order when the run is no backtest.
Order ImplementInterface::InsertOrder(const char* symbol, int volume, int side, int order_type,
                                      int position_effect, double price, const char* account_text) {
  Order order =
      BacktestBroker::NewOrder(symbol, volume, side, order_type, position_effect, price, account_text);
  if (!IsBackTestStrategy()) {
    const std::string text = std::string(kNotBacktest) + "\n";
    AccessLog(kLogInfo, text);
    CopyText(order.ord_rej_reason_detail, text);
    return order;
  }
  AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return order;  // rejected, no detail
  // Only now, with an account found, does the order leave its initial status and take the same
  // shape as one from order_volume: not placed, style 1.
  order.status = BacktestBroker::kNotPlaced;
  order.order_style = 1;
  return EnterOrder(order, *account);
}

// ---- Order entry -------------------------------------------------------------

namespace {

// What the runtime does while the broker books a fill: on_order_status and
// the fill's log lines, then on_execution_report.
class FillEvents final : public BacktestBroker::Listener {
 public:
  // The time text is kept as a reference, so the string passed in must outlive this object.
  // EnterOrder holds it as a local for the whole call.
  FillEvents(ImplementInterface& runtime, const std::string& when, int64_t clock_ms)
      : runtime(runtime), when(when), clock_ms(clock_ms) {}

  void OrderFilled(Order& order) override {
    // What the order is filled as, read before the strategy sees it.
    const int side = order.side;
    const int effect = order.position_effect;
    const std::string symbol = FieldText(order.symbol);
    const std::string volume = OrderNumber(static_cast<int>(order.volume));
    const std::string price = OrderNumber(order.price);
    const std::string filled = OrderLine(SideEffectText(side, effect), "", symbol, volume, price, "\n");
    // The strategy gets a pointer to the order itself and may write to it. The log lines below use
    // the texts taken above and so still show what was filled.
    runtime.on_order_status(&order);
    AccessLog(kLogInfo, std::string(filled));
    runtime.LogOwnBackMsg(filled, OrderLineUtf8(side, effect, symbol, volume, price), when.c_str(), clock_ms,
                          kLogInfo);
  }
  void TradeBooked(ExecRpt& report) override { runtime.on_execution_report(&report); }

 private:
  ImplementInterface& runtime;
  const std::string& when;
  int64_t clock_ms;
};

}  // namespace

// The runtime's steps of order entry: the bars that size and fill an order
// (a symbol not yet subscribed is loaded first) and the log lines of those
// steps.
class ImplementInterface::OrderDesk final : public BacktestBroker::Desk {
 public:
  // There are two pairs of time and text: the placing time stamps the messages about sizing, the
  // fill clock those about filling. Both texts are references and must outlive the desk.
  OrderDesk(ImplementInterface& runtime, const std::string& placed_when, int64_t now_ms,
            const std::string& filled_when, int64_t clock_ms)
      : runtime(runtime),
        placed_when(placed_when),
        now_ms(now_ms),
        filled_when(filled_when),
        clock_ms(clock_ms) {}

  // Looks up the close in the bars already loaded for the current day. It does not load a missing
  // symbol, as FillingClose does. On false, close is left untouched; a missing bar is logged, a
  // missing day is not.
  bool SizingClose(const Order& order, double& close) override {
    const BacktestReplay::BarsBySymbol* day = runtime.replay.CurrentDayBars();
    if (day == nullptr) return false;
    const std::string symbol = FieldText(order.symbol);
    const auto bar = day->find(symbol);
    // A symbol may be listed with an empty pointer; that counts as having no bar.
    if (bar == day->end() || !bar->second) {
      const std::string text = placed_when + symbol + kNoMarketData;
      AccessLog(kLogWarn, text);
      runtime.LogOwnBackMsg(text.c_str(), placed_when.c_str(), now_ms, kLogWarn);
      return false;
    }
    close = static_cast<double>(bar->second->close);
    return true;
  }

  bool FillingClose(const Order& order, float& close) override {
    const std::string symbol = FieldText(order.symbol);
    // Only the log lines use this int; the order's own volume stays as it is.
    const int volume = static_cast<int>(order.volume);
    // This has to come before the lookup below: a symbol ordered for the first time has no bars
    // until it is loaded here, and the fill would otherwise be refused.
    runtime.BackCheckSymbolAndFill(symbol.c_str(), "1d");
    const std::string& words = SideEffectText(order.side, order.position_effect);
    // The input line is written before the bar is looked up, so an order that then fails for want
    // of a bar still leaves a trace of what was asked.
    AccessLog(kLogInfo,
              OrderLine(words, kOrderInput, symbol, OrderNumber(volume), OrderNumber(order.price), "\n"));
    const BacktestReplay::BarsBySymbol* day = runtime.replay.CurrentDayBars();
    if (day == nullptr) return false;
    const auto bar = day->find(symbol);
    if (bar == day->end() || !bar->second) {
      const std::string text =
          OrderLine(words, "", symbol, OrderNumber(volume), OrderNumber(order.price), ":") + kNoSuchSymbol +
          "\n";
      runtime.LogOwnBackMsg(text.c_str(), filled_when.c_str(), clock_ms, kLogError);
      return false;
    }
    close = bar->second->close;
    return true;
  }

 private:
  ImplementInterface& runtime;
  const std::string& placed_when;
  int64_t now_ms;
  const std::string& filled_when;
  int64_t clock_ms;
};

// Hands the order to the broker and turns its answer into log lines and the returned order. The
// broker calls back into the desk for closes and into the events for a fill, so the strategy's
// callbacks run before Enter returns. Only a refused order goes on past that point: it is logged
// by its reason, written back to the request where that applies, and counted.
Order ImplementInterface::EnterOrder(Order& request, AccountMgr& account) {
  // The order's log lines reach the log writer together, in one wake-up.
  const LogHelp::Batch log_lines;
  const int64_t now_ms = replay.Now();
  const int64_t clock_ms = replay.Clock();
  // The desk and the events hold references to these two strings, so they are locals that live
  // until the broker is done.
  const std::string placed_when = placed_time_text.Of(now_ms);
  const std::string filled_when = filled_time_text.Of(clock_ms);
  OrderDesk desk(*this, placed_when, now_ms, filled_when, clock_ms);
  FillEvents events(*this, filled_when, clock_ms);
  BacktestBroker::Entry entry = broker.Enter(request, account, *shared_cash, desk, clock_ms, &events);
  if (!entry.refusal.refused()) return entry.order;
  const std::string& text = entry.refusal.text;
  switch (entry.refusal.why) {
    case BacktestBroker::Why::kField:
      // A style outside 1 to 6 gets its own message at error level in place of the broker's text:
      // style 7 is reported as unsupported, while style 3 with another bad field gets the text of
      // the refusal.
      if (request.order_style < 1 || request.order_style > 6) {
        const std::string style_text = placed_when + FieldText(request.symbol) + kStyleRefused;
        AccessLog(kLogError, style_text);
        LogOwnBackMsg(style_text.c_str(), placed_when.c_str(), now_ms, kLogError);
      } else {
        AccessLog(kLogInfo, text);
        LogOwnBackMsg(text.c_str(), placed_when.c_str(), now_ms, kLogWarn);
      }
      break;
    // These two reasons go to the running log only; the other logged refusals also pass through
    // LogOwnBackMsg.
    case BacktestBroker::Why::kSymbol:
    case BacktestBroker::Why::kVolume:
      AccessLog(kLogInfo, text);
      break;
    case BacktestBroker::Why::kNoBar:
      break;  // the desk wrote its line
    default:  // what the book would not take
      // The order had reached the book by then, so the line carries the fill clock and not the
      // placing time.
      LogOwnBackMsg(text.c_str(), filled_when.c_str(), clock_ms, kLogWarn);
      AccessLog(kLogInfo, text);
      break;
  }
  // When the refusal does not concern the request as given, only the returned order carries it and
  // the caller's own order keeps its status.
  if (entry.of_request) {
    // Refused as given: the caller's order says so too.
    request.status = entry.order.status;
    CopyText(request.ord_rej_reason_detail, text);
  }
  // Every refusal from the broker is counted, including the one for a missing bar that the switch
  // passes over.
  CountRefusal(entry.refusal, request, placed_when);
  return entry.order;
}

// ---- The refusals of a run ----------------------------------------------------

namespace {

// A refusal's text without its line end and trailing blanks.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Keeps one note per reason: a running count and the text of the first case. This bounds the final
// warning however many orders a run has refused.
void ImplementInterface::CountRefusal(const BacktestBroker::Refusal& refusal, const Order& request,
                                      const std::string& when) {
  RefusalNote& note = refusals[refusal.why];
  // The count rises on each call, but only the first goes on. The first refusal finds 0 and stores
  // its text; the second finds 1, leaves 2 behind and returns.
  if (note.count++ > 0) return;
  // The day, the symbol and the style, then the refusal itself.
  const std::string head = when.substr(0, 10) + " " + FieldText(request.symbol) + " order_style " +
                           std::to_string(request.order_style) + ": ";
  // The text is kept in both encodings because Tell gives the UTF-8 one to run_warning, or the GBK
  // one to the console when no such handler is set.
  note.first_gbk = head + Trimmed(refusal.text);
  note.first_utf8 = head + Trimmed(Utf8OrSame(refusal.text));
}

// Sums up the refusals at the end of a run and says nothing if there were none. RunBackTesting
// calls it after FinishBacktest, and only if the run has not ended by an error.
void ImplementInterface::WarnRefusals() {
  if (refusals.empty()) return;
  int total = 0;
  // With three refusals for one reason and one for another, the total is 4: the head reads "4
  // orders were refused" and two lines follow, starting with "3 x" and "1 x".
  for (const auto& entry : refusals) total += entry.second.count;
  const std::string head = std::to_string(total) + (total == 1 ? " order was" : " orders were") +
                           " refused in this backtest (status 8; the reason is in ord_rej_reason_detail):";
  std::string utf8 = head;
  std::string gbk = head;
  for (const auto& entry : refusals) {
    // This part is added unchanged to both texts, so the words from WhyText must read the same in
    // GBK and in UTF-8.
    const std::string reason = "\n  " + std::to_string(entry.second.count) + " x " +
                               BacktestBroker::WhyText(entry.first) + "; the first: ";
    utf8 += reason + entry.second.first_utf8;
    gbk += reason + entry.second.first_gbk;
  }
  const int64_t clock_ms = replay.Clock();
  // The two calls take the encodings in opposite order: GBK first here, UTF-8 first in Tell.
  LogOwnBackMsg(gbk + "\n", utf8 + "\n", filled_time_text.Of(clock_ms).c_str(), clock_ms, kLogWarn);
  Tell(utf8, gbk);
}

// ---- Bars of symbols ordered before they were subscribed ------------------

void ImplementInterface::BackCheckSymbolAndFill(const char* symbol, const char* frequency) {
  const std::string code = symbol != nullptr ? symbol : "";
  // Subscribing comes first and also serves as the check, so a symbol is loaded at most once
  // through here. A later order for it does not try again, even if the load brought no bars.
  if (!get_sub(frequency != nullptr ? frequency : "")->SubAdd(code)) return;  // subscribed already

  replay.LoadSymbol(code, strategy.load());
}

// ---- Cancelling and closing ------------------------------------------------

int ImplementInterface::order_cancel(const char* cl_ord_id, const char* account_text) {
  // The result is 0 on every path, so it does not tell whether an order was cancelled; the status
  // of the orders does.
  if (!IsBackTestStrategy()) return 0;
  AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return 0;
  const std::string id = cl_ord_id != nullptr ? cl_ord_id : "";
  // The walk covers today's orders only and does not stop at a match. A null id is looked up as an
  // empty one, and an order whose status is already final keeps it.
  for (Order& order : account->position_book.today_orders()) {
    if (FieldText(order.cl_ord_id) == id && !BacktestBroker::IsFinal(order.status))
      order.status = BacktestBroker::kCancelled;
  }
  return 0;
}

// Marks every order of today that is not yet final as cancelled, in all accounts. Only the status
// changes: no callback is made, and cash and positions are not touched here.
int ImplementInterface::order_cancel_all() {
  if (!IsBackTestStrategy()) return 0;
  for (AccountMgr& account : accounts) {
    for (Order& order : account.position_book.today_orders()) {
      if (!BacktestBroker::IsFinal(order.status)) order.status = BacktestBroker::kCancelled;
    }
  }
  return 0;
}

// Sends one closing order for each open position through InsertOrder, so closing is checked,
// filled and logged like any other order. The returned orders are dropped; a refusal shows in the
// log and in the count of the run.
int ImplementInterface::order_close_all() {
  if (!IsBackTestStrategy()) return 0;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // Copies: a fill may touch the book that is being walked.
    const auto positions = accounts[i].position_book.positions_total.positions;
    const std::string account_id = FieldText(accounts[i].account_id);
    // The copied map still points to the book's own position records. The walk is therefore not
    // disturbed by changes to the book's map, while each volume is read as it stands when its turn
    // comes.
    for (const auto& entry : positions) {
      const StockPosition& p = *entry.second;
      if (p.volume <= 0) continue;
      // InsertOrder takes an int, so larger volumes are capped: of 3,000,000,000 the order asks
      // for 2,147,483,647, and the other 852,516,353 are not part of it.
      const int volume = p.volume > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                        : static_cast<int>(p.volume);
      // The side is the reverse of the one the position is held on. The temporary string from
      // FieldText lives until the call has returned, so its pointer stays valid throughout.
      InsertOrder(FieldText(p.symbol).c_str(), volume, OppositeOrderside(p.side), 2, 2, 0.0,
                  account_id.c_str());
    }
  }
  return 0;
}

// ---- Queries ---------------------------------------------------------------

DataArray<Order>* ImplementInterface::get_orders(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  // Null means that the account is unknown; a known account without orders gives an empty array.
  // Callers have to tell the two apart, here and in the queries below.
  if (account == nullptr) return nullptr;
  MyDataArray<Order>* out = NewArray<Order>();
  for (const Order& order : account->position_book.history_orders()) out->push(order);
  return out;
}

DataArray<Order>* ImplementInterface::get_unfinished_orders(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Order>* out = NewArray<Order>();
  // The filter runs over the whole history and not just today's orders, which are the ones the
  // cancel functions work on.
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

// A known account gives exactly one record; if it has no cash attached, that record is all zero,
// so the caller can read the first element without checking the size.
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
    // Entries with no volume left may still be in the map and are skipped, as in order_close_all.
    // The cast passes on only the Position part of the stored record.
    if (entry.second->volume > 0) out->push(static_cast<const Position&>(*entry.second));
  }
  return out;
}

}  // namespace VQApi
