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
  // The first request stands: a second signal during the rollback changes
  // nothing about how the program ends.
  int none = kNone;
  g_request.compare_exchange_strong(none, sig);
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

void Checkpoint(int64_t done, int64_t total) {
  if (Observer()) Observer()(done, total);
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
