// main() of every test program: pins the time zone and gives the process a
// private HOME, then runs the tests and removes that folder. On Windows HOME
// is set too, and HOMEDRIVE and HOMEPATH, from which the Windows build finds
// the user folder, name the same folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_env.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vqtest {
void SetTempHome(const std::string& home);
void StartCaseFolder(const std::string& case_name);
}  // namespace vqtest

namespace {

// Gives each run of a test case its folder (vqtest::CaseFolder).
class CaseFolderListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    vqtest::StartCaseFolder(std::string(info.test_suite_name()) + "." + info.name());
  }
};

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());  // the C library's copy and the process's
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// A new folder of its own under the system's temporary folder; empty when
// none can be made.
std::string MakeTempHome() {
#ifdef _WIN32
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::string();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path home = base / ("vqhome-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                               std::to_string(::GetTickCount64() + attempt));
    if (std::filesystem::create_directory(home, ec)) return home.string();
  }
  return std::string();
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vqhome-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return std::string();
  return templ;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  SetEnv("TZ", "CST-8");  // Asia/Shanghai in the form the C library reads
  ::_tzset();
#else
  SetEnv("TZ", "Asia/Shanghai");
  ::tzset();
#endif

  const std::string home = MakeTempHome();
  if (home.empty()) {
    std::perror("temporary HOME");
    return 2;
  }
  SetEnv("HOME", home);
#ifdef _WIN32
  SetEnv("HOMEDRIVE", home.substr(0, 2));
  SetEnv("HOMEPATH", home.substr(2));
#endif
  vqtest::SetTempHome(home);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseFolderListener);
  int rc = RUN_ALL_TESTS();

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
