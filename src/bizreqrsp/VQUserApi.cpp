// The request client: construction, settings, registries, correlation, reply
// checks, response routing and heartbeats. Packers are in VQUserApi_pack.cpp,
// the requests in VQUserApi_<kind>.cpp.
#include "bizreqrsp/VQUserApi.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_text.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/vq_des.h"
#include "cutil/vqapi_tables.h"
#include "loghelper/LogLimiter.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// Shared by all clients of the process and read without a lock. Only the pointer is kept, so the
// factory must stay valid while it is installed.
std::atomic<const RuntimeFactory*> g_factory{nullptr};

// Building a std::string from a null pointer is undefined, so the setters pass their C strings
// through here and null counts as empty.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// "数据错误" in GBK.
constexpr char kDataError[] = "\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3";

// Engines of the servants that reply or push, in the order they are tested.
struct ServantRoute {
  const char* servant;
  bool market;  // the market engine, else the basic engine
};
// A servant missing from this table has no engine: UnpackRsp reports its packets as unknown and
// drops them.
const ServantRoute kRoutes[] = {
    {S_PIPE_LOCAL, false}, {S_FINA_FACTOR, false}, {S_ACCOUNT, false},   {S_SUBSCRIBE, true},
    {S_KLINE, false},      {S_QUOTE, false},       {S_QUANTDATA, false}, {S_QUOTECALC, false},
    {S_BASE, false},       {S_QUOTEPCSORT, false}, {S_PUSHSERVER, true},
};

}  // namespace

VQUserApi::VQUserApi(GlobalQueueMgr* manager) : m_queueMgr(manager) {
  if (m_queueMgr != nullptr) m_queueMgr->SetServApi(this);
}

VQUserApi::~VQUserApi() {
  // The heartbeat threads call members of this object, so they must have ended before any member
  // goes away.
  Release();
  // Runtimes leave with the registries; drop them outside the locks.
  std::map<int, std::shared_ptr<ImplementInterface> > requests;
  std::map<Strategy*, std::shared_ptr<ImplementInterface> > strategies;
  {
    std::lock_guard<std::mutex> lock(m_reqMutex);
    requests.swap(m_reqStrategies);
  }
  {
    std::lock_guard<std::mutex> lock(m_strategyMutex);
    strategies.swap(m_strategies);
  }
}

void VQUserApi::SetRuntimeFactory(const RuntimeFactory* factory) { g_factory.store(factory); }

// May run more than once: a joined thread is no longer joinable, so a second call, such as the
// destructor's, passes over it.
void VQUserApi::Release() {
  {
    // The flags change under the mutex of the condition. Otherwise a heartbeat thread that had
    // just tested its flag but was not yet asleep could miss the notification and sleep out its
    // whole pause.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_stopQry.store(true);
    m_stopSub.store(true);
  }
  m_stopCond.notify_all();
  // A thread cannot join itself, so a call made on a heartbeat thread skips that one and leaves it
  // joinable.
  if (m_qryThread.joinable() && m_qryThread.get_id() != std::this_thread::get_id()) m_qryThread.join();
  if (m_subThread.joinable() && m_subThread.get_id() != std::this_thread::get_id()) m_subThread.join();
}

void VQUserApi::StartBaseHeartBeat() {
  // Assigning to a std::thread that is still joinable ends the process, so a repeated start does
  // nothing.
  if (!m_qryThread.joinable()) m_qryThread = std::thread(&VQUserApi::QryHeartBeatThread, this);
}

void VQUserApi::StartMarketHeartBeat() {
  if (!m_subThread.joinable()) m_subThread = std::thread(&VQUserApi::SubHeartBeatThread, this);
}

// ---- settings ----

void VQUserApi::set_token(const char* user, const char* token) {
  const std::string plain = Text(token);
  // Encrypted before the lock is taken, so readers of the settings do not wait for it. The login
  // request gets the cipher bytes, while the token itself is kept in m_token.
  const std::string cipher = vqbase::Des::encrypt(deskey, plain.data(), plain.size());
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_loginReq.enum3 = 2;
  m_loginReq.accountInfo.userName = Text(user);
  m_token = plain;
  m_loginReq.accountInfo.encryptedPassword.assign(cipher.begin(), cipher.end());
}

void VQUserApi::set_user_token(const char* token) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_userToken = Text(token);
}

void VQUserApi::set_serv_addr(const char* address) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_servAddr = Text(address);
}

void VQUserApi::set_pc_client_pipe(const char* address) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_pcClientPipe = Text(address);
}

void VQUserApi::set_pipe_id(const std::string& pipe_id) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_pipeId = pipe_id;
}

std::string VQUserApi::get_serv_addr() const {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  return m_servAddr;
}

