// The relay's core: start, the upstream links and their threads, link
// replacement and the reply-wait table.
#include "quant/windows/halvorn.h"

#include <chrono>
#include <utility>

#include "quant/windows/relay_os.h"

namespace vqrelay {

namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads the header of a frame alone; false when even that does not decode.
bool DecodeHeader(const std::string& frame, vqbase::RequestPacket& header) {
  if (frame.size() < 4) {
    return false;
  }
  try {
    Orvex::protocol::BaseInputStream in;
    in.assign(frame.data() + 4, frame.size() - 4);
    header.read(in);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Halvorn::Halvorn(RelaySettings settings)
    : m_settings(std::move(settings)),
      m_reqConn(std::make_unique<Connector>("reqserver", m_settings.linkLimits)),
      m_subConn(std::make_unique<Connector>("subserver", m_settings.linkLimits)) {}

Halvorn::~Halvorn() { stop(); }

void Halvorn::stop() {
  if (m_closed) {
    return;
  }
  m_closed = true;
  m_stop = true;
  m_reper.stop();  // no request handler runs after this
  for (std::thread* t : {&m_heartbeatThread, &m_reaperThread, &m_pushThread, &m_reconnectThread}) {
    if (t->joinable()) {
      t->join();
    }
  }
  m_reqStopped = true;
  m_subStopped = true;
  {
    std::lock_guard<std::mutex> lock(m_reqSendMutex);
    m_reqConn->stop();
    if (m_reqThread.joinable()) {
      m_reqThread.join();
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_subSendMutex);
    m_subConn->stop();
    if (m_subThread.joinable()) {
      m_subThread.join();
    }
  }
  RelayLog("links closed");
  m_cache.reset();
  RelayLog("cache closed");
}

bool Halvorn::start() {
  m_stop = false;
  // Clients are served from the start: the SDK dials once, shortly after it
  // started the relay. A request that arrives while a link connects waits
  // for its send lock.
  // Names are resolved before the send locks are taken, so a slow lookup
  // holds no sender up.
  boost::asio::ip::tcp::endpoint dataServer;
  boost::asio::ip::tcp::endpoint subServer;
  const bool dataResolved = resolve(m_settings.dataHost, m_settings.dataPort, dataServer);
  const bool subResolved = resolve(m_settings.subHost, m_settings.subPort, subServer);
  std::unique_lock<std::mutex> reqLock(m_reqSendMutex);
  std::unique_lock<std::mutex> subLock(m_subSendMutex);
  InstallPipeLog();
  if (!openCache()) {
    return false;
  }
  m_reper.bindReqProcessor(
      [this](const std::string& request, std::string& reply) { onClientRequest(request, reply); });
  if (StartRequestServer(m_reper, m_settings.listenUrl, m_workers) != 0) {
    return false;
  }
  m_reqConn->setFrameCallback([this](const std::string& frame) { onReqMessage(frame); });
  m_subConn->setFrameCallback([this](const std::string& frame) { onSubMessage(frame); });
  if (!connectAtStart(*m_reqConn, dataResolved, dataServer, m_settings.dataHost, m_settings.dataPort) ||
      !connectAtStart(*m_subConn, subResolved, subServer, m_settings.subHost, m_settings.subPort)) {
    return false;
  }
  m_reqStopped = false;
  m_subStopped = false;
  m_reqThread = std::thread(&Halvorn::reqReadLoop, this, m_reqConn.get());
  m_subThread = std::thread(&Halvorn::subReadLoop, this, m_subConn.get());
  reqLock.unlock();
  subLock.unlock();
  m_heartbeatThread = std::thread(&Halvorn::heartbeatLoop, this);
  m_reaperThread = std::thread(&Halvorn::clientReaperLoop, this);
  m_pushThread = std::thread(&Halvorn::pushLoop, this);
  m_reconnectThread = std::thread(&Halvorn::reconnectLoop, this);
  return true;
}

bool Halvorn::connectAtStart(Connector& conn, bool resolved, const boost::asio::ip::tcp::endpoint& server,
                             const std::string& host, int port) {
  if (resolved && conn.connect(server)) {
    return true;
  }
  RelayLog("[start] connect to server failed: " + conn.name() + " at " + (host.empty() ? "(no host)" : host) +
           ":" + std::to_string(port));
  return false;
}

int Halvorn::takeRequestId() {
  std::lock_guard<std::mutex> lock(m_idMutex);
  return m_requestId++;
}

// --- threads -------------------------------------------------------------------

void Halvorn::reqReadLoop(Connector* con) { readLoop(con, m_reqStopped, m_reqBroken); }

void Halvorn::subReadLoop(Connector* con) { readLoop(con, m_subStopped, m_subBroken); }

// A reader serves the connector that was current when it started. A link
// held down (stopped) is being replaced: its reader ends without marking it
// broken.
void Halvorn::readLoop(Connector* con, const std::atomic<bool>& stopped, std::atomic<bool>& broken) {
  if (stopped) {
    return;
  }
  while (con->isOpen() && con->connected()) {
    con->run();
    if (stopped) {
      return;
    }
    broken = true;
  }
}

void Halvorn::heartbeatLoop() {
  while (!m_stop) {
    const std::int64_t now = NowSeconds();
    if (!m_subStopped && HeartbeatDue(now, m_lastSubHeartbeat, m_settings.heartbeatGapSeconds)) {
      sendSubHeartbeat();
      m_lastSubHeartbeat = now;
    }
    if (!m_reqStopped && HeartbeatDue(now, m_lastReqHeartbeat, m_settings.heartbeatGapSeconds)) {
      sendReqHeartbeat();
      m_lastReqHeartbeat = now;
    }
    SleepMs(kTickMs);
  }
}

bool Halvorn::packHeartbeat(std::string& frame) {
  QUOTE::Heartbeat heartbeat;
  heartbeat.int0 = 0;
  return packRequest(heartbeat, "req", takeRequestId(), "quote", "heartbeat", frame);
}

void Halvorn::sendReqHeartbeat() {
  std::string frame;
  if (!packHeartbeat(frame)) {
    RelayLog("pack req heartbeat pack failed");
    return;
  }
  sendReq(frame);
}

void Halvorn::sendSubHeartbeat() {
  std::string frame;
  if (!packHeartbeat(frame)) {
    RelayLog("pack sub heartbeat pack failed");
    return;
  }
  sendSub(frame);
}

bool Halvorn::sendReq(const std::string& frame) {
  return sendRenewing(m_reqSendMutex, m_reqConn, &Halvorn::resetReqConn, frame);
}

bool Halvorn::sendSub(const std::string& frame) {
  return sendRenewing(m_subSendMutex, m_subConn, &Halvorn::resetSubConn, frame);
}

// A send fails only on a link that is down (or that it took down): the frame
// never reached the server whole, so sending it on the new link makes no
// duplicate.
bool Halvorn::sendRenewing(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn,
                           bool (Halvorn::*reset)(), const std::string& frame) {
  if (sendOn(sendMutex, conn, frame)) {
    return true;
  }
  if (m_settings.sendFailed) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(sendMutex);
      name = conn->name();
    }
    m_settings.sendFailed(name);
  }
  return (this->*reset)() && sendOn(sendMutex, conn, frame);
}

bool Halvorn::sendOn(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn,
                     const std::string& frame) {
  std::lock_guard<std::mutex> lock(sendMutex);
  return conn->send(frame);
}

bool Halvorn::linkUp(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn) {
  std::lock_guard<std::mutex> lock(sendMutex);
  return conn->connected() && conn->isOpen();
}

void Halvorn::pushLoop() {
  while (!m_stop) {
    std::string frame;
    {
      std::lock_guard<std::mutex> lock(m_pushQueueMutex);
      if (!m_pushQueue.empty()) {
        frame = std::move(m_pushQueue.front());
        m_pushQueue.pop_front();
      }
    }
    if (frame.empty()) {
      SleepMs(kPushIdleMs);
      continue;
    }
    pushRealtime(frame);
    m_pushBound.Leave(frame.size());
  }
}

// A broken flag is taken before the reset, so a break of the new link
// meanwhile marks it again; a reset that failed marks it again for the next
// tick.
void Halvorn::reconnectLoop() {
  const auto renew = [this](std::atomic<bool>& broken, const char* name, bool (Halvorn::*reset)()) {
    if (!broken.exchange(false)) {
      return;
    }
    if (m_settings.linkBroken) {
      m_settings.linkBroken(name);
    }
    if (!(this->*reset)()) {
      broken = true;
    }
  };
  while (!m_stop) {
    renew(m_subBroken, "subserver", &Halvorn::resetSubConn);
    renew(m_reqBroken, "reqserver", &Halvorn::resetReqConn);
    SleepMs(kTickMs);
  }
}

// --- upstream frames -----------------------------------------------------------

void Halvorn::onReqMessage(const std::string& frame) {
  if (frame.empty()) {
    return;
  }
  // Only the header is read to find who waits: a frame whose attributes do
  // not decode still reaches its request, which then answers its client
  // with that failure instead of waiting for the time-out.
  vqbase::RequestPacket packet;
  if (!DecodeHeader(frame, packet)) {
    RelayLogLimited(m_reqFrameLog, "decode failed");
    return;
  }
  if (packet.funcName == "heartbeat") {
    return;
  }
  std::string key;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    const auto id = m_idToKey.find(packet.requestId);
    if (id == m_idToKey.end()) {
      return;  // nobody asked for it (or its asker gave up)
    }
    key = id->second;
    waiting = fulfilLocked(key, frame);
  }
  if (!waiting) {
    RelayLogLimited(m_reqFrameLog, "[reqserver] unknow response, id=" + key + "server:" + packet.servantName +
                                       " : " + packet.funcName);
    return;
  }
  RelayLog("[reqserver] recv kline: " + packet.servantName + " : " + packet.funcName +
           " : id=" + std::to_string(packet.requestId));
}

