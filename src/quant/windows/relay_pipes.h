// The relay's two kinds of message pipe to the SDK clients of the machine,
// both the pipe layer's own classes (pipeprotocol/pipeHelper.h):
//
// - the request server on "ipc:///reqmode", a PipeReper: a rep0 socket
//   served by a fixed number of workers, each handing one request at a time
//   to the request handler and sending back, 1 ms later, what the handler
//   wrote (an empty reply as an empty message). The worker count is the
//   number of requests the relay serves at once; a handler that waits for
//   an upstream answer holds its worker.
// - one PipePusher per client, dialled to the client's pull pipe ("ipc:///"
//   followed by the client id), through which the relay pushes real-time
//   frames; a push waits at most kPipePushTimeoutMs for a client that takes
//   nothing, and a stop from another thread fails a waiting push at once.
//
// This unit starts them the relay's way: a failed step is written to the
// relay's log with its nng error, and returned; nothing here ends the
// process, so one client's failure never ends the relay for the others.
// InstallPipeLog sends the pipe layer's own lines (a reply server's failed
// receive or send, say) to the relay's log as well.
//
// Threads: as the pipe layer's classes.
#pragma once

#include <string>

#include "pipeprotocol/pipeHelper.h"

namespace vqrelay {

// Pause of a request worker between building a reply and sending it.
constexpr int kReplyDelayMs = 1;

// Makes the relay's log the writer of the foundation's log lines, which the
// pipe layer writes through. Called by the relay's start.
void InstallPipeLog();

// Starts the request server with `count` workers on url. 0 or nng's error
// code (NNG_EINVAL for a count below 1), logged.
int StartRequestServer(PipeReper& server, const std::string& url, int count);

// Dials a client's pull pipe. 0 or nng's error code, logged.
int StartClientPusher(PipePusher& pusher, const std::string& url);

}  // namespace vqrelay
