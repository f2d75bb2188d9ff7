// PipePusher: the push client of the kit's message pipes ("ipc://" and
// "tcp://" URLs), through which the quote relay pushes real-time frames to
// each SDK client's pull pipe.
//
// It speaks nng's push protocol itself, over one nng stream, so that a push
// reports what became of its message. nng's own push socket reports a send
// done as soon as a connection takes the message, before it is written, and
// frees it without a word when the write then fails; nor does its send
// descriptor tell a written message from a lost one (a connection that
// closes after the write clears it again). Here a push returns true only
// once its whole message has been written to the connection, and false when
// it was not (the loss is reported). Written is not read: a peer that
// closes with a written message unread loses it unseen.
//
// The wire: after connecting, each side writes 8 bytes (0, 'S', 'P', 0, its
// protocol number as 16-bit big-endian, 0, 0): push is 0x50, and the peer
// must be pull (0x51), else the connection is refused (NNG_EPROTO). Each
// message then travels as its length, 64-bit big-endian, and its bytes;
// over ipc the byte 1 comes first. A pull peer never writes: a receive kept
// open on the connection sees it close, and a byte the peer does write ends
// the connection. A push that finds its connection gone, or ended by a
// failed write, dials the address anew (within its own time-out) before it
// writes; a connection whose write failed is never written to again, since
// part of a message may be on it.
//
// Threads: pushMsg may be called from several threads at once; the pushes
// take turns, one message at a time on the connection, each waiting its
// turn within its own time-out. stop() may come from any thread at any
// time, also while a push waits or writes: that push then fails at once.
// startPushMode and the destructor are called by the owning thread, never
// while another thread pushes or stops.
//
// Errors: startPushMode returns 0 or nng's error code (nng_strerror gives
// its text) and names the failed step; pushMsg returns false. Nothing here
// ends the process.
#pragma once

#include <nng/nng.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Send time-out of a push pipe: how long a push may take, its turn, a new
// dial and its write included.
constexpr int kPipePushTimeoutMs = 2000;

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
  bool pushMsg(const std::string& message);
  // Closes the connection; a push in progress fails at once. The pusher is
  // unstarted afterwards.
  void stop();

 private:
  struct Connection;
  // What a push has done with: connections and dialers that a transfer or
  // dial on m_aio used. A stop cancels that aio's operation by calling the
  // transport's cancel function on the object behind it, after nng has let
  // go of the aio's lock, so none of them may be freed while a stop can be
  // in that call: they are freed once the push has left (see m_mtx).
  struct Spent {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<nng_stream_dialer*> dialers;
    ~Spent();
  };
  using Deadline = std::chrono::steady_clock::time_point;

  // Dials m_url and greets; on success m_conn holds the new connection. 0 or
  // nng's error code, with `failed_step` naming the failed step.
  int Connect(Deadline deadline, Spent& spent, const char** failed_step);
  // Sends (or receives) the whole of `iov` on m_aio within deadline.
  int Transfer(nng_stream* stream, nng_iov* iov, unsigned count, bool send, Deadline deadline);
  // Writes message on m_conn; 0 or nng's error code.
  int Write(const std::string& message, Deadline deadline);
  // Closes and frees a connection.
  static void Close(std::unique_ptr<Connection> conn);
  // Frees everything of a started pusher (no push may be in progress).
  void Release();

  // m_mtx guards m_started and m_busy. While m_busy a push owns m_conn and
  // m_aio, and other pushes wait on m_idle for their turn; a stop stops m_aio
  // with m_mtx held (so the push fails at once), then waits for the push to
  // leave before it frees them. A push frees what m_aio used only after it
  // has taken m_mtx on its way out, so never while a stop is inside that
  // aio stop.
  std::mutex m_mtx;
  std::condition_variable m_idle;
  bool m_started = false;
  bool m_busy = false;
  bool m_ipc = false;  // ipc framing (the byte 1 before the length)
  std::string m_url;
  nng_aio* m_aio = nullptr;  // the pushing thread's dials and transfers
  std::unique_ptr<Connection> m_conn;
};
