/*
 * Builds a client whose single generated id both names the pull pipe it listens on and fills the
 * routing detail of its requests.
 */
#include "peers/relay_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace vqtest {

namespace {

// A GUID-shaped id unique in this process and among processes.
std::string ClientId() {
  static std::atomic<unsigned> counter{0};
  char text[40];
  // Process 4660 gets 00001234-0000-4000-8000-000000000001 first: the pid separates processes, the
  // counter separates clients within one.
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", static_cast<unsigned>(::getpid()),
                counter.fetch_add(1) + 1);
  return text;
}

}  // namespace

RelayClient::RelayClient(std::string url, const std::string& pushPrefix)
    : m_url(std::move(url)), m_id(ClientId()), m_pull(pushPrefix + m_id) {}

std::optional<std::string> RelayClient::Send(const std::string& frame, int timeout_ms) const {
  return PipeRequest(m_url, frame, timeout_ms);
}

BEC::RequestDetail RelayClient::Detail(int type, int subType) const {
  BEC::RequestDetail detail;
  detail.type = type;
  detail.subType = subType;
  detail.clientId = m_id;
  detail.pipeId = m_id;
  return detail;
}

}  // namespace vqtest
