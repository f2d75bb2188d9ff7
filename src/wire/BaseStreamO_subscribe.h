// Subscription, heartbeat, calendar and ranking messages of the namespace
// QUOTE, and BEC::PlateInfo that the ranked rows carry. Each travels inside
// an envelope: a request under "req", its reply under "rsp".
//
// - SubInfoReq / SubInfoRsp: "Subscrible"/"doSubscrible", one request
//   subscribes or unsubscribes a whole list of standard codes;
// - Heartbeat: "quote"/"heartbeat" and "Subscrible"/"heartbeat";
// - HoliDayReq / HoliDayRsp: "quote"/"getHoliDay", the holidays of one
//   market and year as yyyymmdd integers;
// - VJQuoteSortReq / Rsp, VJQuoteIndexStockListReq / Rsp,
//   VJQuotePlateStockListReq / Rsp: "QuotePCSort" and its functions
//   "getPCQuoteSort", "getPCQuoteIndexStockListSort" and
//   "getPCQuotePlateStockListSort"; the three replies share the row
//   VJQuoteSortDesc.
//
// Every field is optional when read and the tags run from 0 without gaps.
// Enumerations travel as int and an absent one reads as its default;
// resetDefault leaves action, market, enum1, enum2 (of the three list
// requests) and enum34 alone. Non-zero defaults: market 99 (E_MT_NO) and
// enum1 -1. Fields the kit never reads are named by their type and tag.
//
// Plain values: copyable and movable; one thread at a time. Reading throws
// std::runtime_error on malformed input (see BaseStreamO_input.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"
#include "wire/BaseStreamO_enums.h"

