// Process-wide start-up, links and shutdown over real sockets: the strategy's
// construction starts the machinery, run opens the basic and market links by
// the Linux and the Windows rules (pipes, a TCP port scan, the old-cache TCP
// links), pushed quotes reach the strategy on the market engine's thread,
// failures come back as codes while the process lives, stop/run cycles open
// fresh links, and the last strategy leaves no thread of the kit behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/Platform.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "cutil/DirTool.h"
#include "cutil/encoder.h"
#include "cutil/util_os.h"
#include "link_fixture.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_peer.h"
#include "peers/tcp_ports.h"
#include "test_env.h"

namespace {

using linktest::Recorder;
using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;
using Calls = std::vector<std::string>;

// The failure texts on standard error: the core's GBK texts, written in the
// terminal's UTF-8.
const std::string kBaseLinkLost = vqbase::Encoder::gbk2utf8(
    " base "
    "\xCA\xFD\xBE\xDD\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB3\xCC"
    "\xD0\xF2\n");
const std::string kMarketLinkLost = vqbase::Encoder::gbk2utf8(
    "\xCA\xFD\xBE\xDD\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB3\xCC"
    "\xD0\xF2\n");
const std::string kAllPortsBusy = vqbase::Encoder::gbk2utf8(
    "\xC7\xEB\xB5\xC8\xD2\xBB\xBB\xE1\xD4\xD9\xB3\xA2\xCA\xD4\xA3\xAC\xCB\xF9\xD3\xD0\xB6\xCB\xBF\xDA\xB1\xBB"
    "\xD5\xBC"
    "\xD3\xC3\xA3\xA1\n");

// Any kind of file, sockets included.
bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The worker thread of an engine.
std::thread::id EngineThread(EventEngine* engine) {
  struct Probe : RegInterface {
    std::promise<std::thread::id> seen;
    void ProcessEvent(eventT*& event) override {
      if (event == nullptr) return;
      delete event;
      event = nullptr;
      seen.set_value(std::this_thread::get_id());
    }
  } probe;
  engine->Register("probe/thread", &probe);
  eventT* event = new eventT;
  event->Tag() = "probe/thread";
  engine->PushEvent(event);
  const std::thread::id id = probe.seen.get_future().get();
  engine->UnRegister("probe/thread", &probe);
  return id;
}

// The request of servant/function among frames, decoded; empty when absent.
bool FindRequest(const std::vector<std::string>& frames, const std::string& servant, const std::string& func,
                 envelope::Packet& found) {
  for (const std::string& frame : frames) {
    envelope::Packet packet;
    if (vqtest::DecodeFrame(frame, packet) && packet.getServantName() == servant &&
        packet.getFuncName() == func) {
      found = packet;
      return true;
    }
  }
  return false;
}

// Waits until a frame of servant/function has reached the collector.
bool WaitForRequest(const vqtest::Collector& frames, const std::string& servant, const std::string& func,
                    std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  envelope::Packet found;
  for (std::size_t seen = 0; std::chrono::steady_clock::now() < deadline; seen = frames.Count()) {
    if (FindRequest(frames.Items(), servant, func, found)) return true;
    frames.WaitFor(seen + 1, std::chrono::milliseconds(200));
  }
  return FindRequest(frames.Items(), servant, func, found);
}

// The quote reply of the relay's upstream.
vqtest::RelayAnswer QuoteAnswer(const envelope::Packet&) {
  vqtest::RelayAnswer answer;
  answer.rsp = [](envelope::Packet& reply) {
    BEC::QuoteRsp rsp;
    rsp.quotes = {linktest::QuoteOf("0101600000")};
    reply.put("rsp", rsp);
  };
  return answer;
}

// A request relay that pushes quotes after subscriptions, the pull pipes of
// the tests under HOME, and the link settings restored afterwards.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    VQApi::SetLinkSettings(linktest::TestLinks());
    ASSERT_EQ(relay->error(), 0);
    relay->PushQuotesOnSubscribe(linktest::PipePrefix(), &linktest::QuoteOf);
    relay->SetUpstream(&QuoteAnswer);
  }
  void TearDown() override {
    VQApi::ResetLinkSettings();
    VQApi::SetPlatform(nullptr);
  }

  // A relay on a TCP address instead of the ipc one.
  void RelayOnTcp() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      url = "tcp://127.0.0.1:" + std::to_string(vqtest::RefusedPort());
      relay.reset(new vqtest::RelayPeer(url));
      if (relay->error() == 0) break;
    }
    ASSERT_EQ(relay->error(), 0);
    relay->PushQuotesOnSubscribe(linktest::PipePrefix(), &linktest::QuoteOf);
    relay->SetUpstream(&QuoteAnswer);
  }

  // Scans `count` local ports from `first` on for the market link.
  void ScanPorts(int first, int count) {
    VQApi::LinkSettings links = linktest::TestLinks();
    links.first_local_port = first;
    links.last_local_port = std::min(first + count - 1, 65535);
    VQApi::SetLinkSettings(links);
  }

  // Runs the strategy with the server address `url`; its standard error
  // goes to `err`.
  static int RunCapturing(Recorder& strategy, const std::string& server, std::string& err) {
    if (!server.empty()) set_serv_addr(server.c_str());
    testing::internal::CaptureStderr();
    const int linked = strategy.run();
    err = testing::internal::GetCapturedStderr();
    return linked;
  }

  // Subscribes and waits for the pushed ticks of both codes.
  void SubscribeAndExpectTicks(Recorder& strategy) {
    std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
    const std::size_t before = strategy.ticks.Count();
    ASSERT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000", "SZSE.000001"}), 0);
    ASSERT_TRUE(strategy.ticks.WaitFor(before + 2));
    const Calls ticks = strategy.ticks.Items();
    EXPECT_EQ(Calls(ticks.begin() + before, ticks.end()), (Calls{"SH.600000/1", "SZ.000001/1"}));
    EXPECT_EQ(strategy.TickThread(), EngineThread(GlobalQueueMgr::market_engine));
  }

  std::string url = vqtest::UniqueIpcAddress("relay");
  std::unique_ptr<vqtest::RelayPeer> relay{new vqtest::RelayPeer(url)};
};

