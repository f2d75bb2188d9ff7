// Quote and K-line messages of the vendor's data server: the snapshot
// request and reply ("quote"/"getQuote"), the real-time push of one
// BEC::SecQuote ("doRealtimePush"/"realtime"), the K-line requests by count
// ("quote"/"getKLine") and by date ("kline"/"getKLineByDate") and their
// replies, whose bars are BEC::KLineDesc. Requests travel under "req",
// replies and pushes under "rsp".
//
// Every field is optional when read. Tag gaps are part of the format:
// SecQuote runs 0 to 43 then 200 and 201, OtherData has no tags 13 and 14,
// KLineDesc runs 0 to 12 then 200 to 202, KLineReq 0 to 6 then 200, and
// KLineRsp has tags 0 and 2 only. The frequency of the K-line messages is a
// BEC::E_K_LINE_TYPE that resetDefault leaves alone; an absent one reads as
// 0. The only non-zero defaults are bool5 = true of both K-line requests.
// Fields the kit never reads are named by their type and tag.
//
// Plain values: copyable and movable; one thread at a time. Reading throws
// std::runtime_error on malformed input (see BaseStreamO_input.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"
#include "wire/BaseStreamO_enums.h"

namespace BEC {

struct QuoteReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                  \
  F(0, codes, Optional, {}, std::vector<std::string>) \
  F(1, bytes1, Optional, {}, Orvex::protocol::Bytes)
  VQ_MESSAGE_FIELDS(QuoteReq, VQ_FIELDS)
#undef VQ_FIELDS
};

// Further figures of a snapshot; nothing of it is read by the kit.
struct OtherData : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                         \
  F(0, float0, Optional, 0, float)           \
  F(1, float1, Optional, 0, float)           \
  F(2, float2, Optional, 0, float)           \
  F(3, float3, Optional, 0, float)           \
  F(4, float4, Optional, 0, float)           \
  F(5, float5, Optional, 0, float)           \
  F(6, float6, Optional, 0, float)           \
  F(7, long7, Optional, 0, std::int64_t)     \
  F(8, long8, Optional, 0, std::int64_t)     \
  F(9, long9, Optional, 0, std::int64_t)     \
  F(10, float10, Optional, 0, float)         \
  F(11, float11, Optional, 0, float)         \
  F(12, int12, Optional, 0, int)             \
  F(15, string15, Optional, {}, std::string) \
  F(16, int16, Optional, 0, int)             \
  F(17, int17, Optional, 0, int)             \
  F(18, string18, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(OtherData, VQ_FIELDS)
#undef VQ_FIELDS
};

// One security's snapshot. code is a standard code; the book lists hold one
// entry per level, askPrices giving the number of levels; cumulative
// position is long29 + long42, last amount lastVolume * float30; quoteTime
// becomes the tick's creation time.
struct SecQuote : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                         \
  F(0, code, Optional, {}, std::string)                      \
  F(1, string1, Optional, {}, std::string)                   \
  F(2, float2, Optional, 0, float)                           \
  F(3, open, Optional, 0, float)                             \
  F(4, high, Optional, 0, float)                             \
  F(5, low, Optional, 0, float)                              \
  F(6, price, Optional, 0, float)                            \
  F(7, float7, Optional, 0, float)                           \
  F(8, float8, Optional, 0, float)                           \
  F(9, cumVolume, Optional, 0, std::int64_t)                 \
  F(10, lastVolume, Optional, 0, std::int64_t)               \
  F(11, cumAmount, Optional, 0, float)                       \
  F(12, long12, Optional, 0, std::int64_t)                   \
  F(13, long13, Optional, 0, std::int64_t)                   \
  F(14, float14, Optional, 0, float)                         \
  F(15, float15, Optional, 0, float)                         \
  F(16, float16, Optional, 0, float)                         \
  F(17, bidPrices, Optional, {}, std::vector<float>)         \
  F(18, bidVolumes, Optional, {}, std::vector<std::int64_t>) \
  F(19, askPrices, Optional, {}, std::vector<float>)         \
  F(20, askVolumes, Optional, {}, std::vector<std::int64_t>) \
  F(21, char21, Optional, 0, char)                           \
  F(22, long22, Optional, 0, std::int64_t)                   \
  F(23, int23, Optional, 0, int)                             \
  F(24, float24, Optional, 0, float)                         \
  F(25, int25, Optional, 0, int)                             \
  F(26, int26, Optional, 0, int)                             \
  F(27, float27, Optional, 0, float)                         \
  F(28, float28, Optional, 0, float)                         \
  F(29, long29, Optional, 0, std::int64_t)                   \
  F(30, float30, Optional, 0, float)                         \
  F(31, float31, Optional, 0, float)                         \
  F(32, float32, Optional, 0, float)                         \
  F(33, int33, Optional, 0, int)                             \
  F(34, float34, Optional, 0, float)                         \
  F(35, float35, Optional, 0, float)                         \
  F(36, float36, Optional, 0, float)                         \
  F(37, quoteTime, Optional, 0, int)                         \
  F(38, enum38, Optional | AbsentToDefault, 0, int)          \
  F(39, float39, Optional, 0, float)                         \
  F(40, float40, Optional, 0, float)                         \
  F(41, float41, Optional, 0, float)                         \
  F(42, long42, Optional, 0, std::int64_t)                   \
  F(43, float43, Optional, 0, float)                         \
  F(200, otherData, Optional, {}, OtherData)                 \
  F(201, float201, Optional, 0, float)
  VQ_MESSAGE_FIELDS(SecQuote, VQ_FIELDS)
