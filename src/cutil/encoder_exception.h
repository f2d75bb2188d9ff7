// Exceptions of the kit's text conversion.
//
// `vqbase::Exception` carries a message and an error number; built with an
// error number, its message is the given text, " :" and the C library's
// description of that number (no blank after the colon).
// `vqbase::Encoder_Exception` is what `vqbase::Encoder` throws. Both are
// plain values: copy them freely, on any thread.
#pragma once

#include <exception>
#include <string>

namespace vqbase {

class Exception : public std::exception {
 public:
  // The message unchanged, error code 0.
  explicit Exception(const std::string& message);
  // message + " :" + the description of `error`; error code `error`.
  Exception(const std::string& message, int error);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  const char* what() const noexcept override;

  // The error number given at construction (0 when none).
  int getErrCode() const { return _code; }

  // Does nothing.
  void getBacktrace();

 private:
  std::string _message;
  int _code;
};

class Encoder_Exception : public Exception {
 public:
  Encoder_Exception(const std::string& message, int error);
  Encoder_Exception(const Encoder_Exception&) = default;
  Encoder_Exception& operator=(const Encoder_Exception&) = default;
  ~Encoder_Exception() override;
};

}  // namespace vqbase
