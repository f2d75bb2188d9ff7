// The connection registry: the one place through which the kit opens, uses
// and closes its links to servers, behind small integer handles.
//
// A link is a TCP connection (mode 0, VQApi::Connector), a request pipe
// (mode 1, PipeNode in request mode: each send waits for its reply) or a pull
// pipe (mode 2, PipeNode in pull mode: listens for pushed messages). Every
// message a link receives (one whole frame, length prefix included) goes to
// the link's receive callback: on the TCP network thread, on the pull node's
// receive thread, or, for a request pipe, on the thread that called send.
// The callback must return quickly and must not call back into the registry
// for its own link.
//
// Handles are positive, issued in order from 1 by successful opens only, and
// never reused; 0 means "no link" everywhere in the kit.
//
// Threads: all functions may be called from any thread. The registry lock
// covers only the table. Sends on a TCP link are serialised with each other
// and with its close. Sends on a request pipe run side by side, each waiting
// for its own reply (up to 5000 ms) while the others' round trips go on over
// the same connection, and its receive callback may run on several threads
// at once; a close of the link ends the sends in flight at once (they
// return -1, and no reply of theirs reaches the callback after the close
// has returned).
//
// Errors: opening reports failure as handle 0, with the reason logged or
// printed by the transport; nothing half-open remains. Transport errors while
// sending are not returned (a frame that could not be sent is lost and its
// request ends by its own time-out), except that a TCP link closed for good
// after failed reconnects answers every send with -2 at once.
#pragma once

#include <string>
#include <string_view>

namespace VQApi {

class Connector;

// Transport modes.
constexpr int kConnTcp = 0;
constexpr int kConnReqPipe = 1;
constexpr int kConnPullPipe = 2;

// Receives one whole message of a link.
typedef void (*ConnRecvCallback)(const char* data, int length);
// Learns that the link of `handle` went down.
typedef void (*ConnDownCallback)(int handle);

// Sets what every TCP link runs, on its network thread, when it goes down
// while open (the peer closed, a read or write failed, a bad or stalled
// frame); null for nothing. Not run by close_connect.
void set_link_down_callback(ConnDownCallback callback);

// Opens a link. Mode 0: address "host:port", optionally prefixed "tcp://".
// Modes 1 and 2: an nng URL. Returns the new handle, or 0 on failure.
int create_connect(int mode, const char* address, ConnRecvCallback callback);

// Sends one message. -1 for a handle that is not registered (or a negative
// length) or a link closed meanwhile, -2 for a TCP link closed for good,
// else 0. A pull pipe sends nothing; a request pipe delivers its reply
// through the callback.
int send(int handle, const char* data, int length);

// The mode of a link; 0 when the handle is not registered.
int get_con_mode(int handle);

// Stops and forgets a link; for TCP also joins its network thread. -1 when
// the handle is not registered, else 0.
int close_connect(int handle);

// Calls callback with the message's bytes and length.
void bindFunc(std::string_view message, ConnRecvCallback callback);

// The body of a TCP link's network thread.
void runtcp(Connector* connector);

}  // namespace VQApi
