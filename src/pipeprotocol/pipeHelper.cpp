#include "pipeprotocol/pipeHelper.h"

#include <cxxabi.h>
#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/reqrep0/req.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "cutil/log_sink.h"
#include "pipeprotocol/server_close.h"
#include "wire/frame.h"

namespace {

using vqpipe::MsgHolder;
using vqpipe::NngText;
using vqpipe::SettleAndClose;

// A new message holding a copy of `size` bytes at `data`. 0 or nng's error
// code.
int NewMessage(const char* data, std::size_t size, MsgHolder& msg) {
  nng_msg* raw = nullptr;
  const int rv = nng_msg_alloc(&raw, size);
  if (rv != 0) {
    return rv;
  }
  msg.Reset(raw);
  if (size > 0) {
    std::memcpy(nng_msg_body(raw), data, size);
  }
  return 0;
}

// Creates a listener of sock on url and starts it; 0 or nng's error code.
int StartListener(nng_socket sock, const std::string& url, nng_listener& listener) {
  int rv = nng_listener_create(&listener, sock, url.c_str());
  if (rv == 0) {
    rv = nng_listener_start(listener, 0);
  }
  return rv;
}

// Sends request on ctx and waits for the reply, which the aio then holds;
// both steps are bounded by the request time-out. 0 or nng's error code;
// NNG_ECLOSED when a stop of the node cancelled the exchange.
int RoundTrip(nng_ctx ctx, nng_aio* aio, MsgHolder request) {
  // Without a send time-out a send waits forever once the server is gone,
  // and with it the close of the link.
  nng_aio_set_timeout(aio, kPipeRequestTimeoutMs);
  nng_aio_set_msg(aio, request.Release());
  nng_ctx_send(ctx, aio);
  nng_aio_wait(aio);
  int rv = nng_aio_result(aio);
  if (rv != 0) {
    MsgHolder refused = MsgHolder::TakeFrom(aio);  // still ours
    return rv == NNG_ECANCELED ? NNG_ECLOSED : rv;
  }
  nng_aio_set_timeout(aio, kPipeRequestTimeoutMs);
  nng_ctx_recv(ctx, aio);
  nng_aio_wait(aio);
  rv = nng_aio_result(aio);
  if (rv == NNG_ECANCELED) {
    return NNG_ECLOSED;  // only a stop cancels an exchange
  }
  if (rv == NNG_ETIMEDOUT) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "request time out!\n");
  } else if (rv != 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "[node] << recv response failed, errno=%d\n", rv);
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
  std::unique_lock<std::mutex> lock(m_reqMtx);
  if (!m_reqOpen) {
    return;
  }
  m_reqOpen = false;
  // Stopping an exchange's aio ends its wait at once and makes its next
  // operation fail at once; the exchange then closes its context and leaves.
  const bool cut_off = !m_exchanges.empty();
  for (nng_aio* aio : m_exchanges) {
    nng_aio_stop(aio);
  }
  m_reqIdle.wait(lock, [this] { return m_exchanges.empty(); });
  const nng_socket sock = m_reqSock;
  m_reqSock = NNG_SOCKET_INITIALIZER;
  lock.unlock();
  // The replies to exchanges cut off may still be arriving.
  if (cut_off) {
    SettleAndClose(sock);
  } else {
    nng_close(sock);
  }
}

