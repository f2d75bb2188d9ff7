// A moving-average crossover strategy on daily bars, written against the
// native API: the strategy of examples/ma_crossover.py as a C++ program.
//
// For each stock it watches a short and a long moving average of the
// closes: when the short one crosses above the long one it buys a lot, when
// it crosses back below it sells what it holds. After the backtest it prints
// the performance indicator and a short summary of its orders and final
// positions.
//
//   ma_crossover_native [<server address> <result pipe>]
//
// On Linux the two addresses are required: the market-data server the kit
// asks (set_serv_addr) and the collector of the finished result (set_pipe),
// for instance those of examples/market_peer. On Windows the program runs
// beside vqsdk.dll, which starts the local data server and the quote relay
// from its own folder and hands the result to the local client pipe and the
// data server's store; the addresses are not used there.
//
// Exit status: 0 after a backtest whose indicator came back, 1 otherwise,
// 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "biz/Strategy.h"

namespace {

const char* const kSymbols[] = {"SH.600000", "SH.600036", "SZ.000001", "SZ.000002"};
const char kStart[] = "2020-03-02";
const char kEnd[] = "2020-11-30";
constexpr double kCash = 1000000.0;
constexpr double kCommission = 0.0003;
constexpr std::size_t kShort = 5;
constexpr std::size_t kLong = 20;
constexpr int kLot = 1000;

constexpr int kBuy = 1;
constexpr int kSell = 2;
constexpr int kOpen = 1;
constexpr int kClose = 2;
constexpr int kMarketOrder = 1;
constexpr int kByVolume = 1;
constexpr int kFilled = 3;

class MovingAverageCrossover : public Strategy {
 public:
  void on_bar(Bar* bar) override {
    std::deque<double>& closes = closes_[bar->symbol];
    closes.push_back(bar->close);
    if (closes.size() > kLong + 1) closes.pop_front();
    if (closes.size() <= kLong) return;
    const double before = Average(closes, kShort, kLong) - Average(closes, kLong, kLong);
    const double now = Average(closes, kShort, kLong + 1) - Average(closes, kLong, kLong + 1);
    if (before <= 0 && 0 < now && Held(bar->symbol) == 0) {
      Place(bar->symbol, kBuy, kOpen, kLot);
    } else if (before >= 0 && 0 > now) {
      const long long available = Held(bar->symbol);
      if (available > 0) Place(bar->symbol, kSell, kClose, available);
    }
  }

  void on_backtest_finished(Indicator* indicator) override {
    indicator_ = *indicator;
    finished_ = true;
  }

  bool finished() const { return finished_; }
  const Indicator& indicator() const { return indicator_; }
  const std::vector<Order>& orders() const { return orders_; }

 private:
  // The mean of the `window` closes that end before index `end`, summed
  // from the oldest on.
  static double Average(const std::deque<double>& closes, std::size_t window, std::size_t end) {
    double sum = 0;
    for (std::size_t i = end - window; i < end; ++i) sum += closes[i];
    return sum / static_cast<double>(window);
  }

  long long Held(const char* symbol) {
    long long available = 0;
    if (DataArray<Position>* positions = get_position("DEFAULT")) {
      for (int i = 0; i < positions->count(); ++i) {
        if (std::strcmp(positions->at(i).symbol, symbol) == 0) available = positions->at(i).available;
      }
      positions->release();
    }
    return available;
  }

  void Place(const char* symbol, int side, int effect, long long volume) {
    Order order{};
    std::snprintf(order.symbol, sizeof order.symbol, "%s", symbol);
    order.volume = volume;
    order.side = side;
    order.position_effect = effect;
    order.order_type = kMarketOrder;
    order.order_style = kByVolume;
    orders_.push_back(place_order(order));
  }

  std::map<std::string, std::deque<double>> closes_;
  std::vector<Order> orders_;
  Indicator indicator_{};
  bool finished_ = false;
};

void PrintSummary(MovingAverageCrossover& strategy) {
  const Indicator& ind = strategy.indicator();
  std::printf("Indicator:\n");
  std::printf("  return %.2f%%, annualised %.2f%%, max drawdown %.2f%%, Sharpe %.2f\n", ind.pnl_ratio * 100,
              ind.pnl_ratio_annual * 100, ind.max_drawdown * 100, ind.sharp_ratio);
  std::printf("  positions opened %d, closed %d; %d won, %d lost\n", ind.open_count, ind.close_count,
              ind.win_count, ind.lose_count);
  int filled = 0;
  for (const Order& order : strategy.orders()) filled += order.status == kFilled ? 1 : 0;
  std::printf("Orders: %zu placed, %d filled\n", strategy.orders().size(), filled);
  std::printf("Final positions:\n");
  int held = 0;
  if (DataArray<Position>* positions = strategy.get_position("DEFAULT")) {
    for (int i = 0; i < positions->count(); ++i) {
      const Position& p = positions->at(i);
      std::printf("  %s: %lld shares at %.2f\n", p.symbol, static_cast<long long>(p.volume), p.vwap);
      ++held;
    }
    positions->release();
  }
  if (held == 0) std::printf("  none\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  const bool addresses_ok = argc == 1;
#else
  const bool addresses_ok = argc == 3;
#endif
  if (!addresses_ok) {
    std::fprintf(stderr, "usage: %s%s\n", argv[0],
#ifdef _WIN32
                 ""
#else
                 " <server address> <result pipe>"
#endif
    );
    return 2;
  }
  MovingAverageCrossover strategy;
  if (argc == 3) {
    set_serv_addr(argv[1]);
    set_pipe(argv[2]);
  }
  strategy.set_mode(2);  // backtest
  strategy.set_strategy_id("ma_crossover");
  // Cache mode 1: daily bars by date, asked of the server.
  strategy.set_backtest_config(kStart, kEnd, kCash, kCommission, 0.0, 0, 1);
  std::string symbols;
  for (const char* symbol : kSymbols) symbols += (symbols.empty() ? "" : ",") + std::string(symbol);
  strategy.subscribe(symbols.c_str(), "1d", false);

  std::printf("Moving-average crossover (MA%zu/MA%zu), %s to %s, %s\n", kShort, kLong, kStart, kEnd,
              symbols.c_str());
  std::fflush(stdout);
  const int status = strategy.run();
  if (status != 0 || !strategy.finished()) {
    std::fprintf(stderr, "the backtest ended with %d and %s indicator\n", status,
                 strategy.finished() ? "an" : "no");
    return 1;
  }
  PrintSummary(strategy);
  return 0;
}
