// The strategy runtime: construction, topic registration, event dispatch,
// reply handlers and forwarders.
#include "biz/ImplementInterface.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <utility>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/QuoteTick.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_text.h"
#include "cutil/util_func.h"
#include "cutil/vq_des.h"
#include "cutil/vqapi_tables.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// The constructor already subscribes the runtime to the engines, so events can reach it before
// SetStrategy runs; Forward drops a callback while the strategy pointer is null.
std::shared_ptr<ImplementInterface> NewRuntime(VQUserApi* api, Strategy* strategy) {
  auto runtime = std::make_shared<ImplementInterface>(api);
  runtime->SetStrategy(strategy);
  runtime->SetPass(true);
  return runtime;
}

void ReleaseRuntime(ImplementInterface& runtime) { runtime.Release(); }

std::string RuntimeUserToken(const ImplementInterface& runtime) { return runtime.get_user_token(); }
std::string RuntimeStrategyId(const ImplementInterface& runtime) { return runtime.get_strategy_id(); }
// The old cache wins over the plain one: both flags set give 2, is_cache alone gives 1, neither
// gives 0.
int RuntimeCacheMode(const ImplementInterface& runtime) {
  return runtime.is_old_cache() ? 2 : runtime.is_cache() ? 1 : 0;
}
// VQUserApi is handed the address of this table, so it needs static storage. The entries are
// matched by position and must stay in the order of RuntimeFactory's members.
const RuntimeFactory kRuntimeFactory = {&NewRuntime, &ReleaseRuntime, &RuntimeUserToken, &RuntimeStrategyId,
                                        &RuntimeCacheMode};

// The two names that get_servant_func joins into a key. Subscribing, the handler_map lookup and
// the comparisons in ProcessEventFrame all build their keys that way, so they agree as long as
// they use the same constants.
struct Topic {
  const char* servant;
  const char* func;
};

// Replies and pushes the runtime dispatches, by engine.
const Topic kBasicTopics[] = {
    {S_PIPE_LOCAL, S_PIPE_LOCAL_F_GETPIPE},
    {S_FINA_FACTOR, S_FINA_FACTOR_F_GET_FINA_FACTOR},
    {S_ACCOUNT, S_ACCOUNT_F_DOLOGIN},
    {S_QUOTE, S_QUOTE_F_HEARTBEAT},
    {S_QUOTE, S_QUOTE_F_GETHOLIDAY},
    {S_QUOTE, S_QUOTE_F_GETQUOTE},
    {S_QUOTE, S_QUOTE_F_GETKLINE},
    {S_KLINE, S_KLINE_F_GETKLINEBYDATE},
    {S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTESORT},
    {S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT},
    {S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT},
};
// The 11 basic and 3 market topics have one row each in the constructor's handler list, 14 in all.
// A topic added here without a row there is only logged as not registered before its packet goes
// on to TriggerSync.
const Topic kMarketTopics[] = {
    {S_SUBSCRIBE, S_SUBSCRIBE_F_HEARTBEAT},
    {S_SUBSCRIBE, S_SUBSCRIBE_F_DOSUBSCRIBLE},
    {S_PUSHSERVER, S_PUSHSERVER_F_REALTIME},
};
// The frame events of the trade engine ("market/error" is a frame event
// that is not subscribed).
const Topic kTradeTopics[] = {
    {S_TRADING, S_TRADING_F_STOP},          {S_TRADING, S_TRADING_F_INIT},
    {S_TRADING, S_TRADING_F_ACCOUNTSTATUS}, {S_MARKET, S_MARKET_F_ONBAR},
    {S_MARKET, S_MARKET_F_ONTICK},          {S_TRADING, S_TRADING_F_ON_BACKTEST_FINISHED},
    {S_TRADING, S_TRADING_F_ACCOUNT},       {S_TRADING, S_TRADING_F_COMMISSION},
    {S_TRADING, S_TRADING_F_CONNECT},       {S_TRADING, S_TRADING_F_DISCONNECT},
    {S_TRADING, S_TRADING_F_ERROR},         {S_TRADING, S_TRADING_F_MARGIN},
    {S_TRADING, S_TRADING_F_ORDER},         {S_TRADING, S_TRADING_F_POSITION},
    {S_TRADING, S_TRADING_F_SCHEDULE},      {S_TRADING, S_TRADING_F_TRADE},
    {S_MARKET, S_MARKET_F_CONNECT},         {S_MARKET, S_MARKET_F_DISCONNECT},
    {S_BASEINFO, S_BASEINFO_F_CONNECT},     {S_BASEINFO, S_BASEINFO_F_DISCONNECT},
};

