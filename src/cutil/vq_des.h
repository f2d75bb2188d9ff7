// Base64 and DES, the only encoding and cipher of the SDK core.
//
// `vqbase::Base64` is RFC 4648 Base64 with the standard alphabet and an
// optional MIME-style line break (CR LF after every 76 characters).
// `vqbase::Des` is single DES and triple DES (three independent keys,
// E-D-E) in ECB mode with PKCS #5 padding. The token text of set_token is
// enciphered with `Des::encrypt` under `deskey` (cutil/vqapi_tables.h).
//
// All operations are static, keep no state between calls and work on local
// buffers over constant tables: any thread may call them at the same time.
// Texts are byte strings (a std::string may hold zero bytes).
//
// Keys are zero-terminated texts and are never read past their terminator:
// DES uses the key's first 8 bytes, triple DES its first 24, and a shorter
// key is filled up with zero bytes. The buffer forms of Base64 write into a
// destination that the caller sizes; the string forms size it themselves.
//
// Errors: Base64 decoding never fails (bytes outside the alphabet count as
// 0, a trailing group of fewer than 4 characters is dropped). `decrypt`
// returns the deciphered bytes unstripped when their padding is not valid.
// `decrypt3` throws a std::string beginning "decrypt3 error" when its input
// is not whole blocks or its padding is not valid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vqbase {

class Base64 {
 public:
  // Base64 of `data`, with CR LF after every full line of 76 characters when
  // `line_break` is set; empty for empty data.
  static std::string encode(const std::string& data, bool line_break);

  // Writes the Base64 of `length` bytes of `src` to `dst` followed by a zero
  // byte and returns the number of characters before it. `dst` must hold
  // 4 * ceil(length / 3) + 2 * (length / 57) + 1 bytes. A negative length
  // counts as 0.
  static int encode(const unsigned char* src, int length, char* dst, bool line_break);

  // The bytes of a Base64 text; empty for empty text. CR and LF are skipped
  // where a group of 4 characters would start.
  static std::string decode(const std::string& text);

  // Writes the bytes of `length` characters of `src` to `dst` followed by a
  // zero byte and returns their number. `dst` must hold `length` bytes, or
  // 1 when `length` is below 4. A negative length counts as 0.
  static int decode(const char* src, int length, unsigned char* dst);

  // The 64 characters of the alphabet, with a terminating zero.
  static constexpr char EnBase64Tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  // The value of each alphabet character by byte value; 0 for every other
  // byte, "=" included.
  static const std::array<unsigned char, 256> DeBase64Tab;
};

class Des {
 public:
  // DES-ECB of `length` bytes of `data` under the first 8 bytes of `key`,
  // padded with n bytes of value n (1 to 8): always (length / 8 + 1) * 8
  // bytes.
  static std::string encrypt(const char* key, const char* data, std::size_t length);

  // Deciphers the complete 8-byte blocks of `data` (trailing bytes are
  // ignored) and strips the padding when it is valid.
  static std::string decrypt(const char* key, const char* data, std::size_t length);

  // Triple DES (E K1, D K2, E K3) with the padding of `encrypt`; K1 to K3
  // are bytes 1-8, 9-16 and 17-24 of the key.
  static std::string encrypt3(const char* key, const char* data, std::size_t length);

  // Inverse of `encrypt3`. Throws a std::string "decrypt3 error..." when the
  // length is not a positive multiple of 8 or the padding is not valid.
  static std::string decrypt3(const char* key, const char* data, std::size_t length);

 private:
  // A key schedule: 16 round keys of 48 bits, each as two 24-bit words.
  using Schedule = std::array<std::uint32_t, 32>;
  static constexpr short kEncrypt = 0;
  static constexpr short kDecrypt = 1;

  // Builds the schedule of an 8-byte key, round keys in order for kEncrypt
  // and reversed for kDecrypt.
  static void deskey(const unsigned char* key, short mode, Schedule& schedule);
  // Packs one 48-bit round key into its two schedule words.
  static void cookey(std::uint64_t round_key, std::uint32_t* words);
  // Schedules of the three keys of a 24-byte key for `encrypt3` or `decrypt3`.
  static void des3key(const unsigned char* key, short mode, Schedule* schedules);
  // 8 bytes to two big-endian 32-bit words and back.
  static void scrunch(const unsigned char* bytes, std::uint32_t* words);
  static void unscrun(const std::uint32_t* words, unsigned char* bytes);
  // Initial permutation, 16 rounds and final permutation over one block.
  static void desfunc(std::uint32_t* block, const Schedule& schedule);
  // One block through one schedule, or through three.
  static void des(const unsigned char* in, unsigned char* out, const Schedule& schedule);
  static void des3(const unsigned char* in, unsigned char* out, const Schedule* schedules);

  // The key bytes, zero-filled, read no further than the key's terminator.
  template <std::size_t N>
  static std::array<unsigned char, N> KeyBytes(const char* key);
  // The last block of `length` bytes of `data`: the bytes past the last
  // complete block followed by the padding.
  static std::array<unsigned char, 8> FinalBlock(const char* data, std::size_t length);
  // The number of padding bytes at the end of `plain`, or 0 when there is no
  // valid padding.
  static std::size_t PaddingLength(const std::string& plain);
};

}  // namespace vqbase
