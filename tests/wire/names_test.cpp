// Servant and function names: every constant holds its text in a
// 128-char array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/BaseStreamO_names.h"

namespace {

// A row pairs a constant with the text it must hold. Both members are plain pointers, so the
// arrays decay here and sizeof on a row can't see their 128 chars; ConstantsAre128CharArrays has
// to look at the constants themselves.
struct Name {
  const char* constant;
  const char* text;
};

const Name kNames[] = {
    {S_ACCOUNT, "account"},
    {S_ACCOUNT_F_DOLOGIN, "doLogin"},
    {S_SUBSCRIBE, "Subscrible"},
    {S_SUBSCRIBE_F_DOSUBSCRIBLE, "doSubscrible"},
    {S_SUBSCRIBE_F_HEARTBEAT, "heartbeat"},
    {S_QUOTE, "quote"},
    {S_QUOTE_F_HEARTBEAT, "heartbeat"},
    {S_QUOTE_F_GETQUOTE, "getQuote"},
    {S_QUOTE_F_GETKLINE, "getKLine"},
    {S_QUOTE_F_GETHOLIDAY, "getHoliDay"},
    {S_QUOTE_F_BIZ_REALTIME, "realtime"},
    {S_KLINE, "kline"},
    {S_KLINE_F_GETKLINEBYDATE, "getKLineByDate"},
    {S_QUOTEPCSORT, "QuotePCSort"},
    {S_QUOTEPCSORT_F_GETPCQUOTESORT, "getPCQuoteSort"},
    {S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT, "getPCQuoteIndexStockListSort"},
    {S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT, "getPCQuotePlateStockListSort"},
    {S_FINA_FACTOR, "FinaFactorServer"},
    {S_FINA_FACTOR_F_GET_FINA_FACTOR, "getFinaFactorData"},
    {S_PUSHSERVER, "doRealtimePush"},
    {S_PUSHSERVER_F_REALTIME, "realtime"},
    {S_PIPE_LOCAL, "pipe"},
    {S_PIPE_LOCAL_F_GETPIPE, "getpipe"},
    {S_QUANTDATA, "quantdata"},
    {S_QUOTECALC, "quotecalc"},
    {S_BASE, "base"},
    {S_TRADING, "trading"},
    {S_TRADING_F_INIT, "on_init"},
    {S_TRADING_F_ORDER, "order"},
    {S_TRADING_F_TRADE, "trade"},
    {S_TRADING_F_POSITION, "position"},
    {S_TRADING_F_COMMISSION, "commissionfee"},
    {S_TRADING_F_MARGIN, "margin"},
    {S_TRADING_F_ACCOUNT, "account"},
    {S_TRADING_F_CONNECT, "connect"},
    {S_TRADING_F_DISCONNECT, "disconnect"},
    {S_TRADING_F_SCHEDULE, "schedule"},
    {S_TRADING_F_ERROR, "error"},
    {S_TRADING_F_ACCOUNTSTATUS, "accountstatus"},
    {S_TRADING_F_STOP, "on_stop"},
    {S_TRADING_F_ON_BACKTEST_FINISHED, "on_backtest_finished"},
    {S_MARKET, "market"},
    {S_MARKET_F_ONBAR, "onbar"},
    {S_MARKET_F_ONTICK, "ontick"},
    {S_MARKET_F_CONNECT, "connect"},
    {S_MARKET_F_DISCONNECT, "disconnect"},
    {S_BASEINFO, "baseinfo"},
    {S_BASEINFO_F_CONNECT, "connect"},
    {S_BASEINFO_F_DISCONNECT, "disconnect"},
};

TEST(NamesTest, EveryConstantHoldsItsText) {
  // The fixed count means that a row added or dropped must be matched by a change here. The check
  // is non-fatal, so the texts are still compared when it fails. EXPECT_STREQ compares characters
  // up to the terminator, where EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_EQ(sizeof kNames / sizeof kNames[0], 49u);
  for (const Name& name : kNames) EXPECT_STREQ(name.constant, name.text);
}

TEST(NamesTest, ConstantsAre128CharArrays) {
  static_assert(sizeof S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT == 128, "128 chars");
  static_assert(sizeof S_BASE == 128, "128 chars");
  // "base" fills indices 0 to 3, so index 4 is its terminator and index 127 the last char of the
  // array. A wrong array size already stops the build above; these two checks fail at run time.
  EXPECT_EQ(S_BASE[4], '\0');
  EXPECT_EQ(S_BASE[127], '\0');
}

TEST(NamesTest, SharedFunctionTextsStayDistinctThroughTheServant) {
  EXPECT_STREQ(S_SUBSCRIBE, "Subscrible");
  EXPECT_STREQ(S_SUBSCRIBE_F_DOSUBSCRIBLE, "doSubscrible");
  EXPECT_STREQ(S_QUOTE_F_HEARTBEAT, S_SUBSCRIBE_F_HEARTBEAT);
  EXPECT_STREQ(S_QUOTE_F_BIZ_REALTIME, S_PUSHSERVER_F_REALTIME);
  // Both function texts are "heartbeat", so a function name identifies a call only together with
  // its servant: "quote/heartbeat" against "Subscrible/heartbeat". The std::string on the left is
  // needed because char arrays can't be joined with +.
  EXPECT_NE(std::string(S_QUOTE) + "/" + S_QUOTE_F_HEARTBEAT,
            std::string(S_SUBSCRIBE) + "/" + S_SUBSCRIBE_F_HEARTBEAT);
  EXPECT_NE(std::string(S_MARKET) + "/" + S_MARKET_F_CONNECT,
            std::string(S_BASEINFO) + "/" + S_BASEINFO_F_CONNECT);
}

}  // namespace
