// Base64 and DES.
#include "cutil/vq_des.h"

#include <cstring>
#include <exception>

namespace vqbase {

// ---------------------------------------------------------------- Base64

namespace {

// Inverts the alphabet: the entry for a character is its 6-bit value. Characters outside the
// alphabet keep the initial 0, so the table alone cannot tell them from the character that stands
// for 0; DecodeInto tests for '=', CR and LF on the characters themselves.
constexpr std::array<unsigned char, 256> MakeDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(Base64::EnBase64Tab[i])] = static_cast<unsigned char>(i);
  return table;
}

// Characters of a full line before the CR LF that follows it.
constexpr std::size_t kLineChars = 76;

// The exact length of what EncodeInto writes: four characters for each started group of three
// bytes, plus a CR LF for each full 57 input bytes, which fill one 76-character line. For 58 bytes
// with line breaks that is 20 * 4 + 1 * 2 = 82.
std::size_t EncodedSize(std::size_t length, bool line_break) {
  return (length + 2) / 3 * 4 + (line_break ? length / 57 * 2 : 0);
}

// Writes the Base64 of `length` bytes of `src` to `dst` (no terminator);
// returns the characters written.
std::size_t EncodeInto(const unsigned char* src, std::size_t length, char* dst, bool line_break) {
  const char* alphabet = Base64::EnBase64Tab;
  char* out = dst;
  std::size_t line = 0;
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    *out++ = alphabet[(group >> 18) & 0x3F];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = alphabet[(group >> 6) & 0x3F];
    *out++ = alphabet[group & 0x3F];
    line += 4;
    // Only whole three-byte groups reach this test, so a last line filled up by a padded group
    // gets no CR LF: 57 bytes end in a line break, while 56 bytes give 76 characters without one.
    // EncodedSize counts the same way, and the two must change together.
    if (line_break && line >= kLineChars) {
      *out++ = '\r';
      *out++ = '\n';
      line = 0;
    }
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // One or two bytes are left. The missing low bits count as zero and '=' fills the group up to
    // four characters: a single byte 0xFF gives the indices 63 and 48, then two '='.
    const std::uint32_t group =
        (std::uint32_t{src[i]} << 16) | (rest == 2 ? std::uint32_t{src[i + 1]} << 8 : 0);
    *out++ = alphabet[(group >> 18) & 0x3F];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return static_cast<std::size_t>(out - dst);
}

// Writes the bytes of `length` characters of `src` to `dst` (no
// terminator); returns the bytes written, at most 3 per 4 characters.
std::size_t DecodeInto(const char* src, std::size_t length, unsigned char* dst) {
  const auto& values = Base64::DeBase64Tab;
  auto value = [&](std::size_t pos) { return std::uint32_t{values[static_cast<unsigned char>(src[pos])]}; };
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < length) {
    // Line breaks are skipped only here, between groups of four. A group begins at the first
    // character after the break, whatever its offset in the text.
    if (src[pos] == '\r' || src[pos] == '\n') {
      ++pos;
      continue;
    }
    // One to three characters left at the end form no group and yield no bytes.
    if (length - pos < 4) break;
    const std::uint32_t group =
        (value(pos) << 18) | (value(pos + 1) << 12) | (value(pos + 2) << 6) | value(pos + 3);
    dst[count++] = static_cast<unsigned char>(group >> 16);
    // A '=' in third place means that the group holds one byte, and one in fourth place that it
    // holds two. The bytes written take no bits from the '=' positions, so the table's value for
    // '=' does not matter.
    if (src[pos + 2] != '=') {
      dst[count++] = static_cast<unsigned char>(group >> 8);
      if (src[pos + 3] != '=') dst[count++] = static_cast<unsigned char>(group);
    }
    pos += 4;
  }
  return count;
}

}  // namespace

const std::array<unsigned char, 256> Base64::DeBase64Tab = MakeDecodeTable();

