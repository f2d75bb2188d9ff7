// What the value classes print for values built from native records, with
// an embedded interpreter: every field in order, and a raw text that is not
// UTF-8 (a symbol in GBK) shown as such rather than failing the whole text.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "python/module_state.h"
#include "python/py_values.h"

extern "C" PyObject* PyInit_tamber();

// The embedded interpreter keeps its objects in arenas of its own, which the
// leak checker does not search: what they hold looks lost at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3.11\nleak:boost::python::\nleak:libboost_python311\n";
}

namespace {

class Repr : public ::testing::Test {
 protected:
  void SetUp() override {
    PyImport_AppendInittab("tamber", &PyInit_tamber);
    Py_InitializeEx(0);
    ASSERT_EQ(PyRun_SimpleString("import tamber\n"), 0);
  }
  void TearDown() override { EXPECT_EQ(PyRun_SimpleString("import atexit\natexit._run_exitfuncs()\n"), 0); }

  // repr() of the Python instance built from `record`; "" when it raised.
  template <class Value>
  std::string ReprOf(const typename Value::Native& record) {
    std::string text;
    try {
      const boost::python::object made = tamber::FromNative<Value>(record);
      PyObject* shown = PyObject_Repr(made.ptr());
      if (shown != nullptr) text = PyUnicode_AsUTF8(shown);
      Py_XDECREF(shown);
    } catch (const boost::python::error_already_set&) {
    }
    if (PyErr_Occurred() != nullptr) PyErr_Print();
    return text;
  }
};

TEST_F(Repr, RawTextThatIsNotUtf8ShowsAsSuchAndTheRestPrints) {
  Bar bar;
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, "SH.\xB0\xA1");  // GBK bytes
  VQApi::CopyText(bar.frequency, "1d");
  bar.close = 10.5f;
  EXPECT_EQ(ReprOf<tamber::CBar>(bar),
            "CBar(symbol=<not UTF-8>, bob=0.0, eob=0.0, open=0.0, close=10.5, high=0.0, low=0.0, volume=0.0, "
            "amount=0.0, pre_close=0.0, position=0, frequency='1d')");
}

TEST_F(Repr, TickPrintsItsTenLevels) {
  Tick tick;
  std::memset(&tick, 0, sizeof tick);
  VQApi::CopyText(tick.symbol, "SZ.000001");
  tick.quotes[9].ask_volume = 7;
  const std::string text = ReprOf<tamber::CTick>(tick);
  EXPECT_EQ(text.rfind("CTick(symbol='SZ.000001', ", 0), 0u) << text;
  std::size_t levels = 0;
  for (std::size_t at = text.find("CQuote("); at != std::string::npos; at = text.find("CQuote(", at + 1))
    ++levels;
  EXPECT_EQ(levels, 10u) << text;
  EXPECT_NE(text.find("ask_volume=7)])"), std::string::npos) << text;
}

}  // namespace
