// The strategy runtime on the process-wide engines: which events it takes,
// how replies reach the waiting request, frame and push dispatch, settings.
#include "biz/ImplementInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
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
#include "test_env.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

using Recorder = RecordingStrategy;

// The packet gets no "rsp" entry; a test that needs a body puts one in before pushing. Pushes and
// frame events pass id 0, as no request waits for them.
std::unique_ptr<envelope::Packet> Reply(const char* servant, const char* func, int id) {
  std::unique_ptr<envelope::Packet> packet(new envelope::Packet);
  packet->setRequestId(id);
  packet->setServantName(servant);
  packet->setFuncName(func);
  packet->put("", 0);
  return packet;
}

// Wraps the packet in an event tagged "servant/func" unless a topic is given, e.g.
// "quote/getQuote". The tag has to be built before the packet is moved into the event, since the
// pointer is empty afterwards.
void Push(EventEngine* engine, std::unique_ptr<envelope::Packet> packet, const std::string& topic = "") {
  eventT* event = new eventT;
  event->Tag() = topic.empty() ? packet->getServantName() + "/" + packet->getFuncName() : topic;
  event->Data() = std::move(packet);
  engine->PushEvent(event);
}

// Whether every event pushed on `engine` before the call has been
// dispatched within 10 s: the engine takes its events in order.
[[nodiscard]] bool Drain(EventEngine* engine) {
  // A handler takes an event by deleting it and nulling the engine's pointer through the
  // reference, so a null pointer means there is nothing left to take.
  struct Barrier : RegInterface {
    std::promise<void> seen;
    void ProcessEvent(eventT*& event) override {
      if (event == nullptr) return;
      delete event;
      event = nullptr;
      seen.set_value();
    }
  } barrier;
  // Registered before the push, or the engine could dispatch the barrier event with no handler for
  // it.
  engine->Register("test/barrier", &barrier);
  eventT* event = new eventT;
  event->Tag() = "test/barrier";
  engine->PushEvent(event);
  // A timeout gives false instead of blocking, so a stuck engine fails the test and does not hang
  // it.
  const bool seen = barrier.seen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Done on a timeout too: the engine holds the address of a barrier that lives on this stack
  // frame.
  engine->UnRegister("test/barrier", &barrier);
  return seen;
}

// The engines are shared by the whole process, so a runtime left subscribed by one test could take
// the events of the next. Hence a fresh strategy for each test, and its removal at the end.
class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new Recorder());
    api = GQueueMgrWrap::GetUserApi();
    // The lookup yields a runtime for a strategy just constructed and null once the strategy is
    // removed, so tests fetch it first and keep the shared pointer.
    runtime = api->GetImplement(strategy.get());
    ASSERT_NE(runtime, nullptr);
  }
  // RemovedStrategyLeavesNoSubscriber has already removed the strategy when this runs, so the
  // removal must also accept one that is no longer known.
  void TearDown() override {
    // Removing a strategy waits for the engines' dispatch into its runtime,
    // so no callback still runs when the strategies (and what they record)
    // go, whoever else still holds the runtime.
    api->RemoveStrategy(strategy.get());
    // Set only by the tests that need two strategies competing for the same events.
    if (other) api->RemoveStrategy(other.get());
    runtime.reset();
    api.reset();
    other.reset();
    strategy.reset();
  }

  // Registers id, pushes its reply and waits for it: true when the waiting
  // request was handed the packet.
  bool Answered(EventEngine* engine, std::unique_ptr<envelope::Packet> reply, int seconds = 5) {
    // Read before the packet is moved into Push.
    const int id = reply->getRequestId();
    // The id has to be registered before its reply is pushed: the engine runs on its own thread
    // and could otherwise dispatch the reply before anything waits for it.
    GQueueMgrWrap::GetGlobalQueueMgr()->GetReqRsp().Put(id);
    Push(engine, std::move(reply));
    // Either no slot or a slot without a packet counts as unanswered. Tests that expect no answer
    // pass 1 second, as they may have to sit out the whole wait.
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
    // Picks the engine the reply is pushed on: market when true, basic when false.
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
  // Incremented before use, so the 14 rows take ids 101 to 114. With an id of its own, no row can
  // be answered by the late reply of another.
  int id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.servant) + "/" + row.func);
    // No "rsp": the handlers that read it fail, and the request still learns.
    EXPECT_TRUE(Answered(row.market ? GlobalQueueMgr::market_engine : GlobalQueueMgr::basic_engine,
                         Reply(row.servant, row.func, ++id)));
  }
}

