// A client of the local data server for tests: one req0 socket per request,
// dialled to the given address, as the SDK's local-server client does.
#pragma once

#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace vqtest {

// Sends `request` and returns the reply's bytes; nothing when no reply came
// within `timeout_ms` (or the dial kept failing for that long).
inline std::optional<std::string> TermRequest(const std::string& url, const std::string& request,
                                              int timeout_ms = 5000) {
  nng_socket sock;
  if (nng_req0_open(&sock) != 0) return std::nullopt;
  nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, timeout_ms);
  nng_socket_set_ms(sock, NNG_OPT_SENDTIMEO, timeout_ms);
  // The resend interval of req0 would repeat an unanswered request: keep it
  // beyond the time-out, so each request is sent once.
  nng_socket_set_ms(sock, NNG_OPT_REQ_RESENDTIME, timeout_ms * 2);
  std::optional<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int rv;
  while ((rv = nng_dial(sock, url.c_str(), nullptr, 0)) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (rv == 0 && nng_send(sock, const_cast<char*>(request.data()), request.size(), 0) == 0) {
    char* buf = nullptr;
    size_t size = 0;
    if (nng_recv(sock, &buf, &size, NNG_FLAG_ALLOC) == 0) {
      out.emplace(buf, size);
      nng_free(buf, size);
    }
  }
  nng_close(sock);
  return out;
}

}  // namespace vqtest
