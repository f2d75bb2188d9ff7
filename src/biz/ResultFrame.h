// The backtest result written once, straight into the frame of its
// hand-over: the rows go from the daily snapshots into the nng message that
// carries them, each position, order and cash record converted into one
// reused message structure and encoded in place, with no result record
// built beside it. The bytes are those of a PProtocol::BackResult with the
// same fields put under "req" of the same envelope.
//
// This is the one writer of the result's rows, for both builds: the Linux
// build hands the frame to the collector as it is, the Windows build hands
// over the record read back from it (ResultRecord).
//
// Threads: the strategy's thread. Errors: std::bad_alloc when there is no
// memory for the frame, std::length_error past 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "biz/BacktestIndicators.h"
#include "biz/BacktestResult.h"
#include "pipeprotocol/reply_server.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_backresult.h"

namespace VQApi {

// Everything of the result but the rows, which come from `days` and
// `figures` (one entry per snapshot; snapshots without a trading day are
// left out).
struct ResultParts {
  std::string user_token;
  std::string strategy_id;
  PProtocol::Indicator indicator;
  PProtocol::RunningPara run_para;
  std::int64_t finish_time = 0;
  std::int64_t elapsed = 0;
  const std::vector<PProtocol::LogInfo>* logs = nullptr;
};

// The frame of `head` (the hand-over's envelope) with the result under
// "req".
vqpipe::MsgHolder WriteResultFrame(envelope::Packet& head, const ResultParts& parts,
                                   const std::vector<PositionCash>& days, const BacktestFigures& figures);

// The same result as a record: the value WriteResultFrame writes, read back.
// Errors: those of WriteResultFrame, and std::bad_alloc for the record.
PProtocol::BackResult ResultRecord(const ResultParts& parts, const std::vector<PositionCash>& days,
                                   const BacktestFigures& figures);

}  // namespace VQApi
