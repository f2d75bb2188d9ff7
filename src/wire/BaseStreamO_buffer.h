// Byte storage under the tagged serialization streams.
//
// BaseBufferR is a read-only view over bytes that somebody else owns: the
// caller keeps them alive and unchanged while the view is read. BaseBufferW is
// a growable array that owns its bytes; a writer appends to it and its
// position is the number of bytes written. Neither takes locks: a buffer is
// used by one thread at a time.
//
// A view also carries the memory bound of the decodes that read it: what
// they may allocate for list elements, map entries and the heap blocks of
// texts and byte blocks is at most kDecodeMemoryFactor times the view's
// length plus kDecodeMemoryConstant (a text costs at most 3.6 bytes per
// byte read: a text of 16 bytes, 18 on the wire, takes 64 with its place
// in a list). A writer puts every field of every structure on the wire, so
// the elements of any frame the kit or its servers write cost at most about
// 2.5 bytes of memory per byte of input (bars 1.6 to 2.4, snapshots 2.5,
// backtest days 1.9); the factor leaves room for that and no more, so that a
// crafted frame (elements left empty: one byte on the wire, hundreds in
// memory) costs per byte no more than a valid one and fails with a clear
// error at the bound. The constant lets small frames of a few empty
// elements through. The elements and entries a decode builds are also held
// to the bound of the bytes read so far (chargeBuilt), so a crafted frame
// fails early, having touched little memory, however long it is.
//
// Errors: BaseBufferW::_check throws std::length_error when the array would
// pass 4 GiB and std::bad_alloc when memory runs out; the views never throw
// but charge(), which fails the decode past the bound.
// The decoding errors of the streams are raised through FailDecode, which
// throws std::runtime_error with the given text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Orvex {
namespace protocol {

// Field type codes, the low nibble of every field header.
enum FieldType : std::uint8_t {
  FT_ZERO = 0,          // a numeric field whose value is 0; nothing follows
  FT_FALSE = 1,         // a bool that is false; nothing follows
  FT_TRUE = 2,          // a bool that is true; nothing follows
  FT_VARINT = 3,        // one zigzag varint
  FT_FLOAT = 4,         // 4 bytes, big-endian IEEE single
  FT_DOUBLE = 5,        // 8 bytes, big-endian IEEE double
  FT_STRING = 6,        // varint byte count, then the bytes
  FT_BYTES = 7,         // varint byte count, then the bytes
  FT_LIST = 8,          // count, element-type byte (count > 0), elements
  FT_MAP = 10,          // count, pair-type byte (count > 0), key, value, ...
  FT_MESSAGE = 11,      // nested structure body, then the end byte 0x0C
  FT_MESSAGE_STOP = 12  // the end byte of a nested structure
};

// Forces inlining of the codec's small hot-path functions, so that a
// structure's read and write compile to one straight run per field.
// VQ_WIRE_LAMBDA_INLINE does the same for the lambdas that visit a
// structure's fields (placed after the parameter list): the inliner's size
// limits would otherwise leave calls per field in the loops over list
// elements. Unoptimised builds (the sanitizer builds) inline nothing: there
// forced inlining only multiplies the code the compiler has to generate,
// about five times the time and four times the memory for a test of many
// structures, with nothing to gain.
#ifdef __OPTIMIZE__
#define VQ_WIRE_INLINE __attribute__((always_inline)) inline
#define VQ_WIRE_LAMBDA_INLINE __attribute__((always_inline))
#else
#define VQ_WIRE_INLINE inline
#define VQ_WIRE_LAMBDA_INLINE
#endif

// Texts of the decoding errors that have no fixed wording elsewhere.
namespace errors {
constexpr const char* kPastEnd = "BaseInputStream read past the end of the buffer";
constexpr const char* kUnknownType = "BaseInputStream unknown field type:%d";
constexpr const char* kTooDeep = "BaseInputStream nesting deeper than 64 levels";
constexpr const char* kOutOfMemory = "BaseInputStream out of memory while decoding";
constexpr const char* kViewTooLarge = "BaseInputStream view larger than 4 GiB";
constexpr const char* kOverMemoryBound = "BaseInputStream decoding needs more memory than its input allows";
}  // namespace errors

// The memory bound of a decode (see BaseBufferR): multiple and constant.
constexpr std::uint64_t kDecodeMemoryFactor = 4;
constexpr std::uint64_t kDecodeMemoryConstant = std::uint64_t(64) << 10;

// Throws the decoding error. Kept out of line of the hot paths.
[[noreturn]] __attribute__((noinline, cold)) inline void FailDecode(const char* text) {
  throw std::runtime_error(text);
}

// Formats a decoding error into a 128-byte buffer and throws it.
template <class... Args>
[[noreturn]] __attribute__((noinline, cold)) void FailDecodeF(const char* format, Args... args) {
  char text[128];
  std::snprintf(text, sizeof text, format, args...);
  throw std::runtime_error(text);
}

// Big-endian byte order of the wire for 32- and 64-bit values.
inline std::uint32_t BigEndian32(std::uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return value;
#else
  return __builtin_bswap32(value);
#endif
}
inline std::uint64_t BigEndian64(std::uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return value;
#else
  return __builtin_bswap64(value);
#endif
}
inline std::uint64_t LittleEndian64(std::uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(value);
#else
  return value;
#endif
}

namespace detail {

// Bit deposit and extract (x86-64 BMI2 pdep and pext): the 7-bit groups of
// a varint spread into bytes, or gathered from them, in one instruction.
// The element loops of bars and ticks use them where the processor has them
// and runs them in one step; elsewhere (other processors, AMD before family
// 19h, which runs them in microcode) the same loops use shifts and masks.
// Written as assembly so that the rest of the build needs no instruction
// set option: only code that checked BitScatter() runs them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
constexpr bool kBitScatterBuilt = true;
VQ_WIRE_INLINE std::uint64_t Deposit64(std::uint64_t value, std::uint64_t mask) {
  std::uint64_t out;
  __asm__("pdep %2, %1, %0" : "=r"(out) : "r"(value), "rm"(mask));
  return out;
}
VQ_WIRE_INLINE std::uint64_t Extract64(std::uint64_t value, std::uint64_t mask) {
  std::uint64_t out;
  __asm__("pext %2, %1, %0" : "=r"(out) : "r"(value), "rm"(mask));
  return out;
}
inline bool DetectBitScatter() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
  const unsigned highest = eax;
  const bool amd = ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;  // "AuthenticAMD"
  if (highest < 7) return false;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  const unsigned baseFamily = (eax >> 8) & 0x0F;
  const unsigned family = baseFamily + (baseFamily == 0x0F ? (eax >> 20) & 0xFF : 0);
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
  const bool bmi2 = (ebx & (1u << 8)) != 0;
  return bmi2 && !(amd && family < 0x19);
}
#else
constexpr bool kBitScatterBuilt = false;
VQ_WIRE_INLINE std::uint64_t Deposit64(std::uint64_t value, std::uint64_t) { return value; }
VQ_WIRE_INLINE std::uint64_t Extract64(std::uint64_t value, std::uint64_t) { return value; }
inline bool DetectBitScatter() { return false; }
#endif

// Whether the element loops use Deposit64 and Extract64: found once per
// process. Tests set it to run both forms of those loops; nothing else
// changes it.
inline bool& BitScatter() {
  static bool use = DetectBitScatter();
  return use;
}

}  // namespace detail

