#include "foundation/vlCompoundFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <set>

#include "foundation/QlnString.h"
#include "foundation/vlCompoundFileThread.h"
#include "foundation/vlUtils.h"
#include "foundation/vlVirtualFile.h"
#include "platform/RtlDateTime.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace vlCompoundFile {

using vlVirtualFile::fpfModified;
using vlVirtualFile::TvlPageSlot;
using TvlVirtualFile = TvlCompoundFile::TvlVirtualFile;
using TvlVirtualDirectory = TvlCompoundFile::TvlVirtualDirectory;

namespace {

constexpr const char* Unit = "vlCompoundFile";

// Header field offsets.
constexpr int32_t OffPageCount = 12;
constexpr int32_t OffRootDirSize = 16;
constexpr int32_t OffFirstFreePage = 20;
constexpr int32_t OffChangeCounter = 24;

// --- names -------------------------------------------------------------------

bool IsSeparator(char c) { return win::IsPathDelimiter(c); }

// The directory part without its trailing "\" unless that follows a drive
// or another delimiter ("\a" gives "\", "C:\a" gives "C:\", "a" gives ""),
// and the name part.
std::string ExtractFileDir(const std::string& path) {
  std::string dir = vlUtils::ExtractFilePath(path);
  if (dir.size() > 1 && IsSeparator(dir.back()) && !IsSeparator(dir[dir.size() - 2]) &&
      dir[dir.size() - 2] != win::DriveDelim)
    dir.pop_back();
  return dir;
}

using vlUtils::ExtractFileName;

bool HasControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// A name a new entry may get: 1 to 79 characters, none that Windows
// refuses in a file name, not "." or "..". (A name part never holds a
// delimiter: paths are split at them.)
bool IsValidNewName(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(MaxNameLength) || name == "." || name == "..") return false;
  return win::CheckPathName(name) == win::ERROR_SUCCESS;
}

// A name with a ":" that is not the colon of a leading drive ("C:" alone or
// followed by a delimiter): no entry can have it, and the platform's path
// routines would take what precedes it for a drive.
bool HasStrayColon(const std::string& name) {
  size_t colon = name.find(win::DriveDelim);
  if (colon == std::string::npos) return false;
  bool leadingDrive = colon == 1 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
                      (name.size() == 2 || IsSeparator(name[2]));
  return !leadingDrive || name.find(win::DriveDelim, colon + 1) != std::string::npos;
}

// An entry name that, appended to an export folder, stays inside it.
bool IsSafeExportName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || HasControlCharacter(name)) return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

bool IsValidPageSize(int64_t pageSize) {
  return pageSize >= MinPageSize && pageSize <= MaxPageSize && (pageSize & (pageSize - 1)) == 0;
}

// --- entries and errors ------------------------------------------------------------

std::string TvlDirectoryEntry::GetName() const { return std::string(Name, strnlen(Name, sizeof(Name))); }

void TvlDirectoryEntry::SetName(std::string_view name) {
  std::memset(Name, 0, sizeof(Name));
  std::memcpy(Name, name.data(), std::min(name.size(), static_cast<size_t>(MaxNameLength)));
}

EvlCompoundFileError::EvlCompoundFileError(int16_t code, std::string_view format,
                                           std::initializer_list<rtl::FormatArg> args)
    : rtl::Exception(args.size() == 0 ? std::string(format) : rtl::Format(format, args)), code_(code) {}

// --- the access of one operation ---------------------------------------------------

class TvlCompoundFile::AccessScope {
 public:
  AccessScope(TvlCompoundFile& file, bool forWrite)
      : file_(file), forWrite_(forWrite), held_(forWrite ? file.BeginWrite() : file.BeginRead()) {}
  ~AccessScope() {
    if (!held_) return;
    if (forWrite_) file_.EndWrite();
    else file_.EndRead();
  }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;
  bool Held() const { return held_; }

 private:
  TvlCompoundFile& file_;
  bool forWrite_;
  bool held_;
};

// Runs one file-system operation: a failure of the container (damaged,
// full, a page that cannot be written) becomes the operation's failure
// result with its error number.
template <class Result, class Body>
Result TvlCompoundFile::Guarded(Result failure, Body&& body) {
  try {
    return body();
  } catch (const EvlCompoundFileError& e) {
    lastError_ = e.Code() != 0 ? e.Code() : static_cast<int32_t>(win::ERROR_WRITE_FAULT);
    return failure;
  }
}

// Runs one operation under read or write access: the open check, the last
// error cleared, the access taken (when it is refused: the failure result
// with the Begin's error) and given back on every path. A change that
// fails part-way on a page that could not be written or read must not
// leave what it did so far for the commit: the write access is undone as a
// whole while it is still held, as a failed commit is.
template <class Result, class Body>
Result TvlCompoundFile::Operation(bool forWrite, Result failure, Body&& body) {
  CheckOpen(forWrite);
  lastError_ = 0;
  return Guarded(failure, [&]() -> Result {
    AccessScope access(*this, forWrite);
    if (!access.Held()) return failure;
    if (!forWrite) return body();
    try {
      return body();
    } catch (const EvlCompoundFileError& e) {
      // Only a failed read or write undoes the access: a change refused
      // for damage or a full container leaves the rest of it standing.
      const int32_t code = e.Code();
      if (code == 0 || code == static_cast<int32_t>(win::ERROR_READ_FAULT) ||
          code == static_cast<int32_t>(win::ERROR_WRITE_FAULT))
        AbandonCache(e);
      throw;
    }
  });
}

// An operation on a handle: a read on any loaded file, a change only on a
// plain file that CreateFile or OpenFile gave out; a bad handle fails with
// 6 before any access is taken.
template <class Result, class Body>
Result TvlCompoundFile::FileOperation(int32_t handle, bool forWrite, Result failure, Body&& body) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (!IsOpen() || (forWrite ? CheckFileHandle(handle) : CheckHandle(handle)))
    return Operation(forWrite, failure, [&] { return body(GetVirtualFile(handle)); });
  CheckOpen(forWrite);
  return failure;
}

// --- life -------------------------------------------------------------------------

TvlCompoundFile::TvlCompoundFile() = default;

TvlCompoundFile::~TvlCompoundFile() {
  // Destroyed inside an access of this thread (LockFile without UnlockFile):
  // the access ends here.
  while (writeCount_ > 0) EndWrite();
  while (readCount_ > 0) EndRead();
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; Close has freed what it could.
  }
}

void TvlCompoundFile::SetPageSize(int32_t size) {
  rtl::Assert(!IsOpen(), Unit);
  if (!IsValidPageSize(size)) throw EvlCompoundFileError(0, "Invalid page size %d.", {int64_t{size}});
  pageSize_ = size;
}

void TvlCompoundFile::SetLastError(int32_t code) { lastError_ = code; }

int32_t TvlCompoundFile::GetLastError() { return lastError_.exchange(0); }

bool TvlCompoundFile::Fail(int32_t code) {
  lastError_ = code;
  return false;
}

void TvlCompoundFile::CheckOpen(bool forWrite) {
  if (!IsOpen()) throw rtl::EInOutError(rtl::Format("Compound file \"%s\" not open.", {fileName_}));
  if (forWrite && readOnly_)
    throw rtl::EInOutError(rtl::Format("Compound file \"%s\" not open for writing.", {fileName_}));
}

int32_t TvlCompoundFile::GetFileMode() const {
  int32_t mode = readOnly_ ? win::fmOpenRead : win::fmOpenReadWrite;
  if (!exclusive_) mode |= win::fmShareDenyNone;
  return mode;
}

void TvlCompoundFile::CloseHandleQuietly() {
  if (handle_ >= 0) win::FileClose(handle_);
  handle_ = -1;
}

void TvlCompoundFile::CheckIntact(bool condition) {
  if (!condition) RaiseDamaged();
}

void TvlCompoundFile::RaiseDamaged() {
  throw EvlCompoundFileError(ErrorFileCorrupt, "Compound file %s is damaged.", {fileName_});
}

void TvlCompoundFile::RaiseFull() {
  throw EvlCompoundFileError(win::ERROR_DISK_FULL, "Compound file %s is full.", {fileName_});
}

namespace {

bool HeaderIsSound(const TvlCompoundFileHeader& h) {
  return IsValidPageSize(h.PageSize) && h.PageCount >= 2 &&
         int64_t{h.PageCount} * h.PageSize <= MaxContainerSize && h.RootDirSize >= 0 &&
         h.RootDirSize <= MaxContainerSize - 2 * int64_t{h.PageSize} && h.FirstFreePage < h.PageCount &&
         (h.FirstFreePage < 0 || h.FirstFreePage >= 2);
}

}  // namespace

void TvlCompoundFile::ReadHeaderFromDisk(TvlCompoundFileHeader& header) {
  if (ReadRaw(0, &header, sizeof header) != static_cast<int32_t>(sizeof header)) std::memset(&header, 0, sizeof header);
}