// Registers or unregisters a whole table; the array's length is deduced, so a new row needs no
// change here.
template <std::size_t N>
void Subscribe(EventEngine* engine, const Topic (&topics)[N], RegInterface* subscriber, bool on) {
  // An engine that does not exist is skipped, and the other engines' topics are still handled.
  if (engine == nullptr) return;
  for (const Topic& topic : topics) {
    const std::string key = get_servant_func(topic.servant, topic.func);
    if (on) {
      engine->Register(key, subscriber);
    } else {
      engine->UnRegister(key, subscriber);
    }
  }
}

}  // namespace

void RegisterRuntimeFactory() {
  // A local static is initialized once even when several threads call at the same time, so
  // repeated calls install the table a single time. The comma expression only gives the
  // initializer a value.
  static const bool registered = (VQUserApi::SetRuntimeFactory(&kRuntimeFactory), true);
  (void)registered;
}

std::shared_ptr<ImplementInterface> RuntimeOf(Strategy* strategy) {
  // The local shared_ptr keeps the api alive during the lookup; without an api the answer is a
  // null runtime.
  std::shared_ptr<VQUserApi> api = GQueueMgrWrap::GetUserApi();
  return api ? api->GetImplement(strategy) : nullptr;
}

ImplementInterface::ImplementInterface(VQUserApi* api) : replay(running_para, api), user_api(api) {
  const std::pair<Topic, Handler> handlers[] = {
      {{S_ACCOUNT, S_ACCOUNT_F_DOLOGIN}, &ImplementInterface::UnpackLoginRsp},
      {{S_QUOTE, S_QUOTE_F_HEARTBEAT}, &ImplementInterface::UnpackQuoteHeartBeat},
      {{S_SUBSCRIBE, S_SUBSCRIBE_F_HEARTBEAT}, &ImplementInterface::UnpackSubscribeHeartBeat},
      {{S_QUOTE, S_QUOTE_F_GETHOLIDAY}, &ImplementInterface::UnpackQuoteHoliday},
      {{S_SUBSCRIBE, S_SUBSCRIBE_F_DOSUBSCRIBLE}, &ImplementInterface::UnpackSubscribeRsp},
      {{S_PUSHSERVER, S_PUSHSERVER_F_REALTIME}, &ImplementInterface::UnpackQuoteRealtime},
      {{S_QUOTE, S_QUOTE_F_GETQUOTE}, &ImplementInterface::UnpackQuoteRsp},
      {{S_QUOTE, S_QUOTE_F_GETKLINE}, &ImplementInterface::UnpackQuoteGetKlineN},
      {{S_KLINE, S_KLINE_F_GETKLINEBYDATE}, &ImplementInterface::UnpackKLineGetKlineBydate},
      {{S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTESORT}, &ImplementInterface::UnpackQuoteSortGetQuoteSort},
      {{S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT},
       &ImplementInterface::UnpackQuotePCSortGetConstituents},
      {{S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT},
       &ImplementInterface::UnpackQuotePCSortGetPlateStocklist},
      {{S_FINA_FACTOR, S_FINA_FACTOR_F_GET_FINA_FACTOR}, &ImplementInterface::UnpackFinaData},
      {{S_PIPE_LOCAL, S_PIPE_LOCAL_F_GETPIPE}, &ImplementInterface::UnpackGetPipe},
  };
  // emplace keeps the first entry of a key, so a second row for the same topic would have no
  // effect.
  for (const auto& entry : handlers) {
    handler_map.emplace(get_servant_func(entry.first.servant, entry.first.func), entry.second);
  }
  // Must stay last: once subscribed, an engine's worker may call ProcessEvent at once, and that
  // reads handler_map without a lock.
  RegisterAll();
}

