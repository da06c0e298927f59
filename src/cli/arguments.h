// The parse of a command line's arguments, shared by the programs that
// take options: the help and the version on standard output, a wrong
// usage on standard error. Inline, so that the one file of each program
// that reads its options is the only one to include the parser, whose
// header gives every file that includes it objects of its own to set up
// at the start and destroy at the end.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "lines.h"

namespace vorbel {

// Parses argv into app. Returns the exit status when the program is done
// with that: 0 after --help or --version, written to out; 2 after a wrong
// usage, written to err as "PROGRAM: MESSAGE" and a hint of --help.
// Returns nothing when the program goes on.
inline std::optional<int> ParseArguments(CLI::App& app, int argc, char** argv,
                                         const std::string& version, std::string_view program,
                                         std::FILE* out, std::FILE* err) {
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
    ReportError(err, e.what(), program);
    LineWriter(err).Line("Run with --help for more information.");
    return 2;
  }
  return std::nullopt;
}

}  // namespace vorbel
