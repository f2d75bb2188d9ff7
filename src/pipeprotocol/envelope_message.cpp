#include "pipeprotocol/envelope_message.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "cutil/huge_pages.h"

namespace vqpipe {

namespace {

// Room for the two lengths in front of the value that are known only once
// it is written: the attribute map's and the value's, 32-bit varints.
constexpr std::size_t kLengthRoom = 2 * 5;
// What a cursor keeps free beyond the room asked for: the writers check
// for strictly more room than they use.
constexpr std::size_t kSlack = 32;

std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

unsigned char* PutVarint(unsigned char* p, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) *p++ = static_cast<unsigned char>(value | 0x80);
  *p++ = static_cast<unsigned char>(value);
  return p;
}

unsigned char* Put(unsigned char* p, const std::string& bytes) {
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// Frames from this size on leave a spare message ready for the next one.
constexpr std::size_t kSpareFrom = std::size_t{4} << 20;
constexpr std::size_t kPage = 4096;

// A message of a large frame's size, allocated and faulted in on a thread
// of its own while the program goes on: a backtest's result frame of tens of
// megabytes is written into fresh memory, which the system zeroes page by
// page as it is first written, on a virtual machine at well under a
// gigabyte a second. Prepared after one large frame, the next one (a
// program that runs backtests one after another hands over one frame per
// run, of much the same size) is written into memory that is already there.
// Process-wide and never destroyed: a preparation under way when the
// process ends is simply dropped with it.
class SpareMessage {
 public:
  static SpareMessage& Get() {
    static SpareMessage* const spare = new SpareMessage();
    return *spare;
  }

  // The spare, `bytes` long, when there is one that holds as much (waiting
  // for a preparation under way); else an empty holder.
  MsgHolder Take(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_prepared.wait(lock, [this] { return !m_preparing; });
    if (!m_spare || nng_msg_capacity(m_spare.Get()) < bytes) return MsgHolder();
    // Shorter within the buffer, or longer within it: nng moves nothing.
    if (nng_msg_realloc(m_spare.Get(), bytes) != 0) return MsgHolder();
    return std::move(m_spare);
  }

  // Starts preparing a spare of `bytes` unless one as large is ready or a
  // preparation is under way. The preparing thread is detached: it uses
  // nothing but this object, which lives as long as the process.
  void Prepare(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_preparing || (m_spare && nng_msg_capacity(m_spare.Get()) >= bytes)) return;
      m_preparing = true;
    }
    try {
      std::thread([this, bytes] { Fill(bytes); }).detach();
    } catch (const std::system_error&) {
      Done(MsgHolder());  // no thread: the next frame is allocated as before
    }
  }

 private:
  SpareMessage() = default;

  void Fill(std::size_t bytes) {
    nng_msg* raw = nullptr;
    MsgHolder msg;
    if (nng_msg_alloc(&raw, bytes) == 0) {
      msg.Reset(raw);
      auto* body = static_cast<volatile unsigned char*>(nng_msg_body(raw));
      BaseUtilT::AdviseHugePages(nng_msg_body(raw), bytes);
      // One write per page faults the whole message in.
      for (std::size_t at = 0; at < bytes; at += kPage) body[at] = 0;
    }
    Done(std::move(msg));
  }

  // Ends a preparation with its message (none when it failed).
  void Done(MsgHolder msg) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_preparing = false;
      if (msg) m_spare = std::move(msg);
    }
    m_prepared.notify_all();
  }

  // m_mutex guards the members below; m_prepared is signalled when a
  // preparation ends.
  std::mutex m_mutex;
  std::condition_variable m_prepared;
  MsgHolder m_spare;
  bool m_preparing = false;
};

}  // namespace

