#include "bizreqrsp/ReqRspComb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using Table = VQApi::ReqRspComb<std::string>;

std::unique_ptr<std::string> Reply(const char* text) {
  return std::unique_ptr<std::string>(new std::string(text));
}

TEST(ReqRspComb, ReplyTriggeredBeforeTheWaitIsReturnedAtOnce) {
  Table table;
  table.Put(7);
  auto reply = Reply("answer");
  table.Trigger(7, reply);
  EXPECT_EQ(reply, nullptr);
  auto slot = table.Wait(7, 60);  // returns at once: the trigger was kept
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->GetPackData(), nullptr);
  EXPECT_EQ(*slot->GetPackData(), "answer");
}

TEST(ReqRspComb, ReplyFromAnotherThreadWakesTheWaiter) {
  Table table;
  table.Put(3);
  std::thread replier([&table] {
    auto reply = Reply("late but in time");
    table.Trigger(3, reply);
  });
  auto slot = table.Wait(3, 10);
  replier.join();
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->GetPackData(), nullptr);
  EXPECT_EQ(*slot->GetPackData(), "late but in time");
}

TEST(ReqRspComb, TimeOutGivesSlotWithoutPacketAndFreesTheLateReply) {
  Table table;
  table.Put(4);
  auto slot = table.Wait(4, 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->GetPackData(), nullptr);
  // The waiter left: the late reply is freed, the caller's pointer emptied.
  auto late = Reply("late");
  table.Trigger(4, late);
  EXPECT_EQ(late, nullptr);
  // A later request is not disturbed by it.
  table.Put(5);
  auto next = Reply("next");
  table.Trigger(5, next);
  auto answered = table.Wait(5, 1);
  ASSERT_NE(answered->GetPackData(), nullptr);
  EXPECT_EQ(*answered->GetPackData(), "next");
}

TEST(ReqRspComb, WaitForAnUnregisteredIdReturnsNoneAndSaysSo) {
  Table table;
  testing::internal::CaptureStderr();
  auto slot = table.Wait(9, 60);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(err, "no reqid :[9]\n");
}

TEST(ReqRspComb, TriggerForAnUnregisteredIdFreesThePacket) {
  Table table;
  auto reply = Reply("nobody waits");
  table.Trigger(11, reply);
  EXPECT_EQ(reply, nullptr);
}

TEST(ReqRspComb, SecondPutKeepsTheSlotAndItsReply) {
  Table table;
  table.Put(2);
  auto reply = Reply("kept");
  table.Trigger(2, reply);
  table.Put(2);
  auto slot = table.Wait(2, 1);
  ASSERT_NE(slot->GetPackData(), nullptr);
  EXPECT_EQ(*slot->GetPackData(), "kept");
}

}  // namespace

// The receiving side drops the late reply of a request whose wait ended
// without one, before decoding it; a request that got its reply, or one
// still waiting, is not taken for ended.
TEST(ReqRspComb, WaitsEndedWithoutReplyAreRememberedForLateReplies) {
  Table table;
  table.Put(1);
  auto reply = Reply("in time");
  table.Trigger(1, reply);
  ASSERT_NE(table.Wait(1, 1)->GetPackData(), nullptr);  // answered
  table.Put(2);
  ASSERT_EQ(table.Wait(2, 0)->GetPackData(), nullptr);  // timed out
  table.Put(3, 9);
  table.FailLink(9);
  ASSERT_TRUE(table.Wait(3, 10)->LinkLost());  // link lost
  table.Put(4);                                // still waiting

  const struct {
    int id;
    bool ended;
  } cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}};
  for (const auto& c : cases) EXPECT_EQ(table.Ended(c.id), c.ended) << "id " << c.id;
}

// Only the latest ended waits are remembered: the table does not grow with
// the process's requests.
TEST(ReqRspComb, EndedWaitsAreForgottenOldestFirst) {
  Table table;
  const int count = 3000;
  for (int id = 1; id <= count; ++id) {
    table.Put(id);
    table.Wait(id, 0);
  }
  EXPECT_FALSE(table.Ended(1));
  EXPECT_FALSE(table.Ended(count - 1024));
  EXPECT_TRUE(table.Ended(count - 1023));
  EXPECT_TRUE(table.Ended(count));
}
