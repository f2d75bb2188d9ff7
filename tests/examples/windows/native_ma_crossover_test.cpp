// The native example strategy under wine, end to end, as a Windows user runs
// it: ma_crossover_native.exe beside vqsdk.dll, which starts the real
// vqserver-term.exe and Halvorn.exe from its folder; the relay reaches the
// vendor's two servers, played on loopback TCP as the example's peer plays
// them (vqexample::VendorServers), serving the example's bar file; the
// backtest's result reaches the local
// client pipe (played by the test) and vqserver-term's store. Its orders and
// daily rows, written by the example collector's CSV writer, equal the
// files the Linux run of the same program is checked against. Afterwards
// the test stops the two programs the library started (the library never
// stops them) and checks that no process of the run is left.
//
// The run uses the fixed addresses of the kit ("ipc:///reqmode",
// "ipc:///yy/quant.ipc", "ipc:///tmp/pipeline-client.ipc"): no other test
// of the Windows build listens at them.
#include <gtest/gtest.h>
// Winsock's header before the system's main one (Boost.Asio below wants
// it), which comes before the tool-help one.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "market_peer/market_script.h"
#include "market_peer/result_csv.h"
#include "peers/child_process.h"
#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "pipeprotocol/PProtocolQry.h"
#include "test_env.h"
#include "windows/win_test_env.h"

namespace {

// The build's programs and the test's data files, from this test's folder.
std::string BinFolder() { return wintest::ProgramFolder() + "\\" VQ_BIN_FROM_TEST; }
std::string DataFile(const std::string& name) { return wintest::ProgramFolder() + "\\data\\" + name; }

// The processes whose parent is `parent`: id and program name.
std::map<DWORD, std::string> ChildrenOf(DWORD parent) {
  std::map<DWORD, std::string> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent) children[entry.th32ProcessID] = entry.szExeFile;
  }
  ::CloseHandle(snapshot);
  return children;
}

// Ends a process and waits until it has gone; true when it has.
bool Stop(DWORD id) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;  // already gone
  ::TerminateProcess(process, 1);
  const bool gone = ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}

// Stops, when it goes, every process that the one of `parent` started.
class StartedBy {
 public:
  explicit StartedBy(DWORD parent) : parent_(parent) {}
  ~StartedBy() { StopAll(); }
  StartedBy(const StartedBy&) = delete;
  StartedBy& operator=(const StartedBy&) = delete;

  // Their program names; false when one of them would not end.
  bool StopAll(std::set<std::string>* names = nullptr) {
    bool all = true;
    for (const auto& [child, name] : ChildrenOf(parent_)) {
      if (names != nullptr) names->insert(name);
      all = Stop(child) && all;
    }
    return all;
  }

 private:
  const DWORD parent_;
};

// The local client program: keeps each result handed over and answers it.
class ClientPipe {
 public:
  ClientPipe() : peer_(VQApi::kClientPipeUrl) {
    script_.On("pp", "pushclient_backresult", [this](envelope::Packet& request) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(request.get<PProtocol::BackResult>("req"));
      }
      PProtocol::BackResultRsp rsp;
      rsp.code = 0;
      return vqtest::ReplyWith(request, rsp);
    });
    peer_.SetHandler(script_.Handler());
  }
  int error() const { return peer_.error(); }
  std::vector<PProtocol::BackResult> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::vector<PProtocol::BackResult> results_;
  vqtest::PacketScript script_;
  vqtest::PipeReplyPeer peer_;  // last: its thread stops before the rest goes
};

// The result's two CSV files, as the example's collector writes them, next
// to the ones the Linux run is checked against.
void ExpectSameRows(const PProtocol::BackResult& result, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string folder = vqtest::TempHome() + "\\" + vqtest::UniqueName("results");
  vqexample::ResultFiles files;
  std::string error;
  ASSERT_TRUE(vqexample::WriteResultCsv(result, folder, files, error)) << error;
  EXPECT_GT(files.order_rows, 0u);
  EXPECT_EQ(vqtest::FileText(files.days), vqtest::FileText(DataFile("native_ma_crossover-days.csv")));
  EXPECT_EQ(vqtest::FileText(files.orders), vqtest::FileText(DataFile("native_ma_crossover-orders.csv")));
}

TEST(NativeExample, BacktestsThroughTheRealProgramsAndLeavesNothingRunning) {
  vqexample::Bars bars;
  std::string error;
  ASSERT_TRUE(vqexample::LoadBars(DataFile("daily_bars_2020.csv"), bars, error)) << error;
  vqexample::VendorServers servers(bars);
  ClientPipe client;
  ASSERT_EQ(client.error(), 0);

  const std::map<std::string, std::string> env = {{"HALVORN_DATA_SERVER", servers.data_address()},
                                                  {"HALVORN_SUB_SERVER", servers.sub_address()}};
  vqtest::ChildProcess example(BinFolder() + "\\ma_crossover_native.exe", {}, env);
  const DWORD id = example.Id();
  StartedBy companions(id);
  const int status = example.Wait(std::chrono::seconds(240));
  ASSERT_EQ(status, 0) << example.Stdout() << example.Stderr();
  EXPECT_NE(example.Stdout().find("Orders: "), std::string::npos) << example.Stdout();
  // The relay asked the data server for the bars.
  std::size_t kline_requests = 0;
  for (const std::string& call : servers.DataCalls())
    kline_requests += call == "kline/getKLineByDate" ? 1 : 0;
  EXPECT_GT(kline_requests, 0u);

  const std::vector<PProtocol::BackResult> handed = client.Results();
  ASSERT_EQ(handed.size(), 1u);
  ExpectSameRows(handed[0], "the result on the client pipe");

  // The same result in vqserver-term's store, under the run's token and id.
  VQApi::PProtocolDeal deal(VQApi::TermCaller{handed[0].user_token, handed[0].strategy_id, ""});
  std::unique_ptr<PProtocol::QueryRspBackResult> stored(
      deal.QueryBackResult(handed[0].user_token, handed[0].strategy_id, 0));
  ASSERT_EQ(stored->code, 0);
  ASSERT_EQ(stored->results.size(), 1u);
  EXPECT_EQ(stored->results[0].finish_time, handed[0].finish_time);
  ExpectSameRows(stored->results[0], "the result in the store");

  // The two programs the library started; then none of the run is left.
  std::set<std::string> names;
  EXPECT_TRUE(companions.StopAll(&names));
  EXPECT_EQ(names, (std::set<std::string>{"Halvorn.exe", "vqserver-term.exe"}));
  EXPECT_TRUE(ChildrenOf(id).empty());
  EXPECT_FALSE(example.Running());
}

}  // namespace
