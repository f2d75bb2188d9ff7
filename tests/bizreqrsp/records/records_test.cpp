#include "bizreqrsp/records/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fills a field with a non-zero byte so a missing terminator shows.
template <std::size_t N>
void Dirty(char (&field)[N]) {
  std::memset(field, '#', N);
}

struct CutCase {
  const char* name;
  std::string text;
  std::string stored;
};

TEST(CopyText, CutsToFieldWidthAndAlwaysTerminates) {
  const std::string exact(31, 'a');
  const CutCase cases[] = {
      {"empty", "", ""},
      {"short", "SHSE.600000", "SHSE.600000"},
      {"exactly N-1", exact, exact},
      {"N bytes", exact + "b", exact},
      {"far longer", std::string(500, 'x'), std::string(31, 'x')},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bar bar;
    Dirty(bar.symbol);
    VQApi::CopyText(bar.symbol, c.text.c_str());
    EXPECT_LT(::strnlen(bar.symbol, sizeof bar.symbol), sizeof bar.symbol);
    EXPECT_EQ(std::string(bar.symbol), c.stored);

    Dirty(bar.symbol);
    VQApi::CopyText(bar.symbol, c.text);
    EXPECT_EQ(std::string(bar.symbol), c.stored);
  }
}

TEST(CopyText, NullTextClearsTheField) {
  Order order;
  Dirty(order.cl_ord_id);
  VQApi::CopyText(order.cl_ord_id, static_cast<const char*>(nullptr));
  EXPECT_STREQ(order.cl_ord_id, "");
}

TEST(CopyText, NeverWritesPastTheField) {
  // Neighbouring fields survive an over-long write into the field before
  // them, and a cut GBK text keeps exactly N-1 bytes.
  Tick tick;
  std::memset(&tick, 0, sizeof tick);
  tick.created_at = 1.5;
  std::string gbk;
  for (int i = 0; i < 40; ++i) {
    gbk += "\xC4\xE3";  // 40 two-byte characters
  }
  VQApi::CopyText(tick.symbol, gbk);
  EXPECT_EQ(std::strlen(tick.symbol), 31u);
  EXPECT_EQ(0, std::memcmp(tick.symbol, gbk.data(), 31));
  EXPECT_EQ(tick.created_at, 1.5);

  TradingDate day;
  VQApi::CopyText(day.date, "2024-01-02 and a lot more text than the 36 bytes hold");
  EXPECT_EQ(std::strlen(day.date), 35u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&day), day.date);
}

TEST(CopyText, ExplicitLengthStopsBeforeEmbeddedBytes) {
  Symbol s;
  Dirty(s.symbol);
  VQApi::CopyText(s.symbol, sizeof s.symbol, "SZSE.000001trailing", 11);
  EXPECT_STREQ(s.symbol, "SZSE.000001");
}

// A field is read up to its terminator, and a field without one no further
// than its last byte.
TEST(FieldText, StopsAtTheTerminatorOrTheFieldEnd) {
  char field[8];
  VQApi::CopyText(field, "abc");
  EXPECT_EQ(VQApi::FieldText(field), "abc");
  std::memset(field, 'q', sizeof field);
  EXPECT_EQ(VQApi::FieldText(field), std::string(8, 'q'));
  field[0] = '\0';
  EXPECT_EQ(VQApi::FieldText(field), "");
}

TEST(Records, CopyByAssignmentKeepsEveryField) {
  Tick a;
  std::memset(&a, 0, sizeof a);
  VQApi::CopyText(a.symbol, "SHSE.600000");
  a.price = 10.5f;
  a.quotes[9].ask_volume = 123456789012LL;
  Tick b = a;
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

}  // namespace
