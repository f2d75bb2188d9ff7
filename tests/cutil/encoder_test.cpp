// GBK <-> UTF-8 conversion: the documented byte cases, invalid and truncated
// input of both encodings, caller buffers that are too small, and the
// exception texts.
#include "cutil/encoder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqbase::Encoder;
using vqbase::Encoder_Exception;

// "中文 A€" in both encodings.
const std::string kGbk = "\xD6\xD0\xCE\xC4 A\x80";
// Seven GBK bytes become eleven UTF-8 bytes, 3 + 3 + 1 + 1 + 3. The prefix and buffer tests below
// depend on these lengths.
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87 A\xE2\x82\xAC";

// Rebuilds the text an exception is expected to carry. The error part comes from strerror at run
// time because its wording differs between platforms.
std::string Message(const char* fixed, int error) { return std::string(fixed) + " :" + strerror(error); }

// Both sides are std::string, not char pointers, so that a case can hold a zero byte in its
// middle.
struct Case {
  std::string in;
  std::string out;
};

TEST(Gbk2Utf8, DocumentedBytes) {
  // Some literals are split before an "A" because a hex escape takes in every hex digit that
  // follows: "\x7FA" would be one escape, not two characters.
  const Case cases[] = {
      {"\x41\x80\x42", "\x41\xE2\x82\xAC\x42"},
      {"\xD6\xD0", "\xE4\xB8\xAD"},
      {"\x41\xFF\x41\x42", "\x41\x20\x42"},  // the bad pair FF 41 is one blank
      {"\x41\xD6", "\x41\x20"},              // lead byte at the end
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // "你好"
      {"\xA8\xA6", "\xC3\xA9"},                          // e with acute accent
      {"\x81\x7F"
       "A",
       " A"},  // 7F never trails
      {std::string("\xD6\x00"
                   "A",
                   3),
       " A"},  // a zero byte after a lead byte
      {kGbk, kUtf8},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Encoder::gbk2utf8(c.in)) << c.in;
}

// What IsAscii accepts converts to itself: callers skip the converter for it.
TEST(EncoderIsAscii, OnlyBytesBelow0x80) {
  const struct {
    std::string text;
    bool ascii;
  } cases[] = {
      {"", true},     {"DEFAULT", true}, {std::string("a\0b", 3), true},
      {"\x7F", true}, {"\x80", false},   {"SH.600000\xFF", false},
      {kGbk, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ascii, Encoder::IsAscii(c.text.data(), c.text.size())) << c.text;
    // Text that is not ASCII is left out here, as it has no reason to convert to itself.
    if (c.ascii) {
      EXPECT_EQ(c.text, Encoder::gbk2utf8(c.text));
    }
  }
}

TEST(Gbk2Utf8, OneStringPerCharacter) {
  std::vector<std::string> out = {"stale"};
  // The input splits into A, D6 D0, 80, FF 41 and a lone D6, which gives five entries; the bad
  // pair and the cut lead byte are one blank each. The old "stale" entry must be gone.
  Encoder::gbk2utf8(std::string("A\xD6\xD0\x80\xFF\x41\xD6"), out);
  EXPECT_EQ((std::vector<std::string>{"A", "\xE4\xB8\xAD", "\xE2\x82\xAC", " ", " "}), out);
  Encoder::gbk2utf8(std::string(), out);
  EXPECT_TRUE(out.empty());
}

TEST(Gbk2Utf8, EveryPrefixConverts) {
  // Cutting a GBK text anywhere, even inside a character, never fails: the
  // cut character becomes a blank.
  const char* const expected[] = {
      "",
      " ",
      "\xE4\xB8\xAD",
      "\xE4\xB8\xAD ",
      "\xE4\xB8\xAD\xE6\x96\x87",
      "\xE4\xB8\xAD\xE6\x96\x87 ",
      "\xE4\xB8\xAD\xE6\x96\x87 A",
      "\xE4\xB8\xAD\xE6\x96\x87 A\xE2\x82\xAC",
  };
  // Seven bytes have eight prefixes, from length 0 to length 7, so the table needs one entry more
  // than the text has bytes.
  ASSERT_EQ(sizeof expected / sizeof expected[0], kGbk.size() + 1);
  for (size_t n = 0; n <= kGbk.size(); ++n) EXPECT_EQ(expected[n], Encoder::gbk2utf8(kGbk.substr(0, n))) << n;
}

