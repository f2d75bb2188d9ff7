// The wide reader: see BaseStreamO_wide.h. Only this file is compiled for
// AVX-512 (per function); nothing of that runs unless DetectWide() said so.
#include "wire/BaseStreamO_wide.h"

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))

// g++ 12 warns inside its own zero-masking intrinsics, whose unused source
// operand is left undefined on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstring>

#include "wire/BaseStreamO_buffer.h"

#define VQ_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace Orvex {
namespace protocol {
namespace detail {

namespace {

constexpr unsigned kWindow = 128;

std::uint64_t Bit(unsigned index) { return std::uint64_t(1) << (index % 64); }

// Fixes the bits `bits` of window byte `at` to `value`.
void Fix(WideShape& shape, unsigned at, unsigned char bits, unsigned char value) {
  shape.fixedBits[at / 64][at % 64] = bits;
  shape.fixedValue[at / 64][at % 64] = value;
  shape.fixedBytes[at / 64] |= Bit(at);
}
// Byte `to` of the structure from window byte `from`.
void Take(WideShape& shape, unsigned to, unsigned from) {
  shape.gather[to / 64][to % 64] = static_cast<unsigned char>(from);
  shape.gathered[to / 64] |= Bit(to);
}

// The shape of the element at p (kWindow bytes there), when every header is
// the expected one and every number takes at most 8 bytes.
bool MakeShape(const WidePlan& plan, const unsigned char* p, WideShape& shape) {
  std::memset(&shape, 0, sizeof shape);
  unsigned at = 0;
  for (unsigned i = 0; i < plan.count; ++i) {
    const WidePlan::Field& field = plan.fields[i];
    if (at + field.headerBytes + 8 >= kWindow) return false;
    const unsigned char type = p[at] & 0x0F;
    if ((p[at] & 0xF0) != (field.header[0] & 0xF0)) return false;
    if (field.kind == 1 ? type != FT_VARINT && type != FT_ZERO : type != FT_FLOAT) return false;
    for (unsigned j = 1; j < field.headerBytes; ++j)
      if (p[at + j] != field.header[j]) return false;
    for (unsigned j = 0; j < field.headerBytes; ++j) Fix(shape, at + j, 0xFF, p[at + j]);
    at += field.headerBytes;
    if (type == FT_FLOAT) {
      for (unsigned k = 0; k < 4; ++k) Take(shape, field.offset + k, at + 3 - k);  // big-endian
      at += 4;
    } else if (type == FT_VARINT) {
      unsigned length = 1;
      while (p[at + length - 1] & 0x80) {
        if (++length > 8) return false;
      }
      for (unsigned k = 0; k < length; ++k) {
        Fix(shape, at + k, 0x80, k + 1 < length ? 0x80 : 0);
        Take(shape, field.offset + k, at + k);
      }
      at += length;
    }
  }
  if (p[at] != FT_MESSAGE_STOP) return false;
  Fix(shape, at, 0xFF, FT_MESSAGE_STOP);
  shape.length = at + 1;
  return true;
}

VQ_WIDE_TARGET inline bool Matches(const WideShape& shape, __m512i low, __m512i high) {
  const __mmask64 off0 = _mm512_mask_cmpneq_epi8_mask(
      shape.fixedBytes[0], _mm512_and_si512(low, _mm512_load_si512(shape.fixedBits[0])),
      _mm512_load_si512(shape.fixedValue[0]));
  const __mmask64 off1 = _mm512_mask_cmpneq_epi8_mask(
      shape.fixedBytes[1], _mm512_and_si512(high, _mm512_load_si512(shape.fixedBits[1])),
      _mm512_load_si512(shape.fixedValue[1]));
  return (off0 | off1) == 0;
}

// The members of one half of the structure: the numbers' varint bytes
// packed into their 7-bit groups' value and zigzag-decoded, the floats as
// gathered.
VQ_WIDE_TARGET inline __m512i Members(const WideShape& shape, unsigned half, __m512i low, __m512i high,
                                      __mmask8 numbers) {
  const __m512i bytes =
      _mm512_maskz_permutex2var_epi8(shape.gathered[half], low, _mm512_load_si512(shape.gather[half]), high);
  const __m512i groups = _mm512_and_si512(bytes, _mm512_set1_epi8(0x7F));
  // Two groups to 14 bits per word, two of those to 28 bits per dword, two
  // of those to 56 bits per qword.
  // (Each step takes the shifted bits where the constant has ones, the
  // others from before: 0xE2 selects b ? a : c.)
  const __m512i words = _mm512_ternarylogic_epi64(
      _mm512_srli_epi16(groups, 1), _mm512_set1_epi16(static_cast<short>(0xFF80)), groups, 0xE2);
  const __m512i dwords = _mm512_ternarylogic_epi64(
      _mm512_srli_epi32(words, 2), _mm512_set1_epi32(static_cast<int>(0xFFFFC000)), words, 0xE2);
  const __m512i value =
      _mm512_ternarylogic_epi64(_mm512_srli_epi64(dwords, 4),
                                _mm512_set1_epi64(static_cast<long long>(0xFFFFFFFFF0000000)), dwords, 0xE2);
  const __m512i sign = _mm512_srai_epi64(_mm512_slli_epi64(value, 63), 63);
  const __m512i number = _mm512_xor_si512(_mm512_srli_epi64(value, 1), sign);
  return _mm512_mask_mov_epi64(bytes, numbers, number);
}

}  // namespace

WidePlan BuildWidePlan(const WideField* fields, std::size_t count, std::size_t elementSize) {
  WidePlan plan;
  if (count == 0 || count > 16 || elementSize > 128) return {};
  for (std::size_t i = 0; i < count; ++i) {
    const WideField& field = fields[i];
    WidePlan::Field& out = plan.fields[i];
    if (field.kind != 1 && field.kind != 2) return {};
    const bool number = field.kind == 1;
    const unsigned size = number ? 8 : 4;
    if (field.offset + size > elementSize || field.offset % size != 0) return {};
    const std::uint8_t type = number ? FT_ZERO : FT_FLOAT;
    const int delta = int(field.tag) - int(field.prev);
    if (delta >= 0 && delta <= 14) {
      out.header[0] = static_cast<unsigned char>((delta << 4) | type);
      out.headerBytes = 1;
    } else {
      out.header[0] = static_cast<unsigned char>(0xF0 | type);
      out.header[1] = static_cast<unsigned char>(field.tag >> 8);
      out.header[2] = static_cast<unsigned char>(field.tag & 0xFF);
      out.headerBytes = 3;
    }
    out.kind = field.kind;
    out.offset = static_cast<unsigned char>(field.offset);
    for (unsigned k = 0; k < size; ++k) plan.members[(field.offset + k) / 64] |= Bit(field.offset + k);
    if (number) plan.numbers[field.offset / 64] |= static_cast<unsigned char>(1u << (field.offset % 64 / 8));
  }
  plan.count = static_cast<unsigned>(count);
  plan.elementSize = static_cast<unsigned>(elementSize);
  plan.usable = true;
  return plan;
}

VQ_WIDE_TARGET std::size_t ReadWide(const WidePlan& plan, WideShapes& shapes, const unsigned char*& cursor,
                                    const unsigned char* end, unsigned char* elements, std::size_t count,
                                    const unsigned char* viewStart, std::uint64_t& built) {
  // Everything the loop changes or reads per element is kept in locals: the
  // members' stores could otherwise alias it and have it reloaded.
  const unsigned size = plan.elementSize;
  const __mmask64 members0 = plan.members[0], members1 = plan.members[1];
  const __mmask8 numbers0 = plan.numbers[0], numbers1 = plan.numbers[1];
  const unsigned char* p = cursor;
  unsigned char* element = elements;
  std::uint64_t builtNow = built;
  unsigned last = shapes.last, before = shapes.before;
  std::size_t done = 0;
  for (; done < count && end - p >= static_cast<std::ptrdiff_t>(kWindow); ++done, element += size) {
    // As BaseBufferR::chargeBuilt: the element is not built past the bound.
    const std::uint64_t read = static_cast<std::uint64_t>(p - viewStart);
    if (builtNow + size > kDecodeMemoryFactor * read + kDecodeMemoryConstant) break;
    const __m512i low = _mm512_loadu_si512(p);
    const __m512i high = _mm512_loadu_si512(p + 64);
    unsigned found = shapes.follows[before][last];
    if (found >= shapes.used || !Matches(shapes.shape[found], low, high)) {
      found = shapes.used;
      for (unsigned index = 0; index < shapes.used; ++index) {
        if (Matches(shapes.shape[index], low, high)) {
          found = index;
          break;
        }
      }
      if (found == shapes.used) {
        if (shapes.made > 16 && shapes.made * 5 > shapes.read + done) {
          shapes.off = true;
          break;
        }
        // Made aside: a shape that could not be made must not take a slot.
        WideShape fresh;
        if (!MakeShape(plan, p, fresh)) break;
        found = shapes.used < WideShapes::kKept ? shapes.used : shapes.next;
        shapes.shape[found] = fresh;
        if (shapes.used < WideShapes::kKept)
          ++shapes.used;
        else
          shapes.next = (shapes.next + 1) % WideShapes::kKept;
        ++shapes.made;
      }
      shapes.follows[before][last] = static_cast<unsigned char>(found);
    }
    before = last;
    last = found;
    const WideShape& shape = shapes.shape[found];
    _mm512_mask_storeu_epi8(element, members0, Members(shape, 0, low, high, numbers0));
    _mm512_mask_storeu_epi8(element + 64, members1, Members(shape, 1, low, high, numbers1));
    builtNow += size;
    p += shape.length;
  }
  shapes.read += done;
  shapes.last = last;
  shapes.before = before;
  built = builtNow;
  cursor = p;
  return done;
}

VQ_WIDE_TARGET static bool OsKeepsVectorState() {
  std::uint32_t eax, edx;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  (void)edx;
  // SSE, AVX, opmask, upper halves of zmm0-15, zmm16-31.
  return (eax & 0xE6) == 0xE6;
}

bool DetectWide() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
  if (eax < 7) return false;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  if ((ecx & (1u << 27)) == 0) return false;  // the system saves vector state
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
  const unsigned wantB = (1u << 16) | (1u << 30);  // AVX-512 F, BW
  const unsigned wantC = 1u << 1;                  // AVX-512 VBMI
  if ((ebx & wantB) != wantB || (ecx & wantC) != wantC) return false;
  return OsKeepsVectorState();
}

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex

#endif
