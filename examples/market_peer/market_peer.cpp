// tamber_market_peer: a small local market-data server for the examples. It
// stands in for the vendor's servers, which are not reachable here, and
// speaks their wire format over real sockets:
// - at <server address> (a tcp:// address on loopback) it answers as the
//   quote relay: heartbeats; holidays of the mainland exchanges of 2019 to
//   2021 for every market type the kit asks for them with (0: "SZ" and the
//   futures exchanges' names, 1: "SH", 3: "IC"; an empty list for another
//   type or year); daily K-lines by date for any symbol of <bar file>, all
//   fields, from the requested range; every other request at once with a
//   failure code;
// - at <pipe address> it plays the result collector: a backtest result
//   ("master"/"master") is kept and acknowledged; anything else refused.
//   Given a [results folder], it also writes each result there as CSV files
//   (market_peer/result_csv.h) when it arrives.
//
// The bar file holds lines "symbol,date,open,high,low,close,pre_close,
// volume,amount" (date yyyymmdd); lines starting with "#" are comments.
//
// It prints "ready" when it listens and runs until its standard input ends;
// then it prints a summary of the results it collected, with the paths of
// the CSV files written or why they were not, and exits 0. It exits 1 when
// the bar file does not read or an address cannot be listened at.
//
// With --vendor <bar file> it plays the vendor's data and subscription
// servers instead, for the kit's quote relay (Halvorn, which reads their
// HOST:PORT from HALVORN_DATA_SERVER and HALVORN_SUB_SERVER): framed TCP on
// 127.0.0.1 at two ports chosen at run time, the data server answering as
// above (market_peer/market_script.h), the subscription server nothing. It
// prints "data server 127.0.0.1:<port>", "subscription server
// 127.0.0.1:<port>" and "ready", runs until its standard input ends, then
// prints "data server: <n> request(s), <k> for daily bars" and exits 0.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cutil/result_codes.h"
#include "cutil/vqapi.h"
#include "market_peer/market_script.h"
#include "market_peer/result_csv.h"
#include "peers/packet_script.h"
#include "peers/relay_peer.h"
#include "wire/BaseStreamO.h"

namespace {

// What the collector keeps of each backtest result, and the CSV files it
// writes of it into the results folder (none when the folder is empty).
class Results {
 public:
  explicit Results(std::string folder) : m_folder(std::move(folder)) {}

  vqtest::PeerAction Answer(const std::string& frame) {
    envelope::Packet request;
    if (!vqtest::DecodeFrame(frame, request)) return vqtest::PeerAction::Silence();
    BEC::ResponseDetail detail;
    detail.type = 5;
    try {
      if (request.getServantName() != "master" || request.getFuncName() != "master")
        throw std::runtime_error("not a backtest result");
      const auto result = request.get<PProtocol::BackResult>("req");
      std::string written = Write(result);
      std::lock_guard<std::mutex> lock(m_mtx);
      m_results.push_back(result);
      m_written.push_back(std::move(written));
    } catch (const std::exception& e) {
      detail.code = VQApi::kErrUnsupported;
      detail.message = e.what();
    }
    envelope::Packet reply = vqtest::ReplyTo(request, detail.code);
    reply.put("ipc", detail);
    return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
  }

  void Print(std::ostream& out) const {
    std::lock_guard<std::mutex> lock(m_mtx);
    out << "collector: " << m_results.size() << " backtest result(s)\n";
    for (std::size_t i = 0; i < m_results.size(); ++i) {
      const PProtocol::BackResult& r = m_results[i];
      out << "collector: strategy " << vqexample::Utf8(r.strategy_id) << ", status " << r.status << ", "
          << r.days.size() << " day(s), pnl_ratio " << r.indicator.pnl_ratio << ", max_drawdown "
          << r.indicator.max_drawdown << "\n"
          << m_written[i];
    }
  }

 private:
  // The lines that say where the result's CSV files went.
  std::string Write(const PProtocol::BackResult& result) const {
    if (m_folder.empty()) return std::string();
    vqexample::ResultFiles files;
    std::string error;
    if (!vqexample::WriteResultCsv(result, m_folder, files, error))
      return "collector: no CSV files: " + error + "\n";
    return "collector: daily rows (" + std::to_string(files.day_rows) + ") in " + files.days + "\n" +
           "collector: orders (" + std::to_string(files.order_rows) + ") in " + files.orders + "\n";
  }

  const std::string m_folder;
  mutable std::mutex m_mtx;  // guards the two lists below
  std::vector<PProtocol::BackResult> m_results;
  std::vector<std::string> m_written;  // per result, the lines of Write
};

// Blocks until standard input ends.
void WaitForInputEnd() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

// The relay and the collector: the peer of the Linux runs.
int ServeRelayAndCollector(const char* server, const char* pipe, const vqexample::Bars& bars,
                           const char* results_folder) {
  vqtest::PacketScript script;
  vqexample::ServeMarket(script, bars);
  vqtest::RelayPeer relay(server);
  if (relay.error() != 0) {
    std::fprintf(stderr, "cannot listen at %s: %d\n", server, relay.error());
    return 1;
  }
  Results results(results_folder);
  vqtest::PipeReplyPeer collector(pipe);
  if (collector.error() != 0) {
    std::fprintf(stderr, "cannot listen at %s: %d\n", pipe, collector.error());
    return 1;
  }
  collector.SetHandler([&results](const std::string& frame) { return results.Answer(frame); });
  relay.ServeScript(script);
  std::cout << "ready" << std::endl;
  WaitForInputEnd();
  results.Print(std::cout);
  std::cout.flush();
  return 0;
}

// The vendor's two servers, for a quote relay of the kit's own.
int ServeVendorServers(const vqexample::Bars& bars) {
  std::unique_ptr<vqexample::VendorServers> servers;
  try {
    servers = std::make_unique<vqexample::VendorServers>(bars);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", e.what());
    return 1;
  }
  std::cout << "data server " << servers->data_address() << "\n"
            << "subscription server " << servers->sub_address() << "\n"
            << "ready" << std::endl;
  WaitForInputEnd();
  const std::vector<std::string> calls = servers->DataCalls();
  const std::string kline = std::string(S_KLINE) + "/" + S_KLINE_F_GETKLINEBYDATE;
  const auto klines = std::count(calls.begin(), calls.end(), kline);
  std::cout << "data server: " << calls.size() << " request(s), " << klines << " for daily bars" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool vendor = argc == 3 && std::string(argv[1]) == "--vendor";
  if (!vendor && argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: %s <server address> <pipe address> <bar file> [results folder]\n"
                 "       %s --vendor <bar file>\n",
                 argv[0], argv[0]);
    return 2;
  }
  vqexample::Bars bars;
  std::string error;
  if (!vqexample::LoadBars(vendor ? argv[2] : argv[3], bars, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (vendor) return ServeVendorServers(bars);
  return ServeRelayAndCollector(argv[1], argv[2], bars, argc == 5 ? argv[4] : "");
}
