#include "entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "coding.h"
#include "convert.h"
#include "filestate.h"
#include "kvxfile.h"
#include "listing.h"
#include "mapmodel.h"
#include "mappicture.h"
#include "mapwriter.h"
#include "prokvxfile.h"

namespace vorbel::fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool ok, const std::string& what) {
  if (!ok) throw BrokenPromise(what);
}

// The harness's own file access goes straight to the system, past the
// platform layer: it must see what is on disk, also while the program holds
// a file locked.
void WriteWhole(const std::string& name, const uint8_t* data, size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("harness: cannot create " + name);
  size_t done = 0;
  while (done < size) {
    const ssize_t r = ::write(fd, data + done, size - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      throw std::runtime_error("harness: cannot write " + name);
    }
    done += static_cast<size_t>(r);
  }
  ::close(fd);
}

std::optional<Bytes> ReadWhole(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  Bytes bytes;
  if (::fstat(fd, &st) == 0) bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Bytes MustRead(const std::string& name) {
  std::optional<Bytes> bytes = ReadWhole(name);
  Require(bytes.has_value(), name + " is missing");
  return *bytes;
}

std::optional<uint32_t> Mode(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode);
}

void RemoveIfThere(const std::string& name) { ::unlink(name.c_str()); }

// Removes the files of one input when the harness is done with it, also
// when a check fails: the work directory lies in memory, and libFuzzer may
// end a process without running its exit handlers.
class RemoveAfter {
 public:
  explicit RemoveAfter(std::initializer_list<std::string> names) : names_(names) {}
  ~RemoveAfter() {
    for (const std::string& n : names_) RemoveIfThere(n);
  }
  RemoveAfter(const RemoveAfter&) = delete;
  RemoveAfter& operator=(const RemoveAfter&) = delete;

 private:
  std::vector<std::string> names_;
};

// Where the whole objects of a version-0 file end, walked over its bytes
// here and not by the program's walk: its size when they reach the end,
// else where the first object begins whose header, size or body is broken.
int64_t WholeObjectsEndOf(const uint8_t* data, size_t size) {
  const auto end = static_cast<int64_t>(size);
  int64_t pos = 4;
  while (pos < end) {
    if (end - pos < 8) return pos;
    const int64_t data_size = GetI32(data + pos + 4);
    if (data_size < 0 || data_size > end - pos - 8) return pos;
    pos += 8 + data_size;
  }
  return end;
}

bool HasMagic(const uint8_t* data, size_t size, char version) {
  return size >= 4 && data[0] == 'K' && data[1] == 'V' && data[2] == 'X' && data[3] == version;
}

std::string Dec(int64_t v) { return std::to_string(v); }

// Returns Width x Height of the map object that LoadOldMap would take, or 0
// when there is none. Looks it up with the file's own Find, so the object
// judged is the one the load takes.
int64_t ClaimedCells(TKVXFile& file) {
  if (!file.Find(8, 1)) return 0;
  uint8_t head[TMapData::kHeadSize];
  file.ReadObject(8, 1, sizeof head, head);
  return int64_t{GetU16(head + TMapData::kWidth)} * GetU16(head + TMapData::kHeight);
}

// Checks the layout of a version-1 map file that WriteNewMap wrote into a
// new file: every object once, in key order, nothing deleted, nothing cut.
void CheckNewMapFile(const Bytes& bytes, int64_t expected_size) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  Require(size == expected_size,
          "the new file is " + Dec(size) + " bytes, its shape gives " + Dec(expected_size));
  Require(size >= 4 && std::memcmp(bytes.data(), "KVX1", 4) == 0, "the new file lacks KVX1");
  int64_t pos = 4;
  int last_type = 0;
  int count = 0;
  while (pos < size) {
    const std::string at = " at offset " + Dec(pos);
    Require(pos + TProKVXHeader::kSize <= size, "a header is cut short" + at);
    const uint8_t* h = bytes.data() + pos;
    Require(std::memcmp(h, "ZUNKAT", 6) == 0, "no ZUNKAT marker" + at);
    const uint16_t type = GetU16(h + TProKVXHeader::kObjType);
    const uint16_t id = GetU16(h + TProKVXHeader::kObjId);
    const int32_t data_size = GetI32(h + TProKVXHeader::kDataSize);
    Require(type != prokvxfile::kDeletedType, "a deleted object in a new file" + at);
    Require(type > last_type, "object type " + Dec(type) + " out of order" + at);
    Require(id == type - 1, "object (" + Dec(type) + ", " + Dec(id) + ") has a wrong id" + at);
    Require(GetU32(h + TProKVXHeader::kReserved) == 0, "Reserved is not 0" + at);
    Require(data_size >= 0, "a negative DataSize" + at);
    pos += TProKVXHeader::kSize + data_size;
    Require(pos <= size, "a body runs past the end of the file" + at);
    last_type = type;
    ++count;
  }
  Require(count >= 2 && GetU16(bytes.data() + 4 + TProKVXHeader::kObjType) == 1,
          "the producer object is not first");
}

