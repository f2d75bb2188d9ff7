#include "pipeprotocol/pipe_pusher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "pipeprotocol/reply_server.h"

using vqpipe::FailedStep;

namespace {

constexpr std::uint16_t kPush0 = 0x50;
constexpr std::uint16_t kPull0 = 0x51;
constexpr std::size_t kGreetingSize = 8;

// The greeting of a socket speaking `protocol`.
std::array<unsigned char, kGreetingSize> Greeting(std::uint16_t protocol) {
  return {
      0, 'S', 'P', 0, static_cast<unsigned char>(protocol >> 8), static_cast<unsigned char>(protocol & 0xFF),
      0, 0};
}

// Whether url names an ipc or a tcp address; `ipc` tells which.
bool PushScheme(const std::string& url, bool& ipc) {
  const auto starts = [&url](const char* scheme) { return url.rfind(scheme, 0) == 0; };
  ipc = starts("ipc://");
  return ipc || starts("tcp://") || starts("tcp4://") || starts("tcp6://");
}

// Milliseconds left until deadline, at least 1 while any is left, 0 when
// none is.
nng_duration MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<nng_duration>(std::max<long long>(1, static_cast<long long>(ms)));
}

}  // namespace

// One connection; its receive (`watch`) is kept open to see it close.
struct PipePusher::Connection {
  nng_stream* stream = nullptr;
  nng_aio* watch = nullptr;
  unsigned char byte = 0;  // where a byte the peer should never send lands
  std::atomic<bool> gone{false};

  // nng's thread, once the receive ended: the peer closed the connection,
  // or wrote to it, which a pull peer never does.
  static void Watched(void* arg) {
    auto* conn = static_cast<Connection*>(arg);
    conn->gone = true;
    nng_stream_close(conn->stream);  // a push on it fails at once
  }
};

PipePusher::Spent::~Spent() {
  for (auto& conn : connections) {
    Close(std::move(conn));
  }
  for (nng_stream_dialer* dialer : dialers) {
    nng_stream_dialer_free(dialer);
  }
}

PipePusher::PipePusher() = default;

PipePusher::~PipePusher() { stop(); }

void PipePusher::Close(std::unique_ptr<Connection> conn) {
  if (!conn) {
    return;
  }
  nng_stream_close(conn->stream);
  if (conn->watch != nullptr) {
    nng_aio_stop(conn->watch);  // waits for its callback
    nng_aio_free(conn->watch);
  }
  nng_stream_free(conn->stream);
}

int PipePusher::Transfer(nng_stream* stream, nng_iov* iov, unsigned count, bool send, Deadline deadline) {
  while (count > 0) {
    const nng_duration left = MsLeft(deadline);
    if (left == 0) {
      return NNG_ETIMEDOUT;
    }
    nng_aio_set_timeout(m_aio, left);
    int rv = nng_aio_set_iov(m_aio, count, iov);
    if (rv != 0) {
      return rv;
    }
    if (send) {
      nng_stream_send(stream, m_aio);
    } else {
      nng_stream_recv(stream, m_aio);
    }
    nng_aio_wait(m_aio);
    if ((rv = nng_aio_result(m_aio)) != 0) {
      return rv;
    }
    // A transfer may move part of the bytes: go on behind them.
    std::size_t done = nng_aio_count(m_aio);
    if (done == 0) {
      return NNG_ECLOSED;
    }
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_buf = static_cast<char*>(iov->iov_buf) + done;
      iov->iov_len -= done;
    }
  }
  return 0;
}

