// Pipe routing details, carried under the attribute "ipc" of an envelope:
// BEC::RequestDetail says what kind of request this is and who sends it;
// BEC::ResponseDetail carries a pipe peer's outcome code and texts.
//
// Every field is optional when read. The routing type and kind (tags 0 and
// 1) are left alone by resetDefault and read through temporaries that start
// at their defaults (1 and 0), so after a read every absent field holds its
// default. RequestDetail has no tags 2 and 3; a revision that carries them is
// read with both skipped.
//
// Routing types: 1 query, 2 client heartbeat, 3 subscription, 4
// unsubscription, 5 backtest result hand-over. Response codes: 0 success,
// 2 time-out, any other value failure.
//
// Plain values: copyable and movable; one thread at a time.
#pragma once

#include <string>

#include "wire/BaseStreamO_decl.h"

namespace BEC {

struct RequestDetail : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                              \
  F(0, type, Optional | KeepOnReset | AbsentToDefault, 1, int)    \
  F(1, subType, Optional | KeepOnReset | AbsentToDefault, 0, int) \
  F(4, clientId, Optional, {}, std::string)                       \
  F(5, pipeId, Optional, {}, std::string)                         \
  F(6, remark, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(RequestDetail, VQ_FIELDS)
#undef VQ_FIELDS
};

struct ResponseDetail : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                              \
  F(0, type, Optional | KeepOnReset | AbsentToDefault, 1, int)    \
  F(1, subType, Optional | KeepOnReset | AbsentToDefault, 0, int) \
  F(2, code, Optional, 0, int)                                    \
  F(3, message, Optional, {}, std::string)                        \
  F(4, extra, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(ResponseDetail, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace BEC
