#include "biz/RunSignals.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace VQApi {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// Guarded by g_mutex: the number of guards alive, which of the signals the
// first one took over, and their actions before.
std::mutex g_mutex;
int g_guards = 0;
bool g_taken[kCount] = {};
struct sigaction g_before[kCount];

void OnSignal(int sig) {
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
}

}  // namespace

RunSignals::RunSignals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_guards++ != 0) return;
  g_caught.store(0);
  for (int i = 0; i < kCount; ++i) {
    g_taken[i] = false;
    struct sigaction before {};
    if (sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
    struct sigaction caught {};
    caught.sa_handler = &OnSignal;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    g_taken[i] = sigaction(kSignals[i], &caught, &g_before[i]) == 0;
  }
}

RunSignals::~RunSignals() {
  int sig = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_guards != 0) return;
    for (int i = 0; i < kCount; ++i) {
      if (g_taken[i]) sigaction(kSignals[i], &g_before[i], nullptr);
      g_taken[i] = false;
    }
    sig = g_caught.exchange(0);
  }
  if (sig != 0) raise(sig);
}

int RunSignals::Caught() { return g_caught.load(); }

const char* RunSignals::Name(int sig) {
  if (sig == SIGTERM) return "SIGTERM";
  if (sig == SIGINT) return "SIGINT";
  return "a signal";
}

}  // namespace VQApi
