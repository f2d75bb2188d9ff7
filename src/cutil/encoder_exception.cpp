#include "cutil/encoder_exception.h"

#include <string.h>

namespace vqbase {

namespace {

std::string ErrorText(int error) {
  char buffer[256];
#ifdef _WIN32
  // The C runtime's form: the text into the buffer, cut to fit.
  if (strerror_s(buffer, sizeof buffer, error) != 0) buffer[0] = '\0';
  return buffer;
#else
  // GNU strerror_r: returns the text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
#endif
}

}  // namespace

Exception::Exception(const std::string& message) : _message(message), _code(0) {}

Exception::Exception(const std::string& message, int error)
    : _message(message + " :" + ErrorText(error)), _code(error) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return _message.c_str(); }

void Exception::getBacktrace() {}

Encoder_Exception::Encoder_Exception(const std::string& message, int error) : Exception(message, error) {}

Encoder_Exception::~Encoder_Exception() = default;

}  // namespace vqbase
