// Halvorn: the quote relay. One object holds the two upstream links (the
// vendor's data server, "reqserver", and its subscription server,
// "subserver"), the request server on which the SDK clients of the machine
// ask (halvorn_service.cpp answers them), the tables that match upstream
// replies to the requests that wait for them, and the relay's threads.
//
// Threads: start() on the owner's thread starts the request server's
// workers (which call onClientRequest, several at once), a reader thread per
// link (the connector's read loop), each connector's dispatch thread (which
// calls onReqMessage or onSubMessage), and the heartbeat, push and reconnect
// threads, and the client reaper. stop() (and the destructor) ends them all:
// it stops the request server (waiting for requests in progress), ends and
// joins the threads, stops the links, then closes the cache.
//
// Links: a link is replaced only while it is down, one replacement at a
// time. Whoever finds it down (the reconnect thread through a broken flag, a
// sender whose send failed) asks for the replacement; a caller that finds it
// up again, replaced by another meanwhile, takes that one. A send that found
// the link down goes out once more on the new link: it never reached the
// server whole.
//
// Locks, each guarding what its comment below names. Order: m_subRequestMutex
// before m_subSendMutex; m_reqSendMutex is never held with another of them;
// m_idMutex, m_asyncMutex, m_heartbeatMutex and m_pushQueueMutex are leaves:
// nothing else is taken, and nothing waits or sends, while one is held. A
// reset of a link is never called by a thread that holds that link's send
// lock (such a thread sets the link's broken flag instead).
//
// Errors: start() returns false when the request server cannot listen or an
// upstream server cannot be reached, after a line naming the server and its
// address (main then ends the program with -1);
// nothing here ends the process. Every diagnostic goes to the relay's log.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quant/windows/connect.h"
#include "quant/windows/quotecache.h"
#include "quant/windows/relay_bar_index.h"
#include "quant/windows/relay_log.h"
#include "quant/windows/relay_pipes.h"
#include "quant/windows/relay_routing.h"
#include "quant/windows/relay_settings.h"
#include "wire/BaseStreamO.h"

namespace vqrelay {

// How long a thread waits for the reply to an upstream request.
constexpr std::chrono::milliseconds kUpstreamReplyWait{3000};
// Tick of the heartbeat and reconnect threads, and the idle sleep of the push
// thread.
constexpr int kTickMs = 1000;
constexpr int kPushIdleMs = 50;
// Whether a heartbeat is due at `now` (whole seconds) after the last attempt
// at `last` (0 before the first): more than `gap` seconds later.
inline bool HeartbeatDue(std::int64_t now, std::int64_t last, std::int64_t gap = kHeartbeatGapSeconds) {
  return now - last > gap;
}

// A client silent for more than this many seconds is dropped.
constexpr std::int64_t kClientSilenceSeconds = 10;

// The text in the message of a time-out reply, in GBK: "请求超时:".
extern const char* const kTimeoutText;
// The log line and reply message for an undecodable request, in GBK:
// "解包失败 请不要发辣鸡包过来！".
extern const char* const kUndecodableText;
// Reply messages of the cached query, in GBK: "获取缓存失败:" and
// "反序列化数据失败:".
extern const char* const kCacheFailedText;
extern const char* const kUnpackFailedText;

class Halvorn {
 public:
  explicit Halvorn(RelaySettings settings = RelaySettings());
  Halvorn(const Halvorn&) = delete;
  Halvorn& operator=(const Halvorn&) = delete;
  ~Halvorn();

  // Set by main before start().
  void setWorkers(int workers) { m_workers = workers; }
  void setDbPath(const std::string& path) { m_dbPath = path; }

  // Listens for clients, connects both links, starts the threads. False when
  // the request server cannot listen or a server cannot be reached.
  bool start();
  // Stops in order: the request server (requests at work finish), the
  // threads, the two links, then the cache; logs "links closed" and "cache
  // closed". Once it has returned nothing of the relay runs; a second call
  // does nothing.
  void stop();

  // The request service (halvorn_service.cpp): decodes one client request
  // frame, routes it and fills the reply frame (left empty for an empty
  // request and for an unknown type).
  void onClientRequest(const std::string& request, std::string& reply);

