// The frame built in an nng message around a value written in place holds
// exactly the bytes the envelope encodes to with that value as an attribute,
// whatever the sizes of the lengths in front of the value and however often
// the message had to grow.
#include "pipeprotocol/envelope_message.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "process_memory.h"
#include "test_env.h"

namespace {

envelope::Packet Head(int id, bool with_ipc) {
  envelope::Packet head;
  head.setRequestId(id);
  head.setServantName("master");
  head.setFuncName("master");
  head.put("", 0);
  if (with_ipc) {
    BEC::RequestDetail detail;
    detail.type = 5;
    detail.clientId = "strategy-1";
    head.put("ipc", detail);
  }
  return head;
}

// The value of a text written as field 0 of a fresh stream, as
// Attribute::put writes it.
std::string ValueOf(const std::string& text) {
  Orvex::protocol::BaseOutputStream os;
  os.write(0, text);
  return std::string(os.getBuffer(), os.getLength());
}

std::string Bytes(const vqpipe::MsgHolder& msg) {
  return std::string(static_cast<const char*>(nng_msg_body(msg.Get())), nng_msg_len(msg.Get()));
}

TEST(EnvelopeMessage, HoldsTheBytesTheEnvelopeEncodesTo) {
  struct Case {
    std::size_t text;      // bytes of the text written as the value
    std::size_t expected;  // room asked for up front
    std::size_t step;      // bytes written per cursor call
    bool with_ipc;
  };
  const Case cases[] = {
      {0, 0, 1, true},                  // an empty text
      {100, 1000, 100, false},          // one-byte lengths, room to spare
      {200, 10, 7, true},               // two-byte lengths, grown several times
      {20000, 64, 333, true},           // three-byte lengths
      {3 << 20, 1 << 10, 65536, true},  // four-byte lengths, grown from little
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text(c.text, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

    envelope::Packet expected = Head(77, c.with_ipc);
    expected.put("req", text);
    std::string want;
    expected.encode(want);

    envelope::Packet head = Head(77, c.with_ipc);
    vqpipe::EnvelopeMessage frame(head, "req", c.expected);
    const std::string value = ValueOf(text);
    vqpipe::EnvelopeMessage::Cursor cursor = frame.Begin(0);
    for (std::size_t at = 0; at < value.size(); at += c.step) {
      const std::size_t n = std::min(c.step, value.size() - at);
      frame.MakeRoom(cursor, n);
      std::memcpy(cursor.p, value.data() + at, n);
      cursor.p += n;
    }
    const vqpipe::MsgHolder msg = frame.Finish(cursor);
    EXPECT_EQ(Bytes(msg), want);
    // The head itself is left as it was given.
    EXPECT_EQ(head.attributes.count("req"), 0u);
  }
}

// A frame of megabytes is written into fresh memory once: the message asks
// for huge pages under it, whether it was allocated up front or grew.
TEST(EnvelopeMessage, AFrameOfMegabytesAsksForHugePages) {
  if (std::FILE* thp = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
    std::fclose(thp);
  } else {
    GTEST_SKIP() << "no transparent huge pages on this system";
  }
  constexpr std::size_t kValue = std::size_t{12} << 20;
  for (const std::size_t expected : {kValue + 4096, std::size_t{1} << 10}) {
    SCOPED_TRACE(expected);
    envelope::Packet head = Head(5, true);
    vqpipe::EnvelopeMessage frame(head, "req", expected);
    vqpipe::EnvelopeMessage::Cursor cursor = frame.Begin(0);
    for (std::size_t at = 0; at < kValue; at += 65536) {
      frame.MakeRoom(cursor, 65536);
      std::memset(cursor.p, 0x11, 65536);
      cursor.p += 65536;
    }
    const vqpipe::MsgHolder msg = frame.Finish(cursor);
    const char* body = static_cast<const char*>(nng_msg_body(msg.Get()));
    EXPECT_TRUE(vqtest::HugePagesAdvised(body + nng_msg_len(msg.Get()) / 2));
  }
}

// The page faults of this thread so far.
long ThreadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A frame of `value_bytes` written as one text value (its first bytes are
// the value's header), with `faults` set to this thread's page faults from
// the allocation to the last byte.
vqpipe::MsgHolder WriteLargeFrame(std::size_t value_bytes, long& faults) {
  envelope::Packet head = Head(9, true);
  const long before = ThreadFaults();
  vqpipe::EnvelopeMessage frame(head, "req", value_bytes + 64);
  vqpipe::EnvelopeMessage::Cursor cursor = frame.Begin(0);
  for (std::size_t at = 0; at < value_bytes; at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, value_bytes - at);
    frame.MakeRoom(cursor, n);
    std::memset(cursor.p, 'a' + static_cast<int>(at / 65536 % 26), n);
    cursor.p += n;
  }
  faults = ThreadFaults() - before;
  return frame.Finish(cursor);
}

// A large frame leaves a spare message ready, faulted in on a thread of its
// own: the next frame of about its size is written into memory that is
// already there, and holds the bytes the envelope encodes to.
TEST(EnvelopeMessage, TheNextLargeFrameIsWrittenIntoMemoryAlreadyThere) {
  // Past 32 MiB, where the C library maps every allocation fresh.
  constexpr std::size_t kValue = std::size_t{34} << 20;
  long faults[2] = {0, 0};  // of the first and the second frame
  for (long& count : faults) WriteLargeFrame(kValue, count);
    // Fresh, a frame of 34 MiB faults in at least seventeen pages, even huge
    // ones; the second finds its memory there. (The first may have found a
    // spare left by an earlier large frame.) ThreadSanitizer's shadow of the
    // frame is faulted in by the thread that writes it, whatever the frame's
    // own memory.
#ifndef VQ_UNDER_THREAD_SANITIZER
  EXPECT_LE(faults[1], 2);
#endif

  // A spare taken for a smaller frame holds that frame's bytes exactly.
  std::string text(std::size_t{5} << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = static_cast<char>('a' + i % 26);
  envelope::Packet expected = Head(9, true);
  expected.put("req", text);
  std::string want;
  expected.encode(want);
  const std::string value = ValueOf(text);
  envelope::Packet head = Head(9, true);
  vqpipe::EnvelopeMessage frame(head, "req", value.size());
  vqpipe::EnvelopeMessage::Cursor cursor = frame.Begin(0);
  frame.MakeRoom(cursor, value.size());
  std::memcpy(cursor.p, value.data(), value.size());
  cursor.p += value.size();
  EXPECT_EQ(Bytes(frame.Finish(cursor)), want);
}

TEST(EnvelopeMessage, RefusesANameThatDoesNotSortLast) {
  envelope::Packet head = Head(1, true);
  EXPECT_THROW(vqpipe::EnvelopeMessage(head, "a", 16), std::runtime_error);
  EXPECT_THROW(vqpipe::EnvelopeMessage(head, "ipc", 16), std::runtime_error);
}

}  // namespace
