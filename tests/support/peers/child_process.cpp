#include "peers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_env.h"

extern char** environ;

namespace vqtest {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : m_stdoutPath(TempHome() + "/" + UniqueName("stdout") + ".txt"),
      m_stderrPath(TempHome() + "/" + UniqueName("stderr") + ".txt") {
  std::map<std::string, std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  entries["HOME"] = TempHome();
  for (const auto& [name, value] : env) {
    entries[name] = value;
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : entries) {
    envText.push_back(name + "=" + value);
  }
  std::vector<std::string> argText = args;
  argText.insert(argText.begin(), program);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (std::string& a : argText) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  for (std::string& e : envText) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  m_pid = ::fork();
  if (m_pid == 0) {
    const int out = ::open(m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
    }
    if (err >= 0) {
      ::dup2(err, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Exited() {
  if (m_done || m_pid <= 0) {
    return true;
  }
  if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
    m_done = true;
  }
  return m_done;
}

bool ChildProcess::Running() { return !Exited(); }

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!Eventually([this] { return Exited(); }, timeout)) {
    return -1;
  }
  return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::Kill() {
  if (Exited()) {
    return;
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, &m_status, 0);
  m_done = true;
}

std::string ChildProcess::Stdout() const { return FileText(m_stdoutPath); }
std::string ChildProcess::Stderr() const { return FileText(m_stderrPath); }

bool ChildProcess::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  return Eventually([&] { return Stderr().find(needle) != std::string::npos; }, timeout);
}

}  // namespace vqtest