// Shows that a true result from Answered means something: with a topic nobody subscribed to, the
// registered request stays without a packet.
TEST_F(Runtime, TopicWithoutSubscriptionIsNotDispatched) {
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quantdata", "any", 7), 1));
}

TEST_F(Runtime, ReleasedRuntimeLeavesEventsToTheOthers) {
  other.reset(new Recorder());
  runtime->Release();
  // The second strategy has only been constructed so far, its runtime not yet fetched, and that
  // must suffice for it to take the reply. Once it is released as well, the same topic goes
  // unanswered.
  EXPECT_TRUE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 8)));
  api->GetImplement(other.get())->Release();
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 9), 1));
}

TEST_F(Runtime, RemovedStrategyLeavesNoSubscriber) {
  // Drops the fixture's reference first, so that it is not what keeps the runtime alive past the
  // removal.
  runtime.reset();
  api->RemoveStrategy(strategy.get());
  EXPECT_EQ(api->GetImplement(strategy.get()), nullptr);
  EXPECT_FALSE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 10), 1));
  // The strategy object outlives its runtime here; run() must still return, with this code, when
  // there is no runtime to run on.
  EXPECT_EQ(strategy->run(), 81091);
}

// A strategy whose tick callback holds the market engine until the test
// opens the gate (at most vqtest::Eventually's time: a test that fails
// before it opens still ends).
class GatedStrategy : public Strategy {
 public:
  // Blocks the engine's thread inside the callback. "entered" is recorded before the wait, so the
  // test can tell that the engine is in here; "done" records afterwards whether the gate opened or
  // the wait ran out.
  void on_tick(Tick*) override {
    entered.Add("tick");
    done.Add(vqtest::Eventually([this] { return open.load(); }) ? "tick done" : "gate never opened");
  }
  void Open() { open = true; }

  vqtest::Collector entered;
  vqtest::Collector done;

 private:
  // Atomic because the test's thread sets it while the engine's thread polls it.
  std::atomic<bool> open{false};
};

TEST_F(Runtime, RemovingAStrategyWaitsForItsCallbackEvenWhileTheRuntimeIsHeld) {
  // The fixture keeps a reference to the runtime, as a request in flight
  // does: removing the strategy must still end every engine call into it.
  std::unique_ptr<GatedStrategy> gated(new GatedStrategy());
  std::shared_ptr<VQApi::ImplementInterface> held = api->GetImplement(gated.get());
  ASSERT_NE(held, nullptr);
  // Pushed quotes reach a strategy in mode 1 only, see
  // PushedQuoteReachesTheStrategyOnlyInLiveMode.
  held->set_mode(1);
  runtime->Release();  // the fixture's strategy takes no tick
  auto packet = Reply("doRealtimePush", "realtime", 0);
  BEC::SecQuote quote;
  quote.code = "0101600000";
  packet->put("rsp", quote);
  Push(GlobalQueueMgr::market_engine, std::move(packet));
  // The removal may start only once the tick is inside the callback; started earlier, it could
  // finish with nothing to wait for and the test would prove nothing.
  ASSERT_TRUE(gated->entered.WaitFor(1));

  // Runs on its own thread because the call has to block until the gate opens, and this thread
  // opens it. Up to the join only EXPECT is used: an ASSERT would return with the thread still
  // joinable, which terminates the program.
  std::thread remover([&] {
    api->RemoveStrategy(gated.get());
    gated->done.Add("removed");
  });
  // A remover that does not wait comes back while the tick is held.
  EXPECT_FALSE(vqtest::Eventually([&] { return gated->done.Count() != 0; }, std::chrono::milliseconds(50)));
  // Must come before the join, which would otherwise wait for a remover that is itself waiting for
  // the held tick.
  gated->Open();
  remover.join();
  // Both entries go to one collector, so their order shows that the removal returned after the
  // callback had ended.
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
  // The ticket travels as the bytes of its Base64 text; the runtime must give back the decoded
  // text as its login key.
  rsp.accountTicket.ticket.assign(ticket.begin(), ticket.end());
  rsp.accountInfo.string23 = "kept";
  reply->put("rsp", rsp);
  // Cleared first, so that a true value afterwards can come only from the reply. Both checks run
  // as soon as the request is answered, so they rely on the handler storing its results before it
  // hands the packet over.
  runtime->SetPass(false);
  ASSERT_TRUE(Answered(GlobalQueueMgr::basic_engine, std::move(reply)));
  EXPECT_TRUE(runtime->GetPass());
  EXPECT_EQ(runtime->get_login_key(), "ticket text");
}

