#include "bizreqrsp/connectTCP.h"

#include <cxxabi.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "cutil/log_sink.h"
#include "loghelper/access_log.h"
#include "wire/frame.h"

namespace VQApi {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Room added to the receive buffer for each read; a frame longer than the
// buffer grows it to the frame's length.
constexpr std::size_t kReadChunk = 64 * 1024;

void CloseSocket(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

ConnectorLimits WithConnectTimeout(std::chrono::milliseconds connectTimeout) {
  ConnectorLimits limits;
  limits.connect_timeout = connectTimeout;
  return limits;
}

}  // namespace

Connector::Connector(const std::string& host, unsigned short port)
    : Connector(host, port, ConnectorLimits()) {}

Connector::Connector(const std::string& host, unsigned short port, std::chrono::milliseconds connectTimeout)
    : Connector(host, port, WithConnectTimeout(connectTimeout)) {}

Connector::Connector(const std::string& host, unsigned short port, const ConnectorLimits& limits)
    : m_host(host), m_port(port), m_limits(limits), m_timer(m_io), m_stallTimer(m_io) {
  AccessLog(kLogInfo, std::to_string(port));

  std::string error;
  if (!BaseUtilT::LookupWithin(host, port, m_limits.connect_timeout, m_limits.resolver, m_endpoint, error)) {
    AccessLog(kLogError, error);
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_firstAttemptDone = true;
    return;
  }
  AccessLog(kLogInfo, m_endpoint.address().to_string());

  // Nothing else runs the context yet: run it here until the connect attempt
  // ends (bounded by the time-out). The reader it arms and the cancelled
  // timer stay queued for the network loop.
  m_socket = std::make_unique<tcp::socket>(m_io);
  bool attempted = false;
  StartConnect([this, &attempted](const error_code& result) {
    attempted = true;
    if (result) {
      OnClose();
      return;
    }
    ArmReader();
    SetConnected(true);
  });
  while (!attempted && m_io.run_one() > 0) {
  }
  {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_firstAttemptDone = true;
  }
  m_stateCv.notify_all();
}

Connector::~Connector() {
  stop();
  if (m_socket) {
    CloseSocket(*m_socket);
  }
}

void Connector::bindResp(FrameCallback callback) { m_callback = std::move(callback); }

void Connector::bindDown(DownCallback callback) { m_downCallback = std::move(callback); }

bool Connector::WaitForCon() {
  std::unique_lock<std::mutex> lock(m_stateMtx);
  m_stateCv.wait_for(lock, std::chrono::seconds(3), [this] { return m_connected || m_firstAttemptDone; });
  return m_connected;
}

bool Connector::WaitForConnClose() {
  std::unique_lock<std::mutex> lock(m_stateMtx);
  return m_stateCv.wait_for(lock, std::chrono::seconds(1), [this] { return m_loopDone; });
}

void Connector::SetConnected(bool connected) {
  {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_connected = connected;
  }
  m_stateCv.notify_all();
}

std::string Connector::Peer() const { return m_host + ":" + std::to_string(m_port); }

// --- network loop -----------------------------------------------------------

void Connector::run() {
  {
    std::lock_guard<std::mutex> lock(m_loopMtx);
    if (m_loopStarted || m_stopRequested || !m_connected) {
      if (!m_loopStarted) {
        std::lock_guard<std::mutex> state(m_stateMtx);
        m_loopDone = true;
      }
      m_stateCv.notify_all();
      return;
    }
    m_loopStarted = true;
  }

  auto work = asio::make_work_guard(m_io);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_loopMtx);
      if (m_stopRequested || m_closedForGood) {
        break;
      }
      m_io.restart();
    }
    try {
      m_io.run();
      break;  // stopped
    } catch (const boost::system::system_error& e) {
      AccessLog(kLogError, std::string("network thread: ") + e.what() + " on " + Peer());
      OnClose();
    } catch (const std::exception& e) {
      AccessLog(kLogError, std::string("network thread ended: ") + e.what() + " on " + Peer());
      break;
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being ended passes on
    } catch (...) {
      AccessLog(kLogError, "Unknown exception in server network thread");
      break;
    }
  }
  work.reset();

  // The loop owns the socket: close it here, then release a waiting sender.
  OnClose();
  m_io.stop();
  {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_loopDone = true;
  }
  m_stateCv.notify_all();
}

void Connector::stop() {
  m_connected = false;
  bool started;
  {
    std::lock_guard<std::mutex> lock(m_loopMtx);
    m_stopRequested = true;
    m_io.stop();
    started = m_loopStarted;
    if (!started) {
      // No network loop runs, nor will one start: the socket is ours.
      if (m_socket) {
        CloseSocket(*m_socket);
      }
      {
        std::lock_guard<std::mutex> state(m_stateMtx);
        m_loopDone = true;
      }
      m_stateCv.notify_all();
    }
  }
  if (started) {
    WaitForConnClose();
  }
}

// --- connecting -------------------------------------------------------------

