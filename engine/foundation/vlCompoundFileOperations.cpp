// The container: the open-file list and the file-system operations on files
// and folders.
#include "foundation/vlCompoundFile.h"

#include <algorithm>

#include "foundation/vlCompoundFileInternal.h"
#include "platform/RtlDateTime.h"

namespace vlCompoundFile {

using namespace Internal;

// --- the open-file list -------------------------------------------------------------

bool TvlCompoundFile::CheckHandle(int32_t handle) {
  // A handle is the position in openFiles_ plus 32, so handle 34 is position 2. The subtraction is
  // done in 64 bits because a very negative handle would overflow in 32.
  int64_t position = int64_t{handle} - 32;
  if (position >= 0 && position < static_cast<int64_t>(openFiles_.size()) && openFiles_[position]) return true;
  return Fail(win::ERROR_INVALID_HANDLE);
}

// Stricter than CheckHandle. A file may be in the list merely because a lookup loaded it; with a
// use count of 0 nobody has opened it, and its number is not accepted as a file handle.
bool TvlCompoundFile::CheckFileHandle(int32_t handle) {
  if (!CheckHandle(handle)) return false;
  TvlVirtualFile* file = GetVirtualFile(handle);
  if (file->HasEntry() && !file->IsDirectory() && file->RefCounter() >= 1) return true;
  return Fail(win::ERROR_INVALID_HANDLE);
}

// Does no check of its own: the handle must have passed CheckHandle or come from the list itself.
TvlVirtualFile* TvlCompoundFile::GetVirtualFile(int32_t handle) { return openFiles_[handle - 32].get(); }

// Finds the object by address; -1 means it is not in the list.
int32_t TvlCompoundFile::HandleOf(const TvlVirtualFile* file) const {
  for (size_t i = 0; i < openFiles_.size(); ++i)
    if (openFiles_[i].get() == file) return static_cast<int32_t>(i) + 32;
  return -1;
}

// Takes ownership and returns the handle. The search starts at position 2, so the first two
// positions are never reused. Empty slots are filled before the list grows: with four slots all
// taken, the new file lands at position 4 and gets handle 36.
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

// Destroys the object, so pointers to it are invalid afterwards. The slot stays as an empty one,
// because removing it would shift the handles of the files behind it.
void TvlCompoundFile::DropVirtualFile(TvlVirtualFile* file) {
  int32_t handle = HandleOf(file);
  // Rejects a file that is not in the list (-1) and the first two positions. Changed pages must
  // have been written or given up before this point.
  rtl::Assert(handle >= 34 && !file->HasDirtySlots(), Unit);
  openFiles_[handle - 32].reset();
}

// Directory and entry index together identify a file. LoadEntry relies on this to keep a single
// object per entry, so that all users share one use count.
TvlVirtualFile* TvlCompoundFile::LoadedFile(const TvlVirtualDirectory* dir, int32_t index) const {
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    TvlVirtualFile* f = openFiles_[i].get();
    if (f != nullptr && f->Directory() == dir && f->EntryIndex() == index) return f;
  }
  return nullptr;
}

// Returns the object for an entry, creating it when needed, without raising its use count. The
// object's class follows the entry's directory flag, which is why callers that have checked that
// flag may cast the result to TvlVirtualDirectory.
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
  // Taken before ownership moves into the list. It stays valid when the list grows, since only the
  // owning pointers move and not the objects.
  TvlVirtualFile* result = file.get();
  AddVirtualFile(std::move(file));
  return result;
}

// Loaded files keep a pointer to their directory, so a directory must not be unloaded while this
// is true. Files that are loaded but not open count too.
bool TvlCompoundFile::HasLoadedChildren(const TvlVirtualDirectory* dir) const {
  return std::any_of(openFiles_.begin(), openFiles_.end(),
                     [dir](const auto& f) { return f && f->Directory() == dir; });
}

bool TvlCompoundFile::IsRootName(const std::string& name) const {
  return name.empty() || (name.size() == 1 && (name[0] == delimiter_ || IsSeparator(name[0])));
}

