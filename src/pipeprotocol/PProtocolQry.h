// VQApi::PProtocolDeal: the kit's client of three local peers, each reached
// over an nng request/reply pipe with one socket per call:
// - the local data server vqserver-term ("ipc:///yy/quant.ipc", servant
//   "pp"): its K-line cache ("qrykline", "insertkline") and its store of
//   backtest results ("qryback", "insertback", "delback");
// - the local client program on the client pipe
//   ("ipc:///tmp/pipeline-client.ipc"): "pushclient_backresult" and
//   "pushclient_verify";
// - the result collector on the master pipe
//   ("ipc:///run/pipelines/quant_master_pipe"): a pipe message addressed
//   "master"/"master".
// A non-empty pipe setting replaces both pipe addresses.
//
// Every exchange is bounded in time: a peer that never answers ends the call
// after its receive time-out (kTermRequestTimeoutMs for the local data
// server, kPipeRequestTimeoutMs for the two hand-overs). A reply that is
// empty, does not decode, lacks "rsp" or reports a failure in its own status
// field counts like a peer that cannot be reached: each operation then
// returns its failure value (below) and never throws. A failure the local
// data server reports is logged at 300 with the function, the status and
// the server's reason when its reply gives one (the result store's text:
// a request refused for the memory it would take names its size).
//
// Threads: the calls block their caller; each uses a socket of its own, and
// the only shared state is the atomic request counter, so one object may be
// used from several threads.
//
// Ownership: pointer results are new objects that the caller deletes; null
// means none. The caller is described by a TermCaller copied at construction.
//
// This unit also holds the pipe-message packing with routing details
// (packIpcDataMessage), its unpacking (unpackMessage) and VQApi::fatal.
#pragma once

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cutil/log_sink.h"
#include "pipeprotocol/reply_server.h"
#include "wire/BaseStreamO.h"

class PipeNode;

namespace VQApi {

// Fixed addresses of the three peers.
extern const char* const kTermUrl;
extern const char* const kClientPipeUrl;
extern const char* const kMasterPipeUrl;

// Receive and send time-out of an exchange with the local data server.
constexpr int kTermRequestTimeoutMs = 10000;

// What the client reads of the strategy it works for: the strategy
// runtime's user token and strategy id, and the request client's pipe
// setting (empty: the default pipe addresses).
struct TermCaller {
  std::string user_token;
  std::string strategy_id;
  std::string pipe;
};

// Writes "<text>: <nng's error text>\n" to standard error. Nothing else.
void fatal(const char* text, int rv);

class PProtocolDeal {
 public:
  explicit PProtocolDeal(TermCaller caller) : m_caller(std::move(caller)) {}
  PProtocolDeal(const PProtocolDeal&) = delete;
  PProtocolDeal& operator=(const PProtocolDeal&) = delete;

  // K-line cache. QueryTerm: the server's usable reply (error 0), else null.
  // InsertTerm: the server's reply when it stored the bars (error 0), else a
  // default reply whose error is 1.
  PProtocol::QueryRsp* QueryTerm(const std::string& symbol, long long begin_time, long long end_time,
                                 int kline_type, int cache_group);
  PProtocol::QueryRsp* InsertTerm(const std::string& symbol, const std::vector<PProtocol::Bar>& bars,
                                  long long begin_time, long long end_time, int kline_type, int cache_group);

  // Result store. QueryBackResult: the reply (code 0), else a default reply
  // whose code is 1. QueryBackResult_raw: the same request over nng's
  // nanomsg-compatible calls; null on any failure. InsertBackResult and
  // DelBackResult: the reply (code 0), else null.
  PProtocol::QueryRspBackResult* QueryBackResult(const std::string& owner, const std::string& strategy_id,
                                                 long long finish_time);
  PProtocol::QueryRspBackResult* QueryBackResult_raw(const std::string& owner, const std::string& strategy_id,
                                                     long long finish_time);
  PProtocol::QueryRspBackResult* InsertBackResult(const std::string& owner, const std::string& strategy_id,
                                                  const PProtocol::BackResult& result);
  PProtocol::QueryRspBackResult* DelBackResult(const std::string& owner, const std::string& strategy_id,
                                               long long finish_time);

  // Hand-overs to the local client program: the client's answer, or a
  // default one whose code is 1 (never null). A verification answered with
  // the function "error" is a failure whatever its context says.
  PProtocol::BackResultRsp* PushBackresultToClient(const PProtocol::BackResult& result);
  PProtocol::BackResultRsp* VerifyClient();

