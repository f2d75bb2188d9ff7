/*
 * Adapts the kit's reply server to this program: settings are translated once, at construction,
 * and Start and Stop pass through to it. A failed Start yields a code and a label, which the
 * caller can hand to fatal to print them and set bstop. PipeFolder works on the address text
 * alone.
 */
#include "dataserver/rep_server.h"

#include "cutil/log_sink.h"

namespace vqterm {

const char* const ipcurl = "ipc:///yy/quant.ipc";

std::atomic<bool> bstop{false};

int fatal(const char* label, int code) {
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s: %s\n", label, nng_strerror(code));
  bstop = true;
  return code;
}

std::string PipeFolder(const std::string& url) {
  static const std::string kScheme = "ipc://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return {};
  const std::string path = url.substr(kScheme.size());
  const std::size_t slash = path.rfind('/');
  // "/yy/quant.ipc" has its last slash at 3 and gives "/yy"; "/quant.ipc" has it at 0 and, like a
  // bare name, gives an empty result.
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

namespace {

vqpipe::ReplyServer::Config PipeConfig(const ReplyServer::Config& config) {
  vqpipe::ReplyServer::Config pipe;
  pipe.url = config.url;
  pipe.workers = config.contexts;
  pipe.max_request = config.max_request;
  pipe.name = "vqserver-term";
  pipe.trace = true;
  pipe.on_send_failed = [](int rv) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s: %s\n", "nng_ctx_send\n", nng_strerror(rv));
  };
  return pipe;
}

// The server's labels for the reply server's failed steps.
const char* StepLabel(const std::string& step) {
  if (step == "nng_listener_create") return "listener create failed:";
  if (step == "nng_listener_start") return "listen start failed:";
  if (step == "nng_aio_alloc") return "nng_aio_alloc";
  if (step == "nng_ctx_open") return "nng_ctx_open";
  // Every step not named above gets this label.
  return "connect failed";
}

}  // namespace

ReplyServer::ReplyServer(Config config, Handler handler) : server_(PipeConfig(config), std::move(handler)) {}

int ReplyServer::Start(const char** failed) {
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "sockid=%u\n", 0u);
  const char* step = "";
  const int rv = server_.Start(&step);
  // Set only on failure; the labels are literals, so the pointer outlives this call.
  if (rv != 0) *failed = StepLabel(step);
  return rv;
}

void ReplyServer::Stop() { server_.Stop(); }

}  // namespace vqterm
