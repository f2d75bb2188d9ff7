/*
 * Answers Python's market-data, account and order calls by asking the native SDK and turning what
 * comes back into Python values. List queries go through ArrayQuery or SetQuery, which run a
 * caller's lambda with the interpreter lock released, take ownership of the returned container,
 * check it for null and for a status, and convert it with the lock held again. An Asked record
 * travels with such a query so that a failure can show the call and a hint about the argument at
 * fault. Account and order functions share the global pStrategy: without one the list queries
 * raise, while placing, cancelling and closing return without acting. The lambdas run unlocked, so
 * Python arguments must become native values before them.
 */
#include "python/py_queries.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "biz/BacktestBroker.h"
#include "biz/SettingsCheck.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/encoder.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "python/module_state.h"
#include "python/py_gate.h"
#include "python/py_values.h"

namespace tamber {

namespace {

// Used both for a missing strategy object and for a null container, where no result code exists to
// look up.
constexpr char kDataError[] = "data error";

// A query as the user called it, for the words added to its failure: the
// function and its text arguments by name.
struct Asked {
  const char* function;
  // Values are copies, names are borrowed pointers. The order here is the order printed by Call,
  // and the names are the keys Hint searches for.
  std::vector<std::pair<const char*, std::string>> args;

  // Returns a pointer into args, good only while this Asked lives and args is unchanged. Null
  // means the query has no such argument, which Hint relies on to skip rules that do not apply.
  const std::string* Arg(const char* name) const {
    for (const auto& [key, value] : args) {
      if (std::strcmp(key, name) == 0) return &value;
    }
    return nullptr;
  }
  // Builds for example py_vqi_history_bars_n(symbol="SH.600000", frequency="1d"). Only what the
  // caller put in args appears, so count, offset and adjust do not show.
  std::string Call() const {
    std::string text = std::string(function) + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
      text += (i == 0 ? "" : ", ") + std::string(args[i].first) + "=\"" + args[i].second + "\"";
    return text + ")";
  }
};

bool IsDateText(const std::string& text) { return BaseUtilT::IsCalendarDatetime(text.c_str()); }

// A symbol of the form the kit reads: an exchange in capitals, ".", a code.
bool IsSymbolForm(const std::string& symbol) {
  const std::size_t dot = symbol.find('.');
  // Both sides of the dot must be non-empty: ".600000" has dot 0, and "SH." has dot + 1 equal to
  // its size of 3. An empty text has no dot and fails here too.
  if (dot == 0 || dot == std::string::npos || dot + 1 == symbol.size()) return false;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    if (i == dot) continue;
    const char c = symbol[i];
    const bool capital = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    // Before the dot only capitals pass, after it capitals or digits. "sh.600000" fails at index
    // 0, and "SH.600.1" fails at index 6, because only the first dot is skipped.
    if (i < dot ? !capital : !(capital || digit)) return false;
  }
  return true;
}

// What the user did wrong, by the failure's code (or the null result's
// "data error", code 0) and the arguments; "" when nothing more is known.
std::string Hint(int status, const Asked& asked) {
  // An argument the query does not have stays null and switches off its rules. py_vqi_current
  // passes "symbols", not "symbol", so its list is never judged by the single-symbol form.
  const std::string* symbol = asked.Arg("symbol");
  const std::string* frequency = asked.Arg("frequency");
  const std::string* market = asked.Arg("market");
  const std::string* start = asked.Arg("start");
  const std::string* end = asked.Arg("end");
  // Tested first because closed links explain the failure whatever the arguments were.
  if (status == VQApi::kErrNoTerminalService)
    return "the links to the data server are closed (a run closes them when it ends, and they are not open "
           "before py_vqi_init()): call py_vqi_init() to open them again";
  // A malformed symbol is named ahead of the frequency, since either may be behind an unsupported
  // request. Code 0, the null result, says too little to blame the symbol.
  if (symbol != nullptr && !IsSymbolForm(*symbol) && status != 0)
    return "symbol = \"" + *symbol + "\"; allowed: the exchange, \".\" and the code, as \"SH.600000\"";
  if (status == VQApi::kErrUnsupported && frequency != nullptr)
    return "frequency = \"" + *frequency +
           "\"; allowed: \"1d\", \"1w\", \"1M\", \"1y\", \"1m\", \"5m\", \"15m\", "
           "\"30m\" or \"60m\"";
  // Here code 0 counts as well: a null result from a query with a market argument gets the market
  // hint.
  if ((status == VQApi::kErrUnsupported || status == 0) && market != nullptr)
    return "market = \"" + *market + "\"; allowed: an exchange's market, as \"SHSE\" or \"SZSE\"";
  if (status == VQApi::kErrBadDateFormat) {
    const char kDate[] = "; allowed: a date that exists, \"YYYY-MM-DD\"";
    // The start is tested before the end, so when both are bad only the start is named.
    if (start != nullptr && !IsDateText(*start)) return "start = \"" + *start + "\"" + kDate;
    if (end != nullptr && !IsDateText(*end)) return "end = \"" + *end + "\"" + kDate;
    // Reached only when each text passed as a date by itself, which leaves their order as the
    // cause: start "2024-05-10" with end "2024-05-01".
    if (start != nullptr && end != nullptr) return "the start lies after the end";
  }
  return "";
}

// A failed query's RuntimeError: the result code's text (or "data error"),
// then the call and what was wrong with it.
[[noreturn]] void RaiseFailed(int status, const std::string& text, const Asked& asked) {
  const std::string hint = Hint(status, asked);
  RaiseRuntime(text + ": " + asked.Call() + (hint.empty() ? "" : ": " + hint));
}

[[noreturn]] void RaiseFailedStatus(int status, const Asked& asked) {
  // The lookup gets its own variable, so status still carries the original code to Hint whatever
  // get_error does with its argument.
  int code = status;
  RaiseFailed(status, get_error(code), asked);
}

// Refuses with ValueError the dates of a bar query that no bars can answer:
// a text that is not a date that exists, or a start after the end.
void CheckBarDates(const Asked& asked) {
  // Both arguments are dereferenced without a null test, so asked must hold "start" and "end", as
  // the result of BarsAsked does.
  const std::string& start = *asked.Arg("start");
  const std::string& end = *asked.Arg("end");
  const std::string fault = VQApi::QueryRangeFault(start.c_str(), end.c_str());
  if (fault.empty()) return;
  // Sets the Python error directly to get ValueError rather than the RuntimeError of a failed
  // query; the throw that follows carries it out through Boost.Python.
  PyErr_SetString(PyExc_ValueError, (std::string(asked.function) + ": " + fault).c_str());
  bp::throw_error_already_set();
}

// Owns a native result and hands it to ReleaseResult at scope end, so an exception during
// conversion releases it as well.
template <class Container>
using Held = std::unique_ptr<Container, VQApi::ReleaseResult>;

// Runs the native call with the interpreter lock released.
template <class Ask>
auto Unlocked(Ask&& ask) -> decltype(ask()) {
  // Lives until the return value has been made, and is also destroyed if ask throws, so the caller
  // is back under the lock before it touches Python. ask itself must not use Python objects.
  BlockingCall unlocked;
  return ask();
}

// A str decoded strictly from a fixed text field (UnicodeDecodeError when
// it is not UTF-8).
template <std::size_t N>
bp::object FieldStr(const char (&field)[N]) {
  return Utf8Str(VQApi::FieldText(field));
}

// A null column becomes None instead of an error. Other bytes must be valid UTF-8, or the whole
// query raises.
bp::object RawColumn(DataSet& set, const char* column) {
  const char* text = set.get_string(column);
  if (text == nullptr) return bp::object();
  return Utf8Str(text, std::strlen(text));
}

// Like RawColumn, but for text held in GBK, which has to be converted before Python can decode it.
bp::object GbkColumn(DataSet& set, const char* column) {
  const char* text = set.get_string(column);
  if (text == nullptr) return bp::object();
  return bp::str(vqbase::Encoder::gbk2utf8(text));
}

// Tells ArrayQuery where the array comes from: kNone for a free function, kObject for a method of
// pStrategy. It decides whether a missing strategy is checked and what a null array means.
enum class Need { kNone, kObject };

// An array query: `ask` runs unlocked and returns the array; `convert` makes
// the Python value of one element, `keep` filters elements.
template <class Record, class Ask, class Convert, class Keep>
bp::list ArrayQuery(const Asked& asked, Need need, Ask&& ask, Convert&& convert, Keep&& keep) {
  bp::list result;
  // Must come before ask runs, because the kObject lambdas dereference pStrategy.
  if (need == Need::kObject && pStrategy == nullptr) RaiseRuntime(kDataError);
  Held<DataArray<Record>> array(Unlocked(ask));
  if (!array) {
    // From the strategy object a null array means there is nothing to list, so the caller gets an
    // empty list; from a free function it is a failure.
    if (need == Need::kObject) return result;
    RaiseFailed(0, kDataError, asked);
  }
  if (array->status() != 0) RaiseFailedStatus(array->status(), asked);
  const int count = array->count();
  for (int i = 0; i < count; ++i) {
    const Record& record = array->at(i);
    // The filter sees the native record before conversion, so a rejected element costs no Python
    // object.
    if (keep(record)) result.append(convert(record));
  }
  return result;
}

template <class Record, class Ask, class Convert>
bp::list ArrayQuery(const Asked& asked, Need need, Ask&& ask, Convert&& convert) {
  return ArrayQuery<Record>(asked, need, ask, convert, [](const Record&) { return true; });
}

// Wraps the template function FromNative in an object that can be passed as convert. The record
// must be of the type Value names as its Native.
template <class Value>
struct AsValue {
  template <class Record>
  bp::object operator()(const Record& record) const {
    return FromNative<Value>(record);
  }
};

// A data-set query; `row` fills one dict from the current row.
template <class Ask, class Row>
bp::list SetQuery(const Asked& asked, Ask&& ask, Row&& row) {
  bp::list result;
  Held<DataSet> set(Unlocked(ask));
  if (!set) RaiseFailed(0, kDataError, asked);
  if (set->status() != 0) RaiseFailedStatus(set->status(), asked);
  // The end is tested before the first read, so a set without rows gives an empty list.
  for (; !set->is_end(); set->next()) {
    // A new dict for each row: the list keeps references, so a shared one would make every entry
    // show the last row.
    bp::dict item;
    row(*set, item);
    result.append(item);
  }
  return result;
}

void SymbolAndName(DataSet& set, bp::dict& item) {
  item["symbol"] = RawColumn(set, "symbol");
  item["name"] = GbkColumn(set, "name");
}

// The keep filter for open orders; the broker's IsFinal decides which statuses count as finished.
bool Unfinished(const Order& order) { return !VQApi::BacktestBroker::IsFinal(order.status); }

template <class Date>
std::string NeighbourDate(Date&& date_of) {
  // Holds a "YYYY-MM-DD" text, 10 characters and a terminator, with room to spare.
  char out[16];
  // Zeroed so that a call which writes nothing reads back as "", the answer for no date.
  std::memset(out, 0, sizeof out);
  Unlocked([&] { return date_of(out); });
  return VQApi::FieldText(out);
}

std::string TextItem(const bp::dict& item, const char* key) {
  // get returns None for a missing key, which fails the check like a value of the wrong type, so
  // both end in the same TypeError.
  bp::extract<std::string> text(item.get(key));
  if (!text.check()) {
    PyErr_Format(PyExc_TypeError, "an order to cancel needs a str under \"%s\"", key);
    bp::throw_error_already_set();
  }
  return text();
}

}  // namespace

