// TObjectFile: what both object-file versions share. A file is the letters
// "KVX" and a version character, then objects back to back to the end of
// the file, each a fixed header (Header) and DataSize body bytes. The end of
// the file ends the list; there is no index. This class opens or creates
// such a file and walks its objects; the two versions add lookups and
// writes of their own (kvxfile.h, prokvxfile.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform.h"

namespace vorbel {

// HeaderT: the raw header record, with kSize, Bytes, ObjType, ObjId and
// DataSize. ErrorT: the error the version raises. kVersion: its version
// character.
template <class HeaderT, class ErrorT, char kVersion>
class TObjectFile {
 public:
  using HeaderType = HeaderT;
  using ErrorType = ErrorT;

  // The version character of the magic.
  static constexpr char kVersionChar = kVersion;

  // Where the first object begins: right after the four bytes of the magic.
  static constexpr int64_t kFirstObject = 4;

  TObjectFile(const TObjectFile&) = delete;
  TObjectFile& operator=(const TObjectFile&) = delete;

  // Reads min(count, DataSize) bytes of the current body into buffer, fewer
  // when the file ends first. Throws ErrorT "End of file reached" on an
  // empty file.
  void ReadData(void* buffer, int32_t count) {
    if (IsEmpty()) throw ErrorT("End of file reached");
    // A negative DataSize of a damaged header reads nothing; a body cut
    // short by the end of the file gives the bytes that exist.
    const int64_t n = std::min<int64_t>(count, header_.DataSize());
    if (n <= 0) return;
    stream_->Seek(data_pos_);
    stream_->Read(buffer, n);
  }

  // Reads count bytes of the current body, from offset bytes into it, into
  // buffer: zero where the body or the file ends first, as a read of the
  // whole body into a zeroed buffer would give them. A body read a piece at
  // a time: nothing of the file beyond the piece is read.
  void ReadDataAt(int64_t offset, int64_t count, void* buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    if (const int64_t n = InBody(header_, offset, count); n > 0) {
      stream_->Seek(data_pos_ + offset);
      got = stream_->ReadNoMore(bytes, n);
    }
    if (got < count) std::memset(bytes + got, 0, static_cast<size_t>(count - got));
  }

  // Makes the first object current (nothing is read in an empty file).
  void First() {
    stream_->Seek(kFirstObject);
    ReadHeader();
    NoteWalked();
  }

  // Makes the following object current; on the last object changes nothing.
  void Next() {
    // On the last object there is nothing to read, and its end may lie
    // before the file (negative DataSize) or far behind it: it simply stays
    // current.
    if (IsLast()) return;
    StepToNext();
  }

  // Returns true when the file holds only its magic.
  bool IsEmpty() const { return stream_->Size() == kFirstObject; }

  // Returns true when the current object is the last one: the file is
  // empty, its body reaches the end of the file, or its DataSize is negative.
  bool IsLast() const {
    const int64_t size = stream_->Size();
    if (size == kFirstObject) return true;
    // A negative DataSize would send the walk backwards: such an object
    // ends the list. The sum is 64-bit, so no DataSize can wrap it round.
    const int64_t data_size = header_.DataSize();
    return data_size < 0 || data_pos_ + data_size >= size;
  }

  // Reads up to one header at the stream position into Header; at the end
  // of the file fewer bytes are read and the rest keeps its previous bytes.
  void ReadHeader() {
    // A short read at the end of the file is not an error.
    uint8_t bytes[HeaderT::kSize];
    const int64_t got = stream_->Read(bytes, sizeof bytes);
    if (got > 0) std::memcpy(header_.Bytes.data(), bytes, static_cast<size_t>(got));
    header_bytes_ = static_cast<int>(got);
    data_pos_ = stream_->Position();
  }

  // The header of the current object, as last read or written; all zero
  // until then.
  const HeaderT& Header() const { return header_; }

  // The file offset of the current object's body; 4 while there is none.
  int64_t DataPos() const { return data_pos_; }

  // How many bytes of the current header the file holds: HeaderT::kSize,
  // or fewer for a header that the end of the file cuts short (its other
  // bytes are an earlier header's). In a file that holds objects, the
  // current header begins at DataPos() minus these bytes.
  int HeaderBytes() const { return header_bytes_; }
  bool HeaderComplete() const { return header_bytes_ == HeaderT::kSize; }

  // The size of the file in bytes.
  int64_t FileSize() const { return stream_->Size(); }

  // The file's stream, for what the conversion asks of the file itself
  // (its identity, its access, a sync).
  FileStream& Stream() { return *stream_; }

  // Reads the magic from the stream's position and returns the message of
  // the error for a wrong one, or null when it is this version's: "This is
  // not a KVX-file" when the file has fewer than three bytes or they are not
  // "KVX", "This KVX-file version is not supported" when the fourth byte is
  // missing or another version's.
  static const char* MagicError(FileStream& stream) {
    char letters[3];
    if (stream.Read(letters, sizeof letters) != 3 || std::memcmp(letters, "KVX", 3) != 0) {
      return "This is not a KVX-file";
    }
    char version;
    if (stream.Read(&version, 1) != 1 || version != kVersion) {
      return "This KVX-file version is not supported";
    }
    return nullptr;
  }