// Abstract storage: data pointer, position (bytes consumed or written),
// length and size.
class BaseBuffer {
 public:
  virtual ~BaseBuffer() = default;
  virtual unsigned size() const { return _size; }
  virtual unsigned length() const { return _length; }
  virtual unsigned position() const { return _position; }
  virtual void reset() { _position = 0; }

  const char* data() const { return _data; }
  const char* current() const { return _data + _position; }

 protected:
  BaseBuffer(char* data, unsigned length, unsigned size)
      : _data(data), _position(0), _length(length), _size(size) {}
  BaseBuffer(const BaseBuffer&) = default;
  BaseBuffer& operator=(const BaseBuffer&) = default;

  char* _data;
  unsigned _position;
  unsigned _length;
  unsigned _size;
};

// Read view over bytes owned by the caller. Reading never modifies them.
// It holds what is left of the memory bound of the decodes reading it;
// reset() starts a new decode and restores the whole bound.
class BaseBufferR final : public BaseBuffer {
 public:
  BaseBufferR() : BaseBuffer(nullptr, 0, 0), _memoryLeft(Bound(0)) {}
  BaseBufferR(const char* data, unsigned count)
      : BaseBuffer(const_cast<char*>(data), count, count), _memoryLeft(Bound(count)) {}

  void reset() override {
    _position = 0;
    _memoryLeft = Bound(_length);
    _built = 0;
  }

  // Replaces the factor and constant of the view's bound (both the whole
  // decode's and what it may build per byte read) before a decode starts:
  // a reader that knows its input may be denser in memory than a reply
  // (the data server's requests, dataserver/term_request.h) raises them.
  void setBound(std::uint64_t factor, std::uint64_t constant) {
    _factor = factor;
    _constant = constant;
    _memoryLeft = Bound(_length);
  }

