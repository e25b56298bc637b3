// The container: listings, deleting and renaming entries, and export to the
// operating system's file system.
#include "foundation/vlCompoundFile.h"

#include <algorithm>

#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFileInternal.h"
#include "platform/RtlDateTime.h"

namespace vlCompoundFile {

using namespace Internal;

// --- listings ----------------------------------------------------------------------

struct TvlCompoundFile::ListState {
  std::string directory;  // the mask's directory part, looked up anew each time
  // Position of the last match handed out; FindNextFile searches on from index + 1.
  int32_t index;
  std::string pattern;
};

// The record's state is an untyped pointer from the caller, so it is cast only after it is found
// in listings_. Two pointers share an owner when neither orders before the other; that compares
// ownership, not addresses, and also works on entries that have expired. A null, closed or foreign
// state gives nullptr.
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
  // Only the low 32 bits fit the record: a size of 3221225472 comes out as -1073741824.
  rec.Size = static_cast<int32_t>(static_cast<uint32_t>(entry.Size));
  rec.Attr = entry.IsDirectory() ? static_cast<int32_t>(win::faDirectory) : 0;
  rec.Name = entry.GetName();
}

// Starts a listing: "\docs\*.txt" is split into the directory "\docs" and the pattern "*.txt". A
// false result with lastError_ still 0 means that nothing matched; a real failure sets an error
// number.
bool TvlCompoundFile::FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) {
  return Operation(false, false, [&] {
    if (IsRootName(mask)) {
      // The root has no entry in a directory, so its record is filled from the root file itself
      // and no listing state is made for it. This is the only place where attr is looked at.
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
    // A mask that ends in a delimiter names a directory but no pattern, which counts as no match
    // and not as an error.
    if (pattern.empty()) return false;
    int32_t index = dir->FindEntry(pattern, 0);
    if (index < 0) return false;
    TvlDirectoryEntry entry;
    dir->ReadEntry(index, entry);
    auto state = std::make_shared<ListState>(ListState{dirPart, index, pattern});
    // listings_ holds weak references, so the caller's record alone keeps a state alive. A record
    // that was dropped without FindFileClose leaves an expired reference, which is swept out here
    // before the new one is added.
    std::erase_if(listings_, [](const std::weak_ptr<void>& w) { return w.expired(); });
    listings_.push_back(state);
    // Moved only after listings_ took its reference, since the move leaves the local pointer
    // empty.
    rec.State = std::move(state);
    FillFindFileRec(rec, entry);
    return true;
  });
}

// Continues from the state in the record. The directory is found again by its path each time, so
// no pointer to a directory that was unloaded between two calls is ever used. At the end of the
// listing the result is false with lastError_ 0.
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
    // Advanced only once the entry has been read, so a failed read leaves the listing at its
    // previous match and the call can be repeated.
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
  // A record that this container did not hand out keeps its state.
  if (OwnedListing(rec) != nullptr) rec.State.reset();
}

// Deletes a plain file in a fixed order: empty it, unload it, then remove its entry. A directory
// is reported as not found; RemoveDir handles those.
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
    // LoadEntry does not count as a use, so any count here comes from a handle that is still open.
    if (file->RefCounter() != 0) return Fail(win::ERROR_SHARING_VIOLATION);
    file->SetSize(0);
    // LoadedFile recognises a file by directory and entry index, so an object left in the list
    // would be taken for whatever entry gets this index next.
    DropVirtualFile(file);
    dir->DeleteVirtualFile(namePart);
    return true;
  });
}

