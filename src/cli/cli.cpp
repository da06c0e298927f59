/*
 * Turns a command line into a BatchSettings and a list of FILE names and hands both to RunBatch.
 * CLI11 writes the option values straight into local variables while ParseArguments runs, and that
 * call also settles help, version and wrong usage, so a batch starts only after a parse that
 * succeeded. Options that cannot go together are declared as exclusions before the parse; the mode
 * is picked from its flags after it.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "batch.h"
#include "lines.h"
#include "version.h"

namespace vorbel {

namespace {

// Adjacent raw literals join into one string, so the platform branches can swap a passage in
// mid-sentence; each piece has to bring its own punctuation and line breaks. Escapes stay as
// typed: \n here reaches the help as a backslash and an n.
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
file back as it was (with -j, every file at work); standard error names it,
and the program ends as they end it (exit status 0xC000013A). Between files
the program ends at once.)"
#else
    R"(Ctrl-C, SIGTERM, SIGHUP or SIGQUIT during a conversion put that file back as
it was (with -j, every file at work); standard error names it, and the
program ends as the signal ends it. Between files the program ends at once.)"
#endif
    R"(

With -r, a FILE that is a folder stands for every regular file below it
whose name ends in ".vbl" (in any case), depth first, the entries of each
folder in byte order; links to folders below it are not followed. With
--restore it also stands for each ".bak" file there without its ".vbl"
beside it. Without -r a folder is an error.

--restore puts the originals back: for each FILE whose backup is there, the
backup goes back under FILE's name and the converted file is removed,
but only when FILE is missing or exactly the conversion of its backup:
     Restoring NAME
     NAME restored.
    - NAME has no backup.
    - NAME was changed after its conversion; it is kept.
--verify changes nothing and prints one line for each FILE:
     NAME matches its backup.
    - NAME does not match its backup.
    - NAME has no backup.
Only a version-0 map under the backup name counts as a backup.

With -j N, up to N files are worked on at once, with the log, the files
and the exit status of one after another; files that share a name or a
backup name wait for each other. An error ends the batch as it does one
file after another: every file before it is done, and every file after it
is left as it was (one already at work is taken back) and not told of.

On a terminal, a batch that runs longer than about a second shows a line
of progress on standard error, and a batch of more than one file ends with
a summary there ("24 files: 20 converted, 3 already converted, 1 not a
Vorbel map").

--list prints for each FILE:
  NAME: version V
    offset=O type=T id=I master=M size=S [deleted]
    N objects
O is where the object's header begins; master is shown for version 1 only,
and "deleted" marks type 65535 in version 1. A damaged file is listed up to
the damage, with a note in parentheses.

Exit status:
  0  every file was converted (with -n: can be; with --list: was listed;
     with --restore: was restored; with --verify: matches its backup)
  1  some file got a line beginning "- " (not a valid Vorbel file, a higher
     version, the backup exists, too large, a warning of missing cells; no
     backup, changed, does not match) and no error ended the batch
  2  an error ended the batch, or wrong usage)";

}  // namespace

int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err) {
  CLI::App app("Converts Vorbel map files from version 0 to version 1 in place.",
               std::string(kProgram));
  app.footer(std::string(kFooter));
  // A name that begins with '/' is a file on every system, never an option.
  app.allow_windows_style_options(false);
  // Also passed to ParseArguments, which catches CLI11's version exception and prints this string
  // itself.
  const std::string version = std::string(kProgramName) + " " + std::string(kProgramVersion);
  app.set_version_flag("--version", version, "Print the version and exit");

  // The options keep references to these variables, so they must outlive the parse and hold their
  // defaults until then.
  bool dry_run = false, list = false, restore = false, verify = false;
  BatchSettings settings;
  std::vector<std::string> files;
  CLI::Option* dry_run_flag = app.add_flag(
      "-n,--dry-run", dry_run, "Change nothing: tell for each FILE whether it can be converted");
  CLI::Option* list_flag = app.add_flag(
      "--list", list, "Change nothing: print the objects of each FILE, of either version");
  CLI::Option* restore_flag = app.add_flag(
      "--restore", restore,
      "Put each FILE's backup back under its name, where FILE is missing or still its conversion");
  CLI::Option* verify_flag =
      app.add_flag("--verify", verify,
                   "Change nothing: tell for each FILE whether it is its backup's conversion");
  const std::vector<CLI::Option*> modes{dry_run_flag, list_flag, restore_flag, verify_flag};
  // At most one mode may be given: "--list --verify" is a parse error and ends with status 2. The
  // test for a != b is needed because CLI11 throws when an option is made to exclude itself.
  for (CLI::Option* a : modes) {
    for (CLI::Option* b : modes) {
      if (a != b) a->excludes(b);
    }
  }
  app.add_flag("-r,--recursive", settings.recursive,
               "A FILE that is a folder stands for the .vbl files below it");
  app.add_flag("-q,--quiet", settings.quiet, "Print only the lines that begin with \"- \"");
  // Independent of -q: RunBatch drops its automatic summary when quiet, but still prints one asked
  // for here.
  app.add_flag("--summary", settings.summary,
               "End with the summary line on standard error, also when it is no terminal");
  CLI::Option* keep_date = app.add_flag("--keep-date", settings.keep_date,
                                        "Give each new file the original's modification time");
  CLI::Option* sync = app.add_flag(
      "--sync", settings.sync,
      "Flush each new file and its folder to the disk before its \" converted.\" line");
  // Both concern new files, which only a conversion makes.
  for (CLI::Option* mode : modes) {
    // The two may be combined with each other, but "--sync --restore" is wrong usage rather than
    // an option silently ignored.
    keep_date->excludes(mode);
    sync->excludes(mode);
  }
  // A negative N fails the check and ends with status 2, so RunBatch gets 0 or more from here. It
  // also caps the threads at the number of files: -j 8 with 3 files runs 3.
  app.add_option("-j,--jobs", settings.jobs,
                 "Work on up to N files at once (0: one per processor); the log and the files "
                 "are those of one after another")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("FILE", files, "The map files, in the order they are worked on")
      ->required()
      ->type_name("");

  // A status here means that nothing may be converted: 0 after help or version, 2 after wrong
  // usage, such as no FILE at all. An empty result lets the batch go on.
  if (const std::optional<int> done =
          ParseArguments(app, argc, argv, version, kProgram, out, err)) {
    return *done;
  }

  // The exclusions leave at most one flag true, so the order of these tests does not matter. With
  // only --verify, the first three fail and the fourth gives kVerify; with no flag the result is
  // kConvert.
  settings.mode = list      ? Mode::kList
                  : dry_run ? Mode::kDryRun
                  : restore ? Mode::kRestore
                  : verify  ? Mode::kVerify
                            : Mode::kConvert;
  // Does not return when a signal stopped the batch: RunBatch then ends the program as that signal
  // would.
  return RunBatch(settings, files, out, err);
}

}  // namespace vorbel