// Release can run twice, first through the factory and again here. The second run stores the same
// flag and null pointer and repeats the unsubscribing.
ImplementInterface::~ImplementInterface() { Release(); }

// The order of the steps matters. The flag goes up first, so that ProcessEvent turns new events
// away while the unsubscribing waits for a running dispatch; the strategy pointer is cleared last,
// when no engine can still be in a callback. The caller must not hold live_mutex, which is locked
// here.
void ImplementInterface::Release() {
  {
    // Under the loop's mutex, so a live loop about to wait sees the flag.
    std::lock_guard<std::mutex> lock(live_mutex);
    stop_flag.store(true);
  }
  // Notified after the mutex is free, so a woken loop can take it without waiting for this thread.
  live_cond.notify_all();
  // Unsubscribing takes each engine's topic lock, which its worker holds for
  // a whole dispatch: once this returns no engine is inside this runtime, and
  // none will call it again. Whoever else still holds the runtime (a request
  // in flight) can no longer reach the strategy, which may now go.
  UnRegisterAll();
  strategy.store(nullptr);
}

// Reads the engine pointers as they are now: an engine that is still null here gets no
// subscription from this call.
void ImplementInterface::RegisterAll() {
  Subscribe(GlobalQueueMgr::basic_engine, kBasicTopics, this, true);
  Subscribe(GlobalQueueMgr::market_engine, kMarketTopics, this, true);
  Subscribe(GlobalQueueMgr::trade_engine, kTradeTopics, this, true);
}

// Walks the same tables as RegisterAll, so a topic added to a table is also removed again without
// further change.
void ImplementInterface::UnRegisterAll() {
  Subscribe(GlobalQueueMgr::basic_engine, kBasicTopics, this, false);
  Subscribe(GlobalQueueMgr::market_engine, kMarketTopics, this, false);
  Subscribe(GlobalQueueMgr::trade_engine, kTradeTopics, this, false);
}

// ---- event dispatch ----

bool ImplementInterface::IsFrameEvent(eventT* event) {
  // A frame topic must be in FrameEventMap as well as in kTradeTopics. Missing from the map, its
  // event would be handled as a reply and searched for a packet.
  return event != nullptr && FrameEventMap.count(event->Tag()) != 0;
}

// Takes an event by setting the caller's pointer to null, which later subscribers see as "already
// taken". On the early return the pointer is untouched and the event still belongs to the caller.
// Frame events go to the strategy's callbacks; the others are replies or pushes that carry a
// packet, which passes through its handler and then to TriggerSync.
void ImplementInterface::ProcessEvent(eventT*& event) {
  // Null: an earlier subscriber took the event. Released: leave it to the
  // runtimes still serving their strategies.
  if (event == nullptr || stop_flag.load()) return;
  if (IsFrameEvent(event)) {
    ProcessEventFrame(event);
    return;
  }
  // Owned from here on, so every way out, an exception included, deletes the event.
  std::unique_ptr<eventT> taken(event);
  event = nullptr;
  std::unique_ptr<envelope::Packet>& packet = taken->Data();
  // An event without a packet has no request id or names to look up; it ends here, already taken.
  if (!packet) return;
  const int id = packet->getRequestId();
  const std::string key = get_servant_func(packet->getServantName().c_str(), packet->getFuncName().c_str());
  const auto handler = handler_map.find(key);
  if (handler == handler_map.end()) {
    // Not a reason to stop: the packet still goes on to TriggerSync under its request id.
    AccessLog(kLogInfo, key + " is not registered func");
  } else {
    // One bad reply must not end the dispatch or keep its packet from TriggerSync, so the error is
    // logged with the topic and the request id. Exceptions that leave the strategy's on_tick
    // through UnpackQuoteRealtime arrive here as well.
    try {
      (this->*(handler->second))(packet.get());
    } catch (const std::exception& e) {
      AccessLog(kLogError, key + " reply of reqid [" + std::to_string(id) + "] does not decode: " + e.what());
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being ended passes on
    } catch (...) {
      AccessLog(kLogError, key + " reply of reqid [" + std::to_string(id) + "] does not decode");
    }
  }
  // Comes after the handler, so that what the handler stores, such as login_key, is in place
  // before the packet is passed on. Replies with an error code or an undecodable body get here
  // too.
  if (user_api != nullptr) user_api->TriggerSync(id, packet);
}