// Checks the load rules that hold for any file: the map buffer is as large
// as its Width and Height say, and the kept property definitions are at most
// kMaxPropDefs, in file order, each with a name and a positive Size.
void CheckModel(const OldMap& model) {
  if (const std::optional<TMapData>& map = model.map) {
    Require(map->Size == MapDataSize(map->Width(), map->Height()),
            "the map buffer is " + Dec(map->Size) + " bytes for " + Dec(map->Width()) + " x " +
                Dec(map->Height()) + " cells");
  }
  if (!model.prop_list) return;
  const TPropList& list = *model.prop_list;
  Require(list.Count <= kMaxPropDefs, "the property list holds " + Dec(list.Count) + " entries");
  int last_slot = -1;
  for (int p = 0; p < list.Count; ++p) {
    const TPropDef& def = list.Items[p];
    Require(def.SlotIndex() > last_slot && def.SlotIndex() < kMaxPropDefs,
            "property " + Dec(p) + " has SlotIndex " + Dec(def.SlotIndex()));
    Require(def.Bytes[TPropDef::kName] != 0 && def.Size() > 0,
            "property " + Dec(p) + " was kept without a name or a positive Size");
    last_slot = def.SlotIndex();
  }
}

// Checks that the model holds the objects that lookups of the file itself
// take, in the load's order, from a fresh open: (8, 1), (15, 1), (12, 1),
// (9, 1), (11, 1), (10, 1), each lookup taking the current object when it
// has the key. The load finds them in one walk instead.
void CheckLookups(const std::string& name, const OldMap& model) {
  TKVXFile file(name, false, OpenMode::kRead);
  auto take = [&file](uint16_t type, int32_t count) {
    std::optional<Bytes> bytes;
    if (file.Find(type, 1)) {
      bytes.emplace(static_cast<size_t>(count));
      file.ReadObject(type, 1, count, bytes->data());
    }
    return bytes;
  };
  auto same = [](const std::optional<Bytes>& looked_up, const auto& part, const char* what) {
    const Bytes zeros(part.size(), 0);
    Require(std::equal(part.begin(), part.end(), looked_up ? looked_up->begin() : zeros.begin()),
            std::string("the model's ") + what + " is not the object that a lookup takes");
  };
  const std::optional<Bytes> head = take(8, TMapData::kHeadSize);
  Require(head.has_value() == model.map.has_value(), "the model's map is not the file's");
  if (head) {
    Require(std::equal(head->begin(), head->end(), model.map->Bytes.get()),
            "the model's map head is not the object that a lookup takes");
    Require(model.map->Source.data_pos == file.DataPos(),
            "the model's map is not the object that a lookup takes");
  }
  same(take(15, kOldPairSize), model.pair, "pair");
  same(take(12, kOldOptionsSize), model.options, "options");
  const std::optional<Bytes> defs =
      take(9, kPropDefsHeadSize + TPropDef::kRecordSize * kMaxPropDefs);
  Require(defs.has_value() == model.prop_list.has_value(),
          "the model's property list is not the file's");
  if (defs) {
    const int n = std::min<int>(GetU16(&(*defs)[kPropDefsCount]), kMaxPropDefs);
    int kept = 0;
    for (int p = 0; p < n; ++p) {
      const uint8_t* def = defs->data() + kPropDefsFirst + TPropDef::kRecordSize * p;
      if (def[TPropDef::kName] == 0 || GetI32(def + TPropDef::kSize) <= 0) continue;
      const TPropDef& entry = model.prop_list->Items[kept++];
      Require(entry.SlotIndex() == p &&
                  std::equal(def + 1, def + TPropDef::kRecordSize, entry.Bytes.begin() + 1),
              "the model's property " + Dec(kept - 1) + " is not the file's");
    }
    Require(kept == model.prop_list->Count, "the model keeps another number of properties");
  }
  same(take(11, kTileDefaultsSize), model.tile_defaults, "tile defaults");
  same(take(10, kOldSettingsSize), model.settings, "settings");
}

