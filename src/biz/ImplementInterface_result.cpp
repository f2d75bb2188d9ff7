// The end of a backtest: the indicators from the daily snapshots and the
// benchmark, on_backtest_finished, the result record (run parameters, one
// row per day, indicators, the backtest log) and its hand-over: to the
// result collector on the master pipe, or in the Windows build to the local
// client pipe and into the store of the local data server. The hand-over's
// status is the peers' concern: those calls log their own failures.
//
// On Linux the result is written once, straight into the frame handed to
// the collector (ResultFrame.h). Logging stays up for the process
// afterwards.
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

}  // namespace

void ImplementInterface::FinishBacktest(int64_t started_ms) {
  BacktestFigures figures = ComputeBacktestFigures(backtest_result.days, bench_bars,
                                                   running_para.initial_cash, shared_cash->account_id);
  on_backtest_finished(&figures.indicator);
  if (RunEnded()) return;  // nothing is handed over as a result

  PProtocolDeal deal(TermCaller{user_token, strategy_id,
                                user_api != nullptr ? user_api->get_pc_client_pipe() : std::string()});
#ifdef _WIN32
  PProtocol::BackResult result;
  result.user_token = user_token;
  result.strategy_id = strategy_id;
  result.indicator = IndicatorToPProtocolInd(figures.indicator);
  result.run_para = RunParaToPProtocolRunPara(running_para);
  result.days.reserve(backtest_result.days.size());
  for (size_t j = 0; j < backtest_result.days.size(); ++j) {
    const PositionCash& snapshot = backtest_result.days[j];
    if (snapshot.trading_day.empty()) continue;
    PProtocol::OnedayInfo row;
    row.positions.reserve(snapshot.positions.size());
    row.orders.reserve(snapshot.orders.size());
    for (const HeldPosition& position : snapshot.positions) {
      if (position.volume > 0) row.positions.push_back(PosToPProtocolPos(position.Record()));
    }
    for (const Order& order : snapshot.orders) row.orders.push_back(OrderToPProtocolOrder(order));
    row.cash = CashToPProtocolCash(snapshot.cash);
    row.trade_date = snapshot.trading_day;
    const BacktestFigures::Day& day = figures.days[j];
    row.pnl_ratio = day.pnl_ratio;
    row.pnl_ratio_annual = day.pnl_ratio_annual;
    row.bench_pnl_ratio = day.bench_ratio;
    row.bench_pnl_ratio_annual = day.bench_ratio_annual;
    row.day_return = figures.strategy_returns[j];
    row.bench_day_return = figures.bench_returns[j];
    result.days.push_back(std::move(row));
  }
  const int64_t elapsed = getmillisectime() - started_ms;
  AccessLog(kLogInfo, "It took  " + std::to_string(elapsed) + " milisec.");
  result.elapsed = elapsed;
  result.finish_time = getmillisectime();
  result.logs = log_list;
  delete deal.PushBackresultToClient(result);
  delete deal.InsertBackResult(user_token, strategy_id, result);
#else
  // The rows go from the snapshots straight into the hand-over's frame.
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
    envelope::Packet head = deal.MasterResultHead();
    deal.PushBackresultToMaster(WriteResultFrame(head, parts, backtest_result.days, figures));
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string("PushBackresultToMaster: ") + e.what());
  }
#endif
  AccessLog(kLogInfo, kBacktestDone);
}

}  // namespace VQApi
