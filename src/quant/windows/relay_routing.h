// The relay's own revision of the pipe routing structure carried under "ipc"
// of every client request. It encodes the same tags as the SDK's
// BEC::RequestDetail (wire/BaseStreamO_routing.h) but has seven fields (int
// tags 0 to 3, texts at 4 to 6) and reads an absent subtype as 1, so it
// carries a name of its own: no program holds two definitions of one name.
//
// Plain value: copyable and movable; one thread at a time.
#pragma once

#include <string>

#include "wire/BaseStreamO.h"

namespace vqrelay {

struct RelayRequestDetail : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                              \
  F(0, type, Optional | KeepOnReset | AbsentToDefault, 1, int)    \
  F(1, subType, Optional | KeepOnReset | AbsentToDefault, 1, int) \
  F(2, int2, Optional, 0, int)                                    \
  F(3, int3, Optional, 0, int)                                    \
  F(4, clientId, Optional, {}, std::string)                       \
  F(5, pipeId, Optional, {}, std::string)                         \
  F(6, remark, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(RelayRequestDetail, VQ_FIELDS)
#undef VQ_FIELDS
};

// Routing types of client requests.
constexpr int kTypeQuery = 1;
constexpr int kTypeHeartbeat = 2;
constexpr int kTypeSubscribe = 3;
constexpr int kTypeUnsubscribe = 4;

// Status codes of the relay's replies (BEC::ResponseDetail::code).
constexpr int kReplyOk = 0;
constexpr int kReplyFailed = 1;
constexpr int kReplyTimedOut = 2;
constexpr int kReplyUndecodable = 3;

}  // namespace vqrelay
