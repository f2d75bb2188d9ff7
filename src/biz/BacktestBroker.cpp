#include "biz/BacktestBroker.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "biz/OrderTexts.h"
#include "biz/PositionDetail.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {

// " 合约不合法"
const char kBadSymbol[] = " \xBA\xCF\xD4\xBC\xB2\xBB\xBA\xCF\xB7\xA8";
// "入参数量：", " 不合法"
const char kInputVolume[] = "\xC8\xEB\xB2\xCE\xCA\xFD\xC1\xBF\xA3\xBA";
const char kInvalid[] = " \xB2\xBB\xBA\xCF\xB7\xA8";
// "可用资金[", "可用数量[", "] 不足\n"
const char kCashShort[] = "\xBF\xC9\xD3\xC3\xD7\xCA\xBD\xF0[";
const char kVolumeShort[] = "\xBF\xC9\xD3\xC3\xCA\xFD\xC1\xBF[";
const char kShort[] = "] \xB2\xBB\xD7\xE3\n";
// "]  暂不支持买平操作 \n", "]  暂不支持卖空操作 \n"
const char kBuyCloseRefused[] = "]  \xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xC2\xF2\xC6\xBD\xB2\xD9\xD7\xF7 \n";
const char kSellOpenRefused[] = "]  \xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xC2\xF4\xBF\xD5\xB2\xD9\xD7\xF7 \n";
// "入参", then a field's name, "：" and its value, then why it is refused:
// " 超出范围 [lo, hi]", " 不能为负", " 不是有限数值", " 折合数量超出范围 [1, hi]".
const char kInputField[] = "\xC8\xEB\xB2\xCE";
const char kColon[] = "\xA3\xBA";
const char kOutOfRange[] = " \xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7 ";
const char kNegative[] = " \xB2\xBB\xC4\xDC\xCE\xAA\xB8\xBA";
const char kNotFinite[] = " \xB2\xBB\xCA\xC7\xD3\xD0\xCF\xDE\xCA\xFD\xD6\xB5";
const char kQuantityOutOfRange[] = " \xD5\xDB\xBA\xCF\xCA\xFD\xC1\xBF\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7 ";
// " 当日无行情数据": the current day has no bar of the symbol.
const char kNoBarToday[] = " \xB5\xB1\xC8\xD5\xCE\xDE\xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD";

constexpr int kExecTypeTrade = 15;
constexpr int kDurationBacktest = 3;
constexpr int kEffectClose = 2;
constexpr double kMinCommission = 5.0;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// 100 for the stocks of Shanghai and Shenzhen, else 1.
int TradingUnit(const char* symbol) {
  return std::strncmp(symbol, "SH.", 3) == 0 || std::strncmp(symbol, "SZ.", 3) == 0 ? 100 : 1;
}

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

// Why an amount or a ratio cannot be used (beginning with a blank), or "".
std::string AmountFault(double value) {
  if (!std::isfinite(value)) return kNotFinite;
  if (value < 0) return kNegative;
  return "";
}

// Why the quantity field of an order's style cannot be used as it stands
// (beginning with a blank), or "" when it can.
std::string QuantityFieldFault(const Order& order) {
  switch (order.order_style) {
    case 1:
      if (order.volume < kInt32Min) return kNegative;
      if (order.volume > kInt32Max)
        return kOutOfRange + std::string("[1, ") + std::to_string(kInt32Max) + "]";
      return "";
    case 2:
      return AmountFault(order.value);
    case 3:
      return AmountFault(order.percent);
    case 4:
      if (order.target_volume < 0) return kNegative;
      if (order.target_volume > kInt32Max)
        return kOutOfRange + std::string("[0, ") + std::to_string(kInt32Max) + "]";
      return "";
    case 5:
      return AmountFault(order.target_value);
    case 6:
      return AmountFault(order.target_percent);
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
      return {"value", OrderNumber(order.value)};
    case 3:
      return {"percent", OrderNumber(order.percent)};
    case 4:
      return {"target_volume", std::to_string(order.target_volume)};
    case 5:
      return {"target_value", OrderNumber(order.target_value)};
    default:
      return {"target_percent", OrderNumber(order.target_percent)};
  }
}

// "入参", the field's name, "：", its value and why it is refused.
std::string FieldRefusal(const char* name, const std::string& value, const std::string& fault) {
  return std::string(kInputField) + name + kColon + value + fault + "\n";
}

