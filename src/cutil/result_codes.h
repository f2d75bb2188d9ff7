// Names of the kit's own result codes. The numbers are fixed at the API and
// on the wire; their user-facing texts live in vqapi_detail::kErrorTexts (vqapi_tables.h),
// and get_error hands them out. Every return of a result code in src/ uses a
// name from here, never the bare number.
#pragma once

namespace VQApi {

constexpr int kResultOk = 0;

constexpr int kErrInternalMemory = 81081;         // internal memory error
constexpr int kErrInternalRequest = 81082;        // internal request error
constexpr int kErrTimeout = 81083;                // request timed out
constexpr int kErrUnsupported = 81084;            // function not supported
constexpr int kErrBadDateFormat = 81085;          // invalid date format
constexpr int kErrBadAccountId = 81086;           // invalid ACCOUNT_ID
constexpr int kErrTradeGatewayCall = 81087;       // trade gateway service call failed
constexpr int kErrBacktestServiceCall = 81088;    // backtest service call failed
constexpr int kErrFundamentalsCall = 81089;       // fundamentals service call failed
constexpr int kErrDynamicParamCall = 81090;       // dynamic parameter call failed
constexpr int kErrStrategyServiceCall = 81091;    // strategy service call failed
constexpr int kErrHistoryServiceCall = 81092;     // history quote service call failed
constexpr int kErrTradeServiceCall = 81093;       // trade service call failed
constexpr int kErrNetPacketParse = 81094;         // network packet could not be parsed
constexpr int kErrPacketParse = 81095;            // packet could not be parsed
constexpr int kErrNoServerList = 81096;           // server address list unavailable
constexpr int kErrNoHistoryService = 81097;       // cannot reach the history quote service
constexpr int kErrNoTerminalService = 81098;      // cannot reach the terminal service (no link)
constexpr int kErrBadToken = 81099;               // wrong or invalid token
constexpr int kErrTradeMsgDisconnected = 81198;   // trade message service disconnected
constexpr int kErrTradeMsgConnectFailed = 81199;  // trade message service connection failed
constexpr int kErrMarketDisconnected = 81298;     // real-time quote service disconnected
constexpr int kErrMarketConnectFailed = 81299;    // real-time quote service connection failed
constexpr int kErrBacktestCacheWrite = 81396;     // backtest could not write the cache
constexpr int kErrBacktestCacheRead = 81397;      // backtest could not read the cache
constexpr int kErrBacktestTimeRange = 81398;      // backtest time range is wrong
constexpr int kErrBacktestInit = 81399;           // backtest could not start (local server down)

}  // namespace VQApi
