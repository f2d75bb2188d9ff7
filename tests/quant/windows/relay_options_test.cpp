/*
 * Checks how the relay reads its worker count from text and its server addresses and listen URL
 * from the environment. The count goes through two steps, parsing and then limiting by the number
 * of processors, and the second changes the parsed value in place. The settings cases share the
 * process environment, so each sets or unsets the server variables before it reads them and undoes
 * that at its end.
 */
#include "quant/windows/relay_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quant/windows/relay_settings.h"
#include "scoped_variable.h"

namespace {

// On a machine with 8 processors.
TEST(RelayWorkers, CountFromTheCommandLine) {
  struct Case {
    const char* text;
    int parsed;
    int used;
  };
  // Above 8 processors, or below zero, the count becomes twice the processors: 9 and -1 both give
  // 16. Zero stays zero, which is also what text without a leading number parses to. Numbers
  // beyond int stop at its limits before they are limited.
  const Case cases[] = {
      {"8", 8, 8},
      {"9", 9, 16},
      {"-1", -1, 16},
      {"0", 0, 0},
      {"four", 0, 0},
      {"", 0, 0},
      {" +4x", 4, 4},
      {"  7", 7, 7},
      {"2147483648", 2147483647, 16},
      {"-2147483649", -2147483647 - 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int workers = vqrelay::ParseWorkers(c.text);
    EXPECT_EQ(workers, c.parsed);
    // True exactly when the count was changed: 9 becomes 16 and gives true, 8 stays and gives
    // false.
    EXPECT_EQ(vqrelay::LimitWorkers(workers, 8), c.used != c.parsed);
    EXPECT_EQ(workers, c.used);
  }
}

TEST(RelaySettings, DefaultsAndOverrides) {
  // Unset for the case, and given back as they were when it ends.
  vqtest::ScopedVariable data("HALVORN_DATA_SERVER", nullptr);
  vqtest::ScopedVariable sub("HALVORN_SUB_SERVER", nullptr);
  vqtest::ScopedVariable url("HALVORN_URL", nullptr);
  vqrelay::RelaySettings defaults;
  std::string error;
  ASSERT_TRUE(vqrelay::SettingsFromEnvironment(defaults, error));
  EXPECT_EQ(defaults.dataPort, 55556);
  EXPECT_EQ(defaults.subPort, 38082);
  EXPECT_EQ(defaults.listenUrl, "ipc:///reqmode");
  EXPECT_EQ(defaults.pushPrefix, "ipc:///");

  data.Set("127.0.0.1:4000");
  // The last colon splits host from port, so an IPv6 host without brackets works; 65535 is the
  // highest port taken.
  sub.Set("::1:65535");
  url.Set("ipc:///tmp/x");
  vqrelay::RelaySettings set;
  ASSERT_TRUE(vqrelay::SettingsFromEnvironment(set, error));
  EXPECT_EQ(set.dataHost, "127.0.0.1");
  EXPECT_EQ(set.dataPort, 4000);
  EXPECT_EQ(set.subHost, "::1");
  EXPECT_EQ(set.subPort, 65535);
  EXPECT_EQ(set.listenUrl, "ipc:///tmp/x");
}

// A server address that is not host:port is refused with a line naming the
// variable and its value; it never falls back to the default silently.
TEST(RelaySettings, MalformedServerAddressesAreRefused) {
  for (const char* variable : {"HALVORN_DATA_SERVER", "HALVORN_SUB_SERVER"}) {
    for (const char* value :
         {"no-port", "host:", ":4000", "host:0", "host:65536", "host:40x0", "host:-1", "host:123456",
          "127.0.0.1:+80", "[::1]", "[::1:80", "::1]:80", "[]:80", "[::1]x:80", "[[::1]]:80", "[a]b]:80"}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      const vqtest::ScopedVariable data("HALVORN_DATA_SERVER", nullptr);
      const vqtest::ScopedVariable sub("HALVORN_SUB_SERVER", nullptr);
      // Declared last, so it overrides the unset above for its own variable and is undone first.
      const vqtest::ScopedVariable bad(variable, value);
      vqrelay::RelaySettings settings;
      std::string error;
      EXPECT_FALSE(vqrelay::SettingsFromEnvironment(settings, error));
      EXPECT_EQ(error,
                std::string(variable) + "=\"" + value + "\" is not host:port with a port of 1 to 65535");
    }
  }
}

// An IPv6 host in brackets is the host without them.
TEST(RelaySettings, ABracketedIpv6HostIsTakenWithoutItsBrackets) {
  ::setenv("HALVORN_DATA_SERVER", "[::1]:80", 1);
  ::setenv("HALVORN_SUB_SERVER", "[fe80::1%lo]:38082", 1);
  vqrelay::RelaySettings settings;
  std::string error;
  // Not an ASSERT, which would return before the variables are unset below.
  EXPECT_TRUE(vqrelay::SettingsFromEnvironment(settings, error)) << error;
  EXPECT_EQ(settings.dataHost, "::1");
  EXPECT_EQ(settings.dataPort, 80);
  EXPECT_EQ(settings.subHost, "fe80::1%lo");
  EXPECT_EQ(settings.subPort, 38082);
  ::unsetenv("HALVORN_DATA_SERVER");
  ::unsetenv("HALVORN_SUB_SERVER");
}

}  // namespace
