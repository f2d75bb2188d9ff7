// Clients that keep a request server busy with large requests, in a process
// of their own (the program vq_large_sender): each sends the request over a
// req0 socket of its own, waits for the reply (any reply, or a second) and
// sends again at once. With several of them a server always has connections
// in the middle of a message, which is what its stop must cope with.
//
// A process of their own, since nng 1.5.2 can hang for good in a client too
// once its server ends the connection in the middle of a large message: the
// clients are killed, never closed.
//
// Threads: one test thread uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "peers/child_process.h"

namespace vqtest {

class LargeSenders {
 public:
  // Starts `count` clients sending `request` to url.
  LargeSenders(const std::string& url, int count, const std::string& request);
  LargeSenders(const LargeSenders&) = delete;
  LargeSenders& operator=(const LargeSenders&) = delete;
  ~LargeSenders() { End(); }

  // Whether `sent` requests have been handed to nng, by all clients
  // together, within the time (a large request goes out slowly on a busy
  // machine).
  bool WaitForSent(std::size_t sent, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whether the program still runs.
  bool Running() { return m_process && m_process->Running(); }
  // What the program wrote on standard error (why it did not send).
  std::string Errors() const { return m_process ? m_process->Stderr() : std::string(); }
  // Kills the clients.
  void End();

 private:
  std::unique_ptr<ChildProcess> m_process;
};

}  // namespace vqtest