// Renames within one directory only: the entry is rewritten at its index and is never moved to
// another directory.
bool TvlCompoundFile::RenameFile(const std::string& oldName, const std::string& newName) {
  CheckOpen(true);
  lastError_ = 0;
  if (HasStrayColon(oldName) || HasStrayColon(newName)) return Fail(win::ERROR_INVALID_NAME);
  // Brings the directory parts into one form for comparison: without a leading delimiter, with "\"
  // throughout and in upper case. "\Docs\a" and "docs\b" both give "DOCS", and "\a" and "a" both
  // give the empty key of the root.
  auto directoryKey = [](const std::string& name) {
    std::string dir = ExtractFileDir(name);
    if (!dir.empty() && IsSeparator(dir.front())) dir.erase(0, 1);
    std::replace_if(dir.begin(), dir.end(), IsSeparator, '\\');
    return QlnString::ToUpperL(dir);
  };
  // Decided before any access is taken; lastError_ stays 0 in this case.
  if (directoryKey(oldName) != directoryKey(newName)) return false;
  return Operation(true, false, [&] {
    TvlVirtualDirectory* dir = GetVirtualDirectory(ExtractFileDir(oldName));
    if (dir == nullptr) return Fail(win::ERROR_FILE_NOT_FOUND);
    int32_t index = dir->FindName(ExtractFileName(oldName));
    if (index < 0) return Fail(win::ERROR_FILE_NOT_FOUND);
    std::string newPart = ExtractFileName(newName);
    if (!IsValidNewName(newPart)) return Fail(win::ERROR_INVALID_NAME);
    int32_t other = dir->FindName(newPart);
    // Finding the entry itself is no clash, so it can be renamed to its own name or to a spelling
    // that FindName treats as equal.
    if (other >= 0 && other != index) return Fail(win::ERROR_ALREADY_EXISTS);
    // Only looks for an object that is already loaded; a rename does not need the file's contents.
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

// Only a name without a directory part is changed: "a" becomes "\a", while "docs\a" and "\a" come
// back as they are.
std::string TvlCompoundFile::ExpandFileName(const std::string& name) {
  return ExtractFileDir(name).empty() ? "\\" + name : name;
}

// Works for plain files, directories and the root alike. The comma expressions record the error
// and then yield NoPage as the result.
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
  // Exports report failure by exception, so they take the access directly instead of through
  // Operation, and the scope gives it back on every way out.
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
      // Has to be asked before LoadEntry, which puts the file into the list. The root never gets
      // here and so is never unloaded.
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
    // Declared after the access scope and so destroyed before it: the file is unloaded while the
    // read access is still held.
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
      // Copies at most one page per pass: with pages of 4096 bytes, a file of 10000 bytes takes
      // passes of 4096, 4096 and 1808.
      int32_t n = file->Read(pos, buffer.data(), static_cast<int32_t>(std::min<int64_t>(pageSize_, size - pos)));
      // A short write counts as a failure and ends the loop.
      written = win::FileWriteAt(h, pos, buffer.data(), n) == n;
      pos += n;
    }
  } catch (...) {
    // Closed first, because the partial file is deleted next. Both results are dropped so that the
    // original exception is the one that reaches the caller.
    QlnResult::Discard(win::FileClose(h), QlnResult::EarlierFailure);
    QlnResult::Discard(win::DeleteFile(osName), QlnResult::EarlierFailure);
    throw;
  }
  // Taken before FileClose, which could replace the error number of a failed write.
  uint32_t error = win::GetLastError();
  if (!win::FileClose(h)) written = false;
  if (!written) {
    QlnResult::Discard(win::DeleteFile(osName), "the write that failed is the one reported");
    throw rtl::EInOutError(rtl::Format("Cannot write file %s.", {osName}), static_cast<int>(error));
  }
}

// Holds one read access over the whole walk; the access that ExportFile takes for each file lies
// inside it. Names are appended to destDir as it stands, so it has to end in a delimiter:
// "C:\out\" and "a.txt" give "C:\out\a.txt".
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
  // The pattern selects directories as well as files, at every level: with "*.txt" the walk enters
  // only directories whose own names match.
  for (int32_t i = dir->FindEntry(pattern, 0); i >= 0; i = dir->FindEntry(pattern, i + 1)) {
    TvlDirectoryEntry entry;
    dir->ReadEntry(i, entry);
    std::string name = entry.GetName();
    // The name becomes part of a path outside the container, where ".." or a delimiter would lead
    // out of the target folder. One bad name ends the export; files already written stay.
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
    // A negative start page means a directory without a chain, which cannot form a loop. With
    // walked holding 2 and 7, a subdirectory that starts at page 2 is refused.
    CheckIntact(start < 0 || std::find(walked.begin(), walked.end(), start) == walked.end());
    std::string target = destDir + name;
    // A folder that already exists is accepted, so an export can be repeated into the same place.
    if (!win::CreateDirectory(target) && win::GetLastError() != win::ERROR_ALREADY_EXISTS)
      throw rtl::EInOutError(rtl::Format("Cannot create directory \"%s\".", {target}),
                             static_cast<int>(win::GetLastError()));
    auto* sub = static_cast<TvlVirtualDirectory*>(LoadEntry(dir, i));
    walked.push_back(start);
    ExportDirectory(sub, source, pattern, target + "\\", recurse, walked);
    // walked holds just the path from the first directory down to the current one, so a directory
    // is taken off again once it is finished.
    walked.pop_back();
  }
}

}  // namespace vlCompoundFile
