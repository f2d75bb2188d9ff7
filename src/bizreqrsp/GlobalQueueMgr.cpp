#include "bizreqrsp/GlobalQueueMgr.h"

#include <utility>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"

namespace VQApi {

std::atomic<EventEngine*> GlobalQueueMgr::basic_engine{nullptr};
std::atomic<EventEngine*> GlobalQueueMgr::market_engine{nullptr};
std::atomic<EventEngine*> GlobalQueueMgr::trade_engine{nullptr};
std::atomic<BaseUtilT::MyThreadPool*> GlobalQueueMgr::queue_req_pool{nullptr};
std::atomic<BaseUtilT::MyThreadPool*> GlobalQueueMgr::queue_rsp_pool{nullptr};

namespace {

// Stores handle in slot only while the slot holds 0.
void SetOnce(std::atomic<int>& slot, int handle) {
  int expected = 0;
  slot.compare_exchange_strong(expected, handle);
}

}  // namespace

GlobalQueueMgr::GlobalQueueMgr() : m_reqRsp(std::make_shared<PacketTable>()) {}

GlobalQueueMgr::~GlobalQueueMgr() {
  GQueueMgrWrap::Stop(false);
  GQueueMgrWrap::Join();
}

void GlobalQueueMgr::SetServApi(VQUserApi* api) { m_servApi.store(api); }

void GlobalQueueMgr::SetBasicConnector(int handle) { SetOnce(m_basicCon, handle); }
void GlobalQueueMgr::SetTradeConnector(int handle) { SetOnce(m_tradeCon, handle); }
void GlobalQueueMgr::SetMarketConnector(int handle) { SetOnce(m_marketCon, handle); }

void GlobalQueueMgr::ClearConnectors() {
  m_basicCon.store(0);
  m_tradeCon.store(0);
  m_marketCon.store(0);
}

void GlobalQueueMgr::SendOn(int handle, SharedFrame& frame) {
  SharedFrame owned = std::move(frame);
  if (handle == 0 || !owned) return;
  send(handle, owned->data(), static_cast<int>(owned->size()));
}

void GlobalQueueMgr::send_basic_msg(SharedFrame frame) { SendOn(m_basicCon.load(), frame); }
void GlobalQueueMgr::send_trade_msg(SharedFrame frame) { SendOn(m_tradeCon.load(), frame); }
void GlobalQueueMgr::send_market_msg(SharedFrame frame) { SendOn(m_marketCon.load(), frame); }

void GlobalQueueMgr::recv_msg(SharedFrame& frame) {
  VQUserApi* api = m_servApi.load();
  if (api == nullptr) {
    frame.reset();
    return;
  }
  api->UnpackRsp(frame);
}

void GlobalQueueMgr::PushReq(const std::function<void()>& task) {
  if (BaseUtilT::MyThreadPool* pool = queue_req_pool.load()) pool->AddNewTask(task);
}

void GlobalQueueMgr::PushRsp(const std::function<void()>& task) {
  if (BaseUtilT::MyThreadPool* pool = queue_rsp_pool.load()) pool->AddNewTask(task);
}

void TcpCon(const char* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr();
  if (!manager) return;
  SharedFrame frame = std::make_shared<Frame>(data, data + length);
  GlobalQueueMgr* pool_owner = manager.get();
  pool_owner->PushRsp([manager, frame]() mutable { manager->recv_msg(frame); });
}

void PipeCon(const char* data, int length) { TcpCon(data, length); }

}  // namespace VQApi