// For "\a\b" the first loop collects "b" and then "a", and the second enters them from the root in
// reverse order. A missing name, or a plain file where a directory is needed, gives nullptr. The
// directories passed on the way stay loaded.
TvlVirtualDirectory* TvlCompoundFile::GetVirtualDirectory(const std::string& path) {
  // Walk up the path as far as the root, then down through the entries.
  std::vector<std::string> names;
  std::string rest = path;
  while (!IsRootName(rest)) {
    std::string dir = ExtractFileDir(rest);
    // A path such as "C:\" is its own directory part, so the loop would never reach the root. This
    // exception is not one that Guarded turns into a failure result.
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

// Finds a file or directory by its path and loads it; nullptr means that it does not exist.
TvlVirtualFile* TvlCompoundFile::GetVirtualFile(const std::string& name) {
  if (IsRootName(name)) return rootDirectory_;
  TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(name));
  if (dir == nullptr) return nullptr;
  int32_t index = dir->FindName(ExtractFileName(name));
  return index < 0 ? nullptr : LoadEntry(dir, index);
}

// --- the file-system operations -----------------------------------------------------

int32_t TvlCompoundFile::CreateFile(const std::string& name) {
  // Creates a new file or empties an existing one, and returns its handle with a use count of 1. A
  // file that is already open is refused, since its contents would vanish under the other user.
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
      // Read again because SetSize may have changed the entry; writing back the earlier copy would
      // restore the old size.
      dir->ReadEntry(index, entry);
      entry.Created = rtl::Now();
      dir->WriteEntry(index, entry);
    } else {
      // Checked for new entries only, so an existing file whose name would be refused today can
      // still be overwritten.
      if (!IsValidNewName(namePart)) return Fail(win::ERROR_INVALID_NAME), -1;
      index = dir->InsertVirtualFile(namePart, 0, EndOfChain);
      file = LoadEntry(dir, index);
    }
    file->IncRefCounter();
    return HandleOf(file);
  });
}

// The mode is ignored. Opening a file that is already open returns the same handle and raises its
// count, so each successful open needs its own CloseFile.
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
    // Reading at or past the end is no error and yields 0 bytes.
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

// Turns exceptions into the failure result and an error number, for calls whose callers expect
// none. It tests for a closed or read-only container itself, before body runs.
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
    // An exception without a number of its own is recorded as a corrupt file.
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
    // Tested before anything is changed, so a refused size leaves the file as it was.
    if (size < 0) return Fail(win::ERROR_NEGATIVE_SEEK);
    if (size > MaxContainerSize) return Fail(win::ERROR_DISK_FULL);
    file->SetSize(size);
    return true;
  }); });
}

// The failure result is true, so a loop that reads until the end also stops on a bad handle.
bool TvlCompoundFile::EndOfFile(int32_t handle, int64_t pos) {
  return FileOperation(handle, false, true, [&](TvlVirtualFile* file) { return file->EndOfFile(pos); });
}

void TvlCompoundFile::CloseFile(int32_t handle) {
  CheckOpen(false);
  lastError_ = 0;
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  if (!CheckFileHandle(handle)) return;
  TvlVirtualFile* file = GetVirtualFile(handle);
  // Other opens of the file remain: after two opens, the first close only lowers the count and the
  // handle stays valid.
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
    // DropVirtualFile below insists that no changed pages are left, so those that could not be
    // written are given up here.
    AbandonCache(e);  // reported by the next call
  }
  DropVirtualFile(file);
}

// Locks the container as a whole; the range arguments are ignored. The access outlives the call
// and is held until UnlockFile gives it back.
TvlCompoundFile::TvlLockResult TvlCompoundFile::LockFile(int32_t handle, int64_t, int64_t, bool exclusive) {
  CheckOpen(false);
  lastError_ = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    CheckHandle(handle);  // recorded, not refused
  }
  return Guarded(TvlLockResult::Error, [&] {
    if (exclusive ? BeginWrite() : BeginRead()) return TvlLockResult::Locked;
    // Busy means that someone else holds the container and a later try may succeed; every other
    // refusal is an Error.
    return lastError_ == static_cast<int32_t>(win::ERROR_SHARING_VIOLATION) ? TvlLockResult::Busy
                                                                           : TvlLockResult::Error;
  });
}

// exclusive must have the same value as in the matching LockFile, because it alone decides which
// kind of access is ended.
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
    // Without this, "\docs\" would have an empty name part; "\docs" splits into the root and
    // "docs".
    std::string path = vlUtils::ExcludeTrailingPathDelimiter(name);
    if (IsRootName(path)) return Fail(win::ERROR_ALREADY_EXISTS);
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(path));
    if (dir == nullptr) return Fail(win::ERROR_PATH_NOT_FOUND);
    std::string namePart = ExtractFileName(path);
    // Tested before the name's validity, so an existing entry is reported as such whatever its
    // name.
    if (dir->FindName(namePart) >= 0) return Fail(win::ERROR_ALREADY_EXISTS);
    if (!IsValidNewName(namePart)) return Fail(win::ERROR_INVALID_NAME);
    // The new directory starts without any pages.
    dir->InsertVirtualFile(namePart, defDirectory, EndOfChain);
    return true;
  });
}

// Removes an empty directory in the same order as DeleteFile: contents, loaded object, entry. The
// root, plain files and directories that still have entries are all reported as not found.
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
    // An object loaded from this directory would be left with a pointer to a destroyed parent.
    if (HasLoadedChildren(dir)) return Fail(win::ERROR_SHARING_VIOLATION);
    dir->SetSize(0);
    DropVirtualFile(dir);
    parent->DeleteVirtualFile(namePart);
    return true;
  });
}

}  // namespace vlCompoundFile
