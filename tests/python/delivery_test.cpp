// Callback delivery of the module's strategy with an embedded interpreter and
// order entry on an injected bar map (the way a backtest drives it): orders
// placed from inside the bar delivery call back before they return, and a
// callable that raises leaves the account complete.
#include <Python.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "python/module_state.h"
#include "python/py_gate.h"
#include "test_env.h"

extern "C" PyObject* PyInit_tamber();

// The embedded interpreter keeps its objects in arenas of its own, which the
// leak checker does not search: what they hold looks lost at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3.11\nleak:boost::python::\nleak:libboost_python311\n";
}

namespace {

constexpr int64_t kDay1 = 1577894400000;  // 2020-01-02 00:00 +08:00
constexpr int64_t kAfternoon = 52200000;  // 14:30

// The interpreter with the module built in, imported, and a callable that
// records every topic; the order callback raises when `raise_on_order`.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    PyImport_AppendInittab("tamber", &PyInit_tamber);
    Py_InitializeEx(0);
    ASSERT_EQ(PyRun_SimpleString("import tamber\n"
                                 "seen = []\n"
                                 "raise_on_order = False\n"
                                 "def callback(topic, payload):\n"
                                 "    seen.append(topic)\n"
                                 "    if topic == 'data.api.Bar':\n"
                                 "        order = tamber.COrder()\n"
                                 "        order.symbol = payload.symbol\n"
                                 "        order.volume = 100\n"
                                 "        order.side = 1\n"
                                 "        order.position_effect = 1\n"
                                 "        order.order_type = 1\n"
                                 "        order.order_style = 1\n"
                                 "        placed = tamber.py_vqi_place_order(order)\n"
                                 "        seen.append('placed %d %s' % (placed.status, placed.order_id))\n"
                                 "    if topic == 'core.api.Order' and raise_on_order:\n"
                                 "        raise ValueError('from the order callback')\n"
                                 "tamber.py_vqi_set_data_callback(callback)\n"),
              0);
    ASSERT_NE(tamber::pStrategy, nullptr);
    runtime = VQApi::GQueueMgrWrap::GetUserApi()->GetImplement(tamber::pStrategy);
    ASSERT_NE(runtime, nullptr);
    runtime->set_mode(2);
    runtime->set_backtest_config("2020-01-02", "2020-01-10", 1000000.0, 1.0, 0.0003, 0.0, 1, 1);
    runtime->subscribe("SH.600000", "1d", false);
    runtime->AddDefaultAccount();
    Cash& cash = *runtime->shared_cash;
    cash.cum_inout = cash.available = cash.balance = 1000000.0;
    bar = std::make_shared<Bar>();
    std::memset(bar.get(), 0, sizeof(Bar));
    VQApi::CopyText(bar->symbol, "SH.600000");
    VQApi::CopyText(bar->frequency, "1d");
    bar->bob = kDay1 / 1000.0;
    bar->close = 10.0f;
    runtime->Replay().PutBar(kDay1, bar);
    runtime->SetBacktestTime(kDay1, kDay1 + kAfternoon);
  }

  void TearDown() override {
    runtime.reset();
    // The exit hook releases everything the module holds, as at the
    // interpreter's exit.
    EXPECT_EQ(PyRun_SimpleString("import atexit\natexit._run_exitfuncs()\n"), 0);
    EXPECT_EQ(tamber::pStrategy, nullptr);
  }

  // The bar callback as the backtest makes it: on the strategy's thread,
  // without the interpreter lock.
  void DeliverBar() {
    PyThreadState* state = PyEval_SaveThread();
    tamber::pStrategy->on_bar(bar.get());
    PyEval_RestoreThread(state);
  }

  std::string Seen() {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* text =
        PyRun_String("' | '.join(seen)", Py_eval_input, PyModule_GetDict(main), PyModule_GetDict(main));
    EXPECT_NE(text, nullptr);
    const std::string result = text != nullptr ? PyUnicode_AsUTF8(text) : "";
    Py_XDECREF(text);
    return result;
  }

  std::shared_ptr<VQApi::ImplementInterface> runtime;
  std::shared_ptr<Bar> bar;
};

