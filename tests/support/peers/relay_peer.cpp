/*
 * Answers request frames the way a quote relay would, choosing by the type in the routing detail
 * under "ipc". Types 2 and 3 are acknowledged directly, type 3 after any quotes have been pushed;
 * type 1 with a served subtype goes to the upstream function, whose RelayAnswer becomes the delay
 * and the reply. That function is set directly or built from a PacketScript. Requests run on
 * several threads, so m_mtx guards the upstream, the quote maker, the prefix and the pushers.
 */
#include "peers/relay_peer.h"

#include <exception>

namespace vqtest {

namespace {

// Subtypes 6 and 7, and those outside 1 to 11, are refused by Answer with code 1.
bool Served(int sub_type) { return (sub_type >= 1 && sub_type <= 5) || (sub_type >= 8 && sub_type <= 11); }

std::string DetailReply(const envelope::Packet& request, int type, int sub_type, int code,
                        const std::string& message, int result,
                        const std::function<void(envelope::Packet& reply)>& rsp) {
  // Two codes travel separately: result in the envelope itself, code in the detail under "ipc".
  return ReplyFrame(request, result, [&](envelope::Packet& reply) {
    BEC::ResponseDetail detail;
    detail.type = type;
    detail.subType = sub_type;
    detail.code = code;
    detail.message = message;
    reply.put("ipc", detail);
    if (rsp) rsp(reply);
  });
}

}  // namespace

std::string ReplyFrame(const envelope::Packet& request, int result,
                       const std::function<void(envelope::Packet& reply)>& fill) {
  envelope::Packet reply = ReplyTo(request, result);
  if (fill) fill(reply);
  return EncodeFrame(reply);
}

RelayPeer::RelayPeer(const std::string& url) : m_peer(url) {
  m_peer.SetHandler([this](const std::string& frame) { return Answer(frame); });
}

void RelayPeer::SetUpstream(Upstream upstream) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_upstream = std::move(upstream);
}

void RelayPeer::ServeScript(const PacketScript& script) {
  SetUpstream([handler = script.Handler()](const envelope::Packet& request) {
    RelayAnswer answer;
    // The script's handler takes a frame, so the request is encoded again, from a copy because
    // EncodeFrame needs a non-const packet.
    envelope::Packet copy = request;
    const PeerAction action = handler(EncodeFrame(copy));
    envelope::Packet reply;
    if (action.frames.empty() || !DecodeFrame(action.frames.front(), reply)) {
      answer.silent = true;
      return answer;
    }
    answer.delay = action.delay;
    try {
      answer.result = reply.get<int>("");
    } catch (const std::exception&) {
      // A reply without a readable result code counts as result 0.
      answer.result = 0;
    }
    const auto rsp = reply.attributes.find("rsp");
    if (rsp != reply.attributes.end()) {
      // The encoded bytes are carried over as they stand, so no reply type has to be known here.
      answer.rsp = [bytes = rsp->second](envelope::Packet& out) { out.attributes["rsp"] = bytes; };
    }
    return answer;
  });
}

void RelayPeer::PushQuotesOnSubscribe(const std::string& prefix, QuoteMaker quote) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_pushPrefix = prefix;
  m_quoteMaker = std::move(quote);
}

void RelayPeer::PushQuotes(envelope::Packet& request, const BEC::RequestDetail& detail) {
  QUOTE::SubInfoReq sub;
  try {
    request.get("req", sub);
  } catch (const std::exception&) {
    return;
  }
  // Only action 0 leads to pushes; other actions, like an unreadable "req", are still acknowledged
  // by Answer.
  if (sub.action != 0) return;
  // Held through all the pushes, so other requests that need the lock wait while a Push blocks.
  std::lock_guard<std::mutex> lock(m_mtx);
  if (!m_quoteMaker) return;
  const std::string target =
      detail.pipeId.compare(0, 6, "tcp://") == 0 ? detail.pipeId : m_pushPrefix + detail.clientId;
  std::unique_ptr<PipePushPeer>& pusher = m_pushers[target];
  // A pusher is kept per target and reused; one whose dial failed is replaced at the next
  // subscription.
  if (!pusher || pusher->error() != 0) pusher.reset(new PipePushPeer(target));
  for (const std::string& code : sub.codes) {
    envelope::Packet push;
    push.setServantName("doRealtimePush");
    push.setFuncName("realtime");
    push.put("", 0);
    push.put("rsp", m_quoteMaker(code));
    const bool sent = pusher->Push(EncodeFrame(push)) == 0;
    m_pushes.Add(target + (sent ? " " + code : std::string(" failed")));
  }
}

PeerAction RelayPeer::Answer(const std::string& frame) {
  envelope::Packet request;
  BEC::RequestDetail detail;
  std::string failure;
  try {
    std::size_t length = frame.size();
    request.decode(frame.data(), length);
    request.get("ipc", detail);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // With no usable request to reply to, a blank one stands in, and the exception's text becomes
    // the detail's message.
    envelope::Packet blank;
    blank.setServantName("quote");
    blank.setFuncName("error");
    return PeerAction::Reply(DetailReply(blank, 1, 1, 1, failure, 0, {}));
  }
  const int type = detail.type;
  const int sub_type = detail.subType;
  // The pushes are handed to nng before the acknowledgement is returned.
  if (type == 3) PushQuotes(request, detail);
  if (type == 2 || type == 3) return PeerAction::Reply(DetailReply(request, type, sub_type, 0, "", 0, {}));
  if (type != 1 || !Served(sub_type))
    return PeerAction::Reply(DetailReply(request, type, sub_type, 1, "", 0, {}));

  Upstream upstream;
  {
    // Copied so that the upstream function runs without the lock and requests can be answered in
    // parallel.
    std::lock_guard<std::mutex> lock(m_mtx);
    upstream = m_upstream;
  }
  const RelayAnswer answer = upstream ? upstream(request) : RelayAnswer();
  if (answer.silent) return PeerAction::Silence();
  PeerAction action;
  action.delay = answer.delay;
  // The order decides: silence first, then raw bytes sent unchanged, then an error code, which
  // drops result and rsp, and last the normal reply.
  if (!answer.raw.empty()) {
    action.frames.push_back(answer.raw);
  } else if (answer.code != 0) {
    action.frames.push_back(DetailReply(request, type, sub_type, answer.code, answer.message, 0, {}));
  } else {
    action.frames.push_back(DetailReply(request, type, sub_type, 0, "", answer.result, answer.rsp));
  }
  return action;
}

}  // namespace vqtest