std::string Base64::encode(const std::string& data, bool line_break) {
  if (data.empty()) return std::string();
  std::string text(EncodedSize(data.size(), line_break), '\0');
  const std::size_t n =
      EncodeInto(reinterpret_cast<const unsigned char*>(data.data()), data.size(), text.data(), line_break);
  text.resize(n);
  return text;
}

// `dst` needs room for the EncodedSize of `length` plus the terminator, which is written even when
// `length` is zero or negative. The returned count leaves the terminator out.
int Base64::encode(const unsigned char* src, int length, char* dst, bool line_break) {
  const std::size_t n = length > 0 ? EncodeInto(src, static_cast<std::size_t>(length), dst, line_break) : 0;
  dst[n] = '\0';
  return static_cast<int>(n);
}

std::string Base64::decode(const std::string& text) {
  if (text.empty()) return std::string();
  // The size of the text is bound enough, since four characters give at most three bytes; the
  // resize then cuts the string to what was written.
  std::string data(text.size(), '\0');
  data.resize(DecodeInto(text.data(), text.size(), reinterpret_cast<unsigned char*>(data.data())));
  return data;
}

// `dst` needs up to length / 4 * 3 + 1 bytes because of the zero byte set after the data. Decoded
// data may contain zero bytes itself, so its length is the returned count, not the first
// terminator.
int Base64::decode(const char* src, int length, unsigned char* dst) {
  const std::size_t n = length > 0 ? DecodeInto(src, static_cast<std::size_t>(length), dst) : 0;
  dst[n] = '\0';
  return static_cast<int>(n);
}

// ---------------------------------------------------------------- DES

namespace {

// Tables of the DES standard. Bit positions count from 1 at the most
// significant bit of the input.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};

// Positions 8, 16 and so on up to 64, the lowest bit of each key byte, do not appear here, so they
// have no effect on the schedule. The first 28 entries form the half `c` of deskey, the last 28
// the half `d`.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// The first 24 entries lie in 1 to 28 and the last 24 in 29 to 56, so the upper 24 bits of a round
// key come from `c` alone and the lower 24 from `d`.
constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// Left rotations of the two key halves before each round (cumulative 1, 2,
// 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28).
constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// The eight S-boxes, four rows of 16 each.
// clang-format off
constexpr std::uint8_t kSBoxes[8][64] = {
    {
        14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
         0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
         4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
        15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13,
    },
    {
        15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
         3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
         0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
        13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9,
    },
    {
        10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
        13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
        13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
         1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12,
    },
    {
         7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
        13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
        10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
         3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14,
    },
    {
         2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
        14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
         4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
        11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3,
    },
    {
        12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
        10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
         9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
         4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13,
    },
    {
         4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
        13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
         1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
         6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12,
    },
    {
        13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
         1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
         7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
         2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11,
    },
};
// clang-format on

// Each row of each S-box is a permutation of 0 to 15: a cheap guard against
// a mistyped entry.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kSBoxes) {
    for (int row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
      // Sixteen entries set all of the bits 0 to 15 only if each value occurs once; a repeated
      // value leaves another one's bit clear, and a value above 15 sets a bit outside the mask.
      if (seen != 0xFFFF) return false;
    }
  }
  return true;
}
static_assert(SBoxRowsArePermutations(), "DES S-box table mistyped");