// What the program's own steps made of an old file: the new file, and
// whether its map lacks cells that it claims.
struct Converted {
  Bytes bytes;
  bool has_map = false;
  int64_t cells_held = 0, cells = 0;  // of the map: the cells held of Width x Height
};

// Converts old_name into new_name with the program's own steps, as
// ConvertFile does between its rename and its log line; nothing when
// TKVXFile refuses the file's magic or the map claims more than kMaxCells
// cells.
std::optional<Converted> ConvertSteps(const std::string& old_name, const std::string& new_name,
                                      const uint8_t* data, size_t size) {
  RemoveIfThere(new_name);
  std::optional<TKVXFile> old_file;
  try {
    old_file.emplace(old_name, false);
  } catch (const kvxfile::EKVXError& e) {
    Require(!HasMagic(data, size, '0'),
            std::string("a file that begins KVX0 was refused: ") + e.what());
    return std::nullopt;
  }
  Require(HasMagic(data, size, '0'), "a file that does not begin KVX0 was opened");
  if (ClaimedCells(*old_file) > kMaxCells) return std::nullopt;
  const OldMap model = LoadOldMap(*old_file);
  CheckModel(model);
  {
    TProKVXFile new_file(new_name, true);
    WriteNewMap(model, MapCells(model, *old_file), new_file);
    new_file.Close();
  }
  old_file.reset();
  CheckLookups(old_name, model);
  Converted done;
  done.bytes = MustRead(new_name);
  CheckNewMapFile(done.bytes, NewFileSize(ShapeOf(model)));
  if (model.map) {
    done.has_map = true;
    done.cells_held = model.map->CellsHeld;
    done.cells = int64_t{model.map->Width()} * model.map->Height();
  }
  return done;
}

