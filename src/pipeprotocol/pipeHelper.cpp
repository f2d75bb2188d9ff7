#include "pipeprotocol/pipeHelper.h"

#include <cxxabi.h>
#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "cutil/log_sink.h"
#include "loghelper/access_log.h"
#include "wire/frame.h"

namespace {

bool IsOpen(nng_socket s) { return nng_socket_id(s) > 0; }

using vqpipe::NngText;
using vqpipe::SettleAndClose;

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
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "request time out!\n");
    return rv;
  }
  if (rv != 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "[node] << recv response failed, errno=%d\n", rv);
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
    VQApi::AccessLog(VQApi::kLogError, NngText("pull receive on " + m_pullAddress, rv));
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

PipeReper::PipeReper() = default;

PipeReper::~PipeReper() { stop(); }

void PipeReper::bindReqProcessor(ReqProcessor processor) { m_funcOnReq = std::move(processor); }

int PipeReper::startReqMode(const std::string& url, int workers) {
  stop();
  if (workers < 1) {
    return NNG_EINVAL;
  }
  vqpipe::ReplyServer::Config config;
  config.url = url;
  config.workers = workers;
  config.reply_delay_ms = 1;
  ReqProcessor processor = m_funcOnReq;
  m_server = std::make_unique<vqpipe::ReplyServer>(
      config, [processor](const char* request, std::size_t size, std::string* reply) {
        if (processor) {
          processor(std::string(request, size), *reply);
        }
      });
  const int rv = m_server->Start();
  if (rv != 0) {
    m_server.reset();
  }
  return rv;
}

void PipeReper::stop() { m_server.reset(); }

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
  // A push socket still reads its connections (to see them close): without
  // a bound nng would allocate whatever length a peer announces.
  nng_socket_set_size(m_sock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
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