// Permutes the bits of an `in_bits`-wide value by a 1-based table.
template <std::size_t N>
constexpr std::uint64_t Permute(std::uint64_t in, int in_bits, const std::uint8_t (&table)[N]) {
  std::uint64_t out = 0;
  // The bit picked by the first entry ends up highest in the N-bit result. Entry 1 of a 64-bit
  // input means a shift by 63, the top bit. `in_bits` must be the true width of the input, or
  // every position is off.
  for (std::size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
  return out;
}

// Wraps the array so that a constexpr function can return it; a plain array cannot be a return
// value.
struct FinalPermutation {
  std::uint8_t table[64] = {};
};

// The inverse of the initial permutation.
constexpr FinalPermutation MakeFinalPermutation() {
  FinalPermutation fp;
  // The first entry of the initial permutation is 58, so input bit 58 moves to position 1; here
  // table[57] becomes 1, which sends it back.
  for (int i = 0; i < 64; ++i) fp.table[kInitialPermutation[i] - 1] = static_cast<std::uint8_t>(i + 1);
  return fp;
}
constexpr FinalPermutation kFinalPermutation = MakeFinalPermutation();

// Each S-box combined with the permutation P: the round function's output
// is the OR of one entry of each table.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables() {
  SpTables sp{};
  for (int box = 0; box < 8; ++box) {
    for (int six = 0; six < 64; ++six) {
      // The outer two of the six bits choose the row and the inner four the column. For six = 27
      // (011011) the row is 1 and the column 13, which in the first box holds 5; that nibble goes
      // to the top four bits before the permutation.
      const int row = ((six >> 4) & 2) | (six & 1);
      const int col = (six >> 1) & 0xF;
      const std::uint64_t nibble = std::uint64_t{kSBoxes[box][row * 16 + col]} << (28 - 4 * box);
      sp[box][six] = static_cast<std::uint32_t>(Permute(nibble, 32, kRoundPermutation));
    }
  }
  return sp;
}
constexpr SpTables kSp = MakeSpTables();

std::uint32_t RoundFunction(std::uint32_t right, std::uint64_t round_key) {
  // The expansion E: six-bit group i is bits 4i to 4i+5 of the right half
  // with its last bit in front and its first bit behind.
  const std::uint64_t extended =
      (std::uint64_t{right & 1} << 33) | (std::uint64_t{right} << 1) | (right >> 31);
  std::uint32_t out = 0;
  for (int box = 0; box < 8; ++box) {
    // Neighbouring groups overlap by two bits, so the expanded half moves by 4 per box while the
    // round key moves by 6. Box 0 takes the top six bits of each, box 7 the lowest six.
    const auto six =
        static_cast<unsigned>(((extended >> (28 - 4 * box)) ^ (round_key >> (42 - 6 * box))) & 0x3F);
    out |= kSp[box][six];
  }
  return out;
}

// Rotates within 28 bits; the mask drops what the left shift pushes beyond them. With 0x8000000
// and `by` 1, the top bit comes back as 1.
std::uint64_t Rotate28(std::uint64_t half, int by) {
  return ((half << by) | (half >> (28 - by))) & 0xFFFFFFF;
}

}  // namespace

// Splits the 48-bit round key into two words of 24 bits, the upper part first. desfunc joins them
// again with the same shift, so both must agree on this layout.
void Des::cookey(std::uint64_t round_key, std::uint32_t* words) {
  words[0] = static_cast<std::uint32_t>(round_key >> 24) & 0xFFFFFF;
  words[1] = static_cast<std::uint32_t>(round_key) & 0xFFFFFF;
}

// Fills the 32 words of a schedule, two per round. `key` must point at 8 readable bytes. A mode
// other than kDecrypt gives the encryption order, whereas des3key takes a mode other than kEncrypt
// as decryption.
void Des::deskey(const unsigned char* key, short mode, Schedule& schedule) {
  std::uint64_t key_bits = 0;
  for (int i = 0; i < 8; ++i) key_bits = (key_bits << 8) | key[i];
  const std::uint64_t halves = Permute(key_bits, 64, kPermutedChoice1);
  std::uint64_t c = halves >> 28;
  std::uint64_t d = halves & 0xFFFFFFF;
  for (int round = 0; round < 16; ++round) {
    c = Rotate28(c, kRotations[round]);
    d = Rotate28(d, kRotations[round]);
    const std::uint64_t round_key = Permute((c << 28) | d, 56, kPermutedChoice2);
    // Decryption is the same cipher with the round keys in reverse: the key of round 0 goes to
    // slot 15. desfunc therefore needs no mode of its own.
    const int slot = mode == kDecrypt ? 15 - round : round;
    cookey(round_key, &schedule[2 * slot]);
  }
}

