// vqrelay::Connector: the relay's TCP client for one upstream link (the
// vendor's data server, "reqserver", or its subscription server,
// "subserver"). Frames travel in both directions as a 4-byte big-endian
// length that counts itself followed by the packet (wire/frame.h); the
// connector never looks into the packet.
//
// Life: construct with the link's name, set the frame callback, connect
// (bounded by a time-out), then the owner runs run() on a reader thread of
// its own. A connector is connected at most once and never reconnects: when
// the link ends, the owner stops it, joins its reader and destroys it, and
// makes a new one.
//
// Threads: run() and every read completion on the owner's reader thread; the
// frame callback on the connector's own dispatch thread, one frame at a time
// in arrival order; send() from any thread, but the owner serialises sends
// (it holds a send lock around each); stop() from any thread. Destroy a
// connector only after its reader thread has left run() (or when run() was
// never called).
//
// Errors: connect() and send() return false and log the cause (through the
// relay's log, each line led by "[" + name + "] "). A received length below 4
// or above kMaxFrameLength ends the link; it never sizes an allocation. A
// send that fails, or does not finish within the send time-out, reports
// false and takes the link down, since a frame cut short would garble the
// stream.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vqrelay {

// Bound of one connect attempt: a server that does not answer costs at most
// this long, never the system's TCP time-out.
constexpr std::chrono::milliseconds kRelayConnectTimeout{3000};
// Bound of writing one frame.
constexpr std::chrono::milliseconds kRelaySendTimeout{5000};
// How long the dispatch thread sleeps when no frame waits.
constexpr std::chrono::milliseconds kDispatchIdle{100};

class Connector {
 public:
  using FrameCallback = std::function<void(const std::string& frame)>;

  explicit Connector(std::string name);
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  // Takes the link down, waits for the dispatch thread, closes the socket.
  virtual ~Connector();

  // Set before connect().
  void setFrameCallback(FrameCallback callback);

  // Resolves host, connects to its first address within `timeout`, arms the
  // first header read and starts the dispatch thread. True when the link is
  // up. Nothing is retried. An empty host does not resolve.
  bool connect(const std::string& host, int port, std::chrono::milliseconds timeout = kRelayConnectTimeout);

  // Writes one whole frame (length prefix included), blocking up to the send
  // time-out. False when the link is not up or the write failed.
  virtual bool send(const std::string& frame);

  // Completions of the header and body reads.
  virtual void OnRecvHeader(const boost::system::error_code& ec, std::size_t n);
  virtual void OnRecv(const boost::system::error_code& ec, std::size_t n);
  // Marks the link down and shuts the socket down in both directions.
  virtual void OnClose(const boost::system::error_code& ec);
  // The read loop; returns when the link has ended.
  virtual void run();
  // Marks the link down, stops the read loop and the dispatch thread (frames
  // still queued are dropped) and shuts the socket down.
  virtual void stop();

  bool connected() const { return m_connected; }
  // Whether the socket holds a connection that was not shut down.
  bool isOpen() const { return m_open; }
  const std::string& name() const { return m_name; }

 private:
  void armHeader();
  void dispatchLoop();
  void shutdownSocket();
  bool writeAll(const std::string& frame, boost::system::error_code& ec);
  std::string prefix() const { return "[" + m_name + "] "; }

  std::atomic<bool> m_connected{false};
  boost::asio::io_context m_io;
  std::uint64_t m_bodyLen = 0;
  boost::asio::ip::tcp::socket m_socket;
  std::atomic<bool> m_open{false};
  // Read side: used on the reader thread only.
  std::vector<char> m_recvBuf;

  // m_framesMtx guards the queue and the two dispatch flags.
  std::mutex m_framesMtx;
  std::condition_variable m_framesCv;
  std::deque<std::string> m_frames;
  bool m_dispatchStop = false;  // stop(): end, dropping what is queued
  bool m_readDone = false;      // the read loop ended: deliver the rest, then end

  FrameCallback m_frameCallback;
  std::thread m_dispatchThread;
  const std::string m_name;
};

}  // namespace vqrelay
