#include "pipeprotocol/reply_server.h"

#include <cxxabi.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "cutil/log_sink.h"
#include "loghelper/log_batch.h"
#include "pipeprotocol/server_close.h"

namespace vqpipe {

namespace {

// Pause before a worker receives again after an unexpected receive error,
// so that an error that repeats cannot spin a thread.
constexpr nng_duration kRetryPauseMs = 100;

// What rep0 adds to a request's body on the wire: the request id and the
// route back, 4 bytes per hop, up to nng's limit of 8 hops.
constexpr std::size_t kRouteSlack = 32;

bool Closing(int rv) { return rv == NNG_ECLOSED || rv == NNG_ECANCELED; }

// A reply written into a message of its own, made at the first write and
// reused by a later Reset. Room is not reserved ahead: nng clears what it
// reserves, which for a reply of megabytes costs as much as writing it. A
// reply written in few large appends grows its message about once each.
class MessageReply final : public ReplyBuffer {
 public:
  void Reset(std::size_t) override {
    if (m_msg) {
      nng_msg_clear(m_msg.Get());
    }
  }
  void Append(const char* data, std::size_t size) override {
    if (!m_msg) {
      nng_msg* msg = nullptr;
      if (nng_msg_alloc(&msg, 0) != 0) {
        throw std::bad_alloc();
      }
      m_msg.Reset(msg);
    }
    if (nng_msg_append(m_msg.Get(), data, size) != 0) {
      m_msg.Reset();
      throw std::bad_alloc();
    }
  }
  std::size_t size() const override { return m_msg ? nng_msg_len(m_msg.Get()) : 0; }
  void Clear() { m_msg.Reset(); }
  MsgHolder Take() { return std::move(m_msg); }

 private:
  MsgHolder m_msg;
};

// A plain handler as a frame handler: its string is copied into the reply.
ReplyServer::FrameHandler FromPlain(ReplyServer::Handler handler) {
  if (!handler) {
    return nullptr;
  }
  return [handler = std::move(handler)](Request& request, ReplyBuffer& reply) {
    std::string text;
    handler(request.data(), request.size(), &text);
    if (!text.empty()) {
      reply.Assign(text.data(), text.size());
    }
  };
}

}  // namespace

bool LiveIpcServer(const std::string& url) {
  if (url.compare(0, 6, "ipc://") != 0) {
    return false;
  }
  nng_socket probe;
  if (nng_req0_open(&probe) != 0) {
    return false;
  }
  const bool live = nng_dial(probe, url.c_str(), nullptr, 0) == 0;
  nng_close(probe);
  return live;
}

int FailedStep(const char** failed_step, const char* step, int rv) {
  if (failed_step != nullptr) {
    *failed_step = step;
  }
  return rv;
}

void SettleAndClose(nng_socket sock) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kPipeSettleMs));
  nng_close(sock);
}

int ConnectionCount::Watch(nng_socket sock, std::function<void()> removed) {
  m_closing.store(false);
  m_removed = std::move(removed);
  int rv = nng_pipe_notify(sock, NNG_PIPE_EV_ADD_PRE, &ConnectionCount::OnPipe, this);
  if (rv == 0) {
    rv = nng_pipe_notify(sock, NNG_PIPE_EV_REM_POST, &ConnectionCount::OnPipe, this);
  }
  return rv;
}

bool ConnectionCount::Closing() {
  m_closing.store(true);
  return m_pipes.load() > 0;
}

// nng runs the removal of a connection only after its addition was seen,
// so every count taken is given back.
//
// A dialer whose connection goes once the socket is closing is closed here:
// nng starts its next connection only after this notification, so none is
// still opening when the dialer closes. nng 1.5.2 leaks a connection that is
// still exchanging its greeting when its dialer or listener closes (the
// endpoint and the connection then hold each other).
void ConnectionCount::OnPipe(nng_pipe pipe, nng_pipe_ev event, void* arg) {
  auto* self = static_cast<ConnectionCount*>(arg);
  if (event == NNG_PIPE_EV_REM_POST) {
    self->m_pipes.fetch_sub(1);
    if (self->m_removed) {
      self->m_removed();
    }
    const nng_dialer dialer = nng_pipe_dialer(pipe);
    if (self->m_closing.load() && nng_dialer_id(dialer) > 0) {
      nng_dialer_close(dialer);
    }
    return;
  }
  self->m_pipes.fetch_add(1);
  if (self->m_closing.load()) {
    nng_pipe_close(pipe);  // refused before it carries anything
  }
}

