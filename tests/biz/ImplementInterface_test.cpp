// The strategy runtime on the process-wide engines: which events it takes,
// how replies reach the waiting request, frame and push dispatch, settings.
#include "biz/ImplementInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/vq_des.h"
#include "cutil/vqapi_tables.h"
#include "recording_strategy.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

using Recorder = RecordingStrategy;

std::unique_ptr<envelope::Packet> Reply(const char* servant, const char* func, int id) {
  std::unique_ptr<envelope::Packet> packet(new envelope::Packet);
  packet->setRequestId(id);
  packet->setServantName(servant);
  packet->setFuncName(func);
  packet->put("", 0);
  return packet;
}

void Push(EventEngine* engine, std::unique_ptr<envelope::Packet> packet, const std::string& topic = "") {
  eventT* event = new eventT;
  event->Tag() = topic.empty() ? packet->getServantName() + "/" + packet->getFuncName() : topic;
  event->Data() = std::move(packet);
  engine->PushEvent(event);
}

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new Recorder());
    api = GQueueMgrWrap::GetUserApi();
    runtime = api->GetImplement(strategy.get());
    ASSERT_NE(runtime, nullptr);
  }
  void TearDown() override {
    // Removing a strategy waits for the engines' dispatch into its runtime,
    // so no callback still runs when the strategies (and what they record)
    // go, whoever else still holds the runtime.
    api->RemoveStrategy(strategy.get());
    if (other) api->RemoveStrategy(other.get());
    runtime.reset();
    api.reset();
    other.reset();
    strategy.reset();
  }

  // Registers id, pushes its reply and waits for it: true when the waiting
  // request was handed the packet.
  bool Answered(EventEngine* engine, std::unique_ptr<envelope::Packet> reply, int seconds = 5) {
    const int id = reply->getRequestId();
    GQueueMgrWrap::GetGlobalQueueMgr()->GetReqRsp().Put(id);
    Push(engine, std::move(reply));
    auto slot = api->TrySync(id, seconds);
    return slot != nullptr && slot->GetPackData() != nullptr;
  }

  std::unique_ptr<Recorder> strategy;
  std::unique_ptr<Recorder> other;
  std::shared_ptr<VQApi::VQUserApi> api;
  std::shared_ptr<VQApi::ImplementInterface> runtime;
};

TEST_F(Runtime, EveryReplyTopicReachesTheWaitingRequest) {
  struct Row {
    const char* servant;
    const char* func;
    bool market;
  };
  const Row rows[] = {
      {"pipe", "getpipe", false},
      {"FinaFactorServer", "getFinaFactorData", false},
      {"account", "doLogin", false},
      {"quote", "heartbeat", false},
      {"quote", "getHoliDay", false},
      {"quote", "getQuote", false},
      {"quote", "getKLine", false},
      {"kline", "getKLineByDate", false},
      {"QuotePCSort", "getPCQuoteSort", false},
      {"QuotePCSort", "getPCQuoteIndexStockListSort", false},
      {"QuotePCSort", "getPCQuotePlateStockListSort", false},
      {"Subscrible", "heartbeat", true},
      {"Subscrible", "doSubscrible", true},
      {"doRealtimePush", "realtime", true},
  };
  int id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.servant) + "/" + row.func);
    // No "rsp": the handlers that read it fail, and the request still learns.
    EXPECT_TRUE(Answered(row.market ? GlobalQueueMgr::market_engine : GlobalQueueMgr::basic_engine,
                         Reply(row.servant, row.func, ++id)));
  }
}

TEST_F(Runtime, TopicWithoutSubscriptionIsNotDispatched) {
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quantdata", "any", 7), 1));
}

TEST_F(Runtime, ReleasedRuntimeLeavesEventsToTheOthers) {
  other.reset(new Recorder());
  runtime->Release();
  EXPECT_TRUE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 8)));
  api->GetImplement(other.get())->Release();
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 9), 1));
}

TEST_F(Runtime, RemovedStrategyLeavesNoSubscriber) {
  runtime.reset();
  api->RemoveStrategy(strategy.get());
  EXPECT_EQ(api->GetImplement(strategy.get()), nullptr);
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 10), 1));
  EXPECT_EQ(strategy->run(), 81091);
}

