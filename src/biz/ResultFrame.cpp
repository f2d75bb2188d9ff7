#include "biz/ResultFrame.h"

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

std::size_t RoomOf(const PProtocol::Position& p) {
  return FieldsRoom(23) + TextRoom(p.account_id) + TextRoom(p.account_name) + TextRoom(p.symbol) +
         TextRoom(p.change_event_id);
}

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

// One OnedayInfo body and its end byte, at the cursor of the days' list.
void WriteDay(vqpipe::EnvelopeMessage& frame, Cursor& c, const PositionCash& snapshot,
              const BacktestFigures::Day& figures, double day_return, double bench_return, Scratch& scratch) {
  Cursor row{c.p, c.end, c.buffer, 0};
  std::size_t held = 0;
  for (const HeldPosition& position : snapshot.positions) held += position.volume > 0;
  frame.MakeRoom(row, 32);
  ListHeader<PProtocol::Position>(row, 0, held);
  for (const HeldPosition& position : snapshot.positions) {
    if (position.volume <= 0) continue;
    PosToPProtocolPos(position.Record(), scratch.position);
    frame.MakeRoom(row, RoomOf(scratch.position));
    Writer::Plain(row, scratch.position);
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
  for (std::size_t j = 0; j < days.size(); ++j) {
    if (days[j].trading_day.empty()) continue;
    WriteDay(frame, c, days[j], figures.days[j], figures.strategy_returns[j], figures.bench_returns[j],
             scratch);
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

}  // namespace VQApi