  // Counts bytes a decode is about to allocate against the bound; fails the
  // decode, allocating nothing, when they do not fit.
  void charge(std::uint64_t bytes) {
    if (bytes > _memoryLeft) FailDecode(errors::kOverMemoryBound);
    _memoryLeft -= bytes;
  }
  std::uint64_t memoryLeft() const { return _memoryLeft; }
  // Counts an element or map entry of `bytes` about to be built, with the
  // decode standing at `cursor`: what a decode has built may not pass the
  // bound of the bytes it has read so far, so that a frame whose elements
  // cost more memory per byte than any valid one fails after its first few
  // hundred elements, not after its first few hundred megabytes.
  void chargeBuilt(std::uint64_t bytes, const unsigned char* cursor) {
    _built += bytes;
    const std::uint64_t read =
        static_cast<std::uint64_t>(cursor - reinterpret_cast<const unsigned char*>(_data));
    if (_built > _factor * read + _constant) FailDecode(errors::kOverMemoryBound);
  }

  // For loops that charge the elements they build themselves, as
  // chargeBuilt does: the start of the view and what has been built.
  const unsigned char* start() const { return reinterpret_cast<const unsigned char*>(_data); }
  std::uint64_t& built() { return _built; }

  void advance(unsigned count) { _position += count; }
  // True when position + count is at or beyond the length.
  bool end(unsigned count) const { return std::uint64_t(_position) + count >= _length; }
  // Bytes not yet consumed.
  unsigned remaining() const { return _length - _position; }

  // The readers' hot paths work on a local cursor between these two calls.
  const unsigned char* cursor() const { return reinterpret_cast<const unsigned char*>(_data) + _position; }
  const unsigned char* limit() const { return reinterpret_cast<const unsigned char*>(_data) + _length; }
  void moveTo(const unsigned char* cursor) {
    _position = static_cast<unsigned>(cursor - reinterpret_cast<const unsigned char*>(_data));
  }

 private:
  std::uint64_t Bound(unsigned length) const { return _factor * length + _constant; }

  std::uint64_t _factor = kDecodeMemoryFactor;
  std::uint64_t _constant = kDecodeMemoryConstant;
  std::uint64_t _memoryLeft;
  std::uint64_t _built = 0;
};

// Growable byte array owned by the buffer; length() is the bytes written.
class BaseBufferW final : public BaseBuffer {
 public:
  explicit BaseBufferW(unsigned initial = 256) : BaseBuffer(nullptr, 0, 0) { _check(initial); }
  ~BaseBufferW() override { delete[] _data; }
  BaseBufferW(const BaseBufferW&) = delete;
  BaseBufferW& operator=(const BaseBufferW&) = delete;

  unsigned length() const override { return _position; }
  // Bytes the array holds before it must grow.
  unsigned capacity() const { return _length; }

  using BaseBuffer::current;
  using BaseBuffer::data;
  char* data() { return _data; }
  char* current() { return _data + _position; }

  void append(const void* bytes, unsigned count) {
    _check(count);
    if (count != 0) std::memcpy(_data + _position, bytes, count);
    _position += count;
  }

  // Makes room for count more bytes: grows the array when position + count
  // would reach its capacity, to twice (capacity + count) when count exceeds
  // the capacity, else to twice the capacity.
  void _check(unsigned count) {
    if (std::uint64_t(_position) + count < _length) return;
    grow(count);
  }

  // The writers' hot paths write through a local cursor between cursor()
  // and limit(), after _check made room, then commit where it ended.
  unsigned char* cursor() { return reinterpret_cast<unsigned char*>(_data) + _position; }
  // One past the last byte of the array.
  unsigned char* limit() { return reinterpret_cast<unsigned char*>(_data) + _length; }
  void commit(unsigned char* end) {
    _position = static_cast<unsigned>(end - reinterpret_cast<unsigned char*>(_data));
  }

 private:
  __attribute__((noinline)) void grow(unsigned count) {
    std::uint64_t wanted =
        count > _length ? 2 * (std::uint64_t(_length) + count) : 2 * std::uint64_t(_length);
    if (wanted > std::numeric_limits<unsigned>::max()) {
      // The position must still fit; cap the array at the largest size.
      if (std::uint64_t(_position) + count >= std::numeric_limits<unsigned>::max())
        throw std::length_error("BaseBufferW grows beyond 4 GiB");
      wanted = std::numeric_limits<unsigned>::max();
    }
    char* grown = new char[wanted];
    if (_position != 0) std::memcpy(grown, _data, _position);
    delete[] _data;
    _data = grown;
    _length = static_cast<unsigned>(wanted);
  }
};

// Writes a byte dump to out (the caller picks the stream): every byte as
// two hexadecimal digits followed by a blank, or by a line break after every
// perLine-th byte; one more line break ends the dump. A perLine of 0 puts
// every byte on one line instead of dividing by zero.
inline void printHex(std::ostream& out, const void* data, unsigned size, unsigned perLine) {
  static const char kDigits[] = "0123456789ABCDEF";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (unsigned i = 0; i < size; ++i) {
    bool lineEnd = perLine != 0 && (i + 1) % perLine == 0;
    out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 0x0F] << (lineEnd ? '\n' : ' ');
  }
  out << '\n';
}

}  // namespace protocol
}  // namespace Orvex
