// The module tamber: its entry point, its one strategy object, the function
// table and the functions that set up, run, stop and pace the strategy,
// convert text and report versions, times and result texts. The query and
// order functions are in py_queries.cpp, the value classes in py_values.cpp.
//
// Lifecycle: importing the module creates the strategy object (which starts
// the SDK), defines the functions and classes and registers an exit hook.
// The object lives until a run fails or the interpreter exits: the exit hook
// closes the gate to Python (py_gate.h), stops the timer and any live run,
// drops the callable and the class handles, and destroys the object, which
// releases the SDK, all before the interpreter finalises.
#include <cxxabi.h>

#include <boost/python.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "biz/ImplementInterface.h"
#include "biz/SettingsCheck.h"
#include "cutil/encoder.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "python/module_state.h"
#include "python/py_checked.h"
#include "python/py_docs.h"
#include "python/py_gate.h"
#include "python/py_queries.h"
#include "python/py_values.h"

namespace tamber {

namespace bp = boost::python;

MyStrategy* pStrategy = nullptr;

MyStrategy* GetInstance() {
  if (pStrategy == nullptr) pStrategy = new MyStrategy();
  return pStrategy;
}

void FreeInstance() {
  if (pStrategy == nullptr) return;
  std::unique_ptr<MyStrategy> strategy(pStrategy);
  pStrategy = nullptr;
  strategy->DropCallable();
  // The destructor joins the timer and waits for the engines: without the
  // lock, so a delivery waiting for it can finish.
  Py_BEGIN_ALLOW_THREADS;
  strategy.reset();
  Py_END_ALLOW_THREADS;
}

AccountArg::AccountArg(const bp::object& account) {
  if (account.is_none()) return;
  bp::extract<std::string> text(account);
  if (!text.check()) {
    PyErr_SetString(PyExc_TypeError, "an account must be a str or None");
    bp::throw_error_already_set();
  }
  m_text = GbkArg(text());
  m_none = false;
}

void RaiseRuntime(const std::string& text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message != nullptr) {
    PyErr_SetObject(PyExc_RuntimeError, message);
    Py_DECREF(message);
  }
  bp::throw_error_already_set();
  throw std::logic_error("unreachable");  // throw_error_already_set does not return
}

void RaiseStatus(int status) {
  int code = status;
  RaiseRuntime(get_error(code));
}

namespace {

// ---- Run control -----------------------------------------------------------

// In backtest mode, refuses a period the run cannot replay (none set,
// ends that do not read as dates, a start after the end, a start not before
// today or an end after it), with the kit's range text and why.
void CheckBacktestRange() {
  std::shared_ptr<VQApi::ImplementInterface> runtime = VQApi::RuntimeOf(pStrategy);
  if (!runtime || !runtime->IsBackTestStrategy()) return;
  const VQApi::StrategyPara* para = runtime->GetRunningPara();
  const std::string start = VQApi::FieldText(para->start_time);
  const std::string end = VQApi::FieldText(para->end_time);
  const std::string why =
      start.empty() && end.empty()
          ? ": no backtest period is set: py_vqi_set_backtest_config(start, end, initial_cash, "
            "commission_ratio, option_ratio, option_flag, cache_mode) sets it before py_vqi_run"
          : VQApi::BacktestRangeFault(start.c_str(), end.c_str());
  if (why.empty()) return;
  int code = VQApi::kErrBacktestTimeRange;
  RaiseRuntime(std::string(get_error(code)) + ": \"" + start + "\" .. \"" + end + "\"" + why);
}

// The run's poll (on the run thread, lock not held): a signal that arrived
// meanwhile (Ctrl-C) runs its Python handler here; the exception it raises
// (KeyboardInterrupt) ends the run like one of the callable.
void PollSignals() {
  DeliveryPass pass;
  if (!pass.open()) return;
  PyLock lock;
  if (RunErrorKept()) return;
  if (PyErr_CheckSignals() != 0) ReportCallbackError();
}

// The run's warnings, as RuntimeWarning through the warnings module (on the
// run thread, lock not held). A filter that turns them into errors ends the
// run with that error.
void WarnPython(const std::string& text) {
  DeliveryPass pass;
  if (!pass.open()) return;
  PyLock lock;
  if (RunErrorKept()) return;
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) ReportCallbackError();
}

constexpr char kRunInProgress[] =
    "py_vqi_run: a run is already in progress; one run at a time: this call is refused and the run in "
    "progress goes on";

