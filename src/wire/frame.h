// The frame in which envelopes travel on every link of the kit: a 4-byte
// big-endian total length that counts itself, followed by one encoded
// envelope. A TCP stream is cut into frames by that length; a pipe message
// carries exactly one frame.
//
// kMaxFrameLength bounds what a reader accepts: a longer length is a header
// error that drops the link, never an allocation of that size. It lies far
// above the largest answer the kit expects (a few years of daily bars or a
// backtest result run to a few megabytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace VQApi {

constexpr std::size_t kFramePrefixSize = 4;
constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

// The length field at p (at least kFramePrefixSize readable bytes).
inline std::uint32_t ReadFrameLength(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// Whether a frame may carry this length: at least its own prefix, at most
// kMaxFrameLength.
inline bool ValidFrameLength(std::uint32_t length) {
  return length >= kFramePrefixSize && length <= kMaxFrameLength;
}

}  // namespace VQApi
