#include "jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert.h"
#include "platform.h"

namespace vorbel {

namespace {

// What the threads share: which jobs have started, run, and been
// finished, and for each key the jobs that have it, in list order, of
// which the first may run. A job holds its keys until it is finished.
class Schedule {
 public:
  Schedule(const std::vector<JobTraits>& jobs, int64_t window, const JobSteps& steps)
      : count_(static_cast<int64_t>(jobs.size())),
        window_(std::max<int64_t>(window, 1)),
        steps_(steps),
        limit_(count_),
        state_(jobs.size(), kWaiting),
        queues_(jobs.size()),
        folder_(jobs.size()) {
    std::map<std::string, std::deque<int64_t>*> by_key;
    std::map<std::string, int64_t> folders;
    for (int64_t i = 0; i < count_; ++i) {
      folder_[i] =
          folders.emplace(jobs[i].folder, static_cast<int64_t>(folders.size())).first->second;
      for (const std::string& key : jobs[i].keys) {
        auto [it, added] = by_key.emplace(key, nullptr);
        if (added) {
          owned_.emplace_back();
          it->second = &owned_.back();
        }
        // A job that names one key twice waits for itself only once.
        if (it->second->empty() || it->second->back() != i) {
          it->second->push_back(i);
          queues_[i].push_back(it->second);
        }
      }
    }
    running_in_.assign(folders.size(), 0);
  }

  // Waits for a job that may start and returns it, or -1 when none will.
  int64_t Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (first_waiting_ >= limit_) return -1;
      const int64_t i = Eligible();
      if (i >= 0) {
        if (!steps_.may_start(i)) {
          // Neither it nor any later job starts; those before it still do,
          // and those after it that were finished by now are passed over.
          limit_ = i;
          changed_.notify_all();
          FinishWhatCan(lock);
          continue;
        }
        state_[i] = kRunning;
        ++running_in_[folder_[i]];
        while (first_waiting_ < count_ && state_[first_waiting_] != kWaiting) ++first_waiting_;
        return i;
      }
      changed_.wait(lock);
    }
  }

  // Job i has run: finishes it, and those after it that have run, once
  // every job before it is finished.
  void Ran(int64_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    --running_in_[folder_[i]];
    state_[i] = kRan;
    changed_.notify_all();
    FinishWhatCan(lock);
  }

 private:
  enum State : uint8_t { kWaiting, kRunning, kRan, kDone };

  // Finishes, in list order and one at a time, each job from the next one
  // on that has run, and passes over those that will never start; another
  // thread already at it carries on instead. REQUIRES: lock holds mutex_.
  void FinishWhatCan(std::unique_lock<std::mutex>& lock) {
    if (finishing_) return;
    finishing_ = true;
    while (next_finish_ < count_) {
      const int64_t i = next_finish_;
      if (state_[i] == kRan) {
        lock.unlock();
        steps_.finish(i);
        lock.lock();
      } else if (!(state_[i] == kWaiting && i >= limit_)) {
        break;
      }
      state_[i] = kDone;
      for (std::deque<int64_t>* queue : queues_[i]) queue->pop_front();
      ++next_finish_;
      changed_.notify_all();
    }
    finishing_ = false;
  }

  // A waiting job before the limit and within the window whose keys have
  // it first, or -1: the first in a folder where nothing runs, else the
  // first. When nothing runs, the next job to finish is one: every job
  // before it has been finished.
  int64_t Eligible() const {
    const int64_t end = std::min({count_, limit_, next_finish_ + window_});
    int64_t first = -1;
    for (int64_t i = first_waiting_; i < end; ++i) {
      if (state_[i] != kWaiting) continue;
      if (!std::all_of(queues_[i].begin(), queues_[i].end(),
                       [&](const std::deque<int64_t>* q) { return q->front() == i; })) {
        continue;
      }
      if (running_in_[folder_[i]] == 0) return i;
      if (first < 0) first = i;
      // A batch in one folder has nothing better to find.
      if (running_in_.size() == 1) break;
    }
    return first;
  }

  const int64_t count_;
  const int64_t window_;
  const JobSteps& steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t limit_;  // no job from here on starts
  std::vector<State> state_;
  std::deque<std::deque<int64_t>> owned_;                  // one queue per key
  std::vector<std::vector<std::deque<int64_t>*>> queues_;  // the queues of each job's keys
  std::vector<int64_t> folder_;                            // of each job, numbered
  std::vector<int> running_in_;                            // jobs running, by folder
  int64_t first_waiting_ = 0;
  int64_t next_finish_ = 0;  // every job before it is finished
  bool finishing_ = false;   // a thread is finishing jobs
};

// Runs work on the calling thread and, at once, on n - 1 threads of its
// own; returns when every one has returned, the threads ended. A thread
// that cannot be started leaves the work to fewer: the batch just takes
// longer. Nothing of a conversion lives in a thread's own storage, so a
// thread that ends has nothing of it to destroy.
void RunOnThreads(int n, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < n; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// A name in the folder key: its ASCII letters in lower case, since on a
// file system that ignores case "A.bak" and "a.bak" are one file, and two
// jobs that may share a name wait for each other.
std::string NameKey(const std::string& folder, const std::string& path) {
  std::string name = path.substr(FolderLength(path));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folder + "/" + name;
}

}  // namespace

void RunEach(int64_t count, int threads, const std::function<void(int64_t)>& each) {
  std::atomic<int64_t> next{0};
  RunOnThreads(static_cast<int>(std::min<int64_t>(threads, count)), [&] {
    for (int64_t i; (i = next++) < count;) each(i);
  });
}

std::vector<JobTraits> FileTraits(const std::vector<std::string>& names, int threads) {
  FileSystem& fs = CurrentFileSystem();
  const auto count = static_cast<int64_t>(names.size());
  // A link is keyed by the file it leads to, whose backup lies beside it; a
  // name whose links lead nowhere fails when its turn comes.
  std::vector<std::string> targets(names.size());
  RunEach(count, threads, [&](int64_t i) {
    targets[i] = names[i];
    try {
      targets[i] = fs.ResolveLinks(names[i]);
    } catch (const EFileError&) {
    }
  });
  // The files of a folder share its key, looked at once.
  std::vector<JobTraits> traits(names.size());
  std::map<std::string, std::string> folders;
  for (int64_t i = 0; i < count; ++i) {
    const std::string folder = FolderLength(targets[i]) == 0 ? "." : FolderOf(targets[i]);
    auto [it, added] = folders.emplace(folder, std::string());
    if (added) {
      const std::string identity = fs.IdentityKey(folder);
      it->second = identity.empty() ? "N" + folder : "D" + identity;
    }
    traits[i].folder = it->second;
  }
  RunEach(count, threads, [&](int64_t i) {
    // The backup lies beside the file, in the same folder.
    const std::string& target = targets[i];
    const std::string backup = BackupPath(target);
    std::vector<std::string>& keys = traits[i].keys;
    keys = {NameKey(traits[i].folder, target), NameKey(traits[i].folder, backup)};
    // One file under two names is held by one job at a time.
    for (const std::string* path : {&target, &backup}) {
      const std::string identity = fs.IdentityKey(*path);
      if (!identity.empty()) keys.push_back("I" + identity);
    }
  });
  return traits;
}

void RunJobs(const std::vector<JobTraits>& jobs, int threads, int64_t window,
             const JobSteps& steps) {
  Schedule schedule(jobs, window, steps);
  RunOnThreads(threads, [&] {
    for (int64_t i; (i = schedule.Take()) >= 0;) {
      steps.run(i);
      schedule.Ran(i);
    }
  });
}

}  // namespace vorbel
