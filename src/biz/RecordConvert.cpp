/*
 * Copies backtest records field by field into the message structures of the result. Texts take one
 * of two paths: identifiers go through Utf8Text, which converts them and remembers the last
 * conversion on the thread, while the other texts go through FieldText alone and keep their stored
 * bytes. Positions, orders and cash each have a filling form that does the work and a by-value
 * form that calls it on a new target.
 */
#include "biz/RecordConvert.h"

#include <string>
#include <utility>

#include "cutil/encoder.h"
#include "cutil/per_thread.h"

namespace VQApi {

namespace {

// The UTF-8 form of a GBK text, or the text itself when it does not
// convert.
std::string ConvertedText(const std::string& text) {
  try {
    return vqbase::Encoder::gbk2utf8(text);
  } catch (const vqbase::Encoder_Exception&) {
    // A failed conversion ends here and does not reach the callers: they get the original bytes,
    // and LastConversion keeps those as the text's form, so the same text is not tried again while
    // it stays the last one.
    return text;
  }
}

// The UTF-8 form of a GBK identifier held in a record field. An ASCII text
// is its own UTF-8 form; the result converts the same few identifiers (the
// account's name) for every position and order of every day, so the last
// text converted on the thread is kept with its form.
// The last text converted on a thread, and its UTF-8 form.
struct LastConversion {
  std::string text;
  std::string utf8;
};

// N is taken from the array itself, so this accepts only true record fields and not a bare
// pointer, whose size would be unknown.
template <std::size_t N>
std::string Utf8Text(const char (&field)[N]) {
  std::string text = FieldText(field);
  // ASCII texts return before the kept pair is touched, so they never displace it. With an ASCII
  // account_id and a GBK account_name, a run of positions converts the name once.
  if (vqbase::Encoder::IsAscii(text.data(), text.size())) return text;
  LastConversion& last = BaseUtilT::PerThread<LastConversion>();
  std::string& last_text = last.text;
  std::string& last_utf8 = last.utf8;
  // Only one text is remembered: the non-ASCII sequence A, A, B, A converts three times, as B
  // displaces A.
  if (text != last_text) {
    // Converted into a local first, so that an exception leaving the conversion finds the old pair
    // still whole.
    std::string utf8 = ConvertedText(text);
    // Never a text beside another's form, even when memory runs out here:
    // the empty text is ASCII and never looked up.
    last_text.clear();
    last_utf8 = std::move(utf8);
    // Set last, because a matching last_text is what declares last_utf8 valid. If this copy
    // throws, the text does not match on the next call and is converted again.
    last_text = text;
  }
  // Returned as a copy, so a later conversion on the thread cannot change a text already handed
  // out.
  return last_utf8;
}

}  // namespace

PProtocol::RunningPara RunParaToPProtocolRunPara(const StrategyPara& para) {
  PProtocol::RunningPara out;
  out.start = FieldText(para.start_time);
  out.end = FieldText(para.end_time);
  out.initial_cash = para.initial_cash;
  // From here some names differ between the two sides: ratio goes to base_ratio, option_ratio to
  // extra_ratio and option_flag to extra_int.
  out.base_ratio = para.ratio;
  out.commission_ratio = para.commission_ratio;
  out.extra_ratio = para.option_ratio;
  out.extra_int = para.option_flag;
  out.cache_mode = para.cache_mode;
  return out;
}

// The target may still hold the previous record. A field added to the message must be assigned
// here as well, or a reused target would carry the old value into the next position.
void PosToPProtocolPos(const Position& position, PProtocol::Position& out) {
  out.account_id = Utf8Text(position.account_id);
  out.account_name = Utf8Text(position.account_name);
  out.symbol = FieldText(position.symbol);
  out.side = position.side;
  out.volume = position.volume;
  out.volume_today = position.volume_today;
  out.vwap = position.vwap;
  out.amount = position.amount;
  out.price = position.price;
  out.fpnl = position.fpnl;
  out.cost = position.cost;
  out.order_frozen = position.order_frozen;
  out.order_frozen_today = position.order_frozen_today;
  out.available = position.available;
  out.available_today = position.available_today;
  out.last_price = position.last_price;
  out.last_volume = position.last_volume;
  out.last_inout = position.last_inout;
  out.change_reason = position.change_reason;
  // Passed on unconverted, so a reader of the message must not assume that every text in it is
  // UTF-8.
  out.change_event_id = FieldText(position.change_event_id);
  out.has_dividend = position.has_dividend;
  out.created_at = position.created_at;
  out.updated_at = position.updated_at;
}

PProtocol::Position PosToPProtocolPos(const Position& position) {
  PProtocol::Position out;
  // Going through the filling form keeps both forms equal: a new field needs adding in one place
  // only.
  PosToPProtocolPos(position, out);
  return out;
}

void OrderToPProtocolOrder(const Order& order, PProtocol::Order& out) {
  // The identifiers share the single kept conversion. If strategy_id and account_name are both
  // non-ASCII and differ, each displaces the other and both are converted again for every order.
  out.strategy_id = Utf8Text(order.strategy_id);
  out.account_id = Utf8Text(order.account_id);
  out.account_name = Utf8Text(order.account_name);
  out.cl_ord_id = Utf8Text(order.cl_ord_id);
  out.order_id = Utf8Text(order.order_id);
  out.ex_ord_id = Utf8Text(order.ex_ord_id);
  out.symbol = FieldText(order.symbol);
  out.side = order.side;
  out.position_effect = order.position_effect;
  out.position_side = order.position_side;
  out.order_type = order.order_type;
  out.order_duration = order.order_duration;
  out.order_qualifier = order.order_qualifier;
  out.order_src = order.order_src;
  out.status = order.status;
  out.ord_rej_reason = order.ord_rej_reason;
  // Keeps the record's own encoding, unlike the identifiers above.
  out.ord_rej_reason_detail = FieldText(order.ord_rej_reason_detail);
  out.price = order.price;
  out.stop_price = order.stop_price;
  out.order_style = order.order_style;
  out.volume = order.volume;
  out.value = order.value;
  out.percent = order.percent;
  out.target_volume = order.target_volume;
  out.target_value = order.target_value;
  out.target_percent = order.target_percent;
  out.filled_volume = order.filled_volume;
  out.filled_vwap = order.filled_vwap;
  out.filled_amount = order.filled_amount;
  out.filled_commission = order.filled_commission;
  out.created_at = order.created_at;
  out.updated_at = order.updated_at;
}

PProtocol::Order OrderToPProtocolOrder(const Order& order) {
  PProtocol::Order out;
  OrderToPProtocolOrder(order, out);
  return out;
}

// As with positions and orders, each field is overwritten, which is what allows one target to
// serve many records.
void CashToPProtocolCash(const Cash& cash, PProtocol::Cash& out) {
  out.account_id = Utf8Text(cash.account_id);
  out.account_name = Utf8Text(cash.account_name);
  out.currency = cash.currency;
  out.nav = cash.nav;
  out.pnl = cash.pnl;
  out.fpnl = cash.fpnl;
  out.frozen = cash.frozen;
  out.order_frozen = cash.order_frozen;
  out.available = cash.available;
  out.balance = cash.balance;
  out.cum_inout = cash.cum_inout;
  out.cum_trade = cash.cum_trade;
  out.cum_pnl = cash.cum_pnl;
  out.cum_commission = cash.cum_commission;
  out.last_trade = cash.last_trade;
  out.last_pnl = cash.last_pnl;
  out.last_commission = cash.last_commission;
  out.last_inout = cash.last_inout;
  out.change_reason = cash.change_reason;
  out.change_event_id = FieldText(cash.change_event_id);
  out.created_at = cash.created_at;
  out.updated_at = cash.updated_at;
}

PProtocol::Cash CashToPProtocolCash(const Cash& cash) {
  PProtocol::Cash out;
  CashToPProtocolCash(cash, out);
  return out;
}

PProtocol::Indicator IndicatorToPProtocolInd(const Indicator& indicator) {
  PProtocol::Indicator out;
  // The only text of an indicator; the rest are plain copies, and the result starts from a new
  // target on each call.
  out.account_id = Utf8Text(indicator.account_id);
  out.pnl_ratio = indicator.pnl_ratio;
  out.pnl_ratio_annual = indicator.pnl_ratio_annual;
  out.sharp_ratio = indicator.sharp_ratio;
  out.max_drawdown = indicator.max_drawdown;
  out.risk_ratio = indicator.risk_ratio;
  out.open_count = indicator.open_count;
  out.close_count = indicator.close_count;
  out.win_count = indicator.win_count;
  out.lose_count = indicator.lose_count;
  out.win_ratio = indicator.win_ratio;
  out.created_at = indicator.created_at;
  out.updated_at = indicator.updated_at;
  out.alpha = indicator.alpha;
  out.beta = indicator.beta;
  out.sortino_rate = indicator.sortino_rate;
  out.information_ratio = indicator.information_ratio;
  out.bench_ratio = indicator.bench_ratio;
  out.bench_annul_ratio = indicator.bench_annul_ratio;
  out.win_amount = indicator.win_amount;
  out.loss_amount = indicator.loss_amount;
  out.win_loss_ratio = indicator.win_loss_ratio;
  return out;
}

}  // namespace VQApi
