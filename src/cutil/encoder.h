// GBK <-> UTF-8 text conversion with the C library's iconv.
//
// The Windows build has only the two text forms of gbk2utf8 and utf82gbk, in
// its own form (through code page 936, reporting nothing: see
// windows/codepage.h), beside IsAscii, transTo and transFrom, which both
// builds share (encoder_plain.cpp); what follows describes the Linux build.
//
// Text is GBK inside the kit's core and UTF-8 at the Python side. gbk2utf8
// never fails on content: a two-byte GBK character that does not convert
// (a lead byte at the end included) becomes one blank, the lone byte 0x80 the
// euro sign. utf82gbk converts all of its input or throws. Failures are
// `vqbase::Encoder_Exception` with a fixed text, " :" and the description of
// the error number. Every call opens and closes its own converter, so any
// thread may call any function at any time. Buffers passed in belong to the
// caller; nothing is written past the size the caller declares.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cutil/encoder_exception.h"

namespace vqbase {

class Encoder {
 public:
  // Whether the text holds no byte from 0x80 up: such a text reads the same
  // in GBK and in UTF-8, so it needs no converter either way.
  static bool IsAscii(const char* text, std::size_t size);

  // The UTF-8 form of a GBK text. Throws only when no converter opens.
  static std::string gbk2utf8(const std::string& text);

  // `out` is cleared and receives the UTF-8 form of each GBK character (or
  // the blank that replaces it), one string per character.
  static void gbk2utf8(const std::string& text, std::vector<std::string>& out);

  // Converts `iInLen` GBK bytes of `in` into the caller's buffer of
  // `iMaxOutLen` bytes, ends it with a zero byte and sets `iMaxOutLen` to the
  // bytes written before that zero. Throws when `iMaxOutLen` is less than
  // `iInLen`, when the output and its zero byte do not fit, or when no
  // converter opens.
  static void gbk2utf8(char* out, int& iMaxOutLen, const char* in, int iInLen);

  // The GBK form of a UTF-8 text; the empty text gives the empty text.
  // Throws on malformed or truncated UTF-8 and on characters GBK lacks.
  static std::string utf82gbk(const std::string& text);

  // Converts `iInLen` UTF-8 bytes into the caller's buffer of `iMaxOutLen`
  // bytes, at most `iMaxOutLen` - 1 of them output, then a zero byte; sets
  // `iMaxOutLen` to the bytes output. On failure (bad input or a full
  // buffer) sets `iMaxOutLen` to 0 and throws.
  static void utf82gbk(char* out, int& iMaxOutLen, const char* in, int iInLen);

  // Every f becomes the pair t u and every t becomes t t.
  static std::string transTo(const std::string& text, char f, char t, char u);

  // The reverse of transTo: t u becomes f and t x becomes t (the character
  // after a t is consumed); a t at the very end stays.
  static std::string transFrom(const std::string& text, char f, char t, char u);
};

}  // namespace vqbase