void PipeNode::ClosePullSocket(bool settle) {
  if (m_pullOpen) {
    m_pullOpen = false;
    if (settle) {
      // Ends the connections first, then closes the listener with the socket.
      vqpipe::CloseListeningSocket(m_pullSock, m_listener, m_pullConnections,
                                   "pull socket on " + m_pullAddress);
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
  nng_socket sock;
  int rv = nng_req0_open(&sock);
  if (rv != 0) {
    return rv;
  }
  nng_socket_set_size(sock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
  rv = nng_dial(sock, url.c_str(), nullptr, 0);
  if (rv != 0) {
    nng_close(sock);
    return rv;
  }
  std::lock_guard<std::mutex> lock(m_reqMtx);
  m_reqSock = sock;
  m_reqOpen = true;
  return 0;
}

int PipeNode::Exchange(const char* data, std::size_t size, const ReplyTaker& take) {
  MsgHolder request;
  const int rv = NewMessage(data, size, request);
  if (rv != 0) {
    return rv;
  }
  return Exchange(std::move(request), take);
}

int PipeNode::Exchange(MsgHolder request, const ReplyTaker& take) {
  int rv;
  nng_aio* aio = nullptr;
  if ((rv = nng_aio_alloc(&aio, nullptr, nullptr)) != 0) {
    return rv;
  }
  nng_ctx ctx = NNG_CTX_INITIALIZER;
  if ((rv = EnterExchange(aio, ctx)) != 0) {
    nng_aio_free(aio);
    return rv;
  }
  // Leaves the node however the exchange ends (a processor may throw).
  struct Leave {
    PipeNode* node;
    nng_aio* aio;
    nng_ctx ctx;
    ~Leave() {
      node->LeaveExchange(aio, ctx);
      nng_aio_free(aio);
    }
  } leave{this, aio, ctx};
  rv = RoundTrip(ctx, aio, std::move(request));
  // The reply goes to its taker while the exchange is still in the node, so
  // once a stop has returned no reply is handed on.
  if (rv == 0) {
    const MsgHolder reply = MsgHolder::TakeFrom(aio);
    const std::size_t length = nng_msg_len(reply.Get());
    if (length != 0) {
      take(static_cast<const char*>(nng_msg_body(reply.Get())), length);
    }
  }
  return rv;
}

int PipeNode::EnterExchange(nng_aio* aio, nng_ctx& ctx) {
  std::lock_guard<std::mutex> lock(m_reqMtx);
  if (!m_reqOpen) {
    return NNG_ECLOSED;
  }
  const int rv = nng_ctx_open(&ctx, m_reqSock);
  if (rv == 0) {
    m_exchanges.push_back(aio);
  }
  return rv;
}

void PipeNode::LeaveExchange(nng_aio* aio, nng_ctx ctx) {
  nng_ctx_close(ctx);
  {
    std::lock_guard<std::mutex> lock(m_reqMtx);
    m_exchanges.erase(std::find(m_exchanges.begin(), m_exchanges.end(), aio));
  }
  m_reqIdle.notify_all();
}

int PipeNode::requestMaster(const std::string& request, std::string& reply) {
  return Exchange(request.data(), request.size(), [this, &reply](const char* data, std::size_t size) {
    const std::size_t before = reply.size();
    reply.append(data, size);
    if (m_respProcessor) {
      m_respProcessor(std::string_view(reply).substr(before));
    }
  });
}

int PipeNode::requestMaster(vqpipe::MsgHolder request, std::string& reply) {
  return Exchange(std::move(request), [this, &reply](const char* data, std::size_t size) {
    reply.append(data, size);
    if (m_respProcessor) {
      m_respProcessor(std::string_view(data, size));
    }
  });
}

int PipeNode::requestToProcessor(const char* data, std::size_t size) {
  return Exchange(data, size, [this](const char* body, std::size_t length) {
    if (m_respProcessor) {
      m_respProcessor(std::string_view(body, length));
    }
  });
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
  // A fresh counter: one left with a close that did not end is still nng's.
  m_pullConnections = std::make_shared<vqpipe::ConnectionCount>();
  rv = m_pullConnections->Watch(m_pullSock);
  if (rv == 0) {
    rv = StartListener(m_pullSock, url, m_listener);
  }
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
      const MsgHolder msg = MsgHolder::TakeFrom(m_pullAio);
      Deliver(std::string_view(static_cast<const char*>(nng_msg_body(msg.Get())), nng_msg_len(msg.Get())));
      continue;
    }
    if (rv == NNG_ETIMEDOUT) {
      continue;  // the time-out only lets the loop look at the stop flag
    }
    if (rv == NNG_ECANCELED || rv == NNG_ECLOSED) {
      break;  // stopped
    }
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, NngText("pull receive on " + m_pullAddress, rv));
    std::unique_lock<std::mutex> lock(m_pauseMtx);
    m_pauseCv.wait_for(lock, std::chrono::milliseconds(kPipePullPauseMs), [this] { return m_stop.load(); });
  }
}

void PipeNode::Deliver(std::string_view message) {
  if (!m_pullProcessor) {
    return;
  }
  try {
    m_pullProcessor(message);
  } catch (const std::exception& e) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError,
                             "pull processor on " + m_pullAddress + " failed: " + e.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being ended passes on
  } catch (...) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, "pull processor on " + m_pullAddress + " failed");
  }
}

void PipeNode::stop() {
  CloseRequestSocket();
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

PipeReper::PipeReper() = default;

PipeReper::~PipeReper() { stop(); }

void PipeReper::bindReqProcessor(ReqProcessor processor) { m_funcOnReq = std::move(processor); }

int PipeReper::startReqMode(const std::string& url, int workers, const char** failed_step) {
  stop();
  if (workers < 1) {
    return NNG_EINVAL;
  }
  vqpipe::ReplyServer::Config config;
  config.url = url;
  config.workers = workers;
  config.reply_delay_ms = 1;
  config.name = m_name;
  ReqProcessor processor = m_funcOnReq;
  m_server = std::make_unique<vqpipe::ReplyServer>(
      config, [processor](const char* request, std::size_t size, std::string* reply) {
        if (processor) {
          processor(std::string(request, size), *reply);
        }
      });
  const int rv = m_server->Start(failed_step);
  if (rv != 0) {
    m_server.reset();
  }
  return rv;
}

void PipeReper::stop() { m_server.reset(); }
