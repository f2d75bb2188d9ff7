// The module's process-wide state and the helpers its functions share.
//
// pStrategy is the one strategy object, created by the module body
// (GetInstance) and destroyed by the run function's failure path or by the
// exit hook (FreeInstance). Both are written with the interpreter lock held.
//
// Texts: identifier and name arguments from Python reach the core converted
// to GBK (GbkArg, py_values.h); addresses, tokens, symbols and rules pass as given.
#pragma once

#include <boost/python.hpp>
#include <string>

#include "python/MyStrategy.h"
#include "python/py_values.h"

namespace tamber {

extern MyStrategy* pStrategy;

MyStrategy* GetInstance();
// Lock held: drops the callable and destroys the object with the lock
// released.
void FreeInstance();

// An optional account argument: None selects the default account (null),
// a str is converted to GBK, anything else raises TypeError.
struct AccountArg {
  explicit AccountArg(const boost::python::object& account);
  const char* get() const { return m_none ? nullptr : m_text.c_str(); }

 private:
  bool m_none = true;
  std::string m_text;
};

// Raises RuntimeError with the text.
[[noreturn]] void RaiseRuntime(const std::string& text);
// Raises RuntimeError with the result code's text from get_error.
[[noreturn]] void RaiseStatus(int status);

}  // namespace tamber