void TvlCompoundFile::NewFile() {
  rtl::Assert(!IsOpen(), Unit);
  std::vector<uint8_t> bytes(static_cast<size_t>(pageSize_) + DirectoryEntrySize, 0);
  TvlCompoundFileHeader header{CompoundFileSignature, CompoundFileVersion, static_cast<uint32_t>(pageSize_), 2,
                               DirectoryEntrySize, NoPage, 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  const int32_t endOfChain = EndOfChain;
  std::memcpy(bytes.data() + FATHeaderSize, &endOfChain, 4);      // page 0: the FAT
  std::memcpy(bytes.data() + FATHeaderSize + 4, &endOfChain, 4);  // page 1: the root directory
  TvlDirectoryEntry root{};
  root.StartPage = EndOfChain;
  std::memcpy(bytes.data() + pageSize_, &root, sizeof root);

  std::string failure = rtl::Format("Cannot create file %s.", {fileName_});
  win::Handle h = win::FileCreate(fileName_);
  if (h < 0) throw rtl::EInOutError(failure, static_cast<int>(win::GetLastError()));
  auto size = static_cast<int32_t>(bytes.size());
  bool written = win::FileWriteAtUnchecked(h, 0, bytes.data(), size) == size;
  uint32_t error = win::GetLastError();
  bool closed = win::FileClose(h);
  // A journal that an earlier container of this name left is not this one's.
  if (written && closed && !vlCompoundJournal::Discard(vlCompoundJournal::JournalName(fileName_))) {
    written = false;
    error = win::GetLastError();
  }
  if (!written || !closed) {
    win::DeleteFile(fileName_);
    throw rtl::EInOutError(failure, static_cast<int>(error));
  }
}

void TvlCompoundFile::Open() {
  rtl::Assert(!IsOpen(), Unit);
  win::Handle h = win::FileOpen(fileName_, static_cast<uint32_t>(GetFileMode()));
  if (h < 0)
    throw rtl::EInOutError(rtl::Format("Cannot open file %s.", {fileName_}), static_cast<int>(win::GetLastError()));
  handle_ = h;
  fileLength_ = -1;
  readCount_ = writeCount_ = 0;
  physicalLock_ = pltNone;
  pendingFailure_ = 0;
  pendingMessage_.clear();
  cacheStale_ = false;
  if (!Lock(true)) {
    CloseHandleQuietly();
    throw rtl::EInOutError(rtl::Format("Cannot lock file %s.", {fileName_}), lastError_);
  }
  physicalLock_ = pltWrite;
  writeCount_ = 1;
  auto release = [this] {
    overlay_.reset();
    openFiles_.clear();
    fatFile_ = nullptr;
    rootDirectory_ = nullptr;
    Unlock(true);
    physicalLock_ = pltNone;
    writeCount_ = 0;
  };
  try {
    // A commit that a dead writer left half done is rolled back first; a
    // read-only container is read as it was before that commit.
    if (readOnly_) {
      RefreshOverlay();
    } else if (!RecoverJournal()) {
      throw rtl::EInOutError(rtl::Format("Cannot open file %s.", {fileName_}), lastError_);
    }
    TvlCompoundFileHeader header;
    ReadHeaderFromDisk(header);
    if (header.Signature != CompoundFileSignature)
      throw rtl::EInOutError(rtl::Format("File %s is not a valid Veltric Compound file.", {fileName_}));
    if (header.Version > CompoundFileVersion)
      throw rtl::EInOutError(rtl::Format("Do not support Veltric Compound file version %d (%s).",
                                         {int64_t{header.Version}, fileName_}));
    if (!HeaderIsSound(header) || (overlay_ && overlay_->PageSize != static_cast<int32_t>(header.PageSize)))
      throw rtl::EInOutError(rtl::Format("File %s is not a valid Veltric Compound file.", {fileName_}));
    pageSize_ = static_cast<int32_t>(header.PageSize);
    if (!checking_ && !FileHoldsPages(header.PageCount)) RaiseDamaged();
    auto fat = std::make_unique<TvlVirtualFile>(this, 0, -1);
    fatFile_ = fat.get();
    fat->SetRefCounter(1);
    openFiles_.push_back(std::move(fat));
    fatFile_->LoadLockedPage0();
    auto root = std::make_unique<TvlVirtualDirectory>(this, 1, GetRootDirSize());
    rootDirectory_ = root.get();
    root->SetRefCounter(1);
    openFiles_.push_back(std::move(root));
  } catch (...) {
    release();
    CloseHandleQuietly();
    throw;
  }
  Unlock(true);
  physicalLock_ = pltNone;
  writeCount_ = 0;
  commitThread_ = std::make_unique<vlCompoundFileThread::TvlCompoundFileThread>(this);
}

void TvlCompoundFile::Close() {
  if (!IsOpen()) return;
  {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    rtl::Assert(readCount_ == 0 && writeCount_ == 0, Unit);
  }
  // The thread's last pass writes the modified pages and releases the locks.
  commitThread_.reset();
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  rtl::Assert(physicalLock_ == pltNone, Unit);
  for (size_t i = openFiles_.size(); i-- > 0;) openFiles_[i].reset();
  openFiles_.clear();
  fatFile_ = nullptr;
  rootDirectory_ = nullptr;
  listings_.clear();
  overlay_.reset();
  journal_.Close();
  pending_.reset();
  ForgetDeferredPages();
  CloseHandleQuietly();
  if (pendingFailure_ != 0) {
    // The last commit failed: the changes since the one before are lost.
    auto code = static_cast<int16_t>(pendingFailure_);
    std::string message = std::move(pendingMessage_);
    pendingFailure_ = 0;
    throw EvlCompoundFileError(code, message);
  }
}

// --- the open-file list -------------------------------------------------------------

bool TvlCompoundFile::CheckHandle(int32_t handle) {
  int64_t position = int64_t{handle} - 32;
  if (position >= 0 && position < static_cast<int64_t>(openFiles_.size()) && openFiles_[position]) return true;
  return Fail(win::ERROR_INVALID_HANDLE);
}

bool TvlCompoundFile::CheckFileHandle(int32_t handle) {
  if (!CheckHandle(handle)) return false;
  TvlVirtualFile* file = GetVirtualFile(handle);
  if (file->HasEntry() && !file->IsDirectory() && file->RefCounter() >= 1) return true;
  return Fail(win::ERROR_INVALID_HANDLE);
}

TvlVirtualFile* TvlCompoundFile::GetVirtualFile(int32_t handle) { return openFiles_[handle - 32].get(); }

int32_t TvlCompoundFile::HandleOf(const TvlVirtualFile* file) const {
  for (size_t i = 0; i < openFiles_.size(); ++i)
    if (openFiles_[i].get() == file) return static_cast<int32_t>(i) + 32;
  return -1;
}

int32_t TvlCompoundFile::AddVirtualFile(std::unique_ptr<TvlVirtualFile> file) {
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    if (!openFiles_[i]) {
      openFiles_[i] = std::move(file);
      return static_cast<int32_t>(i) + 32;
    }
  }
  openFiles_.push_back(std::move(file));
  return static_cast<int32_t>(openFiles_.size()) - 1 + 32;
}

void TvlCompoundFile::DropVirtualFile(TvlVirtualFile* file) {
  int32_t handle = HandleOf(file);
  rtl::Assert(handle >= 34 && !file->HasDirtySlots(), Unit);
  openFiles_[handle - 32].reset();
}

TvlVirtualFile* TvlCompoundFile::LoadedFile(const TvlVirtualDirectory* dir, int32_t index) const {
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    TvlVirtualFile* f = openFiles_[i].get();
    if (f != nullptr && f->Directory() == dir && f->EntryIndex() == index) return f;
  }
  return nullptr;
}

TvlVirtualFile* TvlCompoundFile::LoadEntry(TvlVirtualDirectory* dir, int32_t index) {
  TvlDirectoryEntry entry;
  dir->ReadEntry(index, entry);
  if (TvlVirtualFile* loaded = LoadedFile(dir, index)) {
    // Another process may have replaced the entry of a file still open here.
    CheckIntact(loaded->IsDirectory() == entry.IsDirectory());
    return loaded;
  }
  std::unique_ptr<TvlVirtualFile> file;
  if (entry.IsDirectory()) file = std::make_unique<TvlVirtualDirectory>(dir, index);
  else file = std::make_unique<TvlVirtualFile>(dir, index);
  TvlVirtualFile* result = file.get();
  AddVirtualFile(std::move(file));
  return result;
}

bool TvlCompoundFile::HasLoadedChildren(const TvlVirtualDirectory* dir) const {
  return std::any_of(openFiles_.begin(), openFiles_.end(),
                     [dir](const auto& f) { return f && f->Directory() == dir; });
}

bool TvlCompoundFile::IsRootName(const std::string& name) const {
  return name.empty() || (name.size() == 1 && (name[0] == delimiter_ || IsSeparator(name[0])));
}

TvlVirtualDirectory* TvlCompoundFile::GetVirtualDirectory(const std::string& path) {
  // Walk up the path as far as the root, then down through the entries.
  std::vector<std::string> names;
  std::string rest = path;
  while (!IsRootName(rest)) {
    std::string dir = ExtractFileDir(rest);
    if (dir == rest) throw rtl::EInOutError(rtl::Format("\"%s\" is an invalid directory name.", {rest}));
    names.push_back(ExtractFileName(rest));
    rest = std::move(dir);
  }
  TvlVirtualDirectory* dir = rootDirectory_;
  for (size_t i = names.size(); i-- > 0;) {
    int32_t index = dir->FindName(names[i]);
    if (index < 0) return nullptr;
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    if (!entry.IsDirectory()) return nullptr;
    dir = static_cast<TvlVirtualDirectory*>(LoadEntry(dir, index));
  }
  return dir;
}

TvlVirtualFile* TvlCompoundFile::GetVirtualFile(const std::string& name) {
  if (IsRootName(name)) return rootDirectory_;
  TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(name));
  if (dir == nullptr) return nullptr;
  int32_t index = dir->FindName(ExtractFileName(name));
  return index < 0 ? nullptr : LoadEntry(dir, index);
}

// --- the file-system operations -----------------------------------------------------

int32_t TvlCompoundFile::CreateFile(const std::string& name) {
  return Operation(true, -1, [&]() -> int32_t {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME), -1;
    if (IsRootName(name)) return Fail(win::ERROR_FILE_NOT_FOUND), -1;
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(name));
    if (dir == nullptr) return Fail(win::ERROR_PATH_NOT_FOUND), -1;
    std::string namePart = ExtractFileName(name);
    int32_t index = dir->FindName(namePart);
    TvlVirtualFile* file;
    if (index >= 0) {
      TvlDirectoryEntry entry;
      dir->ReadEntry(index, entry);
      if (entry.IsDirectory()) return Fail(win::ERROR_FILE_NOT_FOUND), -1;
      file = LoadEntry(dir, index);
      if (file->RefCounter() != 0) return Fail(win::ERROR_SHARING_VIOLATION), -1;
      file->SetSize(0);
      dir->ReadEntry(index, entry);
      entry.Created = rtl::Now();
      dir->WriteEntry(index, entry);
    } else {
      if (!IsValidNewName(namePart)) return Fail(win::ERROR_INVALID_NAME), -1;
      index = dir->InsertVirtualFile(namePart, 0, EndOfChain);
      file = LoadEntry(dir, index);
    }
    file->IncRefCounter();
    return HandleOf(file);
  });
}

int32_t TvlCompoundFile::OpenFile(const std::string& name, int32_t /*mode*/) {
  return Operation(false, -1, [&]() -> int32_t {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME), -1;
    TvlVirtualFile* file = GetVirtualFile(name);
    if (file == nullptr || file->IsDirectory()) return Fail(win::ERROR_FILE_NOT_FOUND), -1;
    file->IncRefCounter();
    return HandleOf(file);
  });
}

int32_t TvlCompoundFile::FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) {
  return FileOperation(handle, false, -1, [&](TvlVirtualFile* file) -> int32_t {
    if (pos < 0 || count < 0) return Fail(win::ERROR_INVALID_PARAMETER), -1;
    if (pos >= file->GetSize()) return 0;
    return file->Read(pos, buffer, count);
  });
}

