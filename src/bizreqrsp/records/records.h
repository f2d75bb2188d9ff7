// The public records of the native API: thirteen flat structures of numbers
// and fixed-length character arrays that the kit hands to strategies and
// callers (bars, ticks, orders, execution reports, accounts, cash, positions,
// calendars, indicators).
//
// A record owns no memory and has no virtual operation; records are copied by
// assignment or byte copy. Field order, widths and natural alignment are an
// interface between separately built libraries and must never change (the
// layout is pinned by static checks in records.cpp).
//
// Text fields hold a NUL-terminated text of at most N-1 bytes (GBK inside the
// core). Write them only through CopyText, which cuts an over-long text and
// always terminates the field. Times of orders, reports, cash, positions and
// indicators are int64 milliseconds since the epoch; bar times are double
// seconds since the epoch.
//
// Threads: none; a record belongs to whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One K-line bar.
struct Bar {
  char symbol[32];  // customer code, e.g. "SHSE.600000"
  double bob;       // bar begin, seconds since the epoch
  double eob;       // bar end, seconds since the epoch
  float open;
  float close;
  float high;
  float low;
  double volume;
  double amount;
  float pre_close;
  int64_t position;   // open position figure delivered with the bar
  char frequency[8];  // "1d", "5m", "15m", "30m", "60m", "1w", "1M", "1m", "1y"
};

// One bid/ask level of a tick.
struct Quote {
  float bid_price;
  int64_t bid_volume;
  float ask_price;
  int64_t ask_volume;
};

// One quote snapshot.
struct Tick {
  char symbol[32];
  double created_at;  // time field of the quote message, as double
  float price;
  float open;
  float high;
  float low;
  double cum_volume;
  double cum_amount;
  int64_t cum_position;
  double last_amount;
  int32_t last_volume;
  int32_t trade_type;  // 0 in every tick the kit builds
  Quote quotes[10];    // order-book levels, best first; unused levels are zero
};

// An order and its state.
struct Order {
  char strategy_id[64];
  char account_id[64];
  char account_name[64];
  char cl_ord_id[64];
  char order_id[64];
  char ex_ord_id[64];
  char symbol[32];
  int32_t side;             // 1 buy, 2 sell
  int32_t position_effect;  // 0 unspecified, 1 open, 2 close
  int32_t position_side;    // 1 long, 2 short
  int32_t order_type;
  int32_t order_duration;
  int32_t order_qualifier;
  int32_t order_src;
  int32_t status;  // 0 not placed, 3 filled, 5 cancelled, 8 rejected
  int32_t ord_rej_reason;
  char ord_rej_reason_detail[128];
  double price;
  double stop_price;
  int32_t order_style;  // 1 volume .. 6 target percent
  int64_t volume;
  double value;
  double percent;
  int64_t target_volume;
  double target_value;
  double target_percent;
  int64_t filled_volume;
  double filled_vwap;
  double filled_amount;
  double filled_commission;
  int64_t created_at;
  int64_t updated_at;
};

// One execution report.
struct ExecRpt {
  char strategy_id[64];
  char account_id[64];
  char account_name[64];
  char cl_ord_id[64];
  char order_id[64];
  char exec_id[64];
  char symbol[32];
  int32_t position_effect;
  int32_t side;
  int32_t ord_rej_reason;
  char ord_rej_reason_detail[128];
  int32_t exec_type;  // 15 trade
  double price;
  int64_t volume;
  double amount;
  double commission;
  double cost;
  int64_t created_at;
};

// The cash state of an account.
struct Cash {
  char account_id[64];
  char account_name[64];
  int32_t currency;
  double nav;  // the net asset value: equal to balance wherever that is set
  double pnl;
  double fpnl;
  double frozen;
  double order_frozen;
  double available;
  double balance;
  double cum_inout;
  double cum_trade;
  double cum_pnl;
  double cum_commission;
  double last_trade;
  double last_pnl;
  double last_commission;
  double last_inout;
  int32_t change_reason;
  char change_event_id[64];
  int64_t created_at;
  int64_t updated_at;
};

// One position of an account. The default constructor leaves every member
// uninitialised; clear the record before filling it.
struct Position {
  Position() {}

  char account_id[64];
  char account_name[64];
  char symbol[32];
  int32_t side;  // 1 long, 2 short
  int64_t volume;
  int64_t volume_today;
  double vwap;
  double amount;
  double price;
  double fpnl;
  double cost;
  int64_t order_frozen;
  int64_t order_frozen_today;
  int64_t available;
  int64_t available_today;
  double last_price;
  int64_t last_volume;
  int64_t last_inout;
  int32_t change_reason;
  char change_event_id[64];
  int32_t has_dividend;
  int64_t created_at;
  int64_t updated_at;
};

// An account of the strategy. The default constructor leaves every member
// uninitialised; clear the record before filling it.
struct Account {
  Account() {}

  char account_id[64];
  char account_name[64];
  char title[64];
  char intro[128];
  char comment[128];
  int32_t state;  // 2 for the backtest account "DEFAULT"
};

// A status change of an account.
struct AccountStatus {
  char account_id[64];
  char account_name[64];
  int32_t state;
  int32_t error_code;
  char error_msg[128];
};

// A run-time parameter of the strategy.
struct Parameter {
  char key[64];
  double value;
  double min;
  double max;
  char name[64];
  char intro[128];
  char group[64];
  bool readonly;
};

// The performance indicators of a backtest.
struct Indicator {
  char account_id[64];
  double pnl_ratio;
  double pnl_ratio_annual;
  double sharp_ratio;
  double max_drawdown;
  double risk_ratio;
  int32_t open_count;
  int32_t close_count;
  int32_t win_count;
  int32_t lose_count;
  double win_ratio;
  double alpha;
  double beta;
  double sortino_rate;
  double information_ratio;
  int64_t created_at;  // first day of the run, ms
  int64_t updated_at;  // last day of the run, ms
  double bench_ratio;
  double bench_annul_ratio;
  double win_amount;
  double loss_amount;
  double win_loss_ratio;
};

// One member of a plate or index. Readers may treat a pointer to the record
// as a pointer to its text.
struct Symbol {
  char symbol[32];
};

// One trading day as "%Y-%m-%d". Readers may treat a pointer to the record
// as a pointer to its text.
struct TradingDate {
  char date[36];
};

namespace VQApi {

// Copies at most capacity-1 bytes of text (length bytes, or up to its NUL
// when length is npos) into field and terminates it. A null text clears the
// field. capacity must be at least 1.
void CopyText(char* field, std::size_t capacity, const char* text, std::size_t length = std::string::npos);

template <std::size_t N>
inline void CopyText(char (&field)[N], const char* text) {
  CopyText(field, N, text);
}

template <std::size_t N>
inline void CopyText(char (&field)[N], const std::string& text) {
  CopyText(field, N, text.data(), text.size());
}

// The text a fixed field holds: up to its terminator, never past the field
// (a field without one gives all N bytes).
template <std::size_t N>
inline std::string FieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

}  // namespace VQApi