// Runs the buffer form into a buffer of `declared` bytes followed by
// canaries; checks that nothing past `declared` is written.
bool BufferForm(const std::string& in, int declared, std::string& out, std::string* error) {
  std::vector<char> buffer(static_cast<size_t>(declared) + 16, '#');
  // On entry len is the capacity, zero byte included; on success it comes back as the length of
  // the text without the zero byte.
  int len = declared;
  bool ok = true;
  try {
    Encoder::gbk2utf8(buffer.data(), len, in.data(), static_cast<int>(in.size()));
    out.assign(buffer.data(), static_cast<size_t>(len));
    // If len came back equal to declared, this would read the first canary and fail, so it also
    // proves that the zero byte lies inside the declared size.
    EXPECT_EQ('\0', buffer[static_cast<size_t>(len)]);
  } catch (const Encoder_Exception& e) {
    if (error != nullptr) *error = e.what();
    ok = false;
  }
  // Runs after success and failure alike, because a refused conversion must not write past the end
  // either.
  for (size_t i = static_cast<size_t>(declared); i < buffer.size(); ++i) {
    EXPECT_EQ('#', buffer[i]) << "written past the declared " << declared << " bytes at " << i;
  }
  return ok;
}

TEST(Gbk2Utf8Buffer, FitsOrFailsNeverOverruns) {
  const std::string expected = Encoder::gbk2utf8(kGbk);
  const int needed = static_cast<int>(expected.size()) + 1;
  // needed is 11 + 1 = 12, so sizes 7 to 11 must fail and 12 to 14 must succeed. The loop starts
  // at the input length, since the next test covers a buffer declared shorter than the input.
  for (int declared = static_cast<int>(kGbk.size()); declared <= needed + 2; ++declared) {
    std::string out;
    std::string error;
    bool ok = BufferForm(kGbk, declared, out, &error);
    if (declared >= needed) {
      EXPECT_TRUE(ok) << declared;
      EXPECT_EQ(expected, out) << declared;
    } else {
      EXPECT_FALSE(ok) << declared;
      EXPECT_EQ(Message("[Encoder::gbk2utf8] iInLen > iMaxOutLen error : ", E2BIG), error);
    }
  }
}

TEST(Gbk2Utf8Buffer, DeclaredShorterThanInputIsRefused) {
  char out[8];
  int len = 1;
  try {
    Encoder::gbk2utf8(out, len, "\xD6\xD0", 2);
    FAIL() << "no exception";
  } catch (const Encoder_Exception& e) {
    EXPECT_EQ(Message("[Encoder::gbk2utf8] iInLen > iMaxOutLen error : ", E2BIG), e.what());
    EXPECT_EQ(E2BIG, e.getErrCode());
  }
  len = 8;
  EXPECT_THROW(Encoder::gbk2utf8(out, len, "x", -1), Encoder_Exception);
  EXPECT_THROW(Encoder::gbk2utf8(nullptr, len, "x", 1), Encoder_Exception);
  len = 0;
  EXPECT_THROW(Encoder::gbk2utf8(out, len, "", 0), Encoder_Exception);  // no room for the zero byte
  // One byte is just enough for an empty text: it takes the zero byte, which len does not count.
  len = 1;
  Encoder::gbk2utf8(out, len, "", 0);
  EXPECT_EQ(0, len);
  EXPECT_EQ('\0', out[0]);
}