// Encryption runs encrypt, decrypt, encrypt with the first, second and third 8 bytes of the key;
// decryption undoes these steps from the last to the first. With three equal parts two steps
// cancel, and the result equals single DES.
void Des::des3key(const unsigned char* key, short mode, Schedule* schedules) {
  if (mode == kEncrypt) {
    deskey(key, kEncrypt, schedules[0]);
    deskey(key + 8, kDecrypt, schedules[1]);
    deskey(key + 16, kEncrypt, schedules[2]);
  } else {
    deskey(key + 16, kDecrypt, schedules[0]);
    deskey(key + 8, kEncrypt, schedules[1]);
    deskey(key, kDecrypt, schedules[2]);
  }
}

// Reads the bytes with the most significant first, whatever the byte order of the machine, because
// the tables count bits from the top; unscrun is the exact inverse.
void Des::scrunch(const unsigned char* bytes, std::uint32_t* words) {
  for (int w = 0; w < 2; ++w) {
    const unsigned char* b = bytes + 4 * w;
    words[w] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
}

void Des::unscrun(const std::uint32_t* words, unsigned char* bytes) {
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 4; ++i) bytes[4 * w + i] = static_cast<unsigned char>(words[w] >> (24 - 8 * i));
  }
}

// Encrypts or decrypts `block` in place, depending only on the order of the keys in `schedule`.
void Des::desfunc(std::uint32_t* block, const Schedule& schedule) {
  const std::uint64_t permuted = Permute((std::uint64_t{block[0]} << 32) | block[1], 64, kInitialPermutation);
  auto left = static_cast<std::uint32_t>(permuted >> 32);
  auto right = static_cast<std::uint32_t>(permuted);
  for (int round = 0; round < 16; ++round) {
    const std::uint64_t round_key = (std::uint64_t{schedule[2 * round]} << 24) | schedule[2 * round + 1];
    const std::uint32_t next = left ^ RoundFunction(right, round_key);
    left = right;
    right = next;
  }
  // The halves are swapped after the last round.
  const std::uint64_t out = Permute((std::uint64_t{right} << 32) | left, 64, kFinalPermutation.table);
  block[0] = static_cast<std::uint32_t>(out >> 32);
  block[1] = static_cast<std::uint32_t>(out);
}

// The whole input block is read into `words` before anything is written, so `in` and `out` may be
// the same buffer.
void Des::des(const unsigned char* in, unsigned char* out, const Schedule& schedule) {
  std::uint32_t words[2];
  scrunch(in, words);
  desfunc(words, schedule);
  unscrun(words, out);
}

void Des::des3(const unsigned char* in, unsigned char* out, const Schedule* schedules) {
  std::uint32_t words[2];
  scrunch(in, words);
  for (int i = 0; i < 3; ++i) desfunc(words, schedules[i]);
  unscrun(words, out);
}

// Copies at most N characters and stops at the first zero byte; a shorter key is filled up with
// zero bytes, and a null key gives zero bytes only.
template <std::size_t N>
std::array<unsigned char, N> Des::KeyBytes(const char* key) {
  std::array<unsigned char, N> bytes{};
  if (key) std::memcpy(bytes.data(), key, strnlen(key, N));
  return bytes;
}

// Builds the last block of the plain text: the bytes left over, then padding bytes that each hold
// the number of padding bytes. A length of 13 leaves 5 bytes and adds three of value 3; a length
// of 16 adds a whole block of eight 8s, so padding is present for every length.
std::array<unsigned char, 8> Des::FinalBlock(const char* data, std::size_t length) {
  const std::size_t rest = length % 8;
  const auto pad = static_cast<unsigned char>(8 - rest);
  std::array<unsigned char, 8> block;
  block.fill(pad);
  if (rest > 0) std::memcpy(block.data(), data + (length - rest), rest);
  return block;
}