std::string NngText(const std::string& what, int rv) {
  return what + ": " + nng_strerror(rv) + " (" + std::to_string(rv) + ")";
}

// One worker. `state`, `reply` and `log` are touched only by the callback
// of its own aio, which nng never runs twice at once, before it starts the
// aio's next operation, and by Stop once the aio has stopped.
struct ReplyServer::Worker {
  enum State { kInit, kRecv, kPause, kDelay, kSend };
  State state = kInit;
  nng_aio* aio = nullptr;
  nng_ctx ctx = NNG_CTX_INITIALIZER;
  bool ctx_open = false;
  MsgHolder reply;  // the reply waiting out the delay
  ReplyServer* server = nullptr;
  // The log lines of the request in hand, the handler's among them, queued
  // together when the worker receives again (the reply sent or refused) or
  // waits (a put-off reply, a pause).
  LogBatch log;
};

// The workers whose replies wait out their pause, by the time each is due.
// A worker it holds has no nng operation in progress, so the thread may
// start its send; Stop ends the thread first, and what still waits is freed
// with the workers.
class ReplyServer::Delayer {
 public:
  explicit Delayer(ReplyServer* server) : m_server(server), m_thread([this] { Run(); }) {}
  ~Delayer() { Halt(); }
  Delayer(const Delayer&) = delete;
  Delayer& operator=(const Delayer&) = delete;

  // Ends the thread, waiting for a send it is starting; from then on
  // nothing is sent and what waits, or comes later, stays with its worker.
  void Halt() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  // Sends w's reply `ms` from now.
  void Add(Worker* w, nng_duration ms) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool first;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) {
        return;
      }
      first = m_due.empty() || due < m_due.begin()->first;
      m_due.emplace(due, w);
    }
    if (first) {
      m_wake.notify_all();
    }
  }

 private:
  void Run() {
#ifdef __linux__
    // A pause ends when it is due, not up to the default 50 us slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      if (m_due.empty()) {
        m_wake.wait(lock);
        continue;
      }
      const auto next = m_due.begin();
      if (std::chrono::steady_clock::now() < next->first) {
        const auto due = next->first;  // the entry may go while this thread waits
        m_wake.wait_until(lock, due);
        continue;
      }
      Worker* w = next->second;
      m_due.erase(next);
      lock.unlock();
      m_server->Send(w, std::move(w->reply));
      lock.lock();
    }
  }

  ReplyServer* const m_server;
  // m_mutex guards the two members below.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::multimap<std::chrono::steady_clock::time_point, Worker*> m_due;
  std::thread m_thread;
};

ReplyServer::ReplyServer(Config config, Handler handler)
    : m_config(std::move(config)), m_handler(FromPlain(std::move(handler))) {}

ReplyServer::ReplyServer(Config config, FrameHandler handler)
    : m_config(std::move(config)), m_handler(std::move(handler)) {}

ReplyServer::~ReplyServer() { Stop(); }

int ReplyServer::Fail(const char* step, int rv, const char** failed_step) {
  Stop();
  return FailedStep(failed_step, step, rv);
}

