// The loaded files of a container: one page chain each, with its page cache.
//
// A TvlVirtualFile stands for one chain of the container's FAT (a virtual
// file, a directory, the FAT itself or the root directory) and caches whole
// pages of it in page slots. Slots are kept in load order (the newest first);
// a map from chain position to slot finds them, and an index of the chain's
// page numbers spares walking the FAT on every miss. At most
// MaxCachedBytes worth of slots stay cached per file; beyond that the
// oldest clean slot is reused, and modified ones are written first. Whole
// pages of a file that are not cached are read straight into the caller's
// buffer and written straight from it (consecutive pages in one transfer;
// pages that need no saving to the journal join the container's pending
// run, see TvlCompoundFile::AddPendingPages), and so is a large part (half a
// page or more) of a page that is not cached. Whole pages written over move
// to pages that need no saving (TvlCompoundFile::AllocateShadowPage): the
// chain is relinked, and the old pages are freed at the commit.
// A file's bytes between its old end and a new one read as zeros.
//
// All work happens inside the owning container's critical section and under
// its read or write access (vlCompoundFile.h); these objects have no locks
// of their own. The container owns them (its open-file list); a file keeps
// a borrowed pointer to the container and to the directory that holds its
// entry, which the container keeps loaded while a file below it is.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/vlCompoundFile.h"

namespace vlVirtualFile {

using vlCompoundFile::TvlCompoundFile;
using vlCompoundFile::TvlDirectoryEntry;

// Bits of TvlPageSlot::Flags.
enum TvlFilePageFlag : uint8_t {
  fpfUnused = 1,    // the slot holds no page
  fpfNew = 2,       // a new page that has no page number yet
  fpfModified = 4,  // the buffer differs from the disk
  fpfLocked = 8,    // never freed by a commit (page 0 of the FAT only)
};
using TvlFilePageFlags = uint8_t;

// One cached page.
struct TvlPageSlot {
  int32_t PageNo = vlCompoundFile::NoPage;  // -1: no page number yet
  int64_t Position = INT64_MIN;             // offset of the page in its file
  TvlFilePageFlags Flags = fpfUnused;
  std::unique_ptr<uint8_t[]> Data;          // PageSize bytes
  TvlPageSlot* Previous = nullptr;          // newer slot
  TvlPageSlot* Next = nullptr;              // older slot

  bool IsDirty() const { return (Flags & (fpfNew | fpfModified)) != 0; }
};

class TvlVirtualDirectory;

class TvlVirtualFile {
 public:
  // Cache bound per file (at least MinCachedPages pages).
  static constexpr int64_t MaxCachedBytes = 2 << 20;
  static constexpr int32_t MinCachedPages = 16;

  // The file of entry entryIndex of directory; start page and size come
  // from the entry when first needed.
  TvlVirtualFile(TvlVirtualDirectory* directory, int32_t entryIndex);
  // A chain without entry: the FAT file (start page 0) or the root
  // directory (start page 1).
  TvlVirtualFile(TvlCompoundFile* compoundFile, int32_t startPage, int64_t size);
  // Precondition: no slot is new or modified.
  virtual ~TvlVirtualFile();
  TvlVirtualFile(const TvlVirtualFile&) = delete;
  TvlVirtualFile& operator=(const TvlVirtualFile&) = delete;

  // Copies up to count bytes from pos (0 <= pos <= size); answers the count
  // copied.
  int32_t Read(int64_t pos, void* buffer, int32_t count);
  // Writes count bytes at pos; a pos beyond the end first extends the file
  // with zeros. Answers count (0 for count <= 0). Raises the full-container
  // error beyond 2 GiB.
  int32_t Write(int64_t pos, const void* buffer, int32_t count);
  int64_t GetSize();
  // Cuts (giving the pages back, and dropping their cached copies) or
  // extends (with zeros) the file; then updates its entry and flushes the
  // root directory.
  void SetSize(int64_t newSize);
  // Writes the modified pages, then the entry (start page, size), or for
  // the root directory its size in the header.
  void Flush();
  void Rename(const std::string& newName);
  bool EndOfFile(int64_t pos) { return GetSize() <= pos; }
  void IncRefCounter() { ++refCounter_; }
  // True when the counter fell below 1.
  bool DecRefCounter() { return --refCounter_ < 1; }
  // Forgets every cached page (and the size of a file with an entry).
  // Precondition: none is new or modified ("Discarding uncommitted page").
  void DiscardBuffers();
  // Forgets every cached page, modified or not (after a failed commit).
  void AbandonBuffers();
  // Writes the new and modified slots, oldest first; with discard, then
  // frees every slot that is not locked.
  void CommitPageSlots(bool discard);
  bool HasDirtySlots() const;

  TvlVirtualDirectory* Directory() const { return directory_; }
  int32_t EntryIndex() const { return entryIndex_; }
  int32_t StartPage();
  int32_t RefCounter() const { return refCounter_; }
  void SetRefCounter(int32_t value) { refCounter_ = value; }
  virtual bool IsDirectory() const { return false; }
  // The FAT file and the root directory have no entry.
  bool HasEntry() const { return directory_ != nullptr; }
  // Loads page 0 of the FAT into a slot that lives until the container
  // closes.
  void LoadLockedPage0();
  int32_t CachedSlotCount() const { return slotCount_; }

