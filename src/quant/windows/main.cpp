// Halvorn: the quote relay. Keeps one link to the vendor's data server and
// one to its subscription server for every SDK client of the machine and
// serves them on the request pipe "ipc:///reqmode".
//
//   Halvorn dbpath logpath workers
//
// dbpath: folder of the K-line cache store; logpath: folder of the log files
// (created when missing); workers: how many client requests are served at
// once (above the processor count it becomes twice the processor count).
// Exit status -1 for a missing argument, a malformed server address in the
// environment, a cache folder another relay holds open, a request pipe that
// cannot be set up or an upstream server that cannot be reached, each after
// a log line naming what failed.
// Otherwise it runs until it is asked to stop: SIGTERM or SIGINT (under
// Windows the console's Ctrl-C, Ctrl-Break or close event) stop it in order:
// no new requests, the links closed, the cache closed, a last log line, exit
// status 0. Tests point the links elsewhere through the environment
// (relay_settings.h).
#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "cutil/stop_signals.h"
#include "cutil/util_time.h"
#include "quant/windows/halvorn.h"
#include "quant/windows/relay_log.h"
#include "quant/windows/relay_options.h"
#include "quant/windows/relay_os.h"

int main(int argc, char** argv) {
  // Before any thread starts (cutil/stop_signals.h).
  BaseUtilT::BlockStopSignals();
  BaseUtilT::SetUpTimeZone();
  if (argc < 4) {
    std::printf("usage: Halvorn [dbpath] [logpath] [workers]\n");
    return -1;
  }
  const std::string dbpath = argv[1];
  std::string logpath = argv[2];
  const std::string workersText = argv[3];
  if (logpath.empty() || logpath.back() != vqrelay::kPathSeparator) {
    logpath.push_back(vqrelay::kPathSeparator);
  }
  vqrelay::MakeFolder(logpath.c_str());

  // Every copy of a log line on standard error goes out at once, also when
  // standard error is a file, which the Windows C library would buffer.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  FLAGS_log_dir = logpath;
  google::InitGoogleLogging(argv[0]);
  google::SetLogDestination(google::GLOG_INFO, logpath.c_str());
  google::SetStderrLogging(google::GLOG_INFO);
  google::SetLogFilenameExtension("quote_cache_");
  FLAGS_colorlogtostderr = true;
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 1024;

  vqrelay::RelayLog("start Halvorn Server...");
  vqrelay::RelayLog("setting: dbpath=" + dbpath + " logpath=" + logpath + " workers=" + workersText);
  int workers = vqrelay::ParseWorkers(workersText);
  if (vqrelay::LimitWorkers(workers, vqrelay::ProcessorCount())) {
    vqrelay::RelayLog("workers num:" + workersText + " is too much, modify to " + std::to_string(workers));
    vqrelay::RelayLog("setting: dbpath=" + dbpath + " logpath=" + logpath +
                      " workers=" + std::to_string(workers));
  }

  vqrelay::RelaySettings settings;
  std::string error;
  if (!vqrelay::SettingsFromEnvironment(settings, error)) {
    vqrelay::RelayLog("[start] " + error);
    return -1;
  }
  auto relay = std::make_unique<vqrelay::Halvorn>(std::move(settings));
  relay->setWorkers(workers);
  relay->setDbPath(dbpath);
  if (!relay->start()) {
    std::exit(-1);
  }
  const std::atomic<bool> never{false};
  const std::string signal = BaseUtilT::WaitForStopSignal(never, std::chrono::milliseconds(3000));
  vqrelay::RelayLog("stopping on " + signal);
  relay->stop();
  relay.reset();
  vqrelay::RelayLog("Halvorn stopped");
  google::ShutdownGoogleLogging();
  return 0;
}
