// The kit's one nng reply server: a rep0 socket listening on an "ipc://" or
// "tcp://" address, served by a fixed number of workers. Each worker owns an
// nng context and an aio and runs its own cycle (receive, handle, send), so
// that many clients may wait at once and up to `workers` requests are
// handled in parallel. Every reply travels back along its request's route.
// The request pipes' `PipeReper` and the local data server's reply loop are
// thin users of it.
//
// Requests: a request longer than Config::max_request never reaches the
// handler and gets no reply: nng (NNG_OPT_RECVMAXSZ) drops it and closes
// that connection, so no allocation is ever sized by what a peer claims
// beyond the limit, and one that gets in within nng's route header is
// dropped by the server (logged) before its handler. The handler sees the
// request bytes in place. A plain Handler fills a string that is then
// copied into the reply message; a FrameHandler writes its reply straight
// into the message that is sent (ReplyBuffer), and may give the request's
// memory back once it has decoded it (Request::Release), so that a large
// request is not held while it is worked on. A reply left empty is sent as
// a zero-byte message, in the request's own message. The route back is the
// request's, kept by its nng context. A handler may also put its own reply
// off for a while (Request::DelayReply, a timer, no thread held) or leave
// the request unanswered (Request::LeaveUnanswered: the requester waits out
// its own time-out), as test peers that play a slow or silent server do.
//
// Errors: Start returns 0 or nng's error code and names the failed step
// (the nng call: "nng_rep0_open", "nng_aio_alloc", "nng_ctx_open",
// "nng_pipe_notify", "nng_listener_create", "nng_listener_start"); on failure everything opened
// is closed again. An "ipc://" address at which a server already answers
// fails with NNG_EADDRINUSE at "nng_listener_start" before any listener
// touches it (nng's own listener would leave that server unable to take new
// clients). While serving, nothing ends the process: a handler that throws
// is logged and its request gets the zero-byte reply; a reply that cannot be
// built gets the zero-byte reply too; a receive failure is logged and the
// worker receives again after a short pause; a failed send is logged (and
// reported to Config::on_send_failed) and the worker receives the next
// request. Log lines go through the foundation's sink (cutil/log_sink.h),
// to the log of whichever program installed its writer there; where that is
// the kit's logger, a worker's lines of one request, its handler's among
// them, are queued at once when it turns to the next (one wake-up of the
// log writer per request).
//
// Threads: Start, Stop and the destructor are called by one owning thread.
// The handler runs on nng's callback threads, up to one call per worker at
// once, so it must be safe to call concurrently; it belongs to its server,
// so several servers may live in one process. Never call Stop from inside
// the handler: it would wait for itself.
//
// A reply's pause (Config::reply_delay_ms, Request::DelayReply) is kept by
// one thread of the server's own, asleep until the earliest reply is due:
// it costs no processor time while it waits.
//
// Stopping, in nng's order: end the pauses (replies still waiting are
// dropped), stop every worker's aio (this cancels its operation and waits
// for a callback in progress, the handler included; whatever that callback
// then starts fails at once and ends the worker), close the contexts, end
// the connections from below and close the socket with its listener, within
// a bound whatever the clients are sending (server_close.h: nng 1.5.2 can
// otherwise hang for good in the close while a connection is in the middle
// of a large message), and only then free the workers and any message they
// still hold. Once Stop has returned no handler runs any more and the
// address is free again.
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wire/frame.h"

// Pause between ending a socket's receives and closing it, so that replies
// handed to a connection just before go out (and a dialling socket's
// connections finish the message they are on). A socket that provably has
// no connection closes without it (see ConnectionCount).
constexpr int kPipeSettleMs = 100;

