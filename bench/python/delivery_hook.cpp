// A benchmark hook in the benchmark's own build of the module tamber
// (target tamber_bench, build/bench/python; never in the user's): hands ready
// native bars to the module's strategy object one by one, through the same
// virtual on_bar the backtest calls, so the delivery path (payload, topic,
// interpreter lock, call of the Python callable) is timed without the
// engine. It closes a stretch of bars after every `symbols` of them, as the
// replay does after a day's. backtest_bench.py calls it through ctypes.
//
// Threads: called from Python with the interpreter lock held (ctypes.PyDLL);
// the lock is released around the deliveries, as the run function does.
// Returns 0, or -1 without a strategy object, for a bad argument or while
// the interpreter exits.
#include <Python.h>

#include <boost/python/errors.hpp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bizreqrsp/records/records.h"
#include "python/module_state.h"
#include "python/py_gate.h"

extern "C" __attribute__((visibility("default"))) int tamber_bench_deliver_bars(int symbols, int bars) {
  if (tamber::pStrategy == nullptr || symbols <= 0 || bars < 0) return -1;
  std::vector<Bar> ready(static_cast<size_t>(symbols));
  for (int i = 0; i < symbols; ++i) {
    Bar& bar = ready[static_cast<size_t>(i)];
    std::memset(&bar, 0, sizeof bar);
    char symbol[sizeof bar.symbol];
    std::snprintf(symbol, sizeof symbol, "SH.%06d", 600000 + i);
    VQApi::CopyText(bar.symbol, symbol);
    VQApi::CopyText(bar.frequency, "1d");
    bar.bob = bar.eob = 1262620800.0;
    bar.open = bar.high = 10.0f;
    bar.close = bar.low = 10.5f;
    bar.pre_close = 9.9f;
    bar.volume = 100000.0;
    bar.amount = 1000000.0;
  }
  Strategy* strategy = tamber::pStrategy;
  tamber::RunScope scope;
  try {
    tamber::BlockingCall unlocked;
    // A stretch of `symbols` bars at a time, closed as the replay closes a
    // day's.
    for (int i = 0; i < bars; ++i) {
      strategy->on_bar(&ready[static_cast<size_t>(i % symbols)]);
      if ((i + 1) % symbols == 0) tamber::GiveBackKeptLock();
    }
  } catch (const boost::python::error_already_set&) {
    PyErr_Clear();  // the interpreter is exiting
    return -1;
  }
  return 0;
}
