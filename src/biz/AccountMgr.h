// VQApi::AccountMgr: one simulated account of a backtest: the public Account
// record, its position book (positions, orders, execution reports), the
// shared cash record and the link to the runtime's BacktestResult.
//
// Order entry books fills into position_book; the backtest loop marks the
// positions to each delivered bar (OnBar) and ends every trading day with
// GenerateCash, which appends the day's snapshot to the result and runs the
// book's day change (T+1: the day's purchases become available for selling).
//
// Ownership: the runtime keeps its accounts by value; a copy shares the cash
// record and the positions and copies the order and report records, so the
// copy in the runtime's list is the one that trades. daily_result and
// request_client are borrowed and must outlive the account (the runtime owns
// both); the request client is never used here.
//
// Threads: the strategy's thread only. Errors: none; without a result link
// GenerateCash records nothing and no day change happens.
#pragma once

#include <memory>
#include <memory_resource>

#include "biz/BacktestResult.h"
#include "biz/StockPositionDeal.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

class VQUserApi;

class AccountMgr : public Account {
 public:
  // The account record all zero; an empty book, no link, no cash. The
  // book's history takes its memory from `history`, which must outlive the
  // account (see StockPositionDeal).
  explicit AccountMgr(std::pmr::memory_resource* history = std::pmr::get_default_resource());

  // Makes the record the account's cash and the book's.
  void SetCash(std::shared_ptr<Cash> record);
  void SetBackResult(BacktestResult* result) { daily_result = result; }
  void SetUsrApi(VQUserApi* api) { request_client = api; }
  void OnBar(const Bar* bar) { position_book.OnBar(bar); }
  // The position keyed by symbol and side, null when there is none.
  StockPosition* GetPosition(const char* symbol, int side) const;
  // The day end: appends the snapshot of the day (cash, the held positions
  // in key order, the counters of all, today's run of orders) to the
  // result, then the book's day change.
  void GenerateCash(const char* trading_day);

  StockPositionDeal position_book;
  BacktestResult* daily_result = nullptr;
  VQUserApi* request_client = nullptr;
  std::shared_ptr<Cash> cash;
};

}  // namespace VQApi
