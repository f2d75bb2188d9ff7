// The synchronous request sequence that every waiting request follows.
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_text.h"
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

}  // namespace

int VQUserApi::RunRequest(const RequestPlan& plan, const std::function<std::unique_ptr<Frame>(int id)>& pack,
                          const std::function<void(envelope::Packet& reply)>& read) {
  if (HandleOf(plan.send_link) == 0) return 81098;

  const int id = NextReqId();
  RecordedRequest recorded(*this, id, plan.record_for);
  std::unique_ptr<Frame> frame = pack(id);
  m_queueMgr->GetReqRsp().Put(id);
  Send(plan.send_link, std::move(frame));
  AccessLog(kLogInfo, std::string(plan.name) + IdText(id) + " queued");

  std::unique_ptr<PacketSlot> slot = TrySync(id, plan.wait_seconds);
  if (!slot) return 81082;
  envelope::Packet* reply = slot->GetPackData();
  if (reply == nullptr) {
    const std::string text = IdText(id) + plan.name + "timeout !";
    std::fprintf(stderr, "%s\n", text.c_str());
    AccessLog(kLogError, text);
    return plan.timeout_status;
  }

  try {
    const int check =
        plan.check_link == Link::kMarket ? CheckMarketNanoIPC(*reply) : CheckBaseNanoIPC(*reply);
    if (check != 0) return check;
    if (plan.read_result_code) {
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
  } catch (...) {
    AccessLog(kLogError, std::string(plan.name) + IdText(id) + " reply does not decode");
  }
  return 81095;
}

}  // namespace VQApi
