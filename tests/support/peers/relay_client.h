// RelayClient: a client of the quote relay as the SDK is one: a client id
// (GUID-like, unique per client), requests over the relay's request pipe
// carrying a BEC::RequestDetail under "ipc" (type, subtype, and the client id
// in tags 4 and 5, as the SDK writes them), and a pull pipe at the push
// prefix followed by the client id, where the relay pushes real-time frames.
//
// Threads: Request may be called from several threads at once (each request
// uses a socket of its own); the pull peer collects on its own thread.
#pragma once

#include <optional>
#include <string>

#include "peers/pipe_peers.h"
#include "wire/BaseStreamO.h"

namespace vqtest {

class RelayClient {
 public:
  // url: the relay's request pipe; pushPrefix: where client pull pipes
  // listen ("ipc:///" for the relay's default; tests use their own folder).
  RelayClient(std::string url, const std::string& pushPrefix);

  const std::string& id() const { return m_id; }
  const Collector& pushes() const { return m_pull.messages(); }

  // A request frame: the request id, servant and function, the routing
  // detail under "ipc" and `req` under "req" (left out when `req` is null).
  template <class Req>
  std::string Frame(int type, int subType, int id, const std::string& servant, const std::string& func,
                    const Req* req) const {
    envelope::Packet packet;
    packet.setRequestId(id);
    packet.setServantName(servant);
    packet.setFuncName(func);
    packet.put("ipc", Detail(type, subType));
    if (req != nullptr) {
      packet.put("req", *req);
    }
    std::string frame;
    packet.encode(frame);
    return frame;
  }

  // Sends one frame and returns the reply's bytes; nothing when none came
  // within the time-out.
  std::optional<std::string> Send(const std::string& frame, int timeout_ms = 10000) const;

  BEC::RequestDetail Detail(int type, int subType) const;

 private:
  std::string m_url;
  std::string m_id;
  PipePullPeer m_pull;
};

}  // namespace vqtest