int32_t TvlCompoundFile::FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) {
  return FileOperation(handle, true, -1, [&](TvlVirtualFile* file) -> int32_t {
    if (pos < 0 || count < 0) return Fail(win::ERROR_INVALID_PARAMETER), -1;
    if (pos > MaxContainerSize - count) return Fail(win::ERROR_DISK_FULL), -1;  // pos + count, unwrapped
    return file->Write(pos, buffer, count);
  });
}

template <class Result, class Body>
Result TvlCompoundFile::Unraised(bool forWrite, Result failure, Body&& body) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (!IsOpen()) return Fail(win::ERROR_INVALID_HANDLE), failure;
  if (forWrite && readOnly_) return Fail(win::ERROR_ACCESS_DENIED), failure;
  try {
    return body();
  } catch (const EvlCompoundFileError& e) {
    lastError_ = e.Code() != 0 ? e.Code() : static_cast<int32_t>(win::ERROR_WRITE_FAULT);
  } catch (const rtl::EInOutError& e) {
    lastError_ = e.ErrorCode != 0 ? e.ErrorCode : static_cast<int32_t>(ErrorFileCorrupt);
  } catch (const std::exception&) {
    lastError_ = forWrite ? win::ERROR_WRITE_FAULT : win::ERROR_READ_FAULT;
  }
  return failure;
}

int64_t TvlCompoundFile::GetFileSize(int32_t handle) {
  return Unraised(false, int64_t{-1}, [&] {
    return FileOperation(handle, false, int64_t{-1}, [](TvlVirtualFile* file) { return file->GetSize(); });
  });
}

bool TvlCompoundFile::SetFileSize(int32_t handle, int64_t size) {
  return Unraised(true, false, [&] { return FileOperation(handle, true, false, [&](TvlVirtualFile* file) {
    if (size < 0) return Fail(win::ERROR_NEGATIVE_SEEK);
    if (size > MaxContainerSize) return Fail(win::ERROR_DISK_FULL);
    file->SetSize(size);
    return true;
  }); });
}

bool TvlCompoundFile::EndOfFile(int32_t handle, int64_t pos) {
  return FileOperation(handle, false, true, [&](TvlVirtualFile* file) { return file->EndOfFile(pos); });
}

void TvlCompoundFile::CloseFile(int32_t handle) {
  CheckOpen(false);
  lastError_ = 0;
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (!CheckFileHandle(handle)) return;
  TvlVirtualFile* file = GetVirtualFile(handle);
  if (!file->DecRefCounter()) return;
  try {
    // Only a write lock has pages to write now. A read lock stays for the
    // commit thread's next pass, so that opening a file again soon after
    // needs no new lock and no new look at the change counter.
    if (physicalLock_ == pltWrite) DoCommit();
    // Inside a write access of this process the commit step waits for its
    // end; the file's own pages and entry must not wait for that.
    if (physicalLock_ == pltWrite) file->Flush();
  } catch (const std::exception& e) {
    AbandonCache(e);  // reported by the next call
  }
  DropVirtualFile(file);
}

TvlCompoundFile::TvlLockResult TvlCompoundFile::LockFile(int32_t handle, int64_t, int64_t, bool exclusive) {
  CheckOpen(false);
  lastError_ = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    CheckHandle(handle);  // recorded, not refused
  }
  return Guarded(TvlLockResult::Error, [&] {
    if (exclusive ? BeginWrite() : BeginRead()) return TvlLockResult::Locked;
    return lastError_ == static_cast<int32_t>(win::ERROR_SHARING_VIOLATION) ? TvlLockResult::Busy
                                                                           : TvlLockResult::Error;
  });
}

bool TvlCompoundFile::UnlockFile(int32_t handle, int64_t, int64_t, bool exclusive) {
  CheckOpen(false);
  lastError_ = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    CheckHandle(handle);
  }
  if (exclusive) EndWrite();
  else EndRead();
  return true;
}

bool TvlCompoundFile::CreateDir(const std::string& name) {
  return Operation(true, false, [&] {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME);
    std::string path = vlUtils::ExcludeTrailingPathDelimiter(name);
    if (IsRootName(path)) return Fail(win::ERROR_ALREADY_EXISTS);
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(path));
    if (dir == nullptr) return Fail(win::ERROR_PATH_NOT_FOUND);
    std::string namePart = ExtractFileName(path);
    if (dir->FindName(namePart) >= 0) return Fail(win::ERROR_ALREADY_EXISTS);
    if (!IsValidNewName(namePart)) return Fail(win::ERROR_INVALID_NAME);
    dir->InsertVirtualFile(namePart, defDirectory, EndOfChain);
    return true;
  });
}

bool TvlCompoundFile::RemoveDir(const std::string& name) {
  return Operation(true, false, [&] {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME);
    std::string path = vlUtils::ExcludeTrailingPathDelimiter(name);
    if (IsRootName(path)) return Fail(win::ERROR_FILE_NOT_FOUND);
    TvlVirtualDirectory* parent = GetVirtualDirectory(ExtractFileDir(path));
    if (parent == nullptr) return Fail(win::ERROR_FILE_NOT_FOUND);
    std::string namePart = ExtractFileName(path);
    int32_t index = parent->FindName(namePart);
    if (index < 0) return Fail(win::ERROR_FILE_NOT_FOUND);
    TvlDirectoryEntry entry;
    parent->ReadEntry(index, entry);
    if (!entry.IsDirectory()) return Fail(win::ERROR_FILE_NOT_FOUND);
    auto* dir = static_cast<TvlVirtualDirectory*>(LoadEntry(parent, index));
    if (!dir->IsEmpty()) return Fail(win::ERROR_FILE_NOT_FOUND);
    if (HasLoadedChildren(dir)) return Fail(win::ERROR_SHARING_VIOLATION);
    dir->SetSize(0);
    DropVirtualFile(dir);
    parent->DeleteVirtualFile(namePart);
    return true;
  });
}

// --- listings ----------------------------------------------------------------------

struct TvlCompoundFile::ListState {
  std::string directory;  // the mask's directory part, looked up anew each time
  int32_t index;
  std::string pattern;
};

TvlCompoundFile::ListState* TvlCompoundFile::OwnedListing(const TvlFindFileRec& rec) {
  if (!rec.State) return nullptr;
  for (const auto& owned : listings_) {
    if (!owned.owner_before(rec.State) && !rec.State.owner_before(owned))
      return static_cast<ListState*>(rec.State.get());
  }
  return nullptr;
}

void TvlCompoundFile::FillFindFileRec(TvlFindFileRec& rec, const TvlDirectoryEntry& entry) {
  rec.Time = static_cast<int32_t>(rtl::DateTimeToFileDate(entry.Modified));
  rec.Size = static_cast<int32_t>(static_cast<uint32_t>(entry.Size));
  rec.Attr = entry.IsDirectory() ? static_cast<int32_t>(win::faDirectory) : 0;
  rec.Name = entry.GetName();
}

bool TvlCompoundFile::FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) {
  return Operation(false, false, [&] {
    if (IsRootName(mask)) {
      if ((attr & win::faDirectory) == 0) return false;
      rec.Time = 0;
      rec.Size = static_cast<int32_t>(rootDirectory_->GetSize());
      rec.Attr = win::faDirectory;
      return true;
    }
    if (HasStrayColon(mask)) return Fail(win::ERROR_INVALID_NAME);
    std::string dirPart = ExtractFileDir(mask);
    TvlVirtualDirectory* dir = GetVirtualDirectory(dirPart);
    if (dir == nullptr) return Fail(win::ERROR_PATH_NOT_FOUND);
    std::string pattern = ExtractFileName(mask).substr(0, 259);
    if (pattern.empty()) return false;
    int32_t index = dir->FindEntry(pattern, 0);
    if (index < 0) return false;
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    auto state = std::make_shared<ListState>(ListState{dirPart, index, pattern});
    std::erase_if(listings_, [](const std::weak_ptr<void>& w) { return w.expired(); });
    listings_.push_back(state);
    rec.State = std::move(state);
    FillFindFileRec(rec, entry);
    return true;
  });
}

bool TvlCompoundFile::FindNextFile(TvlFindFileRec& rec) {
  return Operation(false, false, [&] {
    ListState* state = OwnedListing(rec);
    if (state == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
    TvlVirtualDirectory* dir = GetVirtualDirectory(state->directory);
    if (dir == nullptr) return Fail(win::ERROR_PATH_NOT_FOUND);
    int32_t index = dir->FindEntry(state->pattern, state->index + 1);
    if (index < 0) return false;
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    state->index = index;
    FillFindFileRec(rec, entry);
    return true;
  });
}

void TvlCompoundFile::FindFileClose(TvlFindFileRec& rec) {
  // Ending a listing needs no open container: it only lets go of the
  // search state, so a listing that failed because the container is closed
  // can always be ended.
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (OwnedListing(rec) != nullptr) rec.State.reset();
}

bool TvlCompoundFile::DeleteFile(const std::string& name) {
  return Operation(true, false, [&] {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME);
    if (IsRootName(name)) return Fail(win::ERROR_FILE_NOT_FOUND);
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(name));
    if (dir == nullptr) return Fail(win::ERROR_FILE_NOT_FOUND);
    std::string namePart = ExtractFileName(name);
    int32_t index = dir->FindName(namePart);
    if (index < 0) return Fail(win::ERROR_FILE_NOT_FOUND);
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    if (entry.IsDirectory()) return Fail(win::ERROR_FILE_NOT_FOUND);
    TvlVirtualFile* file = LoadEntry(dir, index);
    if (file->RefCounter() != 0) return Fail(win::ERROR_SHARING_VIOLATION);
    file->SetSize(0);
    DropVirtualFile(file);
    dir->DeleteVirtualFile(namePart);
    return true;
  });
}

