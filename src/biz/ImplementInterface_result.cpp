// The end of a backtest: the indicators from the daily snapshots and the
// benchmark, on_backtest_finished, the result record (run parameters, one
// row per day, indicators, the backtest log) and its hand-over: to the
// result collector on the master pipe, or in the Windows build to the local
// client pipe and into the store of the local data server. The hand-over's
// status is the peers' concern: those calls log their own failures.
//
// The result is written once, straight into the frame handed to the
// collector (ResultFrame.h); the Windows build hands over the record read
// back from that frame. Logging stays up for the process afterwards.
#include <exception>
#include <string>

#include "biz/BacktestIndicators.h"
#include "biz/ImplementInterface.h"
#include "biz/RecordConvert.h"
#include "biz/ResultFrame.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/util_time.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/PProtocolQry.h"

namespace VQApi {

using BaseUtilT::DateTimeCutDay;
using BaseUtilT::getmillisectime;
using BaseUtilT::StrToDatetime;

namespace {

// "回测结束" in GBK.
constexpr char kBacktestDone[] = "\xBB\xD8\xB2\xE2\xBD\xE1\xCA\xF8";

// The hand-over a failure to write the result is logged under.
#ifdef _WIN32
constexpr char kHandOver[] = "PushBackresultToClient: ";
#else
constexpr char kHandOver[] = "PushBackresultToMaster: ";
#endif

}  // namespace

void ImplementInterface::FinishBacktest(int64_t started_ms) {
  BacktestFigures figures = ComputeBacktestFigures(backtest_result.days, replay.BenchBars(),
                                                   running_para.initial_cash, shared_cash->account_id);
  on_backtest_finished(&figures.indicator);
  if (RunEnded()) return;  // nothing is handed over as a result

  PProtocolDeal deal(TermCaller{user_token, strategy_id,
                                user_api != nullptr ? user_api->get_pc_client_pipe() : std::string()});
  ResultParts parts;
  parts.user_token = user_token;
  parts.strategy_id = strategy_id;
  parts.indicator = IndicatorToPProtocolInd(figures.indicator);
  parts.run_para = RunParaToPProtocolRunPara(running_para);
  parts.elapsed = getmillisectime() - started_ms;
  AccessLog(kLogInfo, "It took  " + std::to_string(parts.elapsed) + " milisec.");
  parts.finish_time = getmillisectime();
  parts.logs = &log_list;
  try {
#ifdef _WIN32
    // The local client and the store take the record: the one the frame
    // holds, read back.
    const PProtocol::BackResult result = ResultRecord(parts, backtest_result.days, figures);
    delete deal.PushBackresultToClient(result);
    delete deal.InsertBackResult(user_token, strategy_id, result);
#else
    // The rows go from the snapshots straight into the hand-over's frame.
    envelope::Packet head = deal.MasterResultHead();
    deal.PushBackresultToMaster(WriteResultFrame(head, parts, backtest_result.days, figures));
#endif
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string(kHandOver) + e.what());
  }
  AccessLog(kLogInfo, kBacktestDone);
}

}  // namespace VQApi
