// Financial-factor messages of the servant "FinaFactorServer", function
// "getFinaFactorData": the request VJQUOTE::FinaFactorDataReq (under "req")
// and the reply VJQUOTE::FinaFactorDataRsp (under "rsp"), whose values map
// each security's standard code, then each day as the integer yyyymmdd, to
// one VJQUOTE::FinaValueInfo. Both maps are ordered by key.
//
// Every field is optional when read and the tags run from 0 without gaps.
// valueType (default E_VT_NONE, -1) says which value member holds the value;
// an absent valueType reads as -1, and resetDefault resets it too.
//
// Plain values: copyable and movable; one thread at a time. Reading throws
// std::runtime_error on malformed input (see BaseStreamO_input.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"

namespace VJQUOTE {

// Which member of a FinaValueInfo holds its value; any other value means
// that there is none.
enum E_VALUE_TYPE : int {
  E_VT_NONE = -1,
  E_VT_DOUBLE = 1,  // doubleValue
  E_VT_INT = 2,     // intValue
  E_VT_TEXT = 3,    // textValue
};

// string0, string1, string2 and long6 are passed through from the caller;
// beginDate and endDate are yyyymmdd integers.
struct FinaFactorDataReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                  \
  F(0, string0, Optional, {}, std::string)            \
  F(1, string1, Optional, {}, std::string)            \
  F(2, string2, Optional, {}, std::string)            \
  F(3, codes, Optional, {}, std::vector<std::string>) \
  F(4, beginDate, Optional, 0, std::int64_t)          \
  F(5, endDate, Optional, 0, std::int64_t)            \
  F(6, long6, Optional, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(FinaFactorDataReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct FinaValueInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                 \
  F(0, valueType, Optional, E_VT_NONE, E_VALUE_TYPE) \
  F(1, intValue, Optional, 0, int)                   \
  F(2, doubleValue, Optional, 0, double)             \
  F(3, textValue, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(FinaValueInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

// Day (yyyymmdd) to value, for one security.
using FinaDayValues = std::map<std::int64_t, FinaValueInfo>;

// name is a UTF-8 text; values: standard code, then day, to the value.
struct FinaFactorDataRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                    \
  F(0, name, Optional, {}, std::string) \
  F(1, values, Optional, {}, std::map<std::string, FinaDayValues>)
  VQ_MESSAGE_FIELDS(FinaFactorDataRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace VJQUOTE
