// The example collector's CSV files of a backtest result: one row per day
// and one per order, file names, quoting, GBK texts and failures to write.
#include "market_peer/result_csv.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

// Builds one day of a result. Cash balance and nav take the same amount, so those two CSV columns
// are equal in the expected rows. The ratios are fractions measured from the first day: 1030000
// against 1000000 is 0.03.
PProtocol::OnedayInfo Day(const std::string& date, double balance, double pnl_ratio, double bench_ratio) {
  PProtocol::OnedayInfo day;
  day.trade_date = date;
  day.cash.balance = balance;
  day.cash.nav = balance;
  day.pnl_ratio = pnl_ratio;
  day.bench_pnl_ratio = bench_ratio;
  return day;
}

// Builds an order as a result carries it. No date is set here, because an order's date in the CSV
// comes from the day that holds it.
PProtocol::Order Order(const std::string& id, const std::string& symbol, int side, int effect, int status,
                       long long volume, double price, double commission) {
  PProtocol::Order order;
  order.order_id = id;
  order.symbol = symbol;
  order.side = side;
  order.position_effect = effect;
  order.status = status;
  order.volume = volume;
  order.price = price;
  // Just a filled order (status 3) gets fill figures, with the amount as price times volume: 10.5
  // * 1000 = 10500. The rejected order (status 8) keeps its ordered volume of 500 but shows zero
  // amount and commission.
  if (status == 3) {
    order.filled_volume = volume;
    order.filled_vwap = price;
    order.filled_amount = price * static_cast<double>(volume);
    order.filled_commission = commission;
  }
  return order;
}

// Reads a file as lines without their newlines. A file that can't be opened gives an empty vector,
// so a size check also catches a missing file.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes up a path only and creates nothing there, so the writer has to make the folder itself.
std::string Folder(const std::string& name) { return vqtest::TempHome() + "/" + vqtest::UniqueName(name); }

TEST(ResultCsv, OneRowPerDayAndPerOrder) {
  PProtocol::BackResult result;
  result.strategy_id = "ma/cross over";
  result.finish_time = 1600000000000LL;  // 2020-09-13 20:26:40 in Shanghai
  result.days = {Day("2020-03-02", 1000000, 0, 0), Day("2020-03-03", 990000, -0.01, 0.002),
                 Day("2020-03-04", 1030000, 0.03, 0.004), Day("2020-03-05", 1010000, 0.01, -0.001)};
  result.days[1].orders = {Order("2", "SH.600000", 1, 1, 3, 1000, 10.5, 5)};
  result.days[3].orders = {Order("3", "SH.600000", 2, 2, 3, 1000, 11.25, 5.5),
                           Order("4", "SZ.000001", 2, 2, 8, 500, 0, 0)};
  // A field holding a comma is quoted.
  result.days[2].trade_date = "2020-03-04, Wed";

  // Two levels that the test never creates, so the writer must make the parent folder as well.
  const std::string folder = Folder("results") + "/nested";
  vqexample::ResultFiles files;
  std::string error;
  ASSERT_TRUE(vqexample::WriteResultCsv(result, folder, files, error)) << error;

  EXPECT_EQ(files.days, folder + "/ma_cross_over-20200913-202640-days.csv");
  EXPECT_EQ(files.orders, folder + "/ma_cross_over-20200913-202640-orders.csv");
  EXPECT_EQ(files.day_rows, 4u);
  EXPECT_EQ(files.order_rows, 3u);
  // Drawdown is the highest pnl_ratio so far minus the day's own: 0 - (-0.01) = 0.01 on the second
  // day, 0 at the new high of 0.03, then 0.03 - 0.01 = 0.02. Taken from the balances, the last one
  // would be 20000 / 1030000, about 0.0194.
  const std::vector<std::string> days = {
      "date,balance,nav,pnl_ratio,bench_ratio,drawdown",
      "2020-03-02,1000000.00,1000000.00,0.000000,0.000000,0.000000",
      "2020-03-03,990000.00,990000.00,-0.010000,0.002000,0.010000",
      "\"2020-03-04, Wed\",1030000.00,1030000.00,0.030000,0.004000,0.000000",
      "2020-03-05,1010000.00,1010000.00,0.010000,-0.001000,0.020000",
  };
  EXPECT_EQ(Lines(files.days), days);
  // The tax is worked out by the writer, since the orders built above carry none: the sale of
  // 11250.00 shows 11.25, a thousandth of it, while the purchase and the rejected sale show 0.00.
  const std::vector<std::string> orders = {
      "date,order_id,symbol,side,position_effect,status,volume,price,amount,commission,tax",
      "2020-03-03,2,SH.600000,buy,open,filled,1000,10.50,10500.00,5.00,0.00",
      "2020-03-05,3,SH.600000,sell,close,filled,1000,11.25,11250.00,5.50,11.25",
      "2020-03-05,4,SZ.000001,sell,close,rejected,500,0.00,0.00,0.00,0.00",
  };
  EXPECT_EQ(Lines(files.orders), orders);
}

