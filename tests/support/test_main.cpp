// main() of every test program: pins the time zone and gives the process a
// private HOME, then runs the tests and removes that folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_env.h"

namespace vqtest {
void SetTempHome(const std::string& home);
}

int main(int argc, char** argv) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();

  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vqhome-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  ::setenv("HOME", templ.c_str(), 1);
  vqtest::SetTempHome(templ);

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
  return rc;
}
