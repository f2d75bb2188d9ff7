#include "pipeprotocol/envelope_message.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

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
  nng_msg* msg = nullptr;
  if (nng_msg_alloc(&msg, m_gap + expected + kSlack) != 0) throw std::bad_alloc();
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
  nng_msg_chop(m_msg.Get(), nng_msg_len(m_msg.Get()) - used);
  nng_msg_trim(m_msg.Get(), m_gap - prefix);
  return std::move(m_msg);
}

}  // namespace vqpipe
