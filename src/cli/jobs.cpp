#include "jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// The traits of the file at place: the entry its links lead to and that
// entry's backup, in the folder at their end, and the files they are. One
// file under two names is held by one job at a time. Throws EFileError
// when the links cannot be followed.
JobTraits TraitsAt(const FilePlace& place) {
  const FilePlace end = place.folder->FollowLinks(place.entry);
  const FolderFacts facts = end.folder->Facts();
  JobTraits traits;
  traits.folder = "D" + std::to_string(facts.device) + ":" + std::to_string(facts.inode);
  // The backup lies beside the file, in the same folder.
  const std::string backup = BackupName(end.entry) + ".bak";
  traits.keys = {NameKey(traits.folder, end.entry), NameKey(traits.folder, backup)};
  for (const std::string* entry : {&end.entry, &backup}) {
    const std::string identity = end.folder->IdentityKey(*entry);
    if (!identity.empty()) traits.keys.push_back("I" + identity);
  }
  return traits;
}

// The traits of a file that cannot be looked at, by its name as given; its
// work fails when its turn comes.
JobTraits TraitsOfName(const std::string& name) {
  JobTraits traits;
  traits.folder = "N" + FolderOf(name);
  traits.keys = {NameKey(traits.folder, name), NameKey(traits.folder, BackupPath(name))};
  return traits;
}

// The folders of a recursive listing opened for a look at their files, from
// an argument's folder down to the folder last asked for. The listing runs
// depth first, so a folder is asked for after its parent and before any
// other's files: each is opened once.
class ListingWalk {
 public:
  std::shared_ptr<Folder> Open(const std::shared_ptr<ListedFolder>& listed) {
    for (size_t i = chain_.size(); i-- > 0;) {
      if (chain_[i].first == listed.get()) {
        chain_.resize(i + 1);
        return chain_[i].second;
      }
    }
    std::shared_ptr<Folder> parent;
    if (listed->parent()) {
      parent = Open(listed->parent());
    } else {
      chain_.clear();
    }
    std::shared_ptr<Folder> open = listed->OpenToLook(parent);
    chain_.emplace_back(listed.get(), open);
    return open;
  }

 private:
  std::vector<std::pair<const ListedFolder*, std::shared_ptr<Folder>>> chain_;
};

}  // namespace

void RunEach(int64_t count, int threads, const std::function<void(int64_t)>& each) {
  std::atomic<int64_t> next{0};
  RunOnThreads(static_cast<int>(std::min<int64_t>(threads, count)), [&] {
    for (int64_t i; (i = next++) < count;) each(i);
  });
}

std::vector<JobTraits> FileTraits(const std::vector<BatchFile>& files, int threads) {
  const auto count = static_cast<int64_t>(files.size());
  std::vector<JobTraits> traits(files.size());
  // A name given is looked at in its folder, opened as its work opens it.
  RunEach(count, threads, [&](int64_t i) {
    const BatchFile& file = files[i];
    if (file.in) return;
    try {
      traits[i] = TraitsAt(PlaceOf(CurrentFileSystem(), file.name));
    } catch (const EFileError&) {
      traits[i] = TraitsOfName(file.name);
    }
  });
  // The files that a listing found, a few folders' files at a time: their
  // folders are opened in the list's order, and their files looked at on
  // the threads while those folders are held.
  constexpr int kHeldFolders = 64;
  std::vector<int64_t> chunk;                  // the files
  std::vector<std::shared_ptr<Folder>> where;  // the folder of each, or none
  const ListedFolder* last = nullptr;
  int held = 0;
  const auto look = [&] {
    RunEach(static_cast<int64_t>(chunk.size()), threads, [&](int64_t k) {
      const BatchFile& file = files[chunk[k]];
      try {
        if (where[k]) {
          traits[chunk[k]] = TraitsAt({where[k], file.entry});
          return;
        }
      } catch (const EFileError&) {
      }
      traits[chunk[k]] = TraitsOfName(file.name);
    });
    chunk.clear();
    where.clear();
    held = 0;
  };
  ListingWalk walk;
  for (int64_t i = 0; i < count; ++i) {
    const BatchFile& file = files[i];
    if (!file.in) continue;
    if (file.in.get() != last) {
      if (held == kHeldFolders) look();
      ++held;
      last = file.in.get();
    }
    std::shared_ptr<Folder> folder;
    try {
      folder = walk.Open(file.in);
    } catch (const EFileError&) {
      // Keyed by its name; its work fails when its turn comes.
    }
    chunk.push_back(i);
    where.push_back(std::move(folder));
  }
  look();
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
