// The bounded host lookup: address texts never reach the resolver, a name's
// answer or failure comes back with a line naming the host, and a resolver
// that never answers costs the caller the time-out and nothing more.
#include "cutil/host_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/stalled_resolver.h"

namespace {

using BaseUtilT::LookupWithin;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

TEST(HostLookup, AddressTextsAreTakenWithoutAskingTheResolver) {
  vqtest::StalledResolver names;
  names.Stall();
  for (const char* text : {"127.0.0.1", "::1", "10.1.2.3"}) {
    SCOPED_TRACE(text);
    tcp::endpoint endpoint;
    std::string error;
    ASSERT_TRUE(LookupWithin(text, 8001, 10s, names.resolver(), endpoint, error));
    EXPECT_EQ(endpoint, tcp::endpoint(make_address(text), 8001));
  }
  EXPECT_EQ(names.calls(), 0);
}

TEST(HostLookup, ANameGetsTheResolversAnswerOrAnErrorNamingTheHost) {
  const tcp::endpoint server(make_address("192.0.2.7"), 0);
  struct Case {
    const char* what;
    BaseUtilT::HostResolver resolver;
    bool found;
    std::string error;
  };
  const Case cases[] = {
      {"answers",
       [&server](const std::string&, unsigned short port, tcp::endpoint& endpoint) {
         endpoint = tcp::endpoint(server.address(), port);
         return true;
       },
       true, ""},
      {"finds nothing", [](const std::string&, unsigned short, tcp::endpoint&) { return false; }, false,
       "host lookup of data.example found no address"},
      {"throws",
       [](const std::string&, unsigned short, tcp::endpoint&) -> bool { throw std::runtime_error("x"); },
       false, "host lookup of data.example found no address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tcp::endpoint endpoint;
    std::string error;
    EXPECT_EQ(LookupWithin("data.example", 55556, 10s, c.resolver, endpoint, error), c.found);
    EXPECT_EQ(error, c.error);
    if (c.found) {
      EXPECT_EQ(endpoint, tcp::endpoint(server.address(), 55556));
    }
  }
  tcp::endpoint endpoint;
  std::string error;
  EXPECT_FALSE(LookupWithin("", 55556, 10s, cases[0].resolver, endpoint, error));
  EXPECT_EQ(error, "no host name to look up");
}

// Callers whose name server never answers, stalled at once, each give up at
// the bound with a line naming the host.
TEST(HostLookup, AStalledResolverCostsEachCallerItsTimeOutOnly) {
  vqtest::StalledResolver names;
  names.Stall();
  constexpr int kCallers = 3;
  std::vector<std::string> errors(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&names, &errors, i] {
      tcp::endpoint endpoint;
      EXPECT_FALSE(LookupWithin("stalled.example", 55556, 300ms, names.resolver(), endpoint, errors[i]));
    });
  }
  EXPECT_TRUE(names.WaitForStalled(kCallers));
  for (std::thread& t : callers) {
    t.join();  // never returns when the wait is unbounded: the test's time limit fails it
  }
  for (const std::string& error : errors) {
    EXPECT_EQ(error, "host lookup of stalled.example did not end within 300 ms");
  }
}

// The system's resolver, as a connector gets it by default: a name that
// cannot exist finds nothing.
TEST(HostLookup, TheSystemResolverFindsNoAddressForAReservedName) {
  tcp::endpoint endpoint;
  std::string error;
  EXPECT_FALSE(LookupWithin("no-such-host.invalid", 55556, 10s, BaseUtilT::SystemResolve, endpoint, error));
  EXPECT_NE(error.find("host lookup of no-such-host.invalid"), std::string::npos) << error;
}

}  // namespace
