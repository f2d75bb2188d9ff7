// What vqsdk.dll exports, read from its export directory as a program that
// loads it sees it: the logging interface whole (the logger, the log
// folder's and the user folder's functions and log_printf) and the native
// API's free functions and class.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "windows/win_test_env.h"

namespace {

// The names the library exports; empty when it cannot be loaded.
std::set<std::string> ExportedNames(const std::string& path) {
  std::set<std::string> names;
  // Mapped without running its entry point or loading what it imports.
  HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) return names;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.Size != 0) {
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* name_offsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
      names.insert(reinterpret_cast<const char*>(base + name_offsets[i]));
    }
  }
  ::FreeLibrary(module);
  return names;
}

// Whether one of the names holds `part` (a function's name as the C++ name
// mangling writes it, its length first, so that a longer name holding it
// does not count).
bool AnyHolds(const std::set<std::string>& names, const std::string& part) {
  for (const std::string& name : names) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(SdkExports, TheLoggingInterfaceAndTheNativeApi) {
  const std::set<std::string> names =
      ExportedNames(wintest::ProgramFolder() + "\\" VQ_BIN_FROM_TEST "\\vqsdk.dll");
  ASSERT_FALSE(names.empty()) << "vqsdk.dll could not be loaded or exports nothing";
  const char* const expected[] = {
      // The user folder and the log folder, and log_printf.
      "12get_user_dir",
      "12get_log_file",
      "10log_printf",
      // The logger.
      "7LogHelp11GetInstance",
      "7LogHelp7Release",
      "7LogHelp7LogFile",
      "7LogHelp6GetCat",
      "7LogHelp5Start",
      "7LogHelp4Push",
      "7LogHelp9DoLogging",
      // A few of the native API's, which the example program imports.
      "8Strategy",
      "12history_bars",
  };
  for (const char* part : expected) {
    EXPECT_TRUE(AnyHolds(names, part)) << part << " is not exported";
  }
}

}  // namespace