TEST_F(Links, ConstructionStartsTheMachineryAndTheLastStrategyReleasesIt) {
  {
    Recorder first;
    EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
    ASSERT_NE(GQueueMgrWrap::GetUserApi(), nullptr);
    ASSERT_NE(GQueueMgrWrap::GetGlobalQueueMgr(), nullptr);
    EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
    EXPECT_NE(GlobalQueueMgr::market_engine, nullptr);
    EXPECT_NE(GlobalQueueMgr::trade_engine, nullptr);
    EXPECT_NE(GlobalQueueMgr::queue_req_pool, nullptr);
    EXPECT_NE(GlobalQueueMgr::queue_rsp_pool, nullptr);
    const std::string user = get_user_dir();
    EXPECT_TRUE(BaseUtilT::DirTool::isDir(user + "/LocalStorage2"));
    EXPECT_TRUE(BaseUtilT::DirTool::isDir(user + "/CacheLog2"));
    EXPECT_EQ(first.calls.Count(), 0u);  // nothing is linked before run

    {
      // A second strategy only counts; its stop keeps the links of the first.
      Recorder second;
      EXPECT_EQ(GQueueMgrWrap::bunique.load(), 2);
      set_serv_addr(url.c_str());
      ASSERT_EQ(first.run(), 0);
      const int base = GQueueMgrWrap::BaseVQCon.load();
      second.stop();
      EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), base);
    }
    EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
    EXPECT_NE(GQueueMgrWrap::BaseVQCon.load(), 0);
    EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
  }
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::MarketVQCon.load(), 0);
  EXPECT_EQ(GlobalQueueMgr::basic_engine, nullptr);
  EXPECT_EQ(GlobalQueueMgr::market_engine, nullptr);
  EXPECT_EQ(GlobalQueueMgr::trade_engine, nullptr);
  EXPECT_EQ(GlobalQueueMgr::queue_req_pool, nullptr);
  EXPECT_EQ(GlobalQueueMgr::queue_rsp_pool, nullptr);
  // The released request client stays reachable.
  EXPECT_NE(GQueueMgrWrap::GetUserApi(), nullptr);
}

