// The public Strategy class and the free functions of the native API: thin
// forwarders to the strategy's runtime and to the process-wide request
// client.
#include "biz/Strategy.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "biz/ImplementInterface.h"
#include "biz/SettingsCheck.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_text.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/vqapi.h"

using VQApi::GQueueMgrWrap;
using VQApi::RuntimeOf;

namespace {

// Starts the machinery (the first strategy) and registers the strategy.
void Register(Strategy* strategy) {
  // The runtime factory is in place before SetStrategy below, because registering a strategy with
  // the request client is what creates its runtime.
  VQApi::RegisterRuntimeFactory();
  // Each constructor makes this call once, and the destructor answers it with one
  // ReleaseGQueueMgrWrap; a further call on either side would upset that pairing.
  GQueueMgrWrap::StartGQueueMgrWrap();
  // Without a request client the strategy stays unregistered. RuntimeOf then has nothing to give,
  // and the methods below fall back to their fixed values instead of failing.
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->SetStrategy(strategy);
}

// The answer of the order methods when there is no runtime. Clearing the raw bytes leaves numbers
// at 0 and character arrays empty, which is valid only while Order stays a plain record: a
// std::string or a virtual method in it would be destroyed by the memset.
Order ZeroOrder() {
  Order order;
  std::memset(&order, 0, sizeof(order));
  return order;
}

// Building a std::string from a null pointer is undefined, so a null argument becomes an empty
// text here. The free functions pass their text arguments through this before a request sees them.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// A setting refused at the call (SettingsCheck.h): a line on standard error;
// true when there was a fault.
bool RefusedSetting(const std::string& fault) {
  // An empty text means the value was accepted, so the caller goes on to store it.
  if (fault.empty()) return false;
  // The fault goes in as an argument of "%s", not as the format itself: it may quote what the user
  // passed, and a percent sign in that would otherwise be read as a conversion.
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "error: %s\n", fault.c_str());
  return true;
}

// What a refused setting gives back.
constexpr int kSettingRefused = -1;

// The request client the free functions use, and whether it serves: absent
// before the first strategy; present but released once the last strategy
// has released the machinery (its links, pools and engines are gone then).
struct Client {
  // A shared reference, so the client object outlives the request being made even if the last
  // strategy is destroyed on another thread meanwhile.
  std::shared_ptr<VQApi::VQUserApi> api;
  bool released = false;
};

// Tells three states apart: no client (api null, released false), a serving one (api set, released
// false) and a released one (api set, released true). Since released is also false without a
// client, a caller has to test api as well.
Client RequestClient() {
  Client client;
  client.api = GQueueMgrWrap::GetUserApi();
  // A client whose count in bunique is down to 0 or below has been released; with one strategy
  // left the count is above 0 and the client serves.
  client.released = client.api && GQueueMgrWrap::bunique.load() <= 0;
  return client;
}

// The request client for a setter: null unless it serves.
std::shared_ptr<VQApi::VQUserApi> ServingClient() {
  // Folds "absent" and "released" into one null, as a setter does nothing in either case. Queries
  // need the difference and call RequestClient themselves.
  Client client = RequestClient();
  return client.released ? nullptr : client.api;
}

// A query: null without a request client, an empty result with status 81098
// when it is released, else what `ask` returns.
template <class Ask>
auto Query(Ask ask) -> decltype(ask(std::declval<VQApi::VQUserApi&>())) {
  using Result = std::remove_pointer_t<decltype(ask(std::declval<VQApi::VQUserApi&>()))>;
  // Held in this local until the function returns, which keeps the reference given to `ask` valid
  // for the whole request.
  Client client = RequestClient();
  if (!client.api) return nullptr;
  if (client.released) {
    // Result is the type `ask` points to, so one template makes an empty DataArray or DataSet as
    // needed. It is allocated for the caller, who gives it back with release() like a real answer.
    auto* failed = new Result();
    failed->set_status(VQApi::kErrNoTerminalService);
    return failed;
  }
  return ask(*client.api);
}