// Reads the input of FuzzNewFile from the front.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  size_t left() const { return left_; }
  uint16_t U16() {
    const uint16_t v = GetU16(data_);
    data_ += 2, left_ -= 2;
    return v;
  }
  // Fills out with the next bytes of the input as far as it goes, and the
  // rest with a pattern.
  void Fill(Bytes& out) {
    const size_t n = std::min(out.size(), left_);
    std::copy(data_, data_ + n, out.begin());
    for (size_t i = n; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
    data_ += n, left_ -= n;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Checks the file after one WriteObject of (type, id, master) with body.
void CheckWrite(const Bytes& before, const Bytes& after, const TProKVXFile& file, uint16_t type,
                uint16_t id, uint16_t master, const Bytes& body) {
  const std::string call = "WriteObject(" + Dec(type) + ", " + Dec(id) + ", size " +
                           Dec(static_cast<int64_t>(body.size())) + "): ";
  const int64_t n = static_cast<int64_t>(body.size());
  const int64_t old_size = static_cast<int64_t>(before.size());
  const int64_t new_size = static_cast<int64_t>(after.size());
  const int64_t pos = file.DataPos();
  Require(file.Header().ObjType() == type && file.Header().ObjId() == id,
          call + "the written object is not current");
  Require(file.Header().DataSize() >= n, call + "the current DataSize is below the size");
  Require(new_size >= old_size, call + "the file shrank");
  Require(pos >= 4 + TProKVXHeader::kSize && pos + n <= new_size,
          call + "the body lies outside the file");
  Require(std::equal(body.begin(), body.end(), after.begin() + pos),
          call + "the body on disk is not the data");

  // Bytes of the old length that changed outside the body just written:
  // only the type field of a header that a move marked deleted.
  int64_t lo = -1, hi = -1;
  for (int64_t i = 4; i < old_size; ++i) {
    if (before[i] == after[i] || (i >= pos && i < pos + n)) continue;
    if (lo < 0) lo = i;
    hi = i;
  }
  const bool appended = pos == old_size + TProKVXHeader::kSize;
  if (lo >= 0) {
    Require(hi - lo < 2, call + "bytes " + Dec(lo) + " to " + Dec(hi) + " changed");
    Require(appended && new_size == old_size + TProKVXHeader::kSize + n,
            call + "an object was marked deleted but no copy appended");
    // The 16-bit type field of the old header now holds 65535 and contains
    // the change. Where a neighbouring byte is 0xFF too, two places fit;
    // the old header is the one whose id and master id the copy took over.
    const uint16_t copy_master = GetU16(after.data() + old_size + TProKVXHeader::kMasterId);
    bool found = false;
    for (int64_t f : {lo - 1, lo}) {
      const int64_t old_header = f - TProKVXHeader::kObjType;
      if (old_header >= 4 && old_header + TProKVXHeader::kSize <= old_size && f <= lo &&
          hi <= f + 1 && after[f] == 0xFF && after[f + 1] == 0xFF &&
          GetU16(&before[old_header + TProKVXHeader::kObjId]) == id &&
          GetU16(&before[old_header + TProKVXHeader::kMasterId]) == copy_master) {
        found = true;
      }
    }
    Require(found, call + "bytes " + Dec(lo) + " to " + Dec(hi) +
                       " changed, but no header of this key and master id was marked deleted");
    master = copy_master;
  }
  if (appended && new_size == old_size + TProKVXHeader::kSize + n) {
    const uint8_t* h = after.data() + old_size;
    Require(std::memcmp(h, "ZUNKAT", 6) == 0 && GetU16(h + TProKVXHeader::kObjType) == type &&
                GetU16(h + TProKVXHeader::kObjId) == id &&
                GetU16(h + TProKVXHeader::kMasterId) == master &&
                GetU32(h + TProKVXHeader::kReserved) == 0 &&
                GetI32(h + TProKVXHeader::kDataSize) == n,
            call + "the appended header is wrong");
  } else {
    // Written in place: the file grows only where a body cut short by the
    // end of the file was written to its full size.
    Require(new_size == old_size || new_size == pos + n,
            call + "the file grew by " + Dec(new_size - old_size) + " bytes in place");
  }
}

// The command line's --list of the input: files of either version are
// listed to the end or to the damage, with one line per object and the count
// last; others are refused by their magic.
void CheckListing(const std::string& name, const uint8_t* data, size_t size) {
  const bool listable = HasMagic(data, size, '0') || HasMagic(data, size, '1');
  std::vector<std::string> lines;
  try {
    ListObjects(name, [&lines](std::string_view line) { lines.emplace_back(line); });
  } catch (const kvxfile::EKVXError& e) {
    Require(!listable, std::string("a listing of a file of either version failed: ") + e.what());
    return;
  }
  Require(listable, "a file of neither version was listed");
  Require(lines.size() >= 2 && lines[0] == name + ": version " + static_cast<char>(data[3]),
          "the listing does not begin with the version line");
  int64_t objects = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    Require(lines[i].starts_with("  offset="), "a listing line is \"" + lines[i] + "\"");
    objects += lines[i].find(" type=") != std::string::npos;
  }
  Require(lines.back() == "  " + Dec(objects) + (objects == 1 ? " object" : " objects"),
          "the listing ends with \"" + lines.back() + "\" after " + Dec(objects) + " objects");
}

}  // namespace

const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string name = base + "/vorbel-fuzz-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return name;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

void FuzzOldMap(const uint8_t* data, size_t size) {
  const std::string old_name = WorkDir() + "/old.vbl";
  const std::string new_name = WorkDir() + "/new.vbl";
  RemoveAfter cleanup{old_name, new_name};
  WriteWhole(old_name, data, size);
  ConvertSteps(old_name, new_name, data, size);
  const Bytes after = MustRead(old_name);
  Require(after.size() == size && std::equal(after.begin(), after.end(), data),
          "the version-0 file was changed");
}

void FuzzNewFile(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t file_len = std::min<size_t>(GetU16(data), size - 2);
  const uint8_t* file_bytes = data + 2;
  const std::string name = WorkDir() + "/obj.vbl";
  RemoveAfter cleanup{name};
  WriteWhole(name, file_bytes, file_len);

  std::unique_ptr<TProKVXFile> file;
  try {
    file = std::make_unique<TProKVXFile>(name, false);
  } catch (const prokvxfile::EKVXError& e) {
    Require(!HasMagic(file_bytes, file_len, '1'),
            std::string("a file that begins KVX1 was refused: ") + e.what());
    return;
  }
  Require(HasMagic(file_bytes, file_len, '1'), "a file that does not begin KVX1 was opened");

  Reader in(file_bytes + file_len, size - 2 - file_len);
  Bytes before = MustRead(name);
  for (int call = 0; call < kMaxWrites && in.left() >= 8; ++call) {
    const uint16_t type = in.U16();
    const uint16_t id = in.U16();
    const uint16_t master = in.U16();
    Bytes body(in.U16() & kMaxWriteSize);
    in.Fill(body);
    // The writer never names the deleted type: real types are below it.
    if (type == prokvxfile::kDeletedType) continue;
    try {
      file->WriteObject(type, id, master, static_cast<int32_t>(body.size()), body.data());
    } catch (const prokvxfile::EKVXError& e) {
      file->Stream().Flush();
      Require(MustRead(name) == before,
              std::string("a refused WriteObject changed the file: ") + e.what());
      return;
    }
    file->Stream().Flush();
    Bytes after = MustRead(name);
    CheckWrite(before, after, *file, type, id, master, body);
    before = std::move(after);
  }
  file->Close();
}

