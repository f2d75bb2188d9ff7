// The order side of the strategy runtime: the backtest account, the order
// functions, matching at the day's close, cancelling, closing and the
// queries of accounts, orders, reports, cash and positions.
//
// Orders are filled only in a backtest: an accepted order is filled whole,
// at once, at the close of its symbol's daily bar of the current day
// (backtest_now), at the time backtest_clock, with a commission of at least
// 5.0, and booked into the account. Every order is checked by what the book
// will do with it, whatever position effect it names: a buy that opens is
// checked against the cash available, a sell that closes against the
// quantity available (T+1), a buy that would close and a sell that would
// open are refused. The strategy hears on_order_status before the book
// changes and on_execution_report after.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/encoder.h"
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
// "入参：", " 合约不合法"
const char kInput[] = "\xC8\xEB\xB2\xCE\xA3\xBA";
const char kBadSymbol[] = " \xBA\xCF\xD4\xBC\xB2\xBB\xBA\xCF\xB7\xA8";
// "入参数量：", " 不合法"
const char kInputVolume[] = "\xC8\xEB\xB2\xCE\xCA\xFD\xC1\xBF\xA3\xBA";
const char kInvalid[] = " \xB2\xBB\xBA\xCF\xB7\xA8";
// " 数量=", " 价格="
const char kVolumeIs[] = " \xCA\xFD\xC1\xBF=";
const char kPriceIs[] = " \xBC\xDB\xB8\xF1=";
// "委托代码不存在"
const char kNoSuchSymbol[] = "\xCE\xAF\xCD\xD0\xB4\xFA\xC2\xEB\xB2\xBB\xB4\xE6\xD4\xDA";
// "可用资金[", "可用数量[", "] 不足\n"
const char kCashShort[] = "\xBF\xC9\xD3\xC3\xD7\xCA\xBD\xF0[";
const char kVolumeShort[] = "\xBF\xC9\xD3\xC3\xCA\xFD\xC1\xBF[";
const char kShort[] = "] \xB2\xBB\xD7\xE3\n";
// "]  暂不支持买平操作 \n", "]  暂不支持卖空操作 \n"
const char kBuyCloseRefused[] = "]  \xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xC2\xF2\xC6\xBD\xB2\xD9\xD7\xF7 \n";
const char kSellOpenRefused[] = "]  \xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xC2\xF4\xBF\xD5\xB2\xD9\xD7\xF7 \n";
// "持仓类型未知"
const char kUnknownPositionSide[] = "\xB3\xD6\xB2\xD6\xC0\xE0\xD0\xCD\xCE\xB4\xD6\xAA\n";
// "入参", then a field's name, "：" and its value, then why it is refused:
// " 超出范围 [lo, hi]", " 不能为负", " 不是有限数值", " 折合数量超出范围 [1, hi]".
const char kInputField[] = "\xC8\xEB\xB2\xCE";
const char kColon[] = "\xA3\xBA";
const char kOutOfRange[] = " \xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7 ";
const char kNegative[] = " \xB2\xBB\xC4\xDC\xCE\xAA\xB8\xBA";
const char kNotFinite[] = " \xB2\xBB\xCA\xC7\xD3\xD0\xCF\xDE\xCA\xFD\xD6\xB5";
const char kQuantityOutOfRange[] = " \xD5\xDB\xBA\xCF\xCA\xFD\xC1\xBF\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7 ";

constexpr int kStatusNotPlaced = 0;
constexpr int kStatusFilled = 3;
constexpr int kStatusCancelled = 5;
constexpr int kStatusRejected = 8;
constexpr int kExecTypeTrade = 15;
constexpr int kDurationBacktest = 3;
constexpr double kMinCommission = 5.0;

