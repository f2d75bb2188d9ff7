// The common constant tables: every row of every table, the result-code
// texts in both stored encodings, and the constants.
#include "cutil/vqapi_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cutil/result_codes.h"
#include "cutil/vqapi.h"

namespace {

// GBK to UTF-8 through the C library's converter, independent of the code
// under test; fails the test on bytes that do not convert.
std::string GbkToUtf8(const std::string& gbk) {
  // iconv_open takes the target encoding first and the source second, so this descriptor converts
  // from GBK to UTF-8.
  iconv_t cd = iconv_open("UTF-8", "GBK");
  EXPECT_NE(reinterpret_cast<iconv_t>(-1), cd);
  // EXPECT_NE records the failure but does not leave the function, so this return keeps an invalid
  // descriptor away from iconv and iconv_close.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // A two-byte GBK character takes at most three bytes in UTF-8 and an ASCII byte takes one, so
  // twice the input is enough. The extra 4 keeps the buffer non-empty for an empty input.
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in_ptr = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  // iconv moves both pointers forward and lowers both counts as it goes. Its normal result is the
  // number of irreversible conversions, so only (size_t)-1 means failure and rc is not compared
  // with 0.
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  EXPECT_NE(static_cast<size_t>(-1), rc) << "bytes that are not GBK";
  // out_left is what iconv did not use. For "深A" the input is 3 bytes and the buffer 10; 4 bytes
  // are written, 6 are left, and the string shrinks to 4. After a failed conversion the part
  // converted so far is returned.
  out.resize(out.size() - out_left);
  return out;
}

// The result-code texts as the system states them.
const std::vector<std::pair<int, std::string>> kReferenceTexts = {
    {-1, "请求格式不支持"},
    {0, "提交成功"},
    {1001, "用户名已被占用"},
    {1002, "手机或者邮箱已被占用"},
    {1003, "手机的验证码已经过期失效"},
    {1004, "手机的验证码错误"},
    {1005, "邮箱的验证码已经过期失效"},
    {1006, "邮箱的验证码错误"},
    {1007, "机器验证码已经过期失效"},
    {1008, "机器验证码错误"},
    {1010, "重置密码时手机号码不存在"},
    {1011, "重置密码时电子邮件不存在"},
    {1012, "发送短信失败"},
    {1013, "密码为空"},
    {1014, "两次输入的密码不一致"},
    {1015, "密码错误"},
    {1016, "密码太弱了"},
    {1017, "注册失败"},
    {1018, "手机号码错误"},
    {1019, "用户不存在"},
    {1020, "登录类型错误"},
    {1021, "密码太长了"},
    {1022, "票据长度错误"},
    {1023, "票据过期"},
    {1024, "票据签名错误"},
    {1025, "第三方票据错误"},
    {1026, "第三方票据类型错误"},
    {1027, "第三方票据中账户ID错误"},
    {1028, "修改类型不支持"},
    {1029, "不符合解绑的条件"},
    {1030, "已经绑定第三方帐号了"},
    {1031, "修改头像失败"},
    {1032, "用户名长度不对"},
    {1033, "第三方账户不存在"},
    {1034, "密码格式错误"},
    {1035, "操作太频繁"},
    {1036, "请求参数错误"},
    {1037, "第三方验证错误"},
    {1038, "用户名格式不对"},
    {1039, "验证类别错误"},
    {1040, "敏感用户名"},
    {1041, "微信绑定到手机时候，手机账号用户已关联微信"},
    {1042, "微信绑定登录时候,微信号还未绑定手机，但是手机没有传"},
    {1043, "微信登录时候带了手机，手机和微信都注册过，但是手机和微信用户不相等"},
    {1044, "支付宝用户信息获取接口异常"},
    {1045, "不支持合并类型"},
    {1046, "合并操作参数错误"},
    {1047, "token为空"},
    {1048, "token非法"},
    {1049, "token失效"},
    {5000, "内部修改账户信息错误"},
    {5001, "内部获取账户信息错误"},
    {5002, "抛出异常"},
    {5003, "内部生成票据失败"},
    {5004, "发送http请求失败"},
    {5005, "发送http请求失败"},
    {5006, "发送https请求失败"},
    {5007, "生成账户ID错误"},
    {5008, "http解析失败"},
    {81081, "内部内存错误"},
    {81082, "内部请求错误"},
    {81083, "通用超时"},
    {81084, "暂不支持功能"},
    {81085, "非法日期格式"},
    {81086, "无效的ACCOUNT_ID"},
    {81087, "交易网关服务调用错误"},
    {81088, "回测服务调用错误"},
    {81089, "基本面数据服务调用错误"},
    {81090, "动态参数调用错误"},
    {81091, "策略服务调用错误"},
    {81092, "历史行情服务调用错误"},
    {81093, "交易服务调用错误"},
    {81094, "网络消息包解析错误"},
    {81095, "消息包解析错误"},
    {81096, "无法获取Tolvane服务器地址列表"},
    {81097, "无法连接到历史行情服务"},
    {81098, "无法连接到终端服务"},
    {81099, "错误或无效的token"},
    {81198, "交易消息服务断开"},
    {81199, "交易消息服务连接失败"},
    {81298, "实时行情服务连接断开"},
    {81299, "实时行情服务连接失败"},
    {81396, "回测写入缓存数据错误"},
    {81397, "回测读取缓存数据错误"},
    {81398, "回测时间区间错误"},
    {81399, "初始化回测失败，可能是终端未启动或无法连接到终端"},
};

TEST(ErrMap, EveryTextMatchesInBothEncodings) {
  ASSERT_EQ(86u, kReferenceTexts.size());
  // The loop indexes both tables with the same i, so differing sizes must stop the test here,
  // before a read past the end of the shorter one. Rows are paired by position, which makes the
  // order of kErrorTexts part of what is checked.
  ASSERT_EQ(std::size(vqapi_detail::kErrorTexts), kReferenceTexts.size());
  for (std::size_t i = 0; i < kReferenceTexts.size(); ++i) {
    const auto& row = vqapi_detail::kErrorTexts[i];
    const auto& [code, text] = kReferenceTexts[i];
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(text, row.text.utf8) << code;
    // The reference is UTF-8, so the GBK form is converted before comparing. That ties both stored
    // forms of a row to one reference text.
    EXPECT_EQ(text, GbkToUtf8(row.text.gbk)) << code;
  }
}

TEST(ErrMap, LinuxBuildHandsOnUtf8Texts) {
  // The reference codes are distinct, so equal sizes together with finding each code below also
  // rule out extra entries in the map.
  ASSERT_EQ(86u, err_map.size());
  for (const auto& [code, text] : kReferenceTexts) {
    const auto it = err_map.find(code);
    // An assertion rather than an expectation, because the next line dereferences the iterator and
    // must not do so at end().
    ASSERT_NE(err_map.end(), it) << code;
    EXPECT_EQ(text, it->second) << code;
  }
}

TEST(ErrMap, RowsTheTableDoesAndDoesNotHave) {
  // 1009 and 81100 are gaps: the codes go from 1008 to 1010, and from 81099 to 81198.
  EXPECT_EQ(0u, err_map.count(1009));
  EXPECT_EQ(0u, err_map.count(81100));
  // Two codes share one text here, so a text cannot be mapped back to a single code.
  EXPECT_EQ(err_map.at(5004), err_map.at(5005));
  EXPECT_EQ("提交成功", err_map.at(0));
  EXPECT_EQ("策略服务调用错误", err_map.at(81091));
  // Only the first comma of 1042 is an ASCII comma.
  const std::string& text = err_map.at(1042);
  // Counting bytes is sound in UTF-8, since an ASCII value such as the comma never occurs inside a
  // multi-byte character. The full-width comma takes several bytes and needs the string search
  // below.
  EXPECT_EQ(1, std::count(text.begin(), text.end(), ','));
  EXPECT_NE(std::string::npos, text.find("，"));
}

TEST(DisplayTexts, MatchInBothEncodings) {
  using namespace vqapi_detail;
  const std::pair<LocalText, std::string> rows[] = {
      {kShenA, "深A"},       {kShenB, "深B"},           {kHuA, "沪A"},           {kHuB, "沪B"},
      {kSanBan, "三板"},     {kOther, "其他"},          {kFund, "基金"},         {kIndex, "指数"},
      {kFutures, "期货"},    {kPlate, "板块"},          {kKeChuang, "科创"},     {kUnknown, "未知"},
      {kBuy, "买入"},        {kSell, "卖出"},           {kOpen, "开仓"},         {kClose, "平仓"},
      {kCloseToday, "平金"}, {kCloseYesterday, "平昨"}, {kFullWidthComma, "，"},
  };
  for (const auto& [text, reference] : rows) {
    EXPECT_EQ(reference, text.utf8);
    EXPECT_EQ(reference, GbkToUtf8(text.gbk));
    // Stored picks the form this build hands out, which must be the UTF-8 one. EXPECT_STREQ
    // compares the characters, not the pointers.
    EXPECT_STREQ(text.utf8, Stored(text));
  }
}

using TextTable = std::map<std::string, std::string>;

TEST(MarketTables, MarketCodesBothWays) {
  const TextTable codes = {
      {"99", "NO"},   {"00", "SZ"},   {"01", "SH"},  {"02", "HK"},   {"03", "IC"},  {"13", "NASDAQ"},
      {"14", "NYSE"}, {"15", "AMEX"}, {"16", "HIS"}, {"17", "USI"},  {"18", "JPN"}, {"19", "KOR"},
      {"20", "VQ"},   {"21", "SGP"},  {"22", "MYS"}, {"23", "THA"},  {"24", "IDN"}, {"25", "AUS"},
      {"26", "NZL"},  {"27", "IND"},  {"28", "CAN"}, {"29", "USDX"}, {"30", "FRA"}, {"31", "DEU"},
      {"32", "NLD"},  {"33", "DNK"},  {"34", "BEL"}, {"35", "CHE"},  {"36", "BRA"}, {"37", "RUS"},
      {"38", "ITA"},  {"39", "FX"},   {"40", "GBR"}, {"41", "GOLD"}, {"42", "LME"}, {"43", "OIL"},
      {"47", "TB"},   {"48", "CNY"},  {"98", "TWN"},
  };
  // Comparing whole maps makes a missing or an extra row fail as well as a wrong one.
  EXPECT_EQ(codes, qz_market_type_to_str);
  TextTable by_text = {
      {"SZSE", "00"}, {"SHSE", "01"}, {"XSHG", "01"}, {"XSHE", "00"}, {"SHFE", "03"},
      {"XDCE", "03"}, {"XINE", "03"}, {"XZCE", "03"}, {"CCFX", "03"},
  };
  // The nine exchange names are already in by_text, and the 39 reversed rows join them. emplace
  // keeps an existing key, so a repeated text would be dropped silently; the size check of 9 + 39
  // = 48 would show it.
  for (const auto& [code, text] : codes) by_text.emplace(text, code);
  EXPECT_EQ(48u, by_text.size());
  EXPECT_EQ(by_text, market_str_to_type);
}

TEST(MarketTables, CodesAgreeWithTheMarketEnumeration) {
  for (const auto& [code, text] : qz_market_type_to_str) {
    // The enumerator is spelled E_MT_ plus the text, except that "VQ" belongs to E_MT_QZ. For "SZ"
    // the path is E_MT_SZ, then its value through stoe, then "00" through MSTypeToStr.
    const std::string name = text == "VQ" ? "E_MT_QZ" : "E_MT_" + text;
    BEC::E_MARKET_TYPE value = BEC::E_MT_NO;
    // stoe returns 0 when it knows the name. The test stops otherwise, so that the comparison
    // below never runs on a value that was not parsed.
    ASSERT_EQ(0, BEC::stoe(name, value)) << name;
    EXPECT_EQ(code, MSTypeToStr(value)) << name;
  }
}

TEST(MarketTables, EdgeCases) {
  EXPECT_EQ("00", market_str_to_type.at("SZSE"));
  EXPECT_EQ("00", market_str_to_type.at("XSHE"));
  EXPECT_EQ("01", market_str_to_type.at("SHSE"));
  EXPECT_EQ("01", market_str_to_type.at("XSHG"));
  // Lookup is case-sensitive, so callers need the upper-case spelling.
  EXPECT_EQ(0u, market_str_to_type.count("shse"));
  // One exchange name has different codes in the two maps: "03" as a market, "99" in the futures
  // grouping. The way back is not symmetric either, since "03" reads as "IC" and not as "SHFE".
  EXPECT_EQ("03", market_str_to_type.at("SHFE"));
  EXPECT_EQ("99", future_market_str_to_type.at("SHFE"));
  EXPECT_EQ("IC", qz_market_type_to_str.at("03"));
  EXPECT_EQ("20", market_str_to_type.at("VQ"));
  EXPECT_EQ("VQ", qz_market_type_to_str.at("20"));
  // 04 and 44 lie in gaps of the numbering, which jumps from 03 to 13 and from 43 to 47.
  EXPECT_EQ(0u, qz_market_type_to_str.count("04"));
  EXPECT_EQ(0u, qz_market_type_to_str.count("44"));
}

TEST(SecTypeTables, BothWays) {
  const TextTable types = {
      {"00", "UNKNOWN"}, {"01", "STOCK"},   {"02", "BOND"}, {"03", "FUND"},  {"04", "WARRANT"},
      {"05", "INDEX"},   {"06", "FUTURES"}, {"07", "KC"},   {"20", "PLATE"}, {"21", "CONC"},
  };
  EXPECT_EQ(types, qz_sec_type_to_str);
  TextTable reversed;
  for (const auto& [code, text] : types) reversed.emplace(text, code);
  // The ten type texts are distinct, so reversing loses no row and the two maps are exact
  // inverses.
  EXPECT_EQ(reversed, sec_type_to_type);
  // Types 8 to 19 are unassigned. The lookup needs the two-digit form that MSTypeToStr gives, as
  // in "07" below, because the keys are zero-padded strings.
  for (int value = 8; value <= 19; ++value) EXPECT_EQ(0u, qz_sec_type_to_str.count(MSTypeToStr(value)));
  EXPECT_EQ("07", MSTypeToStr(E_ST_KC));
  EXPECT_EQ("21", MSTypeToStr(E_ST_CONC));
}

TEST(GroupingTables, FuturesAndStockMarkets) {
  const TextTable futures = {{"SHFE", "99"}, {"XDCE", "99"}, {"XINE", "99"}, {"XZCE", "99"}, {"CCFX", "99"}};
  EXPECT_EQ(futures, future_market_str_to_type);
  // A futures exchange has to be known to the general market map too, not only to this grouping.
  for (const auto& [exchange, code] : futures) EXPECT_EQ(1u, market_str_to_type.count(exchange));
  const TextTable stocks = {{"SZ", "01"},   {"SH", "01"},   {"SZSE", "01"},
                            {"SHSE", "01"}, {"XSHG", "01"}, {"XSHE", "01"}};
  // The "01" here is the security type STOCK, not the market code of SH, which is why SZ has it as
  // well although its market code is "00".
  EXPECT_EQ(stocks, stock_market_to_sec_type);
}

TEST(FrameEvents, ExactlyTheFrameTopics) {
  const std::set<std::string> topics = {
      "trading/order",         "trading/trade",
      "trading/position",      "trading/commissionfee",
      "trading/margin",        "trading/account",
      "trading/connect",       "trading/disconnect",
      "trading/schedule",      "trading/error",
      "trading/accountstatus", "trading/on_init",
      "trading/on_stop",       "trading/on_backtest_finished",
      "market/onbar",          "market/ontick",
      "market/connect",        "market/disconnect",
      "baseinfo/connect",      "baseinfo/disconnect",
      "market/error",
  };
  // Gathering the keys in a set makes the comparison independent of the order in which
  // FrameEventMap is walked.
  std::set<std::string> keys;
  for (const auto& [topic, value] : FrameEventMap) {
    keys.insert(topic);
    // The stored values are all 0 and carry no information, so a topic is recognised by its
    // presence, with count, and not by its value.
    EXPECT_EQ(0, value);
  }
  EXPECT_EQ(topics, keys);
  EXPECT_EQ(0u, FrameEventMap.count("Market/error"));
  EXPECT_EQ(0u, FrameEventMap.count("quote/getQuote"));
}

TEST(Constants, KeysAndWidths) {
  // Eleven characters and the terminating zero. sizeof gives 12 only while deskey is an array; as
  // a pointer it would give the pointer's size.
  EXPECT_EQ(12u, sizeof(deskey));
  EXPECT_EQ(std::string("#%^qm7285@!"), deskey);
  EXPECT_EQ("STATUS_RESULT_CODE", envelope::STATUS_RESULT_CODE);
  EXPECT_EQ("STATUS_RESULT_DESC", envelope::STATUS_RESULT_DESC);
  EXPECT_EQ("realtime", QUOTE::BIZ_REALTIME);
  EXPECT_EQ("l2Realtime", QUOTE::BIZ_L2REALTIME);
  EXPECT_EQ("l2Trans", QUOTE::BIZ_L2TRANS);
  // The capital first letter matters: "L2Order" and "ThouLevel" differ in style from "l2Trans" and
  // "realtime", and the comparison is exact.
  EXPECT_EQ("L2Order", QUOTE::BIZ_L2ORDER);
  EXPECT_EQ("trans2Tick", QUOTE::BIZ_TRANS2TICK);
  EXPECT_EQ("ThouLevel", QUOTE::BIZ_THOULEVEL);
  // FNV-1a 64 of "a" is a published value.
  std::uint64_t hash = basis;
  // FNV-1a xors the byte in first and multiplies afterwards; the other order is FNV-1 and gives a
  // different hash. The product wraps modulo 2^64, which is well defined for an unsigned type.
  hash = (hash ^ static_cast<unsigned char>('a')) * prime;
  EXPECT_EQ(0xAF63DC4C8601EC8CULL, hash);
}

}  // namespace

