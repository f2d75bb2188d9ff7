// The process-wide machinery of server access.
//
// GlobalQueueMgr is the object the request client talks to for sending and
// queuing: it carries every outgoing frame from the request pool to a link
// and every received frame from a link to the response pool, holds the
// handles of the three links (basic, trade, market), the process-wide event
// engines and pools, and the correlation table in which a waiting request
// meets its reply. TcpCon and PipeCon are the receive callbacks of the links.
//
// GQueueMgrWrap (all static) starts the machinery when the first strategy is
// created, opens the links, and tears the machinery down when the last
// strategy goes. See GlobalQueueMgr_wrap.cpp for what it starts and in which
// order.
//
// Threads: the send operations run as tasks on the request pool (one worker,
// one send at a time). A send on a TCP link is made there, so TCP requests
// go one at a time in queue order; a send on a request pipe goes to the
// pipe pool (QueueSend puts it there at once), whose kPipeRequestsInFlight
// workers each run one exchange (in an nng context of its own, which
// matches the reply to it), so that several requests are in flight at
// once. recv_msg runs on the response pool; the receive callbacks run on a
// link's own thread (TCP network thread, pull receive thread, or the pipe
// pool thread for a pipe reply) and only copy and queue. The link handles
// are atomic: the link set-up writes them while heartbeat threads and send
// tasks read them. Start and release may be called from any number of
// threads at once (strategies created and destroyed on several threads):
// they count and act under one lock, so the machinery is started once and
// freed only by the release that ends the last use. The engine and pool
// pointers are atomic and written only under that lock.
//
// Ownership: the send operations take the frame and free it after the send,
// also when the link has no handle (the frame is then dropped and the waiting
// request ends by its time-out). The manager owns its correlation table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bizreqrsp/ReqRspComb.h"
#include "bizreqrsp/UserFolders.h"
#include "cutil/EventEngine.h"
#include "cutil/std_threadgroup.h"
#include "loghelper/receive_bound.h"
#include "wire/BaseStreamO.h"
#include "wire/frame.h"

class Strategy;

namespace VQApi {

class VQUserApi;

// The received frames queued for decoding on the response pool are bounded
// by loghelper/receive_bound.h (kMaxQueuedFrames, kMaxQueuedBytes).
using ::kMaxQueuedBytes;
using ::kMaxQueuedFrames;

// Requests in flight at once on a request pipe: the pipe pool's workers.
constexpr int kPipeRequestsInFlight = 4;

// One encoded frame on its way to or from a link.
using Frame = std::vector<char>;
using SharedFrame = std::shared_ptr<Frame>;

using PacketTable = ReqRspComb<envelope::Packet>;
using PacketSlot = RspData<envelope::Packet>;

class GlobalQueueMgr {
 public:
  GlobalQueueMgr();
  // Asks the start-up wrapper to stop the links, then frees the table.
  ~GlobalQueueMgr();
  GlobalQueueMgr(const GlobalQueueMgr&) = delete;
  GlobalQueueMgr& operator=(const GlobalQueueMgr&) = delete;

  // Remembers the request client, which receives every frame; not owned.
  void SetServApi(VQUserApi* api);

  // Store a handle only while the stored one is 0.
  void SetBasicConnector(int handle);
  void SetTradeConnector(int handle);
  void SetMarketConnector(int handle);
  // Forgets the three handles (the machinery's release).
  void ClearConnectors();
  int GetBasicConnector() const { return m_basicCon.load(); }
  int GetTradeConnector() const { return m_tradeCon.load(); }
  int GetMarketConnector() const { return m_marketCon.load(); }

  // Send one frame on that link and free it; a link without handle drops it.
  void send_basic_msg(SharedFrame frame);
  void send_trade_msg(SharedFrame frame);
  void send_market_msg(SharedFrame frame);
  // Hands one received frame to the request client, which frees it.
  void recv_msg(SharedFrame& frame);

  // Queues the send of one frame on the link of `handle`, whose send task
  // (send_basic_msg, ...) `send_task` is. An exchange on a request pipe goes
  // straight to the pipe pool: its workers run the exchanges side by side,
  // so the request pool's order would mean nothing there, and its hand-over
  // would cost each request a thread's wake-up. Any other link's send is a
  // task of the request pool, in queue order.
  void QueueSend(int handle, SharedFrame frame, void (GlobalQueueMgr::*send_task)(SharedFrame));

  // Counts a received frame of `bytes` into the response queue when the
  // bounds above allow it; otherwise counts it as dropped, logs that (a
  // limited number of lines) and returns false. LeaveQueue takes it out
  // again once its task has run or was dropped.
  bool EnterQueue(std::size_t bytes);
  void LeaveQueue(std::size_t bytes);
  std::size_t QueuedFrames() const { return m_queued.frames(); }
  // Received frames dropped because the queue was full, since construction.
  std::uint64_t DroppedFrames() const { return m_queued.dropped(); }

