/*
 * Plays a framed TCP server from a single loop thread that polls a wake pipe, the listening socket
 * and the clients. Callers on other threads do no socket work: they append a Pending to m_pending
 * under m_mtx and write a byte to the pipe, and the loop carries it out. Incoming bytes are cut
 * into frames, recorded and given to the handler, whose answer joins the same queue. While the
 * loop runs, m_clients and m_listenFd are touched by its thread alone, so the loop uses them
 * without the lock.
 */
#include "peers/frame_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vqtest {

namespace {

// Pause between the pieces of a split write, long enough for each piece to
// reach the client as a segment of its own.
constexpr std::chrono::milliseconds kSplitPause{30};

// The caller must have four bytes at p. Going through unsigned char keeps bytes from 0x80 up from
// being sign-extended: 00 00 01 02 gives 258.
std::uint32_t LengthAt(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test process. The client sockets are blocking, so a client that does not read can hold
// up the loop thread here.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the client went away; the test sees it on its side
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// The prefix counts its own four bytes: the body "abc" gets length 7 and goes out as 00 00 00 07
// followed by the text.
std::string RawFrame(const std::string& body) {
  const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
  std::string frame;
  frame.reserve(length);
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame += body;
  return frame;
}

// Pending answers name a client by id, not by fd, because the kernel reuses descriptors while ids
// only count up. Ids start at 1, which leaves 0 free to mean every client. inbound keeps the bytes
// that do not yet make a whole frame.
struct FrameServer::Client {
  std::uint64_t id = 0;
  int fd = -1;
  std::string inbound;
};

// A command that sets no due time keeps the clock's epoch, which has long passed, so it runs in
// the next round.
struct FrameServer::Pending {
  enum Kind { kWrite, kCloseClients, kStop, kRestart };
  Kind kind = kWrite;
  std::chrono::steady_clock::time_point due;
  PeerAction action;
  std::uint64_t client = 0;  // 0: every client
  std::uint64_t seq = 0;     // 0: not counted by Sync (handler answers)
};

FrameServer::FrameServer(std::uint16_t port) : m_port(port) {
  int fds[2];
  // Non-blocking on both ends: the loop can drain the pipe until it is empty without hanging, and
  // Wake cannot block on a full pipe.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("FrameServer: pipe2 failed");
  }
  m_wakeRead = fds[0];
  m_wakeWrite = fds[1];
  Listen();
  // Listen reports failure by leaving m_listenFd at -1. The destructor does not run when a
  // constructor throws, so the pipe has to be closed here.
  if (m_listenFd < 0) {
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    throw std::runtime_error("FrameServer: cannot listen on port " + std::to_string(port));
  }
  m_thread = std::thread(&FrameServer::Loop, this);
}

// The thread must be joined before anything is freed. After that nobody else uses the lists, so
// they are emptied without the lock; commands still waiting are discarded, not carried out.
FrameServer::~FrameServer() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_quit = true;
  }
  Wake();
  m_thread.join();
  for (Client* c : m_clients) {
    ::close(c->fd);
    delete c;
  }
  for (Pending* p : m_pending) {
    delete p;
  }
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
  }
  ::close(m_wakeRead);
  ::close(m_wakeWrite);
}

std::string FrameServer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

void FrameServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_handler = std::move(handler);
}

std::size_t FrameServer::Accepted() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_accepted;
}

bool FrameServer::WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mtx);
  return m_cv.wait_for(lock, timeout, [&] { return m_accepted >= count; });
}

std::size_t FrameServer::BadFrames() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_badFrames;
}

// Binds and listens; on the constructor's thread, later on the loop thread.
void FrameServer::Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  // Lets Restart bind the same port again while connections of the earlier listener still linger
  // in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(m_port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // With port 0 the kernel picks the port. Reading it back into m_port makes it known to callers
  // and gives Restart the same number to bind.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_listenFd = fd;
}

// The byte only makes poll return. A failed write on a full pipe does no harm, since a full pipe
// is readable and wakes the loop as well.
void FrameServer::Wake() {
  const char byte = 1;
  (void)!::write(m_wakeWrite, &byte, 1);
}