TEST_F(Runtime, PushedQuoteReachesTheStrategyOnlyInLiveMode) {
  auto push = [](int levels) {
    auto packet = Reply("doRealtimePush", "realtime", 0);
    BEC::SecQuote quote;
    // Arrives at the strategy as "SH.600000".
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
  // Switched only after the first push was dispatched; otherwise that push could be handled in
  // mode 1 and show up as an extra "SH.600000/3".
  runtime->set_mode(1);
  // Twelve levels are cut to the ten a tick holds, hence "SH.600000/10"; three stay three.
  push(12);
  push(3);
  ASSERT_TRUE(strategy->ticks.WaitFor(2));
  EXPECT_EQ(strategy->ticks.Items(), (std::vector<std::string>{"SH.600000/10", "SH.600000/3"}));
}

TEST_F(Runtime, PushedQuoteReachesExactlyOneOfTwoStrategies) {
  other.reset(new Recorder());
  runtime->set_mode(1);
  // Both runtimes are live, so the tick is delivered whichever of them takes the event. The test
  // fixes the sum of the two counts, not the winner.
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
  // Sent first, so a call made for it by mistake would stand at the head of the list compared
  // below.
  frame("trading", "position");  // nothing
  frame("trading", "error");
  frame("trading", "order");
  frame("baseinfo", "connect");
  frame("trading", "on_stop");
  // The frames carry no record, so the order callback gets null and the error callback its default
  // values.
  ASSERT_TRUE(strategy->calls.WaitFor(4));
  EXPECT_EQ(strategy->calls.Items(),
            (std::vector<std::string>{"error 0 error", "order null", "base connected", "stop"}));
}

TEST_F(Runtime, ScheduleForwarderCutsTheTimeBeforeItsLastDot) {
  // Called directly on this thread, so there is no dispatch to wait for. A time without a dot, as
  // in the second call, passes through whole.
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
  // The last argument is the cache mode: 2 replaces the 0 set just before and turns is_old_cache
  // on. The set_cache(1) further down replaces it in turn.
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
  // The request holds the password as DES cipher bytes, not as text, so the expected value is made
  // with the same key and call.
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

// A live strategy that keeps every tick whole.
class TickKeeper : public Strategy {
 public:
  // Keeps a copy, as the test reads the ticks after the callback has returned. The arrival is
  // announced after the copy is stored, so WaitFor(4) implies four kept ticks.
  void on_tick(Tick* tick) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      kept.push_back(*tick);
    }
    arrived.Add(tick->symbol);
  }
  std::vector<Tick> Kept() {
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
  }
  vqtest::Collector arrived;

 private:
  std::mutex mutex;  // guards kept
  std::vector<Tick> kept;
};

