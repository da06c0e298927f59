#include "cli.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"
#include "inspect.h"
#include "listing.h"
#include "platform.h"
#include "stop.h"
#include "version.h"

namespace vorbel {

namespace {

constexpr std::string_view kProgram = "vorbelconv-cli";

constexpr std::string_view kFooter =
    R"(Each FILE is converted in place, in the order given: the original is moved
to its backup name beside it (its extension replaced by ".bak") and a
version-1 file is written under its own name; a FILE that is a symbolic
link converts the file it leads to, in place. Every step is one line on
standard output; control characters of a name show there as \n, \t or
\xNN)"
#ifndef _WIN32
    R"(, and a backslash as \\)"
#endif
    R"(. An error (a file that cannot be opened, a
damaged file) ends the batch: its message goes to standard error and later
files are not touched. Put "--" before file names that begin with "-".

)"
#ifdef _WIN32
    R"(Ctrl-C, Ctrl-Break, or the console closed during a conversion put that
file back as it was; standard error names it, and the program ends as they
end it (exit status 0xC000013A). Between files the program ends at once.)"
#else
    R"(Ctrl-C, SIGTERM, SIGHUP or SIGQUIT during a conversion put that file back as
it was; standard error names it, and the program ends as the signal ends
it. Between files the program ends at once.)"
#endif
    R"(

--list prints for each FILE:
  NAME: version V
    offset=O type=T id=I master=M size=S [deleted]
    N objects
O is where the object's header begins; master is shown for version 1 only,
and "deleted" marks type 65535 in version 1. A damaged file is listed up to
the damage, with a note in parentheses.

Exit status:
  0  every file was converted (with -n: can be; with --list: was listed)
  1  some file got a line beginning "- " (not a valid Vorbel file, a higher
     version, the backup exists, too large, a warning of missing cells) and
     no error ended the batch
  2  an error ended the batch, or wrong usage)";

enum class Mode { kConvert, kDryRun, kList };

// Returns text with each control character written out, so that a name
// cannot break a line in two or move the terminal's cursor: \n, \t, \xNN
// for the others (DEL too), and a backslash doubled so that what was
// written out stays apart from what was there. On Windows a backslash
// parts the folders of a name, and no file's name holds a control
// character, so it stays as it is there.
#ifdef _WIN32
constexpr bool kDoubleBackslashes = false;
#else
constexpr bool kDoubleBackslashes = true;
#endif

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && kDoubleBackslashes) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Writes whole lines to a stream, each pushed to the system as soon as it is
// complete (one write per line), so a user watching a long batch sees every
// step when it happens. Remembers the first failure and drops what follows.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}

  void Line(std::string_view text) {
    if (failed_) return;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() ||
        std::fputc('\n', stream_) == EOF || std::fflush(stream_) != 0) {
      failed_ = true;
      error_ = errno;
    }
  }

  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  std::FILE* stream_;
  bool failed_ = false;
  int error_ = 0;
};

// Writes "vorbelconv-cli: MESSAGE" as one line on err.
void ReportError(std::FILE* err, std::string_view message) {
  std::string text(kProgram);
  text += ": ";
  text += Escaped(message);
  LineWriter(err).Line(text);
}

// After a stop that a signal asked for, and whatever the batch has said of
// it, the program ends as that signal ends it, so that the shell sees the
// usual status. A stop of the program's own returns.
void EndIfSignalled() {
  if (const int sig = StopSignal(); sig != 0) EndAsSignal(sig);
}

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

int RunBatch(Mode mode, const std::vector<std::string>& files, bool sync, std::FILE* out,
             std::FILE* err) {
  LineWriter writer(out);
  bool problem = false;
  // Every line of the conversion and of the check goes through here; a line
  // beginning "- " is a problem of one file that the batch goes on after.
  auto log_line = [&](std::string_view line) {
    if (line.substr(0, 2) == "- ") problem = true;
    writer.Line(Escaped(line));
  };
  ScopedLogSink sink(log_line);

  try {
    for (const std::string& name : files) {
      // With nowhere to report to, no further file is touched.
      if (writer.failed()) break;
      // A signal that came after the last safe point of the file before
      // ends the program here, with that file converted.
      EndIfSignalled();
      switch (mode) {
        case Mode::kConvert:
          ConvertFile(name, sync);
          break;
        case Mode::kDryRun:
          DryRunFile(name);
          break;
        case Mode::kList:
          ListObjects(name, [&](std::string_view line) { writer.Line(Escaped(line)); });
          break;
      }
    }
    EndIfSignalled();
  } catch (const std::exception& e) {
    ReportError(err, e.what());
    EndIfSignalled();
    return 2;
  } catch (...) {
    ReportError(err, "unknown error");
    EndIfSignalled();
    return 2;
  }

  if (writer.failed()) {
    ReportError(err, std::string("Cannot write standard output: ") + std::strerror(writer.error()));
    return 2;
  }
  return problem ? 1 : 0;
}

}  // namespace

int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err) {
  CLI::App app("Converts Vorbel map files from version 0 to version 1 in place.",
               std::string(kProgram));
  app.footer(std::string(kFooter));
  // A name that begins with '/' is a file on every system, never an option.
  app.allow_windows_style_options(false);
  const std::string version = std::string(kProgramName) + " " + std::string(kProgramVersion);
  app.set_version_flag("--version", version, "Print the version and exit");

  bool dry_run = false;
  bool list = false;
  bool sync = false;
  std::vector<std::string> files;
  CLI::Option* dry_run_flag = app.add_flag(
      "-n,--dry-run", dry_run, "Change nothing: tell for each FILE whether it can be converted");
  CLI::Option* list_flag =
      app.add_flag("--list", list,
                   "Change nothing: print the objects of each FILE, of either version")
          ->excludes(dry_run_flag);
  app.add_flag("--sync", sync,
               "Flush each new file and its folder to the disk before its \" converted.\" line")
      ->excludes(dry_run_flag)
      ->excludes(list_flag);
  app.add_option("FILE", files, "The map files, in the order they are worked on")
      ->required()
      ->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::string help = app.help();
    if (!help.empty() && help.back() == '\n') help.pop_back();
    LineWriter(out).Line(help);
    return 0;
  } catch (const CLI::CallForVersion&) {
    LineWriter(out).Line(version);
    return 0;
  } catch (const CLI::ParseError& e) {
    ReportError(err, e.what());
    LineWriter(err).Line("Run with --help for more information.");
    return 2;
  }

  const Mode mode = list ? Mode::kList : dry_run ? Mode::kDryRun : Mode::kConvert;
  return RunBatch(mode, files, sync, out, err);
}

}  // namespace vorbel
