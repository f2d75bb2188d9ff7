// Subscriptions: one upstream subscription per key (code + "_" + kind) for
// all clients, the fan-out of real-time frames to every client that
// subscribed the key, unsubscription, the reaper of silent clients and the
// resubscription after the subscription link was replaced.
#include <chrono>

#include "quant/windows/halvorn.h"
#include "quant/windows/relay_os.h"

namespace vqrelay {

namespace {

// GBK texts of the subscription replies.
const char* const kSubSetupFailed =  // 订阅失败，前置任务异常:
    "\xB6\xA9\xD4\xC4\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xB0\xD6\xC3\xC8\xCE\xCE\xF1\xD2\xEC\xB3\xA3:";
const char* const kSubTimedOut =  // 订阅失败，请求超时:
    "\xB6\xA9\xD4\xC4\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1:";
const char* const kSubRejected =  // 订阅返回结果错误:
    "\xB6\xA9\xD4\xC4\xB7\xB5\xBB\xD8\xBD\xE1\xB9\xFB\xB4\xED\xCE\xF3:";
// No colon at the end, unlike its neighbours: they get the key appended, while a request that does
// not decode has no key to name.
const char* const kUnsubUndecodable =  // 解析unsub包失败
    "\xBD\xE2\xCE\xF6unsub\xB0\xFC\xCA\xA7\xB0\xDC";
const char* const kUnsubNotFound =  // 订阅未找到:
    "\xB6\xA9\xD4\xC4\xCE\xB4\xD5\xD2\xB5\xBD:";
const char* const kUnsubNotSubscriber =  // 当前订阅中未查到stub信息:
    "\xB5\xB1\xC7\xB0\xB6\xA9\xD4\xC4\xD6\xD0\xCE\xB4\xB2\xE9\xB5\xBDstub\xD0\xC5\xCF\xA2:";

// The same clock as the stamps noteClientAlive writes, since clientReaperLoop subtracts those
// stamps from this value.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

BEC::ResponseDetail Detail(const RelayRequestDetail& request, int code, const std::string& message) {
  BEC::ResponseDetail detail;
  detail.type = request.type;
  detail.subType = request.subType;
  detail.code = code;
  detail.message = message;
  return detail;
}

// Upstream requests carry one code each, so every key has its own answer and its own stored frame.
// A client request with three codes leads to at most one exchange per code, and to none for a key
// already subscribed.
QUOTE::SubInfoReq OneCode(const std::string& code, QUOTE::E_SUB_ACTION action, const std::string& kind) {
  QUOTE::SubInfoReq req;
  req.codes = {code};
  req.action = action;
  req.biz = kind;
  return req;
}

}  // namespace

// Works through the codes in order and stops at the first one that fails. With codes A, B, C and B
// refused, the client stays in A's set, C is not tried and the reply names B's key. An empty code
// list passes the loop without error and still gets the client its pusher.
bool Halvorn::processSubscribe(const RelayRequestDetail& detail, envelope::Packet& request,
                               std::string& reply) {
  QUOTE::SubInfoReq req;
  try {
    request.get("req", req);
  } catch (const std::exception&) {
    RelayLog("processSubscribe, get req from packet failed");
    packReply(Detail(detail, kReplyFailed, ""), request.getRequestId(), request.getServantName(),
              request.getFuncName(), reply);
    return false;
  }
  const std::string& client = detail.clientId;
  // The SDK sends its unsubscriptions here: they remove, never store.
  if (req.action == QUOTE::E_SA_UNSUBSCRIBE) {
    int code = kReplyOk;
    std::string message;
    unsubscribeCodes(detail, req, code, message);
    packReply(Detail(detail, code, message), request.getRequestId(), request.getServantName(),
              request.getFuncName(), reply);
    return code == kReplyOk;
  }
  std::string error;
  std::string lastKey;
  for (const std::string& code : req.codes) {
    const std::string key = code + "_" + req.biz;
    lastKey = key;
    bool joined = false;
    // A second pass happens when the last other subscriber leaves in between: ensureUpstream finds
    // the key, that client's unsubscription removes it, the count below is 0, and the next
    // ensureUpstream subscribes the key upstream again.
    for (;;) {
      if (!ensureUpstream(key, code, req, request, error)) {
        break;
      }
      {
        // Released before m_subRequestMutex is taken. The unsubscribe path takes m_subRequestMutex
        // while holding m_subscriberMutex, so nesting the two the other way round here could
        // deadlock.
        std::lock_guard<std::mutex> lock(m_subscriberMutex);
        m_subscribers[key].insert(client);
      }
      // Unsubscribes of a key hold m_subscriberMutex throughout: once the
      // client is in the set, the key's upstream state is final. An
      // unsubscribe that ended just before means subscribing again.
      std::lock_guard<std::mutex> lock(m_subRequestMutex);
      if (m_subRequests.count(key) != 0) {
        joined = true;
        break;
      }
    }
    // Reached without joining only after ensureUpstream failed, and each of its failures has
    // filled in error. That is why the test for an empty error further down is enough.
    if (!joined) {
      break;
    }
  }
  if (error.empty()) {
    noteClientAlive(client);
    std::lock_guard<std::mutex> lock(m_pusherMutex);
    // One pusher serves a client for all its keys. The lock stays held while it starts, so two
    // requests of the same client cannot start two.
    if (m_pushers.count(client) == 0) {
      auto pusher = std::make_shared<PipePusher>();
      if (StartClientPusher(*pusher, m_settings.pushPrefix + client) == 0) {
        m_pushers[client] = pusher;
      } else {
        error = kSubSetupFailed + lastKey;
      }
    }
  }
  const int code = error.empty() ? kReplyOk : kReplyFailed;
  packReply(Detail(detail, code, error), request.getRequestId(), request.getServantName(),
            request.getFuncName(), reply);
  return code == kReplyOk;
}

// Holds m_subRequestMutex for the key's whole upstream exchange, so two
// clients subscribing a new key at once cause one upstream request.
bool Halvorn::ensureUpstream(const std::string& key, const std::string& code, const QUOTE::SubInfoReq& req,
                             const envelope::Packet& request, std::string& error) {
  std::lock_guard<std::mutex> lock(m_subRequestMutex);
  // Also covers a caller that waited for the lock while another thread subscribed the same key.
  if (m_subRequests.count(key) != 0) {
    return true;
  }
  const int id = takeRequestId();
  std::string frame;
  if (!packRequest(OneCode(code, req.action, req.biz), "req", id, request.getServantName(),
                   request.getFuncName(), frame)) {
    error = kSubSetupFailed + key;
    return false;
  }
  RelayLog("main sub: " + key);
  const std::string asyncKey = "Main" + std::to_string(id);
  // Set up before the frame is sent, because the answer may arrive before this thread gets to
  // getAsyncMessage.
  if (!setAsyncMessage(asyncKey)) {
    error = kSubSetupFailed + key;
    return false;
  }
  if (!sendOn(m_subSendMutex, m_subConn, frame)) {
    m_subBroken = true;  // this thread holds m_subRequestMutex: the reconnect thread resets
  }
  std::string answer;
  if (!getAsyncMessage(asyncKey, answer)) {
    error = kSubTimedOut + key;
    return false;
  }
  QUOTE::SubInfoRsp rsp;
  // An answer that does not decode counts as a refusal, and int0 is looked at only after decoding
  // succeeded.
  if (!unpackRsp(answer, "rsp", rsp) || rsp.int0 != 0) {
    error = kSubRejected + key;
    return false;
  }
  // Stored only once the server has accepted, so an entry here means a subscription the server
  // once agreed to. The whole frame is kept because resubscribe sends it again under a new request
  // id.
  m_subRequests[key] = frame;
  return true;
}

// Returns true whatever happened: the outcome travels in the code and message of the reply, while
// int0 under "rsp" stays 0 even on failure.
bool Halvorn::processUnsubscribe(const RelayRequestDetail& detail, envelope::Packet& request,
                                 std::string& reply) {
  int code = kReplyOk;
  std::string message;
  QUOTE::SubInfoReq req;
  try {
    request.get("req", req);
    unsubscribeCodes(detail, req, code, message);
  } catch (const std::exception&) {
    code = kReplyFailed;
    message = kUnsubUndecodable;
  }
  QUOTE::SubInfoRsp rsp;
  rsp.int0 = 0;
  packReplyWithRsp(Detail(detail, code, message), rsp, "rsp", request.getRequestId(),
                   request.getServantName(), request.getFuncName(), reply);
  return true;
}

// Writes code and message only on failure, so the caller must set them to success beforehand. It
// stops at the first failing code, and codes removed before it stay removed. The lock is taken
// anew for each code, which lets other threads in between.
void Halvorn::unsubscribeCodes(const RelayRequestDetail& detail, const QUOTE::SubInfoReq& req, int& code,
                               std::string& message) {
  for (const std::string& c : req.codes) {
    const std::string key = c + "_" + req.biz;
    std::lock_guard<std::mutex> lock(m_subscriberMutex);
    const auto set = m_subscribers.find(key);
    if (set == m_subscribers.end()) {
      code = kReplyFailed;
      message = kUnsubNotFound + key + ";";
      return;
    }
    if (set->second.erase(detail.clientId) == 0) {
      code = kReplyFailed;
      message = kUnsubNotSubscriber + key + ";";
      return;
    }
    if (set->second.empty()) {
      m_subscribers.erase(set);
      // The result is not passed on: the client has left the key whatever the server answers.
      processMainUnsub(key);
    }
  }
}

// The caller must hold m_subscriberMutex, which keeps new subscribers out of the key until the
// exchange ends. On failure the m_subRequests entry stays, so the next subscriber joins without an
// upstream request and a reconnection renews the key.
bool Halvorn::processMainUnsub(const std::string& key) {
  // Cuts at the first underscore: "600000_realtime" gives code "600000" and kind "realtime". This
  // undoes the joining only for codes without an underscore of their own; a kind may contain one.
  const std::size_t cut = key.find('_');
  const std::string code = key.substr(0, cut);
  const std::string kind = cut == std::string::npos ? "" : key.substr(cut + 1);
  const int id = takeRequestId();
  std::string frame;
  // Servant and function names are literals because killClient gets here with no client request to
  // take them from.
  if (!packRequest(OneCode(code, QUOTE::E_SA_UNSUBSCRIBE, kind), "req", id, "Subscrible", "doSubscrible",
                   frame)) {
    return false;
  }
  const std::string asyncKey = "Main" + std::to_string(id);
  if (!setAsyncMessage(asyncKey)) {
    RelayLog("processMainUnsub, set async message failed");
    return false;
  }
  sendSub(frame);
  std::string answer;
  if (!getAsyncMessage(asyncKey, answer)) {
    RelayLog("processMainUnsub, get async message failed");
    return false;
  }
  QUOTE::SubInfoRsp rsp;
  if (!unpackRsp(answer, "rsp", rsp) || rsp.int0 != 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_subRequestMutex);
    m_subRequests.erase(key);
  }
  RelayLog("main unsub:" + key);
  return true;
}