TEST_F(Runtime, TickFromAnEncodedQuoteByBookDepth) {
  struct Row {
    int asks;  // entries of the ask prices (field 19)
    int bids;  // entries of the bid and volume lists
    int levels;
  };
  // The levels are the ask entries capped at 10, whatever the number of bids. The last row has
  // more asks than bids: its levels 1 and 2 carry an ask price and zeros elsewhere.
  const Row rows[] = {{12, 12, 10}, {3, 3, 3}, {0, 0, 0}, {3, 1, 3}};
  TickKeeper keeper;
  auto keeper_runtime = api->GetImplement(&keeper);
  ASSERT_NE(keeper_runtime, nullptr);
  keeper_runtime->set_mode(1);
  runtime->Release();  // the fixture's strategy takes no tick
  for (const Row& row : rows) {
    auto packet = Reply("doRealtimePush", "realtime", 0);
    BEC::SecQuote quote;
    quote.code = "0001000001";
    quote.open = 10.5f;
    quote.high = 11.25f;
    quote.low = 10.25f;
    quote.price = 11.0f;
    // Too large for 32 bits, so a narrowed cumulative volume would show.
    quote.cumVolume = 123456789012LL;
    quote.lastVolume = (1LL << 32) + 300;  // only the low 32 bits are a volume
    quote.cumAmount = 1.5e6f;
    // The two fields are added up to the tick's cum_position: 5 + 7 = 12.
    quote.long29 = 5;
    quote.long42 = 7;
    // The price behind last_amount; it differs from the quote's price of 11.0 so that a mix-up
    // would show.
    quote.float30 = 10.3f;
    quote.quoteTime = 93001;
    for (int i = 0; i < row.asks; ++i) quote.askPrices.push_back(20.0f + i);
    for (int i = 0; i < row.bids; ++i) {
      quote.askVolumes.push_back(100 + i);
      quote.bidPrices.push_back(19.0f - i);
      quote.bidVolumes.push_back(200 + i);
    }
    packet->put("rsp", quote);
    Push(GlobalQueueMgr::market_engine, std::move(packet));
  }
  ASSERT_TRUE(keeper.arrived.WaitFor(4));
  const std::vector<Tick> ticks = keeper.Kept();
  ASSERT_EQ(ticks.size(), 4u);
  // One engine dispatches in order, so tick r belongs to row r.
  for (std::size_t r = 0; r < 4; ++r) {
    const Row& row = rows[r];
    const Tick& tick = ticks[r];
    SCOPED_TRACE("asks " + std::to_string(row.asks) + " bids " + std::to_string(row.bids));
    EXPECT_STREQ(tick.symbol, "SZ.000001");
    EXPECT_EQ(tick.created_at, 93001.0);
    EXPECT_EQ(tick.price, 11.0f);
    EXPECT_EQ(tick.open, 10.5f);
    EXPECT_EQ(tick.high, 11.25f);
    EXPECT_EQ(tick.low, 10.25f);
    EXPECT_EQ(tick.cum_volume, 123456789012.0);
    EXPECT_EQ(tick.cum_amount, static_cast<double>(1.5e6f));
    EXPECT_EQ(tick.cum_position, 12);
    // Volume times price in single precision, then widened.
    const float last_amount = static_cast<float>((1LL << 32) + 300) * 10.3f;
    // The amount uses the full 64-bit volume although last_volume keeps 300. Floats near 2^32 are
    // 512 apart, so 2^32 + 300 rounds up to 2^32 + 512 before the multiplication; computing in
    // double would give another value.
    EXPECT_EQ(tick.last_amount, static_cast<double>(last_amount));
    EXPECT_EQ(tick.last_volume, 300);
    EXPECT_EQ(tick.trade_type, 0);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE("level " + std::to_string(i));
      const Quote& level = tick.quotes[i];
      const bool filled = i < row.levels;
      // Volumes and bid prices exist only where the shorter lists have an entry. In row {3, 1, 3},
      // level 1 has an ask price of 21 and zeros otherwise.
      const bool paired = filled && i < row.bids;
      EXPECT_EQ(level.ask_price, filled ? 20.0f + i : 0.0f);
      EXPECT_EQ(level.ask_volume, paired ? 100 + i : 0);
      EXPECT_EQ(level.bid_price, paired ? 19.0f - i : 0.0f);
      EXPECT_EQ(level.bid_volume, paired ? 200 + i : 0);
    }
  }
  // TearDown removes only the fixture's own strategies, so this local one has to be removed before
  // it goes out of scope.
  api->RemoveStrategy(&keeper);
}

