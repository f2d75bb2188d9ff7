// VQUserApi: the one request client of the process.
//
// Every data request of the kit goes through it: it draws a request id, has
// the request packed, registers the id in the correlation table, queues the
// send on the request pool and blocks the calling thread until the reply of
// that id arrives or the request's seconds pass. Replies come back on other
// threads: the response pool decodes every received frame in UnpackRsp and
// posts it as an event (topic servant "/" function) on the basic or market
// engine; the strategy runtime that takes the event hands the packet to
// TriggerSync, which wakes the waiting request. The client also keeps the
// registry of strategies and their runtimes, the settings given through the
// API, and two heartbeat threads that keep the links alive.
//
// Runtimes belong to the strategy engine, a higher layer: the engine
// registers how a runtime is made and released (SetRuntimeFactory) before the
// first strategy registers itself, and this client holds runtimes only as
// shared pointers.
//
// Threads: requests may be made from any number of threads at once, each
// blocking only itself; no lock of the client is held while a request
// sleeps. Settings are guarded by m_settingsMutex, so the heartbeat threads
// may read the pipe id while the link set-up writes it. m_strategyMutex and
// m_reqMutex guard the registries; AddReqStrategy takes m_reqMutex, then
// m_strategyMutex; no path takes them the other way round. A runtime leaves
// the registries outside their locks, so its destruction (which unsubscribes
// it from the engines) never waits while a lock of the client is held.
//
// Ownership: packers return a new frame that the caller owns; a request
// returns a new result container that the caller releases; a slot returned
// by TrySync belongs to the caller and frees its packet.
//
// Errors: requests report through the container's status: 0,
// kErrInternalRequest (no slot), kErrTimeout (time-out, or a pipe peer's
// time-out), kErrNetPacketParse (pipe peer's failure), kErrPacketParse (a
// reply that does not decode), kErrNoTerminalService (no link, or the link
// went down while the request waited: it ends at once), or the server's
// result code. A packet that carries the request's id but another servant
// or function (a push) is never taken as its reply. Nothing here throws to
// the caller of a request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bizreqrsp/DataArray.h"
#include "bizreqrsp/DataSet.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/records/records.h"
#include "cutil/result_codes.h"
#include "wire/BaseStreamO.h"

class Strategy;

namespace VQApi {

class ImplementInterface;
class VQUserApi;

// How the strategy engine makes and releases a strategy's runtime.
struct RuntimeFactory {
  // A new runtime bound to api, serving strategy, marked as passed.
  std::shared_ptr<ImplementInterface> (*Create)(VQUserApi* api, Strategy* strategy);
  // Sets the runtime's stop flag before it leaves the registry.
  void (*Release)(ImplementInterface& runtime);
  // The runtime's user token and strategy id, for the local data server.
  std::string (*UserToken)(const ImplementInterface& runtime);
  std::string (*StrategyId)(const ImplementInterface& runtime);
  // The strategy's cache mode (0, 1, or 2 for the old cache).
  int (*CacheMode)(const ImplementInterface& runtime);
};

// Which link a request goes to, and which reply check it gets.
enum class Link { kBasic, kMarket };

// What differs between the synchronous requests (see RunRequest).
struct RequestPlan {
  const char* name;  // operation name in messages and log lines
  Link send_link = Link::kBasic;
  Link check_link = Link::kBasic;
  int wait_seconds = 5;
  int timeout_status = kErrTimeout;  // status when no reply came in time
  // A reply must carry the server's result code; when false, a reply
  // without one counts as success, but a code it carries is still read.
  bool result_code_required = true;
  Strategy* record_for = nullptr;  // record the id for this strategy's runtime
};

class VQUserApi {
 public:
  // Registers itself with the manager, which must outlive it.
  explicit VQUserApi(GlobalQueueMgr* manager);
  // Stops and joins the heartbeat threads.
  ~VQUserApi();
  VQUserApi(const VQUserApi&) = delete;
  VQUserApi& operator=(const VQUserApi&) = delete;

