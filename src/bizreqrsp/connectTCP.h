// VQApi::Connector: one TCP connection to a remote data or subscription
// server, carrying frames (wire/frame.h) in both directions.
//
// The constructor resolves the host (cutil/host_lookup.h, through the
// limits' resolver) and connects on the calling thread, each step bounded by
// the connect time-out; it never throws for network failures, the connector
// is then simply not connected (the cause is in the access log). run() is the network loop and runs
// on a thread of its own (the registry starts it): it cuts the received byte
// stream into frames and hands each whole frame, prefix included, to the
// callback. PostSend() writes one frame synchronously from the caller's point
// of view (the write itself runs on the network thread, bounded by a send
// time-out); at most one frame is in flight at a time.
//
// Link states: connected (reader armed), down (the peer closed, a read or
// write failed, a frame header was invalid, or a frame in progress stalled:
// it gained less than ConnectorLimits::stall_progress bytes, and did not
// end, within ConnectorLimits::stall_timeout; the socket is closed, the
// link-down callback runs, and nothing reconnects until the next send), reconnecting (the next send
// connects again to the endpoint resolved at construction, bounded by the
// connect time-out, and then writes its frame), closed for good (more than
// kMaxReconnects reconnect attempts in a row failed: logged once, every later
// send fails at once, the network loop ends), stopped (after stop()).
//
// Memory: the receive buffer grows to the frame in progress; after a frame
// larger than kTcpKeepBuffer has been delivered, the buffer and the storage
// of the delivered frame shrink back, so one large reply does not stay
// pinned for the life of the link.
//
// Threads: run() and every socket operation on the network thread; PostSend
// from any thread (one frame at a time, others wait); stop() from any thread
// other than the network thread. The callbacks run on the network thread and
// must return quickly without calling back into this connector.
//
// Ownership: bindResp's callback is copied in. PostSend takes the caller's
// heap frame when it attempts the send (and nulls the caller's pointer);
// when it returns early the caller keeps it. Destroy a connector only after
// its network thread has left run() (or when run() was never started).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cutil/host_lookup.h"

namespace VQApi {

// Bound of one connect attempt, at construction and on reconnect.
constexpr std::chrono::milliseconds kTcpConnectTimeout{3000};
// Bound of writing one frame; a write that does not finish drops the link.
constexpr std::chrono::milliseconds kTcpSendTimeout{5000};
// Reconnect attempts in a row after which the link is closed for good.
constexpr int kMaxReconnects = 10;
// Receive storage kept once a larger frame has been delivered.
constexpr std::size_t kTcpKeepBuffer = 1024 * 1024;

// When a frame in progress counts as stalled. A peer must deliver at least
// stall_progress more bytes of it (or its end) within every stall_timeout:
// below about 1 KiB/s a reply cannot arrive within the requests' waits of
// 5 to 10 s anyway, while a healthy peer sends a whole frame far faster.
// The resolver turns host names (never address texts) into addresses; the
// connect time-out bounds its wait too.
struct ConnectorLimits {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds stall_timeout{15000};
  std::size_t stall_progress = 16 * 1024;
  BaseUtilT::HostResolver resolver = BaseUtilT::SystemResolve;
};

class Connector {
 public:
  using FrameCallback = std::function<void(const std::string& frame)>;
  using DownCallback = std::function<void()>;

  // Results of PostSend.
  enum SendResult {
    kSent = 0,     // the frame was written
    kNotSent = 1,  // attempted and failed (link dropped); the frame was consumed
    kBusy = -1,    // a reconnect is in progress; the frame stays with the caller
    kClosed = -2,  // stopped or closed for good; the frame stays with the caller
  };

  Connector(const std::string& host, unsigned short port);
  Connector(const std::string& host, unsigned short port, std::chrono::milliseconds connectTimeout);
  Connector(const std::string& host, unsigned short port, const ConnectorLimits& limits);
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  virtual ~Connector();

  // Sends one frame; see SendResult for who owns it afterwards.
  virtual int PostSend(std::vector<char>*& frame);
  // The network loop. Returns at once when the connector is not connected.
  virtual void run();
  // Closes the connection and ends the network loop; waits at most 1 s for
  // the loop to end. A second call is harmless.
  virtual void stop();

  // Sets the frame callback; call before the network thread starts.
  void bindResp(FrameCallback callback);
  // Sets what runs, on the network thread, each time a connected link goes
  // down (not on stop()); call before the network thread starts.
  void bindDown(DownCallback callback);
  // True when connected; otherwise waits at most 3 s for the first connect
  // attempt to end and returns whether it connected.
  bool WaitForCon();
  // Waits at most 1 s for the network loop to end; true when it has ended.
  bool WaitForConnClose();
  bool IsConnected() const { return m_connected; }
  bool IsClosedForGood() const { return m_closedForGood; }
  bool IsReconnecting() const { return m_reconnecting; }

 private:
  // Network-thread operations.
  void StartConnect(std::function<void(const boost::system::error_code&)> done);
  void DoSend();
  void Reconnect();
  void OnReconnected(const boost::system::error_code& ec);
  void Write();
  bool OnSend(const boost::system::error_code& ec, std::size_t transferred);
  void ArmReader();
  void OnRecv(std::uint64_t generation, const boost::system::error_code& ec, std::size_t n);
  // Cuts and delivers the complete frames; -1 on an invalid length, else the
  // number of frames delivered.
  int CutFrames();
  void WatchProgress(bool delivered);
  void OnStall(std::uint64_t generation, const boost::system::error_code& ec);
  void ShrinkStorage();
  void OnClose();
  void EnterClosedState();
  void FinishSend(int result);
  void SetConnected(bool connected);
  std::string Peer() const;

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::endpoint m_endpoint;
  std::string m_host;
  int m_port;
  ConnectorLimits m_limits;
  FrameCallback m_callback;
  DownCallback m_downCallback;

  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_reconnecting{false};
  std::atomic<bool> m_closedForGood{false};
  std::atomic<bool> m_stopRequested{false};

  // Used on the network thread only (or before run() starts / after it ends).
  std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
  boost::asio::steady_timer m_timer;
  std::uint64_t m_generation = 0;  // changes whenever the socket is closed
  int m_reconnectCount = 0;
  std::vector<char> m_rbuf;  // received bytes not yet cut into frames
  std::size_t m_rhave = 0;
  boost::asio::steady_timer m_stallTimer;
  bool m_stallArmed = false;
  std::size_t m_progressMark = 0;            // m_rhave when the stall timer was armed
  std::string m_frame;                       // the frame being handed to the callback
  std::unique_ptr<std::vector<char>> m_out;  // the frame being written

  // m_loopMtx guards the start and the end of the network loop.
  std::mutex m_loopMtx;
  bool m_loopStarted = false;

  // m_sendMtx lets one frame at a time through PostSend.
  std::mutex m_sendMtx;

  // m_stateMtx guards the fields below and the waits on m_stateCv.
  std::mutex m_stateMtx;
  std::condition_variable m_stateCv;
  bool m_firstAttemptDone = false;
  bool m_loopDone = false;
  bool m_sendDone = false;
  int m_sendResult = kNotSent;
};

}  // namespace VQApi
