// Running the files of a batch on several threads at once, with the
// outcome of running them one after another: files that touch the same
// names wait for each other in list order, and everything that is told of
// them is told in list order by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorbel {

// What the schedule knows of a job: the names it touches, as keys that are
// equal exactly when two jobs touch the same thing (a folder's identity
// and a name in it, a file's identity), and the folder it works in.
struct JobTraits {
  std::vector<std::string> keys;
  std::string folder;
};

// Runs run(i) for every i from 0 to jobs.size() - 1, at most threads at a
// time (the calling thread is one of them), starting them in list order:
// job i starts only once every earlier job that shares a key with it has
// returned, and at most window jobs beyond the first unfinished one. Of
// the jobs that may start, one in a folder where no job runs goes first:
// the creates and renames of one folder wait for each other in the file
// system. Before each start, may_start(i) is asked; once it returns false
// no further job starts, and RunJobs returns when the running ones have
// returned. Each run(i) must catch what it throws.
void RunJobs(const std::vector<JobTraits>& jobs, int threads, int64_t window,
             const std::function<bool(int64_t)>& may_start,
             const std::function<void(int64_t)>& run);

// Calls each(i) for every i from 0 to count - 1, on up to threads threads
// (the calling thread is one of them), and returns when all have returned.
// each must not throw.
void RunEach(int64_t count, int threads, const std::function<void(int64_t)>& each);

// The traits of the files of the command line's batch, looked at on up to
// threads threads: the name that each leads to (links followed) and its
// backup's name, in their folder, and the files they are. Never throws:
// what cannot be looked at is keyed by its name as given.
std::vector<JobTraits> FileTraits(const std::vector<std::string>& names, int threads);

}  // namespace vorbel
