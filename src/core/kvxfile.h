// TKVXFile: the version-0 object file, the container of the old maps.
//
// Layout (all numbers little-endian, no gaps anywhere):
//   offset 0: "KVX0"                          magic, 4 bytes
//   offset 4: objects, back to back, to the end of the file; each is
//             ObjType  u16  object type
//             ObjId    u16  object id
//             DataSize i32  number of body bytes that follow
//             body     DataSize bytes
// There is no index, count or end marker: the end of the file ends the list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "coding.h"
#include "objectfile.h"
#include "platform.h"

namespace vorbel::kvxfile {

// The error of this object file; carries only its message.
class EKVXError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 8-byte object header, kept as the raw bytes last read.
struct TKVXHeader {
  static constexpr int kObjType = 0;   // u16
  static constexpr int kObjId = 2;     // u16
  static constexpr int kDataSize = 4;  // i32
  static constexpr int kSize = 8;

  std::array<uint8_t, kSize> Bytes{};

  uint16_t ObjType() const { return GetU16(&Bytes[kObjType]); }
  uint16_t ObjId() const { return GetU16(&Bytes[kObjId]); }
  int32_t DataSize() const { return GetI32(&Bytes[kDataSize]); }
};

// Reads objects of a version-0 object file by key (type, id). The file is
// held open, not shared, for the object's whole life. The walk (First, Next,
// IsEmpty, IsLast, ReadHeader, ReadData, ReadDataAt, Header, DataPos,
// Current, Restore) is TObjectFile's.
class TKVXFile : public TObjectFile<TKVXHeader, EKVXError, '0'> {
 public:
  // Opens the existing file (in mode, not shared: reading and writing
  // unless the caller only looks) and checks its magic, or, when create_new
  // is true, creates the file and writes "KVX0". Throws EFileError when the
  // file cannot be opened or created and EKVXError "This is not a KVX-file"
  // / "This KVX-file version is not supported" for a wrong magic; the file
  // is closed again in that case.
  TKVXFile(const std::string& file_name, bool create_new, OpenMode mode = OpenMode::kReadWrite);
  // Takes a file that was just opened and checks its magic, as above.
  explicit TKVXFile(std::unique_ptr<FileStream> opened);
  ~TKVXFile();

  // Makes the first object with this key current and returns true, or
  // returns false with the last object current. A current object that has
  // the key is taken without reading anything.
  bool Find(uint16_t obj_type, uint16_t obj_id) { return Lookup(obj_type, obj_id); }

  // Zeroes count bytes of buffer, then, when the object exists, copies the
  // first min(count, DataSize) bytes of its body into it. Returns Find().
  bool ReadObject(uint16_t obj_type, uint16_t obj_id, int32_t count, void* buffer);
};

}  // namespace vorbel::kvxfile

namespace vorbel {
using kvxfile::TKVXFile;
using kvxfile::TKVXHeader;
}  // namespace vorbel
