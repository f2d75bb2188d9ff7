// Servant and function names: the texts that every envelope names and that
// key response handlers and event topics (servant "/" function).
//
// S_<SERVANT> holds a servant's name, S_<SERVANT>_F_<FUNCTION> the name of
// one of its functions. Each is a file-static array of 128 chars holding a
// zero-terminated text, so every translation unit has its own copy: compare
// them by text, never by address. The servants "trading", "market" and
// "baseinfo" name the strategy runtime's own frame events, which never
// travel on a link. Several functions share a text ("heartbeat", "realtime",
// "connect", "disconnect"); keys stay distinct through the servant part.
#pragma once

static const char S_ACCOUNT[128] = "account";
static const char S_ACCOUNT_F_DOLOGIN[128] = "doLogin";
static const char S_SUBSCRIBE[128] = "Subscrible";
static const char S_SUBSCRIBE_F_DOSUBSCRIBLE[128] = "doSubscrible";
static const char S_SUBSCRIBE_F_HEARTBEAT[128] = "heartbeat";
static const char S_QUOTE[128] = "quote";
static const char S_QUOTE_F_HEARTBEAT[128] = "heartbeat";
static const char S_QUOTE_F_GETQUOTE[128] = "getQuote";
static const char S_QUOTE_F_GETKLINE[128] = "getKLine";
static const char S_QUOTE_F_GETHOLIDAY[128] = "getHoliDay";
static const char S_QUOTE_F_BIZ_REALTIME[128] = "realtime";
static const char S_KLINE[128] = "kline";
static const char S_KLINE_F_GETKLINEBYDATE[128] = "getKLineByDate";
static const char S_QUOTEPCSORT[128] = "QuotePCSort";
static const char S_QUOTEPCSORT_F_GETPCQUOTESORT[128] = "getPCQuoteSort";
static const char S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT[128] = "getPCQuoteIndexStockListSort";
static const char S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT[128] = "getPCQuotePlateStockListSort";
static const char S_FINA_FACTOR[128] = "FinaFactorServer";
static const char S_FINA_FACTOR_F_GET_FINA_FACTOR[128] = "getFinaFactorData";
static const char S_PUSHSERVER[128] = "doRealtimePush";
static const char S_PUSHSERVER_F_REALTIME[128] = "realtime";
static const char S_PIPE_LOCAL[128] = "pipe";
static const char S_PIPE_LOCAL_F_GETPIPE[128] = "getpipe";
static const char S_QUANTDATA[128] = "quantdata";
static const char S_QUOTECALC[128] = "quotecalc";
static const char S_BASE[128] = "base";
static const char S_TRADING[128] = "trading";
static const char S_TRADING_F_INIT[128] = "on_init";
static const char S_TRADING_F_ORDER[128] = "order";
static const char S_TRADING_F_TRADE[128] = "trade";
static const char S_TRADING_F_POSITION[128] = "position";
static const char S_TRADING_F_COMMISSION[128] = "commissionfee";
static const char S_TRADING_F_MARGIN[128] = "margin";
static const char S_TRADING_F_ACCOUNT[128] = "account";
static const char S_TRADING_F_CONNECT[128] = "connect";
static const char S_TRADING_F_DISCONNECT[128] = "disconnect";
static const char S_TRADING_F_SCHEDULE[128] = "schedule";
static const char S_TRADING_F_ERROR[128] = "error";
static const char S_TRADING_F_ACCOUNTSTATUS[128] = "accountstatus";
static const char S_TRADING_F_STOP[128] = "on_stop";
static const char S_TRADING_F_ON_BACKTEST_FINISHED[128] = "on_backtest_finished";
static const char S_MARKET[128] = "market";
static const char S_MARKET_F_ONBAR[128] = "onbar";
static const char S_MARKET_F_ONTICK[128] = "ontick";
static const char S_MARKET_F_CONNECT[128] = "connect";
static const char S_MARKET_F_DISCONNECT[128] = "disconnect";
static const char S_BASEINFO[128] = "baseinfo";
static const char S_BASEINFO_F_CONNECT[128] = "connect";
static const char S_BASEINFO_F_DISCONNECT[128] = "disconnect";
