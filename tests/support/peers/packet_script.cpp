/*
 * Turns a script of answers, keyed by servant and function name, into a frame handler: it decodes
 * the frame, records the request, looks up the answer and calls it. The script and its handlers
 * share one State behind a mutex, so tests can add answers or read the requests while a server
 * runs. The free functions encode and decode frames and build common replies.
 */
#include "peers/packet_script.h"

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vqtest {

struct PacketScript::State {
  std::mutex mtx;  // guards everything below
  std::map<std::pair<std::string, std::string>, Answer> answers;
  Answer fallback;
  std::vector<envelope::Packet> requests;
  std::size_t undecodable = 0;
};

PacketScript::PacketScript() : m_state(std::make_shared<State>()) {}

void PacketScript::On(const std::string& servant, const std::string& func, Answer answer) {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  m_state->answers[{servant, func}] = std::move(answer);
}

void PacketScript::Otherwise(Answer answer) {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  m_state->fallback = std::move(answer);
}

std::function<PeerAction(const std::string& frame)> PacketScript::Handler() const {
  // The handler owns a share of the state, so it may outlive the script, and answers set after it
  // was made still take effect.
  std::shared_ptr<State> state = m_state;
  return [state](const std::string& frame) {
    envelope::Packet request;
    try {
      std::size_t length = frame.size();
      request.decode(frame.data(), length);
    } catch (const std::runtime_error&) {
      std::lock_guard<std::mutex> lock(state->mtx);
      ++state->undecodable;
      return PeerAction::Silence();
    }
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(state->mtx);
      // Recorded before the lookup, so requests that nothing answers show up in Calls and Requests
      // too.
      state->requests.push_back(request);
      auto it = state->answers.find({request.getServantName(), request.getFuncName()});
      // The answer is copied and then called outside the lock, so it may use the script itself
      // without a deadlock. With neither a match nor a fallback it is empty, and the server stays
      // silent.
      answer = it != state->answers.end() ? it->second : state->fallback;
    }
    return answer ? answer(request) : PeerAction::Silence();
  };
}

std::vector<std::string> PacketScript::Calls() const {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  std::vector<std::string> calls;
  for (const envelope::Packet& p : m_state->requests) {
    calls.push_back(p.getServantName() + "/" + p.getFuncName());
  }
  return calls;
}

std::vector<envelope::Packet> PacketScript::Requests() const {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  return m_state->requests;
}

std::size_t PacketScript::Undecodable() const {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  return m_state->undecodable;
}

std::string EncodeFrame(envelope::Packet& packet) {
  std::string frame;
  packet.encode(frame);
  return frame;
}

bool DecodeFrame(const std::string& frame, envelope::Packet& packet) {
  try {
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::vector<std::int64_t>> ReplyBarDates(const std::optional<std::string>& frame) {
  envelope::Packet packet;
  // The order matters: the frame must exist before it is decoded, and be decoded before its
  // attributes are looked at. A reply with an empty bar list gives an empty vector, which callers
  // can tell from nullopt.
  if (!frame || !DecodeFrame(*frame, packet) || packet.attributes.count("rsp") == 0) {
    return std::nullopt;
  }
  BEC::KLineDateRsp rsp;
  packet.get("rsp", rsp);
  std::vector<std::int64_t> dates;
  dates.reserve(rsp.bars.size());
  for (const BEC::KLineDesc& bar : rsp.bars) {
    dates.push_back(bar.date);
  }
  return dates;
}

// Repeats the request's id and names, so the caller can match the reply to what it asked.
envelope::Packet ReplyTo(const envelope::Packet& request, int code) {
  envelope::Packet reply;
  reply.setRequestId(request.getRequestId());
  reply.setServantName(request.getServantName());
  reply.setFuncName(request.getFuncName());
  reply.put("", code);
  return reply;
}

void ServeOneBarPerDate(PacketScript& script) {
  script.On("kline", "getKLineByDate", [](envelope::Packet& request) {
    BEC::KLineDateReq req;
    request.get("req", req);
    BEC::KLineDateRsp rsp;
    // Dates are stepped as plain numbers with both ends included: 20200106 to 20200108 gives three
    // bars, equal dates give one, and a begin after the end gives none.
    for (std::int64_t d = std::stoll(req.beginDate); d <= std::stoll(req.endDate); ++d) {
      BEC::KLineDesc bar;
      bar.date = d;
      rsp.bars.push_back(bar);
    }
    return ReplyWith(request, rsp);
  });
}

}  // namespace vqtest
