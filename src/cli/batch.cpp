#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console.h"
#include "convert.h"
#include "filelist.h"
#include "filestate.h"
#include "jobs.h"
#include "lines.h"
#include "listing.h"
#include "log.h"
#include "outcome.h"
#include "platform.h"
#include "progress.h"
#include "restore.h"
#include "stop.h"

namespace vorbel {

namespace {

// One file of the batch while it runs: the lines it logged, how far they
// are printed, how it ended, and what its finish may take back.
struct FileJob {
  std::vector<std::string> lines;  // those that are printed: -q drops some
  size_t printed = 0;
  bool ran = false;       // its work has returned
  bool finished = false;  // its finish has decided whether it counts
  bool counts = false;    // its lines, outcome and error are the batch's: no file before it ended
                          // the batch
  FileReport report;      // what became of it: kFailed or kStopped for an error
  std::string error;      // the message of the error it ended with
  bool moved = false;     // the error left the original under another name: always told
  std::optional<Conversion> conversion;    // what a conversion left on disk
  std::optional<Restoration> restoration;  // what a restore left on disk
  int64_t size = 0;                        // its bytes, for the progress
  double fraction = 0;                     // how far it is, while it runs
};

// Does the work of the mode on one file, its lines and progress going to
// reporting, and keeps in job what became of it and, when it may have to
// be taken back (files at work beside it), what it changed on disk.
void Work(const BatchSettings& settings, const BatchFile& file, bool beside,
          const FileReporting& reporting, FileJob& job) {
  const std::string& name = file.name;
  const ConvertOptions options{
      .sync = settings.sync, .keep_date = settings.keep_date, .reporting = reporting};
  Conversion converted;
  Restoration restored;
  Conversion* conversion = beside ? &converted : nullptr;
  Restoration* restoration = beside ? &restored : nullptr;
  // A file that a folder's listing found is worked on in that folder, as it
  // was listed; a name given stands for itself.
  if (file.in && settings.mode != Mode::kList) {
    const FilePlace place = file.in->Take(file.entry);
    switch (settings.mode) {
      case Mode::kConvert:
        job.report = ConvertFile(place, name, options, conversion);
        break;
      case Mode::kDryRun:
        job.report = DryRunFile(place, name, reporting);
        break;
      case Mode::kRestore:
        job.report = RestoreFile(place, name, restoration, reporting);
        break;
      case Mode::kVerify:
      case Mode::kList:
        job.report = VerifyFile(place, name, reporting);
        break;
    }
  } else {
    switch (settings.mode) {
      case Mode::kConvert:
        job.report = ConvertFile(name, options, conversion);
        break;
      case Mode::kDryRun:
        job.report = DryRunFile(name, reporting);
        break;
      case Mode::kList:
        ListObjects(name, [&](std::string_view line) { reporting.Line(line); });
        job.report = {Outcome::kListed};
        break;
      case Mode::kRestore:
      case Mode::kVerify:
        // Restoring or verifying a folder means its maps, which only -r
        // opens up.
        if (file.folder)
          throw EFileError("Cannot open file " + name + ": " + std::strerror(EISDIR));
        job.report = settings.mode == Mode::kRestore ? RestoreFile(name, restoration, reporting)
                                                     : VerifyFile(name, reporting);
        break;
    }
  }
  // Only what changed the disk is taken back.
  if (beside && settings.mode == Mode::kConvert && job.report.outcome == Outcome::kConverted) {
    job.conversion = std::move(converted);
  }
  if (beside && settings.mode == Mode::kRestore && restored.end.folder) {
    job.restoration = std::move(restored);
  }
}

// Runs f, and keeps in job the error it ends with, if any; returns false
// then.
template <class F>
bool Catching(FileJob& job, const F& f) {
  try {
    f();
    return true;
  } catch (const EStopped& e) {
    job.report = {Outcome::kStopped};
    job.error = e.what();
  } catch (const ENotPutBack& e) {
    job.report = {Outcome::kFailed};
    job.error = e.what();
    job.moved = true;
  } catch (const std::exception& e) {
    job.report = {Outcome::kFailed};
    job.error = e.what();
  } catch (...) {
    job.report = {Outcome::kFailed};
    job.error = "unknown error";
  }
  return false;
}

}  // namespace

int RunBatch(const BatchSettings& settings, const std::vector<std::string>& arguments,
             std::FILE* out, std::FILE* err) {
  const bool err_terminal = IsTerminal(err);
  const bool show_progress = err_terminal && !settings.quiet;
  std::vector<BatchFile> files;
  try {
    ListOptions list;
    list.recursive = settings.recursive;
    list.kind = settings.mode == Mode::kRestore ? FolderFiles::kMapsAndBackups : FolderFiles::kMaps;
    list.sizes = show_progress;
    list.folders = settings.mode == Mode::kRestore || settings.mode == Mode::kVerify;
    files = ListBatch(arguments, list);
  } catch (const std::exception& e) {
    ReportError(err, e.what());
    return 2;
  }
  const auto count = static_cast<int64_t>(files.size());
  int64_t bytes = 0;
  for (const BatchFile& file : files) bytes += file.size;
  int threads = settings.jobs;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(count, 1)));

  // Files that touch the same names (or the same file) wait for each other,
  // so that the batch does on disk what it does one file after another.
  std::vector<JobTraits> traits(files.size());
  if (threads > 1) traits = FileTraits(files, threads);

  ProgressLine progress(err, show_progress, show_progress && IsTerminal(out), count, bytes);
  BatchSummary summary(count);
  LineWriter writer(out);
  std::vector<FileJob> jobs(files.size());
  // An error ends the batch at its file, as one file after another: the
  // files before it in list order are all done, and none after it starts
  // or counts. Those after it that were at work already are taken back as
  // they are finished.
  std::atomic<int64_t> first_error{count};  // no file from here on starts
  std::atomic<bool> halt{false};            // no further file starts at all
  std::mutex output;                        // jobs, writer, progress, summary, end
  int64_t end = count;                      // the file the batch ended at: no later file counts
  int64_t head = 0;                         // the first file whose lines are not all printed

  // Prints what can be printed in list order: the lines of the first file
  // that is not finished as they come, and those of each later one once
  // every file before it is finished, up to the file the batch ended at.
  // With final, files that never started are passed over. REQUIRES: output
  // is held.
  auto pump = [&](bool final) {
    for (; head < count; ++head) {
      FileJob& job = jobs[head];
      if (head <= end) {
        for (; job.printed < job.lines.size(); ++job.printed) {
          progress.BeforeLine();
          writer.Line(job.lines[job.printed]);
          progress.AfterLine();
        }
        // Output that cannot be written ends the batch at this file.
        if (writer.failed() && end == count) {
          end = head;
          halt = true;
        }
      }
      if (!job.finished) {
        if (!final) return;
        continue;
      }
      if (job.counts) summary.Add(SummaryOf(job.report));
    }
  };

  // How far the files at work are, for the progress line.
  double bytes_within = 0;
  // Where the work on a file tells of itself: its lines into its job, from
  // whichever thread runs it, and how far it is into the progress line.
  auto reporting_of = [&](FileJob& job) {
    FileReporting reporting;
    reporting.log = [&](std::string_view line) {
      std::lock_guard<std::mutex> lock(output);
      if (settings.quiet && !IsProblemLine(line)) return;
      job.lines.push_back(Escaped(line));
      pump(false);
    };
    if (show_progress) {
      reporting.progress = [&](int64_t done, int64_t total) {
        if (total <= 0) return;
        std::lock_guard<std::mutex> lock(output);
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        bytes_within += (fraction - job.fraction) * static_cast<double>(job.size);
        job.fraction = fraction;
        progress.Within(static_cast<int64_t>(bytes_within));
      };
    }
    return reporting;
  };

  JobSteps steps;
  // A stop asked for by a signal starts no further file either.
  steps.may_start = [&](int64_t i) { return i < first_error && !halt && !StopRequested(); };
  steps.run = [&](int64_t i) {
    FileJob& job = jobs[i];
    job.size = files[i].size;
    const FileReporting reporting = reporting_of(job);
    if (!Catching(job, [&] { Work(settings, files[i], threads > 1, reporting, job); })) {
      for (int64_t e = first_error; i < e && !first_error.compare_exchange_weak(e, i);) {
      }
    }
    std::lock_guard<std::mutex> lock(output);
    job.ran = true;
    bytes_within -= job.fraction * static_cast<double>(job.size);
    job.fraction = 0;
    progress.FileDone(files[i].size);
    pump(false);
  };
  steps.finish = [&](int64_t i) {
    FileJob& job = jobs[i];
    bool counts;
    {
      std::lock_guard<std::mutex> lock(output);
      counts = i <= end;
    }
    // Done while a file before it ended the batch: taken back, as if it
    // had never started.
    if (!counts && job.conversion) Catching(job, [&] { TakeBack(*job.conversion, files[i].name); });
    if (!counts && job.restoration) {
      Catching(job, [&] { TakeBack(*job.restoration, files[i].name); });
    }
    // What it changed is known no longer than it is needed: it holds the
    // file's folder open.
    job.conversion.reset();
    job.restoration.reset();
    std::lock_guard<std::mutex> lock(output);
    job.finished = true;
    job.counts = counts;
    if (counts && !job.error.empty()) end = std::min(end, i);
    pump(false);
  };
  // Each file that has run ahead of its turn holds its folder open until
  // then (a named file its own), so no more than this many files beyond
  // the first unfinished one start: enough for every thread to find a
  // folder of its own in a tree.
  constexpr int64_t kWindow = 256;
  RunJobs(traits, threads, kWindow, steps);

  std::lock_guard<std::mutex> lock(output);
  pump(true);
  progress.Finish();
  bool problem = false, failed = false;
  for (const FileJob& job : jobs) {
    problem = problem || (job.counts && IsProblem(job.report));
    // A file that does not count is as it was, unless its error says
    // otherwise; a stop names every file it put back.
    const bool stopped = job.report.outcome == Outcome::kStopped;
    if (!job.error.empty() && (job.counts || job.moved || stopped)) {
      ReportError(err, job.error);
      failed = true;
    }
  }
  int status = failed ? 2 : problem ? 1 : 0;
  if (!failed && writer.failed()) {
    ReportError(err, std::string("Cannot write standard output: ") + std::strerror(writer.error()));
    status = 2;
  }
  if (settings.summary || (err_terminal && !settings.quiet && count > 1)) {
    LineWriter(err).Line(summary.Line());
  }
  // After a stop that a signal asked for, and whatever the batch has said
  // of it, the program ends as that signal ends it, so that the shell sees
  // the usual status. A stop of the program's own returns.
  if (const int sig = StopSignal(); sig != 0) EndAsSignal(sig);
  return status;
}

}  // namespace vorbel