// The strategy id arrives in GBK; the files are named by it in UTF-8, the
// ASCII characters a file name should not hold made "_".
TEST(ResultCsv, FilesAreNamedByTheStrategyIdInUtf8) {
  struct Case {
    const char* id;    // as the result carries it (GBK)
    const char* name;  // the files' name before the time (UTF-8)
  };
  // The last id is written as two literals because a hex escape takes in every hex digit after it,
  // so "ab" would become part of the second \xFF. Its bad pair becomes one blank, and that blank
  // one "_".
  const Case cases[] = {
      {"ma_crossover", "ma_crossover"},
      {"ma/cross over", "ma_cross_over"},
      {"", "strategy"},
      // "均值回归策略"
      {"\xBE\xF9\xD6\xB5\xBB\xD8\xB9\xE9\xB2\xDF\xC2\xD4",
       "\xE5\x9D\x87\xE5\x80\xBC\xE5\x9B\x9E\xE5\xBD\x92\xE7\xAD\x96\xE7\x95\xA5"},
      // "策略 v2/α"
      {"\xB2\xDF\xC2\xD4 v2/\xA6\xC1", "\xE7\xAD\x96\xE7\x95\xA5_v2_\xCE\xB1"},
      // A pair of bytes that is not GBK reads as a blank.
      {"\xFF\xFF"
       "ab",
       "_ab"},
  };
  // The cases share a folder and a finish time, so their expected names must all differ; a
  // repeated name would get a number added and fail the comparison.
  const std::string folder = Folder("names");
  for (const Case& c : cases) {
    PProtocol::BackResult result;
    result.strategy_id = c.id;
    result.finish_time = 1600000000000LL;  // 2020-09-13 20:26:40 in Shanghai
    vqexample::ResultFiles files;
    std::string error;
    ASSERT_TRUE(vqexample::WriteResultCsv(result, folder, files, error)) << error;
    EXPECT_EQ(files.days, folder + "/" + c.name + "-20200913-202640-days.csv") << c.id;
    EXPECT_EQ(files.orders, folder + "/" + c.name + "-20200913-202640-orders.csv") << c.id;
    EXPECT_TRUE(std::filesystem::exists(files.days)) << files.days;
  }
}

// A parameter sweep: the same set-up backtested with three volumes, each
// result finishing in the same second. Each keeps files of its own, and the
// paths given are the files holding it.
PProtocol::BackResult SweepResult(long long volume) {
  PProtocol::BackResult result;
  result.strategy_id = "sweep";
  result.finish_time = 1600000000000LL;
  result.days = {Day("2020-03-03", 1000000, 0, 0)};
  // The volume is the one thing that differs between sweep results, so it tells whose orders a
  // file holds.
  result.days[0].orders = {Order("2", "SH.600000", 1, 1, 3, volume, 10.5, 5)};
  return result;
}

// Returns the volume column (index 6) of a file with a header and exactly one order, or "" for any
// other shape. It splits at plain commas, which works because no field of a sweep row is quoted.
std::string VolumeOf(const std::string& orders_file) {
  const std::vector<std::string> lines = Lines(orders_file);
  if (lines.size() != 2) return "";
  std::vector<std::string> fields;
  std::stringstream row(lines[1]);
  for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
  return fields.size() > 6 ? fields[6] : "";
}

