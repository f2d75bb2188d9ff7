// The strategy runtime's settings, subscriptions, schedules and clock.
#include <cstdio>
#include <utility>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/vq_des.h"
#include "cutil/vqapi.h"
#include "cutil/vqapi_tables.h"

namespace VQApi {

namespace {

// A null list is read as the empty text, so subscribe and unsubscribe can hand their argument over
// unchecked.
std::vector<std::string> CodesOf(const char* symbols) {
  return StockListToVec(symbols != nullptr ? symbols : "");
}

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- settings ----

void ImplementInterface::set_token(const char* user, const char* password) {
  const std::string plain = TextOf(password);
  const std::string cipher = vqbase::Des::encrypt(deskey, plain.data(), plain.size());
  login_req.enum3 = 2;
  login_req.accountInfo.userName = TextOf(user);
  // Copied by range, so a zero byte in the cipher would not cut the stored password short.
  login_req.accountInfo.encryptedPassword.assign(cipher.begin(), cipher.end());
}

int ImplementInterface::set_backtest_config(const char* start, const char* end, double initial_cash,
                                            double ratio, double commission_ratio, double option_ratio,
                                            int option_flag, int cache_mode) {
  // Over-long texts are cut to their fields, so this always succeeds.
  running_para =
      StrategyPara(start, end, initial_cash, ratio, commission_ratio, option_ratio, option_flag, cache_mode);
  return 0;
}

long long ImplementInterface::now() {
  // The replay clock is divided by 1000 with the remainder dropped: 1700000000999 gives
  // 1700000000. A backtest whose replay is not running reports 0.
  if (IsBackTestStrategy()) return replay.Running() ? replay.Now() / 1000 : 0;
  return BaseUtilT::getlongtime();
}

// ---- subscriptions ----

std::shared_ptr<SubDetail> ImplementInterface::get_sub(const std::string& frequency) {
  // One lock covers both the lookup and the filling of a new entry, so two threads asking for the
  // same frequency get the same SubDetail. It is released on return: callers change the detail
  // outside it.
  std::lock_guard<std::mutex> lock(sub_mutex);
  std::shared_ptr<SubDetail>& entry = subscriptions[frequency];
  if (!entry) entry = std::make_shared<SubDetail>(frequency);
  return entry;
}

int ImplementInterface::subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous) {
  const std::vector<std::string> codes = CodesOf(symbols);
  std::shared_ptr<SubDetail> detail = get_sub(TextOf(frequency));
  // Clearing has to come before the adding, or the codes of this call would be dropped too. Only
  // this frequency's detail is cleared.
  if (unsubscribe_previous) detail->SubClear();
  for (const std::string& code : codes) detail->SubAdd(code);
  if (!IsLiveStrategy()) return 0;
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "tick sub\n");
  // The request carries the codes of this call alone, not everything held for the frequency.
  // Without a user_api the call returns an error, yet the codes stay recorded in the detail.
  return user_api != nullptr ? user_api->ReqSubscribe(strategy.load(), codes) : kErrNoTerminalService;
}

int ImplementInterface::unsubscribe(const char* symbols, const char* frequency) {
  const std::vector<std::string> codes = CodesOf(symbols);
  // A frequency not seen before gets an empty detail here, since get_sub creates what it does not
  // find.
  std::shared_ptr<SubDetail> detail = get_sub(TextOf(frequency));
  for (const std::string& code : codes) detail->SubRemove(code);
  return 0;
}

// ---- schedules ----

int ImplementInterface::schedule(const char* date_rule, const char* time_rule) {
  // A set-up run again in the same process gives its rules again: each is
  // kept once, so the next run fires as the first did.
  ScheduleData rule(date_rule, time_rule);
  for (const ScheduleData& kept : schedules) {
    // Both texts must match: one date rule with two different time rules gives two entries. A
    // repeat returns 0, just as a new rule does.
    if (kept.date_rule == rule.date_rule && kept.time_rule == rule.time_rule) return 0;
  }
  schedules.push_back(std::move(rule));
  return 0;
}

}  // namespace VQApi
