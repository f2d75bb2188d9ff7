// FrameServer: a framed TCP server on loopback that plays the vendor's data
// and subscription servers in tests.
//
// It listens on 127.0.0.1 at a port chosen at run time (or a given one),
// accepts any number of clients, cuts each client's byte stream into frames by
// the 4-byte big-endian length prefix (which counts itself) and records every
// frame whole. Each frame goes to the handler, whose PeerAction says what to
// answer: frames written back after an optional delay, one write per frame,
// all frames coalesced into one write, or the bytes split at given points
// with pauses between the pieces; or silence. Tests can also push unsolicited
// frames or raw bytes to every client, drop the clients, stop listening and
// listen again on the same port. A frame with a length below 4 or above
// kMaxPeerFrame closes that client's connection and counts as a bad frame.
//
// Threads: one server thread does all socket work (accept, read, write) and
// runs the handler; every public member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/collector.h"

namespace vqtest {

// Largest frame the server accepts from a client.
constexpr std::uint32_t kMaxPeerFrame = 64u * 1024u * 1024u;

// A frame: the body behind its 4-byte big-endian total length.
std::string RawFrame(const std::string& body);

// How a list of frames is written to the socket.
enum class WriteStyle {
  kSeparate,   // one write per frame
  kCoalesced,  // all frames in a single write
  kSplit,      // all bytes, cut at `cuts` (byte offsets), with pauses between
};

struct PeerAction {
  std::vector<std::string> frames;     // written in order; none = silence
  std::chrono::milliseconds delay{0};  // wait before writing
  WriteStyle style = WriteStyle::kSeparate;
  std::vector<std::size_t> cuts;  // offsets for kSplit
  bool close_after = false;       // drop the connection afterwards

  static PeerAction Silence() { return PeerAction(); }
  static PeerAction Reply(std::string frame) {
    PeerAction a;
    a.frames.push_back(std::move(frame));
    return a;
  }
};

class FrameServer {
 public:
  using Handler = std::function<PeerAction(const std::string& frame)>;

  // Listens on 127.0.0.1:port; port 0 picks a free one.
  explicit FrameServer(std::uint16_t port = 0);
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;
  ~FrameServer();

  std::uint16_t port() const { return m_port; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // Sets what the server answers; without a handler it stays silent.
  void SetHandler(Handler handler);

  // Every frame received so far, whole, in arrival order.
  const Collector& frames() const { return m_frames; }
  // Clients accepted so far (counting every connection, also closed ones).
  std::size_t Accepted() const;
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Frames rejected for their length.
  std::size_t BadFrames() const;

  // Writes frames to every connected client (unsolicited push).
  void Push(const PeerAction& action);
  // Writes raw bytes to every connected client.
  void WriteRaw(const std::string& bytes);
  // Closes every client connection; keeps listening.
  void CloseClients();
  // Stops listening and closes every client connection.
  void Stop();
  // Listens again on the same port after Stop().
  void Restart();
  // Waits until every command queued before this call was carried out.
  void Sync();

 private:
  struct Client;
  struct Pending;
  void Loop();
  void Listen();
  void Wake();
  void RunCommand(int kind);
  void HandleReadable(Client& client);
  void Execute(const PeerAction& action, int fd);
  void RunDue();

  std::uint16_t m_port = 0;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  Collector m_frames;
  std::thread m_thread;

  // m_mtx guards everything below.
  mutable std::mutex m_mtx;
  std::condition_variable m_cv;
  Handler m_handler;
  int m_listenFd = -1;
  std::vector<Client*> m_clients;
  std::vector<Pending*> m_pending;
  std::size_t m_accepted = 0;
  std::size_t m_badFrames = 0;
  std::uint64_t m_queued = 0;
  std::uint64_t m_done = 0;
  bool m_quit = false;
};

}  // namespace vqtest
