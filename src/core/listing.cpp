#include "listing.h"

#include <array>
#include <cstdint>
#include <memory>

#include "coding.h"
#include "kvxfile.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

namespace {

// Where the fields of an object header lie; the two versions differ only in
// the marker at the front and the master id and reserved word.
struct HeaderLayout {
  int size;
  int type;
  int id;
  int master;  // -1: the version has no master id
  int data_size;
};

constexpr HeaderLayout kV0Header{TKVXHeader::kSize, TKVXHeader::kObjType, TKVXHeader::kObjId, -1,
                                 TKVXHeader::kDataSize};
constexpr HeaderLayout kV1Header{TProKVXHeader::kSize, TProKVXHeader::kObjType,
                                 TProKVXHeader::kObjId, TProKVXHeader::kMasterId,
                                 TProKVXHeader::kDataSize};

constexpr int64_t kMagicSize = 4;

// Reads until n bytes are in buf or the file ends; returns how many arrived.
int64_t ReadFully(FileStream& stream, uint8_t* buf, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    const int64_t r = stream.Read(buf + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

void ListObjects(const std::string& file_name,
                 const std::function<void(std::string_view line)>& line) {
  std::unique_ptr<FileStream> stream = CurrentFileSystem().Open(file_name, OpenMode::kRead);

  std::array<uint8_t, kMagicSize> magic{};
  if (ReadFully(*stream, magic.data(), kMagicSize) < kMagicSize || magic[0] != 'K' ||
      magic[1] != 'V' || magic[2] != 'X') {
    throw kvxfile::EKVXError(file_name + ": This is not a KVX-file");
  }
  if (magic[3] != '0' && magic[3] != '1') {
    throw kvxfile::EKVXError(file_name + ": This KVX-file version is not supported");
  }
  const bool v1 = magic[3] == '1';
  const HeaderLayout& layout = v1 ? kV1Header : kV0Header;

  line(file_name + ": version " + (v1 ? "1" : "0"));

  const int64_t file_size = stream->Size();
  int64_t pos = kMagicSize;
  int64_t objects = 0;
  std::array<uint8_t, TProKVXHeader::kSize> header{};
  // Every round either moves pos forward by at least one header or ends the
  // walk, so even a damaged file is listed in one pass.
  while (pos < file_size) {
    stream->Seek(pos);
    const int64_t got = ReadFully(*stream, header.data(), layout.size);
    if (got < layout.size) {
      line("  offset=" + Num(pos) + " header cut short (" + Num(got) + " of " + Num(layout.size) +
           " bytes)");
      break;
    }
    const int64_t data_size = GetI32(&header[layout.data_size]);
    const uint16_t type = GetU16(&header[layout.type]);
    std::string text =
        "  offset=" + Num(pos) + " type=" + Num(type) + " id=" + Num(GetU16(&header[layout.id]));
    if (layout.master >= 0) text += " master=" + Num(GetU16(&header[layout.master]));
    text += " size=" + Num(data_size);
    if (v1 && type == prokvxfile::kDeletedType) text += " deleted";
    ++objects;

    const int64_t body = pos + layout.size;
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
    pos = body + data_size;
  }
  line("  " + Num(objects) + (objects == 1 ? " object" : " objects"));
}

}  // namespace vorbel
