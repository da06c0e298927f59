#include "prokvxfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorbel::prokvxfile {

namespace {

constexpr char kMarkerText[6] = {'Z', 'U', 'N', 'K', 'A', 'T'};

}  // namespace

TProKVXFile::TProKVXFile(const std::string& file_name, bool create_new, OpenMode mode)
    : TObjectFile(file_name, create_new, mode) {}

TProKVXFile::TProKVXFile(std::unique_ptr<FileStream> created) : TObjectFile(std::move(created)) {}

TProKVXFile::TProKVXFile(std::unique_ptr<FileStream> opened, Opened tag)
    : TObjectFile(std::move(opened), tag) {}

TProKVXFile::~TProKVXFile() = default;

void TProKVXFile::WriteObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size,
                              const void* data) {
  PrepareObject(obj_type, obj_id, master_id, size);
  WriteData(data, size);
}

bool TProKVXFile::PrepareObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id,
                                int32_t size) {
  if (Lookup(obj_type, obj_id)) {
    EnsureSize(size);  // an existing object keeps its master id
    return false;
  }
  AppendObject(obj_type, obj_id, master_id, size);
  return true;
}

void TProKVXFile::AppendObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id,
                               int32_t size) {
  AppendHeader(obj_type, obj_id, master_id, size);
  if (size > 0) stream_->WriteZeros(size);
}

void TProKVXFile::AppendObject(uint16_t obj_type, uint16_t obj_id, uint16_t master_id, int32_t size,
                               const void* data) {
  AppendHeader(obj_type, obj_id, master_id, size);
  if (size > 0) stream_->Write(data, size);
}

void TProKVXFile::AppendHeader(uint16_t obj_type, uint16_t obj_id, uint16_t master_id,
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
  header_bytes_ = TProKVXHeader::kSize;
  data_pos_ = stream_->Position();
}

void TProKVXFile::EnsureSize(int32_t size) {
  if (IsEmpty()) throw EKVXError("End of file reached");
  // The start of a header cut short by the end of the file is unknown (the
  // rest of Header holds bytes of an earlier one), so such an object is
  // neither moved nor written into: deleting it would rewrite bytes in front
  // of it.
  if (!HeaderComplete()) throw EKVXError("Incomplete object header");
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
  if (!HeaderComplete()) throw EKVXError("Incomplete object header");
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

void TProKVXFile::WriteDataAt(int64_t offset, const void* a, int64_t na, const void* b,
                              int64_t nb) {
  if (offset < 0 || offset + na + nb > header_.DataSize()) {
    WriteDataAt(offset, a, na);
    WriteDataAt(offset + na, b, nb);
    return;
  }
  stream_->Seek(data_pos_ + offset);
  stream_->WriteTwo(a, na, b, nb);
}

void TProKVXFile::Close() { stream_->Close(); }

}  // namespace vorbel::prokvxfile
