// Small helpers of the Windows layer's tests.
#pragma once

#include <windows.h>

#include <string>

namespace wintest {

// Sets an environment variable for the rest of the test; `value` null removes it.
inline void SetVariable(const char* name, const char* value) {
  ::_putenv_s(name, value != nullptr ? value : "");
  ::SetEnvironmentVariableA(name, value);
}

// Restores an environment variable's value when it goes out of scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const DWORD size = ::GetEnvironmentVariableA(name, nullptr, 0);
    had_ = size > 0;
    if (had_) {
      old_.assign(size, '\0');
      old_.resize(::GetEnvironmentVariableA(name, &old_[0], size));
    }
    SetVariable(name, value);
  }
  ~ScopedVariable() { SetVariable(name_, had_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

inline bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Sends the console's Ctrl-C to the process `id`, as a user's Ctrl-C in its
// console does: this process joins that console for the moment (it leaves
// its own; a process has at most one) and ignores the event itself from
// then on. False when the event could not be sent.
inline bool SendCtrlC(DWORD id) {
  ::FreeConsole();
  if (!::AttachConsole(id)) return false;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
  ::FreeConsole();
  return sent;
}

// The folder of this test program, without a final "\".
inline std::string ProgramFolder() {
  char name[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, name, MAX_PATH);
  std::string path(name, length);
  return path.substr(0, path.rfind('\\'));
}

}  // namespace wintest
