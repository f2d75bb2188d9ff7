// Structures of the namespace PProtocol for the local data server's K-line
// cache, and the log record.
//
// - Bar: one K-line bar, field for field the public Bar record (begin and
//   end in seconds since the epoch, as doubles).
// - BarVec: a list of bars, the payload of a minute-bar answer.
// - QueryReq: a query ("qrykline") or an insert ("insertkline") sent to the
//   cache; QueryRsp: the cache's reply. Times of a range are milliseconds
//   since the epoch.
// - LogInfo: one log line: the item of the logger's queue and an element of
//   a backtest result's log list.
//
// Reading: the fields marked Required fail the read with "BaseInputStream
// field not found:..." when absent; an absent optional field keeps its
// default. resetDefault (run at the start of every read) leaves the
// enumeration fields (req_type, kline_type, error), byte blocks and lists
// alone, so a structure is always read into a freshly constructed object:
// reading into one that already holds bars appends to them.
//
// Plain values: copyable and movable; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"

namespace PProtocol {

struct Bar : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                         \
  F(0, symbol, Required, {}, std::string)    \
  F(1, bob, Required, 0, double)             \
  F(2, eob, Required, 0, double)             \
  F(3, open, Required, 0, float)             \
  F(4, close, Required, 0, float)            \
  F(5, high, Required, 0, float)             \
  F(6, low, Required, 0, float)              \
  F(7, volume, Required, 0, double)          \
  F(8, amount, Required, 0, double)          \
  F(9, pre_close, Required, 0, float)        \
  F(10, position, Required, 0, std::int64_t) \
  F(11, frequency, Required, {}, std::string)
  VQ_MESSAGE_FIELDS(Bar, VQ_FIELDS)
#undef VQ_FIELDS
};

struct BarVec : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, bars, Optional, {}, std::vector<Bar>)
  VQ_MESSAGE_FIELDS(BarVec, VQ_FIELDS)
#undef VQ_FIELDS
};

// req_type: 1 query stored bars, 2 insert bars. kline_type: a
// BEC::E_K_LINE_TYPE value. The kit sends flag false, payload empty and
// cache_group 1.
struct QueryReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                  \
  F(0, seq, Required, 0, int)                         \
  F(1, req_type, Required | KeepOnReset, 0, int)      \
  F(2, kline_type, Required | KeepOnReset, 0, int)    \
  F(3, symbol, Required, {}, std::string)             \
  F(4, begin_time, Required, 0, std::int64_t)         \
  F(5, end_time, Required, 0, std::int64_t)           \
  F(6, flag, Optional, true, bool)                    \
  F(7, user_token, Required, {}, std::string)         \
  F(8, payload, Required, {}, Orvex::protocol::Bytes) \
  F(9, bars, Optional, {}, std::vector<Bar>)          \
  F(10, cache_group, Required, 0, int)
  VQ_MESSAGE_FIELDS(QueryReq, VQ_FIELDS)
#undef VQ_FIELDS
};

// need_fetch: the sub-ranges in missing_begin/missing_end (and in
// missing2_begin/missing2_end when not 0) must be fetched remotely. error: 0
// usable answer, 1 reversed range or unreadable stored range. bars: the
// stored daily bars found; minute_packet: the minute bars found, as one
// encoded envelope whose attribute "data" holds a BarVec.
struct QueryRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                        \
  F(0, seq, Required, 0, int)                               \
  F(1, user_token, Required, {}, std::string)               \
  F(2, kline_type, Required | KeepOnReset, 0, int)          \
  F(3, symbol, Required, {}, std::string)                   \
  F(4, missing_begin, Required, 0, std::int64_t)            \
  F(5, missing_end, Required, 0, std::int64_t)              \
  F(6, flag, Optional, true, bool)                          \
  F(7, need_fetch, Required, true, bool)                    \
  F(8, error, Required | KeepOnReset, 0, int)               \
  F(9, minute_packet, Optional, {}, Orvex::protocol::Bytes) \
  F(10, missing2_begin, Required, 0, std::int64_t)          \
  F(11, missing2_end, Required, 0, std::int64_t)            \
  F(12, bars, Optional, {}, std::vector<Bar>)
  VQ_MESSAGE_FIELDS(QueryRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// level: the line's priority number (300 error ... 700 debug). time: as the
// producer gives it, 0 for none. strategy_id and user_token are set only on
// backtest log entries, whose message is UTF-8.
struct LogInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                           \
  F(0, level, Required, 0, int)                \
  F(1, message, Required, {}, std::string)     \
  F(2, time, Required, 0, std::int64_t)        \
  F(3, category, Required, {}, std::string)    \
  F(4, strategy_id, Required, {}, std::string) \
  F(5, user_token, Required, {}, std::string)
  VQ_MESSAGE_FIELDS(LogInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace PProtocol
