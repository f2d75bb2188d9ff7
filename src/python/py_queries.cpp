#include "python/py_queries.h"

#include <cstring>
#include <memory>
#include <string>

#include "bizreqrsp/result_alloc.h"
#include "cutil/encoder.h"
#include "python/module_state.h"
#include "python/py_gate.h"
#include "python/py_values.h"

namespace tamber {

namespace {

constexpr char kDataError[] = "data error";

template <class Container>
using Held = std::unique_ptr<Container, VQApi::ReleaseResult>;

// Runs the native call with the interpreter lock released.
template <class Ask>
auto Unlocked(Ask&& ask) -> decltype(ask()) {
  BlockingCall unlocked;
  return ask();
}

// A str decoded strictly from a fixed text field (UnicodeDecodeError when
// it is not UTF-8).
template <std::size_t N>
bp::object FieldStr(const char (&field)[N]) {
  const std::string text = VQApi::FieldText(field);
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

bp::object RawColumn(DataSet& set, const char* column) {
  const char* text = set.get_string(column);
  if (text == nullptr) return bp::object();
  PyObject* str = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "strict");
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

bp::object GbkColumn(DataSet& set, const char* column) {
  const char* text = set.get_string(column);
  if (text == nullptr) return bp::object();
  return bp::str(vqbase::Encoder::gbk2utf8(text));
}

enum class Need { kNone, kObject };

// An array query: `ask` runs unlocked and returns the array; `convert` makes
// the Python value of one element, `keep` filters elements.
template <class Record, class Ask, class Convert, class Keep>
bp::list ArrayQuery(Need need, bool test_status, Ask&& ask, Convert&& convert, Keep&& keep) {
  bp::list result;
  if (need == Need::kObject && pStrategy == nullptr) RaiseRuntime(kDataError);
  Held<DataArray<Record>> array(Unlocked(ask));
  if (!array) {
    if (need == Need::kObject) return result;
    RaiseRuntime(kDataError);
  }
  if (test_status && array->status() != 0) RaiseStatus(array->status());
  const int count = array->count();
  for (int i = 0; i < count; ++i) {
    const Record& record = array->at(i);
    if (keep(record)) result.append(convert(record));
  }
  return result;
}

template <class Record, class Ask, class Convert>
bp::list ArrayQuery(Need need, bool test_status, Ask&& ask, Convert&& convert) {
  return ArrayQuery<Record>(need, test_status, ask, convert, [](const Record&) { return true; });
}

template <class Value>
struct AsValue {
  template <class Record>
  bp::object operator()(const Record& record) const {
    return FromNative<Value>(record);
  }
};

// A data-set query; `row` fills one dict from the current row.
template <class Ask, class Row>
bp::list SetQuery(Ask&& ask, Row&& row) {
  bp::list result;
  Held<DataSet> set(Unlocked(ask));
  if (!set) RaiseRuntime(kDataError);
  if (set->status() != 0) RaiseStatus(set->status());
  for (; !set->is_end(); set->next()) {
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

// Statuses of orders that are finished: filled, cancelled, rejected and the
// two closing states.
bool Unfinished(const Order& order) {
  switch (order.status) {
    case 3:
    case 4:
    case 5:
    case 8:
    case 12:
      return false;
    default:
      return true;
  }
}

template <class Date>
std::string NeighbourDate(Date&& date_of) {
  char out[16];
  std::memset(out, 0, sizeof out);
  Unlocked([&] { return date_of(out); });
  return VQApi::FieldText(out);
}

std::string TextItem(const bp::dict& item, const char* key) {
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
      Need::kNone, true, [&] { return current(symbols.c_str()); }, AsValue<CTick>());
}

bp::list py_vqi_history_bars(const std::string& symbol, const std::string& frequency,
                             const std::string& start, const std::string& end, int adjust) {
  return ArrayQuery<Bar>(
      Need::kNone, true,
      [&] { return history_bars(symbol.c_str(), frequency.c_str(), start.c_str(), end.c_str(), adjust); },
      AsValue<CBar>());
}

bp::list py_vqi_history_bars2(const std::string& symbol, const std::string& frequency,
                              const std::string& start, const std::string& end, int adjust) {
  return ArrayQuery<Bar>(
      Need::kNone, true,
      [&] { return history_bars2(symbol.c_str(), frequency.c_str(), start.c_str(), end.c_str(), adjust); },
      AsValue<CBar>());
}

bp::list py_vqi_history_bars_n(const std::string& symbol, const std::string& frequency, int count, int offset,
                               int adjust) {
  return ArrayQuery<Bar>(
      Need::kNone, true,
      [&] { return history_bars_n(symbol.c_str(), frequency.c_str(), count, offset, adjust); },
      AsValue<CBar>());
}

bp::list py_vqi_get_concept(const std::string& plate) {
  return ArrayQuery<Symbol>(
      Need::kNone, true, [&] { return get_concept(plate.c_str()); },
      [](const Symbol& symbol) { return FieldStr(symbol.symbol); });
}

bp::list py_vqi_get_industry(const std::string& plate) {
  return ArrayQuery<Symbol>(
      Need::kNone, true, [&] { return get_industry(plate.c_str()); },
      [](const Symbol& symbol) { return FieldStr(symbol.symbol); });
}

bp::list py_vqi_get_trading_dates(const std::string& market, const std::string& start,
                                  const std::string& end) {
  return ArrayQuery<TradingDate>(
      Need::kNone, true, [&] { return get_trading_dates(market.c_str(), start.c_str(), end.c_str()); },
      [](const TradingDate& date) { return FieldStr(date.date); });
}

bp::list py_vqi_get_accounts() {
  return ArrayQuery<Account>(
      Need::kObject, true, [] { return pStrategy->get_accounts(); }, AsValue<CAccount>());
}

bp::list py_vqi_get_cash(const bp::object& account) {
  const AccountArg arg(account);
  // The status is checked too: a failed cash query raises like the others.
  return ArrayQuery<Cash>(
      Need::kObject, true, [&] { return pStrategy->get_cash(arg.get()); }, AsValue<CCash>());
}

bp::list py_vqi_get_orders(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Order>(
      Need::kObject, true, [&] { return pStrategy->get_orders(arg.get()); }, AsValue<COrder>());
}

bp::list py_vqi_get_unfinished_orders(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Order>(
      Need::kObject, true, [&] { return pStrategy->get_orders(arg.get()); }, AsValue<COrder>(), Unfinished);
}

bp::list py_vqi_get_positions(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<Position>(
      Need::kObject, true, [&] { return pStrategy->get_position(arg.get()); }, AsValue<CPosition>());
}

bp::list py_vqi_get_execution_reports(const bp::object& account) {
  const AccountArg arg(account);
  return ArrayQuery<ExecRpt>(
      Need::kObject, true, [&] { return pStrategy->get_execution_reports(arg.get()); }, AsValue<CExecRpt>());
}

bp::list py_vqi_get_constituents(const std::string& index) {
  return SetQuery([&] { return get_constituents(index.c_str()); }, SymbolAndName);
}

bp::list py_vqi_get_sector(int plate_type) {
  return SetQuery([&] { return get_plates(plate_type); }, SymbolAndName);
}

bp::list py_vqi_get_fundamentals(const std::string& symbols, const std::string& first,
                                 const std::string& second, const std::string& start, const std::string& end,
                                 int number, const std::string& last) {
  return SetQuery(
      [&] {
        return get_fundamentals_data(symbols.c_str(), first.c_str(), second.c_str(), start.c_str(),
                                     end.c_str(), number, last.c_str());
      },
      [](DataSet& set, bp::dict& item) {
        // The factor's name is GBK in the core, like every name: converted.
        item["symbol"] = RawColumn(set, "symbol");
        item["name"] = GbkColumn(set, "name");
        item["date"] = RawColumn(set, "date");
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
  if (pStrategy == nullptr) return bp::object();
  // Converted with the lock held: nothing else changes the order meanwhile.
  const Order native = order.ToOrder();
  const Order placed = Unlocked([&] { return pStrategy->place_order(native); });
  return FromNative<COrder>(placed);
}

void py_vqi_cancel_order(const bp::object& orders) {
  if (pStrategy == nullptr) return;
  const bp::list items(orders);
  const long count = bp::len(items);
  for (long i = 0; i < count; ++i) {
    const bp::dict item(items[i]);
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
  Held<DataArray<Order>> closed(Unlocked([] { return pStrategy->order_close_all(); }));
}

}  // namespace tamber
