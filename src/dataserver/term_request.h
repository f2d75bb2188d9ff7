// A request of the local data server as the server reads it, within a
// memory bound of the request's own size.
//
// Whatever a request holds, reading it takes at most kRequestMemoryFactor
// times its size plus kRequestMemoryConstant for the lists and map entries
// it decodes into (the envelope's maps, the attributes, the request
// structure's lists at every depth), charged before each is made; texts and
// byte blocks are copies of the request's bytes on top of that. A request
// that would take more (many elements that are one byte on the wire and
// tens or hundreds in memory, such as empty texts or empty structures) is
// refused before the memory is taken. The factor lets through the densest
// requests the kit sends (backtest results whose days hold positions and
// orders of small figures, bars of suspended days).
//
// The envelope is read from the request's bytes: its header first, copying
// the attribute map's bytes, after which the request message is given back;
// then the attributes from that copy, which then goes. So the frame is held
// at most twice over, as when it is decoded in place.
//
// Errors: std::runtime_error, with the decoder's texts for a request that
// does not decode ("packet length too short" for one shorter than its
// length prefix, "Attribute not found key:req" for a missing "req"), and a
// text that names the function and the request's size for one refused for
// its memory.
//
// Threads: any; the request and the packet belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "pipeprotocol/reply_server.h"
#include "wire/BaseStreamO.h"

namespace vqterm {

constexpr std::uint64_t kRequestMemoryFactor = 4;
constexpr std::uint64_t kRequestMemoryConstant = std::uint64_t(1) << 20;

// A read-only view over `size` bytes whose decodes may take what the bound
// above allows for that size.
class RequestView {
 public:
  RequestView(const char* data, std::size_t size);
  Orvex::protocol::BaseBufferR* get() { return &view_; }

 private:
  Orvex::protocol::BaseBufferR view_;
};

// Fills a fresh `packet` from the request frame and gives the request's
// message back; returns the bytes the envelope took (its length prefix
// included).
std::size_t DecodeRequest(vqpipe::Request& request, envelope::Packet& packet);

// Reads the structure under "req" of a packet DecodeRequest filled, then
// drops the attribute's bytes.
template <class T>
void ReadRequest(envelope::Packet& packet, T& req);

// Called in a handler of a decoding error: throws the server's text for a
// decode refused for its memory (naming `part` and `size`), else rethrows
// the error in hand.
[[noreturn]] void RethrowDecodeError(const envelope::Packet& packet, const char* part, std::size_t size,
                                     const std::exception& error);

template <class T>
void ReadRequest(envelope::Packet& packet, T& req) {
  const auto found = packet.attributes.find("req");
  if (found == packet.attributes.end()) throw std::runtime_error("Attribute not found key:req");
  {
    RequestView view(found->second.data(), found->second.size());
    Orvex::protocol::BaseInputStream in(view.get());
    try {
      in.read(0, req, true);
    } catch (const std::exception& e) {
      RethrowDecodeError(packet, "\"req\"", found->second.size(), e);
    }
  }
  packet.attributes.erase(found);
}

}  // namespace vqterm
