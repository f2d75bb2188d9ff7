// Structures of the namespace PProtocol that carry a finished backtest: the
// result itself and the messages of the result store and of the hand-over.
//
// - BackResult: the whole result of one run: its configuration
//   (RunningPara), one OnedayInfo per trading day with that day's
//   positions, orders and cash, the final Indicator and the run's log lines
//   (LogInfo). finish_time (milliseconds since the epoch) identifies it in
//   the result store.
// - Order, Position, Cash, Indicator: field for field the public records of
//   the same names; identifiers and names of accounts, orders and
//   indicators are UTF-8, other texts are copied as they are.
// - BackResultRsp: the local client pipe's answer to a hand-over.
// - QueryReqBackResult / QueryRspBackResult: query ("qryback"), insert
//   ("insertback") and delete ("delback") in the result store.
//
// Reading: the fields marked Required fail the read with "BaseInputStream
// field not found:..." when absent (a nested structure or list element that
// fails fails the whole read); an absent optional field keeps its default.
// resetDefault (run at the start of every read) resets numbers, bools and
// texts but leaves the enumeration fields (kind, code of BackResultRsp,
// req_type), lists and nested structures alone, so a structure is always
// read into a freshly constructed object.
//
// Nothing bounds the size of a BackResult: it holds every trading day of the
// run and every log line.
//
// Plain values: copyable and movable; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace PProtocol {

// The backtest configuration. base_ratio is 1.0 from the public API;
// extra_ratio and extra_int are carried unchanged; cache_mode 0, 1 or 2.
struct RunningPara : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                          \
  F(0, start, Required, {}, std::string)      \
  F(1, end, Required, {}, std::string)        \
  F(2, initial_cash, Required, 0, double)     \
  F(3, base_ratio, Required, 0, double)       \
  F(4, commission_ratio, Required, 0, double) \
  F(5, extra_ratio, Required, 0, double)      \
  F(6, extra_int, Required, 0, int)           \
  F(7, cache_mode, Required, 0, int)
  VQ_MESSAGE_FIELDS(RunningPara, VQ_FIELDS)
#undef VQ_FIELDS
};

struct Order : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                      \
  F(0, strategy_id, Required, {}, std::string)            \
  F(1, account_id, Required, {}, std::string)             \
  F(2, account_name, Required, {}, std::string)           \
  F(3, cl_ord_id, Required, {}, std::string)              \
  F(4, order_id, Required, {}, std::string)               \
  F(5, ex_ord_id, Required, {}, std::string)              \
  F(6, symbol, Required, {}, std::string)                 \
  F(7, side, Required, 0, int)                            \
  F(8, position_effect, Required, 0, int)                 \
  F(9, position_side, Required, 0, int)                   \
  F(10, order_type, Required, 0, int)                     \
  F(11, order_duration, Required, 0, int)                 \
  F(12, order_qualifier, Required, 0, int)                \
  F(13, order_src, Required, 0, int)                      \
  F(14, status, Required, 0, int)                         \
  F(15, ord_rej_reason, Required, 0, int)                 \
  F(16, ord_rej_reason_detail, Required, {}, std::string) \
  F(17, price, Required, 0, double)                       \
  F(18, stop_price, Required, 0, double)                  \
  F(19, order_style, Required, 0, int)                    \
  F(20, volume, Required, 0, std::int64_t)                \
  F(21, value, Required, 0, double)                       \
  F(22, percent, Required, 0, double)                     \
  F(23, target_volume, Required, 0, std::int64_t)         \
  F(24, target_value, Required, 0, double)                \
  F(25, target_percent, Required, 0, double)              \
  F(26, filled_volume, Required, 0, std::int64_t)         \
  F(27, filled_vwap, Required, 0, double)                 \
  F(28, filled_amount, Required, 0, double)               \
  F(29, filled_commission, Required, 0, double)           \
  F(30, created_at, Required, 0, std::int64_t)            \
  F(31, updated_at, Required, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(Order, VQ_FIELDS)
#undef VQ_FIELDS
};

