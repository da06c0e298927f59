#include "batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "convert.h"
#include "filelist.h"
#include "lines.h"
#include "listing.h"
#include "mapmodel.h"
#include "platform.h"
#include "progress.h"
#include "restore.h"

namespace vorbel {

namespace {

// Installs a log sink for the life of the object and puts the previous one
// back afterwards, also when an exception passes.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink) : previous_(SetLogSink(std::move(sink))) {}
  ~ScopedLogSink() { SetLogSink(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  LogSink previous_;
};

// What the "- " lines of one file said.
struct FileLines {
  std::string refusal;  // the first "- " line other than a warning
  bool warned = false;  // a "- Warning: " line
};

// The summary's name of a file that the conversion (or the dry run) refused
// with this line.
std::string_view RefusalOutcome(std::string_view line) {
  if (line == kNotValidLine) return "not a Vorbel map";
  if (line == kHigherVersionLine) return "already converted";
  if (line == kNoBackupLine) return "with the backup name taken";
  if (line == "- " + std::string(ETooLarge().what())) return "too large";
  return "not converted";
}

// Does the work of the mode on one file, its lines going to the log, and
// returns the summary's name of its outcome. lines has what the file's "- "
// lines said by the time the work returns.
std::string_view Work(const BatchSettings& settings, const BatchFile& file,
                      const FileLines& lines) {
  const std::string& name = file.name;
  switch (settings.mode) {
    case Mode::kConvert:
      ConvertFile(name, {.keep_date = settings.keep_date});
      if (!lines.refusal.empty()) return RefusalOutcome(lines.refusal);
      return lines.warned ? "converted with a warning" : "converted";
    case Mode::kDryRun: {
      Log(" Opening " + name);
      const std::string refusal = CheckFile(name);
      Log(refusal.empty() ? " " + name + " can be converted." : refusal);
      return refusal.empty() ? "can be converted" : RefusalOutcome(refusal);
    }
    case Mode::kList:
      ListObjects(name, [](std::string_view line) { Log(line); });
      return "listed";
    case Mode::kRestore:
    case Mode::kVerify:
      break;
  }
  // Restoring or verifying a folder means its maps, which only -r opens up.
  if (file.folder) throw EFileError("Cannot open file " + name + ": " + std::strerror(EISDIR));
  if (settings.mode == Mode::kRestore) {
    switch (RestoreFile(name)) {
      case RestoreOutcome::kRestored:
        return "restored";
      case RestoreOutcome::kNoBackup:
        return "without a backup";
      case RestoreOutcome::kKept:
        return "changed since conversion";
    }
  }
  switch (VerifyFile(name)) {
    case VerifyOutcome::kMatches:
      return "matching";
    case VerifyOutcome::kDiffers:
      return "not matching";
    case VerifyOutcome::kNoBackup:
      break;
  }
  return "without a backup";
}

}  // namespace

int RunBatch(const BatchSettings& settings, const std::vector<std::string>& arguments,
             std::FILE* out, std::FILE* err) {
  std::vector<BatchFile> files;
  try {
    files = ListBatch(
        arguments, settings.recursive,
        settings.mode == Mode::kRestore ? FolderFiles::kMapsAndBackups : FolderFiles::kMaps);
  } catch (const std::exception& e) {
    ReportError(err, e.what());
    return 2;
  }
  const auto count = static_cast<int64_t>(files.size());
  int64_t bytes = 0;
  for (const BatchFile& file : files) bytes += file.size;

  const bool err_terminal = ::isatty(::fileno(err)) == 1;
  ProgressLine progress(err, err_terminal && !settings.quiet, ::isatty(::fileno(out)) == 1, count,
                        bytes);
  BatchSummary summary(count);
  LineWriter writer(out);
  bool problem = false;
  FileLines lines;
  // Every line of the work goes through here; a line beginning "- " is a
  // problem of one file that the batch goes on after.
  auto log_line = [&](std::string_view line) {
    const bool refusal = line.substr(0, 2) == "- ";
    if (refusal) {
      problem = true;
      if (line.substr(0, 11) == "- Warning: ") {
        lines.warned = true;
      } else if (lines.refusal.empty()) {
        lines.refusal = line;
      }
    }
    if (settings.quiet && !refusal) return;
    progress.BeforeLine();
    writer.Line(line);
    progress.AfterLine();
  };
  ScopedLogSink sink(log_line);

  int status = 0;
  std::string error;
  try {
    for (const BatchFile& file : files) {
      // With nowhere to report to, no further file is touched.
      if (writer.failed()) break;
      lines = {};
      summary.Add(Work(settings, file, lines));
      progress.FileDone(file.size);
    }
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  progress.Finish();
  if (!error.empty()) {
    summary.Add("failed");
    ReportError(err, error);
    status = 2;
  } else if (writer.failed()) {
    ReportError(err, std::string("Cannot write standard output: ") + std::strerror(writer.error()));
    status = 2;
  } else {
    status = problem ? 1 : 0;
  }
  if (settings.summary || (err_terminal && !settings.quiet && count > 1)) {
    LineWriter(err).Line(summary.Line());
  }
  return status;
}

}  // namespace vorbel