void ImplementInterface::ProcessEventFrame(eventT*& event) {
  // A record callback receives the event's record when it is of the
  // callback's type, else null; the schedule event passes its rule's texts.
  std::unique_ptr<eventT> taken(event);
  // Nulled before any callback runs, so the event is delivered to this runtime alone.
  event = nullptr;
  const std::string& topic = taken->Tag();
  // Compares the full key of servant and function, because the function name alone is ambiguous:
  // trading, market and baseinfo each have a connect and a disconnect.
  const auto is = [&topic](const char* servant, const char* func) {
    return topic == get_servant_func(servant, func);
  };
  // The first match wins. Account, commission, margin and position events have no branch here, so
  // one that comes this way is taken and freed without a callback.
  if (is(S_TRADING, S_TRADING_F_INIT)) {
    on_init();
  } else if (is(S_TRADING, S_TRADING_F_ON_BACKTEST_FINISHED)) {
    on_backtest_finished(taken->RecordAs<Indicator>());
  } else if (is(S_TRADING, S_TRADING_F_STOP)) {
    on_stop();
  } else if (is(S_TRADING, S_TRADING_F_CONNECT)) {
    on_trade_data_connected();
  } else if (is(S_TRADING, S_TRADING_F_DISCONNECT)) {
    on_trade_data_disconnected();
  } else if (is(S_TRADING, S_TRADING_F_ERROR)) {
    // The event's record is not read: the strategy gets the same code 0 and text "error" for each
    // such event.
    on_error(0, "error");
  } else if (is(S_TRADING, S_TRADING_F_ORDER)) {
    on_order_status(taken->RecordAs<Order>());
  } else if (is(S_TRADING, S_TRADING_F_SCHEDULE)) {
    // Without a ScheduleData record there are no texts to pass, so the callback is left out,
    // whereas the record callbacks are made with null. The texts belong to the record and last
    // only for the call.
    if (const ScheduleData* rule = taken->RecordAs<ScheduleData>()) {
      on_schedule(rule->date_rule.c_str(), rule->time_rule.c_str());
    }
  } else if (is(S_TRADING, S_TRADING_F_TRADE)) {
    on_execution_report(taken->RecordAs<ExecRpt>());
  } else if (is(S_TRADING, S_TRADING_F_ACCOUNTSTATUS)) {
    on_account_status(taken->RecordAs<AccountStatus>());
  } else if (is(S_MARKET, S_MARKET_F_ONBAR)) {
    on_bar(taken->RecordAs<Bar>());
  } else if (is(S_MARKET, S_MARKET_F_ONTICK)) {
    on_tick(taken->RecordAs<Tick>());
  } else if (is(S_MARKET, S_MARKET_F_CONNECT)) {
    on_market_data_connected();
  } else if (is(S_MARKET, S_MARKET_F_DISCONNECT)) {
    on_market_data_disconnected();
  } else if (is(S_BASEINFO, S_BASEINFO_F_CONNECT)) {
    on_base_data_connected();
  } else if (is(S_BASEINFO, S_BASEINFO_F_DISCONNECT)) {
    on_base_data_disconnected();
  }
  // Only after the callback, which was given a pointer to the event's own record. A strategy that
  // wants to keep the data has to copy it before returning.
  taken->FreeData();
}

// ---- reply handlers ----

bool ImplementInterface::ReplyPassed(envelope::Packet& packet, Check check) {
  // A failed connection check ends here before the reply's code is read, and nothing is logged in
  // this method. With Check::kNone, or without a user_api, the code alone decides.
  if (user_api != nullptr) {
    if (check == Check::kBasic && user_api->CheckBaseNanoIPC(packet) != 0) return false;
    if (check == Check::kMarket && user_api->CheckMarketNanoIPC(packet) != 0) return false;
  }
  // The packet's unnamed value is the return code: 0 passes, while -1, for example, logs
  // ResultText(-1) and makes the handler stop.
  int code = packet.get<int>("");
  if (code != 0) {
    AccessLog(kLogInfo, ResultText(code));
    return false;
  }
  return true;
}