namespace vqpipe {

// Owns one nng message and frees it, unless a send took it (Release).
class MsgHolder {
 public:
  MsgHolder() = default;
  explicit MsgHolder(nng_msg* msg) : m_msg(msg) {}
  ~MsgHolder() { Reset(); }
  MsgHolder(MsgHolder&& other) noexcept : m_msg(other.Release()) {}
  MsgHolder& operator=(MsgHolder&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  MsgHolder(const MsgHolder&) = delete;
  MsgHolder& operator=(const MsgHolder&) = delete;

  // Takes the message an aio holds (none when it holds none); the aio is
  // left without one.
  static MsgHolder TakeFrom(nng_aio* aio) {
    nng_msg* msg = nng_aio_get_msg(aio);
    nng_aio_set_msg(aio, nullptr);
    return MsgHolder(msg);
  }

  nng_msg* Get() const { return m_msg; }
  explicit operator bool() const { return m_msg != nullptr; }
  // Gives the message up (to nng, which frees it once sent).
  nng_msg* Release() {
    nng_msg* msg = m_msg;
    m_msg = nullptr;
    return msg;
  }
  void Reset(nng_msg* msg = nullptr) {
    if (m_msg != nullptr) {
      nng_msg_free(m_msg);
    }
    m_msg = msg;
  }

 private:
  nng_msg* m_msg = nullptr;
};

// Where a FrameHandler writes its reply, in the body of the message that
// will be sent: Reset starts it afresh (telling its whole size, which a
// buffer may reserve), Append adds bytes; a reply written in few large
// appends is copied about once.
// Never writing anything leaves the zero-byte reply. Both throw
// std::bad_alloc when there is no memory for the reply (the request then
// gets the zero-byte reply).
class ReplyBuffer {
 public:
  virtual ~ReplyBuffer() = default;
  // Empties the reply; `capacity` is the size it will have.
  virtual void Reset(std::size_t capacity) = 0;
  virtual void Append(const char* data, std::size_t size) = 0;
  // The bytes of reply written so far.
  virtual std::size_t size() const = 0;

  void Assign(const char* data, std::size_t size) {
    Reset(size);
    Append(data, size);
  }
};

// A reply kept in a caller's string (tests, and writers that build the
// frame before they know where it goes).
class StringReply final : public ReplyBuffer {
 public:
  explicit StringReply(std::string* out) : m_out(out) {}
  void Reset(std::size_t capacity) override {
    m_out->clear();
    m_out->reserve(capacity);
  }
  void Append(const char* data, std::size_t size) override { m_out->append(data, size); }
  std::size_t size() const override { return m_out->size(); }

 private:
  std::string* m_out;
};

// A request as a FrameHandler sees it: its bytes in place in the message
// that brought it, until Release gives that message back (the bytes are
// then gone: data() null, size() 0). A handler that decodes a large request
// releases it before the work on it, which then runs without it in memory.
class Request {
 public:
  // No delay of its own: the server's Config::reply_delay_ms holds.
  static constexpr nng_duration kServerDelay = -1;

  explicit Request(MsgHolder msg) : m_msg(std::move(msg)) {}
  const char* data() const { return m_msg ? static_cast<const char*>(nng_msg_body(m_msg.Get())) : nullptr; }
  std::size_t size() const { return m_msg ? nng_msg_len(m_msg.Get()) : 0; }
  void Release() { m_msg.Reset(); }
  // The request's message, emptied, for a reply of zero bytes; none after
  // Release.
  MsgHolder TakeEmptied() {
    if (m_msg) {
      nng_msg_clear(m_msg.Get());
    }
    return std::move(m_msg);
  }

  // Sends this request's reply `ms` after the handler returned, in place of
  // the server's Config::reply_delay_ms (0 sends at once). The worker waits
  // on a timer, holding no thread.
  void DelayReply(nng_duration ms) { m_delay = ms < 0 ? 0 : ms; }
  // Sends no reply at all, whatever the handler wrote: the requester waits
  // out its own time-out.
  void LeaveUnanswered() { m_unanswered = true; }
  nng_duration delay() const { return m_delay; }
  bool unanswered() const { return m_unanswered; }

 private:
  MsgHolder m_msg;
  nng_duration m_delay = kServerDelay;
  bool m_unanswered = false;
};

// Counts the connections of one socket (nng's pipe notifications), so that
// its close can skip the settle pause when provably no connection exists.
// Once Closing() was called every new connection is refused as it arrives,
// before it carries a byte of a message, and a dialer whose connection goes
// is closed before it dials again. Closing() raises the flag before
// it reads the count and a new connection counts itself before it reads
// the flag (both sequentially consistent), so a connection that races the
// close is either counted or refused.
//
// Threads: the notifications run on nng's threads; Watch on the socket's
// owner, Closing on any thread. Must outlive the socket: nng's close returns
// only after every connection's last notification has run.
class ConnectionCount {
 public:
  ConnectionCount() = default;
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

