// GQueueMgrWrap: process-wide start-up, links and shutdown.
//
// The first start starts the companion programs (the platform's form), opens
// the running log, creates the event engines (trade, market, basic), the
// request and response pools of one worker each, the pipe pool (one worker
// per request in flight on a request pipe), the queue manager and the
// request client, starts the client's heartbeat threads and the keep-alive
// thread. The link set-up opens the basic link, checks it, and opens the
// market link, by the Linux or the Windows rules. Stop closes the links,
// forgets their handles everywhere and ends the keep-alive thread, so a later
// set-up opens fresh links. The last release stops the links, ends the
// heartbeats, stops and joins the pools (so no worker still touches an
// engine), frees the engines and the pools, and releases the logger. The
// request client and the manager stay allocated until a later start replaces
// them or the process ends.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <log4cpp/Category.hh>
#include <mutex>
#include <thread>
#include <utility>

#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/Platform.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_text.h"
#include "cutil/DirTool.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "loghelper/LogHelp.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/reply_server.h"

namespace VQApi {

std::atomic<int> GQueueMgrWrap::BaseVQCon{0};
std::atomic<int> GQueueMgrWrap::TradeVQCon{0};
std::atomic<int> GQueueMgrWrap::MarketVQCon{0};
std::atomic<int> GQueueMgrWrap::bCon{0};
std::atomic<int> GQueueMgrWrap::bunique{0};
std::atomic<bool> GQueueMgrWrap::bstopjoin{false};

namespace {

// " base 数据连接中断，请重新启动程序\n", "数据连接中断，请重新启动程序\n",
// "trade 数据连接中断，请重新启动程序\n" and "请等一会再尝试，所有端口被占用！\n", in GBK.
#define VQ_LINK_LOST                                                                                         \
  "\xCA\xFD\xBE\xDD\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB3\xCC" \
  "\xD0\xF2\n"
constexpr char kBaseLinkLost[] = " base " VQ_LINK_LOST;
constexpr char kMarketLinkLost[] = VQ_LINK_LOST;
constexpr char kTradeLinkLost[] = "trade " VQ_LINK_LOST;
#undef VQ_LINK_LOST
constexpr char kAllPortsBusy[] =
    "\xC7\xEB\xB5\xC8\xD2\xBB\xBB\xE1\xD4\xD9\xB3\xA2\xCA\xD4\xA3\xAC\xCB\xF9\xD3\xD0\xB6\xCB\xBF\xDA\xB1\xBB"
    "\xD5\xBC"
    "\xD3\xC3\xA3\xA1\n";

// The keep-alive loop sleeps on g_stopWake until bstopjoin is set; every
// change of bstopjoin goes through SetStopJoin, under g_stopMutex, so the
// loop never misses the one that ends it. Declared before the keep-alive
// thread, which uses them up to its end.
std::mutex g_stopMutex;
std::condition_variable g_stopWake;

void SetStopJoin(bool stop) {
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    GQueueMgrWrap::bstopjoin.store(stop);
  }
  if (stop) g_stopWake.notify_all();
}

// The keep-alive thread. Declared before the manager so that, at exit, it is
// destroyed after the manager's destructor has stopped it; its own
// destructor ends a thread still running, so no joinable thread is left.
struct KeepAlive {
  std::mutex mutex;  // guards thread; held while it is started or joined
  std::thread thread;

  void Start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (thread.joinable()) return;
    SetStopJoin(false);
    thread = std::thread(prog_thread);
  }

  // Ends the thread and waits for it (once); clears the stop request.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!thread.joinable()) return;
    SetStopJoin(true);
    if (thread.get_id() != std::this_thread::get_id()) thread.join();
    SetStopJoin(false);
  }

  // Waits for a thread asked to stop; at once when none was.
  void Join() {
    std::lock_guard<std::mutex> lock(mutex);
    if (GQueueMgrWrap::bstopjoin.load() && thread.joinable() &&
        thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    }
  }

  ~KeepAlive() {
    SetStopJoin(true);
    if (thread.joinable()) thread.join();
  }
};
KeepAlive g_keepAlive;

// Serialises link set-up and Stop. Recursive, so a destructor that stops the
// links on the same thread cannot deadlock.
std::recursive_mutex g_linkMutex;