// A strategy whose tick callback holds the market engine until the test
// opens the gate.
class GatedStrategy : public Strategy {
 public:
  void on_tick(Tick*) override {
    entered.Add("tick");
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return open; });
    done.Add("tick done");
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    cond.notify_all();
  }

  vqtest::Collector entered;
  vqtest::Collector done;

 private:
  std::mutex mutex;
  std::condition_variable cond;
  bool open = false;
};

TEST_F(Runtime, RemovingAStrategyWaitsForItsCallbackEvenWhileTheRuntimeIsHeld) {
  // The fixture keeps a reference to the runtime, as a request in flight
  // does: removing the strategy must still end every engine call into it.
  std::unique_ptr<GatedStrategy> gated(new GatedStrategy());
  std::shared_ptr<VQApi::ImplementInterface> held = api->GetImplement(gated.get());
  ASSERT_NE(held, nullptr);
  held->set_mode(1);
  runtime->Release();  // the fixture's strategy takes no tick
  auto packet = Reply("doRealtimePush", "realtime", 0);
  BEC::SecQuote quote;
  quote.code = "0101600000";
  packet->put("rsp", quote);
  Push(GlobalQueueMgr::market_engine, std::move(packet));
  ASSERT_TRUE(gated->entered.WaitFor(1));

  std::thread remover([&] {
    api->RemoveStrategy(gated.get());
    gated->done.Add("removed");
  });
  // Give a remover that does not wait the time to come back first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gated->Open();
  remover.join();
  EXPECT_EQ(gated->done.Items(), (std::vector<std::string>{"tick done", "removed"}));
  EXPECT_TRUE(held->IsStop());

  // The held runtime no longer reaches the strategy, which may now go.
  held->on_tick(nullptr);
  EXPECT_EQ(gated->entered.Count(), 1u);
}

TEST_F(Runtime, LoginReplyKeepsTheDecodedTicket) {
  auto reply = Reply("account", "doLogin", 11);
  BEC::LoginRsp rsp;
  const std::string ticket = vqbase::Base64::encode("ticket text", false);
  rsp.accountTicket.ticket.assign(ticket.begin(), ticket.end());
  rsp.accountInfo.string23 = "kept";
  reply->put("rsp", rsp);
  runtime->SetPass(false);
  ASSERT_TRUE(Answered(GlobalQueueMgr::basic_engine, std::move(reply)));
  EXPECT_TRUE(runtime->GetPass());
  EXPECT_EQ(runtime->get_login_key(), "ticket text");
}

TEST_F(Runtime, PushedQuoteReachesTheStrategyOnlyInLiveMode) {
  auto push = [](int levels) {
    auto packet = Reply("doRealtimePush", "realtime", 0);
    BEC::SecQuote quote;
    quote.code = "0101600000";
    for (int i = 0; i < levels; ++i) {
      quote.askPrices.push_back(10.0f + i);
      quote.askVolumes.push_back(i);
    }
    packet->put("rsp", quote);
    Push(GlobalQueueMgr::market_engine, std::move(packet));
  };
  runtime->set_mode(2);
  push(3);
  // A reply behind the push on the same engine: the push was dispatched.
  ASSERT_TRUE(Answered(GlobalQueueMgr::market_engine, Reply("Subscrible", "heartbeat", 13)));
  runtime->set_mode(1);
  push(12);
  push(3);
  ASSERT_TRUE(strategy->ticks.WaitFor(2));
  EXPECT_EQ(strategy->ticks.Items(), (std::vector<std::string>{"SH.600000/10", "SH.600000/3"}));
}

TEST_F(Runtime, PushedQuoteReachesExactlyOneOfTwoStrategies) {
  other.reset(new Recorder());
  runtime->set_mode(1);
  api->GetImplement(other.get())->set_mode(1);
  auto packet = Reply("doRealtimePush", "realtime", 0);
  BEC::SecQuote quote;
  quote.code = "0101600000";
  packet->put("rsp", quote);
  Push(GlobalQueueMgr::market_engine, std::move(packet));
  // A reply behind it on the same engine shows the push was dispatched.
  ASSERT_TRUE(Answered(GlobalQueueMgr::market_engine, Reply("Subscrible", "heartbeat", 12)));
  EXPECT_EQ(strategy->ticks.Count() + other->ticks.Count(), 1u);
}