TEST_F(Links, RunOpensTheRequestPipeAndAGuidPullPipeAndQuotesArrive) {
  Recorder strategy;
  set_serv_addr(url.c_str());
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));

  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::BaseVQCon.load()), VQApi::kConnReqPipe);
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::MarketVQCon.load()), VQApi::kConnPullPipe);
  const std::string pipe_id = GQueueMgrWrap::GetUserApi()->get_pipe_id();
  EXPECT_TRUE(vqtest::IsGuidText(pipe_id)) << pipe_id;
  // The pull pipe listens at the prefix followed by the GUID.
  EXPECT_TRUE(PathExists(vqtest::TempHome() + "/" + pipe_id));

  SubscribeAndExpectTicks(strategy);
  // The subscription went to the relay on the basic link, with the pipe id.
  envelope::Packet request;
  ASSERT_TRUE(FindRequest(relay->requests().Items(), "Subscrible", "doSubscrible", request));
  BEC::RequestDetail detail;
  request.get("ipc", detail);
  EXPECT_EQ(detail.type, 3);
  EXPECT_EQ(detail.clientId, pipe_id);
  EXPECT_EQ(relay->pushes().Items().front(), linktest::PipePrefix() + pipe_id + " 0101600000");
  const Tick tick = strategy.LastTick();
  EXPECT_FLOAT_EQ(tick.price, 10.5f);

  // A second run opens nothing new.
  const int base = GQueueMgrWrap::BaseVQCon.load();
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), base);
  EXPECT_EQ(GQueueMgrWrap::GetUserApi()->get_pipe_id(), pipe_id);
}

TEST_F(Links, DefaultPipePrefixListensInTheRootFolder) {
  if (!BaseUtilT::DirTool::isWritable("/")) GTEST_SKIP() << "the root folder is not writable here";
  VQApi::LinkSettings links = linktest::TestLinks();
  links.market_pipe_prefix = VQApi::LinkSettings().market_pipe_prefix;
  VQApi::SetLinkSettings(links);
  relay->PushQuotesOnSubscribe("ipc:///", &linktest::QuoteOf);

  std::string pipe_id;
  {
    Recorder strategy;
    set_serv_addr(url.c_str());
    ASSERT_EQ(strategy.run(), 0);
    pipe_id = GQueueMgrWrap::GetUserApi()->get_pipe_id();
    ASSERT_TRUE(vqtest::IsGuidText(pipe_id)) << pipe_id;
    EXPECT_TRUE(PathExists("/" + pipe_id));
    SubscribeAndExpectTicks(strategy);
  }
  // Closing the pull pipe removes its socket file again.
  EXPECT_FALSE(PathExists("/" + pipe_id));
}

TEST_F(Links, TcpServerAddressListensOnTheFirstFreeLocalPort) {
  RelayOnTcp();
  vqtest::UnansweredPort held;  // listening, so the market link cannot take it
  ASSERT_TRUE(held.ok());
  ScanPorts(held.port(), 100);

  Recorder strategy;
  std::string err;
  ASSERT_EQ(RunCapturing(strategy, url, err), 0);
  // The held port was passed over without a word (the link was not lost); a
  // later one opened.
  EXPECT_EQ(err, "");
  const std::string pipe_id = GQueueMgrWrap::GetUserApi()->get_pipe_id();
  const std::string prefix = "tcp://127.0.0.1:";
  ASSERT_EQ(pipe_id.compare(0, prefix.size(), prefix), 0) << pipe_id;
  const int port = std::stoi(pipe_id.substr(prefix.size()));
  EXPECT_GT(port, held.port());
  EXPECT_LE(port, VQApi::GetLinkSettings().last_local_port);
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::MarketVQCon.load()), VQApi::kConnPullPipe);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));

  // The relay pushes to the pipe id itself.
  SubscribeAndExpectTicks(strategy);
  EXPECT_EQ(relay->pushes().Items().front(), pipe_id + " 0101600000");
}