// A trading-day lookup written into `out`: 0 without a request client, 81098
// with the buffer emptied when it is released, else the request's code.
template <class Ask>
int DayQuery(char* out, Ask ask) {
  Client client = RequestClient();
  // The buffer is left as it was here, so the caller's earlier contents remain; only the released
  // case below empties it.
  if (!client.api) return 0;
  if (client.released) {
    // A terminator in the first byte makes the buffer an empty text, so an old date in it can't be
    // taken for the answer. A null buffer is passed over.
    if (out != nullptr) out[0] = '\0';
    return VQApi::kErrNoTerminalService;
  }
  return ask(*client.api);
}

}  // namespace

// ---- lifecycle ----

Strategy::Strategy() { Register(this); }

// Registration has to come first: the token goes to the request client, and the id and mode go to
// the runtime, neither of which need exist before it.
Strategy::Strategy(const char* user, const char* token, const char* strategy_id, int mode) {
  Register(this);
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->set_token(user, token);
  if (std::shared_ptr<VQApi::ImplementInterface> runtime = RuntimeOf(this)) {
    runtime->set_strategy_id(strategy_id);
    runtime->set_mode(mode);
  }
}

// Undoes Register in reverse: the strategy leaves the client before its share of the machinery is
// given up. The derived part is already destroyed at this point, so a virtual callback arriving
// now would reach only Strategy's own version.
Strategy::~Strategy() {
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->RemoveStrategy(this);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
}

int Strategy::run() {
  // Held for the whole run: the runtime outlives it even when the strategy
  // is removed meanwhile.
  std::shared_ptr<VQApi::ImplementInterface> runtime = RuntimeOf(this);
  // Without a runtime nothing is opened, so no connected callback fires either.
  if (!runtime) return VQApi::kErrStrategyServiceCall;
  // One run at a time: a run from a callback of this one, or from another
  // thread meanwhile, is refused before it touches the links.
  VQApi::ImplementInterface::RunSlot slot(*runtime);
  if (!slot.held()) return runtime->RefuseRun();
  const int linked = GQueueMgrWrap::InitConnect(this);
  // Any code but 0 ends the run before the first callback, so a strategy never hears of a
  // connection from a run that failed to set up its links.
  if (linked != 0) return linked;
  // Through the runtime, which ends the run when one of them throws.
  if (GQueueMgrWrap::BaseVQCon.load() != 0) runtime->on_base_data_connected();
  // Each link has its own flag, read just before its callback. With basic and market links open
  // but no trade link, the base and market callbacks fire and this one is skipped.
  if (GQueueMgrWrap::TradeVQCon.load() != 0) runtime->on_trade_data_connected();
  if (GQueueMgrWrap::MarketVQCon.load() != 0) runtime->on_market_data_connected();
  slot.PassOn();
  // Kept across Join, so the caller receives the run's own code once Join has returned.
  const int result = runtime->run();
  GQueueMgrWrap::Join();
  return result;
}

void Strategy::stop() {
  // The three flags are read before Stop, which closes links. Read afterwards, they would describe
  // what is left, and the disconnected callback of a link just closed would be missed.
  const bool base = GQueueMgrWrap::BaseVQCon.load() != 0;
  const bool trade = GQueueMgrWrap::TradeVQCon.load() != 0;
  const bool market = GQueueMgrWrap::MarketVQCon.load() != 0;
  GQueueMgrWrap::Stop(false);
  // Called directly on this object, whereas run sends the connected callbacks through the runtime.
  // An override therefore runs inside stop, on the caller's thread, and stop waits for it.
  if (base) on_base_data_disconnected();
  if (trade) on_trade_data_disconnected();
  if (market) on_market_data_disconnected();
  // Comes last, so a live run is asked to end only after the disconnected callbacks have returned.
  if (auto runtime = RuntimeOf(this)) runtime->RequestStop();
}

// ---- settings ----

void Strategy::set_strategy_id(const char* strategy_id) {
  // The pattern of the forwarders: RuntimeOf is asked afresh on each call, and the shared pointer
  // keeps the runtime alive until the call is over.
  if (auto runtime = RuntimeOf(this)) runtime->set_strategy_id(strategy_id);
}