void Halvorn::onSubMessage(const std::string& frame) {
  if (frame.empty()) {
    return;
  }
  envelope::Packet packet;
  try {
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
  } catch (const std::exception&) {
    RelayLogLimited(m_subFrameLog, "[subserver] decode failed");
    return;
  }
  const std::string& func = packet.getFuncName();
  if (func == "doSubscrible") {
    try {
      QUOTE::SubInfoRsp rsp;
      packet.get("rsp", rsp);
    } catch (const std::exception&) {
      RelayLogLimited(m_subFrameLog, "[subserver] get rsp from packet failed");
      return;
    }
    const std::string key = "Main" + std::to_string(packet.getRequestId());
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(m_asyncMutex);
      waiting = fulfilLocked(key, frame);
    }
    if (!waiting) {
      RelayLogLimited(m_subFrameLog, "[subserver] unknow response, id=" + key +
                                         "server:" + packet.getServantName() + " : " + func);
    }
  } else if (func == "heartbeat") {
    return;
  } else if (func == "realtime") {
    if (!m_pushBound.Enter(frame.size())) {
      return;  // the push thread is behind: dropped (logged, limited)
    }
    std::lock_guard<std::mutex> lock(m_pushQueueMutex);
    m_pushQueue.push_back(frame);
  } else {
    RelayLogLimited(m_subFrameLog, "[subserver] unsupport function " + func);
  }
}