namespace BEC {

struct PlateInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                       \
  F(0, string0, Optional, {}, std::string) \
  F(1, string1, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(PlateInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace BEC

namespace QUOTE {

// What a subscription request does with its codes.
enum E_SUB_ACTION : int {
  E_SA_SUBSCRIBE = 0,
  E_SA_UNSUBSCRIBE = 1,
};

// The kit sends biz "realtime".
struct SubInfoReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                 \
  F(0, codes, Optional, {}, std::vector<std::string>)                \
  F(1, action, Optional | KeepOnReset, E_SA_SUBSCRIBE, E_SUB_ACTION) \
  F(2, biz, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(SubInfoReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct SubInfoRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, int0, Optional, 0, int)
  VQ_MESSAGE_FIELDS(SubInfoRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// The heartbeat request of both heartbeats ("quote"/"heartbeat" to the data
// server, "Subscrible"/"heartbeat" to the subscription server); the kit sends
// int0 = 0.
struct Heartbeat : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, int0, Optional, 0, int)
  VQ_MESSAGE_FIELDS(Heartbeat, VQ_FIELDS)
#undef VQ_FIELDS
};

// The holidays of one market (default E_MT_NO) in one four-digit year.
struct HoliDayReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                     \
  F(0, market, Optional | KeepOnReset, BEC::E_MT_NO, BEC::E_MARKET_TYPE) \
  F(1, year, Optional, 0, int)
  VQ_MESSAGE_FIELDS(HoliDayReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct HoliDayRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                     \
  F(0, market, Optional | KeepOnReset, BEC::E_MT_NO, BEC::E_MARKET_TYPE) \
  F(1, dates, Optional, {}, std::vector<int>)
  VQ_MESSAGE_FIELDS(HoliDayRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

// A ranked list of the kind plateType (a plate listing passes its plate kind
// plus 100). The kit sends enum1 39, enum2 1, int3 and int4 0, and list5
// holding 0 then 2.
struct VJQuoteSortReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                             \
  F(0, plateType, Optional, 0, int)                              \
  F(1, enum1, Optional | KeepOnReset | AbsentToDefault, -1, int) \
  F(2, enum2, Optional | KeepOnReset | AbsentToDefault, 0, int)  \
  F(3, int3, Optional, 0, int)                                   \
  F(4, int4, Optional, 0, int)                                   \
  F(5, list5, Optional, {}, std::vector<int>)
  VQ_MESSAGE_FIELDS(VJQuoteSortReq, VQ_FIELDS)
#undef VQ_FIELDS
};

// The members of the index (VJQuoteIndexStockListReq) or plate
// (VJQuotePlateStockListReq) named by code: two structures with one field
// list. The kit sends enum1 39, enum2 1, int3 and int4 0.
#define VQ_STOCK_LIST_REQ_FIELDS(F)                              \
  F(0, code, Optional, {}, std::string)                          \
  F(1, enum1, Optional | KeepOnReset | AbsentToDefault, -1, int) \
  F(2, enum2, Optional | KeepOnReset | AbsentToDefault, 0, int)  \
  F(3, int3, Optional, 0, int)                                   \
  F(4, int4, Optional, 0, int)

struct VJQuoteIndexStockListReq : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(VJQuoteIndexStockListReq, VQ_STOCK_LIST_REQ_FIELDS)
};

struct VJQuotePlateStockListReq : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(VJQuotePlateStockListReq, VQ_STOCK_LIST_REQ_FIELDS)
};

#undef VQ_STOCK_LIST_REQ_FIELDS

struct VJQuoteLeadCode : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                       \
  F(0, string0, Optional, {}, std::string) \
  F(1, string1, Optional, {}, std::string) \
  F(2, float2, Optional, 0, float)         \
  F(3, float3, Optional, 0, float)
  VQ_MESSAGE_FIELDS(VJQuoteLeadCode, VQ_FIELDS)
#undef VQ_FIELDS
};

// One row of a ranked or member list: code is a standard code, name a UTF-8
// text; nothing else of it is read by the kit.
struct VJQuoteSortDesc : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                              \
  F(0, code, Optional, {}, std::string)                           \
  F(1, name, Optional, {}, std::string)                           \
  F(2, float2, Optional, 0, float)                                \
  F(3, float3, Optional, 0, float)                                \
  F(4, float4, Optional, 0, float)                                \
  F(5, float5, Optional, 0, float)                                \
  F(6, float6, Optional, 0, float)                                \
  F(7, long7, Optional, 0, std::int64_t)                          \
  F(8, float8, Optional, 0, float)                                \
  F(9, float9, Optional, 0, float)                                \
  F(10, float10, Optional, 0, float)                              \
  F(11, float11, Optional, 0, float)                              \
  F(12, float12, Optional, 0, float)                              \
  F(13, float13, Optional, 0, float)                              \
  F(14, float14, Optional, 0, float)                              \
  F(15, float15, Optional, 0, float)                              \
  F(16, float16, Optional, 0, float)                              \
  F(17, float17, Optional, 0, float)                              \
  F(18, float18, Optional, 0, float)                              \
  F(19, float19, Optional, 0, float)                              \
  F(20, float20, Optional, 0, float)                              \
  F(21, float21, Optional, 0, float)                              \
  F(22, float22, Optional, 0, float)                              \
  F(23, float23, Optional, 0, float)                              \
  F(24, float24, Optional, 0, float)                              \
  F(25, float25, Optional, 0, float)                              \
  F(26, float26, Optional, 0, float)                              \
  F(27, float27, Optional, 0, float)                              \
  F(28, map28, Optional, {}, std::map<int, std::string>)          \
  F(29, plateInfo29, Optional, {}, BEC::PlateInfo)                \
  F(30, leadCode30, Optional, {}, VJQuoteLeadCode)                \
  F(31, int31, Optional, 0, int)                                  \
  F(32, float32, Optional, 0, float)                              \
  F(33, float33, Optional, 0, float)                              \
  F(34, enum34, Optional | KeepOnReset | AbsentToDefault, 0, int) \
  F(35, long35, Optional, 0, std::int64_t)                        \
  F(36, long36, Optional, 0, std::int64_t)                        \
  F(37, long37, Optional, 0, std::int64_t)                        \
  F(38, long38, Optional, 0, std::int64_t)                        \
  F(39, long39, Optional, 0, std::int64_t)                        \
  F(40, long40, Optional, 0, std::int64_t)                        \
  F(41, long41, Optional, 0, std::int64_t)                        \
  F(42, long42, Optional, 0, std::int64_t)                        \
  F(43, string43, Optional, {}, std::string)                      \
  F(44, long44, Optional, 0, std::int64_t)                        \
  F(45, int45, Optional, 0, int)                                  \
  F(46, long46, Optional, 0, std::int64_t)                        \
  F(47, long47, Optional, 0, std::int64_t)                        \
  F(48, int48, Optional, 0, int)                                  \
  F(49, int49, Optional, 0, int)                                  \
  F(50, int50, Optional, 0, int)                                  \
  F(51, int51, Optional, 0, int)                                  \
  F(52, leadCode52, Optional, {}, VJQuoteLeadCode)                \
  F(53, string53, Optional, {}, std::string)                      \
  F(54, string54, Optional, {}, std::string)                      \
  F(55, string55, Optional, {}, std::string)                      \
  F(56, string56, Optional, {}, std::string)                      \
  F(57, string57, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(VJQuoteSortDesc, VQ_FIELDS)
#undef VQ_FIELDS
};

// The three list replies, one field list: the rows in the order delivered.
#define VQ_SORT_LIST_RSP_FIELDS(F)                       \
  F(0, rows, Optional, {}, std::vector<VJQuoteSortDesc>) \
  F(1, int1, Optional, 0, int)

struct VJQuoteSortRsp : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(VJQuoteSortRsp, VQ_SORT_LIST_RSP_FIELDS)
};

struct VJQuoteIndexStockListRsp : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(VJQuoteIndexStockListRsp, VQ_SORT_LIST_RSP_FIELDS)
};

struct VJQuotePlateStockListRsp : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(VJQuotePlateStockListRsp, VQ_SORT_LIST_RSP_FIELDS)
};

#undef VQ_SORT_LIST_RSP_FIELDS

}  // namespace QUOTE