bp::list py_vqi_current(const std::string& symbols) {
  return ArrayQuery<Tick>(
      {"py_vqi_current", {{"symbols", symbols}}}, Need::kNone, [&] { return current(symbols.c_str()); },
      AsValue<CTick>());
}

namespace {

// These names are the ones CheckBarDates and Hint look up; changing one here would break the date
// check or silence a hint.
Asked BarsAsked(const char* function, const std::string& symbol, const std::string& frequency,
                const std::string& start, const std::string& end) {
  return {function, {{"symbol", symbol}, {"frequency", frequency}, {"start", start}, {"end", end}}};
}

}  // namespace

bp::list py_vqi_history_bars(const std::string& symbol, const std::string& frequency,
                             const std::string& start, const std::string& end, int adjust) {
  const Asked asked = BarsAsked("py_vqi_history_bars", symbol, frequency, start, end);
  // Done before the native call, so bad dates raise ValueError without a request being made.
  CheckBarDates(asked);
  return ArrayQuery<Bar>(
      asked, Need::kNone,
      [&] { return history_bars(symbol.c_str(), frequency.c_str(), start.c_str(), end.c_str(), adjust); },
      AsValue<CBar>());
}

bp::list py_vqi_history_bars2(const std::string& symbol, const std::string& frequency,
                              const std::string& start, const std::string& end, int adjust) {
  const Asked asked = BarsAsked("py_vqi_history_bars2", symbol, frequency, start, end);
  CheckBarDates(asked);
  return ArrayQuery<Bar>(
      asked, Need::kNone,
      [&] { return history_bars2(symbol.c_str(), frequency.c_str(), start.c_str(), end.c_str(), adjust); },
      AsValue<CBar>());
}