TEST(ResultCsv, ResultsOfTheSameSecondInOneProcessEachKeepTheirFiles) {
  const std::string folder = Folder("sweep");
  std::set<std::string> paths;
  std::vector<vqexample::ResultFiles> written;
  for (long long volume : {100LL, 1000LL, 10000LL}) {
    vqexample::ResultFiles files;
    std::string error;
    ASSERT_TRUE(vqexample::WriteResultCsv(SweepResult(volume), folder, files, error)) << error;
    paths.insert(files.days);
    paths.insert(files.orders);
    written.push_back(files);
  }
  EXPECT_EQ(paths.size(), 6u);
  // The first result gets the plain name; a later one gets a number before the kind, "-2" for the
  // second.
  EXPECT_EQ(written[0].days, folder + "/sweep-20200913-202640-days.csv");
  EXPECT_EQ(written[1].orders, folder + "/sweep-20200913-202640-2-orders.csv");
  const char* volumes[] = {"100", "1000", "10000"};
  // The files are read back only after all three writes, so one overwritten by a later result
  // would show the wrong volume.
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(VolumeOf(written[i].orders), volumes[i]) << written[i].orders;
    EXPECT_EQ(Lines(written[i].days).size(), 2u) << written[i].days;
  }
}

// Runners started at once in one folder: every process's result keeps its
// own pair of files.
TEST(ResultCsv, ResultsOfTheSameSecondInSeveralProcessesEachKeepTheirFiles) {
  const std::string folder = Folder("runners");
  constexpr int kProcesses = 4;
  // The pipe is a starting gate: nothing is ever written to it, and the children wait in read
  // until its last write end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child must close its inherited write end, or its own copy would keep the pipe open and
      // its read would never return.
      close(gate[1]);
      char go;
      const bool started = read(gate[0], &go, 1) == 0;  // all start when the pipe closes
      vqexample::ResultFiles files;
      std::string error;
      // The outcome travels in the exit code, since a failed check in a child would not reach the
      // parent's test. _exit skips the exit handlers and buffered output copied from the parent.
      _exit(started && vqexample::WriteResultCsv(SweepResult(100 + i), folder, files, error) ? 0 : 1);
    }
    children.push_back(child);
  }
  close(gate[0]);
  // Closing the parent's write end, after every fork, is what lets the children go.
  close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> volumes;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Every entry is counted, so a stray file left beside the four pairs would fail the test too.
    ++files;
    const std::string path = entry.path().string();
    // "-orders.csv" is 11 characters long.
    if (path.size() > 11 && path.compare(path.size() - 11, 11, "-orders.csv") == 0)
      volumes.insert(VolumeOf(path));
  }
  EXPECT_EQ(files, 2u * kProcesses);
  EXPECT_EQ(volumes, (std::set<std::string>{"100", "101", "102", "103"}));
}

TEST(ResultCsv, EmptyResultHasHeadersOnly) {
  PProtocol::BackResult result;  // no strategy id, no days
  const std::string folder = Folder("empty");
  vqexample::ResultFiles files;
  std::string error;
  ASSERT_TRUE(vqexample::WriteResultCsv(result, folder, files, error)) << error;
  // rfind from position 0 tests for a prefix. The time after it is left unchecked because this
  // result sets no finish time.
  EXPECT_EQ(std::filesystem::path(files.days).filename().string().rfind("strategy-", 0), 0u) << files.days;
  EXPECT_EQ(Lines(files.days).size(), 1u);
  EXPECT_EQ(Lines(files.orders).size(), 1u);
  EXPECT_EQ(files.day_rows, 0u);
}

TEST(ResultCsv, FolderThatCannotBeMadeFailsWithItsName) {
  const std::string blocker = Folder("blocker");
  // The temporary stream closes at the end of this statement, so a plain file already stands where
  // the parent folder is needed.
  std::ofstream(blocker) << "a file where the folder should be";
  PProtocol::BackResult result;
  result.days = {Day("2020-03-02", 1, 0, 0)};
  vqexample::ResultFiles files;
  std::string error;
  EXPECT_FALSE(vqexample::WriteResultCsv(result, blocker + "/results", files, error));
  EXPECT_NE(error.find(blocker + "/results"), std::string::npos) << error;
  // After a failure no path is reported, so a caller can't take a file for written.
  EXPECT_TRUE(files.days.empty());
}

}  // namespace
