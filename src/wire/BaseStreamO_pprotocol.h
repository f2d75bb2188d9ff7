// Structures of the namespace PProtocol: the local data server's K-line cache
// and backtest-result store, and the log record.
//
// LogInfo is one log line: the item of the logger's queue and an element of
// a backtest result's log list. Every field is required when read.
//
// Plain values: copyable and movable; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "wire/BaseStreamO_decl.h"

namespace PProtocol {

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