  // Counts the connections of sock from now on, with new ones admitted;
  // call before sock listens or dials. `removed`, when given, runs on nng's
  // thread after each connection was removed (a refused one too), before
  // nng frees it; it may block briefly but must not close sock. 0 or nng's
  // error code.
  int Watch(nng_socket sock, std::function<void()> removed = nullptr);
  // Refuses every later connection; true when one may still exist.
  bool Closing();
  // Connections counted now (a refused one counts until nng has closed it).
  int connections() const { return m_pipes.load(); }

 private:
  static void OnPipe(nng_pipe pipe, nng_pipe_ev event, void* arg);

  std::atomic<int> m_pipes{0};
  std::atomic<bool> m_closing{false};
  std::function<void()> m_removed;  // set before the socket connects
};

class ReplyServer {
 public:
  // Fills `reply` for the request bytes; may leave it empty. May throw.
  using Handler = std::function<void(const char* request, std::size_t size, std::string* reply)>;
  // Writes the reply for the request into `reply`, or leaves it empty. May
  // throw.
  using FrameHandler = std::function<void(Request& request, ReplyBuffer& reply)>;

  struct Config {
    std::string url;
    // Workers, each serving one request at a time; at least 1.
    int workers = 1;
    // Largest request received, in bytes (NNG_OPT_RECVMAXSZ).
    std::size_t max_request = VQApi::kMaxFrameLength;
    // Pause between handling a request and sending its reply; 0 sends at
    // once.
    nng_duration reply_delay_ms = 0;
    // Name of the server in its log lines.
    std::string name = "reply server";
    // Logs each step of every worker's cycle at the information level.
    bool trace = false;
    // Called on nng's thread with the error of every failed reply send,
    // after the log line.
    std::function<void(int rv)> on_send_failed;
  };

  ReplyServer(Config config, Handler handler);
  ReplyServer(Config config, FrameHandler handler);
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;
  // Stops the server.
  ~ReplyServer();

  // Opens the socket, prepares the workers, listens and arms every
  // receive. 0 or nng's error code (NNG_EINVAL for fewer than one worker,
  // NNG_ESTATE when already started); `failed_step`, when given, then names
  // the failed step (see the top of this file).
  int Start(const char** failed_step = nullptr);
  // Stops serving as described at the top; a quiet end, not an error. A
  // second call, or one on a server never started, does nothing.
  void Stop();

  const Config& config() const { return m_config; }

 private:
  struct Worker;
  class Delayer;
  static void Callback(void* arg);
  void Receive(Worker* w);
  void Handle(Worker* w);
  void Send(Worker* w, MsgHolder reply);
  void FreeWorkers();
  int Fail(const char* step, int rv, const char** failed_step);

  const Config m_config;
  const FrameHandler m_handler;
  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
  nng_listener m_listener = NNG_LISTENER_INITIALIZER;
  bool m_open = false;
  std::vector<std::unique_ptr<Worker>> m_workers;
  // Shared with a close that may outlive the server (server_close.h).
  std::shared_ptr<ConnectionCount> m_connections;
  // Keeps the pauses before replies on a thread of the server's own that
  // sleeps until the next reply is due (nng's timer thread polls its clock
  // through a short pause).
  std::unique_ptr<Delayer> m_delayer;
};

// Whether a server already answers at an "ipc://" address (false for other
// transports), found with a plain dial that does no harm to it.
bool LiveIpcServer(const std::string& url);

// Names `step` in *failed_step (when given) and returns rv: how a start
// reports the step that failed.
int FailedStep(const char** failed_step, const char* step, int rv);

// Closes sock after the settle pause (see kPipeSettleMs). Call only once
// nothing receives on sock any more.
void SettleAndClose(nng_socket sock);

// "what: nng's text (code)", for log lines.
std::string NngText(const std::string& what, int rv);

}  // namespace vqpipe