// The refusal of the order's quantity field for `fault`.
std::string FieldRefusal(const Order& order, const std::string& fault) {
  const auto field = QuantityField(order);
  return FieldRefusal(field.first, field.second, fault);
}

// The refusal of an int field outside [lo, hi], or "".
std::string RangeRefusal(const char* name, int value, int lo, int hi) {
  if (value >= lo && value <= hi) return "";
  return FieldRefusal(name, std::to_string(value),
                      kOutOfRange + ("[" + std::to_string(lo) + ", " + std::to_string(hi) + "]"));
}

// What sizing toward a target makes: the quantity and the side and effect
// it is placed with.
struct Toward {
  int volume = 0;
  int side = 0;
  int position_effect = 0;
};

// Sizes toward a target amount against what is held (its market value): a
// target above it buys the difference, one at or below it sells the
// difference back; without a position the whole target is bought. False
// when the quantity does not fit.
bool TowardTarget(double target, double held_value, bool have, double close, int unit, int order_side,
                  Toward& out) {
  if (!have) return WholeUnits(target / close, unit, out.volume);
  if (target > held_value) return WholeUnits((target - held_value) / close, unit, out.volume);
  out.side = OppositeOrderside(order_side);
  out.position_effect = kEffectClose;
  return WholeUnits((held_value - target) / close, unit, out.volume);
}

// The same for a target volume, in integers.
bool TowardTargetVolume(int64_t target, const StockPosition* held, int unit, int order_side, Toward& out) {
  if (held == nullptr) return WholeUnits(target, unit, out.volume);
  if (target > held->volume) return WholeUnits(target - held->volume, unit, out.volume);
  out.side = OppositeOrderside(order_side);
  out.position_effect = kEffectClose;
  return WholeUnits(held->volume - target, unit, out.volume);
}

}  // namespace

const char* BacktestBroker::WhyText(Why why) {
  switch (why) {
    case Why::kNone:
      return "not refused";
    case Why::kField:
      return "a field of the order cannot be used (its style, side, position effect or side, or its "
             "quantity)";
    case Why::kSymbol:
      return "the symbol is not a tradable stock code of SH or SZ";
    case Why::kVolume:
      return "the volume is not above 0";
    case Why::kNoBar:
      return "no bar of the symbol on the day";
    case Why::kCash:
      return "not enough cash available (orders fill in the order they are placed: sell first)";
    case Why::kAvailable:
      return "not enough quantity available to sell (what is bought sells from the next day on)";
    case Why::kBuyClose:
      return "buy to close is not supported";
    case Why::kSellOpen:
      return "sell to open (short selling) is not supported";
  }
  return "";
}

bool BacktestBroker::IsFinal(int status) {
  return status == 3 || status == 4 || status == 5 || status == 8 || status == 12;
}

BacktestBroker::BacktestBroker(const StrategyPara& settings, const std::string& strategy_id)
    : settings(settings), strategy_id(strategy_id) {}

void BacktestBroker::Reset() {
  order_counter.store(1);
  ex_order_counter.store(1);
  exec_counter.store(1);
}

// ---- Sizing ------------------------------------------------------------------

std::string BacktestBroker::CheckFields(const Order& order) {
  std::string refusal = RangeRefusal("order_style", order.order_style, 1, 6);
  if (refusal.empty() && order.order_style <= 3) refusal = RangeRefusal("side", order.side, 0, 2);
  if (refusal.empty() && order.order_style <= 3)
    refusal = RangeRefusal("position_effect", order.position_effect, 0, 4);
  if (refusal.empty() && order.order_style >= 4)
    refusal = RangeRefusal("position_side", order.position_side, 1, 2);
  if (!refusal.empty()) return refusal;
  const std::string fault = QuantityFieldFault(order);
  return fault.empty() ? fault : FieldRefusal(order, fault);
}

std::string BacktestBroker::NoBarRefusal(const Order& order) {
  return FieldRefusal("symbol", FieldText(order.symbol), kNoBarToday);
}

