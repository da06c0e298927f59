#include "listing.h"

#include <cstdint>
#include <memory>
#include <string>

#include "kvxfile.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

namespace {

std::string Num(int64_t v) { return std::to_string(v); }

// What a header shows beyond its type, id and size: the master id and the
// deleted mark, which only version 1 has.
std::string MasterText(const TKVXHeader&) { return {}; }
std::string MasterText(const TProKVXHeader& h) { return " master=" + Num(h.MasterId()); }
std::string DeletedText(const TKVXHeader&) { return {}; }
std::string DeletedText(const TProKVXHeader& h) {
  return h.ObjType() == prokvxfile::kDeletedType ? " deleted" : "";
}

// Returns true when the file begins with the magic of a version-1 object
// file. That picks the class that opens the file; every other file goes to
// the version-0 class, whose own check refuses it with its own error.
bool IsVersion1(const std::string& file_name) {
  std::unique_ptr<FileStream> stream = CurrentFileSystem().Open(file_name, OpenMode::kReadShared);
  return TProKVXFile::MagicError(*stream) == nullptr;
}

// Lists the file with the walk of its own object file class.
template <class File>
void ListWith(const std::string& file_name,
              const std::function<void(std::string_view line)>& line) {
  using Error = typename File::ErrorType;
  std::unique_ptr<File> file;
  try {
    file = std::make_unique<File>(file_name, false, OpenMode::kReadShared);
  } catch (const Error& e) {
    throw Error(file_name + ": " + e.what());
  }
  line(file_name + ": version " + File::kVersionChar);

  const int64_t file_size = file->FileSize();
  int64_t objects = 0;
  if (!file->IsEmpty()) {
    file->First();
    // Every round moves on to the next object or ends the walk, so even a
    // damaged file is listed in one pass.
    for (;;) {
      const int64_t pos = file->DataPos() - file->HeaderBytes();
      if (!file->HeaderComplete()) {
        line("  offset=" + Num(pos) + " header cut short (" + Num(file->HeaderBytes()) + " of " +
             Num(File::HeaderType::kSize) + " bytes)");
        break;
      }
      const auto& header = file->Header();
      const int64_t data_size = header.DataSize();
      const std::string text = "  offset=" + Num(pos) + " type=" + Num(header.ObjType()) +
                               " id=" + Num(header.ObjId()) + MasterText(header) +
                               " size=" + Num(data_size) + DeletedText(header);
      ++objects;
      const int64_t body = file->DataPos();
      if (data_size < 0) {
        // Where the next object would begin is unknown.
        line(text + " (negative size: the listing ends here)");
        break;
      }
      if (data_size > file_size - body) {
        line(text + " (body cut short: " + Num(file_size - body) + " of " + Num(data_size) +
             " bytes)");
        break;
      }
      line(text);
      if (file->IsLast()) break;
      file->Next();
    }
  }
  line("  " + Num(objects) + (objects == 1 ? " object" : " objects"));
}

}  // namespace

void ListObjects(const std::string& file_name,
                 const std::function<void(std::string_view line)>& line) {
  if (IsVersion1(file_name)) {
    ListWith<TProKVXFile>(file_name, line);
  } else {
    ListWith<TKVXFile>(file_name, line);
  }
}

}  // namespace vorbel
