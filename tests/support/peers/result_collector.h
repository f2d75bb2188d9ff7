// ResultCollector: the backtest result collector of the tests. It listens on
// a request/reply pipe, acknowledges every "master"/"master" message with a
// reply detail of type 5 and code 0 (as the collector does), and keeps the
// PProtocol::BackResult each one carries, decoded.
//
// Threads: the reply peer's thread decodes and stores; every public member
// may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "wire/BaseStreamO.h"

namespace vqtest {

class ResultCollector {
 public:
  explicit ResultCollector(const std::string& url);
  ResultCollector(const ResultCollector&) = delete;
  ResultCollector& operator=(const ResultCollector&) = delete;

  // 0 when listening, else nng's error code.
  int error() const { return m_peer.error(); }
  // Waits until at least count results arrived; false when the time ran out.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  std::vector<PProtocol::BackResult> Results() const;

 private:
  mutable std::mutex m_mtx;
  mutable std::condition_variable m_cv;
  std::vector<PProtocol::BackResult> m_results;
  PacketScript m_script;
  PipeReplyPeer m_peer;  // last: its thread stops before the rest goes
};

}  // namespace vqtest
