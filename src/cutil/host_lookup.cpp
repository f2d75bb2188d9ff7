/*
 * Turns a host and port into an endpoint, parsing literal addresses directly and sending names to
 * a detached thread. That thread and the caller meet in a shared Pending: the thread stores its
 * result and signals, while the caller waits for the finished flag or the time-out. The caller's
 * endpoint is written only on success.
 */
#include "cutil/host_lookup.h"

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace BaseUtilT {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// What the lookup's thread hands back; shared with it, since the caller may
// have left when it ends.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  // Set even when nothing was found, so a failed lookup ends the wait early; `found` tells the two
  // apart.
  bool finished = false;
  bool found = false;
  tcp::endpoint endpoint;
};

}  // namespace

bool SystemResolve(const std::string& host, unsigned short port, tcp::endpoint& endpoint) {
  asio::io_context io;
  tcp::resolver resolver(io);
  error_code ec;
  // The port goes in as digits, and numeric_service keeps it from being looked up as a service
  // name.
  const tcp::resolver::results_type entries =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec || entries.empty()) {
    return false;
  }
  endpoint = entries.begin()->endpoint();
  return true;
}

bool LookupWithin(const std::string& host, unsigned short port, std::chrono::milliseconds timeout,
                  const HostResolver& resolver, tcp::endpoint& endpoint, std::string& error) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, port);
    return true;
  }
  if (host.empty()) {
    error = "no host name to look up";
    return false;
  }
  // Both sides hold a reference, so the mutex and condition outlive a caller that timed out.
  auto pending = std::make_shared<Pending>();
  const HostResolver resolve = resolver ? resolver : HostResolver(&SystemResolve);
  try {
    std::thread([pending, resolve, host, port] {
      tcp::endpoint found_endpoint;
      bool found = false;
      try {
        found = resolve(host, port, found_endpoint);
      } catch (...) {
        found = false;  // a resolver that throws found nothing
      }
      // The resolver has already run without the lock; holding it during the lookup would block
      // the caller past its time-out.
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->finished = true;
      pending->found = found;
      pending->endpoint = found_endpoint;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    error = "host lookup of " + host + " could not start: " + e.what();
    return false;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate also covers a lookup that finished before this wait began.
  if (!pending->done.wait_for(lock, timeout, [&pending] { return pending->finished; })) {
    error = "host lookup of " + host + " did not end within " + std::to_string(timeout.count()) + " ms";
    return false;
  }
  if (!pending->found) {
    error = "host lookup of " + host + " found no address";
    return false;
  }
  endpoint = pending->endpoint;
  return true;
}

}  // namespace BaseUtilT