BacktestBroker::Sizing BacktestBroker::Size(const Order& order, const AccountMgr& account, const Cash& cash,
                                            double close) {
  Toward toward;
  toward.side = order.side;
  toward.position_effect = order.position_effect;
  const std::string symbol = FieldText(order.symbol);
  const int unit = TradingUnit(symbol.c_str());
  const double balance = cash.balance;
  const StockPosition* held = account.GetPosition(symbol.c_str(), order.position_side);
  const double market_value = held != nullptr ? static_cast<double>(held->volume) * close : 0.0;
  bool fits = true;
  switch (order.order_style) {
    case 2:
      fits = WholeUnits(order.value / close, unit, toward.volume);
      break;
    case 3:
      fits = WholeUnits(balance * order.percent / close, unit, toward.volume);
      break;
    case 4:
      fits = TowardTargetVolume(order.target_volume, held, unit, order.side, toward);
      break;
    case 5:
      fits = TowardTarget(order.target_value, market_value, held != nullptr, close, unit, order.side, toward);
      break;
    case 6:
      fits = TowardTarget(balance * order.target_percent, market_value, held != nullptr, close, unit,
                          order.side, toward);
      break;
  }
  Sizing out;
  out.side = toward.side;
  out.position_effect = toward.position_effect;
  out.volume = fits ? toward.volume : 0;
  if (!fits) {
    out.refusal =
        FieldRefusal(order, kQuantityOutOfRange + std::string("[1, ") + std::to_string(kInt32Max) + "]");
  }
  return out;
}

void BacktestBroker::KeepStyle(const Order& sized, Order& placed) {
  placed.order_style = sized.order_style;
  switch (sized.order_style) {
    case 2:
      placed.value = sized.value;
      break;
    case 3:
      placed.percent = sized.percent;
      break;
    case 4:
      placed.target_volume = sized.target_volume;
      break;
    case 5:
      placed.target_value = sized.target_value;
      break;
    case 6:
      placed.target_percent = sized.target_percent;
      break;
  }
}

// ---- Checks, fill and booking ------------------------------------------------

Order BacktestBroker::NewOrder(const char* symbol, int volume, int side, int order_type, int position_effect,
                               double price, const char* account) {
  Order order;
  std::memset(&order, 0, sizeof order);
  CopyText(order.symbol, symbol);
  order.side = side == 0 ? 1 : side;
  order.volume = volume;
  order.price = price;
  order.order_type = order_type;
  order.position_effect = position_effect;
  order.status = kRejected;
  if (account != nullptr) CopyText(order.account_id, account);
  return order;
}

BacktestBroker::Refusal BacktestBroker::CheckInput(const char* symbol, int volume) {
  if (!IsCustomerCodeLegal(symbol))
    return {Why::kSymbol, std::string(kOrderInput) + symbol + kBadSymbol + "\n"};
  if (volume <= 0) return {Why::kVolume, std::string(kInputVolume) + OrderNumber(volume) + kInvalid + "\n"};
  return {};
}

BacktestBroker::Refusal BacktestBroker::CheckSideAndEffect(const AccountMgr& account, const Cash& cash,
                                                           const Order& order, float close) {
  const std::string symbol = FieldText(order.symbol);
  const int volume = static_cast<int>(order.volume);
  const int side = order.side;
  const int effect = order.position_effect;
  // The order as a refusal names it; written only for a refusal.
  const auto head = [&] {
    return OrderLine(SideEffectText(side, effect), "", symbol, OrderNumber(volume), OrderNumber(close), ":");
  };
  // What the book does with it: effect 1 opens the order's own side, a buy
  // with effect 0 opens long, everything else closes the opposite side.
  const bool opens = effect == 1 || (effect == 0 && side == 1);
  if (side == 1 && opens) {
    if (static_cast<float>(volume) * close > cash.available) {
      return {Why::kCash, head() + kCashShort + OrderNumber(cash.available) + kShort};
    }
    return {};
  }
  if (side == 1) return {Why::kBuyClose, head() + kBuyCloseRefused};
  if (opens) return {Why::kSellOpen, head() + kSellOpenRefused};
  const StockPosition* held = account.GetPosition(symbol.c_str(), OppositeOrderside(side));
  const int64_t available = held != nullptr ? held->available : 0;
  if (volume > available) return {Why::kAvailable, head() + kVolumeShort + OrderNumber(available) + kShort};
  return {};
}

BacktestBroker::Refusal BacktestBroker::Execute(AccountMgr& account, const Cash& cash, Order& order,
                                                float close, int64_t clock_ms, Listener* listener) {
  Refusal refused = CheckSideAndEffect(account, cash, order, close);
  if (refused.refused()) return refused;
  Fill(account, order, close, clock_ms);
  Book(account, order, listener);
  return {};
}