 protected:
  TvlCompoundFile* compoundFile_;
  TvlVirtualDirectory* directory_;
  int32_t entryIndex_;
  int32_t startPage_;
  int64_t size_;
  TvlPageSlot* newestSlot_ = nullptr;
  TvlPageSlot* oldestSlot_ = nullptr;
  int32_t refCounter_ = 0;
  bool committing_ = false;

  // Forgets slots, chain index and (for a file with an entry) the size.
  virtual void ResetCache();

 private:
  friend class vlCompoundFile::TvlCompoundFile;

  bool IsFATFile() const { return directory_ == nullptr && entryIndex_ == -1 && startPage_ == 0; }
  int32_t PageSize() const;
  // Start page and size from the entry, checked.
  void DetermineSize();
  // The page at chain position index (0-based), -1 past the chain's end.
  int32_t PageAt(int64_t index);
  // The last page of the chain, -1 without pages.
  int32_t LastPage();
  // The slot whose page holds pos. wholePage: the caller overwrites the
  // whole page, so it need not be read.
  TvlPageSlot* GetPageSlot(bool forWrite, int64_t pos, bool wholePage = false);
  // A slot for page pageNo (-1: a new page) at pos, put in front.
  TvlPageSlot* LoadPageSlot(int32_t pageNo, int64_t pos, bool readPage = true);
  void InsertPageSlot(TvlPageSlot* slot);
  void ExtractPageSlot(TvlPageSlot* slot);
  TvlPageSlot* FindFirstPageSlot() const { return oldestSlot_; }
  TvlPageSlot* FindSlot(int64_t pos) const;
  void ReleaseSlot(TvlPageSlot* slot);
  void FreeSlots();
  // Makes room for one more slot within the cache bound.
  TvlPageSlot* ReuseOldestSlot();
  // Writes one slot: a new page gets its page number, appended to the chain.
  void CommitSlot(TvlPageSlot* slot);
  // Writes [pos, pos + count) from data, or zeros when data is null.
  void WriteBytes(int64_t pos, const uint8_t* data, int64_t count);
  // Writes whole pages from pos (a page boundary) straight to the container,
  // bypassing the cache: appended at the end of the file, or over pages
  // that have no cached copy. Answers the bytes written, a multiple of the
  // page size (0 when the first page has a cached copy).
  int64_t WriteWholePages(int64_t pos, const uint8_t* data, int64_t count);
  // Gives back the pages behind chain position keep - 1.
  void TruncateChain(int64_t keep);
  // The FAT file's size follows the header's page count.
  void SyncFATSize();

  std::unordered_map<int64_t, TvlPageSlot*> slotIndex_;  // page position / PageSize -> slot
  // The two slots FindSlot found last (header and FAT entries alternate
  // between page 0 and another page of the FAT); none is a removed slot.
  mutable TvlPageSlot* recentSlots_[2] = {nullptr, nullptr};
  int32_t slotCount_ = 0;
  std::vector<int32_t> chain_;  // known prefix of the chain's pages
  bool chainComplete_ = false;
  bool extendingChain_ = false;
};

// A virtual file of directory entries, entry i at 109 * i.
class TvlVirtualDirectory : public TvlVirtualFile {
 public:
  using TvlVirtualFile::TvlVirtualFile;

  bool IsDirectory() const override { return true; }
  void ReadEntry(int32_t index, TvlDirectoryEntry& entry);
  void WriteEntry(int32_t index, const TvlDirectoryEntry& entry);
  int32_t EntryCount();
  // The first entry from `from` on that matches pattern: a pattern that
  // starts with "*" matches every used entry, the empty pattern a free one,
  // any other the entry of that name (without regard to case). -1 if none.
  int32_t FindEntry(const std::string& pattern, int32_t from);
  // The used entry of exactly that name (without regard to case), -1 if
  // none. Wildcards have no meaning here.
  int32_t FindName(const std::string& name);
  // A new entry (in the first free one, else at the end); answers its index.
  // Precondition: the name is not there.
  int32_t InsertVirtualFile(const std::string& name, vlCompoundFile::TvlDirectoryEntryFlags flags,
                            int32_t startPage);
  // Raises rtl::EInOutError "File %s not found." for a missing name.
  void DeleteVirtualFile(const std::string& name);
  void UpdateEntry(int32_t index, int32_t startPage, int64_t size);
  bool IsEmpty();

 protected:
  void ResetCache() override;

 private:
  void BuildNameIndex();
  void IndexEntry(int32_t index, const TvlDirectoryEntry& entry);
  void UnindexEntry(int32_t index);

  // Upper-cased name (QlnString::ToUpperL) -> entry index of every used
  // entry, and the free entries, built on the first lookup.
  bool indexed_ = false;
  bool duplicates_ = false;  // a name is held twice (a damaged directory)
  std::unordered_map<std::string, int32_t> names_;
  std::vector<std::string> entryNames_;  // upper-cased name per entry, "" when free
  std::set<int32_t> freeEntries_;
};

}  // namespace vlVirtualFile
