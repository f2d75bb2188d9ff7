// GBK, UTF-16 and UTF-8 through the Windows code-page service: every Chinese
// text of the kit's tables converts both ways between its two stored forms.
#include "windows/codepage.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cutil/encoder.h"
#include "cutil/vqapi_tables.h"

namespace {

using vqapi_detail::LocalText;
using vqbase::Encoder;

std::vector<LocalText> KitTexts() {
  std::vector<LocalText> texts;
  for (const auto& row : vqapi_detail::kErrorTexts) texts.push_back(row.text);
  for (const LocalText& text :
       {vqapi_detail::kShenA, vqapi_detail::kShenB, vqapi_detail::kHuA, vqapi_detail::kHuB,
        vqapi_detail::kSanBan, vqapi_detail::kOther, vqapi_detail::kFund, vqapi_detail::kIndex,
        vqapi_detail::kFutures, vqapi_detail::kPlate, vqapi_detail::kKeChuang, vqapi_detail::kUnknown,
        vqapi_detail::kBuy, vqapi_detail::kSell, vqapi_detail::kOpen, vqapi_detail::kClose,
        vqapi_detail::kCloseToday, vqapi_detail::kCloseYesterday, vqapi_detail::kFullWidthComma}) {
    texts.push_back(text);
  }
  return texts;
}

TEST(Encoder, KitTextsConvertBetweenTheirGbkAndUtf8Forms) {
  const std::vector<LocalText> texts = KitTexts();
  ASSERT_GT(texts.size(), 50u);
  for (const LocalText& text : texts) {
    EXPECT_EQ(Encoder::gbk2utf8(text.gbk), text.utf8) << text.utf8;
    EXPECT_EQ(Encoder::utf82gbk(text.utf8), text.gbk) << text.utf8;
  }
}

TEST(Encoder, KitTextsHaveOneUtf16FormFromEitherSide) {
  for (const LocalText& text : KitTexts()) {
    const std::wstring wide = VQApi::ToUtf16(VQApi::kChineseCodePage, text.gbk);
    EXPECT_FALSE(wide.empty()) << text.utf8;
    EXPECT_EQ(VQApi::ToUtf16(CP_UTF8, text.utf8), wide) << text.utf8;
    EXPECT_EQ(VQApi::FromUtf16(VQApi::kChineseCodePage, wide), text.gbk) << text.utf8;
    EXPECT_EQ(VQApi::FromUtf16(CP_UTF8, wide), text.utf8) << text.utf8;
  }
}

TEST(Encoder, Utf16CodeUnitsOfAKnownText) {
  // "系统启动错误：" (iconv: UTF-16LE fb7c df7e 2f54 a852 1995 ef8b 1aff).
  const std::wstring expected = {0x7CFB, 0x7EDF, 0x542F, 0x52A8, 0x9519, 0x8BEF, 0xFF1A};
  EXPECT_EQ(
      VQApi::ToUtf16(VQApi::kChineseCodePage, "\xCF\xB5\xCD\xB3\xC6\xF4\xB6\xAF\xB4\xED\xCE\xF3\xA3\xBA"),
      expected);
  EXPECT_EQ(VQApi::FromUtf16(CP_UTF8, expected),
            "\xE7\xB3\xBB\xE7\xBB\x9F\xE5\x90\xAF\xE5\x8A\xA8\xE9\x94\x99\xE8\xAF\xAF\xEF\xBC\x9A");
}

TEST(Encoder, AsciiAndEmptyTextsStayAsTheyAre) {
  const std::string ascii[] = {"", "SHSE.600000", "1d", "tcp://127.0.0.1:22345 --token x",
                               "~!@#$%^&*()_+{}|"};
  for (const std::string& text : ascii) {
    EXPECT_EQ(Encoder::gbk2utf8(text), text);
    EXPECT_EQ(Encoder::utf82gbk(text), text);
  }
}

TEST(Encoder, TextEndsAtItsFirstZero) {
  const std::string gbk(
      "\xC9\xEE"
      "A\0tail",
      8);
  EXPECT_EQ(Encoder::gbk2utf8(gbk),
            "\xE6\xB7\xB1"
            "A");
  const std::string utf8(
      "\xE6\xB7\xB1"
      "A\0tail",
      9);
  EXPECT_EQ(Encoder::utf82gbk(utf8),
            "\xC9\xEE"
            "A");
}

// Bytes that are not UTF-8, a lead byte last (a GBK text given as UTF-8):
// the system's decoder may take the final zero into that character, and the
// conversion still ends, with no zero inside, instead of throwing.
TEST(Encoder, TextThatIsNotUtf8StillConverts) {
  const char* const texts[] = {"\xC2\xF2", "A\xC2", "\xC9\xEE\xC2\xF2\xC8\xEB"};
  for (const char* text : texts) {
    std::string gbk;
    EXPECT_NO_THROW(gbk = Encoder::utf82gbk(text)) << text;
    EXPECT_EQ(gbk.find('\0'), std::string::npos) << text;
  }
}

TEST(Encoder, TheEuroByteOfCodePage936) {
  // GBK 0x80 is the euro sign in code page 936, as in the Linux form.
  EXPECT_EQ(Encoder::gbk2utf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Encoder::utf82gbk("\xE2\x82\xAC"), "\x80");
}

}  // namespace
