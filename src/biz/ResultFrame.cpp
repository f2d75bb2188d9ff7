#include "biz/ResultFrame.h"

#include <cstring>
#include <vector>

#include "biz/RecordConvert.h"
#include "pipeprotocol/envelope_message.h"

namespace VQApi {

namespace {

namespace wire = Orvex::protocol;
using Writer = wire::detail::Writer;
using Cursor = vqpipe::EnvelopeMessage::Cursor;

// Bytes a structure of `fields` fields takes at most beside its texts: a
// 3-byte header and a 10-byte varint or an 8-byte double each, the end byte.
constexpr std::size_t FieldsRoom(std::size_t fields) { return fields * 13 + 1; }

// A text's bytes at most: its length's varint and the text.
std::size_t TextRoom(const std::string& text) { return 10 + text.size(); }

std::size_t RoomOf(const PProtocol::Order& o) {
  return FieldsRoom(32) + TextRoom(o.strategy_id) + TextRoom(o.account_id) + TextRoom(o.account_name) +
         TextRoom(o.cl_ord_id) + TextRoom(o.order_id) + TextRoom(o.ex_ord_id) + TextRoom(o.symbol) +
         TextRoom(o.ord_rej_reason_detail);
}

std::size_t RoomOf(const PProtocol::Cash& c) {
  return FieldsRoom(22) + TextRoom(c.account_id) + TextRoom(c.account_name) + TextRoom(c.change_event_id);
}

std::size_t RoomOf(const std::vector<PProtocol::LogInfo>& logs) {
  std::size_t room = 16;
  for (const PProtocol::LogInfo& log : logs) {
    room += FieldsRoom(6) + TextRoom(log.message) + TextRoom(log.category) + TextRoom(log.strategy_id) +
            TextRoom(log.user_token);
  }
  return room;
}

// A list header: the field's header, the count and, for a count above 0,
// the element type.
template <class Element>
void ListHeader(Cursor& c, std::uint16_t tag, std::size_t count) {
  Writer::Header(c, tag, wire::FT_LIST);
  Writer::PutVarintChecked(c, count);
  if (count != 0) Writer::PutByte(c, wire::FIELD_TYPE<Element>::I_TYPE());
}

// The rows' reused structures.
struct Scratch {
  PProtocol::Position position;
  PProtocol::Order order;
  PProtocol::Cash cash;
};

// Writes a day's held positions as the elements of the positions' list,
// straight from their numbers: the bytes Writer::Plain writes for the
// PProtocol::Position that PosToPProtocolPos makes of the record, without
// making it. What the book never changes once a position is opened is read
// from the position when it is first met: its first four fields (the
// account's texts in UTF-8, the symbol and the side) are encoded then and
// copied into every row, and the other fields it never changes are kept.
class PositionRows {
 public:
  // Bytes the position's row takes at most.
  std::size_t Room(const HeldPosition& held) { return FixedOf(held).head.size() + kRowRoom; }
  // The row, its end byte included; Room(held) bytes must be made.
  void Write(Cursor& c, const HeldPosition& held);

 private:
  // What a position's rows share.
  struct Fixed {
    const StockPosition* position = nullptr;
    std::string head;  // fields 0 to 3, encoded
    std::string change_event_id;
    std::int64_t order_frozen = 0;
    std::int64_t order_frozen_today = 0;
    std::int64_t created_at = 0;
    int change_reason = 0;
    int has_dividend = 0;
  };
  // Fields 4 to 22 (the event id is at most 64 bytes) and the end byte.
  static constexpr std::size_t kRowRoom = FieldsRoom(19) + 10 + 64;

  const Fixed& FixedOf(const HeldPosition& held);