std::string VQUserApi::get_pc_client_pipe() const {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  return m_pcClientPipe;
}

std::string VQUserApi::get_pipe_id() const {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  return m_pipeId;
}

// Returns a copy made under the lock, so user name and password come from the same set_token call.
BEC::LoginReq VQUserApi::get_login_req() const {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  return m_loginReq;
}

// ---- registries ----

void VQUserApi::AddStrategy(Strategy* strategy) {
  // Loaded once into a local, so the null test and the call below see the same factory even if
  // another is installed in between.
  const RuntimeFactory* factory = g_factory.load();
  if (factory == nullptr || factory->Create == nullptr) {
    AccessLog(kLogError, "AddStrategy: no strategy runtime can be made");
    return;
  }
  // Made before the lock is taken, so a factory that calls back into GetImplement does not meet
  // m_strategyMutex already held.
  std::shared_ptr<ImplementInterface> runtime = factory->Create(this, strategy);
  std::lock_guard<std::mutex> lock(m_strategyMutex);
  // The replaced runtime, if any, ends up in `runtime` and is dropped after
  // the lock is released.
  std::swap(m_strategies[strategy], runtime);
}

// The entry leaves the map under the lock, but the factory's Release runs after it. Requests still
// registered in m_reqStrategies hold their own reference, so the runtime object can outlive this
// call.
void VQUserApi::RemoveStrategy(Strategy* strategy) {
  std::shared_ptr<ImplementInterface> runtime;
  {
    std::lock_guard<std::mutex> lock(m_strategyMutex);
    auto it = m_strategies.find(strategy);
    if (it == m_strategies.end()) return;
    runtime = std::move(it->second);
    m_strategies.erase(it);
  }
  const RuntimeFactory* factory = g_factory.load();
  if (runtime && factory != nullptr && factory->Release != nullptr) factory->Release(*runtime);
}

// The returned reference keeps the runtime alive even if RemoveStrategy drops the entry right
// afterwards.
std::shared_ptr<ImplementInterface> VQUserApi::GetImplement(Strategy* strategy) {
  std::lock_guard<std::mutex> lock(m_strategyMutex);
  auto it = m_strategies.find(strategy);
  return it == m_strategies.end() ? nullptr : it->second;
}

void VQUserApi::RuntimeIdentity(Strategy* strategy, std::string& user_token, std::string& strategy_id) {
  // Cleared first, so both texts come back empty when the strategy has no runtime or no factory is
  // installed.
  user_token.clear();
  strategy_id.clear();
  const std::shared_ptr<ImplementInterface> runtime = GetImplement(strategy);
  const RuntimeFactory* factory = g_factory.load();
  if (!runtime || factory == nullptr) return;
  if (factory->UserToken != nullptr) user_token = factory->UserToken(*runtime);
  if (factory->StrategyId != nullptr) strategy_id = factory->StrategyId(*runtime);
}

int VQUserApi::CacheModeOf(Strategy* strategy) {
  const RuntimeFactory* factory = g_factory.load();
  std::shared_ptr<ImplementInterface> runtime = GetImplement(strategy);
  // Mode 0 stands for a strategy without runtime as well as for a factory that offers no
  // CacheMode.
  if (!runtime || factory == nullptr || factory->CacheMode == nullptr) return 0;
  return factory->CacheMode(*runtime);
}

int VQUserApi::AddReqStrategy(int id, Strategy* strategy) {
  std::lock_guard<std::mutex> lock(m_reqMutex);
  // Takes m_strategyMutex while m_reqMutex is held. Code that needs both must keep this order, or
  // two threads could block each other.
  std::shared_ptr<ImplementInterface> runtime = GetImplement(strategy);
  if (!runtime) return 1;
  // An id registered earlier is overwritten. The entry shares ownership, so the runtime stays
  // reachable by request id after its strategy is removed.
  m_reqStrategies[id] = std::move(runtime);
  return 0;
}

std::shared_ptr<ImplementInterface> VQUserApi::GetImplement(int id) {
  std::lock_guard<std::mutex> lock(m_reqMutex);
  auto it = m_reqStrategies.find(id);
  return it == m_reqStrategies.end() ? nullptr : it->second;
}

int VQUserApi::RemoveReq(int id) {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // runtime is torn down with m_reqMutex already free.
  std::shared_ptr<ImplementInterface> runtime;
  std::lock_guard<std::mutex> lock(m_reqMutex);
  auto it = m_reqStrategies.find(id);
  if (it != m_reqStrategies.end()) {
    runtime = std::move(it->second);
    m_reqStrategies.erase(it);
  }
  // An id that was not registered also gives 0, so removing twice does no harm.
  return 0;
}

// ---- correlation ----