// Returns 0 for anything that FinalBlock could not have produced at the end. Since real padding
// has at least one byte, 0 clearly means none was found.
std::size_t Des::PaddingLength(const std::string& plain) {
  if (plain.empty()) return 0;
  const auto n = static_cast<unsigned char>(plain.back());
  if (n < 1 || n > 8 || n > plain.size()) return 0;
  for (std::size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != n) return 0;
  }
  return n;
}

namespace {

// Runs `cipher` over the complete 8-byte blocks of `data`, then over
// `final_block` when one is given; returns the output blocks.
template <typename Cipher>
std::string RunBlocks(const char* data, std::size_t length, const std::array<unsigned char, 8>* final_block,
                      Cipher cipher) {
  // Bytes after the last complete block are not processed here; when encrypting, FinalBlock has
  // already put them into `final_block`.
  const std::size_t whole = length / 8 * 8;
  std::string out(whole + (final_block ? 8 : 0), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < whole; i += 8) cipher(src + i, dst + i);
  if (final_block) cipher(final_block->data(), dst + whole);
  return out;
}

}  // namespace

std::string Des::encrypt(const char* key, const char* data, std::size_t length) {
  // With a null pointer the length must be 0, as FinalBlock and RunBlocks read `data` whenever the
  // length calls for it. The result is then one block of padding.
  if (!data) length = 0;
  Schedule schedule;
  // The temporary key array lives until the end of this statement, long enough for deskey, which
  // keeps no pointer to it.
  deskey(KeyBytes<8>(key).data(), kEncrypt, schedule);
  const auto last = FinalBlock(data, length);
  return RunBlocks(data, length, &last,
                   [&](const unsigned char* in, unsigned char* block) { des(in, block, schedule); });
}

std::string Des::decrypt(const char* key, const char* data, std::size_t length) {
  if (!data) length = 0;
  Schedule schedule;
  deskey(KeyBytes<8>(key).data(), kDecrypt, schedule);
  std::string out = RunBlocks(data, length, nullptr, [&](const unsigned char* in, unsigned char* block) {
    des(in, block, schedule);
  });
  // Without valid padding nothing is cut and the decrypted blocks are returned as they are, unlike
  // decrypt3, which throws.
  out.resize(out.size() - PaddingLength(out));
  return out;
}

std::string Des::encrypt3(const char* key, const char* data, std::size_t length) {
  if (!data) length = 0;
  Schedule schedules[3];
  des3key(KeyBytes<24>(key).data(), kEncrypt, schedules);
  const auto last = FinalBlock(data, length);
  return RunBlocks(data, length, &last,
                   [&](const unsigned char* in, unsigned char* block) { des3(in, block, schedules); });
}

std::string Des::decrypt3(const char* key, const char* data, std::size_t length) {
  if (!data) length = 0;
  // encrypt3 gives at least one block and only whole ones, so any other length cannot be its
  // output. The error is thrown as a std::string, which a handler for std::exception does not
  // catch.
  if (length == 0 || length % 8 != 0) {
    throw std::string("decrypt3 error: the input is not whole 8-byte blocks");
  }
  try {
    Schedule schedules[3];
    des3key(KeyBytes<24>(key).data(), kDecrypt, schedules);
    std::string out = RunBlocks(data, length, nullptr, [&](const unsigned char* in, unsigned char* block) {
      des3(in, block, schedules);
    });
    const std::size_t padding = PaddingLength(out);
    // This passes the handler below untouched, since a std::string is not a std::exception.
    if (padding == 0) throw std::string("decrypt3 error: invalid padding");
    out.resize(out.size() - padding);
    return out;
  } catch (const std::exception& e) {
    // Standard exceptions, such as a failed allocation, are turned into a std::string too, so
    // callers have one type to catch.
    throw std::string("decrypt3 error") + e.what();
  }
}

}  // namespace vqbase
