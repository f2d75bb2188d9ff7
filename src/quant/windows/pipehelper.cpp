/*
 * Requests flow from the reply server's workers through a lambda into the bound handler, while
 * pushed frames go straight out through nng on the caller's thread. Each class publishes its
 * server or socket to its members only once startup has succeeded, so a failed start leaves
 * nothing for stop() to undo. Bind the handler before starting the server.
 */
#include "quant/windows/pipehelper.h"

#include <nng/protocol/pipeline0/push.h>

#include "pipeprotocol/reply_server.h"
#include "quant/windows/relay_log.h"
#include "wire/frame.h"

namespace vqrelay {

PipeReper::PipeReper() = default;

PipeReper::~PipeReper() { stop(); }

void PipeReper::bindReqProcessor(ReqProcessor processor) { m_funcOnReq = std::move(processor); }

int PipeReper::startReqMode(const std::string& url, int count) {
  // A running server ends first, even when the new count is then rejected with NNG_EINVAL.
  stop();
  if (count < 1) {
    // Without a worker the pipe would accept clients and answer none.
    RelayLog("[pipereper] worker count " + std::to_string(count) + ": no request could be served");
    return NNG_EINVAL;
  }
  vqpipe::ReplyServer::Config config;
  config.url = url;
  config.workers = count;
  config.reply_delay_ms = kReplyDelayMs;
  config.name = "[pipereper]";
  auto server = std::make_unique<vqpipe::ReplyServer>(
      config, [this](const char* request, std::size_t size, std::string* reply) {
        m_funcOnReq(std::string(request, size), *reply);
      });
  const char* step = "";
  const int rv = server->Start(&step);
  if (rv != 0) {
    RelayLog(std::string("[pipereper] ") + step + " failed, errno=" + std::to_string(rv) +
             ", err=" + nng_strerror(rv));
    return rv;
  }
  m_server = std::move(server);
  return 0;
}

void PipeReper::stop() {
  if (m_server) {
    m_server->Stop();
    m_server.reset();
  }
}

PipePusher::~PipePusher() { stop(); }

int PipePusher::startPushMode(const std::string& url) {
  nng_socket sock = NNG_SOCKET_INITIALIZER;
  int rv = nng_push0_open(&sock);
  if (rv != 0) {
    RelayLog("[pusher] nng_push0_open failed, errno=" + std::to_string(rv));
    return rv;
  }
  nng_setopt_ms(sock, NNG_OPT_SENDTIMEO, kPushSendTimeoutMs);
  // A push socket still reads its connections (to see them close): without
  // a bound nng would allocate whatever length the client announces.
  nng_socket_set_size(sock, NNG_OPT_RECVMAXSZ, VQApi::kMaxFrameLength);
  nng_dialer dialer = NNG_DIALER_INITIALIZER;
  rv = nng_dialer_create(&dialer, sock, url.c_str());
  if (rv != 0) {
    RelayLog("[pusher] nng_dialer_create failed, errno=" + std::to_string(rv));
    nng_close(sock);
    return rv;
  }
  // Flag 0 makes the first connection attempt synchronous, so its error arrives here.
  rv = nng_dialer_start(dialer, 0);
  if (rv != 0) {
    RelayLog("[pusher] nng_dialer_start failed, errno=" + std::to_string(rv));
    nng_close(sock);
    return rv;
  }
  // A non-empty m_url marks the pusher as started, so it is set together with the handles under
  // the lock.
  std::lock_guard<std::mutex> lock(m_mtx);
  m_url = url;
  m_sock = sock;
  m_dialer = dialer;
  return 0;
}

bool PipePusher::pushMsg(const std::string& frame) {
  // The handle is copied so that the lock is free during the send; otherwise stop() could wait up
  // to 2000 ms behind a stalled client.
  nng_socket sock;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_url.empty()) {
      RelayLog("[pusher] call startPushMode() before push message");
      return false;
    }
    sock = m_sock;
  }
  // nng copies the bytes; a socket closed meanwhile fails the send.
  return nng_send(sock, const_cast<char*>(frame.data()), frame.size(), 0) == 0;
}

void PipePusher::stop() {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (m_url.empty()) {
    return;
  }
  int rv = nng_dialer_close(m_dialer);
  // NNG_ECLOSED means the dialer is already closed, which is the state wanted.
  if (rv != 0 && rv != NNG_ECLOSED) {
    RelayLog("[pusher] nng_listener_close failed, errno=" + std::to_string(rv));
  }
  rv = nng_close(m_sock);
  if (rv != 0) {
    RelayLog("[pusher] nng_close failed, errno=" + std::to_string(rv));
  }
  // From here pushMsg() returns false and another stop() returns early.
  m_url.clear();
}

}  // namespace vqrelay
