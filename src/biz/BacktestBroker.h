// VQApi::BacktestBroker: the fill model of the backtest. It turns an order
// into a fill or a refusal and books the fill into an account; the runtime
// keeps what is not the model's: the run mode, finding the account and the
// day's bar, loading the bars of a symbol not yet subscribed, the clock, the
// log and the strategy's callbacks.
//
// - Sizing (Size): an order given as an amount, a share of the balance or a
//   target (styles 2 to 6) becomes a quantity in whole trading units (100
//   for the stocks of Shanghai and Shenzhen, else 1) at the close that
//   prices it. A target above the position buys the difference; one at or
//   below it sells the difference back (the opposite side, effect close).
//   Amounts are compared with the position's market value at that close.
// - The checks: the order's fields (CheckFields: its style, side, position
//   effect or position side, and the quantity field of its style), the
//   symbol and the volume (CheckInput), that the day has a bar of the
//   symbol, then what the book will do with the order, whatever position
//   effect it names (inside Execute): a buy that opens needs the cash
//   available, a sell that closes the quantity available (T+1); a buy that
//   would close and a sell that would open are refused.
// - Order entry (Enter) takes an order through all of it in that sequence,
//   asking the runtime's desk for the closes that size and fill it. It is
//   the one way in: the steps themselves are private.
// - The fill (Execute): whole, at once, at the close; commission = amount x
//   the run's commission ratio, at least 5.0; order and exchange-order ids
//   from this broker's counters.
// - The booking (Book): the filled order into the account's book, then its
//   trade report, which moves the position and the cash. The listener hears
//   of the order before the book changes and of the report after.
//
// Refusals come back as texts (GBK, ending with a line end) with the kind of
// reason (Why), never as exceptions; an order that is refused leaves the
// book untouched.
//
// Ownership: the run's settings and strategy id are borrowed from the
// runtime and must outlive the broker; accounts, cash records and listeners
// are borrowed for the call.
//
// Threads: the strategy's thread (order entry runs from its callbacks); the
// id counters alone are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "biz/AccountMgr.h"
#include "biz/StrategyPara.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

class BacktestBroker {
 public:
  // Order statuses of the backtest.
  static constexpr int kNotPlaced = 0;
  static constexpr int kFilled = 3;
  static constexpr int kCancelled = 5;
  static constexpr int kRejected = 8;
  // 3, 4, 5, 8 and 12: cancelling such an order changes nothing.
  static bool IsFinal(int status);

  // The kind of reason an order was refused for; a run counts its
  // refusals by it.
  enum class Why { kNone, kField, kSymbol, kVolume, kNoBar, kCash, kAvailable, kBuyClose, kSellOpen };
  // The reason in English words, as a run's count of refusals names it.
  static const char* WhyText(Why why);
  // A refusal: its kind and its text (GBK); kNone and "" for none.
  struct Refusal {
    Why why = Why::kNone;
    std::string text;
    bool refused() const { return why != Why::kNone; }
  };

  // What order entry asks of the runtime on the way (Enter): the runtime
  // finds the bars, loads a symbol not yet subscribed and writes the log
  // lines of these steps.
  class Desk {
   public:
    // The close that sizes an order of style 2 to 6: that of the symbol's
    // bar of the current day; false when there is none.
    virtual bool SizingClose(const Order& order, double& close) = 0;
    // The order of a quantity has passed the input checks and is about to
    // be checked against the book: the close it fills at; false when the
    // day has no bar of the symbol.
    virtual bool FillingClose(const Order& order, float& close) = 0;

   protected:
    ~Desk() = default;
  };

  // What came of an order through Enter.
  struct Entry {
    // The filled order (status 3); the refused one (status 8, the refusal
    // as its detail); or, when sizing left nothing to place, the request
    // as given (status 0).
    Order order;
    Refusal refusal;
    // The refusal is of the request itself (its fields, or no bar to size
    // it), before an order of a quantity was made for it.
    bool of_request = false;
  };

