// Texts of the value classes on their way between the core (GBK) and Python
// (UTF-8): ASCII passes as it is, other texts through the converter, in both
// directions, and COrder::ToOrder gives back the record it was built from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "python/py_values.h"

namespace {

struct TextCase {
  const char* utf8;
  const char* gbk;
};

const TextCase kTexts[] = {
    {"", ""},
    {"DEFAULT", "DEFAULT"},
    {"\xE4\xB8\xAD\xE6\x96\x87\xE8\xB4\xA6\xE6\x88\xB7", "\xD6\xD0\xCE\xC4\xD5\xCB\xBB\xA7"},  // 中文账户
    {"acct-\xE5\x8D\x96\xE5\x87\xBA", "acct-\xC2\xF4\xB3\xF6"},                                // acct-卖出
};

TEST(ValueTexts, ArgumentsReachTheCoreAsGbk) {
  for (const TextCase& c : kTexts) EXPECT_EQ(tamber::GbkArg(c.utf8), c.gbk) << c.gbk;
}

TEST(ValueTexts, OrderTextsConvertBothWaysAndSymbolsStayRaw) {
  for (const TextCase& c : kTexts) {
    Order native;
    std::memset(&native, 0, sizeof native);
    VQApi::CopyText(native.account_name, c.gbk);
    VQApi::CopyText(native.ord_rej_reason_detail, c.gbk);
    VQApi::CopyText(native.symbol, "SH.600000");
    native.volume = 300;
    const tamber::COrder order(native);
    EXPECT_EQ(order.account_name, c.utf8);
    EXPECT_EQ(order.ord_rej_reason_detail, c.utf8);
    EXPECT_EQ(order.symbol, "SH.600000");
    const Order back = order.ToOrder();
    EXPECT_EQ(std::memcmp(&back, &native, sizeof back), 0) << c.gbk;
  }
}

}  // namespace
