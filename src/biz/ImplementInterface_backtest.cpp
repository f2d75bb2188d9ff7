// The backtest hand-off of the strategy runtime.
//
// RunBackTesting is where the backtest engine takes over the strategy's
// thread, once Run has set up the backtest account "DEFAULT": it loads the daily bars,
// replays them, settles the accounts, computes the indicators and hands the
// result over. Until that engine is built, the hand-off reports that no
// backtest can run and returns at once, so a backtest-mode run ends cleanly.
#include "biz/ImplementInterface.h"
#include "cutil/result_codes.h"
#include "loghelper/access_log.h"

namespace VQApi {

int ImplementInterface::RunBackTesting() {
  AccessLog(kLogError, "backtest is not available in this build");
  return kErrBacktestInit;
}

}  // namespace VQApi