  // Hears of a fill while it is booked; the calls may place further orders.
  class Listener {
   public:
    // The filled order is in the book; the position and the cash are not
    // changed yet.
    virtual void OrderFilled(Order& order) = 0;
    // The trade report is booked: the position and the cash have changed.
    virtual void TradeBooked(ExecRpt& report) = 0;

   protected:
    ~Listener() = default;
  };

  BacktestBroker(const StrategyPara& settings, const std::string& strategy_id);
  BacktestBroker(const BacktestBroker&) = delete;
  BacktestBroker& operator=(const BacktestBroker&) = delete;

  // The id counters back to 1, for a new run; the first fill gets "2".
  void Reset();

  // The order entry's sequence for an order of any style: CheckFields;
  // for styles 2 to 6 the desk's sizing close and Size (nothing to place
  // below one unit); CheckInput of the order of a quantity made for it
  // (NewOrder, with the request's account text); the desk's filling close;
  // Execute. The order placed for a request of style 2 to 6 keeps its style
  // (KeepStyle).
  Entry Enter(const Order& request, AccountMgr& account, const Cash& cash, Desk& desk, int64_t clock_ms,
              Listener* listener);

  // The order of a quantity as order entry starts it: rejected (status 8)
  // until it is filled; side 0 becomes a buy; no account text leaves the
  // account empty. The runtime hands it back as it is for an order it
  // refuses before order entry (outside a backtest).
  static Order NewOrder(const char* symbol, int volume, int side, int order_type, int position_effect,
                        double price, const char* account);
  // Copied into every fill as its client order id; nothing sets it.
  char client_order_text[64] = {};

 private:
  // What sizing makes of an order of style 2 to 6.
  struct Sizing {
    int volume = 0;  // whole units; 0: nothing to place
    int side = 0;
    int position_effect = 0;
    std::string refusal;  // not empty: the quantity does not fit an order
  };

  // "" when the order's fields can be used as they stand, else the refusal
  // naming the field: a style other than 1 to 6; for styles 1 to 3 a side
  // other than 0 to 2 or a position effect other than 0 to 4, for styles 4
  // to 6 a position side other than 1 or 2; the quantity field of the
  // style: a volume beyond an int32, a negative target volume or one beyond
  // an int32, an amount or ratio that is negative or not finite.
  static std::string CheckFields(const Order& order);
  // The refusal of an order for a symbol the current day has no bar of.
  static std::string NoBarRefusal(const Order& order);
  // Sizes an order of style 2 to 6 at `close`, against the account's
  // position of the order's symbol and position side and the cash record's
  // balance (styles 3 and 6).
  static Sizing Size(const Order& order, const AccountMgr& account, const Cash& cash, double close);
  // Copies the order's style and its quantity field into the order placed
  // for it.
  static void KeepStyle(const Order& sized, Order& placed);

  // None when the symbol is a tradable stock code and the volume positive,
  // else the refusal.
  static Refusal CheckInput(const char* symbol, int volume);
  // Checks an order from NewOrder against the account and the cash record;
  // when it passes, fills it at `close` at the time `clock_ms`, books it and
  // returns none. Otherwise returns the refusal and leaves the order and
  // the book as they were.
  Refusal Execute(AccountMgr& account, const Cash& cash, Order& order, float close, int64_t clock_ms,
                  Listener* listener);
  // Books a filled order as Execute does: the order into the book,
  // OrderFilled, the trade report (order id: the order counter's value at
  // that moment; a new execution id) into the book, TradeBooked. The
  // listener may be null.
  void Book(AccountMgr& account, Order& order, Listener* listener);

  // The refusal of an order the book would not take, or none.
  static Refusal CheckSideAndEffect(const AccountMgr& account, const Cash& cash, const Order& order,
                                    float close);
  // Fills a checked order at the close: ids, price, amounts, commission.
  void Fill(const AccountMgr& account, Order& order, float close, int64_t clock_ms);

  const StrategyPara& settings;
  const std::string& strategy_id;
  std::atomic<int32_t> order_counter{1};
  std::atomic<int32_t> ex_order_counter{1};
  std::atomic<int32_t> exec_counter{1};
};

}  // namespace VQApi
