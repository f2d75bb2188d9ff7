// Where the relay's links go. The defaults are the addresses built into the
// relay: the vendor's data server on port 55556, its subscription server on
// port 38082 (the two hosts are not compiled in: without them the upstream
// connect fails), the request service on "ipc:///reqmode" and the clients'
// push pipes at "ipc:///" followed by the client id. These settings are the
// relay's internal overrides, so tests can point every link at peers of their
// own on loopback; the program reads them from the environment variables
// HALVORN_DATA_SERVER and HALVORN_SUB_SERVER ("host:port"), HALVORN_URL and
// HALVORN_PUSH_PREFIX and HALVORN_TODAY, which only tests set.
//
// Plain value.
#pragma once

#include <string>

#include "quant/windows/connect.h"

namespace vqrelay {

struct RelaySettings {
  std::string dataHost;
  int dataPort = 55556;
  std::string subHost;
  int subPort = 38082;
  std::string listenUrl = "ipc:///reqmode";
  std::string pushPrefix = "ipc:///";
  // The local date (yyyymmdd) the K-line cache takes for today; empty: the
  // clock's. Ranges ending today or later are not cached.
  std::string today;
  // Read-progress bound of the upstream links (tests shorten it).
  RelayLinkLimits linkLimits;
};

// The compiled-in settings with the environment's overrides applied; a
// malformed "host:port" leaves that link's defaults.
RelaySettings SettingsFromEnvironment();

}  // namespace vqrelay