  // Returns where the whole objects end: the file's size when each object
  // has its whole header and body, else the offset of the first one that
  // does not (its header cut short by the end of the file, its DataSize
  // negative, or its body running past the end), where the walk ends
  // before the file does. Reads on from the furthest object a walk has
  // reached, so after the lookups of a load it reads little or nothing.
  // The current object stays current.
  int64_t WholeObjectsEnd() {
    const int64_t size = stream_->Size();
    if (size == kFirstObject) return size;
    const Mark current = Current();
    Restore(walked_);
    int64_t end;
    for (;;) {
      const int64_t data_size = header_.DataSize();
      if (!HeaderComplete()) {
        end = data_pos_ - header_bytes_;
        break;
      }
      if (data_size < 0 || data_pos_ + data_size > size) {
        end = data_pos_ - HeaderT::kSize;
        break;
      }
      if (data_pos_ + data_size == size) {
        end = size;
        break;
      }
      StepToNext();
    }
    Restore(current);
    return end;
  }

  // The current object, to be made current again with Restore: after
  // lookups made only to look, or to go on writing into an object's body
  // once others have been written.
  struct Mark {
    HeaderT header;
    int64_t data_pos;
    int header_bytes;
  };
  Mark Current() const { return {header_, data_pos_, header_bytes_}; }
  void Restore(const Mark& mark) {
    header_ = mark.header;
    data_pos_ = mark.data_pos;
    header_bytes_ = mark.header_bytes;
  }

  // Reads as ReadDataAt of the object of mark would, but leaves the current
  // object and the position as they are: from several threads at once,
  // while nothing writes to the file (FileStream::ReadFrom).
  void ReadDataFrom(const Mark& mark, int64_t offset, int64_t count, void* buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    if (const int64_t n = InBody(mark.header, offset, count); n > 0) {
      got = stream_->ReadFrom(mark.data_pos + offset, bytes, n);
    }
    if (got < count) std::memset(bytes + got, 0, static_cast<size_t>(count - got));
  }

 protected:
  // Opens the existing file in mode (not shared) and checks its magic,
  // making the first object current, or, when create_new is true, creates
  // the file and writes the magic (mode is then not used: a new file is
  // open for reading and writing). Throws EFileError when the file cannot be
  // opened or created and ErrorT "This is not a KVX-file" / "This KVX-file
  // version is not supported" for a wrong magic; stream_ is then destroyed
  // with the rest, so the file is closed before the caller sees the error.
  TObjectFile(const std::string& file_name, bool create_new, OpenMode mode) {
    if (create_new) {
      stream_ = CurrentFileSystem().Create(file_name);
      WriteMagic();
    } else {
      stream_ = CurrentFileSystem().Open(file_name, mode);
      if (const char* error = MagicError(*stream_)) throw ErrorT(error);
      if (stream_->Position() < stream_->Size()) ReadHeader();
    }
    data_pos_ = stream_->Position();
    walked_ = Current();
  }

  // Takes a file that was just created, empty, and writes the magic into
  // it. Throws EFileError when the write fails; the file is then closed.
  explicit TObjectFile(std::unique_ptr<FileStream> created) : stream_(std::move(created)) {
    WriteMagic();
    data_pos_ = stream_->Position();
    walked_ = Current();
  }

  // Takes an existing file that was just opened and checks its magic, as
  // the constructor above does for a name.
  struct Opened {};
  TObjectFile(std::unique_ptr<FileStream> opened, Opened) : stream_(std::move(opened)) {
    if (const char* error = MagicError(*stream_)) throw ErrorT(error);
    if (stream_->Position() < stream_->Size()) ReadHeader();
    data_pos_ = stream_->Position();
    walked_ = Current();
  }

  ~TObjectFile() = default;

  void WriteMagic() {
    const char magic[4] = {'K', 'V', 'X', kVersion};
    stream_->Write(magic, sizeof magic);
  }

  // Makes the first object with this key current and returns true, or
  // returns false with the last object current. A current object that has
  // the key is taken without reading anything; the all-zero header of an
  // empty file is no object, whatever key it shows.
  bool Lookup(uint16_t obj_type, uint16_t obj_id) {
    if (IsEmpty()) return false;
    if (HasKey(obj_type, obj_id)) return true;
    First();
    for (;;) {
      if (HasKey(obj_type, obj_id)) return true;
      if (IsLast()) return false;
      StepToNext();
    }
  }

  // The bytes of count from offset on that lie in the body of an object
  // of this header, 0 when none do (none in a file without objects).
  int64_t InBody(const HeaderT& header, int64_t offset, int64_t count) const {
    if (IsEmpty() || offset < 0) return 0;
    return std::min<int64_t>(count, header.DataSize() - offset);
  }

  // Returns true when the current header holds exactly this key.
  bool HasKey(uint16_t obj_type, uint16_t obj_id) const {
    return header_.ObjType() == obj_type && header_.ObjId() == obj_id;
  }

  // Reads the header that follows the current object. REQUIRES: !IsLast().
  void StepToNext() {
    stream_->Seek(data_pos_ + header_.DataSize());
    ReadHeader();
    NoteWalked();
  }

  // Keeps the current object when it lies furthest on the walk so far:
  // every object before it is whole, since a walk steps only over those.
  void NoteWalked() {
    if (data_pos_ > walked_.data_pos) walked_ = Current();
  }

  std::unique_ptr<FileStream> stream_;
  HeaderT header_;
  int64_t data_pos_ = kFirstObject;
  int header_bytes_ = HeaderT::kSize;  // fewer when the last header read was cut short
  Mark walked_{};                      // the furthest object a walk has reached
};

}  // namespace vorbel