  // Queue a task on the request pool or the response pool; dropped when the
  // pool does not exist or no longer runs.
  void PushReq(const std::function<void()>& task);
  void PushRsp(const std::function<void()>& task);

  PacketTable& GetReqRsp() { return *m_reqRsp; }
  void Release() {}

  // The process-wide engines and pools, created and destroyed by
  // GQueueMgrWrap under its start-up lock; atomic, because strategy,
  // link and pool threads read them while another thread may start or
  // release the machinery.
  static std::atomic<EventEngine*> basic_engine;
  static std::atomic<EventEngine*> market_engine;
  static std::atomic<EventEngine*> trade_engine;
  static std::atomic<BaseUtilT::MyThreadPool*> queue_req_pool;
  static std::atomic<BaseUtilT::MyThreadPool*> queue_rsp_pool;
  static std::atomic<BaseUtilT::MyThreadPool*> queue_pipe_pool;

 private:
  void SendOn(int handle, SharedFrame& frame);
  // Queues the exchange of `frame` on the pipe pool when `handle` is a
  // request pipe's (and empties `frame`); false, leaving `frame`, otherwise.
  bool ExchangeOnPipe(int handle, SharedFrame& frame);

  std::shared_ptr<PacketTable> m_reqRsp;
  std::atomic<VQUserApi*> m_servApi{nullptr};
  std::atomic<int> m_basicCon{0};
  std::atomic<int> m_tradeCon{0};
  std::atomic<int> m_marketCon{0};
  ReceiveBound m_queued{"response queue"};
};

// Receive callbacks of the links: copy the message and queue its decoding on
// the response pool, within the queue's bounds.
void TcpCon(const char* data, int length);
void PipeCon(const char* data, int length);
// Link-down callback of the links: every request waiting on that link ends
// at once with the lost-link status.
void LinkDown(int handle);

// The process-wide start-up, links and shutdown (all static).
//
// Threads: every operation may be called from any thread. Start and release
// hold one start-up lock while they count and act; the link set-up and Stop
// hold the link lock. The counters, flags and handles are atomic.
//
// Errors: no failure ends the process. The link set-up returns 0, kErrNoTerminalService when
// the basic link cannot be opened, kErrMarketConnectFailed when no local port is free for the
// market link, or the login check's code; a market link that cannot be
// opened otherwise leaves the process without market data.
class GQueueMgrWrap {
 public:
  // Link handles; 0 while a link is not open. The trade link is never opened.
  static std::atomic<int> BaseVQCon;
  static std::atomic<int> TradeVQCon;
  static std::atomic<int> MarketVQCon;
  // 1 while the links are set up; Stop clears it, so a later run opens
  // fresh links.
  static std::atomic<int> bCon;
  // Strategies that started the machinery and have not released it.
  static std::atomic<int> bunique;
  // Asks the keep-alive thread to end; cleared once it has been joined.
  static std::atomic<bool> bstopjoin;

  // Counts a start; the first one starts the machinery.
  static void StartGQueueMgrWrap();
  // Counts a release; the last one tears the machinery down. Nothing at a
  // count of 0.
  static void ReleaseGQueueMgrWrap();

  // Opens the links unless they are open, by the platform's rules (see
  // Platform.h and LinkSettings.h): 0, kErrNoTerminalService, kErrMarketConnectFailed or the login check's
  // code.
  static int InitConnect(Strategy* strategy);
  static int InitLinuxConnect(Strategy* strategy);
  static int InitWindowsConnect(Strategy* strategy);
  // Open one link unless it is open. BaseCon and TradeCon: 0, or kErrNoTerminalService after
  // writing the failure text to standard error; MarketCon: 0 or -1.
  static int BaseCon(const char* address, int mode);
  static int MarketCon(const char* address, int mode);
  static int TradeCon(const char* address, int mode);

  // Unless other strategies still use the links (force false): closes the
  // links, forgets their handles (also the manager's), clears the set-up
  // flag and ends the keep-alive thread.
  static void Stop(bool force);
  // Returns once a stop in progress has been carried out; at once when no
  // stop was asked for or other strategies still run.
  static void Join();

  static std::shared_ptr<VQUserApi> GetUserApi();
  static std::shared_ptr<GlobalQueueMgr> GetGlobalQueueMgr();
  // Starts the companion programs, in the platform's form.
  static void StartTmServer();
  static int AddrMode(const char* address) { return 0; }
};

// The keep-alive loop: sleeps, using no processor time, until bstopjoin.
void prog_thread();

}  // namespace VQApi

#ifndef _WIN32  // the dynamic loader's view of the Linux build
// The folder of the shared object that holds `address` in a new text the
// caller frees with free(): 0, or -1 (output untouched) when not found.
int GetModuleFileNameLinux(void* address, char*& directory);
// Prints where `address` lies (a diagnostic): 0, or -1 when not found.
int identify_function_ptr(void* address);
#endif
// Its address identifies the kit's own shared object.
void TestModule();