// A number as a text stream writes it by default.
template <class T>
std::string Num(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The side and effect words, in GBK like every text of order entry.
std::string SideEffectText(int side, int effect) {
  const std::string utf8 = BSOC2Str(side, effect);
  try {
    return vqbase::Encoder::utf82gbk(utf8);
  } catch (const vqbase::Encoder_Exception&) {
    return utf8;
  }
}

bool IsFinal(int status) { return status == 3 || status == 4 || status == 5 || status == 8 || status == 12; }

// 100 for the stocks of Shanghai and Shenzhen, else 1.
int TradingUnit(const char* symbol) {
  return std::strncmp(symbol, "SH.", 3) == 0 || std::strncmp(symbol, "SZ.", 3) == 0 ? 100 : 1;
}

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// Whole units of a quantity given in double: trunc(quantity / unit) * unit
// into `out`, 0 for less than one unit or not a number. False, with `out`
// 0, when the quantity does not fit an order's 32-bit volume.
bool WholeUnits(double quantity, int unit, int& out) {
  out = 0;
  const double units = std::trunc(quantity / unit);
  if (!(units > 0)) return true;
  if (units > std::floor(static_cast<double>(kInt32Max) / unit)) return false;
  out = static_cast<int>(units) * unit;
  return true;
}

// The same in integers, truncating toward zero.
bool WholeUnits(int64_t quantity, int unit, int& out) {
  out = 0;
  if (quantity > kInt32Max || quantity < kInt32Min) return false;
  out = static_cast<int>(quantity) / unit * unit;
  return true;
}

// Why the quantity field of an order's style cannot be used as it stands
// (beginning with a blank), or "" when it can: a volume beyond an int32, a
// negative target volume or one beyond an int32, an amount or ratio that is
// negative or not a finite number.
std::string QuantityFieldFault(const Order& order) {
  const std::string range = "[0, " + std::to_string(kInt32Max) + "]";
  const auto amount = [](double value) -> std::string {
    if (!std::isfinite(value)) return kNotFinite;
    if (value < 0) return kNegative;
    return "";
  };
  switch (order.order_style) {
    case 1:
      if (order.volume < kInt32Min) return kNegative;
      if (order.volume > kInt32Max)
        return kOutOfRange + std::string("[1, ") + std::to_string(kInt32Max) + "]";
      return "";
    case 2:
      return amount(order.value);
    case 3:
      return amount(order.percent);
    case 4:
      if (order.target_volume < 0) return kNegative;
      if (order.target_volume > kInt32Max) return kOutOfRange + range;
      return "";
    case 5:
      return amount(order.target_value);
    case 6:
      return amount(order.target_percent);
    default:
      return "";
  }
}

// The name and value of the quantity field of an order's style.
std::pair<const char*, std::string> QuantityField(const Order& order) {
  switch (order.order_style) {
    case 1:
      return {"volume", std::to_string(order.volume)};
    case 2:
      return {"value", Num(order.value)};
    case 3:
      return {"percent", Num(order.percent)};
    case 4:
      return {"target_volume", std::to_string(order.target_volume)};
    case 5:
      return {"target_value", Num(order.target_value)};
    default:
      return {"target_percent", Num(order.target_percent)};
  }
}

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
  AccountMgr account;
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

Order ImplementInterface::PlaceOrder(Order& order) {
  order.status = kStatusNotPlaced;
  const int64_t now_ms = backtest_now.load();
  const std::string when = BaseUtilT::ToDateTime(now_ms);
  if (!IsBackTestStrategy()) {
    AccessLog(kLogWarn, kRealtimeRefused);
    LogOwnBackMsg(kRealtimeRefused, when.c_str(), now_ms, kLogWarn);
    return order;
  }
  AccountMgr* account = GetAccountMgr(order.account_id);
  if (account == nullptr) return order;
  const std::string symbol = FieldText(order.symbol);
  // A quantity that does not fit is refused, never wrapped or cut.
  const auto refuse_field = [&](const std::string& fault) {
    const auto field = QuantityField(order);
    const std::string text = std::string(kInputField) + field.first + kColon + field.second + fault + "\n";
    AccessLog(kLogInfo, text);
    LogOwnBackMsg(text.c_str(), when.c_str(), now_ms, kLogWarn);
    order.status = kStatusRejected;
    CopyText(order.ord_rej_reason_detail, text);
    return order;
  };
  const std::string fault = QuantityFieldFault(order);
  if (!fault.empty()) return refuse_field(fault);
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
  const auto day = map_market_time_bar_data.find(now_ms);
  if (day == map_market_time_bar_data.end()) return order;
  const auto bar = day->second.find(symbol);
  if (bar == day->second.end() || !bar->second) {
    const std::string text = when + symbol + kNoMarketData;
    AccessLog(kLogWarn, text);
    LogOwnBackMsg(text.c_str(), when.c_str(), now_ms, kLogWarn);
    return order;
  }
  const double close = static_cast<double>(bar->second->close);
  const int unit = TradingUnit(symbol.c_str());
  const double balance = shared_cash->balance;
  int quantity = 0;
  int side = order.side;
  int effect = order.position_effect;
  // A target above the position buys the difference, one at or below it
  // sells the difference back (close). Amounts are compared with the
  // position's market value at this close, not with what it cost.
  const auto toward_target = [&](double target, double held, bool have) {
    if (!have) return WholeUnits(target / close, unit, quantity);
    if (target > held) return WholeUnits((target - held) / close, unit, quantity);
    side = OppositeOrderside(order.side);
    effect = 2;
    return WholeUnits((held - target) / close, unit, quantity);
  };
  StockPosition* held = account->GetPosition(symbol.c_str(), order.position_side);
  const double market_value = held != nullptr ? static_cast<double>(held->volume) * close : 0.0;
  bool fits = true;
  switch (order.order_style) {
    case 2:
      fits = WholeUnits(order.value / close, unit, quantity);
      break;
    case 3:
      fits = WholeUnits(balance * order.percent / close, unit, quantity);
      break;
    case 4: {
      const int64_t target = order.target_volume;
      if (held == nullptr) {
        fits = WholeUnits(target, unit, quantity);
      } else if (target > held->volume) {
        fits = WholeUnits(target - held->volume, unit, quantity);
      } else {
        fits = WholeUnits(held->volume - target, unit, quantity);
        side = OppositeOrderside(order.side);
        effect = 2;
      }
      break;
    }
    case 5:
      fits = toward_target(order.target_value, market_value, held != nullptr);
      break;
    case 6:
      fits = toward_target(balance * order.target_percent, market_value, held != nullptr);
      break;
  }
  if (!fits) return refuse_field(kQuantityOutOfRange + std::string("[1, ") + std::to_string(kInt32Max) + "]");
  if (quantity <= 0) return order;
  Order placed =
      InsertOrder(symbol.c_str(), quantity, side, order.order_type, effect, order.price, order.account_id);
  placed.order_style = order.order_style;
  switch (order.order_style) {
    case 2:
      placed.value = order.value;
      break;
    case 3:
      placed.percent = order.percent;
      break;
    case 4:
      placed.target_volume = order.target_volume;
      break;
    case 5:
      placed.target_value = order.target_value;
      break;
    case 6:
      placed.target_percent = order.target_percent;
      break;
  }
  return placed;
}

// ---- Matching --------------------------------------------------------------

std::string ImplementInterface::CheckOrder(const AccountMgr& account, const char* symbol, int volume,
                                           int side, int position_effect, float close) {
  const std::string head = SideEffectText(side, position_effect) + " " + symbol + kVolumeIs + Num(volume) +
                           kPriceIs + Num(close) + ":";
  // What the book does with it: effect 1 opens the order's own side, a buy
  // with effect 0 opens long, everything else closes the opposite side.
  const bool opens = position_effect == 1 || (position_effect == 0 && side == 1);
  if (side == 1 && opens) {
    if (static_cast<float>(volume) * close > shared_cash->available) {
      return head + kCashShort + Num(shared_cash->available) + kShort;
    }
    return "";
  }
  if (side == 1) return head + kBuyCloseRefused;
  if (opens) return head + kSellOpenRefused;
  const StockPosition* held = account.GetPosition(symbol, OppositeOrderside(side));
  const int64_t available = held != nullptr ? held->available : 0;
  if (volume > available) return head + kVolumeShort + Num(available) + kShort;
  return "";
}

Order ImplementInterface::InsertOrder(const char* symbol, int volume, int side, int order_type,
                                      int position_effect, double price, const char* account_text) {
  // The order's log lines reach the log writer together, in one wake-up.
  const LogHelp::Batch log_lines;
  if (side == 0) side = 1;
  Order order = ZeroOrder();
  CopyText(order.symbol, symbol);
  order.side = side;
  order.volume = volume;
  order.price = price;
  order.order_type = order_type;
  order.position_effect = position_effect;
  order.status = kStatusRejected;
  if (account_text != nullptr) CopyText(order.account_id, account_text);
  const auto reject = [&order](const std::string& text) {
    AccessLog(kLogInfo, text);
    CopyText(order.ord_rej_reason_detail, text);
    return order;
  };

  if (!IsBackTestStrategy()) return reject(std::string(kNotBacktest) + "\n");
  if (!IsCustomerCodeLegal(symbol)) return reject(std::string(kInput) + symbol + kBadSymbol + "\n");
  if (volume <= 0) return reject(std::string(kInputVolume) + Num(volume) + kInvalid + "\n");
  BackCheckSymbolAndFill(symbol, "1d");
  const std::string words = SideEffectText(side, position_effect);
  AccessLog(kLogInfo, words + " " + kInput + symbol + kVolumeIs + Num(volume) + kPriceIs + Num(price) + "\n");
  const int64_t clock_ms = backtest_clock.load();
  const std::string when = BaseUtilT::ToDateTime(clock_ms);

  AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return order;
  const auto day = map_market_time_bar_data.find(backtest_now.load());
  if (day == map_market_time_bar_data.end()) return order;
  const auto bar = day->second.find(symbol);
  if (bar == day->second.end() || !bar->second) {
    const std::string text =
        words + " " + symbol + kVolumeIs + Num(volume) + kPriceIs + Num(price) + ":" + kNoSuchSymbol + "\n";
    LogOwnBackMsg(text.c_str(), when.c_str(), clock_ms, kLogError);
    return order;
  }
  const float close = bar->second->close;
  const std::string refused = CheckOrder(*account, symbol, volume, side, position_effect, close);
  if (!refused.empty()) {
    LogOwnBackMsg(refused.c_str(), when.c_str(), clock_ms, kLogWarn);
    return reject(refused);
  }

  const double fill_price = static_cast<double>(close);
  const double amount = fill_price * volume;
  CopyText(order.strategy_id, strategy_id);
  CopyText(order.account_id, account->position_book.account_id);
  CopyText(order.account_name, account->position_book.account_name);
  CopyText(order.cl_ord_id, client_order_text);
  CopyText(order.order_id, std::to_string(++order_counter));
  CopyText(order.ex_ord_id, std::to_string(++ex_order_counter));
  order.position_side = side;
  order.order_duration = kDurationBacktest;
  order.status = kStatusFilled;
  order.price = fill_price;
  order.value = amount;
  order.filled_volume = volume;
  order.filled_vwap = fill_price;
  order.filled_amount = amount;
  const double commission = amount * running_para.commission_ratio;
  order.filled_commission = commission < kMinCommission ? kMinCommission : commission;
  order.created_at = order.updated_at = clock_ms;
  account->position_book.DoOrder(&order);
  on_order_status(&order);

  const std::string filled =
      words + " " + symbol + kVolumeIs + Num(volume) + kPriceIs + Num(fill_price) + "\n";
  AccessLog(kLogInfo, filled);
  LogOwnBackMsg(filled.c_str(), when.c_str(), clock_ms, kLogInfo);

  ExecRpt report;
  std::memset(&report, 0, sizeof report);
  CopyText(report.strategy_id, order.strategy_id);
  CopyText(report.account_id, order.account_id);
  CopyText(report.account_name, order.account_name);
  CopyText(report.cl_ord_id, order.cl_ord_id);
  CopyText(report.order_id, std::to_string(order_counter.load()));
  CopyText(report.exec_id, std::to_string(++exec_counter));
  CopyText(report.symbol, symbol);
  report.position_effect = position_effect;
  report.side = side;
  report.exec_type = kExecTypeTrade;
  report.price = fill_price;
  report.volume = volume;
  report.amount = amount;
  report.cost = amount;
  report.commission = order.filled_commission;
  report.created_at = clock_ms;
  account->position_book.DoTrade(&report);
  on_execution_report(&report);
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
  for (Order& order : account->position_book.today_orders) {
    if (FieldText(order.cl_ord_id) == id && !IsFinal(order.status)) order.status = kStatusCancelled;
  }
  return 0;
}

int ImplementInterface::order_cancel_all() {
  if (!IsBackTestStrategy()) return 0;
  for (AccountMgr& account : accounts) {
    for (Order& order : account.position_book.today_orders) {
      if (!IsFinal(order.status)) order.status = kStatusCancelled;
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
  for (const Order& order : account->position_book.history_orders) out->push(order);
  return out;
}

DataArray<Order>* ImplementInterface::get_unfinished_orders(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<Order>* out = NewArray<Order>();
  for (const Order& order : account->position_book.history_orders) {
    if (!IsFinal(order.status)) out->push(order);
  }
  return out;
}

DataArray<ExecRpt>* ImplementInterface::get_execution_reports(const char* account_text) {
  const AccountMgr* account = GetAccountMgr(account_text);
  if (account == nullptr) return nullptr;
  MyDataArray<ExecRpt>* out = NewArray<ExecRpt>();
  for (const ExecRpt& report : account->position_book.history_reports) out->push(report);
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
