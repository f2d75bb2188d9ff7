// vqserver-term: the local data server. Keeps a leveldb cache of K-line bars
// and a store of backtest results under the user folder and serves both over
// an nng request/reply pipe at "ipc:///yy/quant.ipc".
//
//   vqserver-term [--help | -h] [--token VALUE | -v VALUE]
//
// Exit status: 0 without a token option and after a normal end of the loop;
// 1 for help, a store that cannot be opened, or a pipe that cannot be set up.
// SIGTERM and SIGINT (under Windows the console's Ctrl-C and its close events)
// end the loop: the server stops taking requests, lets
// the handlers at work finish (their replies are sent or dropped), closes
// the store, writes out its log and exits with 0.
// The usage line goes to standard output for the help option, to standard
// error (after what was wrong) for a command line without a token option or
// with an argument that is not read; transport failures go to standard
// error too; everything else to USERDIR/Log/running-term.log. The
// environment variable VQSERVER_TERM_URL replaces the listen address; only
// tests set it, so that test servers do not share the one fixed pipe.
#include <nng/nng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cutil/DirTool.h"
#include "cutil/stop_signals.h"
#include "cutil/util_time.h"
#include "dataserver/rep_server.h"
#include "dataserver/term_options.h"
#include "dataserver/term_service.h"
#include "dataserver/term_store.h"
#include "loghelper/LogHelp.h"

namespace {

constexpr long kStopPollSeconds = 3;

// Sets the flag when the process exits, as the end of the serving loop.
struct control_srv {
  ~control_srv() { vqterm::bstop = true; }
} cs;

std::string ListenAddress() {
  const char* url = std::getenv("VQSERVER_TERM_URL");
  return url != nullptr && *url != '\0' ? url : vqterm::ipcurl;
}

constexpr char kUsage[] = "usage: vqserver-term [--help | -h] [--token VALUE | -v VALUE]\n";

int help() {
  std::fputs(kUsage, stdout);
  log_printf("Usage:XD \n\n");
  log_printf("  --help                 XD\n");
  log_printf("  --token                XD\n");
  return 1;
}

// On the console: the arguments that are not read, and without a token
// option that the server does not start, with the usage line.
void ReportCommandLine(int argc, char** argv, int ignored_from, vqterm::TermAction action) {
  if (ignored_from < argc) {
    std::fprintf(stderr, "vqserver-term: \"%s\" is not an option it reads; it and what follows are ignored\n",
                 argv[ignored_from]);
  }
  if (action == vqterm::TermAction::kNoToken) {
    std::fprintf(stderr, "vqserver-term: no --token option: not serving\n%s", kUsage);
  }
}

int server(vqterm::Store& store, const std::string& url) {
  vqterm::TermService service(store);
  vqterm::ReplyServer::Config config;
  config.url = url;
  vqterm::ReplyServer reply_server(config, [&service](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
    service.deal_qry2(request, reply);
  });
  const char* failed = "";
  const int rv = reply_server.Start(&failed);
  if (rv != 0) {
    vqterm::fatal(failed, rv);
    return 1;
  }
  const std::string sig = BaseUtilT::WaitForStopSignal(vqterm::bstop, std::chrono::seconds(kStopPollSeconds));
  if (!sig.empty()) log_printf("stopping on %s\n", sig.c_str());
  reply_server.Stop();
  return 0;
}

int run(int argc, char** argv) {
  int ignored_from = argc;
  const vqterm::TermAction action = vqterm::ParseCommandLine(argc, argv, &ignored_from);
  ReportCommandLine(argc, argv, ignored_from, action);
  switch (action) {
    case vqterm::TermAction::kHelp:
      return help();
    case vqterm::TermAction::kNoToken:
      log_printf("not para !! down!!!\n");
      return 0;
    case vqterm::TermAction::kServe:
      break;
  }
  const std::string path = vqterm::get_db_file();
  std::string error;
  std::unique_ptr<vqterm::Store> store = vqterm::Store::Open(path, &error);
  if (store == nullptr) {
    std::fprintf(stderr, "vqserver-term: cannot open the store %s: %s\n", path.c_str(), error.c_str());
    log_printf("cannot open the store %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const int status = server(*store, ListenAddress());
  store.reset();
  log_printf("store closed\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts (cutil/stop_signals.h).
  BaseUtilT::BlockStopSignals();
  BaseUtilT::SetUpTimeZone();
  // vqterm::KeepReplyMemory();
#ifndef _WIN32  // under Windows an ipc address names a pipe, not a file in a folder
  const std::string pipe_folder = vqterm::PipeFolder(ListenAddress());
  if (!pipe_folder.empty()) BaseUtilT::DirTool::createDir(pipe_folder, "");
#endif
  LogHelp::GetInstance();
  LogHelp::LogFile("FileRoolingTerm", "running-term.log");
  LogHelp::GetInstance()->Start();
  const int status = run(argc, argv);
  LogHelp::Release();
  return status;
}