void py_vqi_run() {
  if (pStrategy == nullptr) return;
  if (RunInProgress()) RaiseRuntime(kRunInProgress);
  CheckBacktestRange();
  pStrategy->BeginRun();
  std::weak_ptr<VQApi::ImplementInterface> runtime;
  if (std::shared_ptr<VQApi::ImplementInterface> held = VQApi::RuntimeOf(pStrategy)) {
    held->run_poll = &PollSignals;
    held->run_warning = &WarnPython;
    held->run_bars_delivered = &GiveBackKeptLock;
    runtime = held;
  }
  RunScope scope([runtime](const std::string& why) {
    if (std::shared_ptr<VQApi::ImplementInterface> held = runtime.lock()) held->EndRun(why);
  });
  int code = 0;
  std::string failure;
  bool threw = false;
  {
    BlockingCall unlocked;
    try {
      code = pStrategy->run();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
      threw = true;
    } catch (...) {
      failure = "an exception that is not a std::exception";
      threw = true;
    }
  }
  if (pStrategy != nullptr) pStrategy->EndRun();  // gone when the exit hook freed it meanwhile
  if (threw) {
    PySys_WriteStderr("running error: %.900s\n", failure.c_str());
    FreeInstance();
  }
  if (scope.RestoreKeptError()) bp::throw_error_already_set();
  if (threw) RaiseRuntime("running error: " + failure);
  if (code != 0) RaiseStatus(code);
}

bool py_vqi_init() {
  if (pStrategy == nullptr) return true;
  BlockingCall unlocked;
  pStrategy->on_init();
  return false;
}

void py_vqi_stop() {
  if (pStrategy == nullptr) return;
  BlockingCall unlocked;
  pStrategy->stop();
}

void py_vqi_poll() {
  if (pStrategy == nullptr) return;
  BlockingCall unlocked;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

// ---- Callbacks, timer, settings, subscriptions ----------------------------

void py_vqi_set_data_callback(const bp::object& callable) {
  if (pStrategy != nullptr) pStrategy->SetCallable(callable.ptr());
}

void py_vqi_set_timer(int period_ms) {
  if (period_ms < 1) {
    PyErr_SetString(PyExc_ValueError,
                    ("py_vqi_set_timer: period_ms = " + std::to_string(period_ms) +
                     "; allowed: a whole number of milliseconds of at least 1 (1000 is once a second)")
                        .c_str());
    bp::throw_error_already_set();
  }
  if (pStrategy != nullptr) pStrategy->set_timer(period_ms);
}

void py_vqi_set_token(const std::string& user, const std::string& password) {
  if (pStrategy != nullptr) pStrategy->set_token(user.c_str(), password.c_str());
}

void py_vqi_set_user_token(const std::string& token) {
  if (pStrategy != nullptr) pStrategy->set_user_token(token.c_str());
}

void py_vqi_set_strategy_id(const std::string& strategy_id) {
  if (pStrategy == nullptr) return;
  pStrategy->set_strategy_id(GbkArgAt(strategy_id, "py_vqi_set_strategy_id(): the strategy id").c_str());
}

// A setting the kit cannot run with (biz/SettingsCheck.h), refused at the
// call with ValueError.
void RaiseIfRefused(const std::string& fault) {
  if (fault.empty()) return;
  PyErr_SetString(PyExc_ValueError, ("py_vqi_" + fault).c_str());
  bp::throw_error_already_set();
}

void py_vqi_set_mode(int mode) {
  RaiseIfRefused(VQApi::ModeFault(mode));
  if (pStrategy != nullptr) pStrategy->set_mode(mode);
}

void py_vqi_set_cache(int cache_mode) {
  if (pStrategy != nullptr) pStrategy->set_cache(cache_mode);
}

void py_vqi_set_backtest_config(const std::string& start, const std::string& end, double initial_cash,
                                double commission_ratio, double option_ratio, int option_flag,
                                int cache_mode) {
  RaiseIfRefused(
      VQApi::BacktestConfigFault(start.c_str(), end.c_str(), initial_cash, commission_ratio, cache_mode));
  if (pStrategy == nullptr) return;
  pStrategy->set_backtest_config(start.c_str(), end.c_str(), initial_cash, commission_ratio, option_ratio,
                                 option_flag, cache_mode);
}

void py_vqi_set_srv_cache(int flag) { set_server_cache(flag); }
void py_vqi_set_pipe(const std::string& address) { set_pipe(address.c_str()); }
void py_vqi_set_serv_addr(const std::string& address) { set_serv_addr(address.c_str()); }

// A RuntimeWarning at the caller's line (lock held); a filter that makes it
// an error raises it.
void WarnCaller(const std::string& text) {
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) bp::throw_error_already_set();
}