TEST(Gbk2Utf8Buffer, SameTextAsTheStringForm) {
  const std::string inputs[] = {"\x41\xFF\x41\x42", "\x41\xD6", "\x41\x80\x42", kGbk};
  for (const auto& in : inputs) {
    std::string out;
    // 64 bytes are far more than any of these texts needs, so no exception is expected and no
    // error string is passed.
    ASSERT_TRUE(BufferForm(in, 64, out, nullptr));
    EXPECT_EQ(Encoder::gbk2utf8(in), out);
  }
}

TEST(Utf82Gbk, ConvertsValidText) {
  const Case cases[] = {
      {"\xE4\xB8\xAD", "\xD6\xD0"},
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xE2\x82\xAC", "\x80"},
      {"\xC3\xA9", "\xA8\xA6"},
      {kUtf8, kGbk},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Encoder::utf82gbk(c.in)) << c.in;
  EXPECT_EQ(kUtf8, Encoder::gbk2utf8(Encoder::utf82gbk(kUtf8)));
}

TEST(Utf82Gbk, BadInputThrowsTheConverterError) {
  struct Bad {
    std::string in;
    int error;
  };
  // EINVAL stands for input that ends in the middle of a character, EILSEQ for bytes that are
  // wrong where they stand or a character that GBK cannot express. "\xE4\xB8" alone is the first
  // kind, but with a blank behind it the second.
  const Bad cases[] = {
      {"\xE4\xB8", EINVAL},          // truncated at the end
      {"A\xE4", EINVAL},             // truncated after a lead byte
      {"\xE4\xB8 A", EILSEQ},        // a sequence cut short inside the text
      {"\x80", EILSEQ},              // a continuation byte alone
      {"\xC0\x80", EILSEQ},          // overlong zero
      {"\xFF", EILSEQ},              // never valid in UTF-8
      {"\xED\xA0\x80", EILSEQ},      // a surrogate
      {"\xF0\x9F\x98\x80", EILSEQ},  // a character GBK lacks
      {"ok \xE4\xB8\xAD \xF0\x9F\x98\x80", EILSEQ},
  };
  for (const auto& c : cases) {
    try {
      Encoder::utf82gbk(c.in);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no exception for " << c.in;
    } catch (const Encoder_Exception& e) {
      EXPECT_EQ(Message("[Encoder::utf82gbk] iconv error", c.error), e.what()) << c.in;
      // Compares the fixed part with a literal, so this check does not depend on Message.
      EXPECT_EQ(0, std::string(e.what()).find("[Encoder::utf82gbk] iconv error :"));
    }
  }
}

TEST(Utf82Gbk, EveryPrefixConvertsOrThrows) {
  // Cutting inside a multi-byte character must throw, cutting between
  // characters must convert exactly that much.
  const size_t boundaries[] = {0, 3, 6, 7, 8, 11};
  for (size_t n = 0; n <= kUtf8.size(); ++n) {
    bool at_boundary = false;
    for (size_t b : boundaries) at_boundary = at_boundary || b == n;
    std::string prefix = kUtf8.substr(0, n);
    if (at_boundary) {
      EXPECT_EQ(prefix, Encoder::gbk2utf8(Encoder::utf82gbk(prefix))) << n;
    } else {
      EXPECT_THROW(Encoder::utf82gbk(prefix), Encoder_Exception) << n;
    }
  }
}

