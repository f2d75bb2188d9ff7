// Where the relay's links go. The defaults are the addresses built into the
// relay: the vendor's data server on port 55556, its subscription server on
// port 38082 (the two hosts are not compiled in: without them the upstream
// connect fails), the request service on "ipc:///reqmode" and the clients'
// push pipes at "ipc:///" followed by the client id. These settings are the
// relay's internal overrides, so tests can point every link at peers of their
// own on loopback; the program reads them from the environment variables
// HALVORN_DATA_SERVER and HALVORN_SUB_SERVER ("host:port", an IPv6 host
// bare or in brackets: "::1:80", "[::1]:80"), HALVORN_URL and
// HALVORN_PUSH_PREFIX and HALVORN_TODAY, which only tests set. A server
// address that is not "host:port" with a port of 1 to 65535 is refused: the
// relay does not start.
//
// Plain value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "quant/windows/connect.h"

namespace vqrelay {

// A link's heartbeat is due when the last one went out more than this many
// whole seconds ago.
constexpr std::int64_t kHeartbeatGapSeconds = 3;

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
  // Whole seconds between two heartbeats of a link, counted as
  // HeartbeatDue does (tests lengthen it to keep heartbeats out of a scenario).
  std::int64_t heartbeatGapSeconds = kHeartbeatGapSeconds;
  // Test seams around a link's replacement, empty in the program; each gets
  // the link's name ("reqserver", "subserver"). linkBroken runs on the
  // reconnect thread when it finds a link broken, before it has it replaced;
  // sendFailed on a sender's thread when its send found the link down,
  // before it has it replaced.
  std::function<void(const std::string& link)> linkBroken;
  std::function<void(const std::string& link)> sendFailed;
};

// The compiled-in settings with the environment's overrides applied. False,
// with `error` naming the variable and its value, when a server address is
// malformed.
bool SettingsFromEnvironment(RelaySettings& settings, std::string& error);

}  // namespace vqrelay