void py_vqi_schedule(const std::string& date_rule, const std::string& time_rule) {
  RaiseIfRefused(VQApi::ScheduleFault(date_rule.c_str(), time_rule.c_str()));
  const std::string never = VQApi::ScheduleNeverFires(time_rule.c_str());
  if (!never.empty()) WarnCaller("py_vqi_" + never);
  if (pStrategy != nullptr) pStrategy->schedule(date_rule.c_str(), time_rule.c_str());
}

int py_vqi_subscribe(const std::string& symbols, const std::string& frequency, bool unsubscribe_previous) {
  if (pStrategy == nullptr) return 0;
  std::shared_ptr<VQApi::ImplementInterface> runtime = VQApi::RuntimeOf(pStrategy);
  if (runtime && runtime->IsBackTestStrategy() && RunInProgress() && pStrategy->BarsLoading()) {
    WarnCaller("py_vqi_subscribe(\"" + symbols + "\", \"" + frequency +
               "\"): this backtest has loaded its bars already: the subscription takes effect only in the "
               "next run; subscribe before py_vqi_run or when the callable receives \"init\"");
  }
  BlockingCall unlocked;
  return pStrategy->subscribe(symbols.c_str(), frequency.c_str(), unsubscribe_previous);
}

int py_vqi_unsubscribe(const std::string& symbols, const std::string& frequency) {
  if (pStrategy == nullptr) return 0;
  BlockingCall unlocked;
  return pStrategy->unsubscribe(symbols.c_str(), frequency.c_str());
}

// ---- Time, versions, texts -------------------------------------------------

long long py_vqi_now() { return BaseUtilT::getlongtime(); }
long long py_vqi_now_plus() { return pStrategy != nullptr ? pStrategy->now() : 0; }
std::string py_vqi_get_version() { return get_version(); }

bp::object py_vqi_strerror(int code) { return Utf8Str(get_error(code)); }

bp::object py_vqi_gbk2utf(const std::string& text) { return Utf8Str(vqbase::Encoder::gbk2utf8(text)); }
bp::object py_vqi_utf2gbk(const std::string& text) { return Utf8Str(vqbase::Encoder::utf82gbk(text)); }

int greet(const std::string& text) {
  bp::import("sys").attr("stdout").attr("write")(Utf8Str(text + "\n"));
  return 0;
}
std::string greet2(const std::string&) { return "hello"; }

void NoOp() {}
bp::list py_vqi_history_ticks(const std::string&, const std::string&, const std::string&, int,
                              const std::string&, bool, const std::string&) {
  return bp::list();
}
bp::list py_vqi_history_ticks_n(const std::string&, int, const std::string&, int, const std::string&, bool,
                                const std::string&) {
  return bp::list();
}

// ---- Exit ------------------------------------------------------------------

bool g_stopRunAtExit = false;

void StopWhileReleased() {
  if (pStrategy == nullptr) return;
  pStrategy->StopTimer();
  if (g_stopRunAtExit) pStrategy->stop();  // ends a live run still going on another thread
}

PyObject* ExitHook(PyObject*, PyObject*) {
  g_stopRunAtExit = RunInProgress();
  CloseGate(&StopWhileReleased);
  DropKeptError();
  DropDeliveryObjects();
  FreeInstance();
  ReleaseValueClasses();
  Py_RETURN_NONE;
}

PyMethodDef g_exitHookDef = {"_tamber_exit", &ExitHook, METH_NOARGS, nullptr};

void RegisterExitHook() {
  bp::object hook(bp::handle<>(PyCFunction_New(&g_exitHookDef, nullptr)));
  bp::import("atexit").attr("register")(hook);
}