  // Hand-over to the result collector: 0 only for its acknowledgement (a
  // reply detail of type 5 and code 0); nng's error code when the pipe
  // cannot be reached or no reply comes in time; otherwise non-zero (1 for
  // an empty or unreadable reply, the detail's code for a refusal).
  int PushBackresultToMaster(const PProtocol::BackResult& result);
  // The same hand-over for a result already written into its frame: the
  // envelope of MasterResultHead with the result under "req" (see
  // vqpipe::EnvelopeMessage), sent as it is.
  int PushBackresultToMaster(vqpipe::MsgHolder frame);
  // The envelope of a hand-over to the collector without its result.
  envelope::Packet MasterResultHead() const;

 private:
  // Sends one hand-over request over a fresh request node and reads the
  // collector's answer, as PushBackresultToMaster describes.
  int ExchangeWithMaster(const std::function<int(PipeNode& node, std::string& reply)>& request);

  // The numbers of one request to the local data server: the envelope's
  // request id, and the request structure's seq one more, drawn together
  // so that they stay paired when several threads ask at once. The server
  // only echoes them (the id in its reply's envelope, seq in the reply's
  // tag 0) and nothing here matches them, so one number would do as far
  // as the exchange goes; two are kept because the protocol numbers its
  // requests so (the first request of a client is id 1 with seq 2), and
  // the requests' bytes stay as they were.
  struct TermIds {
    int request_id;
    int seq;
  };
  TermIds NextTermIds();
  int NextId() { return ++m_reqId; }
  std::string PipeAddress(const char* fallback) const;

  std::atomic<int> m_reqId{0};
  TermCaller m_caller;
};

namespace pp_internal {

// Addresses and the local data server's time-out used by every
// PProtocolDeal of the process. Tests point them at their own peers; the
// defaults are the fixed addresses above.
struct Endpoints {
  std::string term = kTermUrl;
  std::string client = kClientPipeUrl;
  std::string master = kMasterPipeUrl;
  int term_timeout_ms = kTermRequestTimeoutMs;
};
void SetEndpoints(const Endpoints& endpoints);
Endpoints GetEndpoints();

}  // namespace pp_internal

}  // namespace VQApi

// Packs a pipe message: an envelope of version 3 with the request id,
// servant and function, the int 0 under the empty name, the routing detail
// under "ipc" and the payload under key; the frame goes into out. False,
// after a line on standard error, when it cannot be encoded.
template <typename Payload, typename Detail>
bool packIpcDataMessage(const Detail& detail, const Payload& payload, const std::string& key, int request_id,
                        const std::string& servant, const std::string& func, std::string& out) {
  try {
    envelope::Packet packet;
    packet.setRequestId(request_id);
    packet.setFuncName(func);
    packet.setServantName(servant);
    packet.put("", 0);
    packet.put("ipc", detail);
    packet.put(key, payload);
    packet.encode(out);
    return true;
  } catch (const std::exception&) {
    std::ostringstream text;
    text << "packer"
         << "pack ipcDataMessage failed"
         << "key=" << key << "requestId=" << request_id << "funcName=" << func << "server=" << servant;
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    return false;
  }
}

// Unpacks a pipe message: checks the expected servant and function (an
// empty expectation accepts any) and reads the routing detail under key.
// False, after a line on standard error, for an empty or undecodable frame,
// a mismatch or a missing detail; detail then keeps what it held.
template <typename Detail>
bool unpackMessage(const std::string& frame, const std::string& key, Detail& detail,
                   const std::string& servant, const std::string& func) {
  if (frame.empty()) {
    std::ostringstream text;
    text << "packer"
         << "unpack message failed, message empty";
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    return false;
  }
  try {
    envelope::Packet packet;
    std::size_t used = frame.size();
    packet.decode(frame.data(), used);
    if (!servant.empty() && servant != packet.getServantName()) {
      std::ostringstream text;
      text << "packer"
           << "unpack message failed, server check:" << servant << " != " << packet.getServantName();
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
      return false;
    }
    if (!func.empty() && func != packet.getFuncName()) {
      std::ostringstream text;
      text << "packer"
           << "unpack message failed, func check:" << func << " != " << packet.getFuncName();
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
      return false;
    }
    Detail read;
    packet.get(key, read);
    detail = std::move(read);
    return true;
  } catch (const std::exception&) {
    std::ostringstream text;
    text << "packer"
         << "unpack message failed"
         << "key=" << key;
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.str().c_str());
    return false;
  }
}