bool TvlCompoundFile::RenameFile(const std::string& oldName, const std::string& newName) {
  CheckOpen(true);
  lastError_ = 0;
  if (HasStrayColon(oldName) || HasStrayColon(newName)) return Fail(win::ERROR_INVALID_NAME);
  auto directoryKey = [](const std::string& name) {
    std::string dir = ExtractFileDir(name);
    if (!dir.empty() && IsSeparator(dir.front())) dir.erase(0, 1);
    std::replace_if(dir.begin(), dir.end(), IsSeparator, '\\');
    return QlnString::ToUpperL(dir);
  };
  if (directoryKey(oldName) != directoryKey(newName)) return false;
  return Operation(true, false, [&] {
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(oldName));
    if (dir == nullptr) return Fail(win::ERROR_FILE_NOT_FOUND);
    int32_t index = dir->FindName(ExtractFileName(oldName));
    if (index < 0) return Fail(win::ERROR_FILE_NOT_FOUND);
    std::string newPart = ExtractFileName(newName);
    if (!IsValidNewName(newPart)) return Fail(win::ERROR_INVALID_NAME);
    int32_t other = dir->FindName(newPart);
    if (other >= 0 && other != index) return Fail(win::ERROR_ALREADY_EXISTS);
    TvlVirtualFile* loaded = LoadedFile(dir, index);
    if (loaded != nullptr && loaded->RefCounter() != 0) return Fail(win::ERROR_SHARING_VIOLATION);
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    entry.SetName(newPart);
    dir->WriteEntry(index, entry);
    // A loaded directory stays: files below it may be loaded too.
    if (loaded != nullptr && !loaded->IsDirectory()) DropVirtualFile(loaded);
    return true;
  });
}

std::string TvlCompoundFile::ExpandFileName(const std::string& name) {
  return ExtractFileDir(name).empty() ? "\\" + name : name;
}

int32_t TvlCompoundFile::GetStartPage(const std::string& name) {
  return Operation(false, NoPage, [&]() -> int32_t {
    if (HasStrayColon(name)) return Fail(win::ERROR_INVALID_NAME), NoPage;
    TvlVirtualFile* file = GetVirtualFile(name);
    if (file == nullptr) return Fail(win::ERROR_FILE_NOT_FOUND), NoPage;
    return file->StartPage();
  });
}

// --- export --------------------------------------------------------------------------

void TvlCompoundFile::ExportFile(const std::string& name, const std::string& osName) {
  CheckOpen(false);
  AccessScope access(*this, false);
  if (!access.Held()) throw rtl::EInOutError("Sharing violation in export");
  TvlVirtualFile* file = nullptr;
  bool loadedHere = false;
  if (IsRootName(name)) {
    file = rootDirectory_;
  } else if (TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(name))) {
    int32_t index = dir->FindName(ExtractFileName(name));
    if (index >= 0) {
      loadedHere = LoadedFile(dir, index) == nullptr;
      file = LoadEntry(dir, index);
    }
  }
  if (file == nullptr) throw rtl::EInOutError(rtl::Format("File %s not found.", {name}));
  // A file loaded only for the export does not stay with its pages cached.
  struct Unload {
    TvlCompoundFile& owner;
    TvlVirtualFile* file;
    bool active;
    ~Unload() {
      if (active) owner.DropVirtualFile(file);
    }
  } unload{*this, file, loadedHere};

  win::Handle h = win::FileCreate(osName);
  if (h < 0)
    throw rtl::EInOutError(rtl::Format("Cannot create file %s.", {osName}), static_cast<int>(win::GetLastError()));
  std::vector<uint8_t> buffer(static_cast<size_t>(pageSize_));
  bool written = true;
  try {
    int64_t size = file->GetSize();
    for (int64_t pos = 0; pos < size && written;) {
      int32_t n = file->Read(pos, buffer.data(), static_cast<int32_t>(std::min<int64_t>(pageSize_, size - pos)));
      written = win::FileWriteAt(h, pos, buffer.data(), n) == n;
      pos += n;
    }
  } catch (...) {
    win::FileClose(h);
    win::DeleteFile(osName);
    throw;
  }
  uint32_t error = win::GetLastError();
  if (!win::FileClose(h)) written = false;
  if (!written) {
    win::DeleteFile(osName);
    throw rtl::EInOutError(rtl::Format("Cannot write file %s.", {osName}), static_cast<int>(error));
  }
}

void TvlCompoundFile::ExportFiles(const std::string& pattern, const std::string& destDir, bool recurse) {
  CheckOpen(false);
  AccessScope access(*this, false);
  if (!access.Held()) throw rtl::EInOutError("Sharing violation in export");
  std::string dirPart = ExtractFileDir(pattern);
  TvlVirtualDirectory* dir = GetVirtualDirectory(dirPart);
  if (dir == nullptr) throw rtl::EInOutError(rtl::Format("Directory \"%s\" not found.", {dirPart}));
  std::vector<int32_t> walked{dir->StartPage()};
  ExportDirectory(dir, dirPart, ExtractFileName(pattern), destDir, recurse, walked);
}

void TvlCompoundFile::ExportDirectory(TvlVirtualDirectory* dir, const std::string& dirPath,
                                      const std::string& pattern, const std::string& destDir, bool recurse,
                                      std::vector<int32_t>& walked) {
  for (int32_t i = dir->FindEntry(pattern, 0); i >= 0; i = dir->FindEntry(pattern, i + 1)) {
    TvlDirectoryEntry entry;
    dir->ReadEntry(i, entry);
    std::string name = entry.GetName();
    if (!IsSafeExportName(name))
      throw rtl::EInOutError(rtl::Format("Invalid file name \"%s\" in compound file.", {name}));
    std::string source = vlUtils::IncludeTrailingPathDelimiter(dirPath) + name;
    if (!entry.IsDirectory()) {
      ExportFile(source, destDir + name);
      continue;
    }
    if (!recurse) continue;
    // A directory whose chain is one of the directories being walked (a
    // damaged container) would be walked forever.
    const int32_t start = entry.StartPage;
    CheckIntact(start < 0 || std::find(walked.begin(), walked.end(), start) == walked.end());
    std::string target = destDir + name;
    if (!win::CreateDirectory(target) && win::GetLastError() != win::ERROR_ALREADY_EXISTS)
      throw rtl::EInOutError(rtl::Format("Cannot create directory \"%s\".", {target}),
                             static_cast<int>(win::GetLastError()));
    auto* sub = static_cast<TvlVirtualDirectory*>(LoadEntry(dir, i));
    walked.push_back(start);
    ExportDirectory(sub, source, pattern, target + "\\", recurse, walked);
    walked.pop_back();
  }
}

// --- header -----------------------------------------------------------------------

int32_t TvlCompoundFile::ReadHeaderField(int32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);  // the commit thread writes it too
  rtl::Assert(fatFile_ != nullptr, Unit);  // a closed container has no header
  TvlPageSlot* page0 = fatFile_->FindSlot(0);
  rtl::Assert(page0 != nullptr, Unit);
  int32_t value;
  std::memcpy(&value, page0->Data.get() + offset, 4);
  return value;
}

void TvlCompoundFile::WriteHeaderField(int32_t offset, int32_t value, bool dirty) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  rtl::Assert(fatFile_ != nullptr, Unit);
  TvlPageSlot* page0 = fatFile_->FindSlot(0);
  rtl::Assert(page0 != nullptr, Unit);
  std::memcpy(page0->Data.get() + offset, &value, 4);
  if (dirty) page0->Flags |= fpfModified;
}

int32_t TvlCompoundFile::GetPageCount() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  return fatFile_ == nullptr ? 2 : ReadHeaderField(OffPageCount);
}

void TvlCompoundFile::SetPageCount(int32_t value) {
  int32_t old = GetPageCount();
  WriteHeaderField(OffPageCount, value, true);
  if (value > old) GrowFAT();
}

int32_t TvlCompoundFile::GetRootDirSize() { return ReadHeaderField(OffRootDirSize); }

void TvlCompoundFile::SetRootDirSize(int32_t value) {
  if (value != GetRootDirSize()) WriteHeaderField(OffRootDirSize, value, true);
}

int32_t TvlCompoundFile::GetFirstFreePage() { return ReadHeaderField(OffFirstFreePage); }

void TvlCompoundFile::SetFirstFreePage(int32_t value) { WriteHeaderField(OffFirstFreePage, value, true); }

int32_t TvlCompoundFile::GetChangeCounter() { return ReadHeaderField(OffChangeCounter); }

void TvlCompoundFile::SetChangeCounter(int32_t value, bool dirty) { WriteHeaderField(OffChangeCounter, value, dirty); }

int32_t TvlCompoundFile::GetFreePagesCount() {
  AccessScope access(*this, false);
  if (!access.Held()) return -1;
  std::vector<uint8_t> listed = FreePageMap();
  return static_cast<int32_t>(std::count(listed.begin(), listed.end(), 1));
}

// --- pages -----------------------------------------------------------------------

int32_t TvlCompoundFile::GetFATEntry(int32_t pageNo) {
  CheckIntact(pageNo >= 0 && pageNo < GetPageCount());
  const int64_t pos = FATHeaderSize + 4 * int64_t{pageNo};
  int32_t value;
  // An entry never crosses a page (the FAT's header area and the page sizes
  // are multiples of 4): one in a cached page of the FAT is read in place,
  // which walking a long chain does for every page.
  if (const TvlPageSlot* slot = fatFile_->FindSlot(pos)) {
    std::memcpy(&value, slot->Data.get() + pos % pageSize_, 4);
    return value;
  }
  fatFile_->Read(pos, &value, 4);
  return value;
}

void TvlCompoundFile::SetFATEntry(int32_t pageNo, int32_t value) {
  CheckIntact(pageNo >= 0 && pageNo < GetPageCount());
  const int64_t pos = FATHeaderSize + 4 * int64_t{pageNo};
  // A FAT page changed already in this access (its old bytes are saved) is
  // changed in place, as relinking many pages does for every page.
  if (TvlPageSlot* slot = fatFile_->FindSlot(pos); slot != nullptr && (slot->Flags & vlVirtualFile::fpfModified) != 0) {
    std::memcpy(slot->Data.get() + pos % pageSize_, &value, 4);
    return;
  }
  fatFile_->Write(pos, &value, 4);
}

std::vector<uint8_t> TvlCompoundFile::FreePageMap() {
  int32_t pageCount = GetPageCount();
  std::vector<uint8_t> listed(static_cast<size_t>(pageCount), 0);
  for (int32_t page = GetFirstFreePage(); page >= 0; page = GetFATEntry(page)) {
    // Pages 0 and 1 start the FAT and the root directory; a page met twice
    // means a list that runs in a circle.
    CheckIntact(page >= 2 && page < pageCount && !listed[page]);
    listed[page] = 1;
  }
  freeListChecked_ = true;
  return listed;
}

