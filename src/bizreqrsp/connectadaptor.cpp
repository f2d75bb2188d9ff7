#include "bizreqrsp/connectadaptor.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bizreqrsp/connectTCP.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/pipeHelper.h"

namespace VQApi {

namespace {

// One registry entry: the link's mode and its transport, which it owns.
struct AdptorCon {
  int mode = kConnTcp;
  std::unique_ptr<Connector> tcp;
  std::thread network;  // the TCP link's network thread
  std::unique_ptr<PipeNode> pipe;
  // The handle once registered; 0 before, so no one can wait on the link.
  std::atomic<int> handle{0};

  // useMtx serialises the TCP sends and the close of this link; a request
  // pipe's sends do not take it (the pipe node runs them side by side and
  // ends them itself when it is stopped).
  std::mutex useMtx;
  std::atomic<bool> closed{false};

  // Stops the transport and, for TCP, waits for its network thread.
  void Close() {
    closed = true;
    if (tcp) {
      tcp->stop();
      if (network.joinable()) {
        network.join();
      }
    }
    if (pipe) {
      pipe->stop();
    }
  }

  ~AdptorCon() {
    if (!closed) {
      Close();
    }
  }
};

struct Registry {
  std::mutex map_mtx;  // guards conn_map
  std::map<int, std::shared_ptr<AdptorCon>> conn_map;
  std::atomic<int> identify{0};
  std::atomic<ConnDownCallback> on_down{nullptr};
};

// Lives for the whole process and is never destroyed, so links can still be
// closed from destructors that run at exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

std::shared_ptr<AdptorCon> Find(int handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.map_mtx);
  auto it = r.conn_map.find(handle);
  return it == r.conn_map.end() ? nullptr : it->second;
}

// Splits "host:port" (optionally "tcp://host:port"); false when malformed.
bool ParseTcpAddress(std::string address, std::string& host, unsigned short& port) {
  static const std::string kScheme = "tcp://";
  if (address.compare(0, kScheme.size(), kScheme) == 0) {
    address.erase(0, kScheme.size());
  }
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  int value = 0;
  try {
    value = std::stoi(address.substr(colon + 1));
  } catch (const std::exception&) {
    return false;
  }
  if (value < 1 || value > 65535) {
    return false;
  }
  host = address.substr(0, colon);
  port = static_cast<unsigned short>(value);
  return true;
}

std::shared_ptr<AdptorCon> OpenTcp(const char* address, ConnRecvCallback callback) {
  std::string host;
  unsigned short port = 0;
  if (!ParseTcpAddress(address, host, port)) {
    AccessLog(kLogError, std::string("bad TCP address: ") + address);
    return nullptr;
  }
  auto entry = std::make_shared<AdptorCon>();
  entry->mode = kConnTcp;
  entry->tcp = std::make_unique<Connector>(host, port);
  entry->tcp->bindResp([callback](const std::string& frame) { bindFunc(frame, callback); });
  // The entry outlives its network thread (Close joins it).
  AdptorCon* link = entry.get();
  entry->tcp->bindDown([link] {
    const ConnDownCallback down = TheRegistry().on_down.load();
    const int handle = link->handle.load();
    if (down != nullptr && handle != 0) down(handle);
  });
  if (!entry->tcp->WaitForCon()) {
    return nullptr;  // never connected: no network thread was started
  }
  entry->network = std::thread(runtcp, entry->tcp.get());
  return entry;
}

std::shared_ptr<AdptorCon> OpenPipe(int mode, const char* address, ConnRecvCallback callback) {
  auto entry = std::make_shared<AdptorCon>();
  entry->mode = mode;
  entry->pipe = std::make_unique<PipeNode>();
  auto processor = [callback](std::string_view message) { bindFunc(message, callback); };
  int rv;
  if (mode == kConnReqPipe) {
    entry->pipe->bindResponseProcessor(processor);
    rv = entry->pipe->startReqMode(address);
  } else {
    entry->pipe->bindPullProcessor(processor);
    rv = entry->pipe->startPullMode(address);
  }
  if (rv != 0) {
    AccessLog(kLogError, std::string("cannot open pipe ") + address + ": " + nng_strerror(rv));
    return nullptr;
  }
  return entry;
}

}  // namespace

void bindFunc(std::string_view message, ConnRecvCallback callback) {
  if (callback != nullptr) {
    callback(message.data(), static_cast<int>(message.size()));
  }
}

void runtcp(Connector* connector) { connector->run(); }

int create_connect(int mode, const char* address, ConnRecvCallback callback) {
  if (address == nullptr) {
    return 0;
  }
  std::shared_ptr<AdptorCon> entry;
  if (mode == kConnTcp) {
    entry = OpenTcp(address, callback);
  } else if (mode == kConnReqPipe || mode == kConnPullPipe) {
    entry = OpenPipe(mode, address, callback);
  }
  if (!entry) {
    return 0;
  }
  Registry& r = TheRegistry();
  const int handle = ++r.identify;
  entry->handle.store(handle);
  std::lock_guard<std::mutex> lock(r.map_mtx);
  r.conn_map.emplace(handle, std::move(entry));
  return handle;
}

void set_link_down_callback(ConnDownCallback callback) { TheRegistry().on_down.store(callback); }

int send(int handle, const char* data, int length) {
  std::shared_ptr<AdptorCon> entry = Find(handle);
  if (!entry || length < 0 || (data == nullptr && length > 0)) {
    return -1;
  }
  switch (entry->mode) {
    case kConnTcp: {
      std::lock_guard<std::mutex> use(entry->useMtx);
      if (entry->closed) {
        return -1;  // closed while this send waited for the link
      }
      auto* frame = new std::vector<char>(data, data + length);
      const int rv = entry->tcp->PostSend(frame);
      delete frame;  // null when the connector took it
      return rv == Connector::kClosed ? -2 : 0;
    }
    case kConnReqPipe:
      // NNG_ECLOSED: the link was closed before or during the exchange.
      return entry->pipe->requestToProcessor(data, static_cast<std::size_t>(length)) == NNG_ECLOSED ? -1 : 0;
    default:
      return entry->closed ? -1 : 0;
  }
}

int get_con_mode(int handle) {
  std::shared_ptr<AdptorCon> entry = Find(handle);
  return entry ? entry->mode : 0;
}

int close_connect(int handle) {
  std::shared_ptr<AdptorCon> entry;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.map_mtx);
    auto it = r.conn_map.find(handle);
    if (it == r.conn_map.end()) {
      return -1;
    }
    entry = std::move(it->second);
    r.conn_map.erase(it);
  }
  std::lock_guard<std::mutex> use(entry->useMtx);
  entry->Close();
  return 0;
}

}  // namespace VQApi
