// Running the files of a batch on several threads at once, with the
// outcome of running them one after another: files that touch the same
// names wait for each other in list order, and each file's work is
// finished in list order, so that the caller can make it count or take it
// back as the files before it went.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filelist.h"

namespace vorbel {

// What the schedule knows of a job: the names it touches, as keys that are
// equal exactly when two jobs touch the same thing (a folder's identity
// and a name in it, a file's identity), and the folder it works in.
struct JobTraits {
  std::vector<std::string> keys;
  std::string folder;
};

// The steps of a job of RunJobs, each called with the job's index.
struct JobSteps {
  // Asked before the job starts; once it returns false, neither this job
  // nor any later one starts (earlier ones still do).
  std::function<bool(int64_t)> may_start;
  // The job's work, on any thread, beside other jobs' work.
  std::function<void(int64_t)> run;
  // Completes the job, in list order: once its run and every earlier job's
  // finish have returned, one job at a time, on any thread.
  std::function<void(int64_t)> finish;
};

// Runs every job from 0 to jobs.size() - 1 with steps, at most threads at
// a time (the calling thread is one of them), starting them in list order:
// job i starts only once every earlier job that shares a key with it has
// been finished, and at most window jobs beyond the first unfinished one.
// Of the jobs that may start, one in a folder where no job runs goes
// first: the creates and renames of one folder wait for each other in the
// file system. Returns when every job that started has been finished; a
// job that never started gets no finish. The steps must catch what they
// throw.
void RunJobs(const std::vector<JobTraits>& jobs, int threads, int64_t window,
             const JobSteps& steps);

// Calls each(i) for every i from 0 to count - 1, on up to threads threads
// (the calling thread is one of them), and returns when all have returned.
// each must not throw.
void RunEach(int64_t count, int threads, const std::function<void(int64_t)>& each);

// The traits of the files of the command line's batch: the entry that each
// leads to (links followed from its folder) and its backup's, in the
// folder at the end of the links, and the files they are. A file that a
// listing found is looked at in the folder it was listed in, each folder
// opened once from its parent; a name given, in its folder, on up to
// threads threads. Never throws: what cannot be looked at is keyed by its
// name as given.
std::vector<JobTraits> FileTraits(const std::vector<BatchFile>& files, int threads);

}  // namespace vorbel