// Removing the pusher comes first and decides who does the work: if the reaper and a failed push
// both report the same client, the second finds no pusher and returns false.
bool Halvorn::killClient(const std::string& clientId) {
  {
    std::lock_guard<std::mutex> lock(m_pusherMutex);
    const auto pusher = m_pushers.find(clientId);
    if (pusher == m_pushers.end()) {
      return false;
    }
    pusher->second->stop();  // a push waiting on it fails
    m_pushers.erase(pusher);
  }
  // Keys are only collected in this pass, since erasing a map entry inside the range loop would
  // invalidate its iterator. The second pass locks per key, so other threads get a turn between
  // the upstream exchanges.
  std::vector<std::string> emptied;
  {
    std::lock_guard<std::mutex> lock(m_subscriberMutex);
    for (auto& [key, clients] : m_subscribers) {
      if (clients.erase(clientId) != 0 && clients.empty()) {
        emptied.push_back(key);
      }
    }
  }
  for (const std::string& key : emptied) {
    {
      // Held across the upstream unsubscribe (see m_subscriberMutex).
      std::lock_guard<std::mutex> lock(m_subscriberMutex);
      const auto set = m_subscribers.find(key);
      if (set == m_subscribers.end() || !set->second.empty()) {
        continue;  // another client took the key meanwhile
      }
      m_subscribers.erase(set);
      processMainUnsub(key);
    }
    RelayLog("remove sub:" + key);
  }
  RelayLog("kill client:" + clientId);
  return true;
}

