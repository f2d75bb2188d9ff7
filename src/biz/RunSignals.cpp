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

void OnSignal(int sig);

#ifdef _WIN32
// The C runtime of Windows has signal() alone, which resets the action to
// the default once the handler has run: enough for the one signal a run
// waits for. A handler found in place is put back at once.
bool TakeOver(int i) {
  auto before = signal(kSignals[i], &OnSignal);
  if (before == SIG_ERR) return false;
  if (before == SIG_DFL) return true;
  signal(kSignals[i], before);
  return false;
}

void GiveBack(int i) { signal(kSignals[i], SIG_DFL); }
#else
struct sigaction g_before[kCount];

bool TakeOver(int i) {
  struct sigaction before {};
  if (sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler != SIG_DFL) return false;
  struct sigaction caught {};
  caught.sa_handler = &OnSignal;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  return sigaction(kSignals[i], &caught, &g_before[i]) == 0;
}

void GiveBack(int i) { sigaction(kSignals[i], &g_before[i], nullptr); }
#endif

void OnSignal(int sig) {
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
}

}  // namespace

RunSignals::RunSignals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_guards++ != 0) return;
  g_caught.store(0);
  for (int i = 0; i < kCount; ++i) g_taken[i] = TakeOver(i);
}

RunSignals::~RunSignals() {
  int sig = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_guards != 0) return;
    for (int i = 0; i < kCount; ++i) {
      if (g_taken[i]) GiveBack(i);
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
