/*
 * Carries whole messages between a test and nng sockets, both as request/reply and as push/pull.
 * The replying side records each request and asks a replaceable handler for the answer; the
 * pulling side loops on one thread over a reusable aio and collects what arrives. Requests go out
 * either over one socket kept between round trips or over a new socket per call. The push and pull
 * peers keep the outcome of their setup in m_error, and their destructors release the socket only
 * when it is 0.
 */
#include "peers/pipe_peers.h"

#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>

namespace vqtest {

namespace {

// Receive time-out of the peers' threads: how soon they notice a close.
constexpr int kPeerPollMs = 100;

// Opens a socket with `open` and listens on url; nng's error code or 0.
int OpenListening(int (*open)(nng_socket*), nng_socket& sock, const std::string& url) {
  int rv = open(&sock);
  if (rv != 0) {
    // The caller's socket is put back to the initializer value on failure, here and after a failed
    // listen, so no stale id is left in it.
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

// Waits on aio for the next message, across receive time-outs; false once
// the aio was stopped (see StopReceiving) or the socket failed.
bool ReceiveOne(nng_socket sock, nng_aio* aio, std::string& message) {
  for (;;) {
    nng_recv_aio(sock, aio);
    nng_aio_wait(aio);
    const int rv = nng_aio_result(aio);
    // A time-out only means that nothing has come yet, so the same aio is used again; any other
    // error ends the wait, including the one a stopped aio gives.
    if (rv == NNG_ETIMEDOUT) {
      continue;
    }
    if (rv != 0) {
      return false;
    }
    // The received message belongs to the caller, so it is detached from the aio, copied out by
    // length (zero bytes survive) and freed here.
    nng_msg* msg = nng_aio_get_msg(aio);
    nng_aio_set_msg(aio, nullptr);
    message.assign(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
    nng_msg_free(msg);
    return true;
  }
}

// Ends a listening peer: stops its receive aio (the receive in progress and
// every later one end at once), joins its thread, and only then closes the
// socket. Closing a socket under a receive in progress lets nng 1.5.2 touch
// the socket after it was freed.
void StopReceiving(nng_socket sock, nng_aio* aio, std::thread& thread) {
  nng_aio_stop(aio);
  thread.join();
  nng_close(sock);
  // Freed only after the join, because the thread's loop uses the aio until it returns.
  nng_aio_free(aio);
}

}  // namespace

PipeReqClient::PipeReqClient(const std::string& url, int timeout_ms) {
  if (nng_req0_open(&m_sock) != 0) {
    m_sock = NNG_SOCKET_INITIALIZER;
    return;
  }
  nng_socket_set_ms(m_sock, NNG_OPT_RECVTIMEO, timeout_ms);
  // Zero lifts nng's limit on the size of a received message, so large replies are not dropped.
  nng_socket_set_size(m_sock, NNG_OPT_RECVMAXSZ, 0);
  nng_dial(m_sock, url.c_str(), nullptr, 0);
}

PipeReqClient::~PipeReqClient() { nng_close(m_sock); }

// Only the size of the reply is kept, so an empty reply gives 0 just as a failure does.
std::size_t PipeReqClient::RoundTrip(const std::string& request) {
  nng_msg* msg = nullptr;
  if (nng_msg_alloc(&msg, 0) != 0) {
    return 0;
  }
  // A successful send takes ownership of msg; after a failed append or send it is still ours and
  // must be freed. The same pointer then receives the reply.
  if (nng_msg_append(msg, request.data(), request.size()) != 0 || nng_sendmsg(m_sock, msg, 0) != 0) {
    nng_msg_free(msg);
    return 0;
  }
  if (nng_recvmsg(m_sock, &msg, 0) != 0) {
    return 0;
  }
  const std::size_t size = nng_msg_len(msg);
  nng_msg_free(msg);
  return size;
}

std::optional<std::string> PipeRequest(const std::string& url, const std::string& request, int timeout_ms,
                                       std::atomic<const char*>* step) {
  // The names are string literals, so a pointer another thread has read stays valid after this
  // call returns.
  const auto at = [step](const char* name) {
    if (step != nullptr) step->store(name);
  };
  nng_socket sock;
  if (nng_req0_open(&sock) != 0) {
    return std::nullopt;
  }
  nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, timeout_ms);
  nng_socket_set_ms(sock, NNG_OPT_SENDTIMEO, timeout_ms);
  // Beyond the time-out, so an unanswered request is not sent again.
  nng_socket_set_ms(sock, NNG_OPT_REQ_RESENDTIME, timeout_ms * 2);
  std::optional<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int rv;
  at("dialling the server");
  // Dials at least once, then again about every 20 ms until the deadline. The deadline covers the
  // dial alone: with 5000 ms, the send and the receive may each take up to 5 s more.
  while ((rv = nng_dial(sock, url.c_str(), nullptr, 0)) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  at("sending the request");
  // Without NNG_FLAG_ALLOC nng_send copies the bytes, so request is not written to despite the
  // const_cast.
  if (rv == 0 && nng_send(sock, const_cast<char*>(request.data()), request.size(), 0) == 0) {
    at("awaiting the reply (the request was sent)");
    char* buf = nullptr;
    size_t size = 0;
    if (nng_recv(sock, &buf, &size, NNG_FLAG_ALLOC) == 0) {
      out.emplace(buf, size);
      nng_free(buf, size);
    }
  }
  // Stored before the close, so a watching caller can tell a stuck close from a stuck receive.
  at(out ? "closing the client socket (the reply came)" : "closing the client socket (no reply came)");
  nng_close(sock);
  return out;
}

namespace {

vqpipe::ReplyServer::Config PeerConfig(const std::string& url, int workers) {
  vqpipe::ReplyServer::Config config;
  config.url = url;
  config.workers = workers;
  config.name = "reply peer";
  return config;
}

}  // namespace

PipeReplyPeer::PipeReplyPeer(const std::string& url, int workers)
    : m_server(PeerConfig(url, workers),
               [this](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) { Answer(request, reply); }) {
  // Started in the body, when every member is built, as requests may reach Answer from here on.
  m_error = m_server.Start();
}

PipeReplyPeer::~PipeReplyPeer() { m_server.Stop(); }

void PipeReplyPeer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_handler = std::move(handler);
}

void PipeReplyPeer::Answer(vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
  const std::string bytes(request.data(), request.size());
  // Recorded before the handler runs, so requests left in silence are listed too.
  m_requests.Add(bytes);
  Handler handler;
  {
    // The handler is copied under the lock and called outside it, so a slow one holds up neither
    // other requests nor SetHandler.
    std::lock_guard<std::mutex> lock(m_mtx);
    handler = m_handler;
  }
  const PeerAction action = handler ? handler(bytes) : PeerAction::Reply(bytes);
  if (action.frames.empty()) {
    request.LeaveUnanswered();
    return;
  }
  request.DelayReply(static_cast<nng_duration>(action.delay.count()));
  // A rep0 socket sends one reply per request, so later frames of the action are ignored.
  const std::string& frame = action.frames.front();
  reply.Assign(frame.data(), frame.size());
}

PipePushPeer::PipePushPeer(const std::string& url) {
  m_error = nng_push0_open(&m_sock);
  if (m_error != 0) {
    m_sock = NNG_SOCKET_INITIALIZER;
    return;
  }
  // Bounds each Push to 5 s, so a puller that takes nothing leads to an error rather than a test
  // that hangs.
  nng_socket_set_ms(m_sock, NNG_OPT_SENDTIMEO, 5000);
  m_error = nng_dial(m_sock, url.c_str(), nullptr, 0);
  if (m_error != 0) {
    nng_close(m_sock);
    m_sock = NNG_SOCKET_INITIALIZER;
  }
}

PipePushPeer::~PipePushPeer() {
  // After a failed setup the constructor has already left no open socket behind.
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
  m_error = nng_aio_alloc(&m_aio, nullptr, nullptr);
  if (m_error == 0) {
    m_error = OpenListening(nng_pull0_open, m_sock, url);
  }
  // The thread starts only when both the aio and the listening socket exist, so m_error being 0
  // means there is a thread to join.
  if (m_error == 0) {
    m_thread = std::thread(&PipePullPeer::Loop, this);
  } else if (m_aio != nullptr) {
    nng_aio_free(m_aio);
  }
}

PipePullPeer::~PipePullPeer() {
  if (m_error == 0) {
    StopReceiving(m_sock, m_aio, m_thread);
  }
}

void PipePullPeer::Loop() {
  std::string message;
  while (ReceiveOne(m_sock, m_aio, message)) {
    m_messages.Add(message);
  }
}

}  // namespace vqtest
