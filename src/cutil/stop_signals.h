// The requests to end a program in order: SIGTERM and SIGINT under Linux;
// under Windows the console's Ctrl-C, Ctrl-Break and close events and the
// log-off and shut-down events. The local data server and the quote relay
// both stop on them: they close what they hold, write a last log line and
// exit with 0, where the default action would kill them mid-write.
//
// BlockStopSignals, called first in main before any thread starts, keeps
// them from ending the process where they land. Under Linux they are blocked
// in every thread (threads inherit the mask) and taken by WaitForStopSignal
// alone, so no handler runs at an arbitrary point. Under Windows a console
// control handler hands the event to WaitForStopSignal; for the events after
// which the system ends the process as soon as the handler returns (close,
// log-off, shut-down) the handler holds on until main has returned, within
// the grace period the system gives.
//
// Threads: BlockStopSignals on the main thread before any other starts;
// WaitForStopSignal on one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace BaseUtilT {

void BlockStopSignals();

// Waits until a stop request comes or `stop` is set (looked at every `poll`).
// The request's name ("SIGTERM", "SIGINT"; under Windows "CTRL_C_EVENT",
// "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT", "CTRL_LOGOFF_EVENT",
// "CTRL_SHUTDOWN_EVENT"), or an empty text when `stop` ended the wait.
std::string WaitForStopSignal(const std::atomic<bool>& stop, std::chrono::milliseconds poll);

}  // namespace BaseUtilT