  // Called by the strategy engine before its first strategy registers; the
  // factory must stay valid for the life of the process.
  static void SetRuntimeFactory(const RuntimeFactory* factory);

  // Ends the heartbeat threads (they wake at once) and waits for them.
  void Release();
  bool IsValid() { return true; }
  void StartBaseHeartBeat();
  void StartMarketHeartBeat();

  // Settings.
  void set_token(const char* user, const char* token);
  void set_user_token(const char* token);
  void set_serv_addr(const char* address);
  void set_pc_client_pipe(const char* address);
  void set_pipe(const char* address) { set_pc_client_pipe(address); }
  void set_pipe_id(const std::string& pipe_id);
  void set_server_cache(int value) { m_serverCache.store(value); }
  int get_server_cache() const { return m_serverCache.load(); }
  std::string get_serv_addr() const;
  std::string get_pc_client_pipe() const;
  std::string get_pipe_id() const;
  BEC::LoginReq get_login_req() const;

  // Strategy and request registries.
  void AddStrategy(Strategy* strategy);
  void SetStrategy(Strategy* strategy) { AddStrategy(strategy); }
  void RemoveStrategy(Strategy* strategy);
  std::shared_ptr<ImplementInterface> GetImplement(Strategy* strategy);
  // The cache mode of the strategy's runtime; 0 when it has none.
  int CacheModeOf(Strategy* strategy);
  int AddReqStrategy(int id, Strategy* strategy);
  std::shared_ptr<ImplementInterface> GetImplement(int id);
  // The user token and strategy id of the strategy's runtime; empty texts
  // when it has none.
  void RuntimeIdentity(Strategy* strategy, std::string& user_token, std::string& strategy_id);
  int RemoveReq(int id);

  // Correlation: the slot of id once its reply came or its time ran out
  // (null when id was never registered); hand a reply to its waiter.
  std::unique_ptr<PacketSlot> TrySync(int id, int seconds);
  int TriggerSync(int id, std::unique_ptr<envelope::Packet>& packet);

  // Reply checks: 0, kErrTimeout or kErrNetPacketParse. On a pipe link they read the routing
  // details under "ipc" and throw when they are missing or do not decode.
  int CheckBaseNanoIPC(envelope::Packet& packet);
  int CheckMarketNanoIPC(envelope::Packet& packet);
  // Decodes one received frame and posts it to the engine of its servant;
  // a frame that does not decode is logged and dropped. Empties `frame`.
  void UnpackRsp(SharedFrame& frame);
  // The same for `size` bytes at `data`; nothing is kept of them.
  void UnpackRsp(const char* data, std::size_t size);

  int ReqLogin();
  int ReqPipe(const char* text) { return 0; }
  int ReqQryHeartBeat();
  int ReqSubscribleHeartBeat();

  // Requests.
  MyDataArray<Tick>* ReqQuoteGetQuote(Strategy* strategy, const std::vector<std::string>& codes);
  // Subscribe or unsubscribe the real-time quotes of customer codes: 0, or
  // kErrNoTerminalService (no link, or no reply in time), kErrInternalRequest,
  // kErrTimeout, kErrNetPacketParse, or the server's result code when its
  // reply refuses the subscription.
  int ReqSubscribe(Strategy* strategy, const std::vector<std::string>& codes);
  int ReqUnSubscribe(Strategy* strategy, const std::vector<std::string>& codes);
  // The last `count` bars before the most recent `offset` ones, oldest first:
  // one request, or pages of 1000 bars. A page that fails ends the paging;
  // its status becomes the result's, which keeps the bars gathered before.
  MyDataArray<Bar>* ReqQuoteGetKlineNRaw(Strategy* strategy, const std::string& symbol,
                                         const std::string& frequency, int count, int offset, int adjustment);
  MyDataArray<Bar>* ReqQuoteGetKlineN(Strategy* strategy, const std::string& symbol,
                                      const std::string& frequency, int count, int offset, int adjustment);
  // Financial-factor values of customer codes between two dates (from 1990),
  // one row per security and day; the ids are recorded for `strategy` when
  // it is registered (it may be null).
  MyDataSet* ReqFinaData(Strategy* strategy, const std::vector<std::string>& codes, const std::string& first,
                         const std::string& second, long number, const std::string& start,
                         const std::string& end, const std::string& last);

