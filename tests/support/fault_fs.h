// A file system for tests that passes every call to the real one and fails
// chosen calls on demand: the k-th read or write of a run, with the error of
// a full disk or of an I/O error, or the opening, creating, renaming,
// removing, syncing and setting the access of given names. Hooks let a test
// act at a known read or write (send a signal, change a file).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform.h"

namespace vorbel::test {

class FaultFileSystem : public FileSystem {
 public:
  // Counts every Read, Write, WriteTwo, WriteZeros and Reserve call on every stream
  // opened through this file system, from 1, in the order they happen (the
  // calls of several threads too).
  int64_t reads() const { return reads_; }
  int64_t writes() const { return writes_; }

  // Fails the n-th read (counted over the whole run) with errno err; 0: never.
  void FailRead(int64_t n, int err = EIO) { fail_read_ = n, read_errno_ = err; }
  // Fails the n-th write with errno err, after the disk has taken half of it
  // when partial is true; 0: never.
  void FailWrite(int64_t n, int err = ENOSPC, bool partial = true) {
    fail_write_ = n, write_errno_ = err, partial_ = partial;
  }
  // Fails every write from the n-th on (a disk that stays full).
  void FailWritesFrom(int64_t n, int err = ENOSPC) {
    fail_write_ = n, write_errno_ = err, partial_ = true, sticky_ = true;
  }
  // Fails Flush and Close of streams (a close that reports a late error).
  void FailClose(bool on) { fail_close_ = on; }
  // Lets no write pass the first bytes bytes of a file, as a full disk or a
  // file size limit would: a write that would cross it puts the bytes up to
  // it on the disk and fails with ENOSPC; -1: no limit.
  void LimitFileSize(int64_t bytes) { size_limit_ = bytes; }

  // Names whose Open or Create/CreateNew fail ("Permission denied"), whose
  // RenameNoReplace (as from or to) or Remove fail, whose stream's Sync,
  // ChangedSinceOpen, Access or SetAccess fail ("Input/output error"), and
  // whose SyncFolder fails.
  std::set<std::string> fail_open, fail_create, fail_rename, fail_remove, fail_sync, fail_identity,
      fail_access, fail_set_access, fail_sync_folder;

  // Called with the count of each Read and of each Write or WriteZeros (as
  // reads() and writes() give it) before the call does anything, on the
  // thread that makes the call.
  std::function<void(int64_t n)> on_read, on_write;

  // The folders that this file system opens pass every call to the real
  // folder through the calls below, which check the same sets by the
  // entry's name as the folder shows it (Folder::PathOf); a test may
  // override them to act around a step. fail_sync_folder holds names of
  // files: a folder fails to sync when one of them lies in it.
  std::shared_ptr<Folder> OpenFolderAs(const std::string& path, const std::string& shown) override;
  virtual std::unique_ptr<FileStream> OpenIn(Folder& folder, const std::string& entry,
                                             OpenMode mode);
  virtual std::unique_ptr<FileStream> CreateNewIn(Folder& folder, const std::string& entry);
  virtual std::unique_ptr<FileStream> CreateUnnamedIn(Folder& folder, const std::string& entry,
                                                      uint32_t permissions);
  virtual bool RenameIn(Folder& folder, const std::string& from, const std::string& to);
  virtual bool ExchangeIn(Folder& folder, const std::string& a, const std::string& b);
  virtual bool RemoveIn(Folder& folder, const std::string& entry, const FileIdentity& file);
  virtual void SyncIn(Folder& folder);

  // Wraps a real folder in one whose calls pass through this file system.
  std::shared_ptr<Folder> WrapFolder(std::shared_ptr<Folder> real);

  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override;
  std::unique_ptr<FileStream> Create(const std::string& name) override;
  std::unique_ptr<FileStream> CreateNew(const std::string& name) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& name, const FileIdentity& file) override;
  bool Exists(const std::string& name) override;
  std::string ResolveLinks(const std::string& name) override;
  void SyncFolder(const std::string& name) override;

  // Called by the streams.
  int ReadFault();  // returns errno to raise, or 0
  int WriteFault(bool* partial);
  bool CloseFault() const { return fail_close_; }
  int64_t size_limit() const { return size_limit_; }

 protected:
  // Wraps a real stream in one whose calls pass through this file system.
  std::unique_ptr<FileStream> Wrap(std::unique_ptr<FileStream> inner, const std::string& name);

 private:
  std::atomic<int64_t> reads_ = 0, writes_ = 0;
  int64_t fail_read_ = 0, fail_write_ = 0;
  int read_errno_ = EIO, write_errno_ = ENOSPC;
  bool partial_ = true, sticky_ = false, fail_close_ = false;
  int64_t size_limit_ = -1;
};

// Installs a file system for the life of the object.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs) : previous_(SetFileSystem(fs)) {}
  ~ScopedFileSystem() { SetFileSystem(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace vorbel::test