// The manager is declared first so that, at exit, the request client (which
// points to it) is destroyed before it.
std::mutex g_wrapMutex;  // guards the two shared pointers below
std::shared_ptr<GlobalQueueMgr> g_queueMgr;
std::shared_ptr<VQUserApi> g_userApi;

template <class T>
void DeleteAndNull(std::atomic<T*>& pointer) {
  delete pointer.exchange(nullptr);
}

// Serialises the start count with the start-up and the teardown it
// triggers, so two threads creating or destroying strategies at once never
// start the machinery twice nor free it while it starts. Stop and the link
// set-up do not take it (they hold g_linkMutex), so a manager destroyed
// inside a start cannot deadlock on it.
std::mutex g_lifeMutex;

void CloseLink(std::atomic<int>& handle) {
  const int value = handle.exchange(0);
  if (value != 0) close_connect(value);
}

// Closes the three links and forgets their handles, here and in the
// manager, so that the next set-up opens fresh links. Under g_linkMutex.
void CloseLinks() {
  CloseLink(GQueueMgrWrap::MarketVQCon);
  CloseLink(GQueueMgrWrap::BaseVQCon);
  CloseLink(GQueueMgrWrap::TradeVQCon);
  {
    // No copy of the pointer is taken: at exit this runs inside the
    // manager's own destructor, when no new owner may appear.
    std::lock_guard<std::mutex> lock(g_wrapMutex);
    if (g_queueMgr) g_queueMgr->ClearConnectors();
  }
  GQueueMgrWrap::bCon.store(0);
}

// Opens one link unless `handle` is set: the new handle goes to `handle`
// and to the manager through `publish`. 0 when the link is open afterwards,
// -1 after writing `lost` to standard error (nothing when `lost` is null).
int OpenLink(std::atomic<int>& handle, const char* address, int mode, const char* lost,
             void (GlobalQueueMgr::*publish)(int)) {
  if (handle.load() != 0) return 0;
  const int opened = create_connect(mode, address != nullptr ? address : "", &TcpCon);
  if (opened == 0) {
    if (lost != nullptr) BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s", lost);
    return -1;
  }
  handle.store(opened);
  if (std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr())
    (manager.get()->*publish)(opened);
  return 0;
}

std::string HostPort(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// The pull market pipe at the pipe prefix and a fresh GUID, which becomes
// the pipe id. A failure leaves the process without a market link.
void OpenGuidMarketPipe(VQUserApi& api, const LinkSettings& settings) {
  const std::string guid = CurrentPlatform().Guid();
  api.set_pipe_id(guid);
  GQueueMgrWrap::MarketCon((settings.market_pipe_prefix + guid).c_str(), kConnPullPipe);
}

// The pull market pipe on the first free local TCP port of the range; its
// URL becomes the pipe id. 0, or kErrMarketConnectFailed when every port
// failed. A port another process holds is passed over quietly: the link is
// lost, and said so, only when no port of the range opens.
int OpenTcpMarketPipe(VQUserApi& api, const LinkSettings& settings) {
  for (int port = settings.first_local_port; port <= settings.last_local_port; ++port) {
    const std::string url = settings.local_tcp_prefix + std::to_string(port);
    if (OpenLink(GQueueMgrWrap::MarketVQCon, url.c_str(), kConnPullPipe, nullptr,
                 &GlobalQueueMgr::SetMarketConnector) == 0) {
      api.set_pipe_id(url);
      return 0;
    }
  }
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s%s", kMarketLinkLost, kAllPortsBusy);
  return kErrMarketConnectFailed;
}

// Returns once the relay's request pipe accepts a connection, or after
// settings.relay_start_wait_ms (see LinkSettings); the dial that follows
// tells which.
void WaitForRelay(const LinkSettings& settings) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.relay_start_wait_ms);
  while (!vqpipe::LiveIpcServer(settings.relay_address) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The link set-up of both rule sets.
int SetUpLinks(Strategy* strategy, LinkRules rules) {
  std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
  if (GQueueMgrWrap::bCon.load() != 0) return 0;
  std::shared_ptr<VQUserApi> api = GQueueMgrWrap::GetUserApi();
  if (!api) return kErrNoTerminalService;
  GQueueMgrWrap::bCon.store(1);

  const LinkSettings settings = GetLinkSettings();
  const std::string server = api->get_serv_addr();
  const bool old_cache = api->CacheModeOf(strategy) == 2;

  // Basic link.
  int basic;
  if (old_cache) {
    basic = GQueueMgrWrap::BaseCon(HostPort(settings.data_server_host, settings.data_server_port).c_str(),
                                   kConnTcp);
  } else if (rules == LinkRules::kWindows) {
    WaitForRelay(settings);
    basic = GQueueMgrWrap::BaseCon(settings.relay_address.c_str(), kConnReqPipe);
  } else {
    basic = GQueueMgrWrap::BaseCon(server.c_str(), kConnReqPipe);
  }
  if (basic != 0) {
    GQueueMgrWrap::bCon.store(0);  // nothing is open: a later run tries again
    return basic;
  }
  const int login = api->ReqLogin();
  if (login != 0) {
    AccessLog(kLogInfo, ResultText(login));
    CloseLinks();
    return login;
  }
  g_keepAlive.Start();

  // Market link.
  if (old_cache) {
    const int port =
        rules == LinkRules::kWindows ? settings.sub_server_port_windows : settings.sub_server_port;
    GQueueMgrWrap::MarketCon(HostPort(settings.sub_server_host, port).c_str(), kConnTcp);
    return 0;
  }
  if (rules == LinkRules::kWindows || server.find("tcp") == std::string::npos) {
    OpenGuidMarketPipe(*api, settings);
    return 0;
  }
  const int market = OpenTcpMarketPipe(*api, settings);
  if (market != 0) CloseLinks();
  return market;
}

}  // namespace

