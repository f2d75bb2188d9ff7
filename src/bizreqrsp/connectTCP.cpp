#include "bizreqrsp/connectTCP.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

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

}  // namespace

Connector::Connector(const std::string& host, unsigned short port)
    : Connector(host, port, kTcpConnectTimeout) {}

Connector::Connector(const std::string& host, unsigned short port, std::chrono::milliseconds connectTimeout)
    : m_host(host), m_port(port), m_connectTimeout(connectTimeout), m_timer(m_io) {
  AccessLog(kLogInfo, std::to_string(port));

  error_code ec;
  tcp::resolver resolver(m_io);
  tcp::resolver::results_type entries =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec || entries.empty()) {
    std::lock_guard<std::mutex> lock(m_stateMtx);
    m_firstAttemptDone = true;
    return;
  }
  m_endpoint = entries.begin()->endpoint();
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
  m_timer.expires_after(m_connectTimeout);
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
    std::cerr << "network error, code:" << ec.category().name() << ':' << ec.value()
              << " info:" << ec.message() << std::endl;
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
    std::cerr << "network try times out ,close !" << std::endl;
    AccessLog(kLogInfo, "network try times out ,close !");
  }
  m_reconnecting = false;
  OnClose();
  m_io.stop();
}

// Closes the link; pending reads and writes complete with an error that
// their handlers recognise by the changed generation.
void Connector::OnClose() {
  m_connected = false;
  ++m_generation;
  if (m_socket) {
    CloseSocket(*m_socket);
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
      std::cerr << ec.message() << std::endl;
    }
    m_rhave = 0;
    OnClose();
    return;
  }
  m_rhave += n;
  if (!CutFrames()) {
    m_rhave = 0;
    OnClose();
    return;
  }
  if (generation == m_generation) {
    ArmReader();
  }
}

// Hands every complete frame in the buffer to the callback, in order, and
// keeps the bytes of an incomplete one. False on an invalid length.
bool Connector::CutFrames() {
  std::size_t offset = 0;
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
        return true;
      }
      break;
    }
    m_frame.assign(m_rbuf.data() + offset, length);
    offset += length;
    if (m_callback) {
      m_callback(m_frame);
    }
  }
  if (!valid) {
    return false;
  }
  if (offset > 0) {
    std::memmove(m_rbuf.data(), m_rbuf.data() + offset, m_rhave - offset);
    m_rhave -= offset;
  }
  return true;
}

}  // namespace VQApi
