// GQueueMgrWrap: process-wide start-up, links and shutdown.
//
// The first start opens the running log, creates the event engines (trade,
// market, basic), the request and response pools of one worker each, the
// queue manager and the request client, and starts the client's heartbeat
// threads. The last release stops the links, ends the heartbeats, stops and
// joins the pools (so no worker still touches an engine), frees the engines
// and the pools, and releases the logger. The request client and the
// manager stay allocated until a later start replaces them or the process
// ends.
#include <cstdio>
#include <log4cpp/Category.hh>
#include <mutex>
#include <utility>

#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/access_log.h"
#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_text.h"
#include "loghelper/LogHelp.h"

namespace VQApi {

std::atomic<int> GQueueMgrWrap::BaseVQCon{0};
std::atomic<int> GQueueMgrWrap::TradeVQCon{0};
std::atomic<int> GQueueMgrWrap::MarketVQCon{0};
int GQueueMgrWrap::bCon = 0;
int GQueueMgrWrap::bunique = 0;

namespace {

// The manager is declared first so that, at exit, the request client (which
// points to it) is destroyed before it.
std::mutex g_wrapMutex;  // guards the two shared pointers below
std::shared_ptr<GlobalQueueMgr> g_queueMgr;
std::shared_ptr<VQUserApi> g_userApi;

// " base 数据连接中断，请重新启动程序\n" and "数据连接中断，请重新启动程序\n", in GBK.
constexpr char kBaseLinkLost[] =
    " base "
    "\xCA\xFD\xBE\xDD\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB3\xCC"
    "\xD0\xF2\n";
constexpr char kMarketLinkLost[] =
    "\xCA\xFD\xBE\xDD\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB3\xCC"
    "\xD0\xF2\n";

template <class T>
void DeleteAndNull(T*& pointer) {
  delete pointer;
  pointer = nullptr;
}

// Opens a link into `handle` unless it holds one, and hands it to the
// manager; writes `failure` to standard error when it cannot be opened.
int OpenLink(std::atomic<int>& handle, const char* address, int mode, const char* failure,
             void (GlobalQueueMgr::*hand_over)(int)) {
  if (handle.load() != 0) return 0;
  const int opened = create_connect(mode, address != nullptr ? address : "", &TcpCon);
  if (opened == 0) {
    std::fputs(failure, stderr);
    return -1;
  }
  handle.store(opened);
  if (std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr())
    (manager.get()->*hand_over)(opened);
  return 0;
}

void CloseLink(std::atomic<int>& handle) {
  const int value = handle.exchange(0);
  if (value != 0) close_connect(value);
}

}  // namespace

void GQueueMgrWrap::StartGQueueMgrWrap() {
  if (bunique == 0) {
    LogHelp* log = LogHelp::GetInstance();
    LogHelp::LogFile("FileRooling", "running.log");
    log->Start();

    GlobalQueueMgr::trade_engine = new EventEngine();
    GlobalQueueMgr::market_engine = new EventEngine();
    GlobalQueueMgr::basic_engine = new EventEngine();
    GlobalQueueMgr::queue_req_pool = new BaseUtilT::MyThreadPool(1);
    GlobalQueueMgr::queue_rsp_pool = new BaseUtilT::MyThreadPool(1);
    GlobalQueueMgr::queue_req_pool->init();
    GlobalQueueMgr::queue_rsp_pool->init();

    auto manager = std::make_shared<GlobalQueueMgr>();
    auto api = std::make_shared<VQUserApi>(manager.get());
    std::shared_ptr<GlobalQueueMgr> old_manager;
    std::shared_ptr<VQUserApi> old_api;
    {
      std::lock_guard<std::mutex> lock(g_wrapMutex);
      old_api = std::exchange(g_userApi, api);
      old_manager = std::exchange(g_queueMgr, manager);
    }
    old_api.reset();  // before the manager it points to
    api->StartBaseHeartBeat();
    api->StartMarketHeartBeat();
  }
  ++bunique;
}

void GQueueMgrWrap::ReleaseGQueueMgrWrap() {
  --bunique;
  if (bunique > 0) return;
  bunique = 0;

  Stop(false);
  if (std::shared_ptr<GlobalQueueMgr> manager = GetGlobalQueueMgr()) manager->ClearConnectors();
  if (std::shared_ptr<VQUserApi> api = GetUserApi()) api->Release();

  // No worker may run once the engines are gone.
  for (BaseUtilT::MyThreadPool* pool : {GlobalQueueMgr::queue_req_pool, GlobalQueueMgr::queue_rsp_pool}) {
    if (pool != nullptr) {
      pool->stop();
      pool->join();
    }
  }
  DeleteAndNull(GlobalQueueMgr::basic_engine);
  DeleteAndNull(GlobalQueueMgr::trade_engine);
  DeleteAndNull(GlobalQueueMgr::market_engine);
  DeleteAndNull(GlobalQueueMgr::queue_req_pool);
  DeleteAndNull(GlobalQueueMgr::queue_rsp_pool);

  LogHelp::GetInstance();
  LogHelp::Release();
  log4cpp::Category::shutdown();
}

void GQueueMgrWrap::InitConnect(Strategy* strategy) {
  if (bCon != 0) return;
  bCon = 1;
  std::shared_ptr<VQUserApi> api = GetUserApi();
  if (!api) return;
  if (BaseCon(api->get_serv_addr().c_str(), kConnReqPipe) != 0) return;
  const int login = api->ReqLogin();
  if (login != 0) {
    AccessLog(kLogInfo, ResultText(login));
    Stop(false);
  }
}

int GQueueMgrWrap::BaseCon(const char* address, int mode) {
  return OpenLink(BaseVQCon, address, mode, kBaseLinkLost, &GlobalQueueMgr::SetBasicConnector);
}

int GQueueMgrWrap::MarketCon(const char* address, int mode) {
  return OpenLink(MarketVQCon, address, mode, kMarketLinkLost, &GlobalQueueMgr::SetMarketConnector);
}

void GQueueMgrWrap::Stop(bool force) {
  if (!force && bunique > 1) return;
  CloseLink(MarketVQCon);
  CloseLink(BaseVQCon);
  CloseLink(TradeVQCon);
}

void GQueueMgrWrap::Join() {}

std::shared_ptr<VQUserApi> GQueueMgrWrap::GetUserApi() {
  std::lock_guard<std::mutex> lock(g_wrapMutex);
  return g_userApi;
}

std::shared_ptr<GlobalQueueMgr> GQueueMgrWrap::GetGlobalQueueMgr() {
  std::lock_guard<std::mutex> lock(g_wrapMutex);
  return g_queueMgr;
}

}  // namespace VQApi
