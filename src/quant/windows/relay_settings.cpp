#include "quant/windows/relay_settings.h"

#include <cstdlib>

namespace vqrelay {

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Reads "host:port" from the variable `name` when it is set; false, with
// `error` set, when its value is not that.
bool HostPort(const char* name, std::string& host, int& port, std::string& error) {
  const char* value = Env(name);
  if (value == nullptr) {
    return true;
  }
  const std::string text = value;
  const std::size_t colon = text.rfind(':');
  const bool digits = colon != std::string::npos && colon + 1 < text.size() && colon + 6 >= text.size() &&
                      text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  const long number = digits ? std::strtol(text.c_str() + colon + 1, nullptr, 10) : 0;
  std::string named = colon == std::string::npos ? std::string() : text.substr(0, colon);
  // An IPv6 host may come in brackets ("[::1]:80"); brackets anywhere else
  // are no part of a host name.
  if (named.size() > 2 && named.front() == '[' && named.back() == ']') {
    named = named.substr(1, named.size() - 2);
  }
  if (named.empty() || named.find_first_of("[]") != std::string::npos || number < 1 || number > 65535) {
    error = std::string(name) + "=\"" + text + "\" is not host:port with a port of 1 to 65535";
    return false;
  }
  host = named;
  port = static_cast<int>(number);
  return true;
}

}  // namespace

bool SettingsFromEnvironment(RelaySettings& settings, std::string& error) {
  if (!HostPort("HALVORN_DATA_SERVER", settings.dataHost, settings.dataPort, error) ||
      !HostPort("HALVORN_SUB_SERVER", settings.subHost, settings.subPort, error)) {
    return false;
  }
  if (const char* url = Env("HALVORN_URL")) {
    settings.listenUrl = url;
  }
  if (const char* prefix = Env("HALVORN_PUSH_PREFIX")) {
    settings.pushPrefix = prefix;
  }
  if (const char* today = Env("HALVORN_TODAY")) {
    settings.today = today;
  }
  return true;
}

}  // namespace vqrelay
