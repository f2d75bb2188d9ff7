// The stop of the built vqserver-term on SIGTERM while several clients are
// in the middle of large requests. nng 1.5.2 hung for good in the close of
// the reply socket when a connection was closed in the middle of reading a
// message, so the server never ended, kept its store locked, and could not
// be started again until it was killed. Whatever the clients send, the stop
// ends within a bound, the inserts acknowledged before it are in the store,
// and the store is closed (a new server opens it).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "local_time.h"
#include "peers/large_senders.h"
#include "term_process.h"
#include "test_env.h"

namespace {

using vqtest::KlineReq;
using vqtest::TermProcess;

// Inserts one day bar under a symbol of its own, one after another, and
// keeps the symbols of those the server acknowledged.
class AcknowledgedInserts {
 public:
  explicit AcknowledgedInserts(const std::string& url) : m_thread([this, url] { Run(url); }) {}
  ~AcknowledgedInserts() { End(); }
  void End() {
    m_run = false;
    if (m_thread.joinable()) m_thread.join();
  }
  // Once ended.
  const std::vector<std::string>& symbols() const { return m_symbols; }

  static long long Day() { return vqtest::LocalMs("2020-01-02"); }

 private:
  void Run(const std::string& url) {
    for (int i = 0; m_run; ++i) {
      const std::string symbol = "ACK" + std::to_string(i);
      PProtocol::QueryReq insert = KlineReq(2, symbol, Day(), Day());
      insert.bars.push_back(vqtest::MakeBar(symbol, Day(), 10));
      const auto reply = vqtest::TermRequest(url, vqtest::RequestFrame("insertkline", insert), 1000);
      PProtocol::QueryRsp rsp;
      if (reply.has_value() && !reply->empty() && vqtest::DecodeReply(*reply, &rsp) && rsp.error == 0) {
        m_symbols.push_back(symbol);
      }
    }
  }

  std::atomic<bool> m_run{true};
  std::vector<std::string> m_symbols;
  std::thread m_thread;
};

TEST(TermStop, SigtermWhileClientsAreInTheMiddleOfLargeRequestsEndsTheServer) {
  const std::string request = vqtest::LargeUnknownRequest(vqtest::kLargeRequestBytes);
  const int rounds = vqtest::StopRounds(5, 3);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
    const std::string url = vqtest::UniqueIpcAddress("stop");
    std::vector<std::string> acknowledged;
    {
      TermProcess server({"-v", "x"}, url, home);
      ASSERT_TRUE(server.WaitReady()) << server.Stderr();
      vqtest::LargeSenders senders(url, vqtest::kStopSenders, request);
      AcknowledgedInserts inserts(url);
      // The requests are on their way: one went out whole, the others
      // follow it (in a slow build the first may still be going out, with
      // every client in the middle of its request, which is the point).
      senders.WaitForSent(1);
      ASSERT_TRUE(senders.Running()) << senders.Errors();
      std::this_thread::sleep_for(vqtest::StopMoment(round));
      server.Signal(SIGTERM);
      const int status = server.Wait(static_cast<int>(vqtest::kStopBound.count()));
      server.Kill();  // one that never ended
      senders.End();
      inserts.End();
      ASSERT_EQ(status, 0) << "the server did not end on SIGTERM within " << vqtest::kStopBound.count()
                           << " ms\n"
                           << server.Stderr() << "\nthe end of its log:\n"
                           << vqtest::LogTail(vqtest::TermLog(home));
      const std::string log = vqtest::TermLog(home);
      EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos);
      EXPECT_NE(log.find("store closed"), std::string::npos) << vqtest::LogTail(log);
      acknowledged = inserts.symbols();
    }
    // The store was closed: a new server opens it and finds the inserts
    // acknowledged last before the stop.
    TermProcess again({"-v", "x"}, url, home);
    ASSERT_TRUE(again.WaitReady()) << again.Stderr();
    const std::size_t checked = std::min<std::size_t>(acknowledged.size(), 5);
    for (std::size_t i = acknowledged.size() - checked; i < acknowledged.size(); ++i) {
      const std::string& symbol = acknowledged[i];
      const auto reply = vqtest::TermRequest(
          url, vqtest::RequestFrame(
                   "qrykline", KlineReq(1, symbol, AcknowledgedInserts::Day(), AcknowledgedInserts::Day())));
      PProtocol::QueryRsp rsp;
      ASSERT_TRUE(reply.has_value());
      ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp));
      EXPECT_EQ(rsp.bars.size(), 1u) << symbol;
    }
  }
}

}  // namespace