void prog_thread() {
  std::unique_lock<std::mutex> lock(g_stopMutex);
  g_stopWake.wait(lock, [] { return GQueueMgrWrap::bstopjoin.load(); });
}

void GQueueMgrWrap::StartGQueueMgrWrap() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (bunique.load() == 0) {
    StartTmServer();
    LogHelp* log = LogHelp::GetInstance();
    LogHelp::LogFile("FileRooling", "running.log");
    log->Start();

    GlobalQueueMgr::trade_engine.store(new EventEngine());
    GlobalQueueMgr::market_engine.store(new EventEngine());
    GlobalQueueMgr::basic_engine.store(new EventEngine());
    // Initialised before they are published: a receive callback on a link
    // thread may queue a task as soon as a pool is visible.
    for (auto* slot : {&GlobalQueueMgr::queue_req_pool, &GlobalQueueMgr::queue_rsp_pool}) {
      auto* pool = new BaseUtilT::MyThreadPool(1);
      pool->init();
      slot->store(pool);
    }
    auto* pipes = new BaseUtilT::MyThreadPool(kPipeRequestsInFlight);
    pipes->init();
    GlobalQueueMgr::queue_pipe_pool.store(pipes);

    auto manager = std::make_shared<GlobalQueueMgr>();
    auto api = std::make_shared<VQUserApi>(manager.get());
    std::shared_ptr<GlobalQueueMgr> old_manager;
    std::shared_ptr<VQUserApi> old_api;
    {
      std::lock_guard<std::mutex> lock(g_wrapMutex);
      old_api = std::exchange(g_userApi, api);
      old_manager = std::exchange(g_queueMgr, manager);
    }
    old_api.reset();      // before the manager it points to
    old_manager.reset();  // its destructor stops links that no longer exist
    set_link_down_callback(&LinkDown);
    api->StartBaseHeartBeat();
    api->StartMarketHeartBeat();
    g_keepAlive.Start();
  }
  ++bunique;
}

