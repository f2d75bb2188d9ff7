#include "pipeprotocol/pipeHelper.h"

#include <cxxabi.h>
#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "bizreqrsp/access_log.h"
#include "bizreqrsp/frame.h"

namespace {

bool IsOpen(nng_socket s) { return nng_socket_id(s) > 0; }

std::string NngText(const char* what, int rv) {
  return std::string(what) + ": " + nng_strerror(rv) + " (" + std::to_string(rv) + ")";
}

// Closes sock after the settle pause: its connections finish the message
// they are reading first (see kPipeSettleMs). Call only once nothing
// receives on sock any more.
void SettleAndClose(nng_socket sock) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kPipeSettleMs));
  nng_close(sock);
}

// Creates a listener of sock on url and starts it; 0 or nng's error code.
int StartListener(nng_socket sock, const std::string& url, nng_listener& listener) {
  int rv = nng_listener_create(&listener, sock, url.c_str());
  if (rv == 0) {
    rv = nng_listener_start(listener, 0);
  }
  return rv;
}

}  // namespace

// --- PipeNode ---------------------------------------------------------------

PipeNode::PipeNode() = default;

PipeNode::~PipeNode() {
  m_stop = true;
  CloseRequestSocket();
  stop();
  ClosePullSocket(false);
}

void PipeNode::bindResponseProcessor(Processor processor) { m_respProcessor = std::move(processor); }

void PipeNode::bindPullProcessor(Processor processor) { m_pullProcessor = std::move(processor); }

void PipeNode::CloseRequestSocket() {
  if (IsOpen(m_reqSock)) {
    nng_close(m_reqSock);
    m_reqSock = NNG_SOCKET_INITIALIZER;
  }
}

void PipeNode::ClosePullSocket(bool settle) {
  if (m_pullOpen) {
    m_pullOpen = false;
    if (settle) {
      SettleAndClose(m_pullSock);  // closes the listener too
    } else {
      nng_close(m_pullSock);
    }
    m_pullSock = NNG_SOCKET_INITIALIZER;
    m_listener = NNG_LISTENER_INITIALIZER;
  }
  if (m_pullAio != nullptr) {
    nng_aio_free(m_pullAio);
    m_pullAio = nullptr;
  }
}