  // Trading calendar (VQUserApi_calendar.cpp): holidays of one year, or of
  // every year that a date range touches; the trading days of a range; the
  // trading day before or after a date, written into `out` (at least 11
  // bytes), which is emptied first.
  MyDataArray<TradingDate>* ReqQuoteGetHoliday(Strategy* strategy, const std::string& market, int year);
  MyDataArray<TradingDate>* ReqQuoteGetHoliday(Strategy* strategy, const std::string& market,
                                               const std::string& start, const std::string& end);
  MyDataArray<TradingDate>* ReqQuoteGetTradingDay(Strategy* strategy, const std::string& market,
                                                  const std::string& start, const std::string& end);
  int ReqQuoteGetPeviousTradingDay(Strategy* strategy, const std::string& market, const std::string& date,
                                   char* out);
  int ReqQuoteGetNextTradingDay(Strategy* strategy, const std::string& market, const std::string& date,
                                char* out);

  // Ranked list, index constituents and plate members (VQUserApi_lists.cpp).
  MyDataSet* ReqQuotePCSortGetQuoteSort(Strategy* strategy, int plate_type);
  MyDataSet* ReqQuotePCSortGetConstituents(Strategy* strategy, const std::string& code, int sec_type);
  MyDataArray<Symbol>* ReqQuotePCSortGetPlateStocklist(Strategy* strategy, const std::string& code,
                                                       int sec_type);

  // The bars of a date range (VQUserApi_kline.cpp): by one by-date request,
  // or as a count of daily bars back from today. The by-date request's bars
  // take their room from `memory` when one is given (it must outlive them),
  // else from the heap.
  MyDataArray<Bar>* ReqKLineGetKlineByDate(Strategy* strategy, const std::string& symbol,
                                           const std::string& start, const std::string& end,
                                           const std::string& frequency, int adjust,
                                           std::pmr::memory_resource* memory = nullptr);
  MyDataArray<Bar>* ReqQuoteGetKlineSection(Strategy* strategy, const std::string& symbol,
                                            const std::string& start, const std::string& end,
                                            const std::string& frequency, int adjust);
  MyDataArray<Bar>* ReqQuoteGetKlineSection2(Strategy* strategy, const std::string& symbol,
                                             const std::string& start, const std::string& end,
                                             const std::string& frequency, int adjust);
  // Through the local data server's cache (VQUserApi_kline_cache.cpp): the
  // stored bars and only the missing sub-ranges fetched remotely, merged by
  // bar begin (ascending, one bar per instant) within the request's dates.
  // Fetched complete days are stored back; a failed fetch stores nothing and
  // shows in the status; without the local data server the whole range is
  // fetched remotely. Null for an unknown symbol or an end date before the
  // start date.
  MyDataArray<Bar>* ReqQuoteGetKlineSectionPP(Strategy* strategy, const std::string& symbol,
                                              const std::string& start, const std::string& end,
                                              const std::string& frequency, int adjust);

  // True while the basic link is open.
  bool BasicLinkOpen() const { return HandleOf(Link::kBasic) != 0; }

  // The synchronous request sequence shared by every waiting request: link
  // check, id, packing, registration, queued send, wait, reply check, result
  // code, then `read` on the reply. Returns the request's status; an
  // exception from the reply's decoding gives kErrPacketParse.
  int RunRequest(const RequestPlan& plan, const std::function<std::unique_ptr<Frame>(int id)>& pack,
                 const std::function<void(envelope::Packet& reply)>& read);