void Connector::StartConnect(std::function<void(const error_code&)> done) {
  auto finished = std::make_shared<bool>(false);
  const std::uint64_t generation = m_generation;
  m_timer.expires_after(m_limits.connect_timeout);
  m_timer.async_wait([this, finished, generation](const error_code& ec) {
    if (!ec && !*finished && generation == m_generation && m_socket) {
      // Aborts the pending connect, which then completes with an error.
      error_code ignored;
      m_socket->close(ignored);
    }
  });
  m_socket->async_connect(m_endpoint, [this, finished, done = std::move(done)](const error_code& ec) {
    *finished = true;
    m_timer.cancel();
    error_code result = ec;
    if (!result && !m_socket->is_open()) {
      result = asio::error::timed_out;
    }
    if (result == asio::error::operation_aborted) {
      result = asio::error::timed_out;
    }
    if (!result) {
      error_code ignored;
      m_socket->set_option(tcp::no_delay(true), ignored);
    }
    done(result);
  });
}

void Connector::Reconnect() {
  if (m_closedForGood) {
    FinishSend(kClosed);
    return;
  }
  m_reconnecting = true;
  if (++m_reconnectCount > kMaxReconnects) {
    EnterClosedState();
    FinishSend(kClosed);
    return;
  }
  AccessLog(kLogInfo, "reconnecting ");
  ++m_generation;
  m_socket = std::make_unique<tcp::socket>(m_io);
  StartConnect([this](const error_code& ec) { OnReconnected(ec); });
}

void Connector::OnReconnected(const error_code& ec) {
  if (ec) {
    m_connected = false;
    std::ostringstream text;
    text << "network error, code:" << ec.category().name() << ':' << ec.value() << " info:" << ec.message();
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    m_reconnecting = false;
    OnClose();
    FinishSend(kNotSent);
    return;
  }
  m_rhave = 0;
  ArmReader();
  SetConnected(true);
  AccessLog(kLogInfo, "reconnecting  success ! wait for start");
  m_reconnecting = false;
  m_reconnectCount = 0;
  Write();
}

void Connector::EnterClosedState() {
  if (!m_closedForGood.exchange(true)) {
    std::ostringstream text;
    text << "network try times out ,close !";
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    AccessLog(kLogInfo, "network try times out ,close !");
  }
  m_reconnecting = false;
  OnClose();
  m_io.stop();
}

// Closes the link; pending reads and writes complete with an error that
// their handlers recognise by the changed generation. A link that was up
// and goes down without stop() runs the link-down callback.
void Connector::OnClose() {
  const bool was_connected = m_connected.exchange(false);
  ++m_generation;
  m_rhave = 0;
  m_stallArmed = false;
  m_stallTimer.cancel();
  ShrinkStorage();
  if (m_socket) {
    CloseSocket(*m_socket);
  }
  if (was_connected && !m_stopRequested && m_downCallback) {
    m_downCallback();
  }
}

// --- sending ----------------------------------------------------------------

int Connector::PostSend(std::vector<char>*& frame) {
  if (frame == nullptr) {
    return kNotSent;
  }
  if (m_closedForGood || m_stopRequested) {
    return kClosed;
  }
  if (!m_connected && m_reconnecting) {
    return kBusy;
  }
  std::lock_guard<std::mutex> sending(m_sendMtx);
  {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    if (m_loopDone || m_closedForGood || m_stopRequested) {
      return kClosed;
    }
    m_sendDone = false;
  }
  m_out.reset(frame);
  frame = nullptr;
  asio::post(m_io, [this] { DoSend(); });

  std::unique_lock<std::mutex> lock(m_stateMtx);
  m_stateCv.wait(lock, [this] { return m_sendDone || m_loopDone; });
  if (!m_sendDone) {
    // The loop ended before the frame was handled; nothing touches it now.
    m_out.reset();
    return kNotSent;
  }
  return m_sendResult;
}

void Connector::FinishSend(int result) {
  m_out.reset();
  {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_sendResult = result;
    m_sendDone = true;
  }
  m_stateCv.notify_all();
}

void Connector::DoSend() {
  if (!m_out) {
    return;
  }
  if (m_connected && m_socket && m_socket->is_open()) {
    Write();
  } else {
    Reconnect();
  }
}

void Connector::Write() {
  auto finished = std::make_shared<bool>(false);
  const std::uint64_t generation = m_generation;
  m_timer.expires_after(kTcpSendTimeout);
  m_timer.async_wait([this, finished, generation](const error_code& ec) {
    if (!ec && !*finished && generation == m_generation) {
      AccessLog(kLogError, "send timed out, dropping the link to " + Peer());
      OnClose();
    }
  });
  asio::async_write(*m_socket, asio::buffer(*m_out), [this, finished](const error_code& ec, std::size_t n) {
    *finished = true;
    m_timer.cancel();
    FinishSend(OnSend(ec, n) ? kSent : kNotSent);
  });
}

