// A client of the local data server for tests: one req0 socket per request,
// dialled to the given address, as the SDK's local-server client does.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "peers/pipe_peers.h"

namespace vqtest {

// Sends `request` and returns the reply's bytes; nothing when no reply came
// within `timeout_ms` (or the dial kept failing for that long).
inline std::optional<std::string> TermRequest(const std::string& url, const std::string& request,
                                              int timeout_ms = 5000) {
  return PipeRequest(url, request, timeout_ms);
}

}  // namespace vqtest

// ---- Frames of the local data server protocol, built with the wire library.

#include <cstdint>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_backresult.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace vqtest {

// A request frame: version 3, the request id, servant and function, `req`
// under "req".
template <class Req>
std::string RequestFrame(const std::string& func, const Req& req, int request_id = 7,
                         const std::string& servant = "pp") {
  envelope::Packet packet;
  packet.setRequestId(request_id);
  packet.setServantName(servant);
  packet.setFuncName(func);
  packet.put("req", req);
  std::string frame;
  packet.encode(frame);
  return frame;
}

// Decodes a reply frame; false (with a failure message) when it does not
// decode or lacks "rsp".
template <class Rsp>
::testing::AssertionResult DecodeReply(const std::string& frame, Rsp* rsp,
                                       envelope::Packet* header = nullptr) {
  try {
    envelope::Packet packet;
    std::size_t used = frame.size();
    packet.decode(frame.data(), used);
    if (used != frame.size()) return ::testing::AssertionFailure() << "reply has trailing bytes";
    packet.get("rsp", *rsp);
    if (header != nullptr) *header = packet;
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "reply does not decode: " << e.what();
  }
}

// A K-line request of the kind the SDK sends.
inline PProtocol::QueryReq KlineReq(int req_type, const std::string& symbol, long long begin, long long end,
                                    int kline_type = 4, int seq = 11) {
  PProtocol::QueryReq req;
  req.seq = seq;
  req.req_type = req_type;
  req.kline_type = kline_type;
  req.symbol = symbol;
  req.begin_time = begin;
  req.end_time = end;
  req.flag = false;
  req.user_token = "token-1";
  req.cache_group = 1;
  return req;
}

// A bar beginning at `bob_ms` with recognisable prices.
inline PProtocol::Bar MakeBar(const std::string& symbol, long long bob_ms, float close,
                              const char* freq = "1d") {
  PProtocol::Bar bar;
  bar.symbol = symbol;
  bar.bob = bob_ms / 1000.0;
  bar.eob = bob_ms / 1000.0 + 60;
  bar.open = close - 1;
  bar.close = close;
  bar.high = close + 1;
  bar.low = close - 2;
  bar.volume = 1000 + close;
  bar.amount = 10000 + close;
  bar.pre_close = close - 0.5f;
  bar.position = 7;
  bar.frequency = freq;
  return bar;
}

// A result-store request of the kind the SDK sends.
inline PProtocol::QueryReqBackResult ResultReq(int req_type, const std::string& owner,
                                               const std::string& strategy, long long finish_time = 0,
                                               int seq = 21) {
  PProtocol::QueryReqBackResult req;
  req.seq = seq;
  req.req_type = req_type;
  req.owner = owner;
  req.strategy_id = strategy;
  req.flag = false;
  req.flag2 = false;
  req.finish_time = finish_time;
  return req;
}

// A small result with recognisable contents.
inline PProtocol::BackResult MakeResult(long long finish_time, const std::string& strategy,
                                        double pnl = 0.25) {
  PProtocol::BackResult result;
  result.strategy_id = strategy;
  result.finish_time = finish_time;
  result.user_token = "token-1";
  result.elapsed = 1234;
  result.run_para.start = "2020-01-02";
  result.run_para.end = "2020-03-31";
  result.run_para.initial_cash = 1000000;
  result.indicator.account_id = "DEFAULT";
  result.indicator.pnl_ratio = pnl;
  PProtocol::OnedayInfo day;
  day.trade_date = "2020-01-02";
  day.cash.nav = 1000000;
  result.days.push_back(day);
  PProtocol::LogInfo log;
  log.level = 600;
  log.message = "bought";
  result.logs.push_back(log);
  return result;
}

}  // namespace vqtest