// False means the frame did not decode or nobody has the key. Frames of other functions count as
// handled, and a push that fails for one client does not change the result.
bool Halvorn::pushRealtime(const std::string& frame) {
  std::string key;
  try {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    if (packet.getFuncName() != "realtime") {
      return true;
    }
    BEC::SecQuote quote;
    packet.get("rsp", quote);
    // Has to equal the key built in processSubscribe, so quotes reach only clients that subscribed
    // with the kind "realtime".
    key = quote.code + "_realtime";
  } catch (const std::exception&) {
    RelayLogLimited(m_pushLog, "push message failed: the quote does not decode");
    return false;
  }
  std::set<std::string> clients;
  {
    std::lock_guard<std::mutex> lock(m_subscriberMutex);
    const auto set = m_subscribers.find(key);
    if (set == m_subscribers.end()) {
      RelayLogLimited(m_pushLog, "push message failed: " + key + " can't find sub info");
      return false;
    }
    // Copied so that the pushes run without m_subscriberMutex: killClient locks it itself, and a
    // std::mutex must not be locked twice by one thread.
    clients = set->second;
  }
  for (const std::string& client : clients) {
    std::shared_ptr<PipePusher> pusher;
    {
      std::lock_guard<std::mutex> lock(m_pusherMutex);
      const auto found = m_pushers.find(client);
      if (found != m_pushers.end()) {
        // The shared pointer keeps the pusher alive during the push even if another thread erases
        // it from m_pushers.
        pusher = found->second;
      }
    }
    if (!pusher) {
      RelayLogLimited(m_pushLog, "push message failed: " + key + " can't find pusher");
      std::lock_guard<std::mutex> lock(m_subscriberMutex);
      const auto set = m_subscribers.find(key);
      if (set != m_subscribers.end()) {
        set->second.erase(client);
      }
      continue;
    }
    // A failed push ends the client for all its keys, not just this one.
    if (!pusher->pushMsg(frame)) {
      killClient(client);
    }
  }
  return true;
}

