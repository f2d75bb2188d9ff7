// The public Strategy class and the free functions of the native API: thin
// forwarders to the strategy's runtime and to the process-wide request
// client.
#include "biz/Strategy.h"

#include <cstdio>
#include <memory>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_text.h"
#include "cutil/result_codes.h"
#include "cutil/vqapi.h"

using VQApi::GQueueMgrWrap;

namespace {

std::shared_ptr<VQApi::ImplementInterface> RuntimeOf(Strategy* strategy) {
  std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
  return api ? api->GetImplement(strategy) : nullptr;
}

// Starts the machinery (the first strategy) and registers the strategy.
void Register(Strategy* strategy) {
  VQApi::RegisterRuntimeFactory();
  GQueueMgrWrap::StartGQueueMgrWrap();
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->SetStrategy(strategy);
}

}  // namespace

Strategy::Strategy() { Register(this); }

Strategy::Strategy(const char* user, const char* token, const char* strategy_id, int mode) {
  Register(this);
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->set_token(user, token);
  if (std::shared_ptr<VQApi::ImplementInterface> runtime = RuntimeOf(this)) {
    runtime->set_strategy_id(strategy_id);
    runtime->set_mode(mode);
  }
}

Strategy::~Strategy() {
  if (std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi()) api->RemoveStrategy(this);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
}

int Strategy::run() {
  if (!RuntimeOf(this)) return VQApi::kErrStrategyServiceCall;
  const int linked = GQueueMgrWrap::InitConnect(this);
  if (linked != 0) return linked;
  if (GQueueMgrWrap::BaseVQCon.load() != 0) on_base_data_connected();
  if (GQueueMgrWrap::TradeVQCon.load() != 0) on_trade_data_connected();
  if (GQueueMgrWrap::MarketVQCon.load() != 0) on_market_data_connected();
  GQueueMgrWrap::Join();
  return 0;
}

void Strategy::stop() {
  const bool base = GQueueMgrWrap::BaseVQCon.load() != 0;
  const bool trade = GQueueMgrWrap::TradeVQCon.load() != 0;
  const bool market = GQueueMgrWrap::MarketVQCon.load() != 0;
  GQueueMgrWrap::Stop(false);
  if (base) on_base_data_disconnected();
  if (trade) on_trade_data_disconnected();
  if (market) on_market_data_disconnected();
}

void Strategy::set_strategy_id(const char* strategy_id) {
  if (auto runtime = RuntimeOf(this)) runtime->set_strategy_id(strategy_id);
}

void Strategy::set_token(const char* user, const char* password) {
  if (auto runtime = RuntimeOf(this)) runtime->set_token(user, password);
}

void Strategy::set_user_token(const char* user_token) {
  if (auto runtime = RuntimeOf(this)) runtime->set_user_token(user_token);
}

void Strategy::set_cache(int cache_mode) {
  if (auto runtime = RuntimeOf(this)) runtime->set_cache(cache_mode);
}

void Strategy::set_mode(int mode) {
  if (auto runtime = RuntimeOf(this)) runtime->set_mode(mode);
}

int Strategy::get_mode() {
  auto runtime = RuntimeOf(this);
  return runtime ? runtime->get_mode() : 0;
}

void Strategy::on_init() { GQueueMgrWrap::InitConnect(this); }

void Strategy::on_stop() { std::fputs("strategy  stop\n", stdout); }

const char* get_error(int& code) { return VQApi::ResultText(code); }

const char* get_version() { return "V1.1.5.1"; }

void set_token(const char* user, const char* password) {
  if (auto api = GQueueMgrWrap::GetUserApi()) api->set_token(user, password);
}

void set_server_cache(int flag) {
  if (auto api = GQueueMgrWrap::GetUserApi()) api->set_server_cache(flag);
}

void set_pipe(const char* address) {
  if (auto api = GQueueMgrWrap::GetUserApi()) api->set_pipe(address);
}

void set_serv_addr(const char* address) {
  if (auto api = GQueueMgrWrap::GetUserApi()) api->set_serv_addr(address);
}

DataArray<Tick>* current(const char* symbols) {
  auto api = GQueueMgrWrap::GetUserApi();
  return api ? api->ReqQuoteGetQuote(nullptr, StockListToVec(symbols)) : nullptr;
}