struct Position : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                   \
  F(0, account_id, Required, {}, std::string)          \
  F(1, account_name, Required, {}, std::string)        \
  F(2, symbol, Required, {}, std::string)              \
  F(3, side, Required, 0, int)                         \
  F(4, volume, Required, 0, std::int64_t)              \
  F(5, volume_today, Required, 0, std::int64_t)        \
  F(6, vwap, Required, 0, double)                      \
  F(7, amount, Required, 0, double)                    \
  F(8, price, Required, 0, double)                     \
  F(9, fpnl, Required, 0, double)                      \
  F(10, cost, Required, 0, double)                     \
  F(11, order_frozen, Required, 0, std::int64_t)       \
  F(12, order_frozen_today, Required, 0, std::int64_t) \
  F(13, available, Required, 0, std::int64_t)          \
  F(14, available_today, Required, 0, std::int64_t)    \
  F(15, last_price, Required, 0, double)               \
  F(16, last_volume, Required, 0, std::int64_t)        \
  F(17, last_inout, Required, 0, std::int64_t)         \
  F(18, change_reason, Required, 0, int)               \
  F(19, change_event_id, Required, {}, std::string)    \
  F(20, has_dividend, Required, 0, int)                \
  F(21, created_at, Required, 0, std::int64_t)         \
  F(22, updated_at, Required, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(Position, VQ_FIELDS)
#undef VQ_FIELDS
};

struct Cash : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                \
  F(0, account_id, Required, {}, std::string)       \
  F(1, account_name, Required, {}, std::string)     \
  F(2, currency, Required, 0, int)                  \
  F(3, nav, Required, 0, double)                    \
  F(4, pnl, Required, 0, double)                    \
  F(5, fpnl, Required, 0, double)                   \
  F(6, frozen, Required, 0, double)                 \
  F(7, order_frozen, Required, 0, double)           \
  F(8, available, Required, 0, double)              \
  F(9, balance, Required, 0, double)                \
  F(10, cum_inout, Required, 0, double)             \
  F(11, cum_trade, Required, 0, double)             \
  F(12, cum_pnl, Required, 0, double)               \
  F(13, cum_commission, Required, 0, double)        \
  F(14, last_trade, Required, 0, double)            \
  F(15, last_pnl, Required, 0, double)              \
  F(16, last_commission, Required, 0, double)       \
  F(17, last_inout, Required, 0, double)            \
  F(18, change_reason, Required, 0, int)            \
  F(19, change_event_id, Required, {}, std::string) \
  F(20, created_at, Required, 0, std::int64_t)      \
  F(21, updated_at, Required, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(Cash, VQ_FIELDS)
#undef VQ_FIELDS
};

// The performance figures of a run. Unlike the public record, created_at and
// updated_at come right after win_ratio; the nine later figures are
// optional, so an older sender that stops at updated_at is read with them 0.
struct Indicator : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                            \
  F(0, account_id, Required, {}, std::string)   \
  F(1, pnl_ratio, Required, 0, double)          \
  F(2, pnl_ratio_annual, Required, 0, double)   \
  F(3, sharp_ratio, Required, 0, double)        \
  F(4, max_drawdown, Required, 0, double)       \
  F(5, risk_ratio, Required, 0, double)         \
  F(6, open_count, Required, 0, int)            \
  F(7, close_count, Required, 0, int)           \
  F(8, win_count, Required, 0, int)             \
  F(9, lose_count, Required, 0, int)            \
  F(10, win_ratio, Required, 0, double)         \
  F(11, created_at, Required, 0, std::int64_t)  \
  F(12, updated_at, Required, 0, std::int64_t)  \
  F(13, alpha, Optional, 0, double)             \
  F(14, beta, Optional, 0, double)              \
  F(15, sortino_rate, Optional, 0, double)      \
  F(16, information_ratio, Optional, 0, double) \
  F(17, bench_ratio, Optional, 0, double)       \
  F(18, bench_annul_ratio, Optional, 0, double) \
  F(19, win_amount, Optional, 0, double)        \
  F(20, loss_amount, Optional, 0, double)       \
  F(21, win_loss_ratio, Optional, 0, double)
  VQ_MESSAGE_FIELDS(Indicator, VQ_FIELDS)
