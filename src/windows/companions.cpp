/*
 * Builds the command lines of two helper programs that lie beside the library and starts them.
 * StartCompanions gathers the GUID and the folders first, and ComposeCompanionCommands only joins
 * them into strings. LaunchCompanions then starts the two processes from those strings, so the
 * commands can be composed without anything being started.
 */
#include "windows/companions.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "bizreqrsp/UserFolders.h"
#include "cutil/log_sink.h"
#include "cutil/util_os.h"
#include "windows/LaunchProcess.h"

namespace VQApi {

namespace {

// "系统启动错误：" in GBK.
constexpr char kStartFailed[] = "\xCF\xB5\xCD\xB3\xC6\xF4\xB6\xAF\xB4\xED\xCE\xF3\xA3\xBA";

constexpr DWORD kPauseMs = 1000;

}  // namespace

std::string LibraryFolderOf(const std::string& module_file_name) {
  const size_t slash = module_file_name.rfind('\\');
  // The backslash is dropped, so callers add their own: "C:\kit\a.dll" gives "C:\kit".
  return slash == std::string::npos ? module_file_name : module_file_name.substr(0, slash);
}

std::string LibraryFolder() {
  HMODULE module = static_cast<HMODULE>(BaseUtilT::GetCurrentModule());
  // Long names are read whole: the buffer grows until the name fits.
  std::vector<char> name(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::string();
    // A name that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it whole. The sizes tried run 260, 520, 1040 and so on up to 33280,
    // after which the loop gives up.
    if (length < name.size()) return LibraryFolderOf(std::string(name.data(), length));
    if (name.size() >= 32768) return std::string();
    name.resize(name.size() * 2);
  }
}

CompanionCommands ComposeCompanionCommands(const std::string& library_folder, const std::string& guid,
                                           const std::string& db_folder, const std::string& log_folder,
                                           const CompanionPrograms& programs) {
  CompanionCommands commands;
  commands.data_server.application = library_folder + "\\" + programs.data_server;
  commands.data_server.command_line = QuoteArgument(commands.data_server.application) + " --token " + guid;
  commands.relay.application = library_folder + "\\" + programs.relay;
  commands.relay.command_line = QuoteArgument(commands.relay.application) + " " + QuoteArgument(db_folder) +
                                " " + QuoteArgument(log_folder) + " " + " 4";
  return commands;
}

void LaunchCompanions(const CompanionCommands& commands) {
  std::string ignored;
  // The result is dropped, so the relay is started even when the data server was not.
  LaunchProcess(commands.data_server.application, commands.data_server.command_line, ignored);

  std::string error;
  if (LaunchProcess(commands.relay.application, commands.relay.command_line, error) == 0) {
    const std::string line = kStartFailed + error + "\n";
    // Passed through "%s" so that a percent sign in the system's message is not read as a format.
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s", line.c_str());
  }
}

void StartCompanions(const CompanionPrograms& programs) {
  const std::string guid = BaseUtilT::GuidString();
  const std::string db_folder = get_db_folder2();
  const std::string log_folder = get_log_folder2();
  LaunchCompanions(ComposeCompanionCommands(LibraryFolder(), guid, db_folder, log_folder, programs));
  ::Sleep(kPauseMs);
}

}  // namespace VQApi
