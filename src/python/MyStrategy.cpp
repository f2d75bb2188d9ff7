#include "python/MyStrategy.h"

#include <boost/python.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "biz/ImplementInterface.h"
#include "cutil/encoder.h"
#include "python/py_gate.h"
#include "python/py_values.h"

namespace tamber {

namespace bp = boost::python;

const char CALLBACK_TYPE_INIT[128] = "init";
const char CALLBACK_TYPE_TICK[128] = "data.api.Tick";
const char CALLBACK_TYPE_BAR[128] = "data.api.Bar";
const char CALLBACK_TYPE_SCHEDULE[128] = "schedule";
const char CALLBACK_TYPE_EXECRPT[128] = "core.api.ExecRpt";
const char CALLBACK_TYPE_ORDER[128] = "core.api.Order";
const char CALLBACK_TYPE_INDICATOR[128] = "core.api.Indicator";
const char CALLBACK_TYPE_CASH[128] = "core.api.Cash";
const char CALLBACK_TYPE_POSITION[128] = "core.api.Position";
const char CALLBACK_TYPE_PARAMETERS[128] = "runtime-config";
const char CALLBACK_TYPE_ERROR[128] = "error";
const char CALLBACK_TYPE_TIMER[128] = "timer";
const char CALLBACK_TYPE_BACKTEST_FINISH[128] = "backtest-finished";
const char CALLBACK_TYPE_STOP[128] = "stop";
const char CALLBACK_TYPE_TRADE_CONNECTED[128] = "td-connected";
const char CALLBACK_TYPE_TRADE_DISCONNECTED[128] = "td-disconnected";
const char CALLBACK_TYPE_DATA_CONNECTED[128] = "md-connected";
const char CALLBACK_TYPE_DATA_DISCONNECTED[128] = "md-disconnected";
const char CALLBACK_TYPE_ACCOUNTSTATUS[128] = "core.api.AccountStatus";

namespace {

constexpr char kNoCallable[] = "call back is none!!!!!!!!!\n";

enum class Out { kNothing, kStdout, kStderr };

// The delivered topics, each made a str once (lock held) and kept until the
// exit hook drops them (DropDeliveryObjects).
enum Topic : int {
  kInit,
  kTick,
  kBar,
  kSchedule,
  kExecRpt,
  kOrder,
  kIndicator,
  kError,
  kTimer,
  kBacktestFinish,
  kStop,
  kTradeConnected,
  kTradeDisconnected,
  kDataConnected,
  kDataDisconnected,
  kAccountStatus,
  kTopicCount
};
const char* const kTopicText[kTopicCount] = {CALLBACK_TYPE_INIT,
                                             CALLBACK_TYPE_TICK,
                                             CALLBACK_TYPE_BAR,
                                             CALLBACK_TYPE_SCHEDULE,
                                             CALLBACK_TYPE_EXECRPT,
                                             CALLBACK_TYPE_ORDER,
                                             CALLBACK_TYPE_INDICATOR,
                                             CALLBACK_TYPE_ERROR,
                                             CALLBACK_TYPE_TIMER,
                                             CALLBACK_TYPE_BACKTEST_FINISH,
                                             CALLBACK_TYPE_STOP,
                                             CALLBACK_TYPE_TRADE_CONNECTED,
                                             CALLBACK_TYPE_TRADE_DISCONNECTED,
                                             CALLBACK_TYPE_DATA_CONNECTED,
                                             CALLBACK_TYPE_DATA_DISCONNECTED,
                                             CALLBACK_TYPE_ACCOUNTSTATUS};
PyObject* g_topicStr[kTopicCount] = {};  // lock held

// The instance that bar deliveries fill again when the callable kept no
// reference to the last one (lock held).
InstanceSlot<CBar> g_barSlot;

// The topic's str, borrowed; null with the error indicator set on failure.
PyObject* TopicStr(Topic topic) {
  if (g_topicStr[topic] == nullptr) g_topicStr[topic] = PyUnicode_InternFromString(kTopicText[topic]);
  return g_topicStr[topic];
}

// A str of bytes that should be UTF-8; what is not becomes U+FFFD, so a
// delivery never fails on a stray byte.
bp::object Str(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

// Calls the callable with (topic, payload); a Python exception it raises is
// reported (ReportCallbackError) and goes no further.
void Call(PyObject* callable, Topic topic, const bp::object& payload) {
  // A spare first slot: a bound method puts its object there instead of
  // copying the arguments (PY_VECTORCALL_ARGUMENTS_OFFSET).
  PyObject* args[3] = {nullptr, TopicStr(topic), payload.ptr()};
  if (args[1] == nullptr) return ReportCallbackError();
  // Held for the call: the callable may replace itself.
  Py_INCREF(callable);
  PyObject* result = PyObject_Vectorcall(callable, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  Py_DECREF(callable);
  if (result == nullptr) return ReportCallbackError();
  Py_DECREF(result);
}

// Whether the missing callable was warned of since one was last set (lock
// held).
bool g_warnedNoCallable = false;

// Lock held: one RuntimeWarning, before the first "call back is none" line
// since a callable was last set.
void WarnNoCallable() {
  if (g_warnedNoCallable) return;
  g_warnedNoCallable = true;
  if (PyErr_WarnEx(PyExc_RuntimeWarning,
                   "no callable is set, so the events of this strategy go nowhere: set one with "
                   "py_vqi_set_data_callback(callable), a function taking (topic, payload)",
                   1) != 0) {
    ReportCallbackError();
  }
}

// Whether a delivery may leave the interpreter lock held for the next one
// (DeliveryLock): only bars, whose stretches the engine closes.
enum class Keep { kNo, kMay };

// One delivery: gate, lock, payload, call. `callable` is read under the lock.
template <class Make>
void Deliver(PyObject* const& callable, Topic topic, Make&& make, Out none_out,
             const char* none_text = kNoCallable, Keep keep = Keep::kNo) {
  DeliveryPass pass;
  if (!pass.open()) return;
  DeliveryLock lock(keep == Keep::kMay);
  if (RunErrorKept()) return;  // the run on this thread ended at the callable's exception
  if (callable == nullptr || callable == Py_None) {
    if (none_out != Out::kNothing) WarnNoCallable();
    if (none_out == Out::kStdout) PySys_WriteStdout("%s", none_text);
    if (none_out == Out::kStderr) PySys_WriteStderr("%s", none_text);
    return;
  }
  try {
    Call(callable, topic, make());
  } catch (const bp::error_already_set&) {
    ReportCallbackError();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    ReportCallbackError();
  }
}

template <class Value>
auto SlotPayload(InstanceSlot<Value>& slot, const typename Value::Native* record) {
  return [&slot, record]() -> bp::object {
    if (record == nullptr) return bp::object();
    return slot.Fill(*record);
  };
}

bp::object NoPayload() { return bp::object(); }
bp::object EmptyText() { return bp::str(""); }

template <class Value, class Record>
auto RecordPayload(const Record* record) {
  return [record]() -> bp::object {
    if (record == nullptr) return bp::object();
    return FromNative<Value>(*record);
  };
}

// The time rule up to its last full stop ("09:30:00.000" -> "09:30:00").
// Cut again on purpose: the runtime cut the rule once already, so "a.b.c" reaches Python as "a".
std::string CutTimeRule(const char* rule) {
  std::string text = rule != nullptr ? rule : "";
  const std::size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(dot);
  return text;
}

}  // namespace

MyStrategy::MyStrategy() = default;

MyStrategy::~MyStrategy() {
  StopTimer();
  // The owner dropped the callable with the lock held (DropCallable); a
  // reference still held here is left alone rather than released without
  // the lock.
}

void MyStrategy::SetCallable(PyObject* callable) {
  if (callable != nullptr && callable != Py_None) g_warnedNoCallable = false;
  Py_XINCREF(callable);
  PyObject* old = m_callable;
  m_callable = callable;
  Py_XDECREF(old);
}

void MyStrategy::DropCallable() { Py_CLEAR(m_callable); }

void DropDeliveryObjects() {
  for (PyObject*& str : g_topicStr) Py_CLEAR(str);
  g_barSlot.Drop();
}

void MyStrategy::on_init() {
  Strategy::on_init();
  Deliver(m_callable, kInit, NoPayload, Out::kNothing);
  if (m_awaitInit.exchange(false)) {
    m_pastInit.store(true);
    WarnIfNothingToReplay();
  }
}

void MyStrategy::BeginRun() {
  m_pastInit.store(false);
  m_awaitInit.store(true);
}

void MyStrategy::EndRun() { m_awaitInit.store(false); }

void MyStrategy::WarnIfNothingToReplay() {
  std::shared_ptr<VQApi::ImplementInterface> runtime = VQApi::RuntimeOf(this);
  if (!runtime || !runtime->IsBackTestStrategy() || !runtime->run_warning) return;
  if (!runtime->get_sub("1d")->Symbols().empty()) return;
  runtime->run_warning(
      "no symbol is subscribed with \"1d\": this backtest replays no bar (only the days are settled); "
      "call py_vqi_subscribe(\"SH.600000\", \"1d\", False) before py_vqi_run or when the callable "
      "receives \"init\"");
}

void MyStrategy::on_tick(Tick* tick) { Deliver(m_callable, kTick, RecordPayload<CTick>(tick), Out::kStdout); }

void MyStrategy::on_bar(Bar* bar) {
  Deliver(m_callable, kBar, SlotPayload(g_barSlot, bar), Out::kStderr, kNoCallable, Keep::kMay);
}

void MyStrategy::on_order_status(Order* order) {
  Deliver(m_callable, kOrder, RecordPayload<COrder>(order), Out::kStdout);
}

void MyStrategy::on_execution_report(ExecRpt* report) {
  Deliver(m_callable, kExecRpt, RecordPayload<CExecRpt>(report), Out::kStdout);
}

void MyStrategy::on_parameter(Parameter* parameter) {}

void MyStrategy::on_schedule(const char* date_rule, const char* time_rule) {
  const std::string text = std::string("date_rule=") + (date_rule != nullptr ? date_rule : "") +
                           ",time_rule=" + CutTimeRule(time_rule);
  Deliver(
      m_callable, kSchedule, [&text] { return Str(text); }, Out::kStdout);
}

void MyStrategy::on_backtest_finished(Indicator* indicator) {
  Deliver(m_callable, kIndicator, RecordPayload<CIndicator>(indicator), Out::kStdout,
          "  call back is none!!!!!!!!!\n");
  Deliver(m_callable, kBacktestFinish, RecordPayload<CIndicator>(indicator), Out::kStdout);
}

void MyStrategy::on_account_status(AccountStatus* status) {
  Deliver(m_callable, kAccountStatus, RecordPayload<CAccountStatus>(status), Out::kStdout);
}

void MyStrategy::on_error(int code, const char* text) {
  Deliver(
      m_callable, kError,
      [code, text] {
        return Str(std::to_string(code) + "|" + vqbase::Encoder::gbk2utf8(text != nullptr ? text : ""));
      },
      Out::kStdout);
}

void MyStrategy::on_stop() { Deliver(m_callable, kStop, EmptyText, Out::kStdout); }

void MyStrategy::on_base_data_connected() { Deliver(m_callable, kDataConnected, EmptyText, Out::kStdout); }

void MyStrategy::on_market_data_connected() { Deliver(m_callable, kDataConnected, EmptyText, Out::kStdout); }

void MyStrategy::on_trade_data_connected() { Deliver(m_callable, kTradeConnected, EmptyText, Out::kStdout); }

void MyStrategy::on_base_data_disconnected() {
  Deliver(m_callable, kDataDisconnected, EmptyText, Out::kStdout);
}

void MyStrategy::on_market_data_disconnected() {
  Deliver(m_callable, kDataDisconnected, EmptyText, Out::kStdout);
}

void MyStrategy::on_trade_data_disconnected() {
  Deliver(m_callable, kTradeDisconnected, EmptyText, Out::kStdout);
}

void MyStrategy::set_timer(int period_ms) {
  std::lock_guard<std::mutex> lock(m_timerMutex);
  if (m_timer.joinable() || m_stop) return;
  m_timer = std::thread([this, period_ms] { TimerLoop(period_ms); });
}

void MyStrategy::StopTimer() {
  {
    std::lock_guard<std::mutex> lock(m_timerMutex);
    m_stop = true;
  }
  m_timerWake.notify_all();
  if (m_timer.joinable() && m_timer.get_id() != std::this_thread::get_id()) m_timer.join();
}

void MyStrategy::TimerLoop(int period_ms) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_timerMutex);
      if (period_ms > 0)
        m_timerWake.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return m_stop; });
      if (m_stop) return;
    }
    Deliver(m_callable, kTimer, NoPayload, Out::kNothing);
  }
}

}  // namespace tamber