TEST_F(Runtime, EachEventIsDispatchedByExactlyOneOfTwoRuntimes) {
  other.reset(new Recorder());
  runtime->set_mode(1);
  api->GetImplement(other.get())->set_mode(1);
  const int kEach = 5;
  for (int i = 0; i < kEach; ++i) {
    auto packet = Reply("doRealtimePush", "realtime", 0);
    BEC::SecQuote quote;
    quote.code = "0101600000";
    packet->put("rsp", quote);
    Push(GlobalQueueMgr::market_engine, std::move(packet));
    Push(GlobalQueueMgr::trade_engine, Reply("trading", "error", 0), "trading/error");
  }
  // Each engine keeps order only among its own events, so each gets its own barrier. Counting
  // after both have drained also catches an event delivered twice, which waiting for a minimum
  // count would miss.
  ASSERT_TRUE(Drain(GlobalQueueMgr::market_engine));
  ASSERT_TRUE(Drain(GlobalQueueMgr::trade_engine));
  // Replies reach their waiting request whichever runtime takes them.
  EXPECT_TRUE(Answered(GlobalQueueMgr::basic_engine, Reply("quote", "getQuote", 22)));
  EXPECT_EQ(strategy->ticks.Count() + other->ticks.Count(), static_cast<std::size_t>(kEach));
  std::size_t errors = 0;
  for (const Recorder* r : {strategy.get(), other.get()}) {
    // The comparison adds 1 for a match. The sum over both recorders must be 5, however the events
    // were split between them.
    for (const std::string& call : r->calls.Items()) errors += call == "error 0 error";
  }
  EXPECT_EQ(errors, static_cast<std::size_t>(kEach));
}

TEST_F(Runtime, FrameEventsHandTheirRecordsOfTheRightTypeOnly) {
  // These events carry a record and no packet. They all go through the trade engine,
  // "market/onbar" included, so the calls come in the order of the pushes.
  auto frame = [](const char* topic, std::unique_ptr<EventRecord> record) {
    eventT* event = new eventT;
    event->Tag() = topic;
    event->Record() = std::move(record);
    GlobalQueueMgr::trade_engine.load()->PushEvent(event);
  };
  Order order;
  // Zeroed, so the text fields not set here read as empty strings.
  std::memset(&order, 0, sizeof(order));
  VQApi::CopyText(order.cl_ord_id, "c-1");
  Bar bar;
  std::memset(&bar, 0, sizeof(bar));
  VQApi::CopyText(bar.symbol, "SH.600000");
  Tick tick;
  std::memset(&tick, 0, sizeof(tick));
  frame("trading/order", std::make_unique<EventRecordOf<Order>>(order));
  frame("market/onbar", std::make_unique<EventRecordOf<Bar>>(bar));
  // A record of another type is never read as the callback's type (and is
  // freed as what it is).
  frame("market/onbar", std::make_unique<EventRecordOf<Tick>>(tick));
  frame("trading/order", nullptr);
  // The time is normalised on the way: "9:31" reaches the callback as "09:31:00".
  frame("trading/schedule",
        std::make_unique<EventRecordOf<VQApi::ScheduleData>>(VQApi::ScheduleData("1d", "9:31")));
  frame("trading/schedule", nullptr);  // no rule: nothing to call
  frame("trading/on_stop", nullptr);
  // Seven events make six calls, as the schedule without a record makes none. Stop is pushed last,
  // so a call for that schedule would appear before it.
  ASSERT_TRUE(strategy->calls.WaitFor(6));
  EXPECT_EQ(strategy->calls.Items(),
            (std::vector<std::string>{"order c-1", "bar SH.600000", "bar null", "order null",
                                      "schedule 1d 09:31:00", "stop"}));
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
  // The text of 50 characters is cut to 35 and still terminated, as the comparison reads it as a C
  // string. A null text becomes an empty one.
  EXPECT_EQ(std::string(cut.start_time), std::string(35, '9'));
  EXPECT_STREQ(cut.end_time, "");
}

}  // namespace
