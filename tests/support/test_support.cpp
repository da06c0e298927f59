/*
 * Gives tests what they need around the program: temporary directories, whole-file reading and
 * writing, byte fixtures and a replaceable log sink. File names travel as UTF-8 strings and pass
 * through PathOf just before the standard library sees them. Fixtures grow from the Append
 * functions into objects, and from these into a whole map. Temporary directories and log sinks
 * change state of the whole process and put it back in their destructors, so nested ones must end
 * in reverse order.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "outcome.h"

namespace vorbel::test {

// On failure path_ stays empty, which the destructor takes as nothing to remove. A constructor
// cannot use gtest's ASSERT macros, hence ADD_FAILURE and return.
TempDir::TempDir(bool enter) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    ADD_FAILURE() << "there is no temporary directory: " << ec.message();
    return;
  }
  // A fresh name each time, as mkdtemp gives: create_directory says
  // whether the directory is new.
  std::random_device seed;
  std::mt19937_64 rng((uint64_t{seed()} << 32) ^ seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char name[32];
    // The mask keeps 48 bits, so 12 hex digits: 12 + 12 characters and the NUL take 25 of the 32
    // bytes.
    std::snprintf(name, sizeof name, "vorbel-test-%012llx",
                  static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    const std::filesystem::path dir = base / name;
    // A name already taken returns false, and the loop draws another.
    if (std::filesystem::create_directory(dir, ec)) path_ = Utf8(dir);
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory";
    return;
  }
  if (enter) {
    previous_cwd_ = Utf8(std::filesystem::current_path());
    std::filesystem::current_path(PathOf(path_));
  }
}

TempDir::~TempDir() {
  // Leave first: Windows does not remove a process's current directory.
  if (!previous_cwd_.empty()) std::filesystem::current_path(PathOf(previous_cwd_));
  if (path_.empty()) return;
  std::error_code ec;
  // Files a test made read-only, or directories without write bits, must
  // not keep the tree alive.
  for (auto it = std::filesystem::recursive_directory_iterator(PathOf(path_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its bits before the increment descends into it. nofollow spares the targets
    // of links, and the increment resets ec, so one refusal here does not end the walk.
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(PathOf(path_), ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Finds out by trying, once per process; a later change of user does not alter the answer.
bool MayWriteReadOnlyFiles() {
  static const bool may = [] {
    TempDir dir;
    const std::filesystem::path file = PathOf(dir / "read-only");
    std::ofstream(file).put('x');
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    return std::ofstream(file, std::ios::app).is_open();
  }();
  return may;
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

void WriteFile(const std::string& name, std::string_view text) {
  WriteFile(name, Bytes(text.begin(), text.end()));
}

// An empty file passes the check; one that cannot be opened fails the test and yields no bytes.
Bytes ReadFile(const std::string& name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name), ec));
}

// A directory that cannot be opened gives an empty list, not a failure. Sorting is by byte, so
// ".a" comes before "a".
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir), ec)) {
    names.push_back(Utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void AppendU8(Bytes& b, uint8_t v) { b.push_back(v); }

void AppendU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(Bytes& b, uint32_t v) {
  // Lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendBytes(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendBytes(out, p);
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// data_size is not checked against body, so broken headers can be built: -1 is written as FF FF FF
// FF.
Bytes V0ObjectSized(uint16_t type, uint16_t id, int32_t data_size, const Bytes& body) {
  Bytes b;
  AppendU16(b, type);
  AppendU16(b, id);
  AppendU32(b, static_cast<uint32_t>(data_size));
  AppendBytes(b, body);
  return b;
}

Bytes V0Object(uint16_t type, uint16_t id, const Bytes& body) {
  return V0ObjectSized(type, id, static_cast<int32_t>(body.size()), body);
}

Bytes V1Object(uint16_t type, uint16_t id, uint16_t master, const Bytes& body) {
  Bytes b;
  AppendBytes(b, std::string_view("ZUNKAT"));
  AppendU16(b, type);
  AppendU16(b, id);
  AppendU16(b, master);
  AppendU32(b, 0);
  AppendU32(b, static_cast<uint32_t>(body.size()));
  AppendBytes(b, body);
  return b;
}

// The fields sit at fixed offsets: width at 30, height at 32, the name's length at 34, the tile at
// 162.
Bytes OneCellOldMap() {
  Bytes map(30, 0);
  AppendU16(map, 1);  // Width
  AppendU16(map, 1);  // Height
  map.push_back(2);   // TileSetName, length-prefixed
  AppendBytes(map, std::string_view("ab"));
  // Pads from 37 bytes to 162, so a name of another length that fits would not move the tile.
  map.resize(162, 0);
  AppendU16(map, 5);  // the cell's tile
  map.resize(162 + 16 + 16, 0);
  Bytes props = {0, 0, 0, 0};  // Count 0
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map), V0Object(9, 1, props)});
}

// Sixteen bytes to a line, with separators only between bytes: the 17th starts the second line.
std::string Hex(const Bytes& b) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x", b[i]);
    if (i) out += (i % 16 == 0) ? '\n' : ' ';
    out += cell;
  }
  return out;
}

ScopedLogSink::ScopedLogSink(LogSink sink) : previous_(SetLogSink(std::move(sink))) {}

ScopedLogSink::~ScopedLogSink() { SetLogSink(std::move(previous_)); }

// The lambda holds this, so the object must not move. lines is declared before sink_, and thus
// exists before the sink is installed and until it is gone.
LogLines::LogLines() : sink_([this](std::string_view line) { lines.emplace_back(line); }) {}

}  // namespace vorbel::test

namespace vorbel {

// gtest finds this by argument-dependent lookup, so it must stay in FileReport's namespace.
void PrintTo(const FileReport& report, std::ostream* os) {
  *os << "{" << WordsOf(report.outcome).summary;
  for (const FileNote& note : report.notes) *os << "; " << NoteLine(note, "NAME");
  *os << "}";
}

}  // namespace vorbel
