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
// Beside them, what the stop tests of the servers share: the request, the
// rounds and the moments of the stop.
//
// Threads: one test thread uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "peers/child_process.h"
#include "test_env.h"

namespace vqtest {

// Large enough that a connection spends most of its time in the middle of
// a message; smaller under a sanitizer, whose build copies far slower.
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
constexpr std::size_t kLargeRequestBytes = std::size_t(24) << 20;
#else
constexpr std::size_t kLargeRequestBytes = std::size_t(60) << 20;
#endif

// Clients a stop test starts.
constexpr int kStopSenders = 4;
// How long a stop may take: far more than the settling of the connections
// it waits for, far less than a stop test's time limit.
constexpr std::chrono::milliseconds kStopBound{20000};

// An envelope packet of about `bytes` to a servant and function no server
// has ("pp", "nosuchfunction"), which a server decodes and answers with an
// empty or error reply.
std::string LargeUnknownRequest(std::size_t bytes);

// Rounds of a stop test to run: VQ_STOP_ROUNDS when set (to try many), else
// `rounds`, or `sanitized` in a sanitizer's slower build.
int StopRounds(int rounds, int sanitized);

// When in `round` a stop test signals its server: a different moment of
// the traffic each round, 0.3 to 1.5 s in.
std::chrono::milliseconds StopMoment(int round);

// The last lines of a long log.
std::string LogTail(const std::string& text);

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
