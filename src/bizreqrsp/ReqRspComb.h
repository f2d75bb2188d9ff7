// The correlation table in which a waiting request and its reply meet by
// request id, and RspData, the slot of one waiting request.
//
// Protocol: the requester registers its id with Put before it sends, so a
// reply that comes back at once finds the slot; it then sleeps in Wait on the
// slot's own condition. The thread that decodes the reply hands the packet to
// Trigger, which moves it into the slot and wakes the waiter, or frees it when
// nobody waits for that id (never registered, already timed out and gone, a
// heartbeat reply or a pushed packet). When the link a request went out on
// goes down, FailLink wakes its waiter at once with the slot marked lost.
// Wait removes the slot from the table and gives it to the caller whether a
// reply came or not: no packet means the time ran out or the link was lost.
// The table remembers the last kEndedIds ids whose wait ended so, so that
// the receiving side can drop their late replies before decoding them.
//
// Threads: any thread may call any operation. m_mutex guards m_slots only; a
// waiter never sleeps holding it. Trigger stores the packet and wakes the
// waiter under m_mutex, and the waiter removes its slot under the same lock,
// so a slot is never touched after its waiter has taken it. Lock order:
// m_mutex, then the slot's condition lock.
//
// Ownership: the table owns the slots it holds (its destructor frees those
// never waited for); a slot returned by Wait belongs to the caller and owns
// its packet.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "cutil/TriggerCondition.h"
#include "cutil/log_sink.h"

namespace VQApi {

template <class T>
class ReqRspComb;

template <class T>
class RspData {
 public:
  RspData() : m_cond(new BaseUtilT::TriggerCondition) {}
  RspData(const RspData&) = delete;
  RspData& operator=(const RspData&) = delete;

  // True when triggered before `seconds` passed (at once when triggered
  // earlier); false after the time-out. True at once without a condition.
  bool wait_or_out(unsigned int seconds) { return m_cond ? m_cond->wait_or_out(seconds) : true; }
  void trigger() {
    if (m_cond) m_cond->trigger();
  }
  // The reply, or null when none reached the slot. Owned by the slot.
  T* GetPackData() { return m_packet.get(); }
  // True when no reply came because the request's link went down.
  bool LinkLost() const { return m_linkLost; }

 private:
  friend class ReqRspComb<T>;
  int m_link = 0;                           // handle of the link the request went out on; 0 for none
  std::function<bool(const T&)> m_accepts;  // empty: any packet of the id
  bool m_linkLost = false;
  std::unique_ptr<T> m_packet;
  std::unique_ptr<BaseUtilT::TriggerCondition> m_cond;
};

template <class T>
class ReqRspComb {
 public:
  ReqRspComb() = default;
  ReqRspComb(const ReqRspComb&) = delete;
  ReqRspComb& operator=(const ReqRspComb&) = delete;

  // Registers a slot without packet for id, waiting on the link `link`
  // (0: none named); an id already present keeps its slot. When `accepts`
  // is given, only a packet it accepts is taken as the reply: another one
  // that merely carries the id (a pushed packet) is freed as unclaimed.
  void Put(int id, int link = 0, std::function<bool(const T&)> accepts = {}) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_slots[id];
    if (!slot) {
      slot.reset(new RspData<T>);
      slot->m_link = link;
      slot->m_accepts = std::move(accepts);
    }
  }

  // Ends at once every wait on `link` that has no reply yet: its slot comes
  // back without packet and with LinkLost() true.
  void FailLink(int link) {
    if (link == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_slots) {
      RspData<T>& slot = *entry.second;
      if (slot.m_link != link || slot.m_packet) continue;
      slot.m_linkLost = true;
      slot.trigger();
    }
  }

  // Waits up to `seconds` for the reply of id, then removes the slot and
  // returns it. Null at once, after "no reqid :[id]" on standard error, when
  // id was never registered.
  std::unique_ptr<RspData<T> > Wait(int id, int seconds) {
    RspData<T>* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_slots.find(id);
      if (it != m_slots.end()) slot = it->second.get();
    }
    if (slot == nullptr) {
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "no reqid :[%d]\n", id);
      return nullptr;
    }
    slot->wait_or_out(seconds > 0 ? static_cast<unsigned int>(seconds) : 0u);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_slots.find(id);
    std::unique_ptr<RspData<T> > taken = std::move(it->second);
    m_slots.erase(it);
    if (!taken->m_packet) RememberEnded(id);
    return taken;
  }

  // True when the wait of id ended without its reply (time-out or link
  // lost) recently enough to be remembered: a reply for it now has nobody
  // to go to.
  bool Ended(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended.count(id) != 0;
  }

  // Moves packet into the slot of id and wakes its waiter; frees the packet
  // when id has no slot, or a slot that already holds a reply, was failed
  // by FailLink or does not accept this packet. Either way `packet` is
  // empty afterwards.
  void Trigger(int id, std::unique_ptr<T>& packet) {
    std::unique_ptr<T> unclaimed;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_slots.find(id);
      RspData<T>* slot = it != m_slots.end() ? it->second.get() : nullptr;
      if (slot != nullptr && !slot->m_linkLost && !slot->m_packet && packet &&
          (!slot->m_accepts || slot->m_accepts(*packet))) {
        it->second->m_packet = std::move(packet);
        it->second->trigger();
        return;
      }
      unclaimed = std::move(packet);
    }
    // Freed outside the lock: a large reply takes a while to destroy.
  }

 private:
  static constexpr std::size_t kEndedIds = 1024;

  // Under m_mutex.
  void RememberEnded(int id) {
    if (!m_ended.insert(id).second) return;
    m_endedOrder.push_back(id);
    if (m_endedOrder.size() <= kEndedIds) return;
    m_ended.erase(m_endedOrder.front());
    m_endedOrder.pop_front();
  }

  // Guarded by m_mutex:
  std::map<int, std::unique_ptr<RspData<T> > > m_slots;
  std::set<int> m_ended;         // ids whose wait ended without reply, the last kEndedIds
  std::deque<int> m_endedOrder;  // the same ids, oldest first
  std::mutex m_mutex;
};

}  // namespace VQApi
