#include "prokvxfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorbel::prokvxfile {

namespace {

constexpr char kMagicLetters[3] = {'K', 'V', 'X'};
constexpr char kVersion = '1';
constexpr int64_t kFirstObject = 4;  // the objects start right after the magic
constexpr char kMarkerText[6] = {'Z', 'U', 'N', 'K', 'A', 'T'};

}  // namespace

TProKVXFile::TProKVXFile(const std::string& file_name, bool create_new) {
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

TProKVXFile::~TProKVXFile() = default;

bool TProKVXFile::HasKey(uint16_t obj_type, uint16_t obj_id) const {
  return header_.ObjType() == obj_type && header_.ObjId() == obj_id;
}

void TProKVXFile::WriteObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size,
                              const void* data) {
  PrepareObject(obj_type, obj_id, master_id, size);
  WriteData(data, size);
}

void TProKVXFile::PrepareObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id,
                                int32_t size) {
  // The all-zero header of an empty file is no object, whatever key it shows;
  // a current object with the key is taken without reading a header.
  bool found = false;
  if (!IsEmpty()) {
    found = HasKey(obj_type, obj_id);
    if (!found) {
      First();
      for (;;) {
        if (HasKey(obj_type, obj_id)) {
          found = true;
          break;
        }
        if (IsLast()) break;
        StepToNext();
      }
    }
  }
  if (found) {
    EnsureSize(size);  // an existing object keeps its master id
  } else {
    AppendObject(obj_type, obj_id, master_id, size);
  }
}

void TProKVXFile::AppendObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id,
                               int32_t size) {
  TProKVXHeader header;
  std::memcpy(&header.Bytes[TProKVXHeader::kMarker], kMarkerText, sizeof kMarkerText);
  PutU16(&header.Bytes[TProKVXHeader::kObjType], obj_type);
  PutU16(&header.Bytes[TProKVXHeader::kObjId], obj_id);
  PutU16(&header.Bytes[TProKVXHeader::kMasterId], master_id);
  PutU32(&header.Bytes[TProKVXHeader::kReserved], 0);
  PutI32(&header.Bytes[TProKVXHeader::kDataSize], size);

  stream_->SeekEnd();
  stream_->Write(header.Bytes.data(), TProKVXHeader::kSize);
  header_ = header;
  header_complete_ = true;
  data_pos_ = stream_->Position();
  if (size > 0) stream_->WriteZeros(size);
}

void TProKVXFile::EnsureSize(int32_t size) {
  if (IsEmpty()) throw EKVXError("End of file reached");
  // The start of a header cut short by the end of the file is unknown (the
  // rest of Header holds bytes of an earlier one), so such an object is
  // neither moved nor written into: deleting it would rewrite bytes in front
  // of it.
  if (!header_complete_) throw EKVXError("Incomplete object header");
  if (size <= header_.DataSize()) return;

  // Only the bytes of the old body that the file holds are kept: a damaged
  // DataSize may claim far more than there is.
  const TProKVXHeader old = header_;
  const int64_t in_file = stream_->Size() - data_pos_;
  const int64_t keep = std::max<int64_t>(0, std::min<int64_t>(old.DataSize(), in_file));
  std::vector<uint8_t> body(static_cast<size_t>(keep));
  ReadData(body.data(), static_cast<int32_t>(keep));
  DeleteCurrent();
  AppendObject(old.ObjType(), old.ObjId(), old.MasterId(), size);
  WriteData(body.data(), static_cast<int32_t>(keep));
}

void TProKVXFile::DeleteCurrent() {
  if (IsEmpty()) throw EKVXError("End of file reached");
  // Only a complete header is known to start 20 bytes before DataPos.
  if (!header_complete_) throw EKVXError("Incomplete object header");
  const int64_t header_pos = data_pos_ - TProKVXHeader::kSize;
  uint8_t bytes[TProKVXHeader::kSize];
  stream_->Seek(header_pos);
  if (stream_->Read(bytes, sizeof bytes) != TProKVXHeader::kSize) {
    throw EKVXError("Incomplete object header");
  }
  // The mark goes only into the file: Header keeps the old type.
  PutU16(&bytes[TProKVXHeader::kObjType], kDeletedType);
  stream_->Seek(header_pos);
  stream_->Write(bytes, sizeof bytes);
}

void TProKVXFile::WriteData(const void* buffer, int32_t count) {
  // Never more than the body holds; with no current object DataSize is 0.
  const int64_t n = std::min<int64_t>(count, header_.DataSize());
  if (n <= 0) return;
  stream_->Seek(data_pos_);
  stream_->Write(buffer, n);
}

void TProKVXFile::WriteDataAt(int64_t offset, const void* buffer, int64_t count) {
  if (offset < 0) return;
  const int64_t n = std::min<int64_t>(count, header_.DataSize() - offset);
  if (n <= 0) return;
  stream_->Seek(data_pos_ + offset);
  stream_->Write(buffer, n);
}

void TProKVXFile::ReadData(void* buffer, int32_t count) {
  if (IsEmpty()) throw EKVXError("End of file reached");
  // A negative DataSize of a damaged header reads nothing; a body cut short
  // by the end of the file gives the bytes that exist.
  const int64_t n = std::min<int64_t>(count, header_.DataSize());
  if (n <= 0) return;
  stream_->Seek(data_pos_);
  stream_->Read(buffer, n);
}

void TProKVXFile::First() {
  stream_->Seek(kFirstObject);
  ReadHeader();
}

void TProKVXFile::Next() {
  // On the last object there is nothing to read, and its end may lie before
  // the file (negative DataSize) or far behind it: it simply stays current.
  if (IsLast()) return;
  StepToNext();
}

void TProKVXFile::StepToNext() {
  stream_->Seek(data_pos_ + header_.DataSize());
  ReadHeader();
}

bool TProKVXFile::IsEmpty() const { return stream_->Size() == kFirstObject; }

bool TProKVXFile::IsLast() const {
  const int64_t size = stream_->Size();
  if (size == kFirstObject) return true;
  // A negative DataSize would send the walk backwards: such an object ends
  // the list. The sum is 64-bit, so no DataSize can wrap it round.
  const int64_t data_size = header_.DataSize();
  return data_size < 0 || data_pos_ + data_size >= size;
}

void TProKVXFile::ReadHeader() {
  // At the end of the file fewer bytes arrive; the rest of the header keeps
  // its previous bytes, which is not an error.
  uint8_t bytes[TProKVXHeader::kSize];
  const int64_t got = stream_->Read(bytes, sizeof bytes);
  if (got > 0) std::memcpy(header_.Bytes.data(), bytes, static_cast<size_t>(got));
  header_complete_ = got == TProKVXHeader::kSize;
  data_pos_ = stream_->Position();
}

void TProKVXFile::Close() { stream_->Close(); }

}  // namespace vorbel::prokvxfile