void FuzzConvert(const uint8_t* data, size_t size) {
  const std::string name = WorkDir() + "/m.vbl";
  const std::string backup = WorkDir() + "/m.bak";
  const std::string copy = WorkDir() + "/ref.vbl";
  const std::string copy_new = WorkDir() + "/ref.new";
  RemoveAfter cleanup{name, backup, copy, copy_new};
  RemoveIfThere(backup);
  WriteWhole(name, data, size);

  // The expected new file, made on a copy by the same steps.
  std::optional<Converted> expected;
  if (HasMagic(data, size, '0')) {
    WriteWhole(copy, data, size);
    expected = ConvertSteps(copy, copy_new, data, size);
    if (!expected) return;  // more than kMaxCells cells
  }
  const std::optional<uint32_t> mode = Mode(name);
  CheckListing(name, data, size);

  // The dry run first: it must give the answer of the conversion.
  const FileReport dry = CheckFile(name);

  std::vector<std::string> log;
  LogSink previous = SetLogSink([&log](std::string_view line) { log.emplace_back(line); });
  FileReport report;
  try {
    report = ConvertFile(name);
  } catch (...) {
    SetLogSink(std::move(previous));
    throw;
  }
  SetLogSink(std::move(previous));

  // A damaged map's warnings come between the two lines: first that of
  // its missing cells, then that of its broken objects.
  const size_t warnings = log.size() - 2;
  Require(log.size() >= 2 && log.size() <= 4 && (warnings == 0 || expected),
          "the log has " + Dec(static_cast<int64_t>(log.size())) + " lines");
  Require(log[0] == " Opening " + name, "the first log line is \"" + log[0] + "\"");
  Require(dry.notes == report.notes && report.notes.size() == warnings,
          "the dry run and the conversion tell of other damage");
  std::vector<FileNote> damage;
  if (expected) {
    if (expected->cells_held < expected->cells) {
      damage.push_back({Note::kCellsMissing, expected->cells_held, expected->cells});
    }
    const int64_t whole = WholeObjectsEndOf(data, size);
    if (whole < static_cast<int64_t>(size)) damage.push_back({Note::kObjectsLost, whole});
  }
  Require(report.notes == damage, "the warnings are not those of the file's damage");
  for (size_t i = 0; i < warnings; ++i) {
    Require(NoteLine(report.notes[i], name) == log[1 + i],
            "the conversion warns \"" + log[1 + i] + "\"");
  }
  log.erase(log.begin() + 1, log.begin() + 1 + static_cast<std::ptrdiff_t>(warnings));
  Require(expected ? dry.outcome == Outcome::kConvertible && report.outcome == Outcome::kConverted
                   : dry.outcome == report.outcome,
          "the dry run's outcome is not the conversion's");
  Require(OutcomeLine(report.outcome, name) == log[1], "the outcome is not its line");
  // Nothing but the file and its backup: the harness's own copies aside,
  // every other harness has removed its files.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(WorkDir())) {
    const std::string n = e.path().filename().string();
    if (n != "ref.vbl" && n != "ref.new") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  const bool has_backup = names == std::vector<std::string>{"m.bak", "m.vbl"};
  Require(has_backup || names == std::vector<std::string>{"m.vbl"},
          "the directory holds " + Dec(static_cast<int64_t>(names.size())) + " other names");

  if (expected) {
    Require(log[1] == " " + name + " converted.", "a valid file got \"" + log[1] + "\"");
    Require(has_backup, "no backup after a conversion");
    const Bytes kept = MustRead(backup);
    Require(kept.size() == size && std::equal(kept.begin(), kept.end(), data),
            "the backup does not hold the original bytes");
    Require(MustRead(name) == expected->bytes, "the new file differs from what the steps write");
    Require(Mode(name) == mode, "the new file lost the original's permission bits");
    return;
  }
  const std::string_view want = size < 4 || data[0] != 'K' || data[1] != 'V' || data[2] != 'X'
                                    ? "- This is not a valid Vorbel file."
                                    : "- This Vorbel file is of a higher version.";
  Require(log[1] == want, "a refused file got \"" + log[1] + "\"");
  Require(!has_backup, "a refused file left a backup");
  const Bytes kept = MustRead(name);
  Require(kept.size() == size && std::equal(kept.begin(), kept.end(), data),
          "a refused file was changed");
}