TEST_F(Links, NoFreeLocalPortReturns81299AndALaterRunLinks) {
  RelayOnTcp();
  // Two neighbouring ports, both listening, so the market link can take
  // neither.
  std::unique_ptr<vqtest::UnansweredPort> held, next;
  for (int attempt = 0; attempt < 10 && !(next && next->ok()); ++attempt) {
    held.reset(new vqtest::UnansweredPort());
    if (held->ok() && held->port() < 65535) {
      next.reset(new vqtest::UnansweredPort(static_cast<std::uint16_t>(held->port() + 1)));
    }
  }
  ASSERT_TRUE(held->ok() && next && next->ok());
  ScanPorts(held->port(), 2);

  Recorder strategy;
  std::string err;
  EXPECT_EQ(RunCapturing(strategy, url, err), 81299);
  // The link is lost once, whatever number of ports failed.
  EXPECT_EQ(err, kMarketLinkLost + kAllPortsBusy);
  // Nothing stays half linked, and the machinery is not released.
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::MarketVQCon.load(), 0);
  EXPECT_EQ(strategy.calls.Count(), 0u);
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
  EXPECT_NE(GlobalQueueMgr::market_engine, nullptr);

  ScanPorts(held->port(), 100);
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
  SubscribeAndExpectTicks(strategy);
}

TEST_F(Links, MissingServerAddressReturns81098AndTheProcessLives) {
  Recorder strategy;
  std::string err;
  EXPECT_EQ(RunCapturing(strategy, "", err), 81098);
  EXPECT_EQ(err, kBaseLinkLost);
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::MarketVQCon.load(), 0);
  EXPECT_EQ(strategy.calls.Count(), 0u);
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
  EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);

  // With an address the next run links.
  set_serv_addr(url.c_str());
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
}

TEST_F(Links, TwoRunStopCyclesBothGetData) {
  Recorder strategy;
  set_serv_addr(url.c_str());
  std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
  int last_base = 0;
  std::string last_pipe;
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    strategy.calls.Clear();
    ASSERT_EQ(strategy.run(), 0);
    EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
    const int base = GQueueMgrWrap::BaseVQCon.load();
    EXPECT_GT(base, last_base);  // a fresh link, also in the manager
    EXPECT_EQ(GQueueMgrWrap::GetGlobalQueueMgr()->GetBasicConnector(), base);
    EXPECT_NE(api->get_pipe_id(), last_pipe);
    last_base = base;
    last_pipe = api->get_pipe_id();

    SubscribeAndExpectTicks(strategy);
    DataArray<Tick>* ticks = current("SHSE.600000");
    ASSERT_NE(ticks, nullptr);
    EXPECT_EQ(ticks->status(), 0);
    EXPECT_EQ(ticks->count(), 1);
    ticks->release();

    strategy.stop();
    EXPECT_EQ(strategy.calls.Items(),
              (Calls{"base connected", "market connected", "base disconnected", "market disconnected"}));
    EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
    EXPECT_EQ(GQueueMgrWrap::MarketVQCon.load(), 0);
    EXPECT_EQ(GQueueMgrWrap::GetGlobalQueueMgr()->GetBasicConnector(), 0);
    EXPECT_EQ(GQueueMgrWrap::GetGlobalQueueMgr()->GetMarketConnector(), 0);
    EXPECT_EQ(GQueueMgrWrap::bCon.load(), 0);
    EXPECT_FALSE(GQueueMgrWrap::bstopjoin.load());
  }
}

TEST_F(Links, ReleaseAtZeroDoesNothingAndASecondStartAfterAFullReleaseWorks) {
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 0);
  set_serv_addr(url.c_str());  // no request client yet: ignored
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Recorder strategy;
    set_serv_addr(url.c_str());
    ASSERT_EQ(strategy.run(), 0);
    SubscribeAndExpectTicks(strategy);
  }
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 0);
}