// Sets the login of this strategy's runtime. The free set_token goes to the request client
// instead; inside a derived class the plain name finds this member, and the free one needs
// "::set_token".
void Strategy::set_token(const char* user, const char* password) {
  if (auto runtime = RuntimeOf(this)) runtime->set_token(user, password);
}

void Strategy::set_user_token(const char* user_token) {
  if (auto runtime = RuntimeOf(this)) runtime->set_user_token(user_token);
}

void Strategy::set_cache(int cache_mode) {
  if (auto runtime = RuntimeOf(this)) runtime->set_cache(cache_mode);
}

void Strategy::set_mode(int mode) {
  // Checked before the runtime is looked up, so a bad mode is reported even when there is no
  // runtime to take it.
  if (RefusedSetting(VQApi::ModeFault(mode))) return;
  if (auto runtime = RuntimeOf(this)) runtime->set_mode(mode);
}

int Strategy::get_mode() {
  auto runtime = RuntimeOf(this);
  // 0 is neither live (1) nor backtest (2), so a caller can tell it from a mode in force.
  return runtime ? runtime->get_mode() : 0;
}

int Strategy::set_backtest_config(const char* start_time, const char* end_time, double initial_cash,
                                  double commission_ratio, double option_ratio, int option_flag,
                                  int cache_mode) {
  if (RefusedSetting(
          VQApi::BacktestConfigFault(start_time, end_time, initial_cash, commission_ratio, cache_mode)))
    return kSettingRefused;
  if (auto runtime = RuntimeOf(this)) {
    // The 1.0 is fixed and sits between the cash and the commission ratio. The neighbouring
    // arguments are doubles too, so a slip in their order would still compile.
    runtime->set_backtest_config(start_time, end_time, initial_cash, 1.0, commission_ratio, option_ratio,
                                 option_flag, cache_mode);
  }
  // 0 says that the values passed the check; it is also returned when no runtime was there to
  // store them.
  return 0;
}

int Strategy::schedule(const char* date_rule, const char* time_rule) {
  // A refused rule never reaches the runtime, so schedules set earlier stay as they are.
  if (RefusedSetting(VQApi::ScheduleFault(date_rule, time_rule))) return kSettingRefused;
  if (auto runtime = RuntimeOf(this)) runtime->schedule(date_rule, time_rule);
  return 0;
}

long long Strategy::now() {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->now() : 0;
}

int Strategy::subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous) {
  if (auto runtime = RuntimeOf(this)) runtime->subscribe(symbols, frequency, unsubscribe_previous);
  return 0;
}

int Strategy::unsubscribe(const char* symbols, const char* frequency) {
  if (auto runtime = RuntimeOf(this)) runtime->unsubscribe(symbols, frequency);
  return 0;
}

// ---- orders and account queries ----

DataArray<Account>* Strategy::get_accounts() {
  // Null means that there was no runtime to ask, as in the other account queries below, so a
  // caller tests the pointer before reading from it.
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_accounts() : nullptr;
}

Order Strategy::order_volume(const char* symbol, int volume, int side, int order_type, int position_effect,
                             double price, const char* account) {
  // ZeroOrder is built only when there is no runtime; a caller sees that case as an order with an
  // empty id and zero numbers.
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_volume(symbol, volume, side, order_type, position_effect, price, account)
                 : ZeroOrder();
}

Order Strategy::order_value(const char* symbol, double value, int side, int order_type, int position_effect,
                            double price, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_value(symbol, value, side, order_type, position_effect, price, account)
                 : ZeroOrder();
}

Order Strategy::order_percent(const char* symbol, double percent, int side, int order_type,
                              int position_effect, double price, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_percent(symbol, percent, side, order_type, position_effect, price, account)
                 : ZeroOrder();
}

// position_side stands where order_volume has side, and no position effect follows it. Both are
// plain ints, so the compiler won't notice one given for the other.
Order Strategy::order_target_volume(const char* symbol, int volume, int position_side, int order_type,
                                    double price, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_target_volume(symbol, volume, position_side, order_type, price, account)
                 : ZeroOrder();
}