void TvlCompoundFile::NoteFreePages() {
  if (physicalLock_ != pltWrite || journal_.FreePagesKnown()) return;
  // The list as the access found it; a damaged one frees no page from
  // being saved.
  const int32_t pageCount = GetPageCount();
  std::vector<int32_t> pages;
  std::vector<uint8_t> listed(static_cast<size_t>(pageCount), 0);
  for (int32_t page = GetFirstFreePage(); page >= 0; page = GetFATEntry(page)) {
    if (page < 2 || page >= pageCount || listed[page]) {
      pages.clear();
      break;
    }
    listed[page] = 1;
    pages.push_back(page);
  }
  journal_.SetFreePages(pages);
}

int32_t TvlCompoundFile::TakeFreePage() {
  NoteFreePages();
  // A free list that runs in a circle would hand out pages in use.
  if (!freeListChecked_) FreePageMap();
  int32_t page = GetFirstFreePage();
  SetFirstFreePage(GetFATEntry(page));
  return page;
}

int32_t TvlCompoundFile::LastPageOfChain(int32_t page) {
  int32_t pageCount = GetPageCount();
  for (int32_t steps = 0;; ++steps) {
    int32_t next = GetFATEntry(page);
    if (next < 0) return page;
    CheckIntact(next < pageCount && steps < pageCount);
    page = next;
  }
}

int32_t TvlCompoundFile::AllocatePage(int32_t afterChainOf) {
  int32_t page;
  if (GetFirstFreePage() < 0) {
    page = GetPageCount();
    if (page >= MaxPageCount()) RaiseFull();
    SetPageCount(page + 1);
  } else {
    page = TakeFreePage();
  }
  if (afterChainOf >= 0) SetFATEntry(LastPageOfChain(afterChainOf), page);
  SetFATEntry(page, EndOfChain);
  return page;
}

void TvlCompoundFile::GrowFAT() {
  TvlVirtualFile* fat = fatFile_;
  std::vector<int32_t> added;
  for (;;) {
    int32_t last = fat->LastPage();
    int64_t capacity = static_cast<int64_t>(fat->chain_.size()) * pageSize_;
    if (FATHeaderSize + 4 * int64_t{GetPageCount()} <= capacity) break;
    int32_t page;
    if (GetFirstFreePage() >= 0) {
      page = TakeFreePage();
    } else {
      page = GetPageCount();
      if (page >= MaxPageCount()) RaiseFull();
      WriteHeaderField(OffPageCount, page + 1, true);
    }
    // The new FAT page is in the chain before any entry is written to it.
    TvlPageSlot* slot = fat->LoadPageSlot(page, capacity, false);
    std::memset(slot->Data.get(), 0, static_cast<size_t>(pageSize_));
    slot->Flags = fpfModified;
    fat->chain_.push_back(page);
    SetFATEntry(last, page);
    added.push_back(page);
  }
  for (int32_t page : added) SetFATEntry(page, EndOfChain);
}

void TvlCompoundFile::AddPagesToFreeList(int32_t start) {
  NoteFreePages();
  SetFATEntry(LastPageOfChain(start), GetFirstFreePage());
  SetFirstFreePage(start);
}

int32_t TvlCompoundFile::AllocateShadowPage(int32_t oldPage) {
  if (physicalLock_ != pltWrite) return -1;
  NoteFreePages();
  if (!journal_.NeedsSaving(oldPage)) return -1;
  // The page AllocatePage takes: the free list's head, else a new one at
  // the end (which may have belonged to the container when the access began
  // and been cut off since).
  const int32_t head = GetFirstFreePage();
  if (journal_.NeedsSaving(head >= 0 ? head : GetPageCount())) return -1;
  return AllocatePage(-1);
}

void TvlCompoundFile::RetirePage(int32_t page) {
  SetFATEntry(page, EndOfChain);
  if (retiredLast_ >= 0) SetFATEntry(retiredLast_, page);
  else retiredFirst_ = page;
  retiredLast_ = page;
}

void TvlCompoundFile::ReleaseRetiredPages() {
  if (retiredFirst_ < 0) return;
  // In the order they left their chains: the next access that overwrites
  // the same file takes them back as consecutive runs, in place. They stay
  // in the container also when they end it (the next file that is cut or
  // deleted gives such pages back): a file overwritten again and again
  // would otherwise move between the end of the container and a new end.
  NoteFreePages();
  SetFATEntry(retiredLast_, GetFirstFreePage());
  SetFirstFreePage(retiredFirst_);
  retiredFirst_ = retiredLast_ = -1;
}

void TvlCompoundFile::TrimFreePages() {
  int32_t first = GetFirstFreePage();
  if (first < 0) return;
  NoteFreePages();
  int32_t pageCount = GetPageCount();
  std::vector<uint8_t> isFree = FreePageMap();
  int32_t count = pageCount;
  while (count > 2 && isFree[count - 1]) --count;
  if (count == pageCount) return;
  int32_t previous = -1;
  for (int32_t page = first; page >= 0;) {
    int32_t next = GetFATEntry(page);
    if (page < count) {
      previous = page;
    } else if (previous < 0) {
      SetFirstFreePage(next);
    } else {
      SetFATEntry(previous, next);
    }
    page = next;
  }
  WriteHeaderField(OffPageCount, count, true);
  // The file is cut after the commit (TrimFile): until then a roll-back
  // may need the pages behind the new end.
  fatFile_->Flush();
}

void TvlCompoundFile::ReadPages(int32_t firstPage, int32_t count, uint8_t* buffer) {
  rtl::Assert(physicalLock_ != pltNone && firstPage >= 0 && count > 0, Unit);
  int32_t bytes = count * pageSize_;
  int32_t n = ReadRaw(int64_t{firstPage} * pageSize_, buffer, bytes);
  if (n < 0) throw EvlCompoundFileError(win::ERROR_READ_FAULT, "Cannot read compound file %s.", {fileName_});
  // The file may end inside its last page, not before it.
  CheckIntact(n > (count - 1) * pageSize_);
}

void TvlCompoundFile::ReadPagePart(int32_t page, int32_t offset, int32_t count, uint8_t* buffer) {
  rtl::Assert(physicalLock_ != pltNone && page >= 0 && offset >= 0 && offset + count <= pageSize_, Unit);
  const int64_t pos = int64_t{page} * pageSize_;
  int32_t n = ReadRaw(pos + offset, buffer, count);
  if (n < 0) throw EvlCompoundFileError(win::ERROR_READ_FAULT, "Cannot read compound file %s.", {fileName_});
  // The file may end inside the page, not before it.
  if (n < count) CheckIntact(ContainerFileSize() > pos);
}

int32_t TvlCompoundFile::ReadRaw(int64_t pos, void* buffer, int32_t count) {
  WriteDeferredPages();
  WritePendingPages();
  return ReadDisk(pos, buffer, count);
}

int32_t TvlCompoundFile::ReadDisk(int64_t pos, void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t n = win::FileReadAtUnchecked(handle_, pos, out, count);
  if (n < 0) return -1;
  if (overlay_) {
    const int64_t end = pos + count;
    for (int64_t page = pos / pageSize_; page * pageSize_ < end; ++page) {
      auto it = overlay_->Pages.find(static_cast<int32_t>(page));
      if (it == overlay_->Pages.end()) continue;
      int64_t from = std::max(pos, page * pageSize_);
      int64_t to = std::min(end, (page + 1) * pageSize_);
      std::memcpy(out + (from - pos), it->second.data() + (from - page * pageSize_), static_cast<size_t>(to - from));
    }
    // The file as it was before the journal's commit.
    n = static_cast<int32_t>(std::clamp<int64_t>(overlay_->FileSize - pos, 0, count));
  }
  std::memset(out + n, 0, static_cast<size_t>(count - n));
  return n;
}

int64_t TvlCompoundFile::ContainerFileSize() {
  WriteDeferredPages();
  WritePendingPages();
  return overlay_ ? overlay_->FileSize : win::GetFileSize(handle_);
}

bool TvlCompoundFile::FileHoldsPages(int32_t pageCount) {
  return ContainerFileSize() > int64_t{pageCount - 1} * pageSize_;
}

bool TvlCompoundFile::RecoverJournal() {
  overlay_.reset();
  using vlCompoundJournal::TvlJournalState;
  std::string name = vlCompoundJournal::JournalName(fileName_);
  vlCompoundJournal::TvlJournalContents contents;
  switch (vlCompoundJournal::ReadJournal(name, contents)) {
    case TvlJournalState::None:
      return true;
    case TvlJournalState::Torn:
      // Committed, or its writer died before it touched the container: it
      // stays for the next write access.
      return true;
    case TvlJournalState::Hot:
      fileLength_ = -1;
      if (!vlCompoundJournal::RollBack(handle_, contents) || !vlCompoundJournal::Invalidate(name))
        return Fail(win::ERROR_WRITE_FAULT);
      cacheStale_ = true;
      return true;
    case TvlJournalState::Busy:
      return Fail(win::ERROR_SHARING_VIOLATION);
    case TvlJournalState::Failed:
      break;
  }
  return Fail(win::ERROR_READ_FAULT);
}

void TvlCompoundFile::RefreshOverlay() {
  using vlCompoundJournal::TvlJournalState;
  auto contents = std::make_unique<vlCompoundJournal::TvlJournalContents>();
  switch (vlCompoundJournal::ReadJournal(vlCompoundJournal::JournalName(fileName_), *contents)) {
    case TvlJournalState::None:
    case TvlJournalState::Torn:
      if (overlay_) cacheStale_ = true;
      overlay_.reset();
      return;
    case TvlJournalState::Hot:
      // What was cached may have been read before the journal was left.
      cacheStale_ = true;
      overlay_ = std::move(contents);
      return;
    case TvlJournalState::Busy:
      throw EvlCompoundFileError(win::ERROR_SHARING_VIOLATION, "Compound file %s is in use.", {fileName_});
    case TvlJournalState::Failed:
      break;
  }
  throw EvlCompoundFileError(win::ERROR_READ_FAULT, "Cannot read compound file %s.", {fileName_});
}

bool TvlCompoundFile::JournalMayBeLeft() {
  if (cacheStale_ || overlay_ || fatFile_ == nullptr) return true;
  int32_t onDisk = 0;
  return win::FileReadAtUnchecked(handle_, OffChangeCounter, &onDisk, 4) != 4 || onDisk != GetChangeCounter();
}

int64_t TvlCompoundFile::KnownFileLength() {
  if (fileLength_ < 0) fileLength_ = win::GetFileSize(handle_);
  return fileLength_;
}

void TvlCompoundFile::Wrote(int64_t end) {
  if (fileLength_ >= 0 && end > fileLength_) fileLength_ = end;
}

