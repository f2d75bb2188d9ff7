/*
 * Two pipe servers that acknowledge each message they can decode with the same reply detail.
 * ResultCollector routes frames through its packet script and stores the decoded result under the
 * mutex before it builds the reply, so a sender holding its reply finds the result in Results().
 * ResultAcknowledger shares only atomics between its workers and its readers.
 */
#include "peers/result_collector.h"

namespace vqtest {

ResultCollector::ResultCollector(const std::string& url) : m_peer(url) {
  m_script.On("master", "master", [this](envelope::Packet& request) {
    PProtocol::BackResult result = request.get<PProtocol::BackResult>("req");
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_results.push_back(std::move(result));
    }
    m_cv.notify_all();
    envelope::Packet reply = ReplyTo(request);
    BEC::ResponseDetail detail;
    detail.type = 5;
    detail.code = 0;
    reply.put("ipc", detail);
    return PeerAction::Reply(EncodeFrame(reply));
  });
  m_peer.SetHandler(m_script.Handler());
}

// The predicate is tested under the lock before any wait, so results that came earlier count and a
// count of 0 returns true at once.
bool ResultCollector::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mtx);
  return m_cv.wait_for(lock, timeout, [&] { return m_results.size() >= count; });
}

std::vector<PProtocol::BackResult> ResultCollector::Results() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_results;
}

namespace {

vqpipe::ReplyServer::Config AcknowledgerConfig(const std::string& url) {
  vqpipe::ReplyServer::Config config;
  config.url = url;
  config.workers = 2;
  config.name = "result acknowledger";
  return config;
}

}  // namespace

ResultAcknowledger::ResultAcknowledger(const std::string& url)
    : m_server(AcknowledgerConfig(url),
               [this](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) { Answer(request, reply); }) {
  // Started in the body, when every member, m_error included, is initialised, since a worker may
  // call Answer() from here on.
  m_error = m_server.Start();
}

void ResultAcknowledger::Answer(vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
  envelope::Packet header;
  try {
    header.decodeHeader(request.data(), request.size());
  } catch (const std::runtime_error&) {
    request.LeaveUnanswered();
    return;
  }
  m_last_size = request.size();
  request.Release();
  envelope::Packet answer = ReplyTo(header);
  BEC::ResponseDetail detail;
  detail.type = 5;
  detail.code = 0;
  answer.put("ipc", detail);
  const std::string frame = EncodeFrame(answer);
  reply.Assign(frame.data(), frame.size());
  // Raised after m_last_size is stored, so whoever sees the new count never reads a size older
  // than this message's.
  ++m_count;
}

}  // namespace vqtest