Order Strategy::order_target_value(const char* symbol, double value, int position_side, int order_type,
                                   double price, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_target_value(symbol, value, position_side, order_type, price, account)
                 : ZeroOrder();
}

Order Strategy::order_target_percent(const char* symbol, double percent, int position_side, int order_type,
                                     double price, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_target_percent(symbol, percent, position_side, order_type, price, account)
                 : ZeroOrder();
}

Order Strategy::place_order(Order order) {
  auto runtime = RuntimeOf(this);
  // The order came in by value, so without a runtime the caller gets back its own copy with every
  // field as sent, unlike the zeroed order of the other methods.
  return runtime ? runtime->PlaceOrder(order) : order;
}

DataArray<Order>* Strategy::order_close_all() {
  // The runtime closes and reports nothing back: never an array.
  if (auto runtime = RuntimeOf(this)) runtime->order_close_all();
  return nullptr;
}

int Strategy::order_cancel(const char* cl_ord_id, const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_cancel(cl_ord_id, account) : 0;
}

int Strategy::order_cancel_all() {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->order_cancel_all() : 0;
}

DataArray<Order>* Strategy::get_orders(const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_orders(account) : nullptr;
}

DataArray<Order>* Strategy::get_unfinished_orders(const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_unfinished_orders(account) : nullptr;
}

DataArray<ExecRpt>* Strategy::get_execution_reports(const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_execution_reports(account) : nullptr;
}

DataArray<Cash>* Strategy::get_cash(const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_cash(account) : nullptr;
}

DataArray<Position>* Strategy::get_position(const char* account) {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_position(account) : nullptr;
}

// ---- default callbacks ----

void Strategy::on_init() { GQueueMgrWrap::InitConnect(this); }

// Only the default: an override replaces it, and the line is then printed only if the override
// calls Strategy::on_stop itself.
void Strategy::on_stop() { BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "strategy  stop\n"); }

// ---- free functions ----

const char* get_error(int& code) { return VQApi::ResultText(code); }

const char* get_version() { return "V1.1.5.1"; }

// Nothing is remembered for later: a token given before the first Strategy is constructed, or
// after the last has gone, is dropped. The same holds for the three setters below.
void set_token(const char* user, const char* password) {
  if (auto api = ServingClient()) api->set_token(user, password);
}

// history_bars reads this flag back on each call, so a change takes effect with the next query.
void set_server_cache(int flag) {
  if (auto api = ServingClient()) api->set_server_cache(flag);
}

void set_pipe(const char* address) {
  if (auto api = ServingClient()) api->set_pipe(address);
}

void set_serv_addr(const char* address) {
  if (auto api = ServingClient()) api->set_serv_addr(address);
}

DataArray<Tick>* current(const char* symbols) {
  return Query([&](VQApi::VQUserApi& api) {
    // The null is the strategy argument, as in all requests of the free functions: they act for
    // the process, not for one strategy. The temporary text lives until the full call has ended,
    // so its c_str() stays valid while the list is split.
    return api.ReqQuoteGetQuote(nullptr, StockListToVec(Text(symbols).c_str()));
  });
}

DataArray<Bar>* history_bars(const char* symbol, const char* frequency, const char* start_time,
                             const char* end_time, int adjust) {
  return Query([&](VQApi::VQUserApi& api) {
    // Only the exact value 1 chooses the request by date; 0, 2 or any other flag falls through to
    // the section request. Asked inside the lambda, so only a serving client is ever consulted.
    if (api.get_server_cache() == 1) {
      return api.ReqKLineGetKlineByDate(nullptr, Text(symbol), Text(start_time), Text(end_time),
                                        Text(frequency), adjust);
    }
    return api.ReqQuoteGetKlineSection(nullptr, Text(symbol), Text(start_time), Text(end_time),
                                       Text(frequency), adjust);
  });
}

DataArray<Bar>* history_bars2(const char* symbol, const char* frequency, const char* start_time,
                              const char* end_time, int adjust) {
  // The same request as the fallback of history_bars, but without a look at the server-cache flag,
  // so the result doesn't depend on that setting.
  return Query([&](VQApi::VQUserApi& api) {
    return api.ReqQuoteGetKlineSection(nullptr, Text(symbol), Text(start_time), Text(end_time),
                                       Text(frequency), adjust);
  });
}

