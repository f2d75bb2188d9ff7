// Conversions from the public records of a backtest (run parameters,
// positions, orders, cash, indicators) to the PProtocol structures of the
// backtest result. The two bar conversions, which the request client's cached
// K-line road uses, live in bizreqrsp/ProtocolConvert.h and are reachable
// through this header too.
//
// Every conversion fills all fields of its target by tag, copies numbers
// unchanged (each record field and its message field have the same type) and
// returns the target by value (or fills one given); the source is left as it is. Account ids,
// account names, strategy ids and order ids go into the message as UTF-8
// (the record holds GBK); symbols, rejection texts, change texts and time
// texts are copied unconverted. A record text is read up to its terminator,
// never past its field.
//
// Threads: pure functions, any thread. Errors: none; should no text converter
// open, the identifier is copied unconverted rather than lost.
#pragma once

#include "biz/StrategyPara.h"
#include "bizreqrsp/ProtocolConvert.h"
#include "bizreqrsp/records/records.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_backresult.h"

namespace VQApi {

// Tags 0 to 7: start and end texts, initial cash, ratio, commission ratio,
// option ratio, option flag, cache mode.
PProtocol::RunningPara RunParaToPProtocolRunPara(const StrategyPara& para);

// Tags 0 to 22 in the record's field order.
PProtocol::Position PosToPProtocolPos(const Position& position);

// Tags 0 to 31 in the record's field order; the rejection text stays GBK.
PProtocol::Order OrderToPProtocolOrder(const Order& order);

// Tags 0 to 21 in the record's field order.
PProtocol::Cash CashToPProtocolCash(const Cash& cash);

// The same three conversions into a target that is reused from record to
// record: every field is assigned, and texts keep their storage.
void PosToPProtocolPos(const Position& position, PProtocol::Position& out);
void OrderToPProtocolOrder(const Order& order, PProtocol::Order& out);
void CashToPProtocolCash(const Cash& cash, PProtocol::Cash& out);

// Tags 0 to 21; created_at and updated_at come at tags 11 and 12, right after
// win_ratio, and alpha to information_ratio follow at tags 13 to 16.
PProtocol::Indicator IndicatorToPProtocolInd(const Indicator& indicator);

}  // namespace VQApi