void TvlCompoundFile::BeginJournal() {
  page0Out_ = false;
  retiredFirst_ = retiredLast_ = -1;
  journal_.Begin(vlCompoundJournal::JournalName(fileName_), pageSize_, GetPageCount(), KnownFileLength());
}

void TvlCompoundFile::TrimFile() {
  int64_t pages = int64_t{GetPageCount()} * pageSize_;
  // A file that cannot be cut stays longer; its tail is never read.
  if (KnownFileLength() > pages) fileLength_ = win::SetFileSize(handle_, pages) ? pages : -1;
}

void TvlCompoundFile::LoadPage(TvlPageSlot& slot) { ReadPages(slot.PageNo, 1, slot.Data.get()); }

void TvlCompoundFile::WritePage(const TvlPageSlot& slot) { WritePages(slot.PageNo, 1, slot.Data.get()); }

void TvlCompoundFile::WritePages(int32_t firstPage, int32_t count, const uint8_t* data, bool mayWait) {
  rtl::Assert(physicalLock_ == pltWrite && firstPage >= 0 && count > 0, Unit);
  bool unsaved = true;
  for (int32_t page = firstPage; page < firstPage + count && unsaved; ++page) unsaved = !journal_.NeedsSaving(page);
  if (mayWait && unsaved) {
    AddPendingPages(firstPage, count, data);
    return;
  }
  WritePendingPages();
  // The first page of the container that changes is page 0, with this
  // access's change counter: a process that finds the counter as it left
  // it knows that no journal can concern it (JournalMayBeLeft).
  if (!page0Out_ && firstPage != 0) {
    TvlPageSlot* page0 = fatFile_->FindSlot(0);
    WritePage(*page0);
    page0->Flags = static_cast<vlVirtualFile::TvlFilePageFlags>(page0->Flags & ~vlVirtualFile::fpfModified);
  }
  if (firstPage == 0) page0Out_ = true;
  // The old contents of the pages reach the journal before the pages
  // change. Not written in this access yet, the pages on disk are the old
  // ones: read in one transfer, saved in one (WriteSaved, before the pages
  // are written).
  int32_t firstSaved = firstPage + count;
  int32_t lastSaved = firstPage - 1;
  for (int32_t page = firstPage; page < firstPage + count; ++page) {
    if (!journal_.NeedsSaving(page)) continue;
    firstSaved = std::min(firstSaved, page);
    lastSaved = page;
  }
  if (firstSaved <= lastSaved) {
    const int32_t saved = lastSaved - firstSaved + 1;
    oldPage_.resize(static_cast<size_t>(saved) * pageSize_);
    if (ReadDisk(int64_t{firstSaved} * pageSize_, oldPage_.data(), saved * pageSize_) < 0)
      throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
    for (int32_t page = firstSaved; page <= lastSaved; ++page)
      if (journal_.NeedsSaving(page) &&
          !journal_.Save(page, oldPage_.data() + static_cast<size_t>(page - firstSaved) * pageSize_, true))
        throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
    if (oldPage_.capacity() > KeptBufferBytes) {
      oldPage_.clear();
      oldPage_.shrink_to_fit();
    }
  }
  if (deferring_) {
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* page = data + static_cast<size_t>(k) * pageSize_;
      // A page deferred again keeps its place with its new bytes.
      auto [at, added] = deferredPages_.try_emplace(firstPage + k, deferredData_.size());
      if (added) deferredData_.resize(deferredData_.size() + static_cast<size_t>(pageSize_));
      std::memcpy(deferredData_.data() + at->second, page, static_cast<size_t>(pageSize_));
    }
    return;
  }
  // Records saved before their pages changed (SaveBeforeChange) go first.
  const int32_t bytes = count * pageSize_;
  if (!journal_.WriteSaved() ||
      win::FileWriteAtUnchecked(handle_, int64_t{firstPage} * pageSize_, data, bytes) != bytes)
    throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
  Wrote(int64_t{firstPage + count} * pageSize_);
}

void TvlCompoundFile::SaveBeforeChange(const TvlPageSlot& slot) {
  // A failure here is met again when the page is written.
  if (physicalLock_ == pltWrite && slot.PageNo >= 0 && !slot.IsDirty() && journal_.NeedsSaving(slot.PageNo))
    journal_.Save(slot.PageNo, slot.Data.get(), true);
}

void TvlCompoundFile::AddPendingPages(int32_t firstPage, int32_t count, const uint8_t* data) {
  const int32_t boundaryPages = PendingRunBytes / pageSize_;
  if (!pending_) pending_.reset(new uint8_t[PendingRunBytes]);
  while (count > 0) {
    if (pendingCount_ > 0 && firstPage != pendingFirst_ + pendingCount_) WritePendingPages();
    if (pendingCount_ == 0) pendingFirst_ = firstPage;
    // Up to the next boundary, where the run goes out: a run that starts
    // after one is never longer than the buffer.
    const int32_t room = boundaryPages - firstPage % boundaryPages;
    const int32_t n = std::min(count, room);
    std::memcpy(pending_.get() + int64_t{pendingCount_} * pageSize_, data, static_cast<size_t>(n) * pageSize_);
    pendingCount_ += n;
    firstPage += n;
    data += static_cast<size_t>(n) * pageSize_;
    count -= n;
    if (n == room) WritePendingPages();
  }
}

void TvlCompoundFile::WriteDeferredPages() {
  if (!journal_.WriteSaved()) throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
  const auto pageBytes = static_cast<size_t>(pageSize_);
  for (auto it = deferredPages_.begin(); it != deferredPages_.end();) {
    // Consecutive pages in one transfer, page 0 (the lowest) first; a
    // single page straight from where it waits.
    const int32_t first = it->first;
    const uint8_t* bytes = deferredData_.data() + it->second;
    auto end = std::next(it);
    int32_t next = first + 1;
    for (; end != deferredPages_.end() && end->first == next; ++end) ++next;
    if (next - first > 1) {
      runBuffer_.resize(static_cast<size_t>(next - first) * pageBytes);
      uint8_t* to = runBuffer_.data();
      for (auto page = it; page != end; ++page, to += pageBytes)
        std::memcpy(to, deferredData_.data() + page->second, pageBytes);
      bytes = runBuffer_.data();
    }
    const auto count = static_cast<int32_t>(static_cast<size_t>(next - first) * pageBytes);
    if (win::FileWriteAtUnchecked(handle_, int64_t{first} * pageSize_, bytes, count) != count)
      throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
    Wrote(int64_t{next} * pageSize_);
    deferredPages_.erase(it, end);
    it = end;
  }
  ForgetDeferredPages();
}

void TvlCompoundFile::ForgetDeferredPages() {
  deferredPages_.clear();
  for (std::vector<uint8_t>* buffer : {&deferredData_, &runBuffer_}) {
    buffer->clear();
    if (buffer->capacity() > KeptBufferBytes) buffer->shrink_to_fit();
  }
}

void TvlCompoundFile::WritePendingPages() {
  if (pendingCount_ == 0) return;
  const int32_t bytes = pendingCount_ * pageSize_;
  // A run that cannot be written stays pending, also when a read set the
  // write off: the commit tries it again, and a commit that fails undoes
  // the write access.
  if (win::FileWriteAtUnchecked(handle_, int64_t{pendingFirst_} * pageSize_, pending_.get(), bytes) != bytes)
    throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
  pendingCount_ = 0;
  Wrote(int64_t{pendingFirst_} * pageSize_ + bytes);
}

// --- access and locks ------------------------------------------------------------

bool TvlCompoundFile::TakePendingFailure() {
  if (pendingFailure_ == 0) return false;
  lastError_ = pendingFailure_;
  pendingFailure_ = 0;
  pendingMessage_.clear();
  return true;
}

bool TvlCompoundFile::BeginRead() {
  rtl::Assert(readCount_ >= 0, Unit);
  Acquire();
  if (TakePendingFailure()) {
    Release();
    return false;
  }
  if (physicalLock_ != pltNone) {
    ++readCount_;
    return true;
  }
  if (!Lock(false)) {
    Release();
    return false;
  }
  physicalLock_ = pltRead;
  ++readCount_;
  try {
    DoUpdate();
  } catch (...) {
    --readCount_;
    if (readCount_ == 0 && writeCount_ == 0) {
      Unlock(false);
      physicalLock_ = pltNone;
    }
    Release();
    throw;
  }
  return true;
}

bool TvlCompoundFile::BeginWrite() {
  rtl::Assert(writeCount_ >= 0, Unit);
  Acquire();
  if (TakePendingFailure()) {
    Release();
    return false;
  }
  if (readOnly_) {
    lastError_ = win::ERROR_ACCESS_DENIED;
    Release();
    return false;
  }
  if (physicalLock_ == pltWrite) {
    ++writeCount_;
    return true;
  }
  if (physicalLock_ == pltRead) {
    Unlock(false);
    physicalLock_ = pltNone;
  }
  bool locked = Lock(true);
  const bool mayBeLeft = locked && JournalMayBeLeft();
  if (mayBeLeft && !RecoverJournal()) {
    int32_t error = lastError_;
    Unlock(true);
    lastError_ = error;
    locked = false;
  }
  if (!locked) {
    // A read of this process that is under way keeps its protection.
    int32_t error = lastError_;
    if (readCount_ > 0 && Lock(false)) {
      physicalLock_ = pltRead;
      try {
        DoUpdate();
      } catch (...) {
        // Reported by the failure below; the next Begin reads anew.
        cacheStale_ = true;
      }
    }
    lastError_ = error;
    Release();
    return false;
  }
  physicalLock_ = pltWrite;
  ++writeCount_;
  try {
    // The counter on disk as this process left it: the cache is valid.
    if (mayBeLeft) DoUpdate();
    else freeListChecked_ = false;
    // The journal must know the length to cut the file back to; without it
    // a crash in this write access could not be undone, so there is none.
    if (KnownFileLength() < 0)
      throw EvlCompoundFileError(win::ERROR_READ_FAULT, "Cannot read compound file %s.", {fileName_});
    BeginJournal();
    SaveBeforeChange(*fatFile_->FindSlot(0));
    SetChangeCounter(static_cast<int32_t>(static_cast<uint32_t>(GetChangeCounter()) + 1), true);
  } catch (...) {
    --writeCount_;
    if (writeCount_ == 0) {
      Unlock(true);
      physicalLock_ = pltNone;
      if (readCount_ > 0 && Lock(false)) physicalLock_ = pltRead;
      cacheStale_ = true;
    }
    Release();
    throw;
  }
  return true;
}