  // The K-line cache (halvorn_cache.cpp): a date-range query answered from
  // the cache (message and code say why it failed), and the cache's hooks.
  bool processCacheQuery(const RelayRequestDetail& detail, envelope::Packet& request, std::string& reply,
                         std::string& message, int& code);
  bool dealRequestData(const std::string& clientId, const std::string& code, const std::string& type,
                       const std::string& start, const std::string& end, std::string& out);
  bool mergeKLineFrames(const std::string& fetched, const std::vector<std::string>& stored, std::string& out);
  // The bars of `frame` dated start to end, packed; `recordKey` names the
  // stored record the frame was read from (empty for none), whose bars are
  // then found through m_storedBars once the frame has been decoded whole.
  bool sliceKLineFrame(const std::string& recordKey, const std::string& frame, const std::string& start,
                       const std::string& end, std::string& out);
  bool packKLineRsp(const BEC::KLineDateRsp& rsp, const std::string& name, std::string& out);
  // Whether an upstream reply may be cached: it decodes, carries no error
  // result and its "rsp" decodes.
  static bool storableKLineFrame(const std::string& frame);

  // Subscriptions (halvorn_subscribe.cpp).
  bool processSubscribe(const RelayRequestDetail& detail, envelope::Packet& request, std::string& reply);
  bool processUnsubscribe(const RelayRequestDetail& detail, envelope::Packet& request, std::string& reply);
  bool processMainUnsub(const std::string& key);
  bool killClient(const std::string& clientId);
  bool pushRealtime(const std::string& frame);

  // Frames from the two links (their dispatch threads).
  void onReqMessage(const std::string& frame);
  void onSubMessage(const std::string& frame);

  // Looks a server's name up (bounded, logged on failure); before any lock.
  bool resolve(const std::string& host, int port, boost::asio::ip::tcp::endpoint& server);
  // Replace a broken link; true when it is up again.
  bool resetReqConn();
  bool resetSubConn();

  // The reply-wait table: register a key, then wait for the frame that a
  // link's handler hands over for it.
  bool setAsyncMessage(const std::string& key);
  bool getAsyncMessage(const std::string& key, std::string& frame);

  // Reply frames: the request's id, servant and function, the int 0 under ""
  // and the detail under "ipc" (and a structure under `name`). False (and
  // out unchanged) when encoding fails.
  bool packReply(const BEC::ResponseDetail& detail, int id, const std::string& servant,
                 const std::string& func, std::string& out);
  // `result` goes under "": 0 for the relay's own answers, the upstream's
  // code for an answer it passes on.
  template <typename Rsp>
  bool packReplyWithRsp(const BEC::ResponseDetail& detail, const Rsp& rsp, const std::string& name, int id,
                        const std::string& servant, const std::string& func, std::string& out,
                        int result = 0);
  // An upstream request frame with the structure under `name`.
  template <typename Req>
  bool packRequest(const Req& req, const std::string& name, int id, const std::string& servant,
                   const std::string& func, std::string& out);
  // Encodes an envelope with the id, servant and function that `fill`
  // completes; false (logged "encode failed", out unchanged) on a throw.
  template <typename Fill>
  bool packFrame(int id, const std::string& servant, const std::string& func, const Fill& fill,
                 std::string& out);
  // Decodes a frame and reads the structure under `name` (and, when asked,
  // the result code under "", 0 when the frame has none).
  template <typename Rsp>
  bool unpackRsp(const std::string& frame, const std::string& name, Rsp& out, int* result = nullptr);

  const RelaySettings& settings() const { return m_settings; }

 private:
  // Service (halvorn_service.cpp).
  bool processQuery(const RelayRequestDetail& detail, envelope::Packet& request, std::string& reply);
  bool processClientHeartbeat(const RelayRequestDetail& detail, envelope::Packet& request,
                              std::string& reply);
  bool processQueryProxy(const RelayRequestDetail& detail, const std::string& clientId,
                         envelope::Packet& request, std::string& reply, int& code, std::string& message);
  bool replyFailure(const RelayRequestDetail& detail, envelope::Packet& request, int code,
                    const std::string& message, std::string& reply);
  void noteClientAlive(const std::string& clientId);
  // Subscriptions.
  bool ensureUpstream(const std::string& key, const std::string& code, const QUOTE::SubInfoReq& req,
                      const envelope::Packet& request, std::string& error);
  void unsubscribeCodes(const RelayRequestDetail& detail, const QUOTE::SubInfoReq& req, int& code,
                        std::string& message);
  void resubscribe();
  void clientReaperLoop();

