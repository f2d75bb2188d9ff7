// The grow-only list of plain records: contents across block boundaries,
// references that survive growth, copies with blocks of their own, every
// block given back to its resource, and growth that asks a resource that
// never reuses memory for little beyond the blocks.

#include "biz/RecordList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

namespace {

struct Record {
  std::int64_t id;
  char text[40];
};

// Counts the bytes it hands out and takes back; fails once a budget of
// blocks is spent.
class CountingResource : public std::pmr::memory_resource {
 public:
  std::size_t outstanding = 0;
  std::size_t handed_out = 0;  // every byte ever allocated
  std::size_t blocks_left = 1000;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes >= sizeof(Record) * VQApi::RecordList<Record>::kBlock) {
      if (blocks_left == 0) throw std::bad_alloc();
      --blocks_left;
    }
    outstanding += bytes;
    handed_out += bytes;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    outstanding -= bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

Record Make(std::int64_t id) {
  Record record{};
  record.id = id;
  record.text[0] = static_cast<char>('a' + id % 26);
  return record;
}

TEST(RecordList, KeepsEveryRecordInOrderAcrossBlocks) {
  constexpr std::size_t kBlock = VQApi::RecordList<Record>::kBlock;
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7}) {
    SCOPED_TRACE(count);
    CountingResource memory;
    {
      VQApi::RecordList<Record> list(&memory);
      for (std::size_t i = 0; i < count; ++i) list.push_back(Make(static_cast<std::int64_t>(i)));
      ASSERT_EQ(list.size(), count);
      EXPECT_EQ(list.empty(), count == 0);
      std::int64_t want = 0;
      for (const Record& record : list) {
        EXPECT_EQ(record.id, want);
        EXPECT_EQ(record.text[0], Make(want).text[0]);
        ++want;
      }
      EXPECT_EQ(static_cast<std::size_t>(want), count);
      EXPECT_EQ(static_cast<std::size_t>(list.end() - list.begin()), count);
      if (count > 0) {
        EXPECT_EQ((list.begin() + static_cast<std::ptrdiff_t>(count - 1))->id, list[count - 1].id);
      }
    }
    EXPECT_EQ(memory.outstanding, 0u);  // every block back
  }
}

TEST(RecordList, ReferencesStayValidWhileTheListGrows) {
  VQApi::RecordList<Record> list(std::pmr::new_delete_resource());
  list.push_back(Make(7));
  Record& first = list[0];
  const Record* address = &first;
  for (int i = 0; i < 5 * static_cast<int>(VQApi::RecordList<Record>::kBlock); ++i) list.push_back(Make(i));
  EXPECT_EQ(&list[0], address);
  first.id = 99;  // records may be changed in place
  EXPECT_EQ(list.begin()->id, 99);
}

TEST(RecordList, ACopyHasBlocksOfItsOwn) {
  CountingResource memory;
  VQApi::RecordList<Record> list(&memory);
  for (int i = 0; i < 300; ++i) list.push_back(Make(i));
  const std::size_t before = memory.outstanding;
  VQApi::RecordList<Record> copy(list);
  EXPECT_GT(memory.outstanding, before);
  copy[0].id = -1;
  EXPECT_EQ(list[0].id, 0);
  ASSERT_EQ(copy.size(), list.size());
  EXPECT_EQ(copy[299].id, 299);
}

// A backtest's records live in a monotonic pool, which keeps every array the
// list's block index outgrows: the index must grow by doubling, not by one
// (by one it asks for 16 MB of index here, and gigabytes for millions of
// orders).
TEST(RecordList, ThousandsOfBlocksCostLittleBeyondTheBlocks) {
  constexpr std::size_t kBlocks = 2000;
  CountingResource memory;  // what a monotonic pool would keep: every byte asked for
  memory.blocks_left = static_cast<std::size_t>(-1);
  {
    VQApi::RecordList<Record> list(&memory);
    for (std::size_t i = 0; i < kBlocks * VQApi::RecordList<Record>::kBlock; ++i)
      list.push_back(Make(static_cast<std::int64_t>(i)));
  }
  const std::size_t blocks = kBlocks * VQApi::RecordList<Record>::kBlock * sizeof(Record);
  EXPECT_LT(memory.handed_out, blocks + blocks / 10);
}

TEST(RecordList, AFailedGrowthLeavesTheListAsItWas) {
  CountingResource memory;
  memory.blocks_left = 1;
  VQApi::RecordList<Record> list(&memory);
  for (std::size_t i = 0; i < VQApi::RecordList<Record>::kBlock; ++i) list.push_back(Make(1));
  EXPECT_THROW(list.push_back(Make(2)), std::bad_alloc);
  EXPECT_EQ(list.size(), VQApi::RecordList<Record>::kBlock);
  memory.blocks_left = 1;
  list.push_back(Make(3));
  EXPECT_EQ(list[VQApi::RecordList<Record>::kBlock].id, 3);
}

}  // namespace
