// Starting a program of the kit on Windows, and the quoting its command line
// needs.
//
// LaunchProcess starts `application` with `command_line` (CreateProcessA: no
// inherited handles, a new console without a window, shown normally, the
// caller's environment and current folder). The command line is copied into
// a buffer of its own size, so no length is cut short here (Windows itself
// refuses lines over 32767 characters, which is then reported as a failure).
// The started program is neither waited for nor stopped; the handles the
// start returns are closed at once. Returns non-zero on success; on failure
// 0, with the system's message for the error (trailing line ends and blanks
// removed) in `error`, which is left alone on success.
//
// QuoteArgument gives one argument in the form Windows programs split their
// command line by: unchanged when it has no blank, tab, line end or quote
// and is not empty; otherwise within quotes, with a quote escaped as \" and
// the backslashes before a quote or before the closing quote doubled.
//
// Any thread may call both; they keep no state.
#pragma once

#include <string>

int LaunchProcess(const std::string& application, const std::string& command_line, std::string& error);

namespace VQApi {

std::string QuoteArgument(const std::string& argument);

}  // namespace VQApi