int PipePusher::Connect(Deadline deadline, Spent& spent, const char** failed_step) {
  // A dialer per connection, freed once it dialled: a connection keeps what
  // it needs of it, and nng frees the rest after the connection, in order.
  nng_stream_dialer* dialer = nullptr;
  int rv = nng_stream_dialer_alloc(&dialer, m_url.c_str());
  if (rv != 0) {
    return FailedStep(failed_step, "nng_stream_dialer_alloc", rv);
  }
  spent.dialers.push_back(dialer);
  nng_aio_set_timeout(m_aio, MsLeft(deadline));
  nng_stream_dialer_dial(dialer, m_aio);
  nng_aio_wait(m_aio);
  rv = nng_aio_result(m_aio);
  if (rv != 0) {
    return FailedStep(failed_step, "nng_stream_dialer_dial", rv);
  }
  auto conn = std::make_unique<Connection>();
  conn->stream = static_cast<nng_stream*>(nng_aio_get_output(m_aio, 0));
  auto mine = Greeting(kPush0);
  std::array<unsigned char, kGreetingSize> theirs{};
  nng_iov out{mine.data(), mine.size()};
  nng_iov in{theirs.data(), theirs.size()};
  rv = Transfer(conn->stream, &out, 1, true, deadline);
  if (rv == 0) {
    rv = Transfer(conn->stream, &in, 1, false, deadline);
  }
  if (rv == 0 && theirs != Greeting(kPull0)) {
    rv = NNG_EPROTO;
  }
  if (rv == 0) {
    rv = nng_aio_alloc(&conn->watch, &Connection::Watched, conn.get());
  }
  if (rv != 0) {
    spent.connections.push_back(std::move(conn));
    return FailedStep(failed_step, "greeting", rv);
  }
  nng_iov watched{&conn->byte, 1};
  nng_aio_set_iov(conn->watch, 1, &watched);
  nng_stream_recv(conn->stream, conn->watch);
  m_conn = std::move(conn);
  return 0;
}

int PipePusher::startPushMode(const std::string& url, const char** failed_step) {
  stop();
  bool ipc = false;
  if (!PushScheme(url, ipc)) {
    return FailedStep(failed_step, "url", NNG_ENOTSUP);
  }
  int rv = nng_aio_alloc(&m_aio, nullptr, nullptr);
  if (rv != 0) {
    m_aio = nullptr;
    return FailedStep(failed_step, "nng_aio_alloc", rv);
  }
  m_url = url;
  m_ipc = ipc;
  {
    // No stop runs during the start (see the top of the header): what the
    // dial used goes at once.
    Spent spent;
    rv = Connect(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipePushTimeoutMs), spent,
                 failed_step);
  }
  if (rv != 0) {
    Release();
    return rv;
  }
  std::lock_guard<std::mutex> lock(m_mtx);
  m_started = true;
  return 0;
}

bool PipePusher::pushMsg(const std::string& message) {
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipePushTimeoutMs);
  {
    // Pushes from several threads take turns: one message at a time goes
    // out on the connection, each within its own time-out.
    std::unique_lock<std::mutex> lock(m_mtx);
    if (!m_idle.wait_until(lock, deadline, [this] { return !m_started || !m_busy; }) || !m_started) {
      return false;
    }
    m_busy = true;
  }
  // Until it leaves, this push alone uses m_conn and m_aio.
  Spent spent;
  int rv = 0;
  if (!m_conn || m_conn->gone) {
    if (m_conn) {
      spent.connections.push_back(std::move(m_conn));
    }
    rv = Connect(deadline, spent, nullptr);
  }
  if (rv == 0) {
    rv = Write(message, deadline);
    if (rv != 0) {
      // Part of it may be out: the connection cannot carry another message.
      spent.connections.push_back(std::move(m_conn));
    }
  }
  {
    // Past this lock no stop is inside m_aio's stop any more, and none
    // starts one for this push: what the push used may go.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_busy = false;
    // Under the lock: a stop that waits for this push may free the pusher
    // as soon as it sees it leave.
    m_idle.notify_all();
  }
  return rv == 0;
}

int PipePusher::Write(const std::string& message, Deadline deadline) {
  // The header: over ipc the byte 1, then the length, 64-bit big-endian.
  std::array<unsigned char, 9> header{1};
  const std::size_t lengthAt = m_ipc ? 1 : 0;
  const auto length = static_cast<std::uint64_t>(message.size());
  for (std::size_t i = 0; i < 8; ++i) {
    header[lengthAt + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
  }
  // A send only reads through its iov: the message goes out in place.
  nng_iov iov[2] = {{header.data(), lengthAt + 8}, {const_cast<char*>(message.data()), message.size()}};
  return Transfer(m_conn->stream, iov, message.empty() ? 1 : 2, true, deadline);
}

void PipePusher::Release() {
  Close(std::move(m_conn));
  if (m_aio != nullptr) {
    nng_aio_free(m_aio);
    m_aio = nullptr;
  }
}

void PipePusher::stop() {
  {
    std::unique_lock<std::mutex> lock(m_mtx);
    m_started = false;
    if (m_busy) {
      // The push's transfer or dial ends at once, and so does any it starts
      // afterwards.
      nng_aio_stop(m_aio);
      m_idle.wait(lock, [this] { return !m_busy; });
    }
  }
  Release();
}
