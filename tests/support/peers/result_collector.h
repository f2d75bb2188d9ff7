// ResultCollector: the backtest result collector of the tests. It listens on
// a request/reply pipe, acknowledges every "master"/"master" message with a
// reply detail of type 5 and code 0 (as the collector does), and keeps the
// PProtocol::BackResult each one carries, decoded.
//
// ResultAcknowledger: the same acknowledgement at the least cost, for
// benchmarks that time the kit's hand-over rather than the collector's
// work: it reads only the envelope's header, in place in the received
// message, keeps nothing of the result but its size, and answers. A frame
// whose header does not decode is left unanswered.
//
// Threads: the reply peer's threads decode, store and answer; every public
// member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "pipeprotocol/reply_server.h"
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
  // The frames received, as they came.
  std::vector<std::string> Frames() const { return m_peer.requests().Items(); }

 private:
  mutable std::mutex m_mtx;
  mutable std::condition_variable m_cv;
  std::vector<PProtocol::BackResult> m_results;
  PacketScript m_script;
  PipeReplyPeer m_peer;  // last: its thread stops before the rest goes
};

class ResultAcknowledger {
 public:
  explicit ResultAcknowledger(const std::string& url);
  ResultAcknowledger(const ResultAcknowledger&) = delete;
  ResultAcknowledger& operator=(const ResultAcknowledger&) = delete;

  // 0 when listening, else nng's error code.
  int error() const { return m_error; }
  // Messages acknowledged so far.
  std::size_t count() const { return m_count.load(); }
  // The size in bytes of the last message acknowledged.
  std::size_t last_size() const { return m_last_size.load(); }

 private:
  void Answer(vqpipe::Request& request, vqpipe::ReplyBuffer& reply);

  std::atomic<std::size_t> m_count{0};
  std::atomic<std::size_t> m_last_size{0};
  vqpipe::ReplyServer m_server;  // last: stopped before the rest goes
  int m_error = 0;
};

}  // namespace vqtest
