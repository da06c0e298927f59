// What the program reads of the files it works on, from a trace of its
// system calls (strace, Linux): a conversion reads the old map once and the
// new file never, whatever the map's size; a dry run reads no cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mapgen.h"
#include "support/program.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

// The bytes and calls of the reads of one file.
struct Reads {
  int64_t bytes = 0;
  int calls = 0;
};

// What a trace shows of the reads of the map, by role: the file under its
// name before the new file is made there ("probe"), its backup ("old"),
// and the new file ("new").
using ReadsByRole = std::map<std::string, Reads>;

// Reads an `strace -f -y` trace of openat and the read calls. A call that
// another thread's call interrupts shows as two lines, "<unfinished ...>"
// and "<... NAME resumed>"; its file is the one of the first line. (Were
// the new file's create missed, its reads would count as the probe's.)
ReadsByRole ReadsOf(const std::string& trace, const std::string& name, const std::string& backup) {
  const std::regex line_re(R"(^(\d+)\s+(.*)$)");
  const std::regex read_re(R"(^(?:read|pread64|readv|preadv)\(\d+<([^>]*)>)");
  const std::regex resumed_re(R"(^<\.\.\. (?:read|pread64|readv|preadv) resumed>)");
  const std::regex result_re(R"(\)\s+=\s+(\d+)\s*$)");
  const std::regex create_re("^openat\\(.*\"([^\"]*)\", [^)]*O_CREAT");
  ReadsByRole reads;
  std::map<std::string, std::string> pending;  // by thread: the role of its interrupted read
  bool created = false;
  auto role_of = [&](const std::string& path) -> std::string {
    if (path.ends_with("/" + backup)) return "old";
    if (path.ends_with("/" + name)) return created ? "new" : "probe";
    return {};
  };
  auto count = [&](const std::string& role, const std::string& rest) {
    std::smatch result;
    if (role.empty() || !std::regex_search(rest, result, result_re)) return;
    reads[role].bytes += std::stoll(result[1]);
    ++reads[role].calls;
  };
  std::ifstream in(trace);
  for (std::string text; std::getline(in, text);) {
    std::smatch line, m;
    if (!std::regex_match(text, line, line_re)) continue;
    const std::string pid = line[1], rest = line[2];
    if (std::regex_search(rest, m, create_re) && std::string(m[1]).ends_with(name)) {
      created = true;
    } else if (std::regex_search(rest, m, read_re)) {
      const std::string role = role_of(m[1]);
      if (rest.find("<unfinished") != std::string::npos) {
        pending[pid] = role;
      } else {
        count(role, rest);
      }
    } else if (std::regex_search(rest, resumed_re) && pending.count(pid)) {
      count(pending[pid], rest);
      pending.erase(pid);
    }
  }
  return reads;
}

// Runs the program under strace on a generated map of side x side cells
// and returns its reads by role.
ReadsByRole TracedRun(const test::TempDir& dir, int side, const std::vector<std::string>& args,
                      int64_t* size) {
  mapgen::MapParams params;
  params.width = params.height = static_cast<uint16_t>(side);
  const std::vector<uint8_t> map = mapgen::MakeMap(params);
  *size = static_cast<int64_t>(map.size());
  EXPECT_TRUE(mapgen::WriteWholeFile(dir / "m.vbl", map));
  const std::string trace = dir / "trace.txt";
  std::vector<std::string> all = args;
  all.push_back("m.vbl");
  // A leak check cannot run under a tracer; the other tests make it.
  const test::ProgramRun run =
      test::RunConverter(dir.path(), all,
                         {"strace", "-f", "-qq", "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                          "trace=openat,read,pread64,readv,preadv", "-o", trace});
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadsOf(trace, "m.vbl", "m.bak");
}

bool HaveStrace() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// Maps of one piece (held whole: 8 x 8, 256 x 256) and of several (their
// cells read a piece at a time: 300 x 300, and the big map of the
// benchmarks). The new file is never read; of the old one, besides the
// four bytes of the first look under its name, each byte at most once.
TEST(Reads, AConversionReadsTheOldMapOnceAndTheNewFileNever) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  for (const int side : {8, 256, 300, 2048}) {
    SCOPED_TRACE("side " + std::to_string(side));
    test::TempDir dir;
    int64_t size = 0;
    ReadsByRole reads = TracedRun(dir, side, {}, &size);
    EXPECT_EQ(reads["new"].calls, 0) << reads["new"].bytes << " bytes";
    EXPECT_EQ(reads["probe"].bytes, 4);
    EXPECT_LE(reads["old"].bytes, size);
    // Only the 16 bytes behind the cells, which nothing uses, may be left.
    EXPECT_GE(reads["old"].bytes, size - 16);
  }
}

// The dry run looks at the small objects and the map's head, not its cells.
TEST(Reads, ADryRunReadsNoCells) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  test::TempDir dir;
  int64_t size = 0;
  ReadsByRole reads = TracedRun(dir, 2048, {"-n"}, &size);
  EXPECT_GT(reads["probe"].bytes, 0);
  EXPECT_LT(reads["probe"].bytes, 1 << 20) << "of " << size;
}

}  // namespace
}  // namespace vorbel