// The delay counts from this call, not from when the loop sees the entry. client stays 0, so the
// write goes to every client connected when it runs.
void FrameServer::Push(const PeerAction& action) {
  auto* p = new Pending();
  p->kind = Pending::kWrite;
  p->due = std::chrono::steady_clock::now() + action.delay;
  p->action = action;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Numbering and queueing under one lock keep the sequence numbers in the order of the queue.
    p->seq = ++m_queued;
    m_pending.push_back(p);
  }
  Wake();
}

void FrameServer::WriteRaw(const std::string& bytes) {
  PeerAction raw;
  raw.frames.push_back(bytes);
  Push(raw);
}

void FrameServer::CloseClients() { RunCommand(Pending::kCloseClients); }

void FrameServer::Stop() { RunCommand(Pending::kStop); }

void FrameServer::Restart() { RunCommand(Pending::kRestart); }

// Queues a command for the loop thread and waits until it was carried out.
void FrameServer::RunCommand(int kind) {
  auto* p = new Pending();
  p->kind = static_cast<Pending::Kind>(kind);
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    p->seq = ++m_queued;
    m_pending.push_back(p);
  }
  Wake();
  Sync();
}

// The target is fixed at entry, so commands queued later do not lengthen the wait: with m_queued
// at 5 it waits for m_done to reach 5. The loop thread is what advances m_done, so a handler,
// which runs on that thread, must not wait here.
void FrameServer::Sync() {
  std::unique_lock<std::mutex> lock(m_mtx);
  const std::uint64_t target = m_queued;
  m_cv.wait(lock, [&] { return m_done >= target || m_quit; });
}