// ---- Order entry ---------------------------------------------------------------

BacktestBroker::Entry BacktestBroker::Enter(const Order& request, AccountMgr& account, const Cash& cash,
                                            Desk& desk, int64_t clock_ms, Listener* listener) {
  Entry out;
  out.order = request;
  const auto refuse = [&out](Why why, std::string text) {
    out.order.status = kRejected;
    CopyText(out.order.ord_rej_reason_detail, text);
    out.refusal = {why, std::move(text)};
    return out;
  };
  out.of_request = true;
  std::string field = CheckFields(request);
  if (!field.empty()) return refuse(Why::kField, std::move(field));
  int volume = static_cast<int>(request.volume);
  int side = request.side;
  int effect = request.position_effect;
  const bool sized = request.order_style != 1;
  if (sized) {
    double close = 0;
    if (!desk.SizingClose(request, close)) return refuse(Why::kNoBar, NoBarRefusal(request));
    const Sizing sizing = Size(request, account, cash, close);
    if (!sizing.refusal.empty()) return refuse(Why::kField, sizing.refusal);
    if (sizing.volume <= 0) return out;  // nothing to place
    volume = sizing.volume;
    side = sizing.side;
    effect = sizing.position_effect;
  }
  out.of_request = false;
  const std::string symbol = FieldText(request.symbol);
  out.order =
      NewOrder(symbol.c_str(), volume, side, request.order_type, effect, request.price, request.account_id);
  Refusal refusal = CheckInput(symbol.c_str(), volume);
  float fill_close = 0;
  if (!refusal.refused() && !desk.FillingClose(out.order, fill_close))
    refusal = {Why::kNoBar, NoBarRefusal(out.order)};
  // The fill is booked as an order of style 0; the order handed back
  // carries the request's style and quantity field.
  if (!refusal.refused()) refusal = Execute(account, cash, out.order, fill_close, clock_ms, listener);
  if (refusal.refused()) refuse(refusal.why, std::move(refusal.text));
  if (sized) KeepStyle(request, out.order);
  return out;
}

void BacktestBroker::Fill(const AccountMgr& account, Order& order, float close, int64_t clock_ms) {
  const int volume = static_cast<int>(order.volume);
  const double fill_price = static_cast<double>(close);
  const double amount = fill_price * volume;
  CopyText(order.strategy_id, strategy_id);
  CopyText(order.account_id, account.position_book.account_id);
  CopyText(order.account_name, account.position_book.account_name);
  CopyText(order.cl_ord_id, client_order_text);
  CopyText(order.order_id, std::to_string(++order_counter));
  CopyText(order.ex_ord_id, std::to_string(++ex_order_counter));
  order.position_side = order.side;
  order.order_duration = kDurationBacktest;
  order.status = kFilled;
  order.price = fill_price;
  order.value = amount;
  order.filled_volume = volume;
  order.filled_vwap = fill_price;
  order.filled_amount = amount;
  const double commission = amount * settings.commission_ratio;
  order.filled_commission = commission < kMinCommission ? kMinCommission : commission;
  order.created_at = order.updated_at = clock_ms;
}

void BacktestBroker::Book(AccountMgr& account, Order& order, Listener* listener) {
  // The trade as filled: the listener may change the order it is shown.
  const Order filled = order;
  account.position_book.DoOrder(&order);
  if (listener != nullptr) listener->OrderFilled(order);

  ExecRpt report;
  std::memset(&report, 0, sizeof report);
  CopyText(report.strategy_id, order.strategy_id);
  CopyText(report.account_id, order.account_id);
  CopyText(report.account_name, order.account_name);
  CopyText(report.cl_ord_id, order.cl_ord_id);
  // The order counter as it stands now, which an order placed from the
  // listener has moved on.
  CopyText(report.order_id, std::to_string(order_counter.load()));
  CopyText(report.exec_id, std::to_string(++exec_counter));
  CopyText(report.symbol, filled.symbol);
  report.position_effect = filled.position_effect;
  report.side = filled.side;
  report.exec_type = kExecTypeTrade;
  report.price = filled.price;
  report.volume = filled.volume;
  report.amount = filled.price * static_cast<double>(filled.volume);
  report.cost = report.amount;
  report.commission = order.filled_commission;
  report.created_at = filled.created_at;
  account.position_book.DoTrade(&report);
  if (listener != nullptr) listener->TradeBooked(report);
}

}  // namespace VQApi