TEST(Utf82GbkBuffer, FullBufferFailsWithoutOverrun) {
  const std::string in = "\xE4\xB8\xAD\xE6\x96\x87";  // four GBK bytes
  for (int declared = 0; declared <= 7; ++declared) {
    std::vector<char> buffer(static_cast<size_t>(declared) + 16, '#');
    int len = declared;
    bool ok = true;
    try {
      Encoder::utf82gbk(buffer.data(), len, in.data(), static_cast<int>(in.size()));
    } catch (const Encoder_Exception& e) {
      ok = false;
      EXPECT_EQ(0, len);
      EXPECT_EQ(Message("[Encoder::utf82gbk] iconv error", E2BIG), e.what()) << declared;
    }
    // Four GBK bytes and the zero byte need five, so sizes 0 to 4 fail and 5 to 7 succeed.
    EXPECT_EQ(declared >= 5, ok) << declared;
    if (ok) {
      EXPECT_EQ(4, len);
      // The explicit length 5 makes the comparison include the zero byte.
      EXPECT_EQ(std::string("\xD6\xD0\xCE\xC4", 5), std::string(buffer.data(), 5));
    }
    for (size_t i = static_cast<size_t>(declared); i < buffer.size(); ++i) {
      EXPECT_EQ('#', buffer[i]) << "written past " << declared;
    }
  }
  int len = 4;
  EXPECT_THROW(Encoder::utf82gbk(nullptr, len, "a", 1), Encoder_Exception);
  // A failed call sets len to 0, so a caller that ignores the exception does not take the old
  // capacity for a text length.
  EXPECT_EQ(0, len);
}

TEST(EncoderTrans, EscapesAndUnescapes) {
  const std::string raw("\x61\x0A\x62\x0D", 4);
  const std::string escaped("\x61\x0D\x00\x62\x0D\x0D", 6);
  EXPECT_EQ(escaped, Encoder::transTo(raw, '\x0A', '\x0D', '\x00'));
  EXPECT_EQ(raw, Encoder::transFrom(escaped, '\x0A', '\x0D', '\x00'));

  struct TransCase {
    const char* text;
    const char* back;
  };
  const TransCase cases[] = {
      {"a\\", "a\\"},  // a t at the very end stays
      {"\\x", "\\"},   // the character after a t is consumed
      {"\\nb", "\nb"}, {"\\\\n", "\\n"}, {"", ""},
  };
  // Escapes are read from left to right in pairs: in the text \\n the two backslashes form one
  // pair and give a single backslash, so the n after them stays an ordinary letter.
  for (const auto& c : cases) EXPECT_EQ(c.back, Encoder::transFrom(c.text, '\n', '\\', 'n')) << c.text;
  for (const char* text : {"", "a\nb\\c\\\n", "\\\\\n\n"}) {
    EXPECT_EQ(text, Encoder::transFrom(Encoder::transTo(text, '\n', '\\', 'n'), '\n', '\\', 'n'));
  }
}

TEST(EncoderExceptions, MessagesAndCodes) {
  vqbase::Exception plain("just text");
  EXPECT_STREQ("just text", plain.what());
  EXPECT_EQ(0, plain.getErrCode());

  vqbase::Exception with_error("fixed", EILSEQ);
  EXPECT_EQ(std::string("fixed :") + strerror(EILSEQ), with_error.what());
  EXPECT_EQ(EILSEQ, with_error.getErrCode());

  Encoder_Exception enc("[Encoder::utf82gbk] iconv error", EINVAL);
  Encoder_Exception copy(enc);
  // The copy must carry the whole text, including the part added from the error code.
  EXPECT_STREQ(enc.what(), copy.what());
  // Read through the standard base class, what() must still give the full message, as handlers for
  // std::exception rely on it.
  const std::exception& base = copy;
  EXPECT_EQ(Message("[Encoder::utf82gbk] iconv error", EINVAL), base.what());
  copy.getBacktrace();
  try {
    throw copy;
  } catch (const vqbase::Exception& e) {
    EXPECT_EQ(EINVAL, e.getErrCode());
  }
}

TEST(EncoderThreads, ConvertersOfManyThreads) {
  // Worker threads only count mismatches; the single check is made after they have all been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 300; ++i) {
        if (Encoder::gbk2utf8(kGbk) != kUtf8) ++failures;
        if (Encoder::utf82gbk(kUtf8) != kGbk) ++failures;
        try {
          // A truncated text in every round leaves a conversion broken off in the middle; the
          // valid conversions of the next round must not be affected by it.
          Encoder::utf82gbk("\xE4\xB8");
          ++failures;
        } catch (const Encoder_Exception&) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
