// VQApi::DailyBarLoader: fetches the daily bars of a list of symbols on a
// few threads of its own while its owner takes the arrays one by one, in
// list order. A backtest loads a hundred symbols or more before it starts;
// each fetch is a request that waits for its reply and then decodes and
// converts a few thousand bars. With several fetches under way the request
// pool sends the next request while earlier replies are still being
// decoded, and the owner keys one symbol's bars while the next ones arrive.
//
// Threads: the fetch function runs on the loader's threads, several calls
// at once when there are several threads, each code once, started in list
// order; Take and the destructor belong to the owner's thread.
//
// Ownership: an array handed out by Take belongs to the caller (release()
// it). The destructor stops starting fetches, waits for the ones under way
// and releases every array nobody took.
//
// Errors: an exception thrown by the fetch of a code is thrown again by the
// Take of that code; the other codes are unaffected.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bizreqrsp/DataArray.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

class DailyBarLoader {
 public:
  // Called with a code's index in the list and the code.
  using Fetch = std::function<MyDataArray<Bar>*(std::size_t index, const std::string& code)>;

  // Starts min(threads, codes.size()) threads (at least one when there is a
  // code) that fetch codes[0], codes[1], ... in turn.
  DailyBarLoader(std::vector<std::string> codes, int threads, Fetch fetch);
  DailyBarLoader(const DailyBarLoader&) = delete;
  DailyBarLoader& operator=(const DailyBarLoader&) = delete;
  ~DailyBarLoader();

  std::size_t size() const { return m_codes.size(); }
  const std::string& code(std::size_t index) const { return m_codes[index]; }

  // Waits for the fetch of codes[index] and hands its array over (null
  // when the fetch gave none). Each index at most once.
  MyDataArray<Bar>* Take(std::size_t index);

 private:
  struct Slot {
    MyDataArray<Bar>* bars = nullptr;
    std::exception_ptr error;
    bool done = false;
    bool taken = false;
  };

  void Work();

  const std::vector<std::string> m_codes;
  const Fetch m_fetch;
  std::mutex m_mutex;  // guards m_slots, m_next and m_stopping
  std::condition_variable m_fetched;
  std::vector<Slot> m_slots;
  std::size_t m_next = 0;  // the next code a thread starts on
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace VQApi
