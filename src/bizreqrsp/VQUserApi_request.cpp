// The synchronous request sequence that every waiting request follows.
#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_text.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// Removes an id recorded for a strategy's runtime when its request ends.
class RecordedRequest {
 public:
  RecordedRequest(VQUserApi& api, int id, Strategy* strategy) : m_api(api), m_id(id) {
    m_recorded = strategy != nullptr && api.AddReqStrategy(id, strategy) == 0;
  }
  ~RecordedRequest() {
    if (m_recorded) m_api.RemoveReq(m_id);
  }
  RecordedRequest(const RecordedRequest&) = delete;
  RecordedRequest& operator=(const RecordedRequest&) = delete;

 private:
  VQUserApi& m_api;
  int m_id;
  bool m_recorded = false;
};

std::string IdText(int id) { return "reqid :[" + std::to_string(id) + "]"; }

// What a reply to the request in `frame` looks like: a packet of the same
// servant and function. A packet that only shares the id (a push) is not it.
std::function<bool(const envelope::Packet&)> ReplyOf(const Frame* frame) {
  if (frame == nullptr) return {};
  envelope::Packet request;
  try {
    std::size_t length = frame->size();
    request.decode(frame->data(), length);
  } catch (const std::exception&) {
    return {};  // the kit's own packers never get here
  }
  return [servant = request.getServantName(), func = request.getFuncName()](const envelope::Packet& reply) {
    return reply.getServantName() == servant && reply.getFuncName() == func;
  };
}

}  // namespace

int VQUserApi::RunRequest(const RequestPlan& plan, const std::function<std::unique_ptr<Frame>(int id)>& pack,
                          const std::function<void(envelope::Packet& reply)>& read) {
  if (HandleOf(plan.send_link) == 0) return kErrNoTerminalService;

  const int id = NextReqId();
  RecordedRequest recorded(*this, id, plan.record_for);
  std::unique_ptr<Frame> frame = pack(id);
  m_queueMgr->GetReqRsp().Put(id, HandleOf(plan.send_link), ReplyOf(frame.get()));
  Send(plan.send_link, std::move(frame));
  AccessLog(kLogInfo, std::string(plan.name) + IdText(id) + " queued");

  std::unique_ptr<PacketSlot> slot = TrySync(id, plan.wait_seconds);
  if (!slot) return kErrInternalRequest;
  envelope::Packet* reply = slot->GetPackData();
  if (reply == nullptr && slot->LinkLost()) {
    AccessLog(kLogError, IdText(id) + plan.name + " link lost");
    return kErrNoTerminalService;
  }
  if (reply == nullptr) {
    const std::string text = IdText(id) + plan.name + "timeout !";
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s\n", text.c_str());
    AccessLog(kLogError, text);
    return plan.timeout_status;
  }

  try {
    const int check =
        plan.check_link == Link::kMarket ? CheckMarketNanoIPC(*reply) : CheckBaseNanoIPC(*reply);
    if (check != 0) return check;
    if (plan.result_code_required || reply->attributes.count("") != 0) {
      const int code = reply->get<int>("");
      if (code != 0) {
        AccessLog(kLogInfo, std::string("[") + plan.name + "]" + ResultText(code));
        return code;
      }
    }
    if (read) read(*reply);
    return 0;
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string(plan.name) + IdText(id) + " reply does not decode: " + e.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being ended passes on
  } catch (...) {
    AccessLog(kLogError, std::string(plan.name) + IdText(id) + " reply does not decode");
  }
  return kErrPacketParse;
}

}  // namespace VQApi
