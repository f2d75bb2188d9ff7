/*
 * Moves frames between callers, links and worker pools. An outgoing frame goes to the pipe pool
 * when its link is a request pipe, otherwise through the request pool to a send task that reads
 * the link's handle when it runs. A received frame is counted against the queue bounds, copied,
 * and decoded on the response pool by the request client. Shared pointers carry each frame, so it
 * lives until its last task is gone.
 */
#include "bizreqrsp/GlobalQueueMgr.h"

#include <string>
#include <utility>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "loghelper/access_log.h"

namespace VQApi {

std::atomic<EventEngine*> GlobalQueueMgr::basic_engine{nullptr};
std::atomic<EventEngine*> GlobalQueueMgr::market_engine{nullptr};
std::atomic<EventEngine*> GlobalQueueMgr::trade_engine{nullptr};
std::atomic<BaseUtilT::MyThreadPool*> GlobalQueueMgr::queue_req_pool{nullptr};
std::atomic<BaseUtilT::MyThreadPool*> GlobalQueueMgr::queue_rsp_pool{nullptr};
std::atomic<BaseUtilT::MyThreadPool*> GlobalQueueMgr::queue_pipe_pool{nullptr};

namespace {

// Stores handle in slot only while the slot holds 0.
void SetOnce(std::atomic<int>& slot, int handle) {
  // A slot at 0 takes handle 5; a later 7 finds 5 and changes nothing until ClearConnectors.
  // Comparing and storing in one atomic step lets only one of two racing callers win.
  int expected = 0;
  slot.compare_exchange_strong(expected, handle);
}

}  // namespace

GlobalQueueMgr::GlobalQueueMgr() : m_reqRsp(std::make_shared<PacketTable>()) {}

GlobalQueueMgr::~GlobalQueueMgr() {
  // This body runs before the members are destroyed, so the correlation table still exists while
  // the links are stopped.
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

bool GlobalQueueMgr::ExchangeOnPipe(int handle, SharedFrame& frame) {
  BaseUtilT::MyThreadPool* pipes = queue_pipe_pool.load();
  // Every refusal comes before the move below, so on false the caller still holds its frame and
  // can send it another way.
  if (handle == 0 || !frame || pipes == nullptr || get_con_mode(handle) != kConnReqPipe) return false;
  SharedFrame owned = std::move(frame);
  pipes->AddNewTask([handle, owned]() { send(handle, owned->data(), static_cast<int>(owned->size())); });
  return true;
}

void GlobalQueueMgr::SendOn(int handle, SharedFrame& frame) {
  // Taking the frame first empties the caller's pointer even when the handle is 0 and the frame is
  // dropped.
  SharedFrame owned = std::move(frame);
  if (handle == 0 || !owned) return;
  // The exchange waits for its reply on a pipe worker; the request pool
  // goes on with the next send.
  if (ExchangeOnPipe(handle, owned)) return;
  send(handle, owned->data(), static_cast<int>(owned->size()));
}

void GlobalQueueMgr::QueueSend(int handle, SharedFrame frame,
                               void (GlobalQueueMgr::*send_task)(SharedFrame)) {
  // The handle only selects the route. With 0 the frame is still queued, and send_task loads the
  // stored handle later, so a link opened meanwhile is used.
  if (ExchangeOnPipe(handle, frame)) return;
  // The task holds a plain pointer to the manager, which must therefore outlive the queued sends.
  PushReq([this, send_task, frame]() { (this->*send_task)(frame); });
}

void GlobalQueueMgr::send_basic_msg(SharedFrame frame) { SendOn(m_basicCon.load(), frame); }
void GlobalQueueMgr::send_trade_msg(SharedFrame frame) { SendOn(m_tradeCon.load(), frame); }
void GlobalQueueMgr::send_market_msg(SharedFrame frame) { SendOn(m_marketCon.load(), frame); }

void GlobalQueueMgr::recv_msg(SharedFrame& frame) {
  VQUserApi* api = m_servApi.load();
  // Without a client nobody can decode the frame, so it is freed here.
  if (api == nullptr) {
    frame.reset();
    return;
  }
  api->UnpackRsp(frame);
}

void GlobalQueueMgr::PushReq(const std::function<void()>& task) {
  // The pointer is loaded once, so the null test and the call see the same pool.
  if (BaseUtilT::MyThreadPool* pool = queue_req_pool.load()) pool->AddNewTask(task);
}

void GlobalQueueMgr::PushRsp(const std::function<void()>& task) {
  if (BaseUtilT::MyThreadPool* pool = queue_rsp_pool.load()) pool->AddNewTask(task);
}

bool GlobalQueueMgr::EnterQueue(std::size_t bytes) { return m_queued.Enter(bytes); }

void GlobalQueueMgr::LeaveQueue(std::size_t bytes) { m_queued.Leave(bytes); }

namespace {

// A received frame counted in its manager's response queue until the task
// that carries it is destroyed, whether it ran or was dropped.
struct QueuedFrame {
  // Members are initialised in declaration order, so size can read the frame just moved in. It is
  // kept separately because recv_msg may empty the frame, while LeaveQueue must give back the same
  // number of bytes that EnterQueue counted.
  QueuedFrame(std::shared_ptr<GlobalQueueMgr> owner, SharedFrame bytes)
      : manager(std::move(owner)), frame(std::move(bytes)), size(frame->size()) {}
  ~QueuedFrame() { manager->LeaveQueue(size); }
  QueuedFrame(const QueuedFrame&) = delete;
  QueuedFrame& operator=(const QueuedFrame&) = delete;

  std::shared_ptr<GlobalQueueMgr> manager;
  SharedFrame frame;
  std::size_t size;
};

}  // namespace

void TcpCon(const char* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr();
  // The bound is tested before the copy, so a refused frame costs no allocation.
  if (!manager || !manager->EnterQueue(static_cast<std::size_t>(length))) return;
  auto queued = std::make_shared<QueuedFrame>(manager, std::make_shared<Frame>(data, data + length));
  // Copies of the task share one QueuedFrame, so the count is taken back once, when the last copy
  // is destroyed. It also keeps the manager alive until then.
  manager->PushRsp([queued]() { queued->manager->recv_msg(queued->frame); });
}

void PipeCon(const char* data, int length) { TcpCon(data, length); }

void LinkDown(int handle) {
  // Holding the shared pointer keeps the manager and its table alive through FailLink; with no
  // manager there is no table to clear.
  if (std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr()) {
    AccessLog(kLogError, "link " + std::to_string(handle) + " went down: its waiting requests end now");
    manager->GetReqRsp().FailLink(handle);
  }
}

}  // namespace VQApi