DataArray<Bar>* history_bars_n(const char* symbol, const char* frequency, int count, int offset, int adjust) {
  return Query([&](VQApi::VQUserApi& api) {
    // Count comes before offset and adjust; all three are ints handed on as given, so their order
    // here is all that keeps them apart.
    return api.ReqQuoteGetKlineN(nullptr, Text(symbol), Text(frequency), count, offset, adjust);
  });
}

DataSet* get_fundamentals_data(const char* symbols, const char* first, const char* second, const char* start,
                               const char* end, int number, const char* last) {
  return Query([&](VQApi::VQUserApi& api) {
    // The order changes on the way: number moves in front of the two dates, and `last` stays at
    // the end. With five texts of one type, a swapped pair would compile unnoticed.
    return api.ReqFinaData(nullptr, StockListToVec(Text(symbols).c_str()), Text(first), Text(second),
                           static_cast<long>(number), Text(start), Text(end), Text(last));
  });
}

DataSet* get_constituents(const char* index) {
  return Query(
      [&](VQApi::VQUserApi& api) { return api.ReqQuotePCSortGetConstituents(nullptr, Text(index), 5); });
}

DataSet* get_plates(int type) {
  // The request numbers plate types 100 higher than this function does: type 3 is asked for as
  // 103. The type isn't checked here.
  return Query([&](VQApi::VQUserApi& api) { return api.ReqQuotePCSortGetQuoteSort(nullptr, type + 100); });
}

DataArray<Symbol>* get_industry(const char* plate) {
  return Query(
      [&](VQApi::VQUserApi& api) { return api.ReqQuotePCSortGetPlateStocklist(nullptr, Text(plate), 20); });
}

// Industry and concept plates go through one and the same request; only the plate text decides
// which members come back.
DataArray<Symbol>* get_concept(const char* plate) { return get_industry(plate); }

DataArray<TradingDate>* get_trading_dates(const char* market, const char* start_time, const char* end_time) {
  return Query([&](VQApi::VQUserApi& api) {
    return api.ReqQuoteGetTradingDay(nullptr, Text(market), Text(start_time), Text(end_time));
  });
}

// `out` is given twice: to DayQuery, which empties it when the client is released, and to the
// request, which fills it. A date such as "2020-01-02" takes 10 characters and the terminator,
// hence the 11 bytes a caller must provide.
int get_previous_trading_date(const char* market, const char* date, char* out) {
  return DayQuery(out, [&](VQApi::VQUserApi& api) {
    return api.ReqQuoteGetPeviousTradingDay(nullptr, Text(market), Text(date), out);
  });
}

int get_next_trading_date(const char* market, const char* date, char* out) {
  return DayQuery(out, [&](VQApi::VQUserApi& api) {
    return api.ReqQuoteGetNextTradingDay(nullptr, Text(market), Text(date), out);
  });
}

// No client is consulted, here or in the functions below, so null comes back even while the links
// are open. It is no sign of a lost link, which the working queries report through a result's
// status.
DataArray<Tick>* history_ticks(const char*, const char*, const char*, int, const char*, bool, const char*) {
  return nullptr;
}

DataArray<Tick>* history_ticks_n(const char*, int, const char*, int, const char*, bool, const char*) {
  return nullptr;
}

DataSet* get_fundamentals(const char*, const char*, const char*, const char*, const char*, const char*,
                          const char*, int) {
  return nullptr;
}

DataSet* get_fundamentals_n(const char*, const char*, const char*, const char*, int, const char*,
                            const char*) {
  return nullptr;
}

DataSet* get_instruments(const char*, const char*, const char*) { return nullptr; }

DataSet* get_history_instruments(const char*, const char*, const char*, const char*) { return nullptr; }

DataSet* get_instrumentinfos(const char*, const char*, const char*, const char*, const char*) {
  return nullptr;
}

DataSet* get_dividend(const char*, const char*, const char*) { return nullptr; }

DataSet* get_continuous_contracts(const char*, const char*, const char*) { return nullptr; }