TEST_F(Links, DestroyingTheLastStrategyLeavesNoThreadOfTheKit) {
  // The peers and nng's own threads are up before the count is taken.
  const int before = linktest::ThreadCount();
  {
    Recorder strategy;
    set_serv_addr(url.c_str());
    ASSERT_EQ(strategy.run(), 0);
    SubscribeAndExpectTicks(strategy);
    EXPECT_GT(linktest::ThreadCount(), before);
  }
  EXPECT_EQ(linktest::ThreadCount(), before);
}

// A platform that follows the Windows link rules on this machine and counts
// the starts of the companion programs.
class WindowsRulesPlatform : public VQApi::LinuxPlatform {
 public:
  VQApi::LinkRules Rules() const override { return VQApi::LinkRules::kWindows; }
  void StartTmServer() override {
    ++starts;
    LinuxPlatform::StartTmServer();
  }
  std::atomic<int> starts{0};
};

TEST_F(Links, WindowsRulesLinkTheRelayAndAGuidPipeWhateverTheServerAddress) {
  WindowsRulesPlatform platform;
  VQApi::SetPlatform(&platform);
  VQApi::LinkSettings links = linktest::TestLinks();
  links.relay_address = url;
  VQApi::SetLinkSettings(links);

  Recorder strategy;
  EXPECT_EQ(platform.starts.load(), 1);
  set_serv_addr("tcp://127.0.0.1:1");  // not used by these rules
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::BaseVQCon.load()), VQApi::kConnReqPipe);
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::MarketVQCon.load()), VQApi::kConnPullPipe);
  EXPECT_TRUE(vqtest::IsGuidText(GQueueMgrWrap::GetUserApi()->get_pipe_id()));
  SubscribeAndExpectTicks(strategy);
}

TEST_F(Links, WindowsRulesWithoutTheRelayReturn81098) {
  WindowsRulesPlatform platform;
  VQApi::SetPlatform(&platform);
  VQApi::LinkSettings links = linktest::TestLinks();
  links.relay_address = vqtest::UniqueIpcAddress("no-relay");
  links.relay_start_wait_ms = 300;  // the relay never comes
  VQApi::SetLinkSettings(links);

  Recorder strategy;
  std::string err;
  EXPECT_EQ(RunCapturing(strategy, url, err), 81098);  // the server address is not used by these rules
  EXPECT_EQ(err, kBaseLinkLost);
  EXPECT_EQ(strategy.calls.Count(), 0u);
}

// The relay was started with the machinery but opens its pipe only after
// the start's pause: the set-up waits for it instead of failing the run.
TEST_F(Links, WindowsRulesWaitForARelayThatOpensItsPipeLate) {
  WindowsRulesPlatform platform;
  VQApi::SetPlatform(&platform);
  VQApi::LinkSettings links = linktest::TestLinks();
  links.relay_address = vqtest::UniqueIpcAddress("late-relay");
  VQApi::SetLinkSettings(links);

  std::unique_ptr<vqtest::RelayPeer> late;
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    late.reset(new vqtest::RelayPeer(links.relay_address));
  });
  Recorder strategy;
  std::string err;
  const int status = RunCapturing(strategy, url, err);
  opener.join();
  ASSERT_EQ(late->error(), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
}

// The vendor's two servers of the old-cache mode, on loopback.
struct VendorServers {
  VendorServers() {
    data.SetHandler(data_script.Handler());
    sub_script.On("Subscrible", "doSubscrible",
                  [](envelope::Packet& request) { return vqtest::ReplyWith(request, QUOTE::SubInfoRsp()); });
    sub.SetHandler(sub_script.Handler());
  }
  vqtest::PacketScript data_script;
  vqtest::PacketScript sub_script;
  vqtest::FrameServer data;
  vqtest::FrameServer sub;
};

class OldCache : public Links, public ::testing::WithParamInterface<VQApi::LinkRules> {};

