// BaseInputStream: the tagged field reader.
//
// A stream reads fields in place from a BaseBufferR view: either one it holds
// itself (assign / setBuffer over memory the caller keeps alive and unchanged
// while it is read) or one it borrows (the constructor taking a view). Each
// stream keeps its own last tag; the view's position is shared with the
// streams of nested structures, which start their tags at 0. Texts, byte
// blocks and list elements are the only copies made.
//
// Fields are looked up by ascending tag: unknown fields are skipped, an
// absent optional field leaves the member unchanged, an absent required one
// fails. Skipping is bounded: nested structures, lists and maps inside
// skipped fields may nest at most 64 levels, and elements that carry no
// payload (or a fixed one) are skipped in one step whatever their count.
//
// The decoding work is done by detail::Reader, on a cursor held in
// registers; the view's position is set once at the end of a read. The
// reader is made of parts, each in a header of its own, every one built on
// the one before and reaching the later ones through the final reader
// defined here: the cursor and its byte-level steps (BaseStreamO_cursor.h),
// the field and structure readers (BaseStreamO_fields.h), the list and map
// readers (BaseStreamO_lists.h) and the wide reader's entry
// (BaseStreamO_wideentry.h).
//
// Threads: one thread at a time per stream and view.
// Memory: list arrays, map nodes and the heap blocks of texts and byte
// blocks are charged against the view's memory bound (BaseStreamO_buffer.h)
// before they are allocated, so a decode allocates at most
// kDecodeMemoryFactor times its input plus kDecodeMemoryConstant.
//
// Errors: every decoding failure throws std::runtime_error with a fixed text
// (running out of memory too, and passing the memory bound); the view's
// position is left at or before the failing field and the member as far as
// it got. Nothing is read outside the view, and no allocation is sized
// beyond what the remaining bytes can hold.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_cursor.h"
#include "wire/BaseStreamO_message.h"
#include "wire/BaseStreamO_wideentry.h"

namespace Orvex {
namespace protocol {

namespace detail {

// The field, list and structure readers: every part's functions under one
// name. The parts call each other through it, so that a call from one part
// to a later one resolves when a read is instantiated.
struct Reader final : WideEntryReader<Reader> {};

// Runs a read on a cursor over the view and moves the view to where it
// ended, also when it fails; running out of memory becomes a decoding error.
template <class Read>
void RunOnView(BaseBufferR* view, std::uint16_t& lastTag, Read&& read) {
  ReadCursor c{view->cursor(), view->limit(), view, lastTag};
  try {
    read(c);
  } catch (const std::bad_alloc&) {
    view->moveTo(c.p);
    FailDecode(errors::kOutOfMemory);
  } catch (...) {
    view->moveTo(c.p);
    throw;
  }
  view->moveTo(c.p);
  lastTag = c.lastTag;
}

// The sources a structure's decoding constructor reads its fields from.
template <class Source>
constexpr bool kIsFieldSource =
    std::is_same<Source, Reader::FieldSource>::value ||
    std::is_same<Source, Reader::UncheckedSource>::value ||
    std::is_same<Source, Reader::ScatterSource>::value || std::is_same<Source, Reader::WideSlotSource>::value;

}  // namespace detail

class BaseInputStream {
 public:
  BaseInputStream() : _buffer(&_ownView), _ownsBuffer(true), _lastTag(0) {}
  explicit BaseInputStream(BaseBufferR* view) : _buffer(view), _ownsBuffer(false), _lastTag(0) {}
  BaseInputStream(const BaseInputStream&) = delete;
  BaseInputStream& operator=(const BaseInputStream&) = delete;

  // Reads count bytes at data through a view of its own; the bytes are not
  // copied. The last tag is not changed: call reset() first.
  void assign(const char* data, std::size_t count) {
    if (count > std::numeric_limits<unsigned>::max()) FailDecode(errors::kViewTooLarge);
    _ownView = BaseBufferR(data, static_cast<unsigned>(count));
    _buffer = &_ownView;
    _ownsBuffer = true;
  }
  void assign(const Bytes& bytes) { assign(bytes.data(), bytes.size()); }
  void setBuffer(const char* data, std::size_t count) { assign(data, count); }
  void setBuffer(const Bytes& bytes) { assign(bytes); }

  // Position of the view back to 0 and last tag 0.
  void reset() {
    _buffer->reset();
    _lastTag = 0;
  }
  BaseBufferR* getBaseBuffer() const { return _buffer; }

  // Reads field tag into value: bool, char, short, int, std::int64_t,
  // unsigned int, float, double, std::string, Bytes, lists, maps and
  // structures. An absent optional field leaves value unchanged.
  template <class T>
  void read(std::uint16_t tag, T& value, bool required) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { detail::Reader::Field(c, tag, value, required); });
  }

  // Headerless forms matching BaseOutputStream::_write.
  template <class T>
  void _read(T& value) {
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { detail::Reader::Plain(c, value); });
  }

  // ---- Building blocks ---------------------------------------------------
  // Peeks the next header into tag and type; returns its length, 1 or 3.
  unsigned _readFiled(std::uint16_t& tag, std::uint8_t& type) const {
    return detail::Reader::PeekHeader(_buffer->cursor(), _buffer->limit(), _lastTag, tag, type);
  }
  // The found type, or kFieldAbsent for an absent optional field.
  std::uint8_t _findFiled(std::uint16_t tag, std::uint8_t typeA, std::uint8_t typeB, bool required) {
    std::uint8_t type = kFieldAbsent;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) {
      type = detail::Reader::Find(c, tag, typeA, typeB, required);
    });
    return type;
  }
  void _skipFiledByType(std::uint8_t type) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { c.p = detail::Reader::Skip(c.p, c.end, type, 0); });
  }
  void _findMessageEnd() {
    detail::RunOnView(_buffer, _lastTag, [](detail::ReadCursor& c) { detail::Reader::MessageEnd(c); });
  }
  char _readByte() {
    char byte = 0;
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { byte = static_cast<char>(detail::Reader::Byte(c)); });
    return byte;
  }
  std::uint64_t _readVarint() {
    std::uint64_t value = 0;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { value = detail::Reader::Varint(c); });
    return value;
  }
  void _readString(std::string& value) { _read(value); }
  void _readBytes(Bytes& value) { _read(value); }
  float _readFloat() {
    float value = 0;
    _read(value);
    return value;
  }
  double _readDouble() {
    double value = 0;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { value = detail::Reader::Double(c); });
    return value;
  }
  // The structure's read on this view (its tags start at 0).
  template <class T>
  void _readMessage(T& message) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { detail::Reader::Body(c, message, true); });
  }
  static std::int32_t zigzagToI32(std::uint32_t value) { return detail::Reader::Unzigzag32(value); }
  static std::int64_t zigzagToI64(std::uint64_t value) { return detail::Reader::Unzigzag64(value); }

 private:
  BaseBufferR _ownView;
  BaseBufferR* _buffer;
  bool _ownsBuffer;
  std::uint16_t _lastTag;
};

}  // namespace protocol
}  // namespace Orvex
