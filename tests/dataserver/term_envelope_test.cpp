// The record frames the store keeps: a large record written once at its
// measured size is the very frame the reusable packer writes (so records
// stored before and after read alike), whatever the lengths that size its
// varints, and its buffer never had to grow.
#include "dataserver/term_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "term_test_client.h"

namespace {

template <class T>
void ExpectSameFrame(const char* servant, const char* func, const T& record) {
  vqterm::RecordPacker packer(servant, func);
  const std::string expected = packer.Pack(record);
  const auto frame = vqterm::PackLargeRecord(servant, func, record);
  ASSERT_EQ(std::string(frame->data(), frame->length()), expected);
  // Written at its size: the buffer is the one made for it, with no more
  // than the slack left over.
  EXPECT_LE(frame->capacity(), frame->length() + vqterm::kRecordFrameSlack + 2);
}

TEST(RecordFrame, ALargeRecordIsWrittenAsThePackerWritesIt) {
  // Texts of these many bytes make records whose lengths (the record's and
  // the attribute map's) cross the sizes at which a varint takes a byte
  // more.
  for (const std::size_t text : {0, 60, 100, 16300, 16400, 2097000, 2097200}) {
    SCOPED_TRACE(text);
    PProtocol::BackResult result = vqtest::MakeResult(9, "strat");
    result.strategy_id = std::string(text, 's');
    ExpectSameFrame("pp", "insert", result);
  }
  ExpectSameFrame("pp", "insert", PProtocol::BackResult());
  ExpectSameFrame("nimeio", "nimei", vqtest::MakeBar("SHSE.600000", 1577923200000LL, 10.5f));
}

TEST(RecordFrame, AStoredFrameReadsBackAsTheRecord) {
  const PProtocol::BackResult result = vqtest::MakeResult(9, "strat");
  const auto frame = vqterm::PackLargeRecord("pp", "insert", result);
  PProtocol::BackResult back;
  std::string error;
  ASSERT_TRUE(vqterm::UnpackRecord(std::string(frame->data(), frame->length()), &back, &error)) << error;
  EXPECT_EQ(back.finish_time, 9);
  EXPECT_EQ(back.strategy_id, "strat");
  ASSERT_EQ(back.logs.size(), 1u);
  EXPECT_EQ(back.logs[0].message, "bought");
}

}  // namespace
