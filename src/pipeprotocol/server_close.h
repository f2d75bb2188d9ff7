// The close of a listening nng socket whose peers may be in the middle of
// large messages, bounded in time.
//
// nng 1.5.2 can hang for good in that close. Closing a connection closes its
// transport's transfer aio; when the transfer's callback is running at that
// instant (a part of a large message has just arrived, or gone out), its
// next part is refused without a word, the message's waiting operation is
// never finished, and the reaper waits for it in the protocol's pipe stop
// for ever; the socket's close waits for the reaper. A connection that
// fails from below instead (its peer went, or its system socket was shut
// down) ends through the transport's error path, which finishes every
// waiting operation first: that teardown is safe.
//
// So the close ends the accepted connections from below first, where the
// system lets it (Linux: each connection's system socket, found by the
// listener's own address, is shut down), waits for nng to remove them, and
// only then closes the socket, which then has no connection left to tear
// down. Where connections cannot be ended from below (other systems), or
// when some outlive the wait, the close runs on a thread of its own; if it
// has not returned within the bound it is left to run (it holds only the
// counter it shares) and the caller goes on: a program that is ending exits
// all the same. That is logged as an error.
//
// Threads: called by the socket's owner once nothing receives on the
// socket any more (its contexts stopped and closed).
#pragma once

#include <nng/nng.h>

#include <chrono>
#include <memory>
#include <string>

namespace vqpipe {

class ConnectionCount;

// How long a close may take in all: the connections' removal and then
// nng's close of the socket.
constexpr std::chrono::milliseconds kServerCloseBound{5000};

// Shuts down, below nng, the system sockets of the connections `listener`
// accepted, so that nng tears each down through its error path. How many
// were shut down; -1 where the system offers no way to find them.
int EndAcceptedConnections(nng_listener listener);

// Closes sock (and its listener) within about `bound`, as described at the
// top; `connections` watches sock. `name` names the socket in the log line
// of a close left running.
void CloseListeningSocket(nng_socket sock, nng_listener listener,
                          std::shared_ptr<ConnectionCount> connections, const std::string& name,
                          std::chrono::milliseconds bound = kServerCloseBound);

}  // namespace vqpipe