std::unique_ptr<PacketSlot> VQUserApi::TrySync(int id, int seconds) {
  std::unique_ptr<PacketSlot> slot = m_queueMgr->GetReqRsp().Wait(id, seconds);
  // Null means only that the id was never registered. After a time-out or a lost link the slot
  // does come back, without a packet, and the caller must test for that.
  if (!slot) AccessLog(kLogError, "reqid :" + std::to_string(id) + " not found !");
  return slot;
}

int VQUserApi::TriggerSync(int id, std::unique_ptr<envelope::Packet>& packet) {
  m_queueMgr->GetReqRsp().Trigger(id, packet);
  // Gives 0 also when nobody claimed the packet; the caller's pointer is empty in both cases.
  return 0;
}

// ---- reply checks and routing ----

int VQUserApi::CheckBaseNanoIPC(envelope::Packet& packet) {
  return CheckNanoIPC(packet, m_queueMgr->GetBasicConnector(), "BASE-IPC");
}

int VQUserApi::CheckMarketNanoIPC(envelope::Packet& packet) {
  return CheckNanoIPC(packet, m_queueMgr->GetMarketConnector(), "MD-IPC");
}

// Turns the routing status of a reply into a result code: 0 passes, 2 becomes kErrTimeout and any
// other value kErrNetPacketParse. The original number appears only in the printed and logged text.
int VQUserApi::CheckNanoIPC(envelope::Packet& packet, int handle, const char* link_text) {
  if (get_con_mode(handle) == kConnTcp) return 0;  // TCP replies carry no routing details
  BEC::ResponseDetail detail;
  packet.get("ipc", detail);
  if (detail.code == 0) return 0;
  // For servant "quote", function "getHoliDay" and code 5 on the basic link, the text starts
  // "quote-getHoliDayBASE-IPC", then the GBK error words, "!5 " and the peer's message.
  std::string text = packet.getServantName();
  text += '-';
  text += packet.getFuncName();
  text += link_text;
  text += kDataError;
  text += '!';
  text += std::to_string(detail.code);
  text += ' ';
  text += detail.message;
  text += ' ';
  text += detail.extra;
  text += '\n';
  // The text holds words from the peer, so it goes in as an argument; used as the format itself, a
  // percent sign in it would be interpreted.
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.c_str());
  AccessLog(kLogError, text);
  return detail.code == 2 ? kErrTimeout : kErrNetPacketParse;
}

// A frame is not decoded when nobody can take it: the links are closed (the
// frame was queued before they went), or it answers a request whose wait
// already ended (time-out or link lost). Decoding a large reply costs the
// response thread, and at shutdown the process, as long as it takes.
bool VQUserApi::Wanted(const char* data, std::size_t size, std::uint64_t& suppressed) {
  if (m_queueMgr == nullptr) return true;
  static LogLimiter dropped("UnpackRsp: dropped replies nobody waits for");
  // Both handles must be 0: while one link is open, frames still go on to the check by request id.
  if (m_queueMgr->GetBasicConnector() == 0 && m_queueMgr->GetMarketConnector() == 0) {
    if (dropped.Admit(suppressed)) {
      AccessLog(kLogInfo, "UnpackRsp: dropped a frame of " + std::to_string(size) +
                              " bytes that arrived as the links closed" + LogLimiter::Note(suppressed));
    }
    return false;
  }
  int id = 0;
  // A frame whose id cannot be read is let through and left to the decoder. The table remembers a
  // limited number of ended ids, so a very late reply may pass here too; Trigger then frees it for
  // want of a slot.
  if (!envelope::PeekRequestId(data, size, id) || !m_queueMgr->GetReqRsp().Ended(id)) return true;
  if (dropped.Admit(suppressed)) {
    AccessLog(kLogInfo, "UnpackRsp: dropped the reply of reqid [" + std::to_string(id) + "], " +
                            std::to_string(size) + " bytes: its request already ended" +
                            LogLimiter::Note(suppressed));
  }
  return false;
}

void VQUserApi::UnpackRsp(SharedFrame& frame) {
  // Holds the frame until the other overload returns, since that one works on a bare pointer into
  // its bytes. An empty frame is ignored.
  SharedFrame owned = std::move(frame);
  if (owned) UnpackRsp(owned->data(), owned->size());
}

