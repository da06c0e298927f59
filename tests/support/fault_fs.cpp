/*
 * Puts a wrapper around each real stream and folder it opens, so that a test can make a chosen
 * call fail while the others reach the disk. Opening, creating, renaming, removing or syncing in a
 * wrapped folder comes back to the file system, which can look the name up in its sets before it
 * asks the real folder. A wrapped stream likewise asks the file system before it reads or writes,
 * and all streams share one read counter and one write counter. The wrappers hold a bare pointer
 * to the file system, so it must outlive them.
 */
#include "support/fault_fs.h"

#include <algorithm>
#include <cstdint>

namespace vorbel::test {

namespace {

// Passes every call to the real stream unless the file system says that
// this call is the one to fail.
class FaultStream final : public FileStream {
 public:
  // The name stays as it was at opening, so after a rename the file must still be listed in
  // fail_sync and the like under its old name.
  FaultStream(std::unique_ptr<FileStream> inner, std::string name, FaultFileSystem* fs)
      : inner_(std::move(inner)), name_(std::move(name)), fs_(fs) {}

  // The fault is raised before the real read, so neither buf nor the real position changes.
  int64_t Read(void* buf, int64_t n) override {
    if (const int err = fs_->ReadFault()) throw SystemFileError("read", name_, err);
    return inner_->Read(buf, n);
  }

  // The counted fault is looked at before the size limit, so a write that the limit stops has
  // still taken its number.
  void Write(const void* buf, int64_t n) override {
    bool partial = false;
    if (const int err = fs_->WriteFault(&partial)) {
      // A failing write of 10 bytes leaves 5 on the disk; one of a single byte leaves none.
      if (partial && n > 1) inner_->Write(buf, n / 2);
      throw SystemFileError("write", name_, err);
    }
    // With a limit of 100 and the position at 96, a write of 10 bytes puts 4 on the disk and then
    // fails, while one of exactly 4 passes.
    if (const int64_t room = Room(); room < n) {
      inner_->Write(buf, room);
      throw SystemFileError("write", name_, ENOSPC);
    }
    inner_->Write(buf, n);
  }

  // Both buffers together take one number from the write counter. A partial fault stores half of a
  // and nothing of b: with 8 and 20 bytes, 4 reach the disk.
  void WriteTwo(const void* a, int64_t na, const void* b, int64_t nb) override {
    bool partial = false;
    if (const int err = fs_->WriteFault(&partial)) {
      if (partial && na > 1) inner_->Write(a, na / 2);
      throw SystemFileError("write", name_, err);
    }
    inner_->WriteTwo(a, na, b, nb);
  }

  // Follows the same steps as Write, so zeros are counted, halved and cut at the limit as data
  // would be.
  void WriteZeros(int64_t n) override {
    bool partial = false;
    if (const int err = fs_->WriteFault(&partial)) {
      if (partial && n > 1) inner_->WriteZeros(n / 2);
      throw SystemFileError("write", name_, err);
    }
    if (const int64_t room = Room(); room < n) {
      inner_->WriteZeros(room);
      throw SystemFileError("write", name_, ENOSPC);
    }
    inner_->WriteZeros(n);
  }

  // Setting space aside fails as a write would, for a disk that is full.
  void Reserve(int64_t pos, int64_t n) override {
    bool partial = false;
    // partial is filled in but not used: a failing call sets nothing aside. The call takes a write
    // number, so a Reserve before a write moves that write one further on for FailWrite.
    if (const int err = fs_->WriteFault(&partial)) throw SystemFileError("write", name_, err);
    inner_->Reserve(pos, n);
  }

  // Not counted, so giving space back does not shift the numbers of later writes.
  void Unreserve(int64_t pos, int64_t n) override { inner_->Unreserve(pos, n); }

  void Seek(int64_t pos) override { inner_->Seek(pos); }
  void SeekEnd() override { inner_->SeekEnd(); }
  int64_t Position() const override { return inner_->Position(); }
  int64_t Size() const override { return inner_->Size(); }

  void Flush() override {
    // Flush and Close share one switch, so with FailClose on, a caller that flushes first meets
    // the error there already.
    if (fs_->CloseFault()) throw SystemFileError("write", name_, EIO);
    inner_->Flush();
  }

  void Sync() override {
    if (fs_->fail_sync.count(name_)) throw SystemFileError("write", name_, EIO);
    inner_->Sync();
  }

  void Close() override {
    if (fs_->CloseFault()) {
      // Destroys the real stream without calling its Close. inner_ is null from here on, so no
      // call that reaches it may follow.
      inner_.reset();
      throw SystemFileError("write", name_, EIO);
    }
    inner_->Close();
  }

  FileIdentity Identity() const override { return inner_->Identity(); }