int ReplyServer::Start(const char** failed_step) {
  if (m_open) {
    return NNG_ESTATE;
  }
  if (m_config.workers < 1) {
    return FailedStep(failed_step, "nng_ctx_open", NNG_EINVAL);
  }
  int rv = nng_rep0_open(&m_sock);
  if (rv != 0) {
    m_sock = NNG_SOCKET_INITIALIZER;
    return FailedStep(failed_step, "nng_rep0_open", rv);
  }
  m_open = true;
  // A fresh counter: one left with a close that did not end is still nng's.
  m_connections = std::make_shared<ConnectionCount>();
  // The limit counts what arrives on the wire; the body is checked again
  // once received.
  nng_socket_set_size(m_sock, NNG_OPT_RECVMAXSZ, m_config.max_request + kRouteSlack);
  for (int i = 0; i < m_config.workers; ++i) {
    auto w = std::make_unique<Worker>();
    w->server = this;
    if ((rv = nng_aio_alloc(&w->aio, &ReplyServer::Callback, w.get())) != 0) {
      w->aio = nullptr;
      return Fail("nng_aio_alloc", rv, failed_step);
    }
    Worker* added = w.get();
    m_workers.push_back(std::move(w));
    if ((rv = nng_ctx_open(&added->ctx, m_sock)) != 0) {
      return Fail("nng_ctx_open", rv, failed_step);
    }
    added->ctx_open = true;
  }
  if ((rv = m_connections->Watch(m_sock)) != 0) {
    return Fail("nng_pipe_notify", rv, failed_step);
  }
  if (LiveIpcServer(m_config.url)) {
    return Fail("nng_listener_start", NNG_EADDRINUSE, failed_step);
  }
  if ((rv = nng_listener_create(&m_listener, m_sock, m_config.url.c_str())) != 0) {
    return Fail("nng_listener_create", rv, failed_step);
  }
  if ((rv = nng_listener_start(m_listener, 0)) != 0) {
    return Fail("nng_listener_start", rv, failed_step);
  }
  m_delayer = std::make_unique<Delayer>(this);
  for (auto& w : m_workers) {
    Callback(w.get());
  }
  return 0;
}

void ReplyServer::Stop() {
  if (!m_open) {
    return;
  }
  m_open = false;
  // No send starts from a pause after this; the replies still pausing stay
  // with their workers.
  if (m_delayer) {
    m_delayer->Halt();
  }
  // Stopping an aio cancels its operation and waits for a callback in
  // progress; whatever that callback then starts on the aio fails, and the
  // failure ends the worker. Closing the socket first would race the
  // workers' context operations: nng may then finish a context after its
  // socket was freed.
  for (auto& w : m_workers) {
    if (w->aio != nullptr) {
      nng_aio_stop(w->aio);
    }
  }
  for (auto& w : m_workers) {
    if (w->ctx_open) {
      nng_ctx_close(w->ctx);
      w->ctx_open = false;
    }
  }
  // Ends the connections, then closes the socket with its listener; at
  // once when no connection exists.
  CloseListeningSocket(m_sock, m_listener, m_connections, m_config.name + " on " + m_config.url);
  m_sock = NNG_SOCKET_INITIALIZER;
  m_listener = NNG_LISTENER_INITIALIZER;
  FreeWorkers();
  m_delayer.reset();
}

// Only after every aio has stopped: nothing runs on the workers any more.
void ReplyServer::FreeWorkers() {
  for (auto& w : m_workers) {
    if (w->aio != nullptr) {
      // A message the stopped aio refused to send is still ours.
      MsgHolder refused = MsgHolder::TakeFrom(w->aio);
      nng_aio_free(w->aio);
    }
    w->reply.Reset();
    w->log.Flush();
  }
  m_workers.clear();
}

void ReplyServer::Receive(Worker* w) {
  w->state = Worker::kRecv;
  w->log.Flush();  // the request's lines, its reply's among them
  nng_ctx_recv(w->ctx, w->aio);
}

