#include "market_peer/result_csv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cutil/encoder.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vqexample {

namespace {

std::string Number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Money(double value) { return Number("%.2f", value); }
std::string Ratio(double value) { return Number("%.6f", value); }

// A CSV field: quoted, with quotes doubled, when it holds a separator.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Word(int value, int first, const char* first_word, const char* second_word) {
  if (value == first) return first_word;
  if (value == first + 1) return second_word;
  return std::to_string(value);
}

std::string Status(int status) {
  if (status == 3) return "filled";
  if (status == 8) return "rejected";
  return std::to_string(status);
}

std::string BaseName(const PProtocol::BackResult& result) {
  std::string name = result.strategy_id.empty() ? "strategy" : Utf8(result.strategy_id);
  // The characters of a UTF-8 text (bytes from 0x80 up) stay; a GBK text
  // that would not convert keeps none of its own bytes.
  const bool utf8 = name != result.strategy_id || vqbase::Encoder::IsAscii(name.data(), name.size());
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (utf8 && static_cast<unsigned char>(c) >= 0x80);
    if (!plain) c = '_';
  }
  const std::time_t seconds = static_cast<std::time_t>(result.finish_time / 1000);
  struct tm local {};
  char stamp[32] = "00000000-000000";
  if (localtime_r(&seconds, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return name + "-" + stamp;
}

// The stamp duty charged on every sale, as a share of its amount; the
// backtest adds it to the account's cumulative commission, apart from the
// order's own commission.
constexpr double kSaleTaxRate = 0.001;

// Creates `path` as a new empty file: false when a file of that name is
// there already (or cannot be made). Another writer, in this process or
// another, never gets the same name.
bool CreateNew(const std::string& path) {
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  _close(fd);
#else
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
#endif
  return true;
}

// Claims the two file names of a new result: "<base>-days.csv" and
// "<base>-orders.csv", else "<base>-2-...", "<base>-3-..." and so on, the
// first pair of which neither file exists. False with `error` when no name
// can be made.
bool ClaimNames(const std::string& base, ResultFiles& files, std::string& error) {
  constexpr int kAttempts = 10000;
  for (int n = 1; n <= kAttempts; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (!CreateNew(name + "-days.csv")) continue;
    if (CreateNew(name + "-orders.csv")) {
      files.days = name + "-days.csv";
      files.orders = name + "-orders.csv";
      return true;
    }
    std::error_code ignored;
    std::filesystem::remove(name + "-days.csv", ignored);
  }
  error = "cannot make new files named " + base + "-days.csv (or with a number up to " +
          std::to_string(kAttempts) + ")";
  return false;
}

// Writes `text` to `path` whole; on failure removes the file.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    if (out && out.flush()) return true;
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  error = "cannot write " + path;
  return false;
}

}  // namespace

std::string Utf8(const std::string& gbk) {
  if (vqbase::Encoder::IsAscii(gbk.data(), gbk.size())) return gbk;
  try {  // only a converter that cannot be opened throws
    return vqbase::Encoder::gbk2utf8(gbk);
  } catch (const std::exception&) {
    return gbk;
  }
}

bool WriteResultCsv(const PProtocol::BackResult& result, const std::string& folder, ResultFiles& files,
                    std::string& error) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made || !std::filesystem::is_directory(folder)) {
    error = "cannot make the folder " + folder + (made ? ": " + made.message() : std::string());
    return false;
  }
  const std::string base = (std::filesystem::path(folder) / BaseName(result)).string();

  std::string days = "date,balance,nav,pnl_ratio,bench_ratio,drawdown\n";
  std::string orders =
      "date,order_id,symbol,side,position_effect,status,volume,price,amount,commission,tax\n";
  std::size_t order_rows = 0;
  double peak = 0;
  for (const PProtocol::OnedayInfo& day : result.days) {
    peak = std::max(peak, day.pnl_ratio);
    days += Field(day.trade_date) + "," + Money(day.cash.balance) + "," + Money(day.cash.nav) + "," +
            Ratio(day.pnl_ratio) + "," + Ratio(day.bench_pnl_ratio) + "," + Ratio(peak - day.pnl_ratio) +
            "\n";
    for (const PProtocol::Order& order : day.orders) {
      const double tax = order.side == 2 ? order.filled_amount * kSaleTaxRate : 0.0;
      orders += Field(day.trade_date) + "," + Field(order.order_id) + "," + Field(order.symbol) + "," +
                Word(order.side, 1, "buy", "sell") + "," + Word(order.position_effect, 1, "open", "close") +
                "," + Status(order.status) + "," + std::to_string(order.volume) + "," + Money(order.price) +
                "," + Money(order.filled_amount) + "," + Money(order.filled_commission) + "," + Money(tax) +
                "\n";
      ++order_rows;
    }
  }
  ResultFiles written;
  if (!ClaimNames(base, written, error)) return false;
  written.day_rows = result.days.size();
  written.order_rows = order_rows;
  if (!WriteFile(written.days, days, error)) {
    std::error_code ignored;
    std::filesystem::remove(written.orders, ignored);
    return false;
  }
  if (!WriteFile(written.orders, orders, error)) {
    std::error_code ignored;
    std::filesystem::remove(written.days, ignored);
    return false;
  }
  files = written;
  return true;
}

}  // namespace vqexample
