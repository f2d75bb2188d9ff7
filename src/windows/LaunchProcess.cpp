/*
 * Starts a program from a ready command line and quotes single arguments for such a line.
 * LaunchProcess passes the line on as given, so the caller must have quoted its parts with
 * QuoteArgument beforehand. When the start fails, SystemMessage turns the error code into text.
 */
#include "windows/LaunchProcess.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace {

// FormatMessageA allocates its buffer with LocalAlloc, so it must be released with LocalFree, not
// delete.
struct LocalFreer {
  void operator()(char* buffer) const { ::LocalFree(buffer); }
};

// The system's text for `code`, without its trailing line end; "error " and
// the number when the system has no text for it.
std::string SystemMessage(DWORD code) {
  char* raw = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed to
  // fill them.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, LANG_USER_DEFAULT, reinterpret_cast<char*>(&raw), 0, nullptr);
  std::unique_ptr<char, LocalFreer> buffer(raw);
  if (length == 0 || !buffer) return "error " + std::to_string(code);
  std::string text(buffer.get(), length);
  const size_t end = text.find_last_not_of(" \t\r\n");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

int LaunchProcess(const std::string& application, const std::string& command_line, std::string& error) {
  STARTUPINFOA startup;
  ::ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;

  // CreateProcessA may write into the command line: it gets a copy.
  std::vector<char> line(command_line.begin(), command_line.end());
  // The vector holds only the characters, and CreateProcessA needs a terminated string.
  line.push_back('\0');

  PROCESS_INFORMATION process;
  ::ZeroMemory(&process, sizeof process);
  const BOOL started =
      ::CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_NEW_CONSOLE | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  if (started == 0) {
    error = SystemMessage(::GetLastError());
    return 0;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return started;
}

namespace VQApi {

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (size_t i = 0;; ++i) {
    // Backslashes are counted first because their meaning depends on what follows. One before a
    // quote becomes three and then the quote; one before a letter stays single; one at the end
    // becomes two, so it cannot escape the closing quote.
    size_t backslashes = 0;
    for (; i < argument.size() && argument[i] == '\\'; ++i) ++backslashes;
    if (i == argument.size()) {
      quoted.append(backslashes * 2, '\\');  // they stand before the closing quote
      break;
    }
    if (argument[i] == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace VQApi
