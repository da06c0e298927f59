// Stopping a conversion part way. A stop is asked for by a signal (see
// InstallStopSignals in platform.h) or by the program itself (the window's
// Escape). The conversion looks at the request only at its safe points,
// Checkpoint, where a stop throws EStopped; the conversion then puts the
// directory back as for a failure, and the front end ends or goes on.
// Everything here is plain C++; only the signal handlers are the platform's.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace vorbel {

// The exception of a stop. Carries its message and the signal that asked.
class EStopped : public std::runtime_error {
 public:
  explicit EStopped(int signal, const std::string& message = "The conversion was stopped")
      : std::runtime_error(message), signal_(signal) {}

  // The signal that asked for the stop, or 0 when the program asked.
  int Signal() const { return signal_; }

 private:
  int signal_;
};

// Asks for a stop at the next checkpoint. sig is the signal that asks, 0
// for the program itself. The first signal's request stands until
// ClearStop; a signal's request replaces one of the program's own. Safe to
// call from a signal handler and from any thread.
void RequestStop(int sig = 0);

// Returns true when a stop was asked for and not cleared. Safe anywhere.
bool StopRequested();

// Returns the signal of the standing request, or 0 (no request, or the
// program's own).
int StopSignal();

// Forgets a standing request, once the front end has acted on it.
void ClearStop();

// Receives at each checkpoint how far the current file is: done of total
// bytes. It runs on the conversion's thread and may ask for a stop.
using ProgressObserver = std::function<void(int64_t done, int64_t total)>;

// Installs the observer (empty: none) and returns the previous one.
ProgressObserver SetProgressObserver(ProgressObserver observer);

// A safe point of the conversion: tells the observer done and total, then
// throws EStopped (with the request's signal) when a stop is asked for.
// Called on the conversion's own thread only.
void Checkpoint(int64_t done, int64_t total);
// The same, telling progress instead where it is set.
void Checkpoint(const ProgressObserver& progress, int64_t done, int64_t total);

// Marks, for its life, the stretch of a conversion in which a stop signal
// asks for a stop instead of ending the program at once: from before the
// original is moved to its backup until its conversion has ended.
class StoppableStretch {
 public:
  StoppableStretch();
  ~StoppableStretch();
  StoppableStretch(const StoppableStretch&) = delete;
  StoppableStretch& operator=(const StoppableStretch&) = delete;
};

// Asks for a stop with sig and returns true when a stoppable stretch runs;
// returns false, asking nothing, otherwise. For the signal handlers; safe
// in them.
bool RequestStopIfStoppable(int sig);

}  // namespace vorbel