void TvlCompoundFile::EndRead() {
  if (readCount_ < 1) throw EvlCompoundFileError(0, "EndRead without BeginRead called.");
  --readCount_;
  Release();
}

void TvlCompoundFile::EndWrite() {
  if (writeCount_ < 1) throw EvlCompoundFileError(0, "EndWrite without BeginWrite called.");
  --writeCount_;
  Release();
}

bool TvlCompoundFile::Lock(bool forWrite) {
  rtl::Assert(physicalLock_ == pltNone, Unit);
  if (exclusive_) return true;
  using vlFileSystem::TvlLockResult;
  auto refused = [] {
    return win::GetLastError() == win::ERROR_LOCK_VIOLATION ? TvlLockResult::Busy : TvlLockResult::Error;
  };
  // A reader tries the byte it had last, then the others from byte 0 on.
  auto tryLock = [&]() -> TvlLockResult {
    if (forWrite) return win::LockFile(handle_, 0, LockByteCount) ? TvlLockResult::Locked : refused();
    for (int32_t i = -1; i < LockByteCount; ++i) {
      if (i == lastReadByte_) continue;
      const int32_t byte = i < 0 ? lastReadByte_ : i;
      if (win::LockFile(handle_, static_cast<uint64_t>(byte), 1)) {
        lastReadByte_ = byte;
        return TvlLockResult::Locked;
      }
      if (refused() == TvlLockResult::Error) return TvlLockResult::Error;
    }
    return TvlLockResult::Busy;
  };
  // Other processes hold the container for as long as they write and
  // commit: rounds of retries until LockWait has passed.
  const uint32_t start = win::GetTickCount();
  for (;;) {
    switch (vlFileSystem::RetryLock(vlFileSystem::ContainerLockPause, MaxLockTries + 1, tryLock)) {
      case TvlLockResult::Locked:
        return true;
      case TvlLockResult::Busy:
        if (win::GetTickCount() - start < LockWait) continue;
        return Fail(win::ERROR_SHARING_VIOLATION);
      case TvlLockResult::Error:
        break;
    }
    return Fail(ErrorOtherLockFailure);
  }
}

void TvlCompoundFile::Unlock(bool forWrite) {
  if (exclusive_) return;
  if (forWrite) win::UnlockFile(handle_, 0, LockByteCount);
  else win::UnlockFile(handle_, static_cast<uint64_t>(lastReadByte_), 1);
}

void TvlCompoundFile::DoCommit() {
  if (physicalLock_ == pltWrite && writeCount_ == 0) {
    writeCount_ = 1;
    try {
      DoEndWrite();
    } catch (...) {
      writeCount_ = 0;
      throw;
    }
    writeCount_ = 0;
  } else if (physicalLock_ == pltRead && writeCount_ == 0 && readCount_ == 0) {
    readCount_ = 1;
    DoEndRead();
    readCount_ = 0;
  }
}

bool TvlCompoundFile::CommitNow() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (writeCount_ != 0) return true;
  // A write access undone since the last commit (a call that failed, a
  // pass of the commit thread) was not committed either.
  const bool undone = TakePendingFailure();
  if (physicalLock_ == pltWrite) CommitPass();
  const bool failed = TakePendingFailure();
  return !undone && !failed;
}

int32_t TvlCompoundFile::CachedPageCount() {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  int32_t count = 0;
  for (const auto& file : openFiles_)
    if (file) count += file->CachedSlotCount();
  return count;
}

void TvlCompoundFile::CommitPass() {
  try {
    DoCommit();
  } catch (const EvlCompoundFileError& e) {
    AbandonCache(e, e.Code() != 0 ? e.Code() : static_cast<int32_t>(win::ERROR_WRITE_FAULT));
  } catch (const std::exception& e) {
    AbandonCache(e, win::ERROR_WRITE_FAULT);
  } catch (...) {
    AbandonCache(rtl::Exception("Fatal compound file error: Cannot commit page"), win::ERROR_WRITE_FAULT);
  }
}

void TvlCompoundFile::AbandonCache(const std::exception& cause) {
  auto* failure = dynamic_cast<const EvlCompoundFileError*>(&cause);
  AbandonCache(cause, failure != nullptr && failure->Code() != 0 ? failure->Code()
                                                               : static_cast<int32_t>(win::ERROR_WRITE_FAULT));
}

void TvlCompoundFile::AbandonCache(const std::exception& cause, int32_t code) {
  // The write access is undone as a whole; a journal that cannot be rolled
  // back stays for the next writer, and no page is written until then.
  pendingCount_ = 0;
  ForgetDeferredPages();
  page0Out_ = false;
  // The roll-back puts the retired pages back into their chains.
  retiredFirst_ = retiredLast_ = -1;
  fileLength_ = -1;
  if (physicalLock_ == pltWrite) {
    ++undoneWrites_;
    journal_.RollBackOwn(handle_);
  }
  for (auto& file : openFiles_)
    if (file) file->AbandonBuffers();
  if (readCount_ == 0 && writeCount_ == 0) {
    if (physicalLock_ != pltNone) Unlock(physicalLock_ == pltWrite);
    physicalLock_ = pltNone;
    cacheStale_ = true;
  } else {
    // An access of this process goes on under the lock it holds: it
    // continues from what the disk holds.
    try {
      fatFile_->LoadLockedPage0();
      rootDirectory_->size_ = GetRootDirSize();
      // The rolled-back page 0 holds the counter from before this access.
      if (physicalLock_ == pltWrite)
        SetChangeCounter(static_cast<int32_t>(static_cast<uint32_t>(GetChangeCounter()) + 1), true);
    } catch (...) {
      cacheStale_ = true;
    }
  }
  pendingFailure_ = code;
  pendingMessage_ = cause.what();
}

void TvlCompoundFile::DoEndWrite() {
  rtl::Assert(physicalLock_ == pltWrite && writeCount_ == 1, Unit);
  DoFlush();
  // The commit: once the journal's header is zeroed the changes stand.
  if (!journal_.Finish()) throw EvlCompoundFileError(0, "Fatal compound file error: Cannot commit page");
  TrimFile();
  Unlock(true);
  physicalLock_ = pltNone;
  if (readCount_ > 0) {
    if (!Lock(false)) throw EvlCompoundFileError(0, "Could not downgrade compound file locking");
    physicalLock_ = pltRead;
    DoUpdate();
  }
}

void TvlCompoundFile::DoEndRead() {
  rtl::Assert(physicalLock_ == pltRead && readCount_ == 1 && writeCount_ == 0, Unit);
  Unlock(false);
  physicalLock_ = pltNone;
}

void TvlCompoundFile::DoFlush() {
  // The pages go out at the end, after all their journal records in one
  // transfer, unless a read needs them earlier.
  deferring_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{deferring_};
  // Files first, then the root directory, the FAT last. Writing a file's
  // entry changes its directory, which may lie at any position: repeat
  // until no file below the root holds a modified page.
  size_t count = openFiles_.size();
  for (size_t pass = 0; pass <= count; ++pass) {
    bool dirty = false;
    for (size_t i = count; i-- > 2;) {
      TvlVirtualFile* file = openFiles_[i].get();
      if (file != nullptr && (pass == 0 || file->HasDirtySlots())) file->Flush();
    }
    for (size_t i = 2; i < count && !dirty; ++i) dirty = openFiles_[i] && openFiles_[i]->HasDirtySlots();
    if (!dirty) break;
  }
  ReleaseRetiredPages();
  rootDirectory_->Flush();
  fatFile_->Flush();
  WriteDeferredPages();
  WritePendingPages();
}

void TvlCompoundFile::DoUpdate() {
  freeListChecked_ = false;
  // The counter on disk as this process left it: nothing changed.
  if (!JournalMayBeLeft()) return;
  // Under a read lock a journal without writer stands in for the pages it
  // holds; under the write lock it was rolled back already.
  if (physicalLock_ != pltRead) overlay_.reset();
  else if (JournalMayBeLeft()) RefreshOverlay();
  CheckIntact(!overlay_ || overlay_->PageSize == pageSize_);
  int32_t onDisk = 0;
  bool read = ReadRaw(OffChangeCounter, &onDisk, 4) == 4;
  CheckIntact(read);
  if (cacheStale_ || onDisk != GetChangeCounter()) {
    // Page 0 now holds what the disk holds, counter included: a header found
    // damaged must be read again next time, whatever the counter says.
    cacheStale_ = true;
    DiscardBuffers();
    cacheStale_ = false;
    SetChangeCounter(onDisk, false);
  }
}

void TvlCompoundFile::DiscardBuffers() {
  fileLength_ = -1;
  for (auto& file : openFiles_)
    if (file) file->DiscardBuffers();
  fatFile_->LoadLockedPage0();
  TvlCompoundFileHeader header;
  std::memcpy(&header, fatFile_->FindSlot(0)->Data.get(), sizeof header);
  CheckIntact(header.Signature == CompoundFileSignature && header.PageSize == static_cast<uint32_t>(pageSize_) &&
              HeaderIsSound(header) && (checking_ || FileHoldsPages(header.PageCount)));
  rootDirectory_->size_ = header.RootDirSize;
}

// --- consistency check ----------------------------------------------------------------

void TvlCompoundFile::PerformCheck(const TvlCompoundFileDefectEvent& onDefect) {
  if (IsOpen())
    throw rtl::EInOutError(
        rtl::Format("Compound file %s must not be open in order to perform check.", {fileName_}));
  bool wasExclusive = exclusive_;
  struct Restore {
    TvlCompoundFile& file;
    bool exclusive;
    ~Restore() {
      file.exclusive_ = exclusive;
      file.checking_ = false;
    }
  } restore{*this, wasExclusive};
  exclusive_ = true;
  checking_ = true;
  Open();
  try {
    rtl::Assert(BeginRead(), Unit);
    try {
      CheckContainer(onDefect);
    } catch (...) {
      EndRead();
      throw;
    }
    EndRead();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The check's own failure is the one to report.
    }
    throw;
  }
  Close();
}

namespace {

// The check's picture of the pages: what the FAT links, and which chain and
// entry each page belongs to.
struct CheckPages {
  explicit CheckPages(int32_t count)
      : next(static_cast<size_t>(count), EndOfChain),
        previous(static_cast<size_t>(count), NoPage),
        labels(static_cast<size_t>(count)),
        sizes(static_cast<size_t>(count), -1) {}
  std::vector<int32_t> next;
  std::vector<int32_t> previous;
  std::vector<std::string> labels;
  std::vector<int64_t> sizes;
};

}  // namespace