void Halvorn::clientReaperLoop() {
  while (!m_stop) {
    const std::int64_t now = NowSeconds();
    std::vector<std::string> silent;
    {
      std::lock_guard<std::mutex> lock(m_heartbeatMutex);
      for (auto it = m_clientHeartbeats.begin(); it != m_clientHeartbeats.end();) {
        // Silence of exactly kClientSilenceSeconds is still accepted. Erasing the stamp means a
        // silent client is reported once; if it comes back, its next request writes a new stamp.
        if (now - it->second > kClientSilenceSeconds) {
          silent.push_back(it->first);
          it = m_clientHeartbeats.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Done after m_heartbeatMutex is released, because killClient can wait for upstream answers
    // and noteClientAlive needs that mutex for every request that names its client.
    for (const std::string& client : silent) {
      killClient(client);
    }
    SleepMs(kTickMs);
  }
}

// On the new subscription link, under m_subRequestMutex and m_subSendMutex.
// A key the server refuses stays stored (the next reconnection tries it
// again) and the others are still resubscribed.
void Halvorn::resubscribe() {
  RelayLog("start resubscribe codes");
  for (const auto& [key, stored] : m_subRequests) {
    std::string frame;
    const int id = takeRequestId();
    try {
      envelope::Packet packet;
      std::size_t length = stored.size();
      packet.decode(stored.data(), length);
      // A fresh id ties the answer to this exchange through the async key; the stored frame keeps
      // its old one.
      packet.setRequestId(id);
      packet.encode(frame);
    } catch (const std::exception&) {
      RelayLog("resub: " + key + " does not decode");
      continue;
    }
    const std::string asyncKey = "Main" + std::to_string(id);
    if (!setAsyncMessage(asyncKey)) {
      RelayLog("resetSubConn, async set message failed");
      continue;
    }
    RelayLog("resub: " + key);
    // Sent directly, not through sendOn as in ensureUpstream, because the caller already holds
    // m_subSendMutex.
    m_subConn->send(frame);
    std::string answer;
    if (!getAsyncMessage(asyncKey, answer)) {
      RelayLog("resetSubConn, async get message failed");
      continue;
    }
    QUOTE::SubInfoRsp rsp;
    if (!unpackRsp(answer, "rsp", rsp) || rsp.int0 != 0) {
      RelayLog("sub return value error,key:" + asyncKey);
    }
  }
  RelayLog("resubscribe codes done");
}

}  // namespace vqrelay