EnvelopeShell::EnvelopeShell(envelope::Packet& head, const std::string& name) {
  if (!head.attributes.empty() && !(head.attributes.rbegin()->first < name))
    throw std::runtime_error("attribute " + name + " does not sort last");
  // The head with an empty value under name: its frame is the whole frame
  // but for the value and the two lengths that count it.
  head.attributes[name].clear();
  std::string frame;
  head.encode(frame);
  Orvex::protocol::BaseOutputStream map;
  map.write(0, head.attributes);
  head.attributes.erase(name);
  const std::string map_bytes(map.getBuffer(), map.getLength());
  const std::size_t at = frame.find(map_bytes, VQApi::kFramePrefixSize);
  const std::size_t length_size = VarintSize(map_bytes.size());
  if (at == std::string::npos || map_bytes.back() != 0 || at < VQApi::kFramePrefixSize + length_size)
    throw std::runtime_error("envelope head does not encode as expected");
  header = frame.substr(VQApi::kFramePrefixSize, at - length_size - VQApi::kFramePrefixSize);
  entries = map_bytes.substr(0, map_bytes.size() - 1);
  tail = frame.substr(at + map_bytes.size());
}

EnvelopeMessage::EnvelopeMessage(envelope::Packet& head, const std::string& name, std::size_t expected)
    : m_shell(head, name) {
  m_gap = VQApi::kFramePrefixSize + m_shell.header.size() + m_shell.entries.size() + kLengthRoom;
  const std::size_t bytes = m_gap + expected + kSlack;
  if (bytes >= kSpareFrom) m_msg = SpareMessage::Get().Take(bytes);
  if (m_msg) return;
  nng_msg* msg = nullptr;
  if (nng_msg_alloc(&msg, bytes) != 0) throw std::bad_alloc();
  m_msg.Reset(msg);
  AdviseFresh();
}

void EnvelopeMessage::AdviseFresh() const { BaseUtilT::AdviseHugePages(Body(), nng_msg_len(m_msg.Get())); }

unsigned char* EnvelopeMessage::Body() const {
  return static_cast<unsigned char*>(nng_msg_body(m_msg.Get()));
}

EnvelopeMessage::Cursor EnvelopeMessage::Begin(std::size_t room) {
  Cursor c{Body() + m_gap, Body() + nng_msg_len(m_msg.Get()), nullptr, 0};
  MakeRoom(c, room);
  return c;
}

void EnvelopeMessage::MakeRoom(Cursor& c, std::size_t room) {
  if (static_cast<std::size_t>(c.end - c.p) > room + kSlack) return;
  const std::size_t used = static_cast<std::size_t>(c.p - Body());
  const std::size_t wanted = std::max(2 * nng_msg_len(m_msg.Get()), used + room + 2 * kSlack);
  if (wanted >= std::numeric_limits<unsigned>::max()) throw std::length_error("frame grows beyond 4 GiB");
  if (nng_msg_realloc(m_msg.Get(), wanted) != 0) throw std::bad_alloc();
  AdviseFresh();
  c.p = Body() + used;
  c.end = Body() + nng_msg_len(m_msg.Get());
}

MsgHolder EnvelopeMessage::Finish(const Cursor& c) {
  Cursor end = c;
  MakeRoom(end, m_shell.tail.size());
  const std::size_t value = static_cast<std::size_t>(end.p - Body()) - m_gap;
  const std::size_t map = m_shell.entries.size() + VarintSize(value) + value;
  const std::size_t prefix = VQApi::kFramePrefixSize + m_shell.header.size() + VarintSize(map) +
                             m_shell.entries.size() + VarintSize(value);
  const std::size_t total = prefix + value + m_shell.tail.size();
  if (total >= std::numeric_limits<unsigned>::max()) throw std::length_error("frame grows beyond 4 GiB");
  std::memcpy(end.p, m_shell.tail.data(), m_shell.tail.size());
  unsigned char* p = Body() + (m_gap - prefix);
  const auto length = static_cast<std::uint32_t>(total);
  *p++ = static_cast<unsigned char>(length >> 24);
  *p++ = static_cast<unsigned char>(length >> 16);
  *p++ = static_cast<unsigned char>(length >> 8);
  *p++ = static_cast<unsigned char>(length);
  p = Put(p, m_shell.header);
  p = PutVarint(p, map);
  p = Put(p, m_shell.entries);
  PutVarint(p, value);
  const std::size_t used = static_cast<std::size_t>(end.p - Body()) + m_shell.tail.size();
  const std::size_t allocated = nng_msg_len(m_msg.Get());
  nng_msg_chop(m_msg.Get(), allocated - used);
  nng_msg_trim(m_msg.Get(), m_gap - prefix);
  if (allocated >= kSpareFrom) SpareMessage::Get().Prepare(allocated);
  return std::move(m_msg);
}

}  // namespace vqpipe
