// The shared words and numbers of order entry's texts: each must read as the
// slow, obvious way of writing it does (a text stream, the encoder, the
// date-time formatter), since the log lines and refusal texts are pinned
// byte for byte.
#include "biz/OrderTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "cutil/encoder.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"
#include "local_time.h"

namespace {

template <class T>
std::string StreamWritten(T value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

TEST(OrderNumber, WritesNumbersAsATextStreamDoes) {
  const int ints[] = {0, 1, -5, 100, 2147483647, std::numeric_limits<int>::min()};
  for (const int v : ints) EXPECT_EQ(StreamWritten(v), VQApi::OrderNumber(v)) << v;
  const int64_t longs[] = {0, -1, 4294967296LL, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  for (const int64_t v : longs) EXPECT_EQ(StreamWritten(v), VQApi::OrderNumber(v)) << v;
  const double doubles[] = {0.0,
                            -0.0,
                            0.1,
                            5.0,
                            -2.5,
                            10.37,
                            1e-5,
                            0.0001234567,
                            123456.5,
                            1234567.0,
                            123456789.0,
                            1e21,
                            99999.95,
                            999999.5,
                            1e8 * 0.0003,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max()};
  for (const double v : doubles) EXPECT_EQ(StreamWritten(v), VQApi::OrderNumber(v)) << v;
  EXPECT_EQ(StreamWritten(std::nan("")), VQApi::OrderNumber(std::nan("")));
  // A float is written as the double it widens to, never as the float's
  // own shortest text.
  const float floats[] = {10.37f, 3.3f, 0.1f, 16777217.0f, 1.0f / 3.0f};
  for (const float v : floats) EXPECT_EQ(StreamWritten(v), VQApi::OrderNumber(v)) << v;
}

TEST(SideEffectText, EverySideAndEffectReadsAsTheEncoderConvertsIt) {
  const int sides[] = {0, 1, 2, 7, -1};
  const int effects[] = {0, 1, 2, 3, 4, 5, -3};
  for (const int side : sides) {
    for (const int effect : effects) {
      EXPECT_EQ(vqbase::Encoder::utf82gbk(BSOC2Str(side, effect)), VQApi::SideEffectText(side, effect))
          << side << "/" << effect;
    }
  }
}

TEST(OrderLineUtf8, ReadsAsTheWholeLineConverted) {
  // ASCII symbols take the pieces' kept forms; a GBK symbol, one cut after
  // a lead byte and an empty one are converted with the line.
  const std::string symbols[] = {"SH.600000", "SHFE.rb2010", "", "SH.\xC6\xBD\xB0\xB2", "SZ.\xC6"};
  const int sides[] = {0, 1, 2, 7};
  const int effects[] = {0, 1, 2, 3, 4, 5};
  for (const std::string& symbol : symbols) {
    for (const int side : sides) {
      for (const int effect : effects) {
        const std::string line = VQApi::SideEffectText(side, effect) + " " + symbol + VQApi::kOrderVolumeIs +
                                 "300" + VQApi::kOrderPriceIs + "10.37\n";
        EXPECT_EQ(vqbase::Encoder::gbk2utf8(line), VQApi::OrderLineUtf8(side, effect, symbol, "300", "10.37"))
            << symbol << " " << side << "/" << effect;
      }
    }
  }
}

TEST(DateTimeText, GivesTheFormattersTextForEveryTimeAsked) {
  VQApi::DateTimeText text;
  const long long day = vqtest::LocalMs("2020-03-02");
  const long long times[] = {day, day, day + 54000000, day, day + 86400000 + 1, day + 86400000 + 1, -1500};
  for (const long long t : times) EXPECT_EQ(BaseUtilT::ToDateTime(t), text.Of(t)) << t;
  // A new time zone is read once the text is forgotten.
  const std::string before = text.Of(day);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  text.Forget();
  EXPECT_NE(before, text.Of(day));
  EXPECT_EQ(BaseUtilT::ToDateTime(day), text.Of(day));
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

}  // namespace