  bool ChangedSinceOpen() const override {
    // Shares its set with IdentityNow, so one name makes both fail; Identity still answers.
    if (fs_->fail_identity.count(name_)) throw SystemFileError("read", name_, EIO);
    return inner_->ChangedSinceOpen();
  }

  FileAccess Access() const override {
    if (fs_->fail_access.count(name_)) throw SystemFileError("read", name_, EIO);
    return inner_->Access();
  }

  void SetAccess(const FileAccess& access) override {
    if (fs_->fail_set_access.count(name_)) {
      throw SystemFileError("set the access of", name_, EIO);
    }
    inner_->SetAccess(access);
  }

  FileIdentity IdentityNow() const override {
    if (fs_->fail_identity.count(name_)) throw SystemFileError("read", name_, EIO);
    return inner_->IdentityNow();
  }
  void SetModified(int64_t modified_ns) override { inner_->SetModified(modified_ns); }

  bool Publish() override { return inner_->Publish(); }

 private:
  // How many bytes a write at the position may put on the disk before the
  // file size limit (no limit: any number).
  int64_t Room() const {
    if (fs_->size_limit() < 0) return INT64_MAX;
    // A position already past the limit gives 0 and not a negative length.
    return std::max<int64_t>(0, fs_->size_limit() - inner_->Position());
  }

  std::unique_ptr<FileStream> inner_;
  std::string name_;
  FaultFileSystem* fs_;
};

// Passes every call to the real folder through the file system's calls of
// each step, which a test may fail or act around.
class FaultFolder final : public Folder {
 public:
  // The base class is initialized before the members, so inner is still set when its name is read,
  // and is moved from only afterwards.
  FaultFolder(std::shared_ptr<Folder> inner, FaultFileSystem* fs)
      : Folder(inner->Name()), inner_(std::move(inner)), fs_(fs) {}

  Folder& inner() { return *inner_; }

  FolderFacts Facts() override { return inner_->Facts(); }
  std::unique_ptr<FileStream> Open(const std::string& entry, OpenMode mode) override {
    return fs_->OpenIn(*inner_, entry, mode);
  }
  std::unique_ptr<FileStream> CreateNew(const std::string& entry) override {
    return fs_->CreateNewIn(*inner_, entry);
  }
  std::unique_ptr<FileStream> CreateUnnamed(const std::string& entry,
                                            uint32_t permissions) override {
    return fs_->CreateUnnamedIn(*inner_, entry, permissions);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return fs_->RenameIn(*inner_, from, to);
  }
  bool Exchange(const std::string& a, const std::string& b) override {
    return fs_->ExchangeIn(*inner_, a, b);
  }
  bool Remove(const std::string& entry, const FileIdentity& file) override {
    return fs_->RemoveIn(*inner_, entry, file);
  }
  NameFacts Look(const std::string& entry) override { return inner_->Look(entry); }
  std::string IdentityKey(const std::string& entry) override { return inner_->IdentityKey(entry); }
  std::vector<FolderEntry> List(bool sizes) override { return inner_->List(sizes); }
  std::shared_ptr<Folder> OpenSubfolder(const std::string& entry) override {
    // The subfolder is wrapped too; otherwise the faults would stop at the first level.
    return fs_->WrapFolder(inner_->OpenSubfolder(entry));
  }
  FilePlace FollowLinks(const std::string& entry) override {
    FilePlace end = inner_->FollowLinks(entry);
    // Links that end in the same folder give back this wrapper instead of a second one around it.
    // shared_from_this needs a shared_ptr to own the object, which WrapFolder sees to.
    if (end.folder == inner_) return {shared_from_this(), end.entry};
    return {fs_->WrapFolder(std::move(end.folder)), end.entry};
  }
  void Sync() override { fs_->SyncIn(*inner_); }

