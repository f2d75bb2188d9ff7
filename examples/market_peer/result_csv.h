// Writes a backtest result that the example's collector received as two CSV
// files a user can open in a spreadsheet or plot:
// - "<name>-days.csv": one row per trading day of the result, in its order:
//   date, balance, nav, pnl_ratio, bench_ratio, drawdown. balance and nav are
//   the day-end cash record's; pnl_ratio and bench_ratio the strategy's and
//   the benchmark's return since the start as of that day; drawdown the fall
//   of pnl_ratio from its highest value so far (0 at the start), the measure
//   whose largest value is the indicator's max_drawdown.
// - "<name>-orders.csv": one row per order of every day (a filled order is
//   its execution: the backtest fills every order whole, at once; orders it
//   refused are not in the result):
//   date, order_id, symbol, side ("buy", "sell"), position_effect ("open",
//   "close"), status ("filled", "rejected"; other values as numbers), volume
//   and price (the fill price for a filled order), amount (volume times
//   price), commission (the order's commission alone, as the result carries
//   it) and tax (the stamp duty of a sale, 0.1% of its amount, 0 for a buy).
//   The backtest adds commission and tax alike to the day-end cash record's
//   cum_commission, so each day's balance moves by the amounts, the
//   commissions and the taxes of its orders.
// <name> is the result's strategy id in UTF-8 (it arrives in GBK; ASCII
// characters other than letters, digits, "-" and "_" become "_", other
// characters stay as they are; "strategy" when empty) followed by the local
// time of its finish_time as "YYYYmmdd-HHMMSS". A file is never written
// over: when a file of that name is there already (another result that
// finished in the same second, in this process or another), the name takes
// "-2", "-3" ... before "-days.csv" and "-orders.csv", the first number for
// which neither file exists; the files are created new, so two writers
// never share a name. Texts are UTF-8; a field holding a comma, quote or
// line break is quoted.
//
// Threads: any; the function keeps no state. Errors: false with `error`
// naming the file when the folder cannot be made or a file not written;
// both files are then removed.
#pragma once

#include <cstddef>
#include <string>

#include "wire/BaseStreamO.h"

namespace vqexample {

struct ResultFiles {
  std::string days;    // path of the daily rows
  std::string orders;  // path of the order rows
  std::size_t day_rows = 0;
  std::size_t order_rows = 0;
};

// A GBK text of a result in UTF-8 (a pair of bytes that is not GBK becomes a
// blank); the text as it is when no converter can be opened.
std::string Utf8(const std::string& gbk);

// Creates `folder` (and its parents) when missing and writes both files.
bool WriteResultCsv(const PProtocol::BackResult& result, const std::string& folder, ResultFiles& files,
                    std::string& error);

}  // namespace vqexample
