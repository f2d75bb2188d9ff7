/*
 * Starts a program with its output sent to files and follows it until it is reaped. Exited polls
 * without blocking and records the end in m_status and m_done; Running, Wait, Kill and Signal all
 * go through it first, so a child that has been reaped is not waited for or signalled again. The
 * Windows and POSIX halves keep the same contract: 127 for a program that cannot be run, -1 for a
 * timeout or a kill.
 */
#include "peers/child_process.h"

#ifdef _WIN32
#include <windows.h>

#include "windows/LaunchProcess.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <thread>

#include "test_env.h"

namespace vqtest {

namespace {

// The test's environment with HOME at its temporary folder and `env` applied,
// as "name=value" entries.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  // Later assignments win: the test's own environment, then HOME, then `env`, which can therefore
  // replace HOME too.
  std::map<std::string, std::string> entries;
  auto add = [&entries](const std::string& entry) {
    // Searching from 1 skips a leading '=': "=C:=C:\dir" splits into the name "=C:" and the value
    // "C:\dir".
    const std::size_t eq = entry.find('=', 1);  // Windows keeps "=C:=C:\..." entries
    if (eq != std::string::npos) {
      entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  };
#ifdef _WIN32
  if (char* block = ::GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
      add(e);
    }
    ::FreeEnvironmentStringsA(block);
  }
#else
  for (char** e = environ; *e != nullptr; ++e) {
    add(*e);
  }
#endif
  entries["HOME"] = TempHome();
  for (const auto& [name, value] : env) {
    entries[name] = value;
  }
  std::vector<std::string> text;
  for (const auto& [name, value] : entries) {
    text.push_back(name + "=" + value);
  }
  return text;
}

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Running() { return !Exited(); }

unsigned long ChildProcess::Id() const {
#ifdef _WIN32
  return ::GetProcessId(static_cast<HANDLE>(m_process));
#else
  return static_cast<unsigned long>(m_pid);
#endif
}

std::string ChildProcess::Stdout() const { return FileText(m_stdoutPath); }
std::string ChildProcess::Stderr() const { return FileText(m_stderrPath); }

bool ChildProcess::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  return Eventually([&] { return Stderr().find(needle) != std::string::npos; }, timeout);
}

#ifdef _WIN32

namespace {

// A file the child writes as its standard output or error.
HANDLE InheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The sharing flags let the test read the file while the child still has it open for writing.
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : m_stdoutPath(TempHome() + "\\" + UniqueName("stdout") + ".txt"),
      m_stderrPath(TempHome() + "\\" + UniqueName("stderr") + ".txt") {
  std::string commandLine = VQApi::QuoteArgument(program);
  for (const std::string& arg : args) {
    commandLine += " " + VQApi::QuoteArgument(arg);
  }
  std::string block;
  for (const std::string& entry : ChildEnvironment(env)) {
    block += entry;
    block.push_back('\0');
  }
  // The block is a run of null-terminated entries; this extra null ends it.
  block.push_back('\0');
  const HANDLE out = InheritableFile(m_stdoutPath);
  const HANDLE err = InheritableFile(m_stderrPath);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  if (::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       block.data(), nullptr, &startup, &started)) {
    ::CloseHandle(started.hThread);
    // Kept open until Exited has read the exit code through it.
    m_process = started.hProcess;
  } else {
    m_status = 127;  // as a POSIX child that cannot run the program
    m_done = true;
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
}

bool ChildProcess::Exited() {
  if (m_done) {
    return true;
  }
  if (::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    ::CloseHandle(m_process);
    m_process = nullptr;
    // Cut to the 0 to 255 of a POSIX status: 259 becomes 3.
    m_status = static_cast<int>(code & 0xFF);
    m_done = true;
  }
  return m_done;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!Eventually([this] { return Exited(); }, timeout)) {
    return -1;
  }
  return m_killed ? -1 : m_status;
}

void ChildProcess::Kill() {
  // A child that ended by itself keeps its own status and is not marked as killed.
  if (Exited()) {
    return;
  }
  ::TerminateProcess(m_process, 1);
  ::WaitForSingleObject(m_process, INFINITE);
  m_killed = true;
  // Collects the exit code and closes the handle.
  Exited();
}

#else

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : m_stdoutPath(TempHome() + "/" + UniqueName("stdout") + ".txt"),
      m_stderrPath(TempHome() + "/" + UniqueName("stderr") + ".txt") {
  // These strings own the text that argv and envp point into, so they must live until the fork.
  // The arrays are built before it because the child of a threaded process should not allocate.
  std::vector<std::string> envText = ChildEnvironment(env);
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
  // In the child: a file that cannot be opened leaves that stream where the test's own goes.
  // execve returns only on failure, and _exit then skips the test's exit handlers.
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

bool ChildProcess::Exited() {
  // Also keeps a pid of -1 away from waitpid and kill, where it would mean any child or every
  // process.
  if (m_done || m_pid <= 0) {
    return true;
  }
  // Gives 0 while the child runs. A match reaps it and frees the pid for reuse, so m_done must
  // stop later calls.
  if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
    m_done = true;
  }
  return m_done;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // Returned before m_status is looked at: its initial 0 would read as a clean exit.
  if (!Eventually([this] { return Exited(); }, timeout)) {
    return -1;
  }
  return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

// SIGKILL cannot be caught, so the blocking wait ends. It stores the signal in m_status, which
// makes a later Wait give -1.
void ChildProcess::Kill() {
  if (Exited()) {
    return;
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, &m_status, 0);
  m_done = true;
}

void ChildProcess::Signal(int sig) {
  // Until it is reaped, even an ended child holds its pid, so the signal cannot reach another
  // process.
  if (!Exited()) {
    ::kill(m_pid, sig);
  }
}

#endif

}  // namespace vqtest
