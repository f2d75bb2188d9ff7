// The start of the kit's two companion programs by the Windows library: the
// local data server "vqserver-term.exe" and the quote relay "Halvorn.exe",
// both from the library's own folder, once per start of the machinery. The
// two file names are CompanionPrograms' defaults; tests name stand-ins of
// their own there.
//
// With library folder L, GUID G, and the relay's database and log folders
// D = U/LocalStorage2/ and C = U/CacheLog2/ of user folder U, the command
// lines are
//   L\vqserver-term.exe --token G
//   L\Halvorn.exe D C  4          (two blanks before the worker count 4)
// where each path is given through QuoteArgument (LaunchProcess.h): as it
// stands when it has no blank, within quotes otherwise, so that both
// programs receive the same arguments wherever the folders lie.
//
// A data server that cannot be started is not reported (its clients fail
// later). A relay that cannot be started writes one line on standard error:
// "系统启动错误：" (GBK), the system's message and a line end. Neither program
// is waited for, checked or stopped later.
//
// Threads: StartCompanions runs on the thread that creates the first
// strategy, before the kit's other threads exist; the other functions keep no
// state and may run on any thread. Errors of the user folder (win_os.h) pass
// through StartCompanions before anything is started.
#pragma once

#include <string>

namespace VQApi {

// The file names of the two programs in the library folder.
struct CompanionPrograms {
  std::string data_server = "vqserver-term.exe";
  std::string relay = "Halvorn.exe";
};

struct CompanionLaunch {
  std::string application;   // the program's path
  std::string command_line;  // its whole command line, program path first
};

struct CompanionCommands {
  CompanionLaunch data_server;  // vqserver-term
  CompanionLaunch relay;        // Halvorn
};

// The folder of a module file name: the part before its last "\"; the whole
// name when it has none.
std::string LibraryFolderOf(const std::string& module_file_name);

// The folder of the module that holds the kit's code (GetCurrentModule, then
// GetModuleFileNameA); empty when its name cannot be read.
std::string LibraryFolder();

// The two launches from the library folder, the GUID for the data server's
// token and the relay's database and log folders.
CompanionCommands ComposeCompanionCommands(const std::string& library_folder, const std::string& guid,
                                           const std::string& db_folder, const std::string& log_folder,
                                           const CompanionPrograms& programs = CompanionPrograms());

// Starts the data server, then the relay, and reports a relay that does not
// start on standard error. Does not pause.
void LaunchCompanions(const CompanionCommands& commands);

// The whole start: a fresh GUID, the library folder, the relay's folders
// (created), both launches, then a pause of 1000 ms whatever happened.
void StartCompanions(const CompanionPrograms& programs = CompanionPrograms());

}  // namespace VQApi
