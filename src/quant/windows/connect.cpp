#include "quant/windows/connect.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "quant/windows/relay_log.h"
#include "quant/windows/relay_os.h"
#include "wire/frame.h"

namespace vqrelay {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Room added to the receive buffer for each read; a frame longer than the
// buffer grows it to the frame's length.
constexpr std::size_t kReadChunk = 64 * 1024;

std::string Describe(const error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " info:" + ec.message();
}

}  // namespace

bool ResolveWithin(const std::string& host, int port, std::chrono::milliseconds timeout,
                   const BaseUtilT::HostResolver& resolver, tcp::endpoint& endpoint, std::string& error) {
  if (port < 1 || port > 65535) {
    error = "port " + std::to_string(port) + " of " + host + " is not a port";
    return false;
  }
  return BaseUtilT::LookupWithin(host, static_cast<unsigned short>(port), timeout, resolver, endpoint, error);
}

Connector::Connector(std::string name, RelayLinkLimits limits)
    : m_limits(limits),
      m_socket(m_io),
      m_stallTimer(m_io),
      m_bound("[" + name + "] receive queue"),
      m_name(std::move(name)) {}

Connector::~Connector() {
  m_connected = false;
  shutdownSocket();
  {
    std::lock_guard<std::mutex> lock(m_framesMtx);
    m_dispatchStop = true;
  }
  m_framesCv.notify_all();
  if (m_dispatchThread.joinable()) {
    m_dispatchThread.join();
  }
  error_code ignored;
  m_socket.close(ignored);
}

void Connector::setFrameCallback(FrameCallback callback) { m_frameCallback = std::move(callback); }

bool Connector::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  tcp::endpoint endpoint;
  std::string error;
  if (!ResolveWithin(host, port, timeout, m_limits.resolver, endpoint, error)) {
    RelayLog(prefix() + error);
    return false;
  }
  return connect(endpoint, timeout);
}

bool Connector::connect(const tcp::endpoint& endpoint, std::chrono::milliseconds timeout) {
  error_code ec;
  RelayLog(prefix() + "connectiong to: " + endpoint.address().to_string() + ":" +
           std::to_string(endpoint.port()));

  if (!m_socket.is_open()) {
    m_socket.open(endpoint.protocol(), ec);
  }
  if (!ec) {
    // Nothing else runs the context yet: run it here until the attempt ends.
    bool done = false;
    error_code result;
    asio::steady_timer timer(m_io, timeout);
    m_socket.async_connect(endpoint, [&](const error_code& e) {
      done = true;
      result = e;
      timer.cancel();
    });
    timer.async_wait([&](const error_code& e) {
      if (!e && !done) {
        error_code ignored;
        m_socket.close(ignored);  // aborts the connect
      }
    });
    m_io.restart();
    m_io.run();
    m_io.restart();
    ec = result == asio::error::operation_aborted ? asio::error::timed_out : result;
  }
  if (ec) {
    m_connected = false;
    RelayLog(prefix() + "network error, code:" + Describe(ec));
    return false;
  }
  m_open = true;
  armRead();
  m_connected = true;
  m_dispatchThread = std::thread(&Connector::dispatchLoop, this);
  return true;
}

bool Connector::send(const std::string& frame) {
  if (!m_connected) {
    return false;
  }
  if (!m_open) {
    RelayLog(prefix() + "send message failed, network error");
    return false;
  }
  error_code ec;
  if (writeAll(frame, ec)) {
    return true;
  }
  RelayLog(prefix() + (IsPeerReset(ec) ? "connection reset by peer, code:" : "send message failed, code:") +
           Describe(ec));
  // A peer reset ends the link, as does any other failure: part of the frame
  // may be on the wire and the stream is no longer cut where the server
  // expects.
  OnClose(ec);
  return false;
}

// Writes on the native handle, so the reader's asynchronous reads on the
// same socket are left alone, and bounds the write by the send time-out.
bool Connector::writeAll(const std::string& frame, error_code& ec) {
  const NativeSocket socket = m_socket.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + kRelaySendTimeout;
  std::size_t done = 0;
  while (done < frame.size()) {
    const std::size_t n = SendNoWait(socket, frame.data() + done, frame.size() - done, ec);
    if (ec) {
      return false;
    }
    if (n > 0) {
      done += n;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitWritable(socket, static_cast<int>(left.count()))) {
      ec = asio::error::timed_out;
      return false;
    }
  }
  return true;
}

void Connector::armRead() {
  if (m_recvBuf.size() - m_recvHave < kReadChunk / 4) {
    m_recvBuf.resize(m_recvHave + kReadChunk);
  }
  m_socket.async_read_some(asio::buffer(m_recvBuf.data() + m_recvHave, m_recvBuf.size() - m_recvHave),
                           [this](const error_code& ec, std::size_t n) { OnRecv(ec, n); });
}

void Connector::OnRecv(const error_code& ec, std::size_t n) {
  if (ec) {
    RelayLog(prefix() + "network error, code:" + std::to_string(ec.value()) + " info:" + ec.message());
    m_stallTimer.cancel();
    throw boost::system::system_error(ec);
  }
  m_recvHave += n;
  bool received = false;
  if (!cutFrames(received)) {
    m_stallTimer.cancel();
    // The stream can no longer be cut where the server means: the
    // connection ends, and with nothing armed so does the read loop.
    OnClose(asio::error::invalid_argument);
    return;
  }
  watchProgress(received);
  armRead();
}