// Takes a count and an offset instead of dates, so there is no range to check beforehand.
bp::list py_vqi_history_bars_n(const std::string& symbol, const std::string& frequency, int count, int offset,
                               int adjust) {
  return ArrayQuery<Bar>(
      {"py_vqi_history_bars_n", {{"symbol", symbol}, {"frequency", frequency}}}, Need::kNone,
      [&] { return history_bars_n(symbol.c_str(), frequency.c_str(), count, offset, adjust); },
      AsValue<CBar>());
}

bp::list py_vqi_get_concept(const std::string& plate) {
  return ArrayQuery<Symbol>(
      {"py_vqi_get_concept", {{"plate", plate}}}, Need::kNone, [&] { return get_concept(plate.c_str()); },
      [](const Symbol& symbol) { return FieldStr(symbol.symbol); });
}

bp::list py_vqi_get_industry(const std::string& plate) {
  return ArrayQuery<Symbol>(
      {"py_vqi_get_industry", {{"plate", plate}}}, Need::kNone, [&] { return get_industry(plate.c_str()); },
      [](const Symbol& symbol) { return FieldStr(symbol.symbol); });
}

// The dates are not checked first as in the bar queries: a bad one comes back as a status and
// raises RuntimeError, with Hint naming the text.
bp::list py_vqi_get_trading_dates(const std::string& market, const std::string& start,
                                  const std::string& end) {
  return ArrayQuery<TradingDate>(
      {"py_vqi_get_trading_dates", {{"market", market}, {"start", start}, {"end", end}}}, Need::kNone,
      [&] { return get_trading_dates(market.c_str(), start.c_str(), end.c_str()); },
      [](const TradingDate& date) { return FieldStr(date.date); });
}

