// The built vqserver-term run as a child process of a test: its own pipe
// address (VQSERVER_TERM_URL), the running case's own folder as its HOME
// unless another is given (so cases run in one process, in any order or
// repeated, never meet each other's store), standard output and standard
// error kept in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "term_test_client.h"
#include "test_env.h"

extern char** environ;

namespace vqtest {

inline std::string TermProgram() { return BuildDir() + "/src/dataserver/vqserver-term"; }

// The running log of the server under `home`.
inline std::string TermLog(const std::string& home = CaseFolder()) {
  return vqtest::FileText(home + "/.quillmarsh/Log/running-term.log");
}

// How many times `needle` occurs in `text`.
inline std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Waits until the running log under `home` holds `needle` at least `times`
// times: the server writes its log from a thread of its own, so a line may
// land a little after the reply that caused it.
inline bool WaitForTermLogTimes(const std::string& needle, std::size_t times,
                                const std::string& home = CaseFolder()) {
  return Eventually([&] { return CountOf(TermLog(home), needle) >= times; });
}

inline bool WaitForTermLog(const std::string& needle, const std::string& home = CaseFolder()) {
  return WaitForTermLogTimes(needle, 1, home);
}

// The last `bytes` bytes of `text`, marked as cut when longer.
inline std::string TailOf(const std::string& text, std::size_t bytes = 4000) {
  if (text.size() <= bytes) return text;
  return "[... " + std::to_string(text.size() - bytes) + " bytes before]" + text.substr(text.size() - bytes);
}

// How an exchange with the server ended: the reply, and the step it was on
// last (when no reply came, where it gave up or is still stuck).
struct TermExchange {
  std::optional<std::string> reply;
  std::string step;
  bool stuck = false;  // still running when its time was up, left behind
};

// One request on a thread of its own, waited for at most `timeout_ms` plus a
// grace for the close: nng's client can hang for good in its socket's close
// when the server ends a connection in the middle of a message, and a test
// must fail with what it saw rather than outlast ctest's limit. A thread
// still stuck is left behind holding its own copies of what it uses.
inline TermExchange BoundedTermRequest(const std::string& url, const std::string& request, int timeout_ms) {
  struct Shared {
    std::string url, request;
    std::atomic<const char*> step{"starting"};
    std::mutex mtx;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> reply;
  };
  auto shared = std::make_shared<Shared>();
  shared->url = url;
  shared->request = request;
  std::thread exchange([shared, timeout_ms] {
    auto reply = PipeRequest(shared->url, shared->request, timeout_ms, &shared->step);
    std::lock_guard<std::mutex> lock(shared->mtx);
    shared->reply = std::move(reply);
    shared->done = true;
    shared->cv.notify_all();
  });
  constexpr int kCloseGraceMs = 5000;
  std::unique_lock<std::mutex> lock(shared->mtx);
  const bool done = shared->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms + kCloseGraceMs),
                                        [&] { return shared->done; });
  TermExchange out{shared->reply, shared->step.load(), !done};
  lock.unlock();
  if (done) {
    exchange.join();
  } else {
    exchange.detach();
  }
  return out;
}

class TermProcess {
 public:
  TermProcess(std::vector<std::string> args, std::string url, std::string home = CaseFolder())
      : url_(std::move(url)),
        home_(home),
        stdout_path_(TempHome() + "/" + UniqueName("stdout") + ".txt"),
        stderr_path_(TempHome() + "/" + UniqueName("stderr") + ".txt") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("VQSERVER_TERM_URL=", 0) == 0) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + home);
    env_text.push_back("VQSERVER_TERM_URL=" + url_);
    args.insert(args.begin(), TermProgram());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) ::dup2(out, 1);
      const int fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TermProcess() { Kill(); }
  TermProcess(const TermProcess&) = delete;
  TermProcess& operator=(const TermProcess&) = delete;

  // True once the server answers on its pipe (a zero-byte reply to an
  // unknown function); false when it exits, stays silent for `ms` or leaves
  // a probe stuck.
  bool WaitReady(int ms = 10000) {
    PProtocol::QueryReq req;
    const std::string probe = RequestFrame("nosuchfunction", req);
    bool ready = false;
    Eventually(
        [&] {
          if (Exited()) return true;
          // A probe stuck in its close ends the wait: the caller reports.
          const TermExchange exchange = BoundedTermRequest(url_, probe, 200);
          ready = exchange.reply.has_value();
          return ready || exchange.stuck;
        },
        std::chrono::milliseconds(ms));
    return ready;
  }

  // The exit status, or -1 when it has not ended within `ms` (or died by a
  // signal, see TermSignal).
  int Wait(int ms = 10000) {
    if (!Eventually([this] { return Exited(); }, std::chrono::milliseconds(ms))) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // The signal that ended the server, 0 when none did (or it still runs).
  int TermSignal() { return Exited() && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

  // kill -9 and reap, waiting at most `ms` (a process the kernel cannot
  // end is reported on standard error and left).
  void Kill(int ms = 30000) {
    if (pid_ <= 0 || Exited()) return;
    ::kill(pid_, SIGKILL);
    if (!Eventually([this] { return Exited(); }, std::chrono::milliseconds(ms))) {
      std::fprintf(stderr, "vqserver-term (pid %d) did not end within %d ms of SIGKILL\n", int(pid_), ms);
    }
  }

  // One request to the server, bounded as BoundedTermRequest; when no reply
  // came, a failure naming `what` (the test's step), the exchange's last
  // step and the server's state, standard error and log tail.
  ::testing::AssertionResult Request(const std::string& request, int timeout_ms, const std::string& what,
                                     std::string* reply) {
    const TermExchange exchange = BoundedTermRequest(url_, request, timeout_ms);
    if (exchange.reply) {
      *reply = *exchange.reply;
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << what << ": no reply within " << timeout_ms << " ms; the client was "
           << (exchange.stuck ? "still " : "last ") << exchange.step << "\n"
           << Report();
  }

  // The server's state, the tail of its standard error and of its log.
  std::string Report() {
    std::string state;
    if (!Exited()) {
      state = "still running";
    } else if (WIFSIGNALED(status_)) {
      state = "ended by signal " + std::to_string(WTERMSIG(status_));
    } else {
      state = "exited with status " + std::to_string(WEXITSTATUS(status_));
    }
    return "vqserver-term (pid " + std::to_string(pid_) + ") " + state + "; its standard error:\n" +
           TailOf(Stderr()) + "\nits log:\n" + TailOf(TermLog(home_));
  }

  // Sends a signal to the server.
  void Signal(int sig) {
    if (pid_ > 0 && !Exited()) ::kill(pid_, sig);
  }

  // The peak resident memory of the server so far, in bytes, as its kernel
  // records it (VmHWM); 0 when it cannot be read.
  std::size_t PeakResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  std::string Stdout() const { return vqtest::FileText(stdout_path_); }
  std::string Stderr() const { return vqtest::FileText(stderr_path_); }
  const std::string& url() const { return url_; }

 private:
  bool Exited() {
    if (done_ || pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return done_;
  }

  std::string url_;
  std::string home_;
  std::string stdout_path_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

}  // namespace vqtest