// Every named result code has a row of its own in the text table, so a name
// that drifted from its number shows here rather than as "unknown error".
TEST(ResultCodes, EveryNameHasATextRow) {
  // This list is kept by hand, so a newly named code is covered only once it is added here.
  const int named[] = {
      VQApi::kErrInternalMemory,     VQApi::kErrInternalRequest,      VQApi::kErrTimeout,
      VQApi::kErrUnsupported,        VQApi::kErrBadDateFormat,        VQApi::kErrBadAccountId,
      VQApi::kErrTradeGatewayCall,   VQApi::kErrBacktestServiceCall,  VQApi::kErrFundamentalsCall,
      VQApi::kErrDynamicParamCall,   VQApi::kErrStrategyServiceCall,  VQApi::kErrHistoryServiceCall,
      VQApi::kErrTradeServiceCall,   VQApi::kErrNetPacketParse,       VQApi::kErrPacketParse,
      VQApi::kErrNoServerList,       VQApi::kErrNoHistoryService,     VQApi::kErrNoTerminalService,
      VQApi::kErrBadToken,           VQApi::kErrTradeMsgDisconnected, VQApi::kErrTradeMsgConnectFailed,
      VQApi::kErrMarketDisconnected, VQApi::kErrMarketConnectFailed,  VQApi::kErrBacktestCacheWrite,
      VQApi::kErrBacktestCacheRead,  VQApi::kErrBacktestTimeRange,    VQApi::kErrBacktestInit,
  };
  for (int code : named) {
    bool found = false;
    // Or-ing with the earlier result keeps a hit from being overwritten by the rows after it.
    for (const auto& row : vqapi_detail::kErrorTexts) found = found || row.code == code;
    // An expectation inside the loop lets one run report each missing code instead of stopping at
    // the first.
    EXPECT_TRUE(found) << code;
  }
}
