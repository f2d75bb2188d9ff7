// Message pipes over nng ("ipc://" and "tcp://" URLs); each pipe message is
// one byte string, on the kit's links one whole frame (wire/frame.h).
//
// PipeNode is what the kit uses. In request mode it dials a server and runs
// synchronous request/reply exchanges (each blocks its caller up to the
// 5000 ms receive time-out); several threads may run exchanges on one node
// at once, each in an nng context of its own, so their round trips overlap
// on the one connection. In pull mode it listens on an address and hands
// every pushed message to a callback from a receive thread of its own.
// PipeReper is a reply server with several asynchronous workers. The push
// client, PipePusher, has a file of its own (pipe_pusher.h), included here.
//
// Errors: the start operations return 0 or nng's error code (nng_strerror
// gives its text), and leave nothing half-open behind a failure. Nothing here
// ends the process. Received messages are bounded by kMaxFrameLength.
//
// Threads: in request mode the exchanges (requestMaster, requestToProcessor)
// may be called from any number of threads at once; start, stop and the
// destructor by one owning thread. The response processor runs on the
// thread of the exchange whose reply it gets, so it must be safe to call
// concurrently. In pull mode the pull processor runs on the node's receive
// thread; stop() and the destructor run on another thread and wait for it.
// PipeReper's request handler runs on nng's callback threads, up to one call
// per worker at once, so it must be safe to call concurrently; it belongs to
// its instance, so several servers may live in one process.
//
// The SDK and the quote relay share these classes. Their log lines go
// through the foundation's sink (cutil/log_sink.h), so each program's own
// log gets them.
//
// Ownership: a processor sees a message in place, in the nng message that
// brought it; the view is valid during the call only.
//
// Stopping: every stop first ends the receives (an aio stop, which also
// waits for a callback in progress), then closes the socket, then frees
// what the callbacks used. A stop of the request side ends the exchanges in
// flight at once (they return NNG_ECLOSED; none hands a reply to the
// processor afterwards) and waits for them to leave the node. Once stop()
// has returned no processor or handler runs any more. Never call a stop from
// inside a processor or handler: it would wait for itself.
//
// A pull socket with connections ends them from below before its close,
// which is bounded in time (server_close.h); a request socket whose
// exchanges were cut off closes after the settle pause (kPipeSettleMs).
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipeprotocol/pipe_pusher.h"
#include "pipeprotocol/reply_server.h"

// Receive time-out of a request pipe: how long requestMaster waits for a reply.
constexpr int kPipeRequestTimeoutMs = 5000;
// Receive time-out of a pull pipe's receive thread.
constexpr int kPipePullTimeoutMs = 1000;
// Pause of the pull thread after a receive failure other than a time-out.
constexpr int kPipePullPauseMs = 1000;

class PipeNode {
 public:
  // Gets one message in place; the view is valid during the call only.
  using Processor = std::function<void(std::string_view message)>;

  PipeNode();
  PipeNode(const PipeNode&) = delete;
  PipeNode& operator=(const PipeNode&) = delete;
  // Stops the receive thread and closes every socket of the node.
  ~PipeNode();

  // Set before the node is started.
  void bindResponseProcessor(Processor processor);
  void bindPullProcessor(Processor processor);

  // Opens a req0 socket and dials url synchronously: fails at once when
  // nobody listens. 0 or nng's error code.
  int startReqMode(const std::string& url);
  // Sends request as one message and waits for one reply; the send itself
  // waits at most the same time-out for a server to take it. A non-empty reply
  // is appended to reply and handed to the response processor; an empty one
  // calls nothing. 0, or nng's error code (NNG_ETIMEDOUT, 5, when no reply came
  // within the time-out, after "request time out!" on standard error;
  // NNG_ECLOSED when the request side is not open or was stopped meanwhile).
  int requestMaster(const std::string& request, std::string& reply);
  // The same exchange for a request already built in an nng message, which
  // is sent as it is (not copied); the node frees it when it is not sent.
  int requestMaster(vqpipe::MsgHolder request, std::string& reply);
  // The same exchange for `size` bytes at `data`, whose reply goes to the
  // response processor only, in place: neither is copied beyond the one
  // copy into the request message.
  int requestToProcessor(const char* data, std::size_t size);

