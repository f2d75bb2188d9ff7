/*
 * Starts the relay's pipes and routes the pipe layer's lines into the relay's log. Both start
 * functions follow one pattern: the pipe class names the step it was at, and a non-zero result is
 * logged with that step and returned. InstallPipeLog has to run first for the pipe layer's own
 * lines to reach this log.
 */
#include "quant/windows/relay_pipes.h"

#include "cutil/log_sink.h"
#include "quant/windows/relay_log.h"

namespace vqrelay {

namespace {

void WriteFoundationLine(int, const char* text) { RelayLog(text); }

}  // namespace

void InstallPipeLog() { BaseUtilT::SetLogSink(&WriteFoundationLine); }

int StartRequestServer(PipeReper& server, const std::string& url, int count) {
  if (count < 1) {
    // Without a worker the pipe would accept clients and answer none.
    RelayLog("[pipereper] worker count " + std::to_string(count) + ": no request could be served");
    return NNG_EINVAL;
  }
  server.setLogName("[pipereper]");
  // Starts as an empty text, so the message below can be built even if no step is named.
  const char* step = "";
  const int rv = server.startReqMode(url, count, &step);
  if (rv != 0) {
    RelayLog(std::string("[pipereper] ") + step + " failed on " + url + ", errno=" + std::to_string(rv) +
             ", err=" + nng_strerror(rv));
  }
  return rv;
}

int StartClientPusher(PipePusher& pusher, const std::string& url) {
  const char* step = "";
  const int rv = pusher.startPushMode(url, &step);
  if (rv != 0) {
    RelayLog(std::string("[pusher] ") + step + " failed, errno=" + std::to_string(rv));
  }
  return rv;
}

}  // namespace vqrelay
