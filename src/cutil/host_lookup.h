// Bounded name resolution for the kit's TCP clients: the SDK's connector
// (bizreqrsp/connectTCP.h) and the quote relay's upstream links
// (quant/windows/connect.h) turn a host name into an address here.
//
// An address text ("127.0.0.1", "::1") is taken at once. A name goes to the
// resolver on a thread of its own and is waited for at most the time-out, so
// a name server that never answers costs the caller that time-out, never the
// system's own (which can be minutes). A lookup that does not end in time is
// left to finish alone on its thread; its result is dropped.
//
// Threads: any thread. LookupWithin holds no lock of its own while it waits;
// a caller that guards a link with a lock looks the name up before it takes
// that lock, so a slow lookup holds up no send and no stop. The resolver runs
// on the lookup's thread, possibly after the caller gave up, so it must own
// whatever it uses (a copy of it travels with the thread).
//
// Errors: false, with `error` set to one line naming the host and the cause
// ("host lookup of NAME did not end within N ms", "... found no address").
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace BaseUtilT {

// Turns host and port into an address; false when there is none. May block.
using HostResolver = std::function<bool(const std::string& host, unsigned short port,
                                        boost::asio::ip::tcp::endpoint& endpoint)>;

// The system's resolver: the first address it gives.
bool SystemResolve(const std::string& host, unsigned short port, boost::asio::ip::tcp::endpoint& endpoint);

// The address of host at port, as described at the top; `resolver` (the
// system's when empty) is asked for names only.
bool LookupWithin(const std::string& host, unsigned short port, std::chrono::milliseconds timeout,
                  const HostResolver& resolver, boost::asio::ip::tcp::endpoint& endpoint, std::string& error);

}  // namespace BaseUtilT
