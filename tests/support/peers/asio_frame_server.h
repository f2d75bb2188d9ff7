// AsioFrameServer: a framed TCP server on loopback built on Boost.Asio, so it
// builds wherever the relay does, Windows included, where FrameServer's
// POSIX sockets do not. It plays the vendor's data and subscription servers
// for tests of the relay program there.
//
// It listens on 127.0.0.1 at a port chosen at run time, accepts any number
// of clients, cuts each client's stream into frames by the 4-byte big-endian
// length prefix (which counts itself), records every frame whole and answers
// it with the frames of the handler's PeerAction, written in order (the
// action's delay, write style and close are not carried out). A frame with a
// length below 4 or above kMaxPeerFrame closes that client's connection.
//
// Threads: one server thread does all socket work and runs the handler;
// every public member may be called from any thread. The destructor closes
// every connection and joins the thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/collector.h"
#include "peers/frame_server.h"

namespace vqtest {

class AsioFrameServer {
 public:
  using Handler = std::function<PeerAction(const std::string& frame)>;

  AsioFrameServer();
  AsioFrameServer(const AsioFrameServer&) = delete;
  AsioFrameServer& operator=(const AsioFrameServer&) = delete;
  ~AsioFrameServer();

  // "127.0.0.1:<port>"
  std::string address() const;
  // Sets what the server answers; without a handler it stays silent.
  void SetHandler(Handler handler);
  // Every frame received so far, whole, in arrival order.
  const Collector& frames() const { return m_frames; }
  // Clients accepted so far (closed ones included).
  std::size_t Accepted() const;
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Client;
  void Accept();
  void ReadFrame(std::shared_ptr<Client> client);
  void Answer(const std::shared_ptr<Client>& client, const std::string& frame);

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::uint16_t m_port = 0;
  Collector m_frames;
  Collector m_accepted;                          // one item per accepted client
  std::vector<std::weak_ptr<Client>> m_clients;  // server thread only
  // m_mtx guards the handler.
  mutable std::mutex m_mtx;
  Handler m_handler;
  std::thread m_thread;
};

}  // namespace vqtest