int PipeNode::startReqMode(const std::string& url) {
  CloseRequestSocket();
  m_reqAddress = url;
  int rv = nng_req0_open(&m_reqSock);
  if (rv != 0) {
    m_reqSock = NNG_SOCKET_INITIALIZER;
    return rv;
  }
  nng_socket_set_ms(m_reqSock, NNG_OPT_RECVTIMEO, kPipeRequestTimeoutMs);
  // Without a send time-out a send waits forever once the server is gone,
  // and with it every later send and the close of the link.
  nng_socket_set_ms(m_reqSock, NNG_OPT_SENDTIMEO, kPipeRequestTimeoutMs);
  nng_socket_set_size(m_reqSock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
  rv = nng_dial(m_reqSock, url.c_str(), nullptr, 0);
  if (rv != 0) {
    CloseRequestSocket();
  }
  return rv;
}

int PipeNode::requestMaster(const std::string& request, std::string& reply) {
  if (!IsOpen(m_reqSock)) {
    return NNG_ECLOSED;
  }
  int rv = nng_send(m_reqSock, const_cast<char*>(request.data()), request.size(), 0);
  if (rv != 0) {
    return rv;
  }
  nng_msg* msg = nullptr;
  rv = nng_recvmsg(m_reqSock, &msg, 0);
  if (rv == NNG_ETIMEDOUT) {
    std::fputs("request time out!\n", stderr);
    return rv;
  }
  if (rv != 0) {
    std::fprintf(stderr, "[node] << recv response failed, errno=%d\n", rv);
    return rv;
  }
  const std::size_t length = nng_msg_len(msg);
  if (length == 0) {
    nng_msg_free(msg);
    return 0;
  }
  const char* body = static_cast<const char*>(nng_msg_body(msg));
  if (reply.empty()) {
    reply.assign(body, length);
    nng_msg_free(msg);
    if (m_respProcessor) {
      m_respProcessor(reply);
    }
  } else {
    std::string bytes(body, length);
    nng_msg_free(msg);
    reply += bytes;
    if (m_respProcessor) {
      m_respProcessor(bytes);
    }
  }
  return 0;
}

int PipeNode::startPullMode(const std::string& url) {
  stop();
  ClosePullSocket(false);
  m_pullAddress = url;
  int rv = nng_aio_alloc(&m_pullAio, nullptr, nullptr);
  if (rv != 0) {
    m_pullAio = nullptr;
    return rv;
  }
  rv = nng_pull0_open(&m_pullSock);
  if (rv != 0) {
    m_pullSock = NNG_SOCKET_INITIALIZER;
    ClosePullSocket(false);
    return rv;
  }
  m_pullOpen = true;
  nng_socket_set_ms(m_pullSock, NNG_OPT_RECVTIMEO, kPipePullTimeoutMs);
  nng_socket_set_size(m_pullSock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
  rv = StartListener(m_pullSock, url, m_listener);
  if (rv != 0) {
    ClosePullSocket(false);  // nothing was received: no pause needed
    return rv;
  }
  m_stop = false;
  m_thread = std::make_unique<std::thread>(&PipeNode::run, this);
  return 0;
}

void PipeNode::run() {
  while (!m_stop) {
    // The aio takes the socket's receive time-out. Once stop() has stopped
    // it, this receive (and any later one) ends at once with NNG_ECANCELED.
    nng_recv_aio(m_pullSock, m_pullAio);
    nng_aio_wait(m_pullAio);
    const int rv = nng_aio_result(m_pullAio);
    if (rv == 0) {
      nng_msg* msg = nng_aio_get_msg(m_pullAio);
      nng_aio_set_msg(m_pullAio, nullptr);
      std::string message(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
      nng_msg_free(msg);
      Deliver(message);
      continue;
    }
    if (rv == NNG_ETIMEDOUT) {
      continue;  // the time-out only lets the loop look at the stop flag
    }
    if (rv == NNG_ECANCELED || rv == NNG_ECLOSED) {
      break;  // stopped
    }
    VQApi::AccessLog(VQApi::kLogError, NngText(("pull receive on " + m_pullAddress).c_str(), rv));
    std::unique_lock<std::mutex> lock(m_pauseMtx);
    m_pauseCv.wait_for(lock, std::chrono::milliseconds(kPipePullPauseMs), [this] { return m_stop.load(); });
  }
}

void PipeNode::Deliver(const std::string& message) {
  if (!m_pullProcessor) {
    return;
  }
  try {
    m_pullProcessor(message);
  } catch (const std::exception& e) {
    VQApi::AccessLog(VQApi::kLogError, "pull processor on " + m_pullAddress + " failed: " + e.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being ended passes on
  } catch (...) {
    VQApi::AccessLog(VQApi::kLogError, "pull processor on " + m_pullAddress + " failed");
  }
}

void PipeNode::stop() {
  {
    std::lock_guard<std::mutex> lock(m_pauseMtx);
    m_stop = true;
  }
  m_pauseCv.notify_all();
  if (!m_thread) {
    return;
  }
  // Ends the receive in progress and makes every later one fail at once, so
  // the thread leaves its loop; only then is the socket closed under it.
  nng_aio_stop(m_pullAio);
  if (m_thread->joinable()) {
    m_thread->join();
  }
  m_thread.reset();
  ClosePullSocket(true);
}

// --- PipeReper --------------------------------------------------------------

// One asynchronous worker of a reply server.
struct PipeReper::work {
  enum State { INIT = 0, RECV = 1, WAIT = 2, SEND = 3 };
  int state = INIT;
  nng_aio* aio = nullptr;
  nng_msg* msg = nullptr;  // the reply waiting to be sent
  nng_ctx ctx = NNG_CTX_INITIALIZER;
  int index = 0;
  PipeReper* owner = nullptr;
};

PipeReper::PipeReper() = default;

PipeReper::~PipeReper() { stop(); }

void PipeReper::bindReqProcessor(ReqProcessor processor) { m_funcOnReq = std::move(processor); }

int PipeReper::initWorker(int index, work** out) {
  auto* w = new work();
  w->index = index;
  w->owner = this;
  int rv = nng_aio_alloc(&w->aio, &PipeReper::processing, w);
  if (rv == 0) {
    rv = nng_ctx_open(&w->ctx, m_sock);
    if (rv != 0) {
      nng_aio_free(w->aio);
    }
  }
  if (rv != 0) {
    delete w;
    return rv;
  }
  w->state = work::INIT;
  *out = w;
  return 0;
}

int PipeReper::startReqMode(const std::string& url, int workers) {
  stop();
  if (workers < 1) {
    return NNG_EINVAL;
  }
  m_address = url;
  m_workerCount = workers;
  int rv = nng_rep0_open(&m_sock);
  if (rv != 0) {
    return rv;
  }
  m_open = true;
  nng_socket_set_size(m_sock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
  for (int i = 0; i < workers; ++i) {
    work* w = nullptr;
    rv = initWorker(i, &w);
    if (rv != 0) {
      stop();
      return rv;
    }
    m_workers.push_back(w);
  }
  for (work* w : m_workers) {
    processing(w);
  }
  rv = StartListener(m_sock, url, m_listener);
  if (rv != 0) {
    stop();
    return rv;
  }
  m_listening = true;
  return 0;
}

void PipeReper::stop() {
  if (!m_open) {
    return;
  }
  m_open = false;
  // Stopping an aio cancels its pending operation and waits for a callback
  // in progress (the handler included); whatever that callback then starts
  // on the aio fails, and the failure ends the worker quietly. Closing the
  // socket first would race the workers' context operations: nng may then
  // finish a context after its socket was freed.
  for (work* w : m_workers) {
    nng_aio_stop(w->aio);
  }
  // The contexts are idle now; close them, then the socket with its
  // listener and connections.
  for (work* w : m_workers) {
    nng_ctx_close(w->ctx);
  }
  if (m_listening) {
    SettleAndClose(m_sock);
  } else {
    nng_close(m_sock);
  }
  m_listening = false;
  m_sock = NNG_SOCKET_INITIALIZER;
  m_listener = NNG_LISTENER_INITIALIZER;
  FreeWorkers();
}

// Only after every aio has stopped: nothing runs on the workers any more.
void PipeReper::FreeWorkers() {
  for (work* w : m_workers) {
    // A reply the stopped aio refused to sleep on or to send is still ours.
    if (nng_msg* refused = nng_aio_get_msg(w->aio)) {
      nng_msg_free(refused);
    }
    nng_aio_free(w->aio);
    if (w->msg != nullptr) {
      nng_msg_free(w->msg);
    }
    delete w;
  }
  m_workers.clear();
}

void PipeReper::processing(void* arg) {
  auto* w = static_cast<work*>(arg);
  if (w == nullptr) {
    return;
  }
  switch (w->state) {
    case work::INIT:
      w->state = work::RECV;
      nng_ctx_recv(w->ctx, w->aio);
      break;

    case work::RECV: {
      const int rv = nng_aio_result(w->aio);
      if (rv == NNG_ECLOSED || rv == NNG_ECANCELED) {
        return;  // the server is closing
      }
      if (rv != 0) {
        VQApi::AccessLog(VQApi::kLogError,
                         NngText(("reply server receive on " + w->owner->m_address).c_str(), rv));
        nng_ctx_recv(w->ctx, w->aio);
        return;
      }
      nng_msg* msg = nng_aio_get_msg(w->aio);
      nng_aio_set_msg(w->aio, nullptr);
      std::string request(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
      nng_msg_clear(msg);  // keeps the routing header for the reply
      std::string reply;
      try {
        if (w->owner->m_funcOnReq) {
          w->owner->m_funcOnReq(request, reply);
        }
      } catch (const std::exception& e) {
        VQApi::AccessLog(VQApi::kLogError, std::string("reply server handler failed: ") + e.what());
      } catch (const abi::__forced_unwind&) {
        throw;  // a thread being ended passes on
      } catch (...) {
        VQApi::AccessLog(VQApi::kLogError, "reply server handler failed");
      }
      if (nng_msg_append(msg, reply.data(), reply.size()) != 0) {
        nng_msg_free(msg);
        nng_ctx_recv(w->ctx, w->aio);
        return;
      }
      w->msg = msg;
      w->state = work::WAIT;
      nng_sleep_aio(1, w->aio);
      break;
    }

    case work::WAIT:
      if (nng_aio_result(w->aio) != 0) {
        nng_msg_free(w->msg);
        w->msg = nullptr;
        return;  // cancelled: the server is stopping
      }
      nng_aio_set_msg(w->aio, w->msg);
      w->msg = nullptr;
      w->state = work::SEND;
      nng_ctx_send(w->ctx, w->aio);
      break;

    case work::SEND: {
      const int rv = nng_aio_result(w->aio);
      if (rv != 0) {
        nng_msg_free(nng_aio_get_msg(w->aio));
        nng_aio_set_msg(w->aio, nullptr);
        if (rv == NNG_ECLOSED || rv == NNG_ECANCELED) {
          return;
        }
        VQApi::AccessLog(VQApi::kLogError,
                         NngText(("reply server send on " + w->owner->m_address).c_str(), rv));
      }
      w->state = work::RECV;
      nng_ctx_recv(w->ctx, w->aio);
      break;
    }

    default:
      break;
  }
}

// --- PipePusher -------------------------------------------------------------

PipePusher::~PipePusher() { stop(); }

int PipePusher::startPushMode(const std::string& url) {
  stop();
  int rv = nng_push0_open(&m_sock);
  if (rv != 0) {
    m_sock = NNG_SOCKET_INITIALIZER;
    return rv;
  }
  nng_socket_set_ms(m_sock, NNG_OPT_SENDTIMEO, kPipePushTimeoutMs);
  rv = nng_dialer_create(&m_dialer, m_sock, url.c_str());
  if (rv == 0) {
    rv = nng_dialer_start(m_dialer, 0);
  }
  if (rv != 0) {
    stop();
    return rv;
  }
  m_address = url;
  return 0;
}

bool PipePusher::pushMsg(const std::string& message) {
  if (m_address.empty()) {
    return false;
  }
  return nng_send(m_sock, const_cast<char*>(message.data()), message.size(), 0) == 0;
}

void PipePusher::stop() {
  if (IsOpen(m_sock)) {
    // A pushed message may still be on its way out: let it finish.
    if (m_address.empty()) {
      nng_close(m_sock);  // closes the dialer too
    } else {
      SettleAndClose(m_sock);
    }
  }
  m_sock = NNG_SOCKET_INITIALIZER;
  m_dialer = NNG_DIALER_INITIALIZER;
  m_address.clear();
}