void TvlCompoundFile::CheckContainer(const TvlCompoundFileDefectEvent& onDefect) {
  auto report = [&](const std::string& text) {
    if (onDefect) onDefect(text);
  };
  try {
    const int32_t n = GetPageCount();
    const int64_t ps = pageSize_;
    auto inRange = [n](int64_t page) { return page >= 0 && page < n; };

    // Pages that the file holds, at least in part.
    const int64_t fileSize = std::max<int64_t>(ContainerFileSize(), 0);
    const auto held = static_cast<int32_t>(std::min<int64_t>((fileSize + ps - 1) / ps, n));
    if (held < n)
      report(rtl::Format("Compound file %s is too short: its %d bytes end in page %d of %d pages.",
                         {fileName_, fileSize, int64_t{held - 1}, int64_t{n}}));
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    auto readPage = [&](int32_t p) { return p < held && ReadRaw(p * ps, page.data(), static_cast<int32_t>(ps)) >= 0; };

    // The FAT, along its own chain from page 0; entries that cannot be read
    // end their chains.
    CheckPages pages(n);
    // Pages whose FAT entry was read.
    std::vector<uint8_t> known(static_cast<size_t>(n), 0);
    {
      const int64_t fatSize = FATHeaderSize + 4 * int64_t{n};
      const auto fatPages = static_cast<int32_t>((fatSize + ps - 1) / ps);
      std::vector<uint8_t> inFat(static_cast<size_t>(n), 0);
      int32_t current = 0;
      int64_t entriesRead = 0;
      for (int32_t k = 0; k < fatPages; ++k) {
        if (k > 0) {
          int32_t following = known[current] ? pages.next[current] : NoPage;
          if (!inRange(following) || inFat[following]) break;  // the <FAT> chain's findings follow
          current = following;
        }
        if (!readPage(current)) break;
        inFat[current] = 1;
        for (int64_t offset = std::max<int64_t>(k * ps, FATHeaderSize); offset < (k + 1) * ps && offset < fatSize;
             offset += 4) {
          int64_t entry = (offset - FATHeaderSize) / 4;
          std::memcpy(&pages.next[entry], page.data() + (offset - k * ps), 4);
          known[entry] = 1;
          entriesRead = entry + 1;
        }
      }
      if (entriesRead < n)
        report(rtl::Format("FAT entries of pages %d to %d cannot be read.", {entriesRead, int64_t{n - 1}}));
    }

    // Chains: every page to its successor, and that to its predecessor; a
    // walk does not link back to the page it started from, so a chain that
    // runs in a circle keeps a first page.
    {
      std::vector<uint8_t> walked(static_cast<size_t>(n), 0);
      for (int32_t p = 0; p < n; ++p) {
        if (walked[p]) continue;
        walked[p] = 1;
        for (int32_t current = p;;) {
          int32_t following = pages.next[current];
          if (!inRange(following) || following == p || pages.previous[following] != NoPage) break;
          pages.previous[following] = current;
          current = following;
          walked[current] = 1;
        }
      }
    }

    pages.labels[0] = "<FAT>";
    pages.sizes[0] = FATHeaderSize + 4 * int64_t{n};
    pages.labels[1].assign(1, '\\');  // the root directory
    pages.sizes[1] = GetRootDirSize();
    const int32_t firstFree = GetFirstFreePage();
    if (inRange(firstFree)) {
      pages.labels[firstFree] = "<Free list>";
      pages.sizes[firstFree] = 0;
    }

    // The bytes of a directory, as far as its chain and the file hold them.
    // A page that a directory read before ends the chain (the chain check
    // reports it), so that no page is read twice.
    std::vector<uint8_t> readAsDirectory(static_cast<size_t>(n), 0);
    auto readDirectory = [&](int32_t start, int64_t size) {
      std::vector<uint8_t> bytes;
      for (int32_t p = start; inRange(p) && !readAsDirectory[p] && static_cast<int64_t>(bytes.size()) < size;
           p = pages.next[p]) {
        readAsDirectory[p] = 1;
        if (!readPage(p)) break;
        bytes.insert(bytes.end(), page.begin(),
                     page.begin() + std::min<int64_t>(ps, size - static_cast<int64_t>(bytes.size())));
      }
      return bytes;
    };

    // Directories, depth first in entry order. A directory is walked only
    // when its start page is labelled by it, so a directory that points
    // back is met as a shared start page.
    struct Pending {
      std::string label;
      int32_t start;
      int64_t size;
    };
    std::vector<Pending> directories{{std::string(1, '\\'), 1, GetRootDirSize()}};
    while (!directories.empty()) {
      Pending dir = std::move(directories.back());
      directories.pop_back();
      if (dir.size % DirectoryEntrySize != 0)
        report(rtl::Format("Size of directory %s (%d) is not a multiple of %d.",
                           {dir.label, dir.size, int64_t{DirectoryEntrySize}}));
      std::vector<uint8_t> bytes = dir.start >= 0 ? readDirectory(dir.start, dir.size) : std::vector<uint8_t>{};
      std::vector<Pending> subdirectories;
      std::set<std::string> names;
      for (size_t at = 0; at + DirectoryEntrySize <= bytes.size(); at += DirectoryEntrySize) {
        TvlDirectoryEntry entry;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.IsFree()) continue;
        std::string name = entry.GetName();
        std::string label = dir.label + name + "\\";
        if (!names.insert(QlnString::ToUpperL(name)).second)
          report(rtl::Format("Directory %s lists the name %s twice.", {dir.label, name}));
        const int64_t size = entry.Size;
        if (size < 0) report(rtl::Format("Size for file %s is negative (%d).", {label, size}));
        int32_t start = entry.StartPage;
        if (start == EndOfChain) {
          if (size > 0)
            report(rtl::Format("Size for file %s is different for directory (%d) and FAT (%d).",
                               {label, size, int64_t{0}}));
          continue;
        }
        if (!inRange(start)) {
          report(rtl::Format("File %s starts at page %d, beyond the page count (%d).",
                             {label, int64_t{start}, int64_t{n}}));
          continue;
        }
        if (!pages.labels[start].empty()) {
          report("Two directory entries use the same start page.");
          continue;
        }
        pages.labels[start] = label;
        pages.sizes[start] = size;
        if (entry.IsDirectory()) subdirectories.push_back({label, start, std::max<int64_t>(size, 0)});
      }
      // Entry order: the first subdirectory is walked next.
      directories.insert(directories.end(), subdirectories.rbegin(), subdirectories.rend());
    }

    // The chains as the walk above linked them: each page lies on the chain
    // of one first page (its head), and each chain ends where its last page
    // leads nowhere, beyond the page count, back into itself or into the
    // pages of another chain.
    std::vector<int32_t> head(static_cast<size_t>(n), NoPage);
    std::vector<int32_t> last(static_cast<size_t>(n), NoPage);
    for (int32_t p = 0; p < n; ++p) {
      if (pages.previous[p] != NoPage) continue;
      int32_t x = p;
      head[x] = p;
      for (int32_t following = pages.next[x]; inRange(following) && pages.previous[following] == x;
           following = pages.next[x]) {
        x = following;
        head[x] = p;
      }
      last[p] = x;
    }
    // The pages reached from each page along the FAT, each counted once:
    // the size a file from there has by the FAT. A walk follows pages not
    // yet counted; the pages of a circle count the circle.
    std::vector<int32_t> reach(static_cast<size_t>(n), 0);
    {
      std::vector<int32_t> walk;
      std::vector<uint8_t> onWalk(static_cast<size_t>(n), 0);
      for (int32_t p = 0; p < n; ++p) {
        int32_t x = p;
        while (inRange(x) && reach[x] == 0 && !onWalk[x]) {
          onWalk[x] = 1;
          walk.push_back(x);
          x = pages.next[x];
        }
        int32_t tail = inRange(x) ? reach[x] : 0;
        if (inRange(x) && onWalk[x]) {
          // A circle from x to the end of the walk.
          auto from = std::find(walk.begin(), walk.end(), x);
          const auto circle = static_cast<int32_t>(walk.end() - from);
          for (auto it = from; it != walk.end(); ++it) {
            reach[*it] = circle;
            onWalk[*it] = 0;
          }
          walk.erase(from, walk.end());
          tail = circle;
        }
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
          reach[*it] = ++tail;
          onWalk[*it] = 0;
        }
        walk.clear();
      }
    }

    // Chains without an entry get names first, so that every finding names
    // both of its files. Pages whose FAT entry could not be read are not
    // reported one by one (the FAT finding covers them).
    std::vector<uint8_t> nameless(static_cast<size_t>(n), 0);
    int32_t namelessCount = 0;
    for (int32_t p = 0; p < n; ++p)
      if (pages.previous[p] == NoPage && pages.labels[p].empty() && known[p]) {
        nameless[p] = 1;
        pages.labels[p] = rtl::Format("<CreatedFile%d>", {int64_t{++namelessCount}});
      }
    for (int32_t p = 0; p < n; ++p) {
      if (pages.previous[p] != NoPage) {
        if (!pages.labels[p].empty())
          report(rtl::Format("File %s starts within file %s.", {pages.labels[p], pages.labels[head[p]]}));
        continue;
      }
      if (pages.labels[p].empty()) continue;
      const std::string& label = pages.labels[p];
      if (nameless[p])
        report(rtl::Format("Page chain starting at page no %d has no corresponding directory entry.", {int64_t{p}}));
      const int32_t following = pages.next[last[p]];
      if (following >= n)
        report(rtl::Format("File %s continues at page %d, beyond the page count (%d).",
                           {label, int64_t{following}, int64_t{n}}));
      else if (following >= 0 && head[following] == p)
        report(rtl::Format("File %s runs in a circle.", {label}));
      else if (following >= 0)
        report(rtl::Format("File %s and file %s share common pages.", {label, pages.labels[head[following]]}));
      if (p == firstFree) continue;
      const int64_t size = pages.sizes[p];
      const int64_t bytes = ps * reach[p];
      if (!(bytes - ps < size && size <= bytes))
        report(rtl::Format("Size for file %s is different for directory (%d) and FAT (%d).", {label, size, bytes}));
    }
  } catch (const std::exception& e) {
    // Whatever stopped the check is a finding too.
    report(e.what());
  }
  report("Checking of compound file completed.");
}

}  // namespace vlCompoundFile
