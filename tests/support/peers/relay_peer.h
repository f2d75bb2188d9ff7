// RelayPeer: a request/reply pipe peer that answers as the quote relay does.
//
// Every request frame is decoded as an envelope and answered with one reply
// frame carrying the request's id, servant and function, the int result code
// under "" and a BEC::ResponseDetail under "ipc" that repeats the request's
// routing type and kind:
// - type 2 (client heartbeat) and type 3 (subscription): status 0;
// - type 1 (query) of the kinds the relay serves (1 to 5, 8 to 11): what the
//   upstream handler says (by default status 0 and result 0 without "rsp");
//   other kinds: status 1;
// - a frame that does not decode: type 1, kind 1, status 1 and the error in
//   the message; other types: status 1.
// The result code is 0 in every reply the relay makes itself; a served query
// carries the upstream's result code and "rsp".
//
// Threads: the reply peer's workers run the handler, for several requests at
// once (so does the upstream); every public member may be called from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "wire/BaseStreamO.h"

namespace vqtest {

// A reply frame to `request` (ReplyTo with `result`) with whatever `fill`
// adds (typically "rsp" and "ipc").
std::string ReplyFrame(const envelope::Packet& request, int result,
                       const std::function<void(envelope::Packet& reply)>& fill = {});

// What the relay answers to one served query.
struct RelayAnswer {
  int code = 0;                                      // routing status: 0 served, 2 upstream time-out
  std::string message;                               // status text
  int result = 0;                                    // upstream result code (status 0 only)
  std::function<void(envelope::Packet& reply)> rsp;  // adds "rsp" (status 0 only)
  std::chrono::milliseconds delay{0};
  bool silent = false;  // no reply at all
  std::string raw;      // sent as the reply instead, when not empty
};

// The relay also plays the pushing side when asked: after each subscription
// (type 3 carrying a QUOTE::SubInfoReq with action 0) it pushes one frame of
// servant "doRealtimePush", function "realtime" per subscribed code, with the
// result code 0 under "" and the quote under "rsp", to `prefix` followed by
// the request's client id, or to its pipe id itself when that is a tcp://
// address.
class RelayPeer {
 public:
  using Upstream = std::function<RelayAnswer(const envelope::Packet& request)>;
  using QuoteMaker = std::function<BEC::SecQuote(const std::string& code)>;

  explicit RelayPeer(const std::string& url);
  RelayPeer(const RelayPeer&) = delete;
  RelayPeer& operator=(const RelayPeer&) = delete;

  // 0 when listening, else nng's error code.
  int error() const { return m_peer.error(); }
  void SetUpstream(Upstream upstream);
  // The upstream answers from `script`: the result code and "rsp" of its
  // first reply frame (its delay too); silence when it gives none.
  void ServeScript(const PacketScript& script);
  // Pushes the quotes `quote` makes after every subscription (see above).
  void PushQuotesOnSubscribe(const std::string& prefix, QuoteMaker quote);
  // "<push address> <code>" of every quote pushed, in order; a failed dial
  // or send is recorded as "<push address> failed".
  const Collector& pushes() const { return m_pushes; }
  // Every request frame received, in order.
  const Collector& requests() const { return m_peer.requests(); }

 private:
  PeerAction Answer(const std::string& frame);
  void PushQuotes(envelope::Packet& request, const BEC::RequestDetail& detail);

  // Guarded by m_mtx; declared before the reply peer, whose thread uses
  // them, so they outlive it.
  std::mutex m_mtx;
  Upstream m_upstream;
  std::string m_pushPrefix;
  QuoteMaker m_quoteMaker;
  std::map<std::string, std::unique_ptr<PipePushPeer> > m_pushers;
  Collector m_pushes;

  PipeReplyPeer m_peer;
};

}  // namespace vqtest
