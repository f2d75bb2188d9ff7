// ChildProcess: one of the project's programs run as a child of a test, with
// HOME at the test's temporary folder, extra environment entries, and its
// standard output and standard error kept in files of that folder.
//
// Threads: one test thread uses it. The destructor kills the child (SIGKILL;
// TerminateProcess under Windows) and reaps it when it still runs.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vqtest {

class ChildProcess {
 public:
  // Starts `program` with `args` (not counting the program itself); `env`
  // entries replace or add to the test's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status (0 to 255), or -1 when it has not ended within the time
  // or died by a signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Running();
  void Kill();
  // The child's process id (as the system lists it).
  unsigned long Id() const;
#ifndef _WIN32
  // Sends `sig` to the child (when it still runs); Wait then tells how it
  // ended.
  void Signal(int sig);
#endif

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the standard error holds `needle`.
  bool WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool Exited();

  std::string m_stdoutPath;
  std::string m_stderrPath;
#ifdef _WIN32
  void* m_process = nullptr;  // the child's process handle
  bool m_killed = false;      // ended by Kill: Wait reports -1, as for a signal
#else
  pid_t m_pid = -1;
#endif
  int m_status = 0;
  bool m_done = false;
};

}  // namespace vqtest