  // Opens the K-line cache in the database folder and binds its hooks.
  // False (logged, naming the folder) only when another relay holds the
  // folder's store open; any other failure leaves the relay without a cache.
  bool openCache();

  // Core (halvorn.cpp).
  enum class Upstream { kAnswered, kNotRegistered, kNotSent, kTimedOut };
  // Sends `frame` (upstream request id `id`) on the reqserver link for a
  // client and waits for its answer; `who` leads the failure lines.
  Upstream askReqServer(const std::string& clientId, int id, const std::string& frame, const char* who,
                        std::string& answer);
  int takeRequestId();
  std::string nextAsyncKey(const std::string& clientId);
  void forgetAsync(const std::string& key);
  bool fulfilLocked(const std::string& key, const std::string& frame);
  void reqReadLoop(Connector* con);
  void subReadLoop(Connector* con);
  void readLoop(Connector* con, const std::atomic<bool>& stopped, std::atomic<bool>& broken);
  void heartbeatLoop();
  void pushLoop();
  void reconnectLoop();
  void sendReqHeartbeat();
  void sendSubHeartbeat();
  // The heartbeat frame of either link, with a fresh request id.
  bool packHeartbeat(std::string& frame);
  // Send one frame on a link under its send lock. When the link is down, has
  // it replaced (after the lock is released) and sends once more on the new
  // one; false when that fails too.
  bool sendReq(const std::string& frame);
  bool sendSub(const std::string& frame);
  bool sendRenewing(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn, bool (Halvorn::*reset)(),
                    const std::string& frame);
  static bool sendOn(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn, const std::string& frame);
  // Whether the link's current connector is up (taken under its send lock).
  static bool linkUp(std::mutex& sendMutex, const std::unique_ptr<Connector>& conn);
  // Connects a link at start; false after "[start] connect to server failed"
  // with the link's name and its server's address.
  bool connectAtStart(Connector& conn, bool resolved, const boost::asio::ip::tcp::endpoint& server,
                      const std::string& host, int port);
  bool replaceLink(std::unique_ptr<Connector>& conn, std::thread& reader, std::atomic<bool>& stopped,
                   const boost::asio::ip::tcp::endpoint* server, void (Halvorn::*onFrame)(const std::string&),
                   void (Halvorn::*readLoopOf)(Connector*));

  const RelaySettings m_settings;
  // Set by stop() (owner's thread).
  bool m_closed = false;
  std::atomic<bool> m_stop{true};
  std::atomic<bool> m_subStopped{true};
  std::atomic<bool> m_reqStopped{true};
  std::atomic<bool> m_reqBroken{false};
  std::atomic<bool> m_subBroken{false};
  int m_workers = 0;
  std::string m_dbPath;
  // Heartbeat thread only.
  std::int64_t m_lastReqHeartbeat = 0;
  std::int64_t m_lastSubHeartbeat = 0;

  // m_idMutex guards m_requestId.
  std::mutex m_idMutex;
  std::int32_t m_requestId = 0;

  // m_reqSendMutex guards m_reqConn and m_reqThread (sends, replacement).
  std::mutex m_reqSendMutex;
  std::unique_ptr<Connector> m_reqConn;
  std::thread m_reqThread;
  // m_subSendMutex guards m_subConn and m_subThread.
  std::mutex m_subSendMutex;
  std::unique_ptr<Connector> m_subConn;
  std::thread m_subThread;
  // m_subRequestMutex guards m_subRequests (subscription key to the
  // upstream subscribe frame the server accepted for it); taken before
  // m_subSendMutex.
  std::mutex m_subRequestMutex;
  std::map<std::string, std::string> m_subRequests;
  // m_subscriberMutex guards m_subscribers (key to the ids of the clients
  // that subscribed it); taken before m_subRequestMutex. Whoever sends a
  // key's upstream unsubscribe holds it throughout, so a client cannot join
  // the key in between and be left without an upstream subscription.
  std::mutex m_subscriberMutex;
  std::map<std::string, std::set<std::string> > m_subscribers;
  // m_pusherMutex guards m_pushers (client id to its pusher); a push in
  // progress keeps its pusher alive.
  std::mutex m_pusherMutex;
  std::map<std::string, std::shared_ptr<PipePusher> > m_pushers;

