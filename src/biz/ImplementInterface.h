// VQApi::ImplementInterface: the runtime behind one Strategy.
//
// The request client creates one runtime per registered strategy (through
// the factory that RegisterRuntimeFactory gives it), owns it through a shared
// pointer in its strategy registry and releases it when the strategy is
// destroyed. The runtime subscribes to the topics of the three process-wide
// engines (basic data, market data, trade), dispatches every reply event to
// its handler and hands the packet to the request client's TriggerSync, which
// wakes the request waiting for it; it keeps the strategy's settings and
// forwards every callback to the strategy.
//
// Threads: ProcessEvent and the reply handlers run on the worker of the
// engine that delivered the event, with that engine's topic lock held; the
// settings are written by the strategy's thread. The strategy pointer, the
// stop flag and the mode are atomic. The runtime is destroyed by whoever
// drops its last reference, which must not be an engine worker (its
// destructor unsubscribes and so waits for the engines' dispatch). Removing
// a strategy releases its runtime at once, even while a request in flight
// still holds it: the runtime unsubscribes, waits for the dispatch in
// progress and forgets the strategy, so the strategy may go right after. The
// engine disposes of what no subscriber takes.
//
// Errors: a reply handler that throws (a reply that does not decode) is
// logged; the packet still goes to TriggerSync, so the waiting request learns
// at once and reports kErrPacketParse itself.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "biz/StrategyPara.h"
#include "biz/records/records.h"
#include "cutil/EventEngine.h"
#include "wire/BaseStreamO.h"

class Strategy;

namespace VQApi {

class VQUserApi;

// Hands the request client the way runtimes are made; called before the
// first strategy registers itself. Repeated calls do nothing more.
void RegisterRuntimeFactory();

class ImplementInterface final : public RegInterface {
 public:
  using Handler = void (ImplementInterface::*)(envelope::Packet* packet);

  // Fills the handler map and subscribes to every topic.
  explicit ImplementInterface(VQUserApi* api);
  // Releases the runtime (see Release).
  ~ImplementInterface();
  ImplementInterface(const ImplementInterface&) = delete;
  ImplementInterface& operator=(const ImplementInterface&) = delete;

  void ProcessEvent(eventT*& event) override;
  virtual void ProcessMarket() {}

  // Forwarders to the strategy, in the slot order of its callbacks; each
  // does nothing while no strategy is set.
  virtual void on_init();
  virtual void on_tick(Tick* tick);
  virtual void on_bar(Bar* bar);
  virtual void on_order_status(Order* order);
  virtual void on_execution_report(ExecRpt* report);
  virtual void on_parameter(Parameter* parameter);
  // Cuts the time rule before its last dot first.
  virtual void on_schedule(const char* date_rule, const char* time_rule);
  virtual void on_backtest_finished(Indicator* indicator);
  virtual void on_account_status(AccountStatus* status);
  virtual void on_error(int code, const char* text);
  virtual void on_stop();
  virtual void on_base_data_connected();
  virtual void on_market_data_connected();
  virtual void on_trade_data_connected();
  virtual void on_base_data_disconnected();
  virtual void on_market_data_disconnected();
  virtual void on_trade_data_disconnected();

  void SetStrategy(Strategy* target) { strategy.store(target); }
  void SetPass(bool value) { pass.store(value); }
  bool GetPass() const { return pass.load(); }
  // Sets the stop flag (events are left to other subscribers), unsubscribes
  // from every topic, waiting for the engines' dispatch in progress, and
  // forgets the strategy: once it returns, no engine calls into the runtime
  // and no forwarder reaches the strategy, even while others still hold the
  // runtime. Must not run on an engine worker.
  void Release();
  bool IsStop() const { return stop_flag.load(); }

  bool IsFrameEvent(eventT* event);
  void ProcessEventFrame(eventT*& event);
  void RegisterAll();
  void UnRegisterAll();

  // Settings.
  void set_token(const char* user, const char* password);
  void set_user_token(const char* token) { user_token = token != nullptr ? token : ""; }
  void set_strategy_id(const char* id) { strategy_id = id != nullptr ? id : ""; }
  void set_cache(int cache_mode) { running_para.cache_mode = cache_mode; }
  bool is_cache() const { return running_para.cache_mode != 0; }
  bool is_old_cache() const { return running_para.cache_mode == 2; }
  void set_mode(int value) { mode.store(value); }
  int get_mode() const { return mode.load(); }
  bool IsLiveStrategy() const { return get_mode() == 1; }
  bool IsBackTestStrategy() const { return get_mode() == 2; }
  int set_backtest_config(const char* start, const char* end, double initial_cash, double ratio,
                          double commission_ratio, double option_ratio, int option_flag, int cache_mode);
  StrategyPara* GetRunningPara() { return &running_para; }
  const std::string& get_user_token() const { return user_token; }
  const std::string& get_strategy_id() const { return strategy_id; }
  const BEC::LoginReq& get_login_req() const { return login_req; }
  const std::string& get_login_key() const { return login_key; }

  // Reply handlers; the packet stays the caller's.
  void UnpackLoginRsp(envelope::Packet* packet);
  void UnpackQuoteHeartBeat(envelope::Packet* packet);
  void UnpackSubscribeHeartBeat(envelope::Packet* packet);
  void UnpackQuoteHoliday(envelope::Packet* packet);
  void UnpackSubscribeRsp(envelope::Packet* packet);
  void UnpackQuoteRealtime(envelope::Packet* packet);
  void UnpackQuoteRsp(envelope::Packet* packet);
  void UnpackQuoteGetKlineN(envelope::Packet* packet);
  void UnpackKLineGetKlineBydate(envelope::Packet* packet);
  void UnpackQuoteSortGetQuoteSort(envelope::Packet* packet);
  void UnpackQuotePCSortGetConstituents(envelope::Packet* packet);
  void UnpackQuotePCSortGetPlateStocklist(envelope::Packet* packet);
  void UnpackFinaData(envelope::Packet* packet);
  void UnpackGetPipe(envelope::Packet* packet);

 private:
  // The link check and the result code of a reply: true when both passed.
  enum class Check { kNone, kBasic, kMarket };
  bool ReplyPassed(envelope::Packet& packet, Check check);

  std::map<std::string, Handler> handler_map;
  BEC::LoginReq login_req;
  std::string user_token;
  std::atomic<int> mode{0};
  std::string strategy_id;
  StrategyPara running_para;
  std::string login_key;
  std::string login_text;
  std::atomic<bool> pass{false};
  std::atomic<bool> stop_flag{false};
  VQUserApi* user_api;
  std::atomic<Strategy*> strategy{nullptr};
};

}  // namespace VQApi