// --- link replacement ------------------------------------------------------------

// Bounded by the connect time-out; the failure is logged. Called before a
// link's locks are taken.
bool Halvorn::resolve(const std::string& host, int port, boost::asio::ip::tcp::endpoint& server) {
  std::string error;
  if (ResolveWithin(host, port, kRelayConnectTimeout, m_settings.linkLimits.resolver, server, error)) {
    return true;
  }
  RelayLog(error);
  return false;
}

// Nothing to do when the link is up: another thread replaced it meanwhile.
// The name is resolved (bounded) before the link's locks are taken.
bool Halvorn::resetReqConn() {
  if (linkUp(m_reqSendMutex, m_reqConn)) {
    return true;
  }
  RelayLog("start reconnecting to reqserver");
  boost::asio::ip::tcp::endpoint server;
  const bool resolved = resolve(m_settings.dataHost, m_settings.dataPort, server);
  std::lock_guard<std::mutex> lock(m_reqSendMutex);
  if (m_reqConn->connected() && m_reqConn->isOpen()) {
    return true;  // replaced by another thread meanwhile
  }
  return replaceLink(m_reqConn, m_reqThread, m_reqStopped, resolved ? &server : nullptr,
                     &Halvorn::onReqMessage, &Halvorn::reqReadLoop);
}

bool Halvorn::resetSubConn() {
  if (linkUp(m_subSendMutex, m_subConn)) {
    return true;
  }
  RelayLog("start reconnecting to subserver");
  boost::asio::ip::tcp::endpoint server;
  const bool resolved = resolve(m_settings.subHost, m_settings.subPort, server);
  std::lock_guard<std::mutex> requests(m_subRequestMutex);
  std::lock_guard<std::mutex> lock(m_subSendMutex);
  if (m_subConn->connected() && m_subConn->isOpen()) {
    return true;  // replaced, and resubscribed, by another thread meanwhile
  }
  if (!replaceLink(m_subConn, m_subThread, m_subStopped, resolved ? &server : nullptr, &Halvorn::onSubMessage,
                   &Halvorn::subReadLoop)) {
    return false;
  }
  resubscribe();
  return true;
}

