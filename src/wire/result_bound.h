// The memory bound of frames that carry backtest results.
//
// A backtest result is denser in memory than the other frames of the kit:
// a log line of an empty text with only its strategy id takes 152 bytes
// decoded for 20 on the wire (7.6 per byte), past the streams' default
// bound (kDecodeMemoryFactor, BaseStreamO_buffer.h). A frame that carries
// results (a request to the local data server, and its reply that gives
// stored results back), with what it decodes into, takes at most
// kResultMemoryFactor times its size plus kResultMemoryConstant: the frame
// is held while it is read, so what a decode builds is held to one less
// times the bytes read, and to that times the bytes of the whole view.
#pragma once

#include <cstdint>

#include "wire/BaseStreamO_buffer.h"

namespace Orvex {
namespace protocol {

constexpr std::uint64_t kResultMemoryFactor = 9;
constexpr std::uint64_t kResultMemoryConstant = std::uint64_t(1) << 20;

// What the decode of `bytes` of a frame carrying results may build.
constexpr std::uint64_t ResultDecodeBound(std::uint64_t bytes) {
  return (kResultMemoryFactor - 1) * bytes + kResultMemoryConstant;
}

// Gives `view` the bound of a frame carrying results before a decode of it
// starts.
inline void SetResultBound(BaseBufferR& view) {
  view.setBound(kResultMemoryFactor - 1, kResultMemoryConstant);
}

}  // namespace protocol
}  // namespace Orvex
