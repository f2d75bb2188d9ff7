// The first step of every request that returns a container: create it with
// status 0 (made from the arguments given), or log that it could not be
// made.
//
// Any thread may call it. The container belongs to the caller, who hands it
// on or releases it; null means it could not be created, after the line
// "<operation> some allocate error happened " at priority 300.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "loghelper/access_log.h"

namespace VQApi {

template <class Container, class... Args>
Container* NewResult(const char* operation, Args&&... args) {
  Container* result = new (std::nothrow) Container(std::forward<Args>(args)...);
  if (result == nullptr) {
    AccessLog(kLogError, std::string(operation) + " some allocate error happened ");
    return nullptr;
  }
  result->set_status(0);
  return result;
}

// Gives a container back with its release operation.
struct ReleaseResult {
  template <class Container>
  void operator()(Container* result) const {
    result->release();
  }
};

}  // namespace VQApi