TEST_F(Runtime, FrameEventsCallTheStrategy) {
  auto frame = [](const char* servant, const char* func) {
    Push(GlobalQueueMgr::trade_engine, Reply(servant, func, 0), std::string(servant) + "/" + func);
  };
  frame("trading", "position");  // nothing
  frame("trading", "error");
  frame("trading", "order");
  frame("baseinfo", "connect");
  frame("trading", "on_stop");
  ASSERT_TRUE(strategy->calls.WaitFor(4));
  EXPECT_EQ(strategy->calls.Items(),
            (std::vector<std::string>{"error 0 error", "order null", "base connected", "stop"}));
}

TEST_F(Runtime, ScheduleForwarderCutsTheTimeBeforeItsLastDot) {
  runtime->on_schedule("1d", "09:31:00.000");
  runtime->on_schedule("1w", "14:55:00");
  EXPECT_EQ(strategy->calls.Items(),
            (std::vector<std::string>{"schedule 1d 09:31:00", "schedule 1w 14:55:00"}));
}

TEST_F(Runtime, SettingsAreKept) {
  EXPECT_EQ(runtime->get_mode(), 0);
  strategy->set_mode(2);
  EXPECT_EQ(strategy->get_mode(), 2);
  EXPECT_TRUE(runtime->IsBackTestStrategy());
  runtime->set_cache(0);
  EXPECT_FALSE(runtime->is_cache());
  EXPECT_EQ(runtime->set_backtest_config("2020-01-01", "2020-12-31", 500000, 1.0, 0.0003, 0, 1, 2), 0);
  const VQApi::StrategyPara* para = runtime->GetRunningPara();
  EXPECT_EQ(para->cache_mode, 2);
  EXPECT_TRUE(runtime->is_old_cache());
  EXPECT_STREQ(para->start_time, "2020-01-01");
  EXPECT_DOUBLE_EQ(para->initial_cash, 500000);
  EXPECT_DOUBLE_EQ(para->commission_ratio, 0.0003);
  strategy->set_cache(1);
  EXPECT_TRUE(runtime->is_cache());
  EXPECT_FALSE(runtime->is_old_cache());

  strategy->set_token("user", "password");
  const BEC::LoginReq& req = runtime->get_login_req();
  EXPECT_EQ(req.enum3, 2);
  EXPECT_EQ(req.accountInfo.userName, "user");
  const std::string cipher = vqbase::Des::encrypt(deskey, "password", 8);
  EXPECT_EQ(std::string(req.accountInfo.encryptedPassword.begin(), req.accountInfo.encryptedPassword.end()),
            cipher);
  // The runtime's token is its own: the request client's login data stays.
  EXPECT_EQ(api->get_login_req().accountInfo.userName, "");

  strategy->set_strategy_id("strategy-1");
  strategy->set_user_token("token-1");
  EXPECT_EQ(runtime->get_strategy_id(), "strategy-1");
  EXPECT_EQ(runtime->get_user_token(), "token-1");
}

TEST(StrategyPara, DefaultsAndTextsCutToTheirFields) {
  VQApi::StrategyPara para;
  EXPECT_STREQ(para.start_time, "");
  EXPECT_DOUBLE_EQ(para.initial_cash, 1000000.0);
  EXPECT_DOUBLE_EQ(para.ratio, 1.0);
  EXPECT_EQ(para.option_flag, 1);
  EXPECT_EQ(para.cache_mode, 1);
  const std::string long_text(50, '9');
  VQApi::StrategyPara cut(long_text.c_str(), nullptr, 1, 1, 0, 0, 1, 0);
  EXPECT_EQ(std::string(cut.start_time), std::string(35, '9'));
  EXPECT_STREQ(cut.end_time, "");
}

}  // namespace
