// The relay's request service on its request pipe: every client request is
// answered within one call of onClientRequest, routed by the request type and
// subtype under "ipc" (never by servant or function name).
#include <chrono>

#include "quant/windows/halvorn.h"

namespace vqrelay {

// "请求超时:" in GBK.
const char* const kTimeoutText = "\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1:";
// "解包失败 请不要发辣鸡包过来！" in GBK.
const char* const kUndecodableText =
    "\xBD\xE2\xB0\xFC\xCA\xA7\xB0\xDC "
    "\xC7\xEB\xB2\xBB\xD2\xAA\xB7\xA2\xC0\xB1\xBC\xA6\xB0\xFC\xB9\xFD\xC0\xB4"
    "\xA3\xA1";

namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

BEC::ResponseDetail Detail(int type, int subType, int code, const std::string& message) {
  BEC::ResponseDetail detail;
  detail.type = type;
  detail.subType = subType;
  detail.code = code;
  detail.message = message;
  return detail;
}

bool Proxied(int subType) { return (subType >= 2 && subType <= 5) || (subType >= 8 && subType <= 11); }

}  // namespace

void Halvorn::onClientRequest(const std::string& request, std::string& reply) {
  if (request.empty()) {
    return;
  }
  envelope::Packet packet;
  RelayRequestDetail detail;
  try {
    std::size_t length = request.size();
    packet.decode(request.data(), length);
    packet.get("ipc", detail);
  } catch (const std::exception&) {
    RelayLog(kUndecodableText);
    packReply(Detail(1, 1, kReplyFailed, kUndecodableText), 0, "NULL", "NULL", reply);
    return;
  }
  noteClientAlive(detail.clientId);
  switch (detail.type) {
    case kTypeQuery:
      processQuery(detail, packet, reply);
      break;
    case kTypeHeartbeat:
      processClientHeartbeat(detail, packet, reply);
      break;
    case kTypeSubscribe:
      processSubscribe(detail, packet, reply);
      break;
    case kTypeUnsubscribe:
      processUnsubscribe(detail, packet, reply);
      break;
    default:
      break;  // unknown type: empty reply
  }
}

// Any request that names its client is a sign of life, so a client whose
// heartbeat queued behind slow requests is not taken for gone.
void Halvorn::noteClientAlive(const std::string& clientId) {
  if (clientId.empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_heartbeatMutex);
  m_clientHeartbeats[clientId] = NowSeconds();
}

bool Halvorn::processQuery(const RelayRequestDetail& detail, envelope::Packet& request, std::string& reply) {
  int code = kReplyFailed;
  std::string message;
  bool served = false;
  if (Proxied(detail.subType)) {
    served = processQueryProxy(detail, detail.clientId, request, reply, code, message);
  } else if (detail.subType == kKindKLineByDate) {
    served = processCacheQuery(detail, request, reply, message, code);
  }
  if (!served) {
    replyFailure(detail, request, code, message, reply);
  }
  return served;
}

bool Halvorn::processClientHeartbeat(const RelayRequestDetail& detail, envelope::Packet& request,
                                     std::string& reply) {
  {
    std::lock_guard<std::mutex> lock(m_heartbeatMutex);
    m_clientHeartbeats[detail.clientId] = NowSeconds();
  }
  return packReply(Detail(detail.type, detail.subType, kReplyOk, ""), request.getRequestId(),
                   request.getServantName(), request.getFuncName(), reply);
}

bool Halvorn::replyFailure(const RelayRequestDetail& detail, envelope::Packet& request, int code,
                           const std::string& message, std::string& reply) {
  return packReply(Detail(detail.type, detail.subType, code, message), request.getRequestId(),
                   request.getServantName(), request.getFuncName(), reply);
}

std::string Halvorn::nextAsyncKey(const std::string& clientId) {
  // Under m_asyncMutex (the caller holds it).
  const std::int32_t n = m_clientSeq[clientId]++;
  return clientId + std::to_string(n);
}

bool Halvorn::processQueryProxy(const RelayRequestDetail& detail, const std::string& clientId,
                                envelope::Packet& request, std::string& reply, int& code,
                                std::string& message) {
  code = kReplyFailed;
  message.clear();
  const int clientRequestId = request.getRequestId();
  const int upstreamId = takeRequestId();
  std::string frame;
  try {
    request.setRequestId(upstreamId);
    request.encode(frame);
  } catch (const std::exception&) {
    request.setRequestId(clientRequestId);
    RelayLog("encode proxy pack failed");
    return false;
  }
  request.setRequestId(clientRequestId);

  std::string answer;
  const Upstream asked = askReqServer(clientId, upstreamId, frame, "processQueryProxy", answer);
  if (asked == Upstream::kTimedOut) {
    code = kReplyTimedOut;
    message = std::string(kTimeoutText) + request.getServantName() + "/" + request.getFuncName();
  }
  // A request that never left fails at once instead of waiting for an
  // answer that cannot come.
  if (asked != Upstream::kAnswered) {
    return false;
  }

  envelope::Packet answerPacket;
  try {
    std::size_t length = answer.size();
    answerPacket.decode(answer.data(), length);
  } catch (const std::exception&) {
    RelayLog("decode proxy ret pack failed");
    code = kReplyUndecodable;
    return false;
  }
  // The server's own attributes stay, its result code under "" included, so
  // a failure upstream reaches the client as a failure.
  answerPacket.setRequestId(clientRequestId);
  answerPacket.setServantName(request.getServantName());
  answerPacket.setFuncName(request.getFuncName());
  answerPacket.put("ipc", Detail(detail.type, detail.subType, kReplyOk, ""));
  if (answerPacket.attributes.find("") == answerPacket.attributes.end()) {
    answerPacket.put("", 0);
  }
  try {
    std::string out;
    answerPacket.encode(out);
    reply.swap(out);
  } catch (const std::exception&) {
    RelayLog("encode proxy ret pack failed");
    return false;
  }
  return true;
}

bool Halvorn::packReply(const BEC::ResponseDetail& detail, int id, const std::string& servant,
                        const std::string& func, std::string& out) {
  return packFrame(
      id, servant, func,
      [&](envelope::Packet& packet) {
        packet.put("", 0);
        packet.put("ipc", detail);
      },
      out);
}

}  // namespace vqrelay
