// Message pipes over nng ("ipc://" and "tcp://" URLs); each pipe message is
// one byte string, on the kit's links one whole frame (wire/frame.h).
//
// PipeNode is what the kit uses. In request mode it dials a server and runs
// synchronous request/reply exchanges (each blocks its caller up to the
// 5000 ms receive time-out); several threads may run exchanges on one node
// at once, each in an nng context of its own, so their round trips overlap
// on the one connection. In pull mode it listens on an address and hands
// every pushed message to a callback from a receive thread of its own.
// PipeReper is a reply server with several asynchronous workers; PipePusher a
// push client.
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
// PipePusher::pushMsg is called by one thread at a time; stop() may come
// from another thread at any time, also while a push waits: that push then
// fails at once.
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

#include "pipeprotocol/reply_server.h"

// Receive time-out of a request pipe: how long requestMaster waits for a reply.
constexpr int kPipeRequestTimeoutMs = 5000;
// Receive time-out of a pull pipe's receive thread.
constexpr int kPipePullTimeoutMs = 1000;
// Pause of the pull thread after a receive failure other than a time-out.
constexpr int kPipePullPauseMs = 1000;
// Send time-out of a push pipe.
constexpr int kPipePushTimeoutMs = 2000;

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

// The pusher speaks nng's push protocol itself, over one nng stream
// ("ipc://" or "tcp://"), so that a push reports what became of its message.
// nng's own push socket reports a send done as soon as a connection takes the
// message, before it is written, and frees it without a word when the write
// then fails; nor does its send descriptor tell a written message from a
// lost one (a connection that closes after the write clears it again). Here
// a push returns true only once its whole message has been written to the
// connection, and false when it was not (the loss is reported).
//
// The wire: after connecting, each side writes 8 bytes (0, 'S', 'P', 0, its
// protocol number as 16-bit big-endian, 0, 0): push is 0x50, and the peer
// must be pull (0x51). Each message then travels as its length, 64-bit
// big-endian, and its bytes; over ipc the byte 1 comes first. A pull peer
// never writes: a receive kept open on the connection sees it close (the
// next push then dials anew), and a byte the peer does write ends the
// connection.
class PipePusher {
 public:
  PipePusher();
  PipePusher(const PipePusher&) = delete;
  PipePusher& operator=(const PipePusher&) = delete;
  ~PipePusher();

  // Dials url and exchanges the greeting, within the send time-out. 0 or
  // nng's error code (NNG_ENOTSUP for a scheme other than ipc and tcp,
  // NNG_EPROTO for a peer that is not a pull socket); on failure the pusher
  // stays unstarted and `failed_step`, when given, names the failed step
  // ("url", "nng_aio_alloc", "nng_stream_dialer_alloc",
  // "nng_stream_dialer_dial", "greeting").
  int startPushMode(const std::string& url, const char** failed_step = nullptr);
  // Writes message as one message, blocking up to the send time-out (which
  // also bounds a new dial when the connection was lost). True once it is
  // written whole to the connection. False when never started, stopped
  // meanwhile, when no connection could be made, or when the message was
  // not written whole (the connection failed, or the peer took nothing for
  // the time-out): the message is lost, and the connection is closed.
  // Pushes from several threads take turns, a push waiting its turn within
  // its own time-out.
  bool pushMsg(const std::string& message);
  // Closes the connection; a push in progress fails at once. The pusher is
  // unstarted afterwards.
  void stop();

 private:
  struct Connection;
  using Deadline = std::chrono::steady_clock::time_point;

  // Dials m_url and greets; on success m_conn holds the new connection. 0 or
  // nng's error code, with `failed_step` naming the failed step.
  int Connect(Deadline deadline, const char** failed_step);
  // Sends (or receives) the whole of `iov` on m_aio within deadline.
  int Transfer(nng_stream* stream, nng_iov* iov, unsigned count, bool send, Deadline deadline);
  // Closes and frees a connection.
  static void Close(std::unique_ptr<Connection> conn);
  // Frees everything of a started pusher (no push may be in progress).
  void Release();

  // m_mtx guards m_started and m_busy. While m_busy a push owns m_conn and
  // m_aio, and other pushes wait on m_idle for their turn; a stop stops m_aio
  // (so the push fails at once) and waits for the push to leave before it
  // frees them.
  std::mutex m_mtx;
  std::condition_variable m_idle;
  bool m_started = false;
  bool m_busy = false;
  bool m_ipc = false;  // ipc framing (the byte 1 before the length)
  std::string m_url;
  nng_aio* m_aio = nullptr;  // the pushing thread's dials and transfers
  std::unique_ptr<Connection> m_conn;
};