namespace {

// Checks one picture of the map in name, whose bytes are data, at side.
void CheckPicture(const std::string& name, const uint8_t* data, size_t size, int side) {
  MapPicture picture;
  try {
    picture = DrawMapPicture(name, side);
  } catch (const ENotAMap& e) {
    Require(!HasMagic(data, size, '0') && !HasMagic(data, size, '1'),
            std::string("a map was refused: ") + e.what());
    const std::string want = size < 4 || data[0] != 'K' || data[1] != 'V' || data[2] != 'X'
                                 ? "This is not a valid Vorbel file."
                                 : "This Vorbel file is of a higher version.";
    Require(e.what() == name + ": " + want, std::string("the refusal says ") + e.what());
    return;
  }
  Require(HasMagic(data, size, picture.version == 0 ? '0' : '1'),
          "a picture of version " + Dec(picture.version) + " for other magic");
  const PictureSize expected = PictureSizeOf(picture.map_width, picture.map_height, side);
  Require(picture.size == expected, "a picture of " + Dec(picture.size.width) + " x " +
                                        Dec(picture.size.height) + " for a map of " +
                                        Dec(picture.map_width) + " x " + Dec(picture.map_height));
  Require(picture.size.width <= side && picture.size.height <= side, "a picture beyond its side");
  const size_t pixels = size_t{1} * picture.size.width * picture.size.height;
  Require(picture.rgba.size() == 4 * pixels, "the pixels do not fill the picture");

  // Width and height are at most 32 bits each: their product fits 64 bits
  // unsigned.
  const uint64_t cells =
      static_cast<uint64_t>(picture.map_width) * static_cast<uint64_t>(picture.map_height);
  const int cell_size = picture.version == 0 ? TMapData::kCellSize : kCellEntrySize;
  Require(picture.cells_held >= 0 && static_cast<uint64_t>(picture.cells_held) <= cells &&
              picture.cells_held * cell_size <= static_cast<int64_t>(size),
          "the map holds " + Dec(picture.cells_held) + " cells");
  int64_t opaque = 0, clear = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t alpha = picture.rgba[4 * i + 3];
    opaque += alpha == 255;
    clear += alpha == 0;
  }
  if (pixels > 0 && static_cast<uint64_t>(picture.cells_held) == cells) {
    Require(opaque == static_cast<int64_t>(pixels), "a whole map with pixels not opaque");
  }
  if (picture.cells_held == 0) {
    Require(clear == static_cast<int64_t>(pixels), "a map without cells with pixels not clear");
  }
  if (pixels == 0 || picture.size.width < picture.map_width ||
      picture.size.height < picture.map_height) {
    return;
  }

  // Not shrunk: every pixel one cell's, a square of factor x factor each.
  static const std::set<uint32_t> palette = [] {
    std::set<uint32_t> colours;
    for (uint32_t t = 0; t < kPaletteSize; ++t) colours.insert(TileColour(t));
    return colours;
  }();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &picture.rgba[4 * i];
    const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    Require((p[3] == 255 && palette.count(colour) == 1) || (p[3] == 0 && colour == 0),
            "pixel " + Dec(static_cast<int64_t>(i)) + " is neither a tile's colour nor clear");
  }
  const int64_t factor = picture.size.width / picture.map_width;
  Require(opaque == picture.cells_held * factor * factor,
          Dec(opaque) + " opaque pixels for " + Dec(picture.cells_held) + " cells held");
}

}  // namespace

void FuzzPicture(const uint8_t* data, size_t size) {
  const std::string name = WorkDir() + "/p.vbl";
  RemoveAfter cleanup{name};
  WriteWhole(name, data, size);
  // A side from the input's length, and one that enlarges most small maps.
  CheckPicture(name, data, size, 1 + static_cast<int>(size % 48));
  CheckPicture(name, data, size, 129);
  const Bytes kept = MustRead(name);
  Require(kept.size() == size && std::equal(kept.begin(), kept.end(), data),
          "drawing the picture changed the file");
}

}  // namespace vorbel::fuzz
