/*
 * Checks the process environment the tests rely on: Shanghai time, and a home folder that TempHome
 * names too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>

#include "test_env.h"

TEST(TestEnvironment, TimeZoneIsShanghai) {
  ASSERT_STREQ(std::getenv("TZ"), "Asia/Shanghai");
  time_t t = 0;
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  EXPECT_EQ(tm.tm_hour, 8);  // UTC+8 at the epoch
}

TEST(TestEnvironment, HomeIsAFreshPrivateFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(vqtest::TempHome(), home);
  EXPECT_TRUE(std::filesystem::is_directory(home));
  // Fails once anything has written there, so no earlier test in the process may.
  EXPECT_TRUE(std::filesystem::is_empty(home));
}