// Login counts as passed on the connection check and the return code; the body only supplies the
// key and the text.
void ImplementInterface::UnpackLoginRsp(envelope::Packet* packet) {
  if (!ReplyPassed(*packet, Check::kBasic)) return;
  pass.store(true);
  BEC::LoginRsp rsp;
  packet->get("rsp", rsp);
  const auto& ticket = rsp.accountTicket.ticket;
  // The ticket arrives as a sequence of bytes holding Base64 text; it is made into a string first,
  // and login_key keeps the decoded bytes.
  login_key = vqbase::Base64::decode(std::string(ticket.begin(), ticket.end()));
  login_text = rsp.accountInfo.string23;
}

// The result is ignored: the call is made for the connection check and for the log line of a
// nonzero code.
void ImplementInterface::UnpackQuoteHeartBeat(envelope::Packet* packet) {
  ReplyPassed(*packet, Check::kMarket);
}

void ImplementInterface::UnpackSubscribeHeartBeat(envelope::Packet* packet) {
  ReplyPassed(*packet, Check::kMarket);
}

// Holidays are not decoded here; the packet goes on to TriggerSync whole, as it does for the bar,
// factor and pipe replies below.
void ImplementInterface::UnpackQuoteHoliday(envelope::Packet* packet) { ReplyPassed(*packet, Check::kBasic); }

void ImplementInterface::UnpackSubscribeRsp(envelope::Packet* packet) {
  if (!ReplyPassed(*packet, Check::kMarket)) return;
  std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr();
  // The manager is held by a shared_ptr while its connector is asked for the mode, and the body is
  // decoded only for a TCP connection.
  if (manager && get_con_mode(manager->GetMarketConnector()) == kConnTcp) {
    QUOTE::SubInfoRsp rsp;
    packet->get("rsp", rsp);
  }
}

// A push skips the connection checks, but its return code still has to be 0.
void ImplementInterface::UnpackQuoteRealtime(envelope::Packet* packet) {
  if (!ReplyPassed(*packet, Check::kNone)) return;
  BEC::SecQuote quote;
  packet->get("rsp", quote);
  Tick tick;
  SecQuoteToTick(quote, tick);
  // The tick lives on this stack frame, so the strategy may use the pointer only during the call.
  // For a strategy that is not live the tick is dropped here.
  if (IsLiveStrategy()) on_tick(&tick);
}

void ImplementInterface::UnpackQuoteRsp(envelope::Packet* packet) {
  if (!ReplyPassed(*packet, Check::kBasic)) return;
  BEC::QuoteRsp rsp;
  packet->get("rsp", rsp);
}

void ImplementInterface::UnpackQuoteGetKlineN(envelope::Packet* packet) {
  ReplyPassed(*packet, Check::kBasic);
}

void ImplementInterface::UnpackKLineGetKlineBydate(envelope::Packet* packet) {
  ReplyPassed(*packet, Check::kBasic);
}

// Runs the connection check alone, as do the two list handlers below: the return code is neither
// read nor logged, and is left in the packet for whoever gets it from TriggerSync.
void ImplementInterface::UnpackQuoteSortGetQuoteSort(envelope::Packet* packet) {
  if (user_api != nullptr) user_api->CheckBaseNanoIPC(*packet);
}

void ImplementInterface::UnpackQuotePCSortGetConstituents(envelope::Packet* packet) {
  if (user_api != nullptr) user_api->CheckBaseNanoIPC(*packet);
}

void ImplementInterface::UnpackQuotePCSortGetPlateStocklist(envelope::Packet* packet) {
  if (user_api != nullptr) user_api->CheckBaseNanoIPC(*packet);
}

void ImplementInterface::UnpackFinaData(envelope::Packet* packet) { ReplyPassed(*packet, Check::kBasic); }

void ImplementInterface::UnpackGetPipe(envelope::Packet* packet) { ReplyPassed(*packet, Check::kBasic); }