bp::list py_vqi_get_accounts() {
  return ArrayQuery<Account>(
      {"py_vqi_get_accounts", {}}, Need::kObject, [] { return pStrategy->get_accounts(); },
      AsValue<CAccount>());
}

bp::list py_vqi_get_cash(const bp::object& account) {
  // Built under the lock and kept for the whole function, so arg.get() stays usable during the
  // unlocked call.
  const AccountArg arg(account);
  // The status is checked too: a failed cash query raises like the others.
  return ArrayQuery<Cash>(
      {"py_vqi_get_cash", {}}, Need::kObject, [&] { return pStrategy->get_cash(arg.get()); },
      AsValue<CCash>());
}

bp::list py_vqi_get_orders(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Order>(
      {"py_vqi_get_orders", {}}, Need::kObject, [&] { return pStrategy->get_orders(arg.get()); },
      AsValue<COrder>());
}

// Makes the same native request as py_vqi_get_orders and drops finished orders locally, so it
// saves conversions but not the fetch.
bp::list py_vqi_get_unfinished_orders(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Order>(
      {"py_vqi_get_unfinished_orders", {}}, Need::kObject, [&] { return pStrategy->get_orders(arg.get()); },
      AsValue<COrder>(), Unfinished);
}

bp::list py_vqi_get_positions(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Position>(
      {"py_vqi_get_positions", {}}, Need::kObject, [&] { return pStrategy->get_position(arg.get()); },
      AsValue<CPosition>());
}

