// The end of a backtest by SIGTERM or SIGINT, in order.
//
// By default either signal ends the process at once, and with it every log
// line not yet written: the lines the replay holds in its batch until the
// day ends, and those queued for the log writer. While a RunSignals lives,
// each of the two signals whose action is that default is caught instead:
// the handler only notes the signal (Caught); the run's poll sees it and
// ends the run as at an error, which writes the run's lines (the runtime's
// Run syncs the logger when a run ended early). When the last RunSignals
// goes, the signals' actions are put back and a signal caught meanwhile is
// raised again, so the process still ends as the signal asked (exit status
// 128 + the signal's number), its lines written. A signal that has a
// handler of its own (Python's for Ctrl-C) is left to that handler.
//
// Threads: any thread may make one (a run's thread does, for the run);
// guards nest across threads, the first installs the handlers and the last
// restores them under one lock. The handler runs on whichever thread the
// signal reaches and touches nothing but one lock-free atomic.
#pragma once

namespace VQApi {

class RunSignals {
 public:
  RunSignals();
  // Restores the signals' actions when it is the last guard, then raises a
  // signal caught meanwhile.
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // The signal caught since the first guard came (SIGTERM or SIGINT), or 0.
  static int Caught();
  // "SIGTERM", "SIGINT" or "a signal".
  static const char* Name(int sig);
};

}  // namespace VQApi