#undef VQ_FIELDS
};

// One trading day: the positions with a volume above 0, the day's orders,
// the end-of-day cash and the returns as of that day. Tags 4 to 9 are
// optional.
struct OnedayInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                   \
  F(0, positions, Optional, {}, std::vector<Position>) \
  F(1, orders, Optional, {}, std::vector<Order>)       \
  F(2, cash, Required, {}, Cash)                       \
  F(3, trade_date, Required, {}, std::string)          \
  F(4, pnl_ratio, Optional, 0, double)                 \
  F(5, pnl_ratio_annual, Optional, 0, double)          \
  F(6, bench_pnl_ratio, Optional, 0, double)           \
  F(7, bench_pnl_ratio_annual, Optional, 0, double)    \
  F(8, day_return, Optional, 0, double)                \
  F(9, bench_day_return, Optional, 0, double)
  VQ_MESSAGE_FIELDS(OnedayInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

// kind and status are 0 from the kit; texts stays empty. elapsed: the run's
// wall-clock duration in milliseconds.
struct BackResult : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                  \
  F(0, kind, Required | KeepOnReset, 0, int)          \
  F(1, run_para, Optional, {}, RunningPara)           \
  F(2, days, Optional, {}, std::vector<OnedayInfo>)   \
  F(3, texts, Optional, {}, std::vector<std::string>) \
  F(4, strategy_id, Required, {}, std::string)        \
  F(5, indicator, Required, {}, Indicator)            \
  F(6, status, Required, 0, int)                      \
  F(7, finish_time, Required, 0, std::int64_t)        \
  F(8, user_token, Required, {}, std::string)         \
  F(9, elapsed, Required, 0, std::int64_t)            \
  F(10, logs, Optional, {}, std::vector<LogInfo>)
  VQ_MESSAGE_FIELDS(BackResult, VQ_FIELDS)
#undef VQ_FIELDS
};

// code: 0 success; the sender of a hand-over presets 1 and keeps it when no
// usable answer arrives.
struct BackResultRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                         \
  F(0, kind, Required | KeepOnReset, 0, int) \
  F(1, code, Required | KeepOnReset, 0, int) \
  F(2, desc, Optional, {}, std::string)      \
  F(3, extra, Required, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(BackResultRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// req_type: 5 query, 6 delete, 7 insert; the store key is owner and
// strategy_id. results holds the one result of an insert. finish_time picks
// the result of a query or delete, 0 for all of the key. The kit sends flag
// and flag2 false.
struct QueryReqBackResult : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                   \
  F(0, seq, Required, 0, int)                          \
  F(1, req_type, Required | KeepOnReset, 0, int)       \
  F(2, owner, Required, {}, std::string)               \
  F(3, strategy_id, Required, {}, std::string)         \
  F(4, results, Optional, {}, std::vector<BackResult>) \
  F(5, flag, Required, true, bool)                     \
  F(6, flag2, Optional, true, bool)                    \
  F(7, finish_time, Required, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(QueryReqBackResult, VQ_FIELDS)
#undef VQ_FIELDS
};

// code: 0 when the store answered; the client presets 1.
struct QueryRspBackResult : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                   \
  F(0, seq, Required, 0, int)                          \
  F(1, owner, Required, {}, std::string)               \
  F(2, strategy_id, Required, {}, std::string)         \
  F(3, results, Optional, {}, std::vector<BackResult>) \
  F(4, text, Required, {}, std::string)                \
  F(5, code, Required, 0, int)                         \
  F(6, flag, Required, true, bool)
  VQ_MESSAGE_FIELDS(QueryRspBackResult, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace PProtocol
