// The request/reply loop of the local data server, a thin user of the kit's
// reply server (pipeprotocol/reply_server.h): an nng rep0 socket with a pool
// of receive contexts, each running its own receive, handle, send cycle, so
// many clients may wait at once and requests are decoded in parallel.
//
// Every request gets exactly one reply. The handler sees the request bytes in
// place (no copy) and fills the reply frame; an empty reply is sent as a
// zero-byte message. A request over the size limit (up to ONE_G + 1 bytes:
// nng drops longer ones and closes that connection), and a handler that
// throws, also get the zero-byte reply, with a log line saying why. A failed send is
// logged and reported on standard error; the context goes on receiving.
//
// Threads: Start and Stop are called by one owning thread; the handler runs
// on nng's threads, up to one call per context at once, so it must be safe to
// call concurrently. Stop (and the destructor) stops the contexts, waiting
// until no handler runs, and closes the socket. Errors of Start come back as
// nng error numbers with the failed step's label; fatal writes them to
// standard error.
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "pipeprotocol/reply_server.h"

namespace vqterm {

// Default listen address of the server.
extern const char* const ipcurl;  // "ipc:///yy/quant.ipc"

// Largest accepted request, in bytes.
constexpr std::size_t ONE_G = 1073741824;

// Set by fatal; the program's main loop ends when it is set.
extern std::atomic<bool> bstop;

// Writes "%s: %s\n" (label, nng's text of the code) to standard error, sets
// bstop and returns the code.
int fatal(const char* label, int code);

// The folder of an "ipc://" address's path ("/yy" for ipcurl); empty for
// other transports.
std::string PipeFolder(const std::string& url);

class ReplyServer {
 public:
  // Fills `reply` with the reply frame for the request bytes; leaves it empty
  // for the zero-byte reply. May throw: the request then gets the zero-byte
  // reply.
  using Handler = vqpipe::ReplyServer::Handler;

  struct Config {
    std::string url = ipcurl;
    std::size_t max_request = ONE_G;  // larger requests get the zero-byte reply
    int contexts = 64;
  };

  ReplyServer(Config config, Handler handler);
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;

  // Opens the socket, prepares the contexts, listens and arms every receive.
  // 0 on success; otherwise the nng error, `failed` names the step ("connect
  // failed", "nng_aio_alloc", "nng_ctx_open", "listener create failed:",
  // "listen start failed:") and everything opened is closed again. An ipc
  // address at which a server already answers fails with NNG_EADDRINUSE
  // before any listener touches it.
  int Start(const char** failed);
  // Stops the contexts, waiting for every handler in progress, and closes
  // the socket.
  void Stop();

 private:
  vqpipe::ReplyServer server_;
};

}  // namespace vqterm