  // Packers: the complete frame of one request.
  std::unique_ptr<Frame> PackSubscribe(int id, int unsubscribe, const std::vector<std::string>& codes);
  std::unique_ptr<Frame> PackGetQuote(const std::vector<std::string>& codes, int id);
  std::unique_ptr<Frame> PackGetFinaData(int id, const std::vector<std::string>& codes,
                                         const std::string& first, const std::string& second, long number,
                                         long long begin_date, long long end_date, const std::string& last);
  std::unique_ptr<Frame> PackGetSingleKLineN(int id, const std::string& code, int frequency, int count,
                                             int offset, int adjustment);
  std::unique_ptr<Frame> PackGetKLineByDate(int id, const std::string& code, const std::string& begin,
                                            const std::string& end, int frequency, int adjustment);
  std::unique_ptr<Frame> PackGetQuoteSet(int id, int plate_type);
  std::unique_ptr<Frame> PackGetIndexConstituents(int id, const std::string& code, int sec_type);
  std::unique_ptr<Frame> PackGetPlateStockList(int id, const std::string& code, int sec_type);
  std::unique_ptr<Frame> PackGetConstituents(int id, const std::string& code, int sec_type);
  std::unique_ptr<Frame> PackGetHoliday(int id, const std::string& market, int year);
  std::unique_ptr<Frame> PackQryHeartBeat();
  std::unique_ptr<Frame> PackSubHeartBeat();
  std::unique_ptr<Frame> PackLogin(int id);
  std::unique_ptr<Frame> PackReqPipe(int id, const std::string& text);

  // The next request id (the first of the process is 2).
  int NextReqId() { return ++m_reqId; }

 private:
  // Customer codes to standard codes, in order.
  static std::vector<std::string> ToStandardCodes(const std::vector<std::string>& customer_codes);
  int SubscriptionRequest(const char* name, int unsubscribe, int wait_seconds,
                          const std::vector<std::string>& customer_codes);
  // kErrNoTerminalService without a basic link, kErrUnsupported for a frequency text that names no
  // frequency (logged), else 0 with `type` set.
  int RefuseKLineRequest(const std::string& frequency, BEC::E_K_LINE_TYPE& type);
  int CheckNanoIPC(envelope::Packet& packet, int handle, const char* link_text);
  int HandleOf(Link link) const;
  // False for a received frame nobody can take (links closed, or the reply
  // of a request whose wait already ended): UnpackRsp drops it undecoded.
  bool Wanted(const char* data, std::size_t size, std::uint64_t& suppressed);
  void Send(Link link, std::unique_ptr<Frame> frame);
  // Sleeps up to `ms` or until the stop flag is set; false once stopped.
  bool HeartbeatPause(const std::atomic<bool>& stop, int ms);
  void QryHeartBeatThread();
  void SubHeartBeatThread();

  GlobalQueueMgr* m_queueMgr;

  // Guarded by m_settingsMutex:
  BEC::LoginReq m_loginReq;
  std::string m_servAddr;
  std::string m_pcClientPipe;
  std::string m_userToken;
  std::string m_token;
  std::string m_pipeId;
  mutable std::mutex m_settingsMutex;

  std::atomic<int> m_serverCache{1};

  std::atomic<bool> m_stopQry{false};
  std::atomic<bool> m_stopSub{false};
  std::mutex m_stopMutex;  // pairs with m_stopCond for the heartbeat pauses
  std::condition_variable m_stopCond;
  std::thread m_qryThread;
  std::thread m_subThread;

  std::atomic<int> m_reqId{1};

  // Guarded by m_strategyMutex:
  std::map<Strategy*, std::shared_ptr<ImplementInterface> > m_strategies;
  std::mutex m_strategyMutex;
  // Guarded by m_reqMutex:
  std::map<int, std::shared_ptr<ImplementInterface> > m_reqStrategies;
  std::mutex m_reqMutex;
};

}  // namespace VQApi
