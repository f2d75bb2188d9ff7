/*
 * Runs a chain of asynchronous operations on one thread: each accept starts a client's first read
 * and the next accept, and each whole frame is recorded, answered and followed by the next read. A
 * pending read's handler holds the shared_ptr that keeps its client alive, while m_clients holds
 * weak ones just for closing. When an operation fails its chain stops, which is how the destructor
 * gets the thread to end.
 */
#include "peers/asio_frame_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "wire/frame.h"

namespace vqtest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct AsioFrameServer::Client {
  explicit Client(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  unsigned char prefix[VQApi::kFramePrefixSize] = {};
  std::string frame;
};

AsioFrameServer::AsioFrameServer() : m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  m_port = m_acceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the context has no work.
  Accept();
  m_thread = std::thread([this] { m_io.run(); });
}

AsioFrameServer::~AsioFrameServer() {
  // Posted because the sockets belong to the server thread. Closing them completes the pending
  // operations with an error, and their handlers start no new ones.
  asio::post(m_io, [this] {
    error_code ignored;
    m_acceptor.close(ignored);
    for (const std::weak_ptr<Client>& weak : m_clients) {
      if (std::shared_ptr<Client> client = weak.lock()) {
        client->socket.close(ignored);
      }
    }
  });
  m_thread.join();  // run() ends once nothing is pending
}

std::string AsioFrameServer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

void AsioFrameServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_handler = std::move(handler);
}

std::size_t AsioFrameServer::Accepted() const { return m_accepted.Count(); }

bool AsioFrameServer::WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_accepted.WaitFor(count, timeout);
}

void AsioFrameServer::Accept() {
  m_acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) {
      return;  // closed
    }
    auto client = std::make_shared<Client>(std::move(socket));
    m_clients.push_back(client);
    m_accepted.Add("");
    ReadFrame(client);
    Accept();
  });
}

void AsioFrameServer::ReadFrame(std::shared_ptr<Client> client) {
  asio::async_read(
      client->socket, asio::buffer(client->prefix), [this, client](const error_code& ec, std::size_t) {
        if (ec) {
          return;
        }
        const std::uint32_t length = VQApi::ReadFrameLength(reinterpret_cast<const char*>(client->prefix));
        // The length counts the prefix: 4 is a frame without a body, and 10 leaves 6 bytes to
        // read. Checked before the resize, so a bad length allocates nothing.
        if (length < VQApi::kFramePrefixSize || length > kMaxPeerFrame) {
          error_code ignored;
          client->socket.close(ignored);
          return;
        }
        client->frame.assign(reinterpret_cast<const char*>(client->prefix), VQApi::kFramePrefixSize);
        client->frame.resize(length);
        asio::async_read(
            client->socket,
            asio::buffer(&client->frame[VQApi::kFramePrefixSize], length - VQApi::kFramePrefixSize),
            [this, client](const error_code& error, std::size_t) {
              if (error) {
                return;
              }
              m_frames.Add(client->frame);
              Answer(client, client->frame);
              ReadFrame(client);
            });
      });
}

void AsioFrameServer::Answer(const std::shared_ptr<Client>& client, const std::string& frame) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Copied so that the handler runs without the lock and may itself call SetHandler.
    handler = m_handler;
  }
  if (!handler) {
    return;
  }
  for (const std::string& reply : handler(frame).frames) {
    error_code ignored;
    // Blocks the server thread until written, so replies keep their order but other clients wait.
    // A failed write is left for the next read to notice.
    asio::write(client->socket, asio::buffer(reply), ignored);
  }
}

}  // namespace vqtest
