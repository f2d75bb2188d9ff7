#include "quant/windows/relay_settings.h"

#include <cstdlib>

namespace vqrelay {

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void HostPort(const char* name, std::string& host, int& port) {
  const char* value = Env(name);
  if (value == nullptr) {
    return;
  }
  const std::string text = value;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return;
  }
  char* end = nullptr;
  const long number = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || number <= 0 || number > 65535) {
    return;
  }
  host = text.substr(0, colon);
  port = static_cast<int>(number);
}

}  // namespace

RelaySettings SettingsFromEnvironment() {
  RelaySettings settings;
  HostPort("HALVORN_DATA_SERVER", settings.dataHost, settings.dataPort);
  HostPort("HALVORN_SUB_SERVER", settings.subHost, settings.subPort);
  if (const char* url = Env("HALVORN_URL")) {
    settings.listenUrl = url;
  }
  if (const char* prefix = Env("HALVORN_PUSH_PREFIX")) {
    settings.pushPrefix = prefix;
  }
  return settings;
}

}  // namespace vqrelay