#undef VQ_FIELDS
};

struct QuoteRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, quotes, Optional, {}, std::vector<SecQuote>)
  VQ_MESSAGE_FIELDS(QuoteRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// One bar. Its begin and end times come from barDate (yyyymmdd) plus time
// (minutes after midnight), or from midnight of date when time equals date.
// Final, so that a list of bars is cleared and destroyed without a virtual
// destructor call per bar.
struct KLineDesc final : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                         \
  F(0, date, Optional, 0, std::int64_t)      \
  F(1, time, Optional, 0, std::int64_t)      \
  F(2, open, Optional, 0, float)             \
  F(3, high, Optional, 0, float)             \
  F(4, low, Optional, 0, float)              \
  F(5, close, Optional, 0, float)            \
  F(6, long6, Optional, 0, std::int64_t)     \
  F(7, volume, Optional, 0, std::int64_t)    \
  F(8, long8, Optional, 0, std::int64_t)     \
  F(9, long9, Optional, 0, std::int64_t)     \
  F(10, float10, Optional, 0, float)         \
  F(11, position, Optional, 0, std::int64_t) \
  F(12, amount, Optional, 0, std::int64_t)   \
  F(200, preClose, Optional, 0, float)       \
  F(201, float201, Optional, 0, float)       \
  F(202, barDate, Optional, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(KLineDesc, VQ_FIELDS)
#undef VQ_FIELDS
};

// The last count bars before the most recent offset ones. bool5 is true for
// adjustment 1, bool200 for adjustment 2.
struct KLineReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                 \
  F(0, code, Optional, {}, std::string)                              \
  F(1, frequency, Optional | KeepOnReset, E_KLT_5MIN, E_K_LINE_TYPE) \
  F(2, int2, Optional, 0, int)                                       \
  F(3, offset, Optional, 0, int)                                     \
  F(4, count, Optional, 0, int)                                      \
  F(5, bool5, Optional, true, bool)                                  \
  F(6, bytes6, Optional, {}, Orvex::protocol::Bytes)                 \
  F(200, bool200, Optional, false, bool)
  VQ_MESSAGE_FIELDS(KLineReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct KLineRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                               \
  F(0, bars, Optional, {}, std::vector<KLineDesc>) \
  F(2, frequency, Optional | KeepOnReset, E_KLT_5MIN, E_K_LINE_TYPE)
  VQ_MESSAGE_FIELDS(KLineRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// The bars of the days beginDate to endDate ("%Y%m%d" texts); bool5 is
// false for adjustments 0 and 2.
struct KLineDateReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                 \
  F(0, code, Optional, {}, std::string)                              \
  F(1, frequency, Optional | KeepOnReset, E_KLT_5MIN, E_K_LINE_TYPE) \
  F(2, int2, Optional, 0, int)                                       \
  F(3, beginDate, Optional, {}, std::string)                         \
  F(4, endDate, Optional, {}, std::string)                           \
  F(5, bool5, Optional, true, bool)
  VQ_MESSAGE_FIELDS(KLineDateReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct KLineDateRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                               \
  F(0, bars, Optional, {}, std::vector<KLineDesc>) \
  F(1, frequency, Optional | KeepOnReset, E_KLT_5MIN, E_K_LINE_TYPE)
  VQ_MESSAGE_FIELDS(KLineDateRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace BEC
