#include "pipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorbel {

namespace {

// What the two threads share: how far each stage has got, and whether
// either has stopped.
class Progress {
 public:
  // The making thread: waits until item k may be made; false when the
  // consumer has stopped.
  bool WaitToMake(int64_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || consumed_ >= k - kPipelineSlots + 1; });
    return !stopped_;
  }

  void Made(int64_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_ = k + 1;
    changed_.notify_all();
  }

  // The calling thread: waits until item k is made; false when the maker
  // has failed.
  bool WaitToConsume(int64_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || made_ > k; });
    return !failure_;
  }

  void Consumed(int64_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumed_ = k + 1;
    changed_.notify_all();
  }

  void Fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = e;
    stopped_ = true;
    changed_.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  std::exception_ptr Failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t made_ = 0;      // items made
  int64_t consumed_ = 0;  // items consumed
  bool stopped_ = false;
  std::exception_ptr failure_;  // what the making thread threw
};

// Joins the making thread on every way out of RunPipelined, telling it to
// stop first when the consumer leaves early.
class JoinOnExit {
 public:
  JoinOnExit(std::thread& thread, Progress& progress) : thread_(thread), progress_(progress) {}
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;
  ~JoinOnExit() {
    progress_.Stop();
    thread_.join();
  }

 private:
  std::thread& thread_;
  Progress& progress_;
};

}  // namespace

void RunPipelined(int64_t count, const std::function<void(int64_t, int)>& make,
                  const std::function<void(int64_t, int)>& consume) {
  auto slot = [](int64_t k) { return static_cast<int>(k % kPipelineSlots); };
  Progress progress;
  std::thread maker;
  if (count > 1) {
    try {
      maker = std::thread([&] {
        try {
          for (int64_t k = 0; k < count; ++k) {
            if (!progress.WaitToMake(k)) return;
            make(k, slot(k));
            progress.Made(k);
          }
        } catch (...) {
          progress.Fail(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the stages take turns below.
    }
  }
  if (!maker.joinable()) {
    for (int64_t k = 0; k < count; ++k) {
      make(k, slot(k));
      consume(k, slot(k));
    }
    return;
  }

  {
    JoinOnExit join(maker, progress);
    for (int64_t k = 0; k < count; ++k) {
      if (!progress.WaitToConsume(k)) break;
      consume(k, slot(k));
      progress.Consumed(k);
    }
  }
  // The making thread has ended here, so what it threw is final.
  if (std::exception_ptr e = progress.Failure()) std::rethrow_exception(e);
}

}  // namespace vorbel
