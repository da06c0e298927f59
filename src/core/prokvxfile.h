// TProKVXFile: the version-1 object file, the container of the new maps.
//
// Layout (all numbers little-endian, no gaps anywhere):
//   offset 0: "KVX1"                          magic, 4 bytes
//   offset 4: objects, back to back, to the end of the file; each is
//             Marker   6 bytes "ZUNKAT", never checked on reading
//             ObjType  u16  object type; 65535 marks a deleted object
//             ObjId    u16  object id
//             MasterId u16  id of the object this one belongs to
//             Reserved u32  always 0
//             DataSize i32  number of body bytes that follow
//             body     DataSize bytes
// A deleted object keeps its place and its bytes; space is never reused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "coding.h"
#include "objectfile.h"
#include "platform.h"

namespace vorbel::prokvxfile {

// The error of this object file; carries only its message.
class EKVXError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object type that marks a deleted object.
inline constexpr uint16_t kDeletedType = 0xFFFF;

// The 20-byte object header, kept as the raw bytes last read or written.
struct TProKVXHeader {
  static constexpr int kMarker = 0;     // 6 bytes "ZUNKAT"
  static constexpr int kObjType = 6;    // u16
  static constexpr int kObjId = 8;      // u16
  static constexpr int kMasterId = 10;  // u16
  static constexpr int kReserved = 12;  // u32, always 0
  static constexpr int kDataSize = 16;  // i32
  static constexpr int kSize = 20;

  std::array<uint8_t, kSize> Bytes{};

  uint16_t ObjType() const { return GetU16(&Bytes[kObjType]); }
  uint16_t ObjId() const { return GetU16(&Bytes[kObjId]); }
  uint16_t MasterId() const { return GetU16(&Bytes[kMasterId]); }
  int32_t DataSize() const { return GetI32(&Bytes[kDataSize]); }
};

// Writes objects of a version-1 object file by key (type, id), and finds
// them to read them. The file is held open, not shared, for the object's
// whole life. The walk (First, Next, IsEmpty, IsLast, ReadHeader, ReadData,
// ReadDataAt, Header, DataPos, Current, Restore) is TObjectFile's.
class TProKVXFile : public TObjectFile<TProKVXHeader, EKVXError, '1'> {
 public:
  // Creates the file and writes "KVX1" (create_new true), or opens the
  // existing file in mode (not shared: reading and writing unless the
  // caller only looks) and checks its magic. Throws EFileError when the file
  // cannot be opened or created and EKVXError "This is not a KVX-file" /
  // "This KVX-file version is not supported"; the file is closed again then.
  TProKVXFile(const std::string& file_name, bool create_new, OpenMode mode = OpenMode::kReadWrite);

  // Takes a file just made by FileSystem::CreateNew, empty, and writes
  // "KVX1" into it. Throws EFileError when the write fails; the file is
  // closed again then (and stays on the disk: it is the caller's).
  explicit TProKVXFile(std::unique_ptr<FileStream> created);
  // Takes an existing file that was just opened and checks its magic, as
  // the constructor of a name does.
  using Opened = TObjectFile::Opened;
  TProKVXFile(std::unique_ptr<FileStream> opened, Opened);
  ~TProKVXFile();

  // Makes the first object with this key current and returns true, or
  // returns false with the last object current. A deleted object has type
  // kDeletedType, which no lookup of a real type matches.
  bool Find(uint16_t obj_type, uint16_t obj_id) { return Lookup(obj_type, obj_id); }

  // Writes size bytes of data as the body of object (type, id): appended
  // when the key is missing, overwritten in place when it fits, moved to the
  // end of the file (old copy marked deleted) when it is larger. The master
  // id is stored only for a new object.
  void WriteObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size,
                   const void* data);

  // Does what WriteObject does before it writes the data: finds the object,
  // appends it with a zero body when it is missing or moves it when it is
  // smaller than size, and makes it current. Its body can then be written
  // piece by piece with WriteDataAt. Returns true when the object was
  // appended: its whole body then reads as zero until it is written.
  bool PrepareObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size);

  // Writes count bytes from buffer at offset bytes into the current body;
  // nothing outside the body (0 to DataSize) is written.
  void WriteDataAt(int64_t offset, const void* buffer, int64_t count);

  // Writes the na bytes at a and then the nb bytes at b, from offset bytes
  // into the current body on, as two WriteDataAt would, in one write where
  // the stream can (FileStream::WriteTwo).
  void WriteDataAt(int64_t offset, const void* a, int64_t na, const void* b, int64_t nb);

  // Appends a new object with a zero body of size bytes and makes it current.
  void AppendObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size);

  // Appends a new object whose body is the size bytes of data and makes it
  // current, without a look at the objects the file holds: for a writer
  // that knows the key is not among them (a fresh file, each object written
  // once), where the lookup of WriteObject would read the file back.
  void AppendObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size,
                    const void* data);

  // Makes room for size bytes in the current object, moving it to the end of
  // the file when it is too small. Throws EKVXError "End of file reached" on
  // an empty file and "Incomplete object header" when the current header
  // was cut short by the end of the file.
  void EnsureSize(int32_t size);

  // Marks the current object deleted in the file; Header() keeps its old
  // type. Throws EKVXError "End of file reached" on an empty file and
  // "Incomplete object header" when the current header was cut short.
  void DeleteCurrent();

  // Writes min(count, DataSize) bytes from buffer into the current body.
  void WriteData(const void* buffer, int32_t count);

  // Pushes every buffered write to the file and closes it, reporting any
  // failure as EFileError. Nothing may be called afterwards but the
  // destructor.
  void Close();

 private:
  // Writes the header of a new object at the end of the file and makes the
  // object current; its body is the caller's to write.
  void AppendHeader(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size);
};

}  // namespace vorbel::prokvxfile

namespace vorbel {
using prokvxfile::TProKVXFile;
using prokvxfile::TProKVXHeader;
}  // namespace vorbel