bool Connector::OnSend(const error_code& ec, std::size_t transferred) {
  if (ec) {
    if (ec != asio::error::operation_aborted) {
      AccessLog(kLogError, "send failed on " + Peer() + ": " + ec.message());
    }
    OnClose();
    return false;
  }
  return true;
}

// --- frame reader -----------------------------------------------------------

void Connector::ArmReader() {
  if (m_rbuf.size() - m_rhave < kReadChunk / 4) {
    m_rbuf.resize(m_rhave + kReadChunk);
  }
  const std::uint64_t generation = m_generation;
  m_socket->async_read_some(
      asio::buffer(m_rbuf.data() + m_rhave, m_rbuf.size() - m_rhave),
      [this, generation](const error_code& ec, std::size_t n) { OnRecv(generation, ec, n); });
}

void Connector::OnRecv(std::uint64_t generation, const error_code& ec, std::size_t n) {
  if (generation != m_generation) {
    return;  // the socket this read belonged to was closed meanwhile
  }
  if (ec) {
    if (m_rhave >= kFramePrefixSize) {
      // "数据错误,转换量": the link broke inside a frame's body.
      AccessLog(kLogInfo, std::string("\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3\x2C\xD7\xAA\xBB\xBB\xC1\xBF") +
                              std::to_string(m_rhave - kFramePrefixSize));
    } else {
      std::ostringstream text;
      text << ec.message();
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    }
    m_rhave = 0;
    OnClose();
    return;
  }
  m_rhave += n;
  const int delivered = CutFrames();
  if (delivered < 0) {
    m_rhave = 0;
    OnClose();
    return;
  }
  if (generation == m_generation) {
    WatchProgress(delivered > 0);
    ArmReader();
  }
}

// Keeps the stall timer armed while a frame is in progress: it is armed
// afresh when a frame begins, when frames were delivered, or when the frame
// in progress has gained stall_progress bytes since the last arming.
void Connector::WatchProgress(bool delivered) {
  if (m_rhave == 0) {
    if (m_stallArmed) {
      m_stallArmed = false;
      m_stallTimer.cancel();
    }
    return;
  }
  const bool progressed = m_rhave >= m_progressMark && m_rhave - m_progressMark >= m_limits.stall_progress;
  if (m_stallArmed && !delivered && !progressed) {
    return;
  }
  m_stallArmed = true;
  m_progressMark = m_rhave;
  const std::uint64_t generation = m_generation;
  m_stallTimer.expires_after(m_limits.stall_timeout);
  m_stallTimer.async_wait([this, generation](const error_code& ec) { OnStall(generation, ec); });
}

void Connector::OnStall(std::uint64_t generation, const error_code& ec) {
  if (ec || generation != m_generation || !m_stallArmed) {
    return;  // re-armed, cancelled, or the socket was closed meanwhile
  }
  AccessLog(kLogError, "frame from " + Peer() + " made no progress for " +
                           std::to_string(m_limits.stall_timeout.count()) + " ms after " +
                           std::to_string(m_rhave) + " bytes, dropping the link");
  OnClose();
}

// Gives back the storage of a large frame once it has been delivered.
void Connector::ShrinkStorage() {
  if (m_frame.capacity() > kTcpKeepBuffer) {
    std::string().swap(m_frame);
  }
  if (m_rbuf.size() > kTcpKeepBuffer && m_rhave <= kReadChunk) {
    std::vector<char> smaller(kReadChunk);
    std::memcpy(smaller.data(), m_rbuf.data(), m_rhave);
    m_rbuf.swap(smaller);
  }
}

// Hands every complete frame in the buffer to the callback, in order, and
// keeps the bytes of an incomplete one. The number of frames delivered, or
// -1 on an invalid length.
int Connector::CutFrames() {
  std::size_t offset = 0;
  int delivered = 0;
  bool valid = true;
  while (m_rhave - offset >= kFramePrefixSize) {
    const std::uint32_t length = ReadFrameLength(m_rbuf.data() + offset);
    if (!ValidFrameLength(length)) {
      AccessLog(kLogError, "frame length " + std::to_string(length) + " out of range from " + Peer() +
                               ", dropping the link");
      valid = false;
      break;
    }
    if (m_rhave - offset < length) {
      if (m_rbuf.size() < length) {
        // Only the frame's own bytes are moved to the front below.
        std::vector<char> bigger(length);
        std::memcpy(bigger.data(), m_rbuf.data() + offset, m_rhave - offset);
        m_rbuf.swap(bigger);
        m_rhave -= offset;
        return delivered;
      }
      break;
    }
    m_frame.assign(m_rbuf.data() + offset, length);
    offset += length;
    ++delivered;
    if (m_callback) {
      m_callback(m_frame);
    }
  }
  if (!valid) {
    return -1;
  }
  if (offset > 0) {
    std::memmove(m_rbuf.data(), m_rbuf.data() + offset, m_rhave - offset);
    m_rhave -= offset;
  }
  if (delivered > 0) {
    ShrinkStorage();
  }
  return delivered;
}

}  // namespace VQApi
