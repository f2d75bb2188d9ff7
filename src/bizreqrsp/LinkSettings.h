// Where the links of the kit go: the vendor's data and subscription servers
// of the old-cache mode, the quote relay's request service, the prefix of the
// pull pipe that receives pushed data, and the local port range for a pull
// listener on TCP. The defaults are the addresses compiled into the kit; the
// settings are internal overrides, so tests can point every link at peers of
// their own on loopback.
//
// Threads: any thread may read or replace the settings; the link set-up reads
// one copy when it starts.
#pragma once

#include <string>

namespace VQApi {

struct LinkSettings {
  // The vendor's data server: the basic link in the old-cache mode.
  std::string data_server_host;
  int data_server_port = 55556;
  // The vendor's subscription server: the market link in the old-cache mode,
  // on one port under the Linux rules and another under the Windows rules.
  std::string sub_server_host;
  int sub_server_port = 38082;
  int sub_server_port_windows = 8083;
  // The quote relay's request service: the basic link under the Windows
  // rules.
  std::string relay_address = "ipc:///reqmode";
  // The relay has just been started when the link set-up first dials it,
  // and the start's pause of 1000 ms is not always long enough for it to
  // reach its servers and open its pipe (a loaded machine, a slow start of
  // the program): until the pipe is there, the set-up looks again every
  // 100 ms, for at most this long, before the link counts as failed.
  int relay_start_wait_ms = 15000;
  // A pull market pipe listens at this prefix followed by a fresh GUID; the
  // peer pushes to the same prefix followed by the pipe id.
  std::string market_pipe_prefix = "ipc:///";
  // Under the Linux rules with a TCP server address, the pull market pipe
  // listens at this prefix followed by the first free port of the range.
  std::string local_tcp_prefix = "tcp://127.0.0.1:";
  int first_local_port = 22345;
  int last_local_port = 65534;

  // The compiled-in settings.
  LinkSettings();
};

// A copy of the settings in force.
LinkSettings GetLinkSettings();
// Replaces the settings; the next link set-up uses them.
void SetLinkSettings(const LinkSettings& settings);
// Restores the compiled-in settings.
void ResetLinkSettings();

}  // namespace VQApi
