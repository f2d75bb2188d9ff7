#include "quant/windows/connect.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <utility>

#include "quant/windows/platform.h"
#include "quant/windows/relay_log.h"
#include "wire/frame.h"

namespace vqrelay {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::size_t kInitialRoom = 128;

std::string Describe(const error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " info:" + ec.message();
}

}  // namespace

Connector::Connector(std::string name) : m_socket(m_io), m_name(std::move(name)) {
  m_recvBuf.reserve(kInitialRoom);
}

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
  if (host.empty()) {
    return false;
  }
  error_code ec;
  tcp::resolver resolver(m_io);
  const tcp::resolver::results_type entries = resolver.resolve(host, std::to_string(port), ec);
  if (ec || entries.empty()) {
    return false;
  }
  const tcp::endpoint endpoint = entries.begin()->endpoint();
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
  armHeader();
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
  const int fd = m_socket.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + kRelaySendTimeout;
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ec = asio::error::timed_out;
      return false;
    }
  }
  return true;
}

void Connector::armHeader() {
  m_recvBuf.resize(VQApi::kFramePrefixSize);
  asio::async_read(m_socket, asio::buffer(m_recvBuf.data(), 4), asio::transfer_exactly(4),
                   [this](const error_code& ec, std::size_t n) { OnRecvHeader(ec, n); });
}

void Connector::OnRecvHeader(const error_code& ec, std::size_t n) {
  if (ec) {
    RelayLog(prefix() + "network error, code:" + std::to_string(ec.value()) + " info:" + ec.message());
    throw boost::system::system_error(ec);
  }
  const std::uint32_t length = VQApi::ReadFrameLength(m_recvBuf.data());
  if (!VQApi::ValidFrameLength(length)) {
    RelayLog(prefix() + "network exception: frame length " + std::to_string(length) + " outside 4.." +
             std::to_string(VQApi::kMaxFrameLength));
    return;  // nothing armed: the read loop ends
  }
  m_bodyLen = length - 4;
  m_recvBuf.resize(static_cast<std::size_t>(m_bodyLen));
  asio::async_read(m_socket, asio::buffer(m_recvBuf), asio::transfer_exactly(m_bodyLen),
                   [this](const error_code& e, std::size_t got) { OnRecv(e, got); });
}

void Connector::OnRecv(const error_code& ec, std::size_t n) {
  if (ec) {
    RelayLog(prefix() + "network error, code:" + std::to_string(ec.value()) + " info:" + ec.message());
    throw boost::system::system_error(ec);
  }
  const std::uint64_t length = m_bodyLen + 4;
  std::string frame;
  frame.reserve(static_cast<std::size_t>(length));
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame.append(m_recvBuf.data(), static_cast<std::size_t>(m_bodyLen));
  {
    std::lock_guard<std::mutex> lock(m_framesMtx);
    m_frames.push_back(std::move(frame));
  }
  m_framesCv.notify_all();
  armHeader();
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
    ::shutdown(m_socket.native_handle(), SHUT_RDWR);
  }
}

void Connector::dispatchLoop() {
  for (;;) {
    std::string frame;
    {
      std::unique_lock<std::mutex> lock(m_framesMtx);
      m_framesCv.wait_for(lock, kDispatchIdle,
                          [this] { return m_dispatchStop || m_readDone || !m_frames.empty(); });
      if (m_dispatchStop || (m_readDone && m_frames.empty())) {
        return;
      }
      if (m_frames.empty()) {
        continue;
      }
      frame = std::move(m_frames.front());
      m_frames.pop_front();
    }
    if (!m_frameCallback) {
      continue;
    }
    try {
      m_frameCallback(frame);
    } catch (const std::exception& e) {
      RelayLog(prefix() + "frame handler failed: " + e.what());
    }
  }
}

}  // namespace vqrelay