void VQUserApi::UnpackRsp(const char* data, std::size_t size) {
  // A peer decides how often these lines repeat: each is limited.
  std::uint64_t suppressed = 0;
  if (!Wanted(data, size, suppressed)) return;
  std::unique_ptr<envelope::Packet> packet(new envelope::Packet);
  static LogLimiter undecodable("UnpackRsp: dropped frames that do not decode");
  try {
    // The decoder gets a copy of the length, so the log lines below report the full frame size
    // whatever it does with its argument.
    std::size_t length = size;
    packet->decode(data, length);
  } catch (const std::exception& e) {
    if (undecodable.Admit(suppressed)) {
      AccessLog(kLogError, "UnpackRsp: dropped a frame of " + std::to_string(size) +
                               " bytes that does not decode: " + e.what() + LogLimiter::Note(suppressed));
    }
    return;
  } catch (const abi::__forced_unwind&) {
    // glibc ends a cancelled thread through this unwind and aborts the process if a handler
    // swallows it, so it needs its own clause ahead of the catch-all.
    throw;  // a thread being ended passes on
  } catch (...) {
    if (undecodable.Admit(suppressed)) {
      AccessLog(kLogError, "UnpackRsp: dropped a frame of " + std::to_string(size) +
                               " bytes that does not decode" + LogLimiter::Note(suppressed));
    }
    return;
  }

  const std::string& servant = packet->getServantName();
  for (const ServantRoute& route : kRoutes) {
    if (servant != route.servant) continue;
    EventEngine* engine = route.market ? GlobalQueueMgr::market_engine : GlobalQueueMgr::basic_engine;
    // Without an engine the packet is dropped silently; its waiter, if any, then runs into its
    // time-out.
    if (engine == nullptr) return;
    eventT* event = new eventT;
    // Built before the packet is moved into the event, as the pointer is null afterwards. A
    // holiday reply gets the tag "quote/getHoliDay".
    event->Tag() = servant + "/" + packet->getFuncName();
    event->Data() = std::move(packet);
    engine->PushEvent(event);
    return;
  }
  static LogLimiter unknown(LogLimiter::kDefaultBurst, LogLimiter::kDefaultWindow, [](std::uint64_t total) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "unknown serv%s\n",
                            LogLimiter::Note(total).c_str());
  });
  if (unknown.Admit(suppressed)) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "unknown serv:%s%s\n", servant.c_str(),
                            LogLimiter::Note(suppressed).c_str());
  }
}

// Sends nothing: it only tells whether the basic link is open.
int VQUserApi::ReqLogin() { return m_queueMgr->GetBasicConnector() != 0 ? 0 : kErrTradeGatewayCall; }

// ---- heartbeats ----

int VQUserApi::HandleOf(Link link) const {
  // Read anew on each call, so a link that was opened again is used from the next send on; 0 means
  // no link.
  return link == Link::kMarket ? m_queueMgr->GetMarketConnector() : m_queueMgr->GetBasicConnector();
}

void VQUserApi::Send(Link link, std::unique_ptr<Frame> frame) {
  SharedFrame shared(std::move(frame));
  // The handle is fetched again here and may differ from the one the caller tested, if the link
  // changed in between.
  m_queueMgr->QueueSend(
      HandleOf(link), std::move(shared),
      link == Link::kMarket ? &GlobalQueueMgr::send_market_msg : &GlobalQueueMgr::send_basic_msg);
}

int VQUserApi::ReqQryHeartBeat() {
  if (HandleOf(Link::kBasic) == 0) return kErrNoTerminalService;
  Send(Link::kBasic, PackQryHeartBeat());
  return 0;
}

int VQUserApi::ReqSubscribleHeartBeat() {
  const int handle = HandleOf(Link::kMarket);
  if (handle == 0) return kErrNoTerminalService;
  // Only a TCP market link gets a heartbeat; on any other kind nothing is sent and the call still
  // succeeds.
  if (get_con_mode(handle) == kConnTcp) Send(Link::kMarket, PackSubHeartBeat());
  return 0;
}

bool VQUserApi::HeartbeatPause(const std::atomic<bool>& stop, int ms) {
  std::unique_lock<std::mutex> lock(m_stopMutex);
  // Returns early only once the flag is set; a stray wake-up goes back to waiting for the rest of
  // the time. A flag set before the call ends the pause at once.
  m_stopCond.wait_for(lock, std::chrono::milliseconds(ms), [&stop] { return stop.load(); });
  return !stop.load();
}

void VQUserApi::QryHeartBeatThread() {
  while (!m_stopQry.load()) {
    // The result is ignored on purpose of the loop: with the link closed this beat is skipped, and
    // the next one comes 3 seconds later. The first goes out without delay.
    ReqQryHeartBeat();
    if (!HeartbeatPause(m_stopQry, 3000)) break;
  }
}

void VQUserApi::SubHeartBeatThread() {
  while (!m_stopSub.load()) {
    ReqSubscribleHeartBeat();
    // The pause is 7 seconds here, and Release cuts it short through m_stopCond, so the join there
    // does not wait it out.
    if (!HeartbeatPause(m_stopSub, 7000)) break;
  }
}

}  // namespace VQApi
