#include "kvxfile.h"

#include <algorithm>
#include <cstring>

namespace vorbel::kvxfile {

TKVXFile::TKVXFile(const std::string& file_name, bool create_new, OpenMode mode)
    : TObjectFile(file_name, create_new, mode) {}

TKVXFile::TKVXFile(std::unique_ptr<FileStream> opened) : TObjectFile(std::move(opened), Opened{}) {}

TKVXFile::~TKVXFile() = default;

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
  if (got < count) std::memset(bytes + got, 0, static_cast<size_t>(count - got));
  return found;
}

}  // namespace vorbel::kvxfile