  // m_pushQueueMutex guards m_pushQueue, whose frames m_pushBound counts.
  std::mutex m_pushQueueMutex;
  std::deque<std::string> m_pushQueue;
  ReceiveBound m_pushBound{"[subserver] push queue"};

  // m_asyncMutex guards the three tables below.
  std::mutex m_asyncMutex;
  std::map<std::string, std::promise<std::string> > m_asyncTable;
  std::map<std::string, std::int32_t> m_clientSeq;
  std::map<std::int32_t, std::string> m_idToKey;

  // m_heartbeatMutex guards m_clientHeartbeats (client id to the time of
  // its last sign of life, whole seconds).
  std::mutex m_heartbeatMutex;
  std::map<std::string, std::int64_t> m_clientHeartbeats;

  // Limits of the lines that upstream frames can make repeat: those of each
  // link's frames, and those of pushes that find no subscriber or pusher.
  LogLimiter m_reqFrameLog{LogLimiter::kDefaultBurst, LogLimiter::kDefaultWindow,
                           RelayLimitReport("[reqserver] frames held back")};
  LogLimiter m_subFrameLog{LogLimiter::kDefaultBurst, LogLimiter::kDefaultWindow,
                           RelayLimitReport("[subserver] frames held back")};
  LogLimiter m_pushLog{LogLimiter::kDefaultBurst, LogLimiter::kDefaultWindow,
                       RelayLimitReport("push messages held back")};

  // Where the bars of the stored ranges lie (the cache's slice and forget
  // hooks); declared before the cache, whose hooks use it.
  StoredBarIndex m_storedBars;
  // Created by start() before the request server; never replaced.
  std::unique_ptr<QuoteCache> m_cache;

  PipeReper m_reper;
  std::thread m_heartbeatThread;
  std::thread m_pushThread;
  std::thread m_reconnectThread;
  std::thread m_reaperThread;
};

// --- templates ---------------------------------------------------------------

template <typename Fill>
bool Halvorn::packFrame(int id, const std::string& servant, const std::string& func, const Fill& fill,
                        std::string& out) {
  try {
    envelope::Packet packet;
    packet.setRequestId(id);
    packet.setServantName(servant);
    packet.setFuncName(func);
    fill(packet);
    std::string frame;
    packet.encode(frame);
    out.swap(frame);
    return true;
  } catch (const std::exception&) {
    RelayLog("encode failed");
    return false;
  }
}

template <typename Rsp>
bool Halvorn::packReplyWithRsp(const BEC::ResponseDetail& detail, const Rsp& rsp, const std::string& name,
                               int id, const std::string& servant, const std::string& func, std::string& out,
                               int result) {
  return packFrame(
      id, servant, func,
      [&](envelope::Packet& packet) {
        packet.put("", result);
        packet.put("ipc", detail);
        packet.put(name, rsp);
      },
      out);
}

template <typename Req>
bool Halvorn::packRequest(const Req& req, const std::string& name, int id, const std::string& servant,
                          const std::string& func, std::string& out) {
  return packFrame(
      id, servant, func, [&](envelope::Packet& packet) { packet.put(name, req); }, out);
}

// The result code a frame carries under "" (0 when it has none); throws
// when it does not decode.
inline int ResultOf(envelope::Packet& packet) {
  int result = 0;
  if (packet.attributes.find("") != packet.attributes.end()) {
    packet.get("", result);
  }
  return result;
}

template <typename Rsp>
bool Halvorn::unpackRsp(const std::string& frame, const std::string& name, Rsp& out, int* result) {
  if (frame.empty()) {
    return false;
  }
  try {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    packet.get(name, out);
    if (result != nullptr) {
      *result = ResultOf(packet);
    }
    return true;
  } catch (const std::exception&) {
    RelayLog("decode failed");
    return false;
  }
}

}  // namespace vqrelay
