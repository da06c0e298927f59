#include "stop.h"

#include <atomic>
#include <utility>

namespace vorbel {

namespace {

// A signal handler may only touch atomics that need no lock.
static_assert(std::atomic<int>::is_always_lock_free);

// The standing request: the signal that asked (0: the program), or kNone.
constexpr int kNone = -1;
constinit std::atomic<int> g_request{kNone};
constinit std::atomic<int> g_stretches{0};

ProgressObserver& Observer() {
  static ProgressObserver observer;
  return observer;
}

}  // namespace

void RequestStop(int sig) {
  // The first signal stands: a second one during the rollback changes
  // nothing about how the program ends. A signal after the program's own
  // request (Escape in the window) takes its place, so that the program
  // still ends as the signal asks.
  int current = g_request.load();
  while (current == kNone || (current == 0 && sig != 0)) {
    if (g_request.compare_exchange_weak(current, sig)) return;
  }
}

bool StopRequested() { return g_request.load() != kNone; }

int StopSignal() {
  const int sig = g_request.load();
  return sig == kNone ? 0 : sig;
}

void ClearStop() { g_request.store(kNone); }

ProgressObserver SetProgressObserver(ProgressObserver observer) {
  return std::exchange(Observer(), std::move(observer));
}

void Checkpoint(int64_t done, int64_t total) { Checkpoint(Observer(), done, total); }

void Checkpoint(const ProgressObserver& progress, int64_t done, int64_t total) {
  if (progress) {
    progress(done, total);
  } else if (Observer()) {
    Observer()(done, total);
  }
  if (StopRequested()) throw EStopped(StopSignal());
}

StoppableStretch::StoppableStretch() { g_stretches.fetch_add(1); }

StoppableStretch::~StoppableStretch() { g_stretches.fetch_sub(1); }

bool RequestStopIfStoppable(int sig) {
  if (g_stretches.load() <= 0) return false;
  RequestStop(sig);
  return true;
}

}  // namespace vorbel