  // Opens a pull0 socket listening on url and starts the receive thread.
  // 0 or nng's error code; on failure no thread is started.
  int startPullMode(const std::string& url);
  // The receive thread's loop.
  void run();
  // Closes the request side (ending the exchanges in flight, see the top),
  // ends the receive thread, waits for it and closes the pull socket; at
  // once for what was never started. Exchanges afterwards fail with
  // NNG_ECLOSED until the request side is started again.
  void stop();

 private:
  using ReplyTaker = std::function<void(const char* data, std::size_t size)>;

  // One exchange in a context of its own; `take` gets a non-empty reply
  // before the exchange leaves the node. 0 or nng's error code.
  int Exchange(const char* data, std::size_t size, const ReplyTaker& take);
  int Exchange(vqpipe::MsgHolder request, const ReplyTaker& take);
  // Opens the exchange's context and counts it in flight; NNG_ECLOSED when
  // the request side is not open.
  int EnterExchange(nng_aio* aio, nng_ctx& ctx);
  // Closes the context and lets a waiting stop go on.
  void LeaveExchange(nng_aio* aio, nng_ctx ctx);
  void CloseRequestSocket();
  // Closes the pull socket (after the settle pause when `settle` and a
  // connection may exist) and frees the receive aio.
  void ClosePullSocket(bool settle);
  // Hands one pulled message to the processor; a throwing processor is
  // logged and the thread goes on.
  void Deliver(std::string_view message);

  std::atomic<bool> m_stop{false};
  std::unique_ptr<std::thread> m_thread;
  std::string m_reqAddress;
  std::string m_pullAddress;

  // m_reqMtx guards the request socket's state and the exchanges in flight;
  // m_reqIdle is signalled whenever an exchange leaves the node.
  std::mutex m_reqMtx;
  std::condition_variable m_reqIdle;
  nng_socket m_reqSock = NNG_SOCKET_INITIALIZER;
  bool m_reqOpen = false;
  std::vector<nng_aio*> m_exchanges;  // each exchange's aio, owned by it

  nng_socket m_pullSock = NNG_SOCKET_INITIALIZER;
  // Shared with a close that may outlive the node (server_close.h).
  std::shared_ptr<vqpipe::ConnectionCount> m_pullConnections;
  nng_listener m_listener = NNG_LISTENER_INITIALIZER;
  bool m_pullOpen = false;
  // The receive thread's aio; stop() stops it to wake the thread at once.
  nng_aio* m_pullAio = nullptr;
  Processor m_pullProcessor;
  Processor m_respProcessor;

  // m_pauseMtx guards the receive thread's pause after a failure.
  std::mutex m_pauseMtx;
  std::condition_variable m_pauseCv;
};

// A reply server for the pipe links, a thin user of vqpipe::ReplyServer:
// each reply is sent 1 ms after its request was handled, requests up to
// kMaxFrameLength are taken, and the handler receives a copy of the request.
class PipeReper {
 public:
  using ReqProcessor = std::function<void(const std::string& request, std::string& reply)>;

  PipeReper();
  PipeReper(const PipeReper&) = delete;
  PipeReper& operator=(const PipeReper&) = delete;
  ~PipeReper();

  // Sets this server's request handler; call before startReqMode.
  void bindReqProcessor(ReqProcessor processor);
  // Names the server in its log lines; call before startReqMode.
  void setLogName(std::string name) { m_name = std::move(name); }
  // Opens a rep0 socket, starts `workers` asynchronous workers on it and
  // listens on url. 0 or nng's error code (NNG_EINVAL for workers < 1); on
  // failure everything opened is closed again and `failed_step`, when
  // given, names the nng call that failed (see reply_server.h).
  int startReqMode(const std::string& url, int workers, const char** failed_step = nullptr);
  // Stops the workers (waiting for handlers in progress), closes their
  // contexts, the socket and its listener, and frees the workers: a quiet
  // end, not an error. A second call is harmless.
  void stop();

 private:
  ReqProcessor m_funcOnReq;
  std::string m_name = "reply server";
  std::unique_ptr<vqpipe::ReplyServer> m_server;
};
