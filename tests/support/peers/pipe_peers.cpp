#include "peers/pipe_peers.h"

#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/reqrep0/rep.h>

namespace vqtest {

namespace {

// Receive time-out of the peers' threads: how soon they notice a close.
constexpr int kPeerPollMs = 100;

// Opens a socket with `open` and listens on url; nng's error code or 0.
int OpenListening(int (*open)(nng_socket*), nng_socket& sock, const std::string& url) {
  int rv = open(&sock);
  if (rv != 0) {
    sock = NNG_SOCKET_INITIALIZER;
    return rv;
  }
  nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, kPeerPollMs);
  rv = nng_listen(sock, url.c_str(), nullptr, 0);
  if (rv != 0) {
    nng_close(sock);
    sock = NNG_SOCKET_INITIALIZER;
  }
  return rv;
}

// Waits for the next message, across receive time-outs; false once the
// socket is closed.
bool ReceiveOne(nng_socket sock, std::string& message) {
  for (;;) {
    nng_msg* msg = nullptr;
    const int rv = nng_recvmsg(sock, &msg, 0);
    if (rv == NNG_ETIMEDOUT) {
      continue;
    }
    if (rv != 0) {
      return false;
    }
    message.assign(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
    nng_msg_free(msg);
    return true;
  }
}

}  // namespace

PipeReplyPeer::PipeReplyPeer(const std::string& url) {
  m_error = OpenListening(nng_rep0_open, m_sock, url);
  if (m_error == 0) {
    m_thread = std::thread(&PipeReplyPeer::Loop, this);
  }
}

PipeReplyPeer::~PipeReplyPeer() {
  if (m_error == 0) {
    nng_close(m_sock);
    m_thread.join();
  }
}

void PipeReplyPeer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_handler = std::move(handler);
}

void PipeReplyPeer::Loop() {
  std::string request;
  while (ReceiveOne(m_sock, request)) {
    m_requests.Add(request);
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      handler = m_handler;
    }
    PeerAction action = handler ? handler(request) : PeerAction::Reply(request);
    if (action.frames.empty()) {
      continue;  // silence: the next receive drops this request
    }
    std::this_thread::sleep_for(action.delay);
    const std::string& reply = action.frames.front();
    nng_send(m_sock, const_cast<char*>(reply.data()), reply.size(), 0);
  }
}

PipePushPeer::PipePushPeer(const std::string& url) {
  m_error = nng_push0_open(&m_sock);
  if (m_error != 0) {
    m_sock = NNG_SOCKET_INITIALIZER;
    return;
  }
  nng_socket_set_ms(m_sock, NNG_OPT_SENDTIMEO, 5000);
  m_error = nng_dial(m_sock, url.c_str(), nullptr, 0);
  if (m_error != 0) {
    nng_close(m_sock);
    m_sock = NNG_SOCKET_INITIALIZER;
  }
}

PipePushPeer::~PipePushPeer() {
  if (m_error == 0) {
    nng_close(m_sock);
  }
}

int PipePushPeer::Push(const std::string& message) {
  if (m_error != 0) {
    return m_error;
  }
  return nng_send(m_sock, const_cast<char*>(message.data()), message.size(), 0);
}

PipePullPeer::PipePullPeer(const std::string& url) {
  m_error = OpenListening(nng_pull0_open, m_sock, url);
  if (m_error == 0) {
    m_thread = std::thread(&PipePullPeer::Loop, this);
  }
}

PipePullPeer::~PipePullPeer() {
  if (m_error == 0) {
    nng_close(m_sock);
    m_thread.join();
  }
}

void PipePullPeer::Loop() {
  std::string message;
  while (ReceiveOne(m_sock, message)) {
    m_messages.Add(message);
  }
}

}  // namespace vqtest
