// Subscription, heartbeat, calendar and ranking messages of the namespace
// QUOTE. Each travels inside an envelope: a request under "req", its reply
// under "rsp". Every field is optional when read.
//
// Plain values: copyable and movable; one thread at a time.
#pragma once

#include "wire/BaseStreamO_decl.h"

namespace QUOTE {

// The heartbeat request of both heartbeats ("quote"/"heartbeat" to the data
// server, "Subscrible"/"heartbeat" to the subscription server); the kit sends
// int0 = 0.
struct Heartbeat : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) F(0, int0, Optional, 0, int)
  VQ_MESSAGE_FIELDS(Heartbeat, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace QUOTE