void GQueueMgrWrap::ReleaseGQueueMgrWrap() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  const int count = bunique.load();
  if (count <= 0) return;  // nothing started: nothing to release
  if (count > 1) {
    --bunique;  // other strategies still use the machinery
    return;
  }

  // The count drops to 0 only after the links are stopped: Stop leaves the
  // links open while it reads more than one user.
  Stop(false);
  bunique.store(0);
  if (std::shared_ptr<VQUserApi> api = GetUserApi()) api->Release();

  // No worker may run once the engines are gone.
  BaseUtilT::MyThreadPool* pools[] = {GlobalQueueMgr::queue_req_pool.load(),
                                      GlobalQueueMgr::queue_pipe_pool.load(),
                                      GlobalQueueMgr::queue_rsp_pool.load()};
  for (BaseUtilT::MyThreadPool* pool : pools) {
    if (pool != nullptr) pool->stop();
  }
  for (BaseUtilT::MyThreadPool* pool : pools) {
    if (pool != nullptr) pool->join();
  }
  DeleteAndNull(GlobalQueueMgr::basic_engine);
  DeleteAndNull(GlobalQueueMgr::trade_engine);
  DeleteAndNull(GlobalQueueMgr::market_engine);
  DeleteAndNull(GlobalQueueMgr::queue_req_pool);
  DeleteAndNull(GlobalQueueMgr::queue_pipe_pool);
  DeleteAndNull(GlobalQueueMgr::queue_rsp_pool);

  LogHelp::GetInstance();
  LogHelp::Release();
  log4cpp::Category::shutdown();
}

int GQueueMgrWrap::InitConnect(Strategy* strategy) {
  return CurrentPlatform().Rules() == LinkRules::kWindows ? InitWindowsConnect(strategy)
                                                          : InitLinuxConnect(strategy);
}

int GQueueMgrWrap::InitLinuxConnect(Strategy* strategy) { return SetUpLinks(strategy, LinkRules::kLinux); }

int GQueueMgrWrap::InitWindowsConnect(Strategy* strategy) {
  return SetUpLinks(strategy, LinkRules::kWindows);
}

int GQueueMgrWrap::BaseCon(const char* address, int mode) {
  return OpenLink(BaseVQCon, address, mode, kBaseLinkLost, &GlobalQueueMgr::SetBasicConnector) == 0
             ? 0
             : kErrNoTerminalService;
}

int GQueueMgrWrap::MarketCon(const char* address, int mode) {
  return OpenLink(MarketVQCon, address, mode, kMarketLinkLost, &GlobalQueueMgr::SetMarketConnector);
}

int GQueueMgrWrap::TradeCon(const char* address, int mode) {
  return OpenLink(TradeVQCon, address, mode, kTradeLinkLost, &GlobalQueueMgr::SetTradeConnector) == 0
             ? 0
             : kErrNoTerminalService;
}

void GQueueMgrWrap::Stop(bool force) {
  if (!force && bunique.load() > 1) return;  // other strategies still use the links
  {
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    CloseLinks();
  }
  g_keepAlive.Stop();
}

void GQueueMgrWrap::Join() {
  if (bunique.load() > 1) return;
  g_keepAlive.Join();
}

std::shared_ptr<VQUserApi> GQueueMgrWrap::GetUserApi() {
  std::lock_guard<std::mutex> lock(g_wrapMutex);
  return g_userApi;
}

std::shared_ptr<GlobalQueueMgr> GQueueMgrWrap::GetGlobalQueueMgr() {
  std::lock_guard<std::mutex> lock(g_wrapMutex);
  return g_queueMgr;
}

void GQueueMgrWrap::StartTmServer() { CurrentPlatform().StartTmServer(); }

}  // namespace VQApi

#ifndef _WIN32

int GetModuleFileNameLinux(void* address, char*& directory) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return -1;
  const char* name = info.dli_fname;
  const char* slash = std::strrchr(name, '/');
  const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - name) : std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  directory = copy;
  return 0;
}

int identify_function_ptr(void* address) {
  Dl_info info = {};
  const bool found = dladdr(address, &info) != 0;
  if (!found) {
    const char* error = dlerror();
    BaseUtilT::ConsoleWrite(
        BaseUtilT::ConsoleStream::kOut, "Problem retrieving program information for %x:  %s\n",
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)), error != nullptr ? error : "");
  }
  BaseUtilT::ConsoleWrite(
      BaseUtilT::ConsoleStream::kOut, "Address located in function %s within the program %s\n",
      info.dli_sname != nullptr ? info.dli_sname : "", info.dli_fname != nullptr ? info.dli_fname : "");
  return found ? 0 : -1;
}

#endif  // _WIN32

void TestModule() {}