// ---- forwarders ----

template <class Call>
void ImplementInterface::Forward(Call&& call) {
  // Loaded once, so that the pointer tested is also the one called even if Release clears the
  // member in between. Release unsubscribes first, which keeps the strategy usable for a callback
  // made by an engine.
  Strategy* s = strategy.load();
  if (s == nullptr) return;
  // Off the run thread the strategy is called directly, and what it throws goes straight to the
  // caller, such as ProcessEvent.
  if (!OnRunThread()) return call(*s);
  // On the run thread, callbacks stop once the run has ended, including those for events still
  // being worked off.
  if (RunEnded()) return;
  // The callable is captured by reference and so are the arguments some callers put in it, so
  // GuardRun has to finish the call before it returns.
  GuardRun([&call, s] { call(*s); });
}

void ImplementInterface::on_init() {
  Forward([](Strategy& s) { s.on_init(); });
}
// Reached in two ways: from a frame event, where the tick may be null, and from
// UnpackQuoteRealtime, which passes the address of a local.
void ImplementInterface::on_tick(Tick* tick) {
  Forward([tick](Strategy& s) { s.on_tick(tick); });
}
void ImplementInterface::on_bar(Bar* bar) {
  Forward([bar](Strategy& s) { s.on_bar(bar); });
}
void ImplementInterface::on_order_status(Order* order) {
  Forward([order](Strategy& s) { s.on_order_status(order); });
}
void ImplementInterface::on_execution_report(ExecRpt* report) {
  Forward([report](Strategy& s) { s.on_execution_report(report); });
}
void ImplementInterface::on_parameter(Parameter* parameter) {
  Forward([parameter](Strategy& s) { s.on_parameter(parameter); });
}
// Cuts the time at its last dot: "09:31:00.000" becomes "09:31:00", and a text without a dot stays
// as it is. A null time becomes an empty text, while the date rule is passed on unchanged, null
// included.
void ImplementInterface::on_schedule(const char* date_rule, const char* time_rule) {
  std::string time = time_rule != nullptr ? time_rule : "";
  const std::size_t dot = time.rfind('.');
  if (dot != std::string::npos) time.erase(dot);
  // The shortened text is a local of this method, so the pointer the strategy receives is valid
  // only during the call.
  Forward([date_rule, &time](Strategy& s) { s.on_schedule(date_rule, time.c_str()); });
}
void ImplementInterface::on_backtest_finished(Indicator* indicator) {
  Forward([indicator](Strategy& s) { s.on_backtest_finished(indicator); });
}
void ImplementInterface::on_account_status(AccountStatus* status) {
  Forward([status](Strategy& s) { s.on_account_status(status); });
}
// The text is not copied; the caller keeps it alive until the strategy returns.
void ImplementInterface::on_error(int code, const char* text) {
  Forward([code, text](Strategy& s) { s.on_error(code, text); });
}
void ImplementInterface::on_stop() {
  Forward([](Strategy& s) { s.on_stop(); });
}
// The base and market connection events are in kTradeTopics too, so all the connection callbacks
// dispatched here come through the trade engine, not through the engine of the connection they
// report.
void ImplementInterface::on_base_data_connected() {
  Forward([](Strategy& s) { s.on_base_data_connected(); });
}
void ImplementInterface::on_market_data_connected() {
  Forward([](Strategy& s) { s.on_market_data_connected(); });
}
void ImplementInterface::on_trade_data_connected() {
  Forward([](Strategy& s) { s.on_trade_data_connected(); });
}
// A disconnect follows Forward's rules like any other callback: it is dropped once the strategy is
// cleared, or on the run thread after the run has ended. A strategy cannot count on one for every
// connect.
void ImplementInterface::on_base_data_disconnected() {
  Forward([](Strategy& s) { s.on_base_data_disconnected(); });
}
void ImplementInterface::on_market_data_disconnected() {
  Forward([](Strategy& s) { s.on_market_data_disconnected(); });
}
void ImplementInterface::on_trade_data_disconnected() {
  Forward([](Strategy& s) { s.on_trade_data_disconnected(); });
}

}  // namespace VQApi
