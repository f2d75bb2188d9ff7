// VQApi::PositionDetail: one tranche of a backtest position, built from the
// execution report that opened (or closes) it, and the small rules that map
// an order's side and position effect to the position it books into.
//
// A position is keyed by its symbol and side, "%s-%d": the long position of
// SH.600000 is "SH.600000-1", a short one "SH.600000-2".
//
// Of the report fields a tranche uses account_id, account_name, symbol,
// side, price, volume (the tranche's remaining quantity), amount (its
// remaining amount at its own price), cost, commission and created_at.
// multiplier and margin_ratio stay 1.0 in every tranche the backtest builds.
//
// Threads: plain values, used on the strategy's thread only.
#pragma once

#include <string>

#include "bizreqrsp/records/records.h"

namespace VQApi {

struct PositionDetail : ExecRpt {
  double multiplier = 1.0;
  double margin_ratio = 1.0;

  // An all-zero report part.
  PositionDetail();
  // Copies every field of the report into the tranche.
  void FromOpenExecrpt(const ExecRpt* report);
  // The key of the tranche's symbol and side.
  std::string getkey() const;
};

// "%s-%d" of a symbol and a side number.
std::string PositionKey(const std::string& symbol, int side);

// 2 for 0 and 1, 1 for any other side.
int OppositeOrderside(int side);
// 0 for 0, 2 for any other value.
int OppositePosition(int value);
// True for position effect 1, or effect 0 with side 1 (a buy opens).
bool IsOpenSecurity(const ExecRpt* report);
// The key of the position an order of this side and effect books into: the
// side itself for effect 1, the long side for a buy with effect 0, else the
// opposite of the side. A null symbol counts as empty.
std::string OrderToPositionKey(const char* symbol, int side, int position_effect);
std::string OrderToPositionKey(const std::string& symbol, int side, int position_effect);

}  // namespace VQApi
