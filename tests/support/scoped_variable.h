// Sets an environment variable for one test and gives it back its earlier
// value (or its absence) when it goes, so a case that runs again in the same
// process, or the next case, starts from the environment the process had.
//
// Threads: the test's own; no other thread may read the environment while
// it changes.
#pragma once

#include <stdlib.h>

#include <string>

namespace vqtest {

class ScopedVariable {
 public:
  // `value` null removes the variable for the scope.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  // Sets another value (null: removes it) for the rest of the scope.
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace vqtest