void RegisterFunctions() {
  Def("greet", greet);
  Def("greet2", greet2);
  Def("py_vqi_set_data_callback", py_vqi_set_data_callback);
  Def("py_vqi_cancel_all_orders", py_vqi_cancel_all_orders);
  Def("py_vqi_cancel_orders", NoOp);
  Def("py_vqi_cancel_order", py_vqi_cancel_order);
  Def("py_vqi_close_all_positions", py_vqi_close_all_positions);
  Def("py_vqi_current", py_vqi_current);
  Def("py_vqi_del_parameters", NoOp);
  Def("py_vqi_gbk2utf", py_vqi_gbk2utf);
  Def("py_vqi_get_accounts", py_vqi_get_accounts);
  Def("py_vqi_get_account_info", NoOp);
  Def("py_vqi_get_c_version", py_vqi_get_version);
  Def("py_vqi_get_cash", py_vqi_get_cash);
  Def("py_vqi_get_concept", py_vqi_get_concept);
  Def("py_vqi_get_constituents", py_vqi_get_constituents);
  Def("py_vqi_get_continuous_contracts", NoOp);
  Def("py_vqi_get_dividends", NoOp);
  Def("py_vqi_get_dividends_snapshot", NoOp);
  Def("py_vqi_get_execution_reports", py_vqi_get_execution_reports);
  Def("py_vqi_get_ext_errormsg", NoOp);
  Def("py_vqi_get_fundamentals", py_vqi_get_fundamentals);
  Def("py_vqi_get_fundamentals_n", NoOp);
  Def("py_vqi_get_fuzzy_match_instrumentInfos", NoOp);
  Def("py_vqi_get_history_instruments", NoOp);
  Def("py_vqi_get_industry", py_vqi_get_industry);
  Def("py_vqi_get_instrumentInfos", NoOp);
  Def("py_vqi_get_instruments", NoOp);
  Def("py_vqi_get_next_trading_date", py_vqi_get_next_trading_date);
  Def("py_vqi_get_orders", py_vqi_get_orders);
  Def("py_vqi_get_positions", py_vqi_get_positions);
  Def("py_vqi_get_previous_trading_date", py_vqi_get_previous_trading_date);
  Def("py_vqi_get_sector", py_vqi_get_sector);
  Def("py_vqi_get_serv_addr", NoOp);
  Def("py_vqi_get_symbols", NoOp);
  Def("py_vqi_get_trading_dates", py_vqi_get_trading_dates);
  Def("py_vqi_get_unfinished_orders", py_vqi_get_unfinished_orders);
  Def("py_vqi_get_version", py_vqi_get_version);
  Def("py_vqi_history_bars", py_vqi_history_bars);
  Def("py_vqi_history_bars2", py_vqi_history_bars2);
  Def("py_vqi_history_bars_n", py_vqi_history_bars_n);
  Def("py_vqi_history_ticks", py_vqi_history_ticks);
  Def("py_vqi_history_ticks_n", py_vqi_history_ticks_n);
  Def("py_vqi_init", py_vqi_init);
  Def("py_vqi_log", NoOp);
  Def("py_vqi_now", py_vqi_now);
  Def("py_vqi_now_plus", py_vqi_now_plus);
  Def("py_vqi_place_order", py_vqi_place_order);
  Def("py_vqi_poll", py_vqi_poll);
  Def("py_vqi_run", py_vqi_run);
  Def("py_vqi_schedule", py_vqi_schedule);
  Def("py_vqi_set_apitoken", py_vqi_set_token);
  Def("py_vqi_set_backtest_config", py_vqi_set_backtest_config);
  Def("py_vqi_set_event_callback", py_vqi_set_data_callback);
  Def("py_vqi_set_srv_cache", py_vqi_set_srv_cache);
  Def("py_vqi_set_mode", py_vqi_set_mode);
  Def("py_vqi_set_cache", py_vqi_set_cache);
  Def("py_vqi_set_serv_addr", py_vqi_set_serv_addr);
  Def("py_vqi_set_strategy_id", py_vqi_set_strategy_id);
  Def("py_vqi_set_user_token", py_vqi_set_user_token);
  Def("py_vqi_set_pipe", py_vqi_set_pipe);
  Def("py_vqi_set_symbols", NoOp);
  Def("py_vqi_set_timer", py_vqi_set_timer);
  Def("py_vqi_set_token", py_vqi_set_token);
  Def("py_vqi_set_version", NoOp);
  Def("py_vqi_stop", py_vqi_stop);
  Def("py_vqi_strerror", py_vqi_strerror);
  Def("py_vqi_subscribe", py_vqi_subscribe);
  Def("py_vqi_unsubscribe", py_vqi_unsubscribe);
  Def("py_vqi_utf2gbk", py_vqi_utf2gbk);
}

}  // namespace

void InitModule() {
  // The interpreter lock exists from start-up on (Python 3.7 and later), so
  // native threads may take it for callbacks without further set-up.
  GetInstance();
  bp::docstring_options no_docs(false, false, false);
  bp::scope().attr("__doc__") = ModuleDoc();
  RegisterFunctions();
  CheckFunctions(bp::scope(), &FunctionDoc);
  DefineValueClasses();
  RegisterExitHook();
}

}  // namespace tamber

BOOST_PYTHON_MODULE(tamber) { tamber::InitModule(); }

// The library's load and unload lines.
__attribute__((constructor)) static void TamberLoaded() {
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "externsion before_main \n");
}
__attribute__((destructor)) static void TamberUnloaded() {
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "linux externsion over\n");
}
