// The relay's two kinds of message pipe to the SDK clients of the machine.
//
// PipeReper: the request server on "ipc:///reqmode", a user of the kit's one
// reply server (pipeprotocol/reply_server.h): an nng rep0 socket served by a
// fixed number of workers, each handing one request at a time to the request
// handler and sending back, 1 ms later, what the handler wrote (an empty
// reply as an empty message). The worker count is the number of requests
// the relay serves at once; a handler that waits for an upstream answer
// holds its worker. The server's own failure lines (a failed receive or
// send) go to the kit's process-wide logger, not the relay's log.
//
// PipePusher: one push0 socket dialled to a client's pull pipe ("ipc:///"
// followed by the client id), through which the relay pushes real-time
// frames.
//
// Both move opaque byte strings. Errors: start operations return 0 or nng's
// error code after logging the failed step; nothing here ends the process,
// so one client's failure never ends the relay for the others.
//
// Threads: the request handler runs on nng's threads, up to one call per
// worker at once. A pusher is started by one thread, used by one thread at a
// time (the push thread), and stopped by any thread, also while a push
// waits: the waiting push then fails.
#pragma once

#include <nng/nng.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vqpipe {
class ReplyServer;
}

namespace vqrelay {

// How long a push waits for a client that takes no frame.
constexpr int kPushSendTimeoutMs = 2000;
// Pause of a request worker between building a reply and sending it.
constexpr int kReplyDelayMs = 1;

class PipeReper {
 public:
  using ReqProcessor = std::function<void(const std::string& request, std::string& reply)>;

  PipeReper();
  PipeReper(const PipeReper&) = delete;
  PipeReper& operator=(const PipeReper&) = delete;
  // Stops the server (see stop()).
  ~PipeReper();

  // Sets the handler; before startReqMode.
  void bindReqProcessor(ReqProcessor processor);
  // Opens the socket, starts `count` workers and listens on url. 0 or nng's
  // error code; on failure nothing stays open.
  int startReqMode(const std::string& url, int count);
  // Ends the workers (waiting for handlers in progress) and closes the
  // socket. A second call is harmless.
  void stop();

 private:
  ReqProcessor m_funcOnReq;
  std::unique_ptr<vqpipe::ReplyServer> m_server;
};

class PipePusher {
 public:
  PipePusher() = default;
  PipePusher(const PipePusher&) = delete;
  PipePusher& operator=(const PipePusher&) = delete;
  ~PipePusher();

  // Opens a push0 socket and dials url; the first connection attempt ends
  // before it returns. 0 or nng's error code; on failure the pusher stays
  // unstarted.
  int startPushMode(const std::string& url);
  // Sends one frame, waiting at most kPushSendTimeoutMs for the client to
  // take it. False when never started, stopped, or the send failed.
  bool pushMsg(const std::string& frame);
  // Closes the dialer and the socket.
  void stop();

 private:
  // m_mtx guards the three members below (not held during a send).
  std::mutex m_mtx;
  std::string m_url;
  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
  nng_dialer m_dialer = NNG_DIALER_INITIALIZER;
};

}  // namespace vqrelay
