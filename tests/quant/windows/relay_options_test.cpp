#include "quant/windows/relay_options.h"

#include <gtest/gtest.h>

#include "quant/windows/relay_settings.h"

namespace {

// On a machine with 8 processors.
TEST(RelayWorkers, CountFromTheCommandLine) {
  struct Case {
    const char* text;
    int parsed;
    int used;
  };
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
    EXPECT_EQ(vqrelay::LimitWorkers(workers, 8), c.used != c.parsed);
    EXPECT_EQ(workers, c.used);
  }
}

TEST(RelaySettings, DefaultsAndOverrides) {
  const vqrelay::RelaySettings defaults = vqrelay::SettingsFromEnvironment();
  EXPECT_EQ(defaults.dataPort, 55556);
  EXPECT_EQ(defaults.subPort, 38082);
  EXPECT_EQ(defaults.listenUrl, "ipc:///reqmode");
  EXPECT_EQ(defaults.pushPrefix, "ipc:///");

  ::setenv("HALVORN_DATA_SERVER", "127.0.0.1:4000", 1);
  ::setenv("HALVORN_SUB_SERVER", "no-port", 1);
  ::setenv("HALVORN_URL", "ipc:///tmp/x", 1);
  const vqrelay::RelaySettings set = vqrelay::SettingsFromEnvironment();
  EXPECT_EQ(set.dataHost, "127.0.0.1");
  EXPECT_EQ(set.dataPort, 4000);
  EXPECT_EQ(set.subHost, "");
  EXPECT_EQ(set.subPort, 38082);
  EXPECT_EQ(set.listenUrl, "ipc:///tmp/x");
}

}  // namespace