void ReplyServer::Callback(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  LogBatch::Hold hold(w->log);
  ReplyServer* self = w->server;
  const Config& config = self->m_config;
  if (config.trace) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogInfo,
                             "current work = " + std::to_string(nng_ctx_id(w->ctx)) + "\n");
  }
  switch (w->state) {
    case Worker::kInit:
      self->Receive(w);
      break;

    case Worker::kRecv: {
      if (config.trace) {
        BaseUtilT::FoundationLog(BaseUtilT::kLogInfo, "in recv &&\n");
      }
      const int rv = nng_aio_result(w->aio);
      if (rv == 0) {
        self->Handle(w);
      } else if (rv == NNG_ETIMEDOUT) {
        self->Receive(w);
      } else if (!Closing(rv)) {
        BaseUtilT::FoundationLog(
            BaseUtilT::kLogError,
            NngText(config.name + " receive on " + config.url, rv) + "; receiving again shortly");
        w->state = Worker::kPause;
        w->log.Flush();
        nng_sleep_aio(kRetryPauseMs, w->aio);
      }
      break;  // closing: this worker is done
    }

    case Worker::kPause:
      if (!Closing(nng_aio_result(w->aio))) {
        self->Receive(w);
      }
      break;

    case Worker::kDelay:
      break;  // a pausing reply waits on the delayer, not on the aio

    case Worker::kSend: {
      if (config.trace) {
        BaseUtilT::FoundationLog(BaseUtilT::kLogInfo, "in send ...\n");
      }
      const int rv = nng_aio_result(w->aio);
      if (rv != 0) {
        MsgHolder refused = MsgHolder::TakeFrom(w->aio);
        if (Closing(rv)) {
          break;
        }
        BaseUtilT::FoundationLog(BaseUtilT::kLogError, NngText(config.name + " send on " + config.url, rv));
        if (config.on_send_failed) {
          config.on_send_failed(rv);
        }
      }
      if (config.trace) {
        BaseUtilT::FoundationLog(BaseUtilT::kLogInfo, "send over ...\n");
        BaseUtilT::FoundationLog(BaseUtilT::kLogInfo, "in recv now ...\n");
      }
      self->Receive(w);
      break;
    }
  }
}

void ReplyServer::Handle(Worker* w) {
  MsgHolder msg = MsgHolder::TakeFrom(w->aio);
  const std::size_t size = nng_msg_len(msg.Get());
  if (size > m_config.max_request) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, m_config.name + " on " + m_config.url + ": a request of " +
                                                       std::to_string(size) + " bytes is over the limit of " +
                                                       std::to_string(m_config.max_request) + "; dropped");
    Receive(w);  // the next receive on the context forgets the request
    return;
  }
  Request request(std::move(msg));
  MessageReply reply;
  try {
    if (m_handler) {
      m_handler(request, reply);
    }
  } catch (const std::bad_alloc&) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError,
                             m_config.name + " on " + m_config.url + ": no memory for the reply to " +
                                 std::to_string(size) + " bytes of request; empty reply");
    reply.Clear();
  } catch (const std::exception& e) {
    reply.Clear();
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, m_config.name + " on " + m_config.url + ": a request of " +
                                                       std::to_string(size) + " bytes failed: " + e.what() +
                                                       "; empty reply");
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being ended passes on
  } catch (...) {
    reply.Clear();
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, m_config.name + " on " + m_config.url + ": a request of " +
                                                       std::to_string(size) + " bytes failed; empty reply");
  }
  if (request.unanswered()) {
    Receive(w);  // the next receive on the context forgets the request
    return;
  }
  // A reply of zero bytes goes back in the request's own message when the
  // handler kept it, else in a fresh one.
  msg = reply.size() != 0 ? reply.Take() : request.TakeEmptied();
  if (!msg) {
    nng_msg* empty = nullptr;
    if (nng_msg_alloc(&empty, 0) != 0) {
      BaseUtilT::FoundationLog(BaseUtilT::kLogError,
                               m_config.name + " on " + m_config.url + ": no memory for a reply");
      Receive(w);
      return;
    }
    msg.Reset(empty);
  }
  const nng_duration delay =
      request.delay() == Request::kServerDelay ? m_config.reply_delay_ms : request.delay();
  if (delay > 0) {
    w->reply = std::move(msg);
    w->state = Worker::kDelay;
    w->log.Flush();
    m_delayer->Add(w, delay);
    return;
  }
  Send(w, std::move(msg));
}

void ReplyServer::Send(Worker* w, MsgHolder reply) {
  w->state = Worker::kSend;
  nng_aio_set_msg(w->aio, reply.Release());
  nng_ctx_send(w->ctx, w->aio);
}

}  // namespace vqpipe