void FrameServer::Loop() {
  std::uint64_t nextId = 1;
  for (;;) {
    // -1 lets poll sleep until a descriptor is ready, which is right when nothing is pending.
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      if (m_quit) {
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      for (const Pending* p : m_pending) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(p->due - now).count();
        // The cast drops fractions, so one is added to keep poll from returning just before the
        // due time and spinning: 12.6 ms becomes 12, then 13. The earliest due entry decides the
        // timeout.
        const int ms = wait < 0 ? 0 : static_cast<int>(wait) + 1;
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({m_wakeRead, POLLIN, 0});
    const bool listening = m_listenFd >= 0;
    if (listening) {
      fds.push_back({m_listenFd, POLLIN, 0});
    }
    // From here on fds[i] belongs to m_clients[i - firstClient]. A client accepted below is
    // appended at the end, so the pairing holds, and it is first polled in the next round.
    const std::size_t firstClient = fds.size();
    for (const Client* c : m_clients) {
      fds.push_back({c->fd, POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents != 0) {
      char drain[64];
      // The bytes carry no information, as the commands are in m_pending; several wakes may
      // collapse into one round.
      while (::read(m_wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (listening && fds[1].revents != 0) {
      // One connection is taken per round; others waiting keep the listening socket readable, so
      // the next poll returns at once.
      const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Without this the kernel could hold back small writes and merge them, which would defeat
        // the separate and split styles.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto* c = new Client();
        c->id = nextId++;
        c->fd = fd;
        m_clients.push_back(c);
        {
          std::lock_guard<std::mutex> lock(m_mtx);
          ++m_accepted;
        }
        m_cv.notify_all();
      }
    }
    // Read from the clients that were polled; a client may be dropped while
    // reading, so work on a copy of the ids.
    std::vector<std::uint64_t> readable;
    for (std::size_t i = firstClient; i < fds.size(); ++i) {
      if (fds[i].revents != 0) {
        readable.push_back(m_clients[i - firstClient]->id);
      }
    }
    for (std::uint64_t id : readable) {
      auto it = std::find_if(m_clients.begin(), m_clients.end(), [&](Client* c) { return c->id == id; });
      if (it != m_clients.end()) {
        HandleReadable(**it);
      }
    }
    RunDue();
  }
}

// Does one read, then cuts off every complete frame; poll reports the client again if more bytes
// wait. A read of 0 bytes means the client closed. The client may be deleted here, so the caller
// must not use the reference afterwards.
void FrameServer::HandleReadable(Client& client) {
  char buf[64 * 1024];
  const ssize_t n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  bool drop = n <= 0;
  if (!drop) {
    client.inbound.append(buf, static_cast<std::size_t>(n));
  }
  while (!drop && client.inbound.size() >= 4) {
    const std::uint32_t length = LengthAt(client.inbound.data());
    // Checked before waiting for the body, so a huge length is refused at once. A length of 0
    // would remove nothing from inbound and repeat this loop forever.
    if (length < 4 || length > kMaxPeerFrame) {
      std::lock_guard<std::mutex> lock(m_mtx);
      ++m_badFrames;
      drop = true;
      break;
    }
    if (client.inbound.size() < length) {
      break;
    }
    std::string frame = client.inbound.substr(0, length);
    client.inbound.erase(0, length);
    m_frames.Add(frame);
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      // Copied under the lock and called without it, so a handler may itself call SetHandler or
      // Push, which take m_mtx.
      handler = m_handler;
    }
    if (!handler) {
      continue;
    }
    PeerAction action = handler(frame);
    if (action.frames.empty() && !action.close_after) {
      continue;
    }
    auto* p = new Pending();
    p->kind = Pending::kWrite;
    // Even an answer without delay is queued, so reading never waits for a delay; RunDue sends it
    // at the end of this round. If the client is gone by then, its id matches nobody and the
    // answer is dropped.
    p->due = std::chrono::steady_clock::now() + action.delay;
    p->action = std::move(action);
    p->client = client.id;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pending.push_back(p);
  }
  if (drop) {
    const std::uint64_t id = client.id;
    ::close(client.fd);
    auto it = std::find_if(m_clients.begin(), m_clients.end(), [&](Client* c) { return c->id == id; });
    delete *it;
    m_clients.erase(it);
  }
}

// Carries out every pending command whose time has come, in queue order.
void FrameServer::RunDue() {
  for (;;) {
    Pending* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      const auto now = std::chrono::steady_clock::now();
      // Takes the first entry already due, so a delayed one is overtaken: with A due in 50 ms and
      // B due now, B runs first. The lock is released before the work because writes may block and
      // split writes sleep.
      auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](Pending* p) { return p->due <= now; });
      if (it == m_pending.end()) {
        return;
      }
      next = *it;
      m_pending.erase(it);
    }
    switch (next->kind) {
      case Pending::kWrite:
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
          Client* c = m_clients[i];
          if (next->client == 0 || next->client == c->id) {
            Execute(next->action, c->fd);
            if (next->action.close_after) {
              ::close(c->fd);
              delete c;
              m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
              // The next client has moved into slot i. At i = 0 the unsigned index wraps round and
              // the loop's increment brings it back to 0.
              --i;
            }
          }
        }
        break;
      case Pending::kCloseClients:
      case Pending::kStop:
        for (Client* c : m_clients) {
          ::close(c->fd);
          delete c;
        }
        m_clients.clear();
        if (next->kind == Pending::kStop && m_listenFd >= 0) {
          ::close(m_listenFd);
          // -1 makes the loop leave the listening socket out of poll and tells Restart that there
          // is something to reopen.
          m_listenFd = -1;
        }
        break;
      case Pending::kRestart:
        if (m_listenFd < 0) {
          Listen();
        }
        break;
    }
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      if (next->seq != 0) {
        m_done = std::max(m_done, next->seq);
      }
    }
    m_cv.notify_all();
    delete next;
  }
}

void FrameServer::Execute(const PeerAction& action, int fd) {
  std::string all;
  for (const std::string& f : action.frames) {
    all += f;
  }
  switch (action.style) {
    case WriteStyle::kSeparate:
      for (const std::string& f : action.frames) {
        WriteAll(fd, f.data(), f.size());
      }
      break;
    case WriteStyle::kCoalesced:
      WriteAll(fd, all.data(), all.size());
      break;
    case WriteStyle::kSplit: {
      std::size_t from = 0;
      for (std::size_t cut : action.cuts) {
        // Cuts that do not advance or lie at or past the end are skipped, and each byte is still
        // sent once: 10 bytes with cuts 3, 3, 12, 6 go out as 0-3, 3-6 and 6-10. The pauses hold
        // up the loop thread, so other clients wait too.
        if (cut <= from || cut >= all.size()) {
          continue;
        }
        WriteAll(fd, all.data() + from, cut - from);
        std::this_thread::sleep_for(kSplitPause);
        from = cut;
      }
      WriteAll(fd, all.data() + from, all.size() - from);
      break;
    }
  }
}

}  // namespace vqtest