bp::list py_vqi_get_execution_reports(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<ExecRpt>(
      {"py_vqi_get_execution_reports", {}}, Need::kObject,
      [&] { return pStrategy->get_execution_reports(arg.get()); }, AsValue<CExecRpt>());
}

bp::list py_vqi_get_constituents(const std::string& index) {
  return SetQuery(
      {"py_vqi_get_constituents", {{"index", index}}}, [&] { return get_constituents(index.c_str()); },
      SymbolAndName);
}

// Asked holds only texts, so the number is turned into one: 3 is shown as plate_type="3".
bp::list py_vqi_get_sector(int plate_type) {
  return SetQuery(
      {"py_vqi_get_sector", {{"plate_type", std::to_string(plate_type)}}},
      [&] { return get_plates(plate_type); }, SymbolAndName);
}

// first, second, number and last reach the native call but are left out of Asked, so a failure
// message does not show them.
bp::list py_vqi_get_fundamentals(const std::string& symbols, const std::string& first,
                                 const std::string& second, const std::string& start, const std::string& end,
                                 int number, const std::string& last) {
  return SetQuery(
      {"py_vqi_get_fundamentals", {{"symbols", symbols}, {"start", start}, {"end", end}}},
      [&] {
        return get_fundamentals_data(symbols.c_str(), first.c_str(), second.c_str(), start.c_str(),
                                     end.c_str(), number, last.c_str());
      },
      [](DataSet& set, bp::dict& item) {
        // The factor's name is GBK in the core, like every name: converted.
        item["symbol"] = RawColumn(set, "symbol");
        item["name"] = GbkColumn(set, "name");
        item["date"] = RawColumn(set, "date");
        // Passed on as the column's text, so Python receives a str here, not a number.
        item["value"] = RawColumn(set, "value");
      });
}

std::string py_vqi_get_next_trading_date(const std::string& market, const std::string& date) {
  return NeighbourDate([&](char* out) { return get_next_trading_date(market.c_str(), date.c_str(), out); });
}

std::string py_vqi_get_previous_trading_date(const std::string& market, const std::string& date) {
  return NeighbourDate(
      [&](char* out) { return get_previous_trading_date(market.c_str(), date.c_str(), out); });
}

bp::object py_vqi_place_order(const COrder& order) {
  // None tells the caller that no order was placed; unlike the queries, this does not raise.
  if (pStrategy == nullptr) return bp::object();
  // Converted with the lock held: nothing else changes the order meanwhile.
  const Order native = order.ToOrder();
  const Order placed = Unlocked([&] { return pStrategy->place_order(native); });
  // A new COrder made from what place_order returned. The object passed in is not updated, so
  // callers must read the result.
  return FromNative<COrder>(placed);
}

void py_vqi_cancel_order(const bp::object& orders) {
  if (pStrategy == nullptr) return;
  // Makes a new list, so another thread changing the caller's list during an unlocked call cannot
  // shift the items or make count wrong.
  const bp::list items(orders);
  const long count = bp::len(items);
  for (long i = 0; i < count; ++i) {
    const bp::dict item(items[i]);
    // Items are converted and cancelled one at a time. If the third of five has no "cl_ord_id",
    // the TypeError leaves the first two requests already made and the last two not attempted.
    const std::string cl_ord_id = GbkArg(TextItem(item, "cl_ord_id"));
    const std::string account = GbkArg(TextItem(item, "account_id"));
    Unlocked([&] { return pStrategy->order_cancel(cl_ord_id.c_str(), account.c_str()); });
  }
}

void py_vqi_cancel_all_orders() {
  if (pStrategy == nullptr) return;
  Unlocked([] { return pStrategy->order_cancel_all(); });
}

void py_vqi_close_all_positions() {
  if (pStrategy == nullptr) return;
  // The returned orders are not read, but the array is owned by this function and must be held to
  // be released; a null result needs no release.
  Held<DataArray<Order>> closed(Unlocked([] { return pStrategy->order_close_all(); }));
}

}  // namespace tamber
