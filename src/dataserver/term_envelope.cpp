#include "dataserver/term_envelope.h"

namespace vqterm {

namespace {

std::size_t VarintSize(std::uint64_t value) { return Orvex::protocol::detail::Sizer::VarintSize(value); }

}  // namespace

RecordShell::RecordShell(const char* servant, const char* func) {
  envelope::Packet packet;
  packet.setVersion(3);
  packet.setServantName(servant);
  packet.setFuncName(func);
  packet.attributes["data"];
  std::string frame;
  packet.encode(frame);
  envelope::Packet header;
  Orvex::protocol::BaseBufferR view(frame.data() + 4, static_cast<unsigned>(frame.size() - 4));
  const char* map = nullptr;
  std::size_t map_size = 0;
  header.readHeaderFrom(&view, map, map_size);
  // The map of one empty value ends with that value's length, 0; the map's
  // own length, under 128, is the one byte before it.
  const std::size_t map_at = static_cast<std::size_t>(map - frame.data());
  if (map_size == 0 || map_size >= 0x80 || map[map_size - 1] != 0 ||
      static_cast<unsigned char>(frame[map_at - 1]) != map_size)
    throw std::logic_error("record envelope of an unexpected form");
  head_ = frame.substr(4, map_at - 1 - 4);
  map_head_.assign(map, map_size - 1);
  tail_ = frame.substr(map_at + map_size);
}

std::size_t RecordShell::MapSizeFor(std::size_t record) const {
  return map_head_.size() + VarintSize(record) + record;
}

std::uint64_t RecordShell::FrameSizeFor(std::size_t record) const {
  const std::size_t map = MapSizeFor(record);
  return 4 + head_.size() + VarintSize(map) + map + tail_.size();
}

}  // namespace vqterm
