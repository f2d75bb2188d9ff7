/*
 * Fills a tranche from an execution report and works out which position an order belongs to.
 * Tranche keys and order keys are both written by PositionKey, so the two match only while that
 * one function formats them.
 */
#include "biz/PositionDetail.h"

#include <cstring>
#include <string>

namespace VQApi {

// Clears the report part alone; multiplier and margin_ratio keep their 1.0.
PositionDetail::PositionDetail() { std::memset(static_cast<ExecRpt*>(this), 0, sizeof(ExecRpt)); }

void PositionDetail::FromOpenExecrpt(const ExecRpt* report) {
  if (report != nullptr) *static_cast<ExecRpt*>(this) = *report;
}

std::string PositionDetail::getkey() const { return PositionKey(FieldText(symbol), side); }

std::string PositionKey(const std::string& symbol, int side) {
  std::string key = symbol;
  key += '-';
  key += std::to_string(side);
  return key;
}

int OppositeOrderside(int side) { return side == 0 || side == 1 ? 2 : 1; }

int OppositePosition(int value) { return value == 0 ? 0 : 2; }

bool IsOpenSecurity(const ExecRpt* report) {
  return report->position_effect == 1 || (report->position_effect == 0 && report->side == 1);
}

std::string OrderToPositionKey(const char* symbol, int side, int position_effect) {
  return OrderToPositionKey(std::string(symbol != nullptr ? symbol : ""), side, position_effect);
}

std::string OrderToPositionKey(const std::string& symbol, int side, int position_effect) {
  int n;
  if (position_effect == 1) {
    n = side;
  } else if (position_effect == 0 && side == 1) {
    n = 1;
  } else {
    // Side 2 with effect 2 on SH.600000 turns into side 1, so the order books into SH.600000-1.
    n = OppositeOrderside(side);
  }
  return PositionKey(symbol, n);
}

}  // namespace VQApi
