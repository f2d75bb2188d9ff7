// Switches the process's time zone (TZ) for one test and back when it goes;
// code under test in the same process (an in-process server too) reads the
// new zone.
//
// Threads: the test's own; no other thread may read the time zone while it
// changes.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace vqtest {

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = ::getenv("TZ");
    old_ = old != nullptr ? old : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::string old_;
};

}  // namespace vqtest
