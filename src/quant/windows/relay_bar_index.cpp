#include "quant/windows/relay_bar_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "wire/frame.h"

namespace vqrelay {

namespace {

namespace wire = Orvex::protocol;

// Whether every bar is dated no earlier than the one before.
bool InDateOrder(const std::vector<BEC::KLineDesc>& bars) {
  return std::is_sorted(bars.begin(), bars.end(),
                        [](const BEC::KLineDesc& a, const BEC::KLineDesc& b) { return a.date < b.date; });
}

}  // namespace

bool FindFrameAttribute(const std::string& frame, const std::string& name, const char*& value,
                        std::size_t& size) {
  const std::size_t prefix = VQApi::kFramePrefixSize;
  if (frame.size() < prefix || frame.size() - prefix > std::numeric_limits<unsigned>::max()) {
    return false;
  }
  try {
    wire::BaseBufferR header(frame.data() + prefix, static_cast<unsigned>(frame.size() - prefix));
    envelope::Packet packet;
    const char* map = nullptr;
    std::size_t mapLength = 0;
    packet.readHeaderFrom(&header, map, mapLength);
    wire::BaseBufferR attributes(map, static_cast<unsigned>(mapLength));
    return envelope::Packet::FindAttribute(&attributes, name, value, size);
  } catch (const std::exception&) {
    return false;
  }
}

bool StoredBarIndex::walk(const std::string& frame, const BEC::KLineDateRsp& rsp, Marks& out) {
  const char* value = nullptr;
  std::size_t size = 0;
  if (frame.size() > std::numeric_limits<std::uint32_t>::max() ||
      !FindFrameAttribute(frame, "rsp", value, size)) {
    return false;
  }
  try {
    // The response as field 0 of the value, and its list of bars as its own
    // field 0, read as the response's decode reads them.
    const std::size_t base = static_cast<std::size_t>(value - frame.data());
    wire::BaseBufferR view(value, static_cast<unsigned>(size));
    wire::BaseInputStream field(&view);
    if (field._findFiled(0, wire::FT_MESSAGE, wire::kFieldAbsent, true) != wire::FT_MESSAGE) {
      return false;
    }
    wire::BaseInputStream body(&view);
    std::uint64_t count = 0;
    if (body._findFiled(0, wire::FT_LIST, wire::kFieldAbsent, false) == wire::FT_LIST) {
      count = body._readVarint();
      if (count != 0) {
        body._readByte();  // the element type, checked by the whole decode
      }
    }
    if (count != rsp.bars.size()) {
      return false;
    }
    out.marks.reserve((rsp.bars.size() + kStride - 1) / kStride);
    BEC::KLineDesc bar;
    for (std::size_t i = 0; i < rsp.bars.size(); ++i) {
      const std::uint32_t begin = static_cast<std::uint32_t>(base + view.position());
      if (i % kStride == 0) {
        out.marks.push_back(Mark{rsp.bars[i].date, begin});
      }
      body._read(bar);
      if (bar.date != rsp.bars[i].date) {
        return false;
      }
    }
    out.listEnd = static_cast<std::uint32_t>(base + view.position());
  } catch (const std::exception&) {
    return false;
  }
  out.frameLength = frame.size();
  out.bars = rsp.bars.size();
  out.frequency = rsp.frequency;
  return true;
}

void StoredBarIndex::learn(const std::string& key, const std::string& frame, const BEC::KLineDateRsp& rsp) {
  if (!InDateOrder(rsp.bars)) {
    return;
  }
  auto marks = std::make_shared<Marks>();
  if (!walk(frame, rsp, *marks)) {
    return;
  }
  const std::size_t cost = marks->cost() + key.size();
  if (cost > m_bound) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_records.find(key);
  if (found != m_records.end()) {
    m_bytes -= found->second->cost() + key.size();
    m_records.erase(found);
  }
  if (m_bytes + cost > m_bound) {
    m_records.clear();
    m_bytes = 0;
  }
  m_records.emplace(key, std::move(marks));
  m_bytes += cost;
}

std::shared_ptr<const StoredBarIndex::Marks> StoredBarIndex::find(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_records.find(key);
  return found == m_records.end() ? nullptr : found->second;
}

void StoredBarIndex::forget(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_records.find(key);
  if (found != m_records.end()) {
    m_bytes -= found->second->cost() + key.size();
    m_records.erase(found);
  }
}

bool StoredBarIndex::slice(const std::string& key, const std::string& frame, std::int64_t lo, std::int64_t hi,
                           BEC::KLineDateRsp& kept) {
  const std::shared_ptr<const Marks> record = find(key);
  if (!record || record->frameLength != frame.size()) {
    return false;
  }
  kept.bars.clear();
  kept.frequency = record->frequency;
  if (record->bars == 0) {
    return true;
  }
  // Every bar before the first one dated lo or later is dated before lo, so
  // that bar lies in the block of the last mark dated before lo (or in the
  // first block).
  const std::vector<Mark>& marks = record->marks;
  const auto later = std::lower_bound(marks.begin(), marks.end(), lo,
                                      [](const Mark& mark, std::int64_t date) { return mark.date < date; });
  const std::size_t block = later == marks.begin() ? 0 : static_cast<std::size_t>(later - marks.begin()) - 1;
  const Mark& start = marks[block];
  // No bar of a block whose mark is dated past hi is kept.
  const auto past = std::upper_bound(later, marks.end(), hi,
                                     [](std::int64_t date, const Mark& mark) { return date < mark.date; });
  const std::size_t most = std::min(record->bars, static_cast<std::size_t>(past - marks.begin()) * kStride);
  kept.bars.reserve(most > block * kStride ? most - block * kStride : 0);
  try {
    wire::BaseBufferR view(frame.data() + start.begin, record->listEnd - start.begin);
    wire::BaseInputStream in(&view);
    // Each bar is read into the next place of the list, which it keeps
    // when dated within the range.
    for (std::size_t i = block * kStride; i < record->bars; ++i) {
      BEC::KLineDesc& bar = kept.bars.emplace_back();
      in._read(bar);
      if (bar.date > hi) {
        kept.bars.pop_back();
        break;
      }
      if (bar.date < lo) {
        kept.bars.pop_back();
      }
    }
  } catch (const std::exception&) {
    forget(key);
    return false;
  }
  return true;
}

}  // namespace vqrelay