TEST_P(OldCache, BothLinksGoOverTcpWithTheSubscriptionHeartbeat) {
  WindowsRulesPlatform windows;
  if (GetParam() == VQApi::LinkRules::kWindows) VQApi::SetPlatform(&windows);
  VendorServers servers;
  VQApi::LinkSettings links = linktest::TestLinks();
  links.data_server_port = servers.data.port();
  // Each rule set has its own subscription port; the other one is closed.
  const int closed = vqtest::RefusedPort();
  const bool windows_rules = GetParam() == VQApi::LinkRules::kWindows;
  links.sub_server_port = windows_rules ? closed : servers.sub.port();
  links.sub_server_port_windows = windows_rules ? servers.sub.port() : closed;
  VQApi::SetLinkSettings(links);

  Recorder strategy;
  strategy.set_cache(2);
  set_serv_addr(url.c_str());  // not used in the old-cache mode
  ASSERT_EQ(strategy.run(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected"}));
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::BaseVQCon.load()), VQApi::kConnTcp);
  EXPECT_EQ(VQApi::get_con_mode(GQueueMgrWrap::MarketVQCon.load()), VQApi::kConnTcp);
  EXPECT_TRUE(servers.data.WaitForAccepted(1));
  EXPECT_TRUE(servers.sub.WaitForAccepted(1));
  EXPECT_EQ(GQueueMgrWrap::GetUserApi()->get_pipe_id(), "");  // no pipe id in this mode
  EXPECT_EQ(relay->requests().Count(), 0u);

  // The subscription goes to the subscription server; it pushes the quotes.
  std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
  ASSERT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 0);
  envelope::Packet push;
  push.setServantName("doRealtimePush");
  push.setFuncName("realtime");
  push.put("", 0);
  push.put("rsp", linktest::QuoteOf("0101600000"));
  servers.sub.Push(vqtest::PeerAction::Reply(vqtest::EncodeFrame(push)));
  ASSERT_TRUE(strategy.ticks.WaitFor(1));
  EXPECT_EQ(strategy.ticks.Items(), Calls{"SH.600000/1"});
  EXPECT_EQ(strategy.TickThread(), EngineThread(GlobalQueueMgr::market_engine));

  // Heartbeats: every 3 s to the data server, every 7 s to the subscription
  // server.
  EXPECT_TRUE(WaitForRequest(servers.data.frames(), "quote", "heartbeat", std::chrono::seconds(10)));
  EXPECT_TRUE(WaitForRequest(servers.sub.frames(), "Subscrible", "heartbeat", std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Rules, OldCache,
                         ::testing::Values(VQApi::LinkRules::kLinux, VQApi::LinkRules::kWindows),
                         [](const ::testing::TestParamInfo<VQApi::LinkRules>& info) {
                           return info.param == VQApi::LinkRules::kLinux ? std::string("Linux")
                                                                         : std::string("Windows");
                         });

TEST(GQueueMgrWrapPaths, FoldersAreMadeUnderTheUserFolder) {
  const std::string user = get_user_dir();
  EXPECT_EQ(get_db_folder2(), user + "/LocalStorage2/");
  EXPECT_EQ(get_log_folder2(), user + "/CacheLog2/");
  EXPECT_EQ(get_db_file2(), user + "/LocalStorage2/ppdb2");
  EXPECT_TRUE(BaseUtilT::DirTool::isDir(user + "/LocalStorage2"));
  EXPECT_TRUE(BaseUtilT::DirTool::isDir(user + "/CacheLog2"));
}

TEST(GQueueMgrWrapPaths, ModuleFolderIsTheFolderOfTheObjectHoldingTheAddress) {
  char* folder = nullptr;
  ASSERT_EQ(GetModuleFileNameLinux(reinterpret_cast<void*>(&TestModule), folder), 0);
  ASSERT_NE(folder, nullptr);
  // The kit is linked into this test program.
  EXPECT_EQ(std::string(folder) + "/", get_cur_prog_dir());
  std::free(folder);

  char* untouched = nullptr;
  int local = 0;
  EXPECT_EQ(GetModuleFileNameLinux(&local, untouched), -1);
  EXPECT_EQ(untouched, nullptr);
}

TEST(GQueueMgrWrapPaths, IdentifyPrintsWhereTheAddressLies) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(identify_function_ptr(reinterpret_cast<void*>(&TestModule)), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Address located in function "), std::string::npos) << out;
  EXPECT_NE(out.find(" within the program "), std::string::npos) << out;
}

}  // namespace
