// nng peers for tests: a reply server that answers requests from a script,
// a pusher and a puller. Each listens or dials on the address the test gives
// (use UniqueIpcAddress) and speaks plain nng messages, one frame each.
//
// Threads: the reply peer is the kit's reply server (vqpipe::ReplyServer)
// with several workers: its handler runs on nng's threads, for several
// requests at once, as a real server answers them; a delayed reply holds no
// thread. The puller runs one thread of its own for receiving. Every public
// member may be called from any thread. Destruction ends the receives (and
// waits for handlers in progress), then closes the socket.
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "peers/collector.h"
#include "peers/frame_server.h"
#include "pipeprotocol/reply_server.h"

namespace vqtest {

// A rep0 server. For each request the handler's action gives the reply: its
// first frame, sent after the delay; no frame means silence (the requester
// times out). Without a handler every request is answered with itself. Up to
// `workers` requests are handled (or wait out their delay) at once.
class PipeReplyPeer {
 public:
  using Handler = std::function<PeerAction(const std::string& request)>;

  static constexpr int kWorkers = 8;

  explicit PipeReplyPeer(const std::string& url, int workers = kWorkers);
  PipeReplyPeer(const PipeReplyPeer&) = delete;
  PipeReplyPeer& operator=(const PipeReplyPeer&) = delete;
  ~PipeReplyPeer();

  // 0 when listening, else nng's error code.
  int error() const { return m_error; }
  void SetHandler(Handler handler);
  // Every request received, in arrival order.
  const Collector& requests() const { return m_requests; }

 private:
  void Answer(vqpipe::Request& request, vqpipe::ReplyBuffer& reply);

  Collector m_requests;
  std::mutex m_mtx;  // guards m_handler
  Handler m_handler;
  // Declared last: stopped before what its handler uses goes.
  vqpipe::ReplyServer m_server;
  int m_error = 0;
};

// A req0 client over one connection kept for all its requests, as the
// benchmarks use it: replies of any size, `timeout_ms` for each. One thread
// at a time.
class PipeReqClient {
 public:
  explicit PipeReqClient(const std::string& url, int timeout_ms = 60000);
  PipeReqClient(const PipeReqClient&) = delete;
  PipeReqClient& operator=(const PipeReqClient&) = delete;
  ~PipeReqClient();

  // The size of the reply; 0 when none came.
  std::size_t RoundTrip(const std::string& request);

 private:
  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
};

// One request over a fresh req0 socket dialled to url (the dial is retried
// until the time-out, so a server that is still starting is found): the
// reply's bytes, or nothing when no reply came within `timeout_ms`. The
// request is sent once. When `step` is given, it names the step the exchange
// is on as it goes (dialling, sending, awaiting the reply, closing), so a
// caller that gives up on a stuck exchange can say where it stuck.
std::optional<std::string> PipeRequest(const std::string& url, const std::string& request,
                                       int timeout_ms = 5000, std::atomic<const char*>* step = nullptr);

// A push0 client that dials the address.
class PipePushPeer {
 public:
  explicit PipePushPeer(const std::string& url);
  PipePushPeer(const PipePushPeer&) = delete;
  PipePushPeer& operator=(const PipePushPeer&) = delete;
  ~PipePushPeer();

  // 0 when connected, else nng's error code.
  int error() const { return m_error; }
  // Sends one message; 0 or nng's error code.
  int Push(const std::string& message);

 private:
  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
  int m_error = 0;
};

// A pull0 server that collects every message pushed to it.
class PipePullPeer {
 public:
  explicit PipePullPeer(const std::string& url);
  PipePullPeer(const PipePullPeer&) = delete;
  PipePullPeer& operator=(const PipePullPeer&) = delete;
  ~PipePullPeer();

  int error() const { return m_error; }
  const Collector& messages() const { return m_messages; }

 private:
  void Loop();

  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
  nng_aio* m_aio = nullptr;  // the thread's receives; stopped to end it
  int m_error = 0;
  Collector m_messages;
  std::thread m_thread;
};

}  // namespace vqtest