  // By the positions' places in their roster; an entry made for another
  // position (another account's roster) is made anew.
  std::vector<Fixed> m_fixed;
  PProtocol::Position m_scratch;
};

const PositionRows::Fixed& PositionRows::FixedOf(const HeldPosition& held) {
  if (held.roster_index >= m_fixed.size()) m_fixed.resize(held.roster_index + std::size_t{1});
  Fixed& fixed = m_fixed[held.roster_index];
  if (fixed.position == held.position) return fixed;
  PosToPProtocolPos(held.Record(), m_scratch);
  const PProtocol::Position& p = m_scratch;
  const std::size_t room =
      FieldsRoom(4) + TextRoom(p.account_id) + TextRoom(p.account_name) + TextRoom(p.symbol);
  std::vector<unsigned char> bytes(room + 1);
  Cursor head{bytes.data(), bytes.data() + bytes.size(), nullptr, 0};
  Writer::Field(head, 0, p.account_id);
  Writer::Field(head, 1, p.account_name);
  Writer::Field(head, 2, p.symbol);
  Writer::Field(head, 3, p.side);
  fixed.head.assign(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::size_t>(head.p - bytes.data()));
  fixed.change_event_id = p.change_event_id;
  fixed.order_frozen = p.order_frozen;
  fixed.order_frozen_today = p.order_frozen_today;
  fixed.created_at = p.created_at;
  fixed.change_reason = p.change_reason;
  fixed.has_dividend = p.has_dividend;
  fixed.position = held.position;
  return fixed;
}

void PositionRows::Write(Cursor& c, const HeldPosition& held) {
  using P = PProtocol::Position;
  const Fixed& fixed = FixedOf(held);
  std::memcpy(c.p, fixed.head.data(), fixed.head.size());
  // Tags restart at 0 in an element; the head ends at tag 3.
  wire::detail::RoomMadeCursor row{{c.p + fixed.head.size(), c.end, c.buffer, 3}};
  Writer::Field(row, 4, static_cast<decltype(P::volume)>(held.volume));
  Writer::Field(row, 5, static_cast<decltype(P::volume_today)>(held.volume_today));
  Writer::Field(row, 6, static_cast<decltype(P::vwap)>(held.vwap));
  Writer::Field(row, 7, static_cast<decltype(P::amount)>(held.amount));
  Writer::Field(row, 8, static_cast<decltype(P::price)>(held.price));
  Writer::Field(row, 9, static_cast<decltype(P::fpnl)>(held.fpnl));
  Writer::Field(row, 10, static_cast<decltype(P::cost)>(held.cost));
  Writer::Field(row, 11, static_cast<decltype(P::order_frozen)>(fixed.order_frozen));
  Writer::Field(row, 12, static_cast<decltype(P::order_frozen_today)>(fixed.order_frozen_today));
  Writer::Field(row, 13, static_cast<decltype(P::available)>(held.available));
  Writer::Field(row, 14, static_cast<decltype(P::available_today)>(held.available_today));
  Writer::Field(row, 15, static_cast<decltype(P::last_price)>(held.last_price));
  Writer::Field(row, 16, static_cast<decltype(P::last_volume)>(held.last_volume));
  Writer::Field(row, 17, static_cast<decltype(P::last_inout)>(held.last_inout));
  Writer::Field(row, 18, static_cast<decltype(P::change_reason)>(fixed.change_reason));
  Writer::Field(row, 19, fixed.change_event_id);
  Writer::Field(row, 20, static_cast<decltype(P::has_dividend)>(fixed.has_dividend));
  Writer::Field(row, 21, static_cast<decltype(P::created_at)>(fixed.created_at));
  Writer::Field(row, 22, static_cast<decltype(P::updated_at)>(held.updated_at));
  *row.p++ = wire::FT_MESSAGE_STOP;
  c.p = row.p;
}

// One OnedayInfo body and its end byte, at the cursor of the days' list.
void WriteDay(vqpipe::EnvelopeMessage& frame, Cursor& c, const PositionCash& snapshot,
              const BacktestFigures::Day& figures, double day_return, double bench_return, Scratch& scratch,
              PositionRows& positions) {
  Cursor row{c.p, c.end, c.buffer, 0};
  std::size_t held = 0;
  for (const HeldPosition& position : snapshot.positions) held += position.volume > 0;
  frame.MakeRoom(row, 32);
  ListHeader<PProtocol::Position>(row, 0, held);
  for (const HeldPosition& position : snapshot.positions) {
    if (position.volume <= 0) continue;
    frame.MakeRoom(row, positions.Room(position));
    positions.Write(row, position);
  }
  frame.MakeRoom(row, 32);
  ListHeader<PProtocol::Order>(row, 1, snapshot.orders.size());
  for (const Order& order : snapshot.orders) {
    OrderToPProtocolOrder(order, scratch.order);
    frame.MakeRoom(row, RoomOf(scratch.order));
    Writer::Plain(row, scratch.order);
  }
  CashToPProtocolCash(snapshot.cash, scratch.cash);
  frame.MakeRoom(row, 16 + RoomOf(scratch.cash) + TextRoom(snapshot.trading_day) + FieldsRoom(6));
  Writer::Field(row, 2, scratch.cash);
  Writer::Field(row, 3, snapshot.trading_day);
  Writer::Field(row, 4, figures.pnl_ratio);
  Writer::Field(row, 5, figures.pnl_ratio_annual);
  Writer::Field(row, 6, figures.bench_ratio);
  Writer::Field(row, 7, figures.bench_ratio_annual);
  Writer::Field(row, 8, day_return);
  Writer::Field(row, 9, bench_return);
  Writer::PutByte(row, wire::FT_MESSAGE_STOP);
  c.p = row.p;
  c.end = row.end;
}

}  // namespace

vqpipe::MsgHolder WriteResultFrame(envelope::Packet& head, const ResultParts& parts,
                                   const std::vector<PositionCash>& days, const BacktestFigures& figures) {
  static const std::vector<PProtocol::LogInfo> kNoLogs;
  const std::vector<PProtocol::LogInfo>& logs = parts.logs != nullptr ? *parts.logs : kNoLogs;
  std::size_t rows = 0;
  std::size_t expected = 4096 + RoomOf(logs);
  for (const PositionCash& snapshot : days) {
    if (snapshot.trading_day.empty()) continue;
    ++rows;
    // Measured rather than bounded: about 130 bytes a held position, 300
    // an order.
    expected += 300 + 140 * snapshot.positions.size() + 320 * snapshot.orders.size();
  }

  vqpipe::EnvelopeMessage frame(head, "req", expected);
  // Field 0 of a fresh stream: the result's header, then its body.
  Cursor c = frame.Begin(FieldsRoom(10) + TextRoom(parts.run_para.start) + TextRoom(parts.run_para.end));
  Writer::Header(c, 0, wire::FT_MESSAGE);
  c.lastTag = 0;
  Writer::Field(c, 0, 0);  // kind
  Writer::Field(c, 1, parts.run_para);
  frame.MakeRoom(c, 32);
  ListHeader<PProtocol::OnedayInfo>(c, 2, rows);
  Scratch scratch;
  PositionRows positions;
  for (std::size_t j = 0; j < days.size(); ++j) {
    if (days[j].trading_day.empty()) continue;
    WriteDay(frame, c, days[j], figures.days[j], figures.strategy_returns[j], figures.bench_returns[j],
             scratch, positions);
  }
  frame.MakeRoom(c, 64 + TextRoom(parts.strategy_id) + TextRoom(parts.user_token) + FieldsRoom(22) +
                        TextRoom(parts.indicator.account_id));
  Writer::Field(c, 3, std::vector<std::string>());  // texts
  Writer::Field(c, 4, parts.strategy_id);
  Writer::Field(c, 5, parts.indicator);
  Writer::Field(c, 6, 0);  // status
  Writer::Field(c, 7, parts.finish_time);
  Writer::Field(c, 8, parts.user_token);
  Writer::Field(c, 9, parts.elapsed);
  frame.MakeRoom(c, RoomOf(logs));
  Writer::Field(c, 10, logs);
  frame.MakeRoom(c, 1);
  Writer::PutByte(c, wire::FT_MESSAGE_STOP);
  return frame.Finish(c);
}

PProtocol::BackResult ResultRecord(const ResultParts& parts, const std::vector<PositionCash>& days,
                                   const BacktestFigures& figures) {
  // A frame of its own, whose envelope is read only for its value.
  envelope::Packet head;
  head.setServantName("result");
  head.setFuncName("result");
  const vqpipe::MsgHolder frame = WriteResultFrame(head, parts, days, figures);
  envelope::Packet packet;
  std::size_t length = nng_msg_len(frame.Get());
  packet.decode(static_cast<const char*>(nng_msg_body(frame.Get())), length);
  PProtocol::BackResult result;
  packet.get("req", result);
  return result;
}

}  // namespace VQApi