// Queues every complete frame in the buffer, in order, and keeps the bytes
// of an incomplete one at the front. False on an invalid length.
bool Connector::cutFrames(bool& received) {
  std::size_t offset = 0;
  bool large = false;
  while (m_recvHave - offset >= VQApi::kFramePrefixSize) {
    const std::uint32_t length = VQApi::ReadFrameLength(m_recvBuf.data() + offset);
    if (!VQApi::ValidFrameLength(length)) {
      RelayLog(prefix() + "network exception: frame length " + std::to_string(length) + " outside 4.." +
               std::to_string(VQApi::kMaxFrameLength));
      return false;
    }
    if (m_recvHave - offset < length) {
      if (m_recvBuf.size() < length) {
        // The frame's own bytes move to the front of room for all of it.
        std::vector<char> bigger(length);
        std::memcpy(bigger.data(), m_recvBuf.data() + offset, m_recvHave - offset);
        m_recvBuf.swap(bigger);
        m_recvHave -= offset;
        return true;
      }
      break;
    }
    if (m_bound.Enter(length)) {
      {
        std::lock_guard<std::mutex> lock(m_framesMtx);
        m_frames.emplace_back(m_recvBuf.data() + offset, length);
      }
      m_framesCv.notify_all();
    }
    large = large || length > kRelayKeepBuffer;
    offset += length;
    received = true;
  }
  if (offset > 0) {
    std::memmove(m_recvBuf.data(), m_recvBuf.data() + offset, m_recvHave - offset);
    m_recvHave -= offset;
  }
  // A large frame's storage is given back once it has been taken.
  if (large && m_recvBuf.size() > kRelayKeepBuffer && m_recvHave <= kReadChunk) {
    std::vector<char> smaller(kReadChunk);
    std::memcpy(smaller.data(), m_recvBuf.data(), m_recvHave);
    m_recvBuf.swap(smaller);
  }
  return true;
}

// Keeps the stall timer armed while a frame is in progress: armed afresh
// when a frame begins, when frames were received, or when the frame in
// progress has gained stall_progress bytes since the last arming.
void Connector::watchProgress(bool received) {
  if (m_recvHave == 0) {
    if (m_stallArmed) {
      m_stallArmed = false;
      m_stallTimer.cancel();
    }
    return;
  }
  const bool progressed =
      m_recvHave >= m_progressMark && m_recvHave - m_progressMark >= m_limits.stall_progress;
  if (m_stallArmed && !received && !progressed) {
    return;
  }
  m_stallArmed = true;
  m_progressMark = m_recvHave;
  m_stallTimer.expires_after(m_limits.stall_timeout);
  m_stallTimer.async_wait([this](const error_code& ec) { onStall(ec); });
}

// A stalled frame ends the link: the read in progress then fails and the
// read loop returns.
void Connector::onStall(const error_code& ec) {
  if (ec || !m_stallArmed) {
    return;  // re-armed or cancelled meanwhile
  }
  RelayLog(prefix() + "network exception: a frame made no progress for " +
           std::to_string(m_limits.stall_timeout.count()) + " ms after " + std::to_string(m_recvHave) +
           " bytes, close connection");
  m_stallArmed = false;
  OnClose(asio::error::timed_out);
}

void Connector::OnClose(const error_code&) {
  m_connected = false;
  shutdownSocket();
}

void Connector::run() {
  if (!m_connected) {
    return;
  }
  try {
    while (m_connected) {
      if (m_io.run() > 0) {
        throw std::runtime_error("read chain ended");
      }
      break;  // stopped from outside
    }
  } catch (const boost::system::system_error& e) {
    RelayLog(prefix() + "catch network exception:" + e.code().category().name() + ":" +
             std::to_string(e.code().value()) + e.code().message() + " close connection");
  } catch (const std::exception& e) {
    RelayLog(prefix() + "catch network exception:" + e.what() + " close connection");
  } catch (...) {
    stop();
    RelayLog(prefix() + "catch unknow network exception");
  }
  m_connected = false;
  m_io.stop();
  {
    std::lock_guard<std::mutex> lock(m_framesMtx);
    m_readDone = true;
  }
  m_framesCv.notify_all();
}

void Connector::stop() {
  m_connected = false;
  m_io.stop();
  {
    std::lock_guard<std::mutex> lock(m_framesMtx);
    m_dispatchStop = true;
  }
  m_framesCv.notify_all();
  shutdownSocket();
}

// Shutting down (not closing) is safe beside the reader thread: the socket
// object stays as it is, and a pending read completes with an error. The
// destructor closes it.
void Connector::shutdownSocket() {
  if (m_open.exchange(false)) {
    ShutdownBoth(m_socket.native_handle());
  }
}

void Connector::dispatchLoop() {
  for (;;) {
    std::string frame;
    {
      std::unique_lock<std::mutex> lock(m_framesMtx);
      m_framesCv.wait(lock, [this] { return m_dispatchStop || m_readDone || !m_frames.empty(); });
      if (m_dispatchStop) {
        for (const std::string& dropped : m_frames) {
          m_bound.Leave(dropped.size());
        }
        m_frames.clear();
        return;
      }
      if (m_frames.empty()) {
        return;  // the read loop ended and everything was delivered
      }
      frame = std::move(m_frames.front());
      m_frames.pop_front();
    }
    if (m_frameCallback) {
      try {
        m_frameCallback(frame);
      } catch (const std::exception& e) {
        RelayLog(prefix() + "frame handler failed: " + e.what());
      }
    }
    m_bound.Leave(frame.size());
  }
}

}  // namespace vqrelay
