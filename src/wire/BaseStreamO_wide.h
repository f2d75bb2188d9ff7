// The wide reader of list elements made of 64-bit numbers and floats (bars).
//
// A structure of at most 16 fields, each a std::int64_t or a float, at most
// 128 bytes long, whose body and end byte take at most 128 bytes on the
// wire, is read one element at a time from a 128-byte window in two vector
// registers. Where each field of an element lies depends only on the length
// of each of its numbers (and on which of them are 0): its "shape". The
// reader keeps the last shapes it met, each as the bytes and bits of the
// window it fixes (every header, every stop bit, the end byte) and the byte
// permutation that gathers the window into the structure's members (a
// number's varint bytes into its 8 bytes, a float's turned little-endian).
// An element whose window matches a kept shape on every fixed bit is read
// by that permutation, its numbers' 7-bit groups packed and zigzag-decoded
// all at once, and its members stored. An element that matches none gets a
// shape of its own when every header is the one every writer writes there
// and each number takes at most 8 bytes; otherwise, or when fewer than 128
// bytes remain, or past the memory bound, the element is left to the
// field-by-field reader, which reads it as before (the same members, the
// same error at the same place). Elements of many shapes (more than a
// fifth of them met for the first time) turn the wide reader off for the
// rest of the list.
//
// It runs on x86-64 processors with AVX-512 F, BW, VBMI (found once by
// cpuid, as BitScatter is); its code is compiled for them in
// BaseStreamO_wide.cpp alone, so no other file needs an instruction set
// option. Tests switch it off to compare both forms.
//
// Threads: the plan of a structure is made once (a function-local static)
// and only read after that; the shapes belong to one read of one list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "wire/BaseStreamO_message.h"

namespace Orvex {
namespace protocol {
namespace detail {

// One field as the plan builder sees it.
struct WideField {
  std::uint16_t tag;
  std::uint16_t prev;  // the tag declared before it: its header counts from there
  unsigned char kind;  // 0 another type, 1 a 64-bit number, 2 a float
  unsigned offset;     // of the member in the structure
};

// What the wide reader knows of a structure: its fields' headers and
// members, built once from its field list and its members' places.
struct WidePlan {
  struct Field {
    unsigned char header[3];    // as every writer writes it, numbers with type 0
    unsigned char headerBytes;  // 1 or 3
    unsigned char kind;         // 1 a 64-bit number, 2 a float
    unsigned char offset;       // of the member
  } fields[16] = {};
  unsigned count = 0;
  unsigned elementSize = 0;       // sizeof the structure
  std::uint64_t members[2] = {};  // bytes of the members in the structure's two halves
  unsigned char numbers[2] = {};  // its qwords that hold 64-bit numbers
  bool usable = false;            // the structure fits the wide reader
};

// One shape: the window's fixed bits and the gathering permutation.
struct WideShape {
  alignas(64) unsigned char fixedBits[2][64];  // bits of each window byte the shape fixes
  alignas(64) unsigned char fixedValue[2][64];
  alignas(64) unsigned char gather[2][64];  // window byte of each byte of the structure
  std::uint64_t fixedBytes[2];              // window bytes with fixed bits
  std::uint64_t gathered[2];                // bytes of the structure taken from the window
  unsigned length;                          // bytes of the element, end byte included
};

// The shapes met in one list, and how often a new one was needed.
struct WideShapes {
  static constexpr unsigned kKept = 8;
  WideShape shape[kKept];
  unsigned used = 0;
  unsigned last = 0;    // the shape of the element before
  unsigned before = 0;  // and of the one before that
  unsigned next = 0;    // the slot a new shape takes when all are used
  // The shape that followed the last two the last time they came in a row:
  // tried first (bars of a series repeat a few shapes in a few patterns).
  unsigned char follows[kKept][kKept] = {};
  std::uint64_t read = 0;
  std::uint64_t made = 0;
  bool off = false;  // too many shapes: the list goes on field by field
};

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
constexpr bool kWideBuilt = true;
// The plan from the fields in declaration order; usable false when the
// structure does not fit.
WidePlan BuildWidePlan(const WideField* fields, std::size_t count, std::size_t elementSize);
// Reads up to count elements at p into the default-constructed structures
// at elements (plan.elementSize apart), each only when 128 bytes remain
// before end, it matches or gets a shape, and the memory bound of the view
// starting at viewStart lets built (the bytes of elements built so far)
// grow by one structure. Returns how many it read, p past them and built
// charged for them.
std::size_t ReadWide(const WidePlan& plan, WideShapes& shapes, const unsigned char*& p,
                     const unsigned char* end, unsigned char* elements, std::size_t count,
                     const unsigned char* viewStart, std::uint64_t& built);
bool DetectWide();
#else
constexpr bool kWideBuilt = false;
inline WidePlan BuildWidePlan(const WideField*, std::size_t, std::size_t) { return {}; }
inline std::size_t ReadWide(const WidePlan&, WideShapes&, const unsigned char*&, const unsigned char*,
                            unsigned char*, std::size_t, const unsigned char*, std::uint64_t&) {
  return 0;
}
inline bool DetectWide() { return false; }
#endif

// Whether lists of such structures are read wide: found once per process.
// Tests set it to run both forms; nothing else changes it.
inline bool& Wide() {
  static bool use = DetectWide();
  return use;
}

// The plan of T, made from a default-constructed T.
template <class T>
WidePlan MakeWidePlan() {
  const T probe{};
  const unsigned char* base = reinterpret_cast<const unsigned char*>(&probe);
  WideField fields[16];
  std::size_t count = 0;
  bool fits = true;
  T::vqVisitFields(probe, [&](auto decl, const auto& member, auto&&) {
    using M = Plain<decltype(member)>;
    if (count == 16) {
      fits = false;
      return;
    }
    const unsigned char kind = std::is_same<M, std::int64_t>::value ? 1
                               : std::is_same<M, float>::value      ? 2
                                                                    : 0;
    fields[count++] = {decltype(decl)::tag, decltype(decl)::prev, kind,
                       static_cast<unsigned>(reinterpret_cast<const unsigned char*>(&member) - base)};
  });
  if (!fits) return {};
  return BuildWidePlan(fields, count, sizeof(T));
}

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex
