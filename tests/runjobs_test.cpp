// RunJobs: the jobs of a batch run side by side, but are finished in list
// order, hold their names until then, and an end in the list leaves the
// jobs after it unstarted or, once run, for their finish to take back.
#include "jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vorbel {
namespace {

// What the steps of the jobs saw, in the order they happened.
class Events {
 public:
  void Add(char step, int64_t job) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string(1, step) + std::to_string(job));
    changed_.notify_all();
  }
  // Waits, for a few seconds at most, until the event has happened.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return Has(event); });
  }
  std::vector<std::string> Of(char step) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> some;
    for (const std::string& e : events_) {
      if (e[0] == step) some.push_back(e);
    }
    return some;
  }
  // The position of the event, or -1.
  int64_t At(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return static_cast<int64_t>(i);
    }
    return -1;
  }

 private:
  bool Has(const std::string& event) const {
    for (const std::string& e : events_) {
      if (e == event) return true;
    }
    return false;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Jobs in folders of their own, with the given keys.
std::vector<JobTraits> Jobs(const std::vector<std::vector<std::string>>& keys) {
  std::vector<JobTraits> jobs;
  for (size_t i = 0; i < keys.size(); ++i) jobs.push_back({keys[i], "F" + std::to_string(i)});
  return jobs;
}

// Steps that record each call; run(i) first calls before(i).
JobSteps Recording(Events& events, const std::function<void(int64_t)>& before,
                   const std::function<bool(int64_t)>& may_start) {
  JobSteps steps;
  steps.may_start = [&events, may_start](int64_t i) {
    events.Add('a', i);
    return may_start(i);
  };
  steps.run = [&events, before](int64_t i) {
    events.Add('s', i);
    before(i);
    events.Add('r', i);
  };
  steps.finish = [&events](int64_t i) { events.Add('f', i); };
  return steps;
}

// Job 0 runs until jobs 2 and 3 have run, and all are finished in list
// order, the two after job 0; job 1 shares a name with job 0 and so starts
// only once job 0 is finished, and job 4 shares one with job 2.
TEST(RunJobsTest, JobsRunSideBySideAndAreFinishedInListOrder) {
  Events events;
  const JobSteps steps = Recording(
      events,
      [&](int64_t i) {
        if (i == 0) {
          EXPECT_TRUE(events.WaitFor("r2"));
          EXPECT_TRUE(events.WaitFor("r3"));
        }
      },
      [](int64_t) { return true; });
  RunJobs(Jobs({{"a"}, {"a"}, {"b"}, {"c"}, {"b"}}), 3, 100, steps);
  EXPECT_EQ(events.Of('f'), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
  EXPECT_EQ(events.Of('r').size(), 5u);
  EXPECT_LT(events.At("r2"), events.At("r0"));
  EXPECT_GT(events.At("s1"), events.At("f0"));
  EXPECT_GT(events.At("s4"), events.At("f2"));
}

// Once a job may not start, no later one starts either; an earlier one
// that waits for a name still does, and later ones that ran already are
// finished, so that their finish can take them back.
TEST(RunJobsTest, AJobThatMayNotStartEndsTheListThere) {
  {
    // Job 0 runs until jobs 2, 3 and 4 have run (no more than five jobs
    // from the first unfinished one on may start); job 1 waits for job 0's
    // name and is refused when its turn comes.
    Events events;
    const JobSteps steps = Recording(
        events,
        [&](int64_t i) {
          if (i == 0) {
            EXPECT_TRUE(events.WaitFor("r2"));
            EXPECT_TRUE(events.WaitFor("r3"));
            EXPECT_TRUE(events.WaitFor("r4"));
          }
        },
        [](int64_t i) { return i != 1; });
    RunJobs(Jobs({{"a"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}}), 3, 5, steps);
    EXPECT_EQ(events.Of('s').size(), 4u);
    EXPECT_EQ(events.At("s1"), -1);
    EXPECT_EQ(events.At("a5"), -1) << "a job after the refused one was asked";
    EXPECT_EQ(events.Of('f'), (std::vector<std::string>{"f0", "f2", "f3", "f4"}));
  }
  {
    // Job 2 waits for job 1's name; job 3 is refused meanwhile; job 2
    // still runs once job 1 is finished, and nothing after job 3 does.
    Events events;
    const JobSteps steps = Recording(
        events,
        [&](int64_t i) {
          if (i == 1) {
            EXPECT_TRUE(events.WaitFor("a3"));
          }
        },
        [](int64_t i) { return i != 3; });
    RunJobs(Jobs({{"a"}, {"k"}, {"k"}, {"c"}, {"d"}}), 2, 100, steps);
    EXPECT_EQ(events.Of('f'), (std::vector<std::string>{"f0", "f1", "f2"}));
    EXPECT_EQ(events.At("s4"), -1);
    EXPECT_GT(events.At("s2"), events.At("a3"));
  }
}

}  // namespace
}  // namespace vorbel
