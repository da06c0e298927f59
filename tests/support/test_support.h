// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"

namespace vorbel::test {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. While it lives it is also the
// process's current directory when made with enter = true.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Returns path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
  std::string previous_cwd_;
};

// Gives the log's lines to sink while it lives (none: nowhere), in place
// of the sink installed before, which goes back on every way out; sink may
// pass them on to it (previous()).
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

  const LogSink& previous() const { return previous_; }

 private:
  LogSink previous_;
};

// Collects the lines of the log while it lives, in place of the sink
// installed before.
class LogLines {
 public:
  LogLines();

  std::vector<std::string> lines;

 private:
  ScopedLogSink sink_;
};

// Names in the tests are UTF-8, as in the program. PathOf turns one into a
// path for the standard library (which on Windows would read a plain
// string in the ANSI code page), Utf8 a path back into a name.
std::filesystem::path PathOf(const std::string& name);
std::string Utf8(const std::filesystem::path& path);

// Returns true when this process may write to a file that has no write
// permission (on Windows: the read-only attribute), as root may on POSIX
// and Wine run by root may on Windows.
bool MayWriteReadOnlyFiles();

// Writes bytes to a file, replacing it; fails the test on error.
void WriteFile(const std::string& name, const Bytes& bytes);
void WriteFile(const std::string& name, std::string_view text);

// Returns the whole file; fails the test when it cannot be read.
Bytes ReadFile(const std::string& name);

// Returns true when anything has this name, a dangling link too.
bool FileExists(const std::string& name);

// Returns the names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// Byte builders for hand-made fixtures, little-endian like the files.
void AppendU8(Bytes& b, uint8_t v);
void AppendU16(Bytes& b, uint16_t v);
void AppendU32(Bytes& b, uint32_t v);
void AppendBytes(Bytes& b, std::string_view s);
void AppendBytes(Bytes& b, const Bytes& more);
Bytes Concat(std::initializer_list<Bytes> parts);
// The bytes of a text, as a file holds them.
Bytes Text(std::string_view s);

// A version-0 object: 8-byte header (type, id, size) and body.
Bytes V0Object(uint16_t type, uint16_t id, const Bytes& body);
// A version-0 object whose header claims data_size, whatever the body holds.
Bytes V0ObjectSized(uint16_t type, uint16_t id, int32_t data_size, const Bytes& body);
// A version-1 object: 20-byte header ("ZUNKAT", type, id, master, 0, size) and body.
Bytes V1Object(uint16_t type, uint16_t id, uint16_t master, const Bytes& body);
// A small old map that converts: one cell (tile 5), tile set "ab" and no
// property definitions.
Bytes OneCellOldMap();

#ifndef _WIN32
// The user and group that tests take on to act as a user without root.
inline constexpr unsigned kNobody = 65534;

// Runs check in a child process, as user and group kNobody without
// supplementary groups when the tests run as root, else as the tests' own
// user, and returns what check returned: "" when all was well, else what
// was wrong. A child that does not end normally gives a text that says so.
// POSIX only (system_posix.cpp).
std::string InChildAsUser(const std::function<std::string()>& check);
#endif

// Hex dump of a byte range, for readable failure messages.
std::string Hex(const Bytes& b);

}  // namespace vorbel::test

namespace vorbel {

struct FileReport;

// Shows a report in a test's failure message: its outcome's summary phrase
// and the lines of its notes.
void PrintTo(const FileReport& report, std::ostream* os);

}  // namespace vorbel