TEST_F(Delivery, OrderFromTheBarCallbackCallsBackBeforeItReturns) {
  DeliverBar();
  EXPECT_EQ(Seen(), "data.api.Bar | core.api.Order | core.api.ExecRpt | placed 3 2");
  const VQApi::StockPosition* position = runtime->GetAccountMgr(nullptr)->GetPosition("SH.600000", 1);
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->volume, 100);
}

TEST_F(Delivery, CallableThatRaisesLeavesTheAccountComplete) {
  ASSERT_EQ(PyRun_SimpleString("raise_on_order = True\n"), 0);
  testing::internal::CaptureStderr();
  DeliverBar();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("ValueError: from the order callback"), std::string::npos) << printed;
  // The report still came and the order call returned normally.
  EXPECT_EQ(Seen(), "data.api.Bar | core.api.Order | core.api.ExecRpt | placed 3 2");
  const VQApi::StockPosition* position = runtime->GetAccountMgr(nullptr)->GetPosition("SH.600000", 1);
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->volume, 100);
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// On the run thread, a bar delivery leaves the interpreter lock held for the
// next one; an order call from inside still releases and takes it again, and
// the lock goes back at the stretch's end or when the run's blocking call
// ends.
TEST_F(Delivery, BarDeliveriesOnTheRunThreadKeepTheLockUntilTheStretchEnds) {
  {
    tamber::RunScope scope;
    tamber::BlockingCall unlocked;
    EXPECT_FALSE(PyGILState_Check());
    tamber::pStrategy->on_bar(bar.get());
    EXPECT_TRUE(PyGILState_Check());
    tamber::pStrategy->on_bar(bar.get());
    EXPECT_TRUE(PyGILState_Check());
    tamber::GiveBackKeptLock();
    EXPECT_FALSE(PyGILState_Check());
    tamber::GiveBackKeptLock();  // nothing kept: nothing to do
    tamber::pStrategy->on_bar(bar.get());
    EXPECT_TRUE(PyGILState_Check());
  }
  EXPECT_TRUE(PyGILState_Check());
  EXPECT_EQ(Seen(),
            "data.api.Bar | core.api.Order | core.api.ExecRpt | placed 3 2 | "
            "data.api.Bar | core.api.Order | core.api.ExecRpt | placed 3 3 | "
            "data.api.Bar | core.api.Order | core.api.ExecRpt | placed 3 4");
  // Off the run thread nothing is kept.
  DeliverBar();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// The exit hook closes the gate while the timer thread delivers as fast as
// it may (every millisecond, the shortest period): the deliveries in
// progress end, no later one starts, and the hook returns (TearDown checks
// it released the strategy object).
TEST_F(Delivery, ExitHookEndsBackToBackTimerDeliveries) {
  ASSERT_EQ(PyRun_SimpleString("ticks = 0\n"
                               "def on_timer(topic, payload):\n"
                               "    global ticks\n"
                               "    ticks += 1\n"
                               "tamber.py_vqi_set_data_callback(on_timer)\n"
                               "tamber.py_vqi_set_timer(1)\n"),
            0);
  // The timer thread delivers while this one waits without the interpreter,
  // taking it back only to read the count.
  long ticks = 0;
  PyThreadState* state = PyEval_SaveThread();
  const bool delivered = vqtest::Eventually([&] {
    PyEval_RestoreThread(state);
    PyObject* count = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "ticks");
    ticks = count != nullptr ? PyLong_AsLong(count) : -1;
    state = PyEval_SaveThread();
    return ticks < 0 || ticks >= 100;
  });
  PyEval_RestoreThread(state);
  ASSERT_TRUE(delivered) << ticks << " deliveries";
  ASSERT_GE(ticks, 100);
}

}  // namespace