// Under the link's send lock: holds the link down, stops the old connector
// and joins its reader before destroying it, then connects a new one to
// `server` (none when the name did not resolve) and starts its reader. On
// failure the new, unconnected connector stays: sends on it fail and call
// for another reset.
bool Halvorn::replaceLink(std::unique_ptr<Connector>& conn, std::thread& reader, std::atomic<bool>& stopped,
                          const boost::asio::ip::tcp::endpoint* server,
                          void (Halvorn::*onFrame)(const std::string&),
                          void (Halvorn::*readLoopOf)(Connector*)) {
  const std::string name = conn->name();
  stopped = true;
  conn->stop();
  if (reader.joinable()) {
    reader.join();
  }
  conn = std::make_unique<Connector>(name, m_settings.linkLimits);
  conn->setFrameCallback([this, onFrame](const std::string& frame) { (this->*onFrame)(frame); });
  const bool up = server != nullptr && conn->connect(*server);
  stopped = false;
  if (!up) {
    RelayLog("try reconnect to " + name + " failed");
    return false;
  }
  RelayLog("reconnect to " + name + " succeed");
  reader = std::thread(readLoopOf, this, conn.get());
  RelayLog(std::string("restart ") + (name == "reqserver" ? "req" : "sub") + "connection thread done");
  return true;
}

// --- reply-wait table ------------------------------------------------------------

// The one request/reply handshake with the data server, for proxied queries
// and cache fetches alike: the request's async key (client id and its next
// sequence number) is recorded for the upstream id and registered, the
// frame is sent, and the answer is awaited. Whatever fails, nothing of the
// request stays in the tables except what a late answer needs to be
// recognised and dropped.
Halvorn::Upstream Halvorn::askReqServer(const std::string& clientId, int id, const std::string& frame,
                                        const char* who, std::string& answer) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    key = nextAsyncKey(clientId);
    m_idToKey[id] = key;
  }
  if (!setAsyncMessage(key)) {
    // The key belongs to another request: only this one's id is dropped.
    RelayLog(std::string(who) + ", set async message failed");
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_idToKey.erase(id);
    return Upstream::kNotRegistered;
  }
  if (!sendReq(frame)) {
    forgetAsync(key);
    return Upstream::kNotSent;
  }
  if (!getAsyncMessage(key, answer)) {
    RelayLog(std::string(who) + ", get async message failed");
    return Upstream::kTimedOut;
  }
  std::lock_guard<std::mutex> lock(m_asyncMutex);
  m_idToKey.erase(id);
  return Upstream::kAnswered;
}

bool Halvorn::setAsyncMessage(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    if (m_asyncTable.emplace(key, std::promise<std::string>()).second) {
      return true;
    }
  }
  RelayLog("set async message error, key already exist: " + key);
  return false;
}

bool Halvorn::getAsyncMessage(const std::string& key, std::string& frame) {
  std::future<std::string> reply;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    const auto entry = m_asyncTable.find(key);
    if (entry != m_asyncTable.end()) {
      try {
        reply = entry->second.get_future();
      } catch (const std::future_error&) {
        // already awaited once
      }
    }
  }
  if (!reply.valid()) {
    RelayLog("get async message error, key not exist: " + key);
    return false;
  }
  if (reply.wait_for(kUpstreamReplyWait) != std::future_status::ready) {
    RelayLog("get async message timeout, key: " + key);
    forgetAsync(key);
    return false;
  }
  frame = reply.get();
  std::lock_guard<std::mutex> lock(m_asyncMutex);
  m_asyncTable.erase(key);
  return true;
}

// Under m_asyncMutex: hands the frame to whoever waits under key; false when
// nobody does. A second reply for one request is dropped: the first counts.
bool Halvorn::fulfilLocked(const std::string& key, const std::string& frame) {
  const auto entry = m_asyncTable.find(key);
  if (entry == m_asyncTable.end()) {
    return false;
  }
  try {
    entry->second.set_value(frame);
  } catch (const std::future_error&) {
  }
  return true;
}

// Drops the table entries of a request whose answer will not be read: keys
// are never reused, so a late answer then finds nobody and is dropped.
void Halvorn::forgetAsync(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_asyncMutex);
  m_asyncTable.erase(key);
  for (auto it = m_idToKey.begin(); it != m_idToKey.end(); ++it) {
    if (it->second == key) {
      m_idToKey.erase(it);
      break;
    }
  }
}

}  // namespace vqrelay