 private:
  std::shared_ptr<Folder> inner_;
  FaultFileSystem* fs_;
};

}  // namespace

std::shared_ptr<Folder> FaultFileSystem::OpenFolderAs(const std::string& path,
                                                      const std::string& shown) {
  return WrapFolder(SystemFileSystem().OpenFolderAs(path, shown));
}

std::shared_ptr<Folder> FaultFileSystem::WrapFolder(std::shared_ptr<Folder> real) {
  return std::make_shared<FaultFolder>(std::move(real), this);
}

// folder is the real folder, not its wrapper, so an override can call it without coming back here.
// The name is checked as PathOf shows it, and a failing open never reaches the disk.
std::unique_ptr<FileStream> FaultFileSystem::OpenIn(Folder& folder, const std::string& entry,
                                                    OpenMode mode) {
  const std::string name = folder.PathOf(entry);
  if (fail_open.count(name)) throw SystemFileError("open", name, EACCES);
  return Wrap(folder.Open(entry, mode), name);
}

std::unique_ptr<FileStream> FaultFileSystem::CreateNewIn(Folder& folder, const std::string& entry) {
  const std::string name = folder.PathOf(entry);
  if (fail_create.count(name)) throw SystemFileError("create", name, EACCES);
  return Wrap(folder.CreateNew(entry), name);
}

// Shares fail_create with CreateNewIn, looked up by the name made from entry although the file is
// created unnamed.
std::unique_ptr<FileStream> FaultFileSystem::CreateUnnamedIn(Folder& folder,
                                                             const std::string& entry,
                                                             uint32_t permissions) {
  const std::string name = folder.PathOf(entry);
  if (fail_create.count(name)) throw SystemFileError("create", name, EACCES);
  return Wrap(folder.CreateUnnamed(entry, permissions), name);
}

// Either name in the set is enough. The failure is a return of false, not an exception, and
// nothing has moved.
bool FaultFileSystem::RenameIn(Folder& folder, const std::string& from, const std::string& to) {
  if (fail_rename.count(folder.PathOf(from)) || fail_rename.count(folder.PathOf(to))) return false;
  return folder.RenameNoReplace(from, to);
}

// Has no set of its own; it is here so that a test can override it and act around the exchange.
bool FaultFileSystem::ExchangeIn(Folder& folder, const std::string& a, const std::string& b) {
  return folder.Exchange(a, b);
}

bool FaultFileSystem::RemoveIn(Folder& folder, const std::string& entry, const FileIdentity& file) {
  if (fail_remove.count(folder.PathOf(entry))) return false;
  return folder.Remove(entry, file);
}

void FaultFileSystem::SyncIn(Folder& folder) {
  for (const std::string& name : fail_sync_folder) {
    // The set holds files, so each one's folder is compared with this one; any match fails the
    // sync before the real folder is asked.
    if (FolderOf(name) == folder.Name()) {
      throw EFileError("Cannot write folder " + (folder.Name().empty() ? "." : folder.Name()) +
                       ": Input/output error");
    }
  }
  folder.Sync();
}

int FaultFileSystem::ReadFault() {
  // The count is atomic, so two threads reading at once get different numbers and only one of them
  // can meet the fault.
  const int64_t n = ++reads_;
  // Runs before the fault is decided, so a hook that calls FailRead(n) with its own count makes
  // this very read fail.
  if (on_read) on_read(n);
  return fail_read_ != 0 && n == fail_read_ ? read_errno_ : 0;
}

int FaultFileSystem::WriteFault(bool* partial) {
  const int64_t n = ++writes_;
  if (on_write) on_write(n);
  // With 3 as the number, a single fault hits write 3 alone, while a sticky one hits 3, 4 and
  // those after. The number 0 turns both off.
  const bool hit = fail_write_ != 0 && (sticky_ ? n >= fail_write_ : n == fail_write_);
  *partial = partial_;
  return hit ? write_errno_ : 0;
}

std::unique_ptr<FileStream> FaultFileSystem::Wrap(std::unique_ptr<FileStream> inner,
                                                  const std::string& name) {
  return std::make_unique<FaultStream>(std::move(inner), name, this);
}

std::unique_ptr<FileStream> FaultFileSystem::Open(const std::string& name, OpenMode mode) {
  if (fail_open.count(name)) throw SystemFileError("open", name, EACCES);
  return Wrap(SystemFileSystem().Open(name, mode), name);
}

// Throws before the real Create runs, so a file already there under that name is left as it was.
std::unique_ptr<FileStream> FaultFileSystem::Create(const std::string& name) {
  if (fail_create.count(name)) throw SystemFileError("create", name, EACCES);
  return Wrap(SystemFileSystem().Create(name), name);
}

std::unique_ptr<FileStream> FaultFileSystem::CreateNew(const std::string& name) {
  if (fail_create.count(name)) throw SystemFileError("create", name, EACCES);
  return Wrap(SystemFileSystem().CreateNew(name), name);
}

bool FaultFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (fail_rename.count(from) || fail_rename.count(to)) return false;
  return SystemFileSystem().RenameNoReplace(from, to);
}

bool FaultFileSystem::Remove(const std::string& name, const FileIdentity& file) {
  if (fail_remove.count(name)) return false;
  return SystemFileSystem().Remove(name, file);
}

bool FaultFileSystem::Exists(const std::string& name) { return SystemFileSystem().Exists(name); }

std::string FaultFileSystem::ResolveLinks(const std::string& name) {
  return SystemFileSystem().ResolveLinks(name);
}

// Takes the name of a file and looks up that name itself, unlike SyncIn, which compares folders.
void FaultFileSystem::SyncFolder(const std::string& name) {
  if (fail_sync_folder.count(name)) {
    const size_t slash = name.rfind('/');
    // Only the message needs the folder: "out/a" gives "out/", and a name without a slash gives
    // ".".
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    throw EFileError("Cannot write folder " + folder + ": Input/output error");
  }
  SystemFileSystem().SyncFolder(name);
}

}  // namespace vorbel::test
