#include "dataserver/rep_server.h"

#include <algorithm>
#include <cstdio>

#include "loghelper/LogHelp.h"

namespace vqterm {

const char* const ipcurl = "ipc:///yy/quant.ipc";

std::atomic<bool> bstop{false};

int fatal(const char* label, int code) {
  std::fprintf(stderr, "%s: %s\n", label, nng_strerror(code));
  bstop = true;
  return code;
}

std::string PipeFolder(const std::string& url) {
  static const std::string kScheme = "ipc://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return {};
  const std::string path = url.substr(kScheme.size());
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

namespace {

vqpipe::ReplyServer::Config PipeConfig(const ReplyServer::Config& config) {
  vqpipe::ReplyServer::Config pipe;
  pipe.url = config.url;
  pipe.workers = config.contexts;
  // Requests over the limit are still received, up to one byte over
  // ONE_G, to be answered with the zero-byte reply; nng drops anything
  // longer.
  pipe.max_request = std::max(config.max_request, ONE_G) + 1;
  pipe.name = "vqserver-term";
  pipe.trace = true;
  pipe.on_send_failed = [](int rv) { std::fprintf(stderr, "%s: %s\n", "nng_ctx_send\n", nng_strerror(rv)); };
  return pipe;
}

// The server's labels for the reply server's failed steps.
const char* StepLabel(const std::string& step) {
  if (step == "nng_listener_create") return "listener create failed:";
  if (step == "nng_listener_start") return "listen start failed:";
  if (step == "nng_aio_alloc") return "nng_aio_alloc";
  if (step == "nng_ctx_open") return "nng_ctx_open";
  return "connect failed";
}

}  // namespace

ReplyServer::ReplyServer(Config config, Handler handler)
    : server_(PipeConfig(config), [max_request = config.max_request, handler = std::move(handler)](
                                      const char* request, std::size_t size, std::string* reply) {
        if (size > max_request) {
          log_printf("req is too big not support!!! (%zu bytes); empty reply\n", size);
          return;
        }
        handler(request, size, reply);
      }) {}

int ReplyServer::Start(const char** failed) {
  std::fprintf(stderr, "sockid=%u\n", 0u);
  const char* step = "";
  const int rv = server_.Start(&step);
  if (rv != 0) *failed = StepLabel(step);
  return rv;
}

void ReplyServer::Stop() { server_.Stop(); }

}  // namespace vqterm
