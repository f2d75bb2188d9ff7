// EnvelopeMessage: the frame of one envelope built straight in the nng
// message that will carry it, for a message whose one large attribute (a
// backtest result runs to tens of megabytes) is written in place by its
// producer rather than encoded apart and copied into the frame.
//
// The envelope's header and its small attributes come from a head envelope;
// the large attribute's name must sort after all of them (it is then the
// last entry of the attribute map, and the frame ends with its value and the
// header's remaining fields). The producer writes the attribute's value (as
// field 0 of a fresh stream, as Attribute::put would) through a cursor,
// asking for room before each part it writes; the message grows when the
// room asked for is not there, without zero-filling. Finish writes the
// length prefix, the header and the map's other entries in front of the
// value, and the frame then holds exactly the bytes envelope::Packet::encode
// writes for the same envelope.
//
// The message is written once from end to end, tens of megabytes of fresh
// memory: its whole 2 MiB pages are marked for huge pages, so that writing
// it faults in a huge page at a time rather than a small page at a time.
//
// Threads: one thread at a time. Ownership: the message stays here until
// Finish hands it out. Errors: std::bad_alloc when nng has no memory for
// the message, std::runtime_error for a head that does not encode or a name
// that does not sort last, std::length_error for a frame past 4 GiB.
#pragma once

#include <cstddef>
#include <string>

#include "pipeprotocol/reply_server.h"
#include "wire/BaseStreamO.h"

namespace vqpipe {

// The bytes of an envelope's frame around the value of its attribute
// `name`, which must sort after its other attributes: a frame for a value of
// any size is the length prefix, `header`, the map's length, `entries`, the
// value's length, the value and `tail`. Made by encoding `head` with an
// empty value under `name` (which is taken out again). Throws
// std::runtime_error for a name that does not sort last or a head that does
// not encode as expected.
struct EnvelopeShell {
  EnvelopeShell(envelope::Packet& head, const std::string& name);

  std::string header;   // after the length prefix, up to the attribute map's length
  std::string entries;  // the map up to the value's length, without it
  std::string tail;     // the header's bytes after the map
};

class EnvelopeMessage {
 public:
  using Cursor = Orvex::protocol::detail::WriteCursor;

  // expected: the bytes the value is expected to take, allocated up front.
  EnvelopeMessage(envelope::Packet& head, const std::string& name, std::size_t expected);
  EnvelopeMessage(const EnvelopeMessage&) = delete;
  EnvelopeMessage& operator=(const EnvelopeMessage&) = delete;

  // A cursor at the start of the value (last tag 0), with room for `room`.
  Cursor Begin(std::size_t room);
  // Makes room for `room` more bytes after c, moving c when the message
  // grows; c's last tag is kept. Any cursor made from c (a nested body's)
  // must be brought back into c before and made again after.
  void MakeRoom(Cursor& c, std::size_t room);
  // The value ends where c stands; the whole frame, ready to send.
  MsgHolder Finish(const Cursor& c);

 private:
  unsigned char* Body() const;
  // Marks the message's memory for huge pages (see above).
  void AdviseFresh() const;

  MsgHolder m_msg;
  EnvelopeShell m_shell;
  std::size_t m_gap = 0;  // where the value starts in the message
};

}  // namespace vqpipe
