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
// makes a new one. Name resolution is bounded too (cutil/host_lookup.h,
// through the limits' resolver), and an owner that holds locks resolves
// before it takes them and connects to the address it got.
//
// Threads: run() and every read completion on the owner's reader thread; the
// frame callback on the connector's own dispatch thread, one frame at a time
// in arrival order; send() from any thread, but the owner serialises sends
// (it holds a send lock around each); stop() from any thread. Destroy a
// connector only after its reader thread has left run() (or when run() was
// never called).
//
// Bounds, as the SDK's links keep them: a received length below 4 or above
// kMaxFrameLength ends the link and never sizes an allocation; a frame in
// progress that gains less than RelayLinkLimits::stall_progress bytes within
// RelayLinkLimits::stall_timeout ends the link; the frames waiting for the
// dispatch thread are bounded by a ReceiveBound (loghelper/receive_bound.h:
// past it a frame is dropped, with a limited log line); and after a frame
// larger than kRelayKeepBuffer the receive buffer shrinks back, so one large
// reply does not stay pinned for the life of the link.
//
// Errors: connect() and send() return false and log the cause (through the
// relay's log, each line led by "[" + name + "] "). A send that fails, or
// does not finish within the send time-out, reports false and takes the link
// down, since a frame cut short would garble the stream.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cutil/host_lookup.h"
#include "loghelper/receive_bound.h"

namespace vqrelay {

// Bound of one connect attempt: a server that does not answer costs at most
// this long, never the system's TCP time-out.
constexpr std::chrono::milliseconds kRelayConnectTimeout{3000};
// Bound of writing one frame.
constexpr std::chrono::milliseconds kRelaySendTimeout{5000};
// Receive storage kept once a larger frame has been received.
constexpr std::size_t kRelayKeepBuffer = 1024 * 1024;

// When a frame in progress counts as stalled: the peer must deliver at least
// stall_progress more bytes of it (or its end) within every stall_timeout.
// The resolver turns the servers' host names into addresses.
struct RelayLinkLimits {
  std::chrono::milliseconds stall_timeout{15000};
  std::size_t stall_progress = 16 * 1024;
  BaseUtilT::HostResolver resolver = BaseUtilT::SystemResolve;
};

// The address of host (at once for an address text), found by `resolver`
// within `timeout` (see cutil/host_lookup.h). False, with `error` set, when
// there is none or the port is not one.
bool ResolveWithin(const std::string& host, int port, std::chrono::milliseconds timeout,
                   const BaseUtilT::HostResolver& resolver, boost::asio::ip::tcp::endpoint& endpoint,
                   std::string& error);

class Connector {
 public:
  using FrameCallback = std::function<void(const std::string& frame)>;

  explicit Connector(std::string name, RelayLinkLimits limits = RelayLinkLimits());
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  // Takes the link down, waits for the dispatch thread, closes the socket.
  virtual ~Connector();

  // Set before connect().
  void setFrameCallback(FrameCallback callback);

  // Resolves host (ResolveWithin with the limits' resolver, bounded by
  // `timeout`) and connects to its first address. True when the link is up.
  // A host that does not resolve (an empty one included) returns false after
  // a log line naming the cause.
  bool connect(const std::string& host, int port, std::chrono::milliseconds timeout = kRelayConnectTimeout);
  // Connects to endpoint within `timeout`, arms the first read and starts
  // the dispatch thread. True when the link is up. Nothing is retried.
  bool connect(const boost::asio::ip::tcp::endpoint& endpoint,
               std::chrono::milliseconds timeout = kRelayConnectTimeout);

  // Writes one whole frame (length prefix included), blocking up to the send
  // time-out. False when the link is not up or the write failed.
  virtual bool send(const std::string& frame);

  // Completion of a read: cuts the received bytes into frames.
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
  // Frames received and not yet handed to the callback.
  std::size_t queuedFrames() const { return m_bound.frames(); }
  // Bytes of receive storage held now (reader thread, or after run()).
  std::size_t receiveCapacity() const { return m_recvBuf.capacity(); }

 private:
  void armRead();
  // Queues every complete frame of the buffer; false on an invalid length.
  bool cutFrames(bool& received);
  void watchProgress(bool received);
  void onStall(const boost::system::error_code& ec);
  void dispatchLoop();
  void shutdownSocket();
  bool writeAll(const std::string& frame, boost::system::error_code& ec);
  std::string prefix() const { return "[" + m_name + "] "; }

  std::atomic<bool> m_connected{false};
  boost::asio::io_context m_io;
  const RelayLinkLimits m_limits;
  boost::asio::ip::tcp::socket m_socket;
  std::atomic<bool> m_open{false};
  // Read side: used on the reader thread only.
  std::vector<char> m_recvBuf;  // received bytes not yet cut into frames
  std::size_t m_recvHave = 0;
  boost::asio::steady_timer m_stallTimer;
  bool m_stallArmed = false;
  std::size_t m_progressMark = 0;  // m_recvHave when the stall timer was armed
  ReceiveBound m_bound;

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
