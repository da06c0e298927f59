#include "kvxfile.h"

#include <algorithm>
#include <cstring>

#include "mainlib.h"

namespace vorbel::kvxfile {

namespace {

constexpr char kMagicLetters[3] = {'K', 'V', 'X'};
constexpr char kVersion = '0';
constexpr int64_t kFirstObject = 4;  // the objects start right after the magic

}  // namespace

TKVXFile::TKVXFile(const std::string& file_name, bool create_new) {
  // Should this constructor throw, stream_ is destroyed with the members
  // already built, so a file that was opened is closed before the caller sees
  // the error.
  if (create_new) {
    stream_ = CurrentFileSystem().Create(file_name);
    const char magic[4] = {'K', 'V', 'X', kVersion};
    stream_->Write(magic, sizeof magic);
  } else {
    stream_ = CurrentFileSystem().Open(file_name, OpenMode::kReadWrite);
    char letters[3];
    if (stream_->Read(letters, sizeof letters) != 3 ||
        std::memcmp(letters, kMagicLetters, sizeof letters) != 0) {
      throw EKVXError("This is not a KVX-file");
    }
    char version;
    if (stream_->Read(&version, 1) != 1 || version != kVersion) {
      throw EKVXError("This KVX-file version is not supported");
    }
    if (stream_->Position() < stream_->Size()) ReadHeader();
  }
  data_pos_ = stream_->Position();
}

TKVXFile::~TKVXFile() = default;

bool TKVXFile::HasKey(uint16_t obj_type, uint16_t obj_id) const {
  return header_.ObjType() == obj_type && header_.ObjId() == obj_id;
}

bool TKVXFile::Find(uint16_t obj_type, uint16_t obj_id) {
  // The all-zero header of an empty file is no object, whatever key it shows.
  if (IsEmpty()) return false;
  // A Find followed by a ReadObject of the same key reads nothing twice.
  if (HasKey(obj_type, obj_id)) return true;
  First();
  for (;;) {
    if (HasKey(obj_type, obj_id)) return true;
    if (IsLast()) return false;
    StepToNext();
  }
}

bool TKVXFile::ReadObject(uint16_t obj_type, uint16_t obj_id, int32_t count, void* buffer) {
  // ReadData, counting what it delivers: only the bytes that the object
  // does not fill are zeroed, so a big buffer is not written twice.
  auto* bytes = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  const bool found = Find(obj_type, obj_id);
  if (found) {
    const int64_t n = std::min<int64_t>(count, header_.DataSize());
    if (n > 0) {
      stream_->Seek(data_pos_);
      got = stream_->Read(bytes, n);
    }
  }
  ZeroMem(bytes + got, count - got);
  return found;
}

void TKVXFile::ReadData(void* buffer, int32_t count) {
  if (IsEmpty()) throw EKVXError("End of file reached");
  // A negative DataSize of a damaged header reads nothing; a body cut short
  // by the end of the file gives the bytes that exist.
  const int64_t n = std::min<int64_t>(count, header_.DataSize());
  if (n <= 0) return;
  stream_->Seek(data_pos_);
  stream_->Read(buffer, n);
}

void TKVXFile::First() {
  stream_->Seek(kFirstObject);
  ReadHeader();
}

void TKVXFile::Next() {
  // On the last object there is nothing to read, and its end may lie before
  // the file (negative DataSize) or far behind it: it simply stays current.
  if (IsLast()) return;
  StepToNext();
}

void TKVXFile::StepToNext() {
  stream_->Seek(data_pos_ + header_.DataSize());
  ReadHeader();
}

bool TKVXFile::IsEmpty() const { return stream_->Size() == kFirstObject; }

bool TKVXFile::IsLast() const {
  const int64_t size = stream_->Size();
  if (size == kFirstObject) return true;
  // A negative DataSize would send the walk backwards: such an object ends
  // the list. The sum is 64-bit, so no DataSize can wrap it round.
  const int64_t data_size = header_.DataSize();
  return data_size < 0 || data_pos_ + data_size >= size;
}

void TKVXFile::ReadHeader() {
  // At the end of the file fewer bytes arrive; the rest of the header keeps
  // its previous bytes, which is not an error.
  uint8_t bytes[TKVXHeader::kSize];
  const int64_t got = stream_->Read(bytes, sizeof bytes);
  if (got > 0) std::memcpy(header_.Bytes.data(), bytes, static_cast<size_t>(got));
  data_pos_ = stream_->Position();
}

}  // namespace vorbel::kvxfile
