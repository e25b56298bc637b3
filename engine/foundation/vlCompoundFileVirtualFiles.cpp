// The container: the loaded files, one page chain each with its page cache.
#include "foundation/vlCompoundFile.h"

#include <algorithm>
#include <cstring>

#include "foundation/QlnString.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"

namespace vlVirtualFile {

using vlCompoundFile::DirectoryEntrySize;
using vlCompoundFile::EndOfChain;
using vlCompoundFile::FATHeaderSize;
using vlCompoundFile::MaxContainerSize;
using vlCompoundFile::NoPage;

namespace {

constexpr const char* Unit = "vlVirtualFile";

// A precondition with a text of its own.
void Precondition(bool condition, const char* text) {
  if (!condition) throw rtl::EAssertionFailed(text);
}

}  // namespace

// --- TvlVirtualFile ---------------------------------------------------------

TvlVirtualFile::TvlVirtualFile(TvlVirtualDirectory* directory, int32_t entryIndex)
    : compoundFile_(directory->compoundFile_),
      directory_(directory),
      entryIndex_(entryIndex),
      startPage_(EndOfChain),
      size_(-1) {
  DetermineSize();
}

// For a file without a directory entry: start page and size come from the caller, as there is no
// entry to read them from.
TvlVirtualFile::TvlVirtualFile(TvlCompoundFile* compoundFile, int32_t startPage, int64_t size)
    : compoundFile_(compoundFile), directory_(nullptr), entryIndex_(-1), startPage_(startPage), size_(size) {}

// Cached pages are dropped without being written, so changes must be committed or given up before.
TvlVirtualFile::~TvlVirtualFile() { FreeSlots(); }

int32_t TvlVirtualFile::PageSize() const { return compoundFile_->pageSize_; }

// Takes start page and size from the directory entry and forgets the known chain, which may belong
// to an earlier start page. Both values are checked before any member changes.
void TvlVirtualFile::DetermineSize() {
  TvlDirectoryEntry entry;
  directory_->ReadEntry(entryIndex_, entry);
  compoundFile_->CheckIntact(entry.Size >= 0 && entry.Size <= MaxContainerSize &&
                             (entry.StartPage == EndOfChain ||
                              (entry.StartPage >= 0 && entry.StartPage < compoundFile_->GetPageCount())));
  startPage_ = entry.StartPage;
  size_ = entry.Size;
  chain_.clear();
  chainComplete_ = false;
}

// The FAT's size follows from the page count, 4 bytes a page, so it is not stored. For a file with
// an entry, -1 means unknown since ResetCache, and the entry is read again.
int64_t TvlVirtualFile::GetSize() {
  if (IsFATFile()) return FATHeaderSize + 4 * int64_t{compoundFile_->GetPageCount()};
  if (size_ < 0 && HasEntry()) DetermineSize();
  return size_;
}

int32_t TvlVirtualFile::StartPage() {
  if (size_ < 0 && HasEntry()) DetermineSize();
  return startPage_;
}

// Answers the container page that holds page index of this file, or EndOfChain behind the end.
// chain_ is filled only as far as asked: with {5, 6} known, index 3 reads the FAT entries of 6 and
// of its successor. Once chainComplete_ is set, the FAT is not asked again.
int32_t TvlVirtualFile::PageAt(int64_t index) {
  if (index < static_cast<int64_t>(chain_.size())) return chain_[static_cast<size_t>(index)];
  if (chainComplete_) return EndOfChain;
  int32_t start = StartPage();
  if (start < 0) {
    chainComplete_ = true;
    return EndOfChain;
  }
  int32_t pageCount = compoundFile_->GetPageCount();
  if (chain_.empty()) {
    compoundFile_->CheckIntact(start < pageCount);
    chain_.push_back(start);
    if (index == 0) return start;
  }
  // Following the FAT's own chain must never need a part of it that is not
  // known yet; only a damaged FAT asks for that.
  compoundFile_->CheckIntact(!extendingChain_);
  extendingChain_ = true;
  // Clears the flag also when reading the FAT throws; left set, it would make every later
  // extension look like a damaged FAT.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{extendingChain_};
  while (static_cast<int64_t>(chain_.size()) <= index) {
    int32_t next = compoundFile_->GetFATEntry(chain_.back());
    if (next < 0) {
      chainComplete_ = true;
      break;
    }
    // A chain longer than the container has pages runs in a circle.
    compoundFile_->CheckIntact(next < pageCount && static_cast<int64_t>(chain_.size()) < pageCount);
    chain_.push_back(next);
  }
  return index < static_cast<int64_t>(chain_.size()) ? chain_[static_cast<size_t>(index)] : EndOfChain;
}

// No chain reaches INT64_MAX, so PageAt walks to the end and chain_ is complete afterwards.
// Callers that compare chain_.size() with a position depend on that.
int32_t TvlVirtualFile::LastPage() {
  if (PageAt(INT64_MAX) < 0 && chain_.empty()) return EndOfChain;
  return chain_.back();
}

// Cuts the range at the end of the file and copies it piece by piece. With pages of 4096 and
// nothing cached, 10000 bytes from 4000 of a large file with an entry are 96 bytes through a slot,
// two whole pages read directly, and 1712 bytes through a slot, as they are less than half a page.
int32_t TvlVirtualFile::Read(int64_t pos, void* buffer, int32_t count) {
  int64_t size = GetSize();
  Precondition(pos >= 0 && pos <= size, "Reading outside compound file");
  int64_t total = std::min<int64_t>(std::max(count, 0), size - pos);
  const int32_t pageSize = PageSize();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < total) {
    int64_t at = pos + done;
    int32_t offset = static_cast<int32_t>(at % pageSize);
    if (offset == 0 && total - done >= pageSize && FindSlot(at) == nullptr) {
      // Whole pages without a cached copy are current on disk: they go to
      // the caller directly, a run of consecutive pages in one transfer.
      int64_t index = at / pageSize;
      int32_t first = PageAt(index);
      compoundFile_->CheckIntact(first >= 0);
      int32_t run = 1;
      // The run ends at a cached page, whose copy may be newer than the disk, or where the numbers
      // jump: pages 7, 8, 9, 12 give a run of 3.
      while (int64_t{run + 1} * pageSize <= total - done && FindSlot(at + int64_t{run} * pageSize) == nullptr &&
             PageAt(index + run) == first + run)
        ++run;
      compoundFile_->ReadPages(first, run, out + done);
      done += int64_t{run} * pageSize;
      continue;
    }
    int64_t piece = std::min<int64_t>(pageSize - offset, total - done);
    if (piece >= pageSize / 2 && !IsDirectory() && HasEntry() && FindSlot(at) == nullptr) {
      // A large part of a page without a cached copy goes to the caller
      // directly too; small pieces (entries, records) are cached.
      int32_t page = PageAt(at / pageSize);
      compoundFile_->CheckIntact(page >= 0);
      compoundFile_->ReadPagePart(page, offset, static_cast<int32_t>(piece), out + done);
      done += piece;
      continue;
    }
    // The slot is used up before the next one is asked for, since loading another page may reuse
    // it.
    TvlPageSlot* slot = GetPageSlot(false, at);
    std::memcpy(out + done, slot->Data.get() + offset, static_cast<size_t>(piece));
    done += piece;
  }
  return static_cast<int32_t>(done);
}

// A gap behind the end is filled with zeros first: at size 100, a write at 150 adds 50 zero bytes
// and then the data. A null pointer stands for zeros in WriteBytes.
int32_t TvlVirtualFile::Write(int64_t pos, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  Precondition(pos >= 0, "Writing outside compound file.");
  // Written as a subtraction so that a huge pos cannot overflow the sum.
  if (pos > MaxContainerSize - count) compoundFile_->RaiseFull();
  int64_t size = GetSize();
  if (pos > size) WriteBytes(size, nullptr, pos - size);
  WriteBytes(pos, static_cast<const uint8_t*>(buffer), count);
  return count;
}

// Needs pos on a page boundary and at least one page of data. Answers the bytes written, which may
// be fewer than asked; 0 sends the caller through the cache. With pages of 4096 and a size of
// 10000, overwriting at 8192 gives 0, because that page reaches past the end of the file.
int64_t TvlVirtualFile::WriteWholePages(int64_t pos, const uint8_t* data, int64_t count) {
  const int32_t pageSize = PageSize();
  const int64_t index = pos / pageSize;
  int64_t pages = count / pageSize;
  std::vector<int32_t> run;
  if (pos == GetSize()) {
    // Appended: the pages get their numbers now, after those of new pages
    // still cached.
    for (TvlPageSlot* s = newestSlot_; s != nullptr; s = s->Next) {
      if ((s->Flags & fpfNew) != 0) {
        CommitPageSlots(false);
        break;
      }
    }
    LastPage();
    compoundFile_->CheckIntact(static_cast<int64_t>(chain_.size()) == index);
    const size_t keep = chain_.size();
    try {
      for (int64_t k = 0; k < pages; ++k) {
        int32_t page = compoundFile_->AllocatePage(chain_.empty() ? -1 : chain_.back());
        chain_.push_back(page);
        // An empty file gets its start page here; the directory entry learns of it with the next
        // Flush or SetSize.
        if (startPage_ < 0) startPage_ = page;
        run.push_back(page);
      }
    } catch (...) {
      // The pages taken go back: the chain must match the size.
      TruncateChain(static_cast<int64_t>(keep));
      throw;
    }
    chainComplete_ = true;
  } else {
    // Overwritten: the pages without a cached copy, up to the first with one.
    for (int64_t k = 0; k < pages; ++k) {
      const int64_t at = pos + k * pageSize;
      if (at + pageSize > GetSize() || FindSlot(at) != nullptr) break;
      int32_t page = PageAt(index + k);
      compoundFile_->CheckIntact(page >= 0);
      // A page in use moves to a shadow page: its old bytes stay where they
      // are until the commit, and need no journal.
      const int32_t shadow = compoundFile_->AllocateShadowPage(page);
      if (shadow >= 0) {
        const auto link = static_cast<size_t>(index + k);
        // The order matters. The shadow page takes over the old page's successor, then the
        // predecessor is pointed at the shadow, and only then does RetirePage overwrite the old
        // link. For 5, 6, 7 with shadow 20 for page 6: 20 links to 7, 5 links to 20, and 6 joins
        // the retired pages.
        compoundFile_->SetFATEntry(shadow, compoundFile_->GetFATEntry(page));
        if (link == 0) startPage_ = shadow;
        else compoundFile_->SetFATEntry(chain_[link - 1], shadow);
        chain_[link] = shadow;
        compoundFile_->RetirePage(page);
        page = shadow;
      }
      run.push_back(page);
    }
  }
  // Consecutive pages go out in one transfer.
  for (size_t k = 0; k < run.size();) {
    size_t n = 1;
    while (k + n < run.size() && run[k + n] == run[k] + static_cast<int32_t>(n)) ++n;
    compoundFile_->WritePages(run[k], static_cast<int32_t>(n), data + k * pageSize, true);
    k += n;
  }
  const int64_t written = static_cast<int64_t>(run.size()) * pageSize;
  if (pos + written > size_) size_ = pos + written;
  return written;
}

// Writes data, or zeros when data is null, from a pos that is not behind the end. Whole pages of a
// file with an entry skip the cache where they can; the rest is changed in slots and written by a
// later commit.
void TvlVirtualFile::WriteBytes(int64_t pos, const uint8_t* data, int64_t count) {
  const int32_t pageSize = PageSize();
  while (count > 0) {
    int32_t offset = static_cast<int32_t>(pos % pageSize);
    if (offset == 0 && count >= pageSize && data != nullptr && HasEntry() && !IsDirectory() &&
        (pos == GetSize() || FindSlot(pos) == nullptr)) {
      // Whole pages of a file go to the container directly.
      int64_t written = WriteWholePages(pos, data, count);
      if (written > 0) {
        pos += written;
        data += written;
        count -= written;
        continue;
      }
    }
    int64_t piece = std::min<int64_t>(pageSize - offset, count);
    const bool wholePage = offset == 0 && piece == pageSize;
    TvlPageSlot* slot = GetPageSlot(true, pos, wholePage);
    // A slot for a page that is overwritten whole may not have been read.
    if (!wholePage) compoundFile_->SaveBeforeChange(*slot);
    // The slot may change only from here on: SaveBeforeChange takes the old bytes for the journal
    // from it.
    if (data != nullptr) {
      std::memcpy(slot->Data.get() + offset, data, static_cast<size_t>(piece));
      data += piece;
    } else {
      std::memset(slot->Data.get() + offset, 0, static_cast<size_t>(piece));
    }
    slot->Flags |= fpfModified;
    pos += piece;
    count -= piece;
    // The size grows with each piece, so the next one starts at the end again and GetPageSlot
    // gives it a new page.
    if (!IsFATFile() && pos > size_) size_ = pos;
  }
}

// Finds or loads the slot that covers pos. A pos equal to the size needs a new page only on a page
// boundary: with pages of 4096, size 5000 still uses the page at 4096, while size 8192 adds one.
// wholePage promises that the caller overwrites the entire page, which is then not read.
TvlPageSlot* TvlVirtualFile::GetPageSlot(bool forWrite, int64_t pos, bool wholePage) {
  int64_t size = GetSize();
  rtl::Assert(pos >= 0 && pos <= size, Unit);
  const int32_t pageSize = PageSize();
  if (pos == size && pos % pageSize == 0) {
    if (!forWrite) throw rtl::EInOutError("Invalid file position.");
    // The FAT grows by whole pages of its own (GrowFAT), never here.
    rtl::Assert(!IsFATFile(), Unit);
    // Gives a new page still cached its number and empties the cache except for locked slots. So
    // at most one slot is new at a time, and CommitSlot can rely on its place right behind the
    // chain.
    CommitPageSlots(true);
    // The new page goes to the end of the chain, so the chain must end
    // here; one that is longer or shorter than the size says (a damaged
    // container) would get the page at a wrong position.
    LastPage();
    compoundFile_->CheckIntact(static_cast<int64_t>(chain_.size()) * pageSize == pos);
    return LoadPageSlot(EndOfChain, pos);
  }
  if (TvlPageSlot* slot = FindSlot(pos)) return slot;
  int32_t page = PageAt(pos / pageSize);
  compoundFile_->CheckIntact(page >= 0);  // the chain ends before the size
  return LoadPageSlot(page, pos - pos % pageSize, !wholePage);
}

// With readPage false and a real page number, the slot's bytes are undefined until the caller
// fills them. A negative pageNo makes a zeroed new page that gets its number in CommitSlot.
TvlPageSlot* TvlVirtualFile::LoadPageSlot(int32_t pageNo, int64_t pos, bool readPage) {
  const int32_t pageSize = PageSize();
  int64_t limit = std::max<int64_t>(MinCachedPages, MaxCachedBytes / pageSize);
  TvlPageSlot* slot = slotCount_ >= limit ? ReuseOldestSlot() : nullptr;
  if (slot == nullptr) {
    slot = new TvlPageSlot;
    slot->Data.reset(new uint8_t[static_cast<size_t>(pageSize)]);
    ++slotCount_;
  }
  slot->PageNo = pageNo;
  slot->Position = pos;
  slot->Flags = 0;
  InsertPageSlot(slot);
  if (pageNo >= 0) {
    if (readPage) {
      try {
        compoundFile_->LoadPage(*slot);
      } catch (...) {
        // The slot is listed already; left there, it would answer later reads with bytes that were
        // not read.
        ReleaseSlot(slot);
        throw;
      }
    }
  } else {
    slot->Flags = fpfNew;
    std::memset(slot->Data.get(), 0, static_cast<size_t>(pageSize));
  }
  return slot;
}

// Takes an unlocked, unmodified slot out of the list for another page, or answers nullptr, and the
// cache then grows past its limit. Oldest means loaded longest ago: FindSlot does not move a slot
// it finds.
TvlPageSlot* TvlVirtualFile::ReuseOldestSlot() {
  // While this file commits, its list is being walked: let it grow.
  if (committing_) return nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    for (TvlPageSlot* s = oldestSlot_; s != nullptr; s = s->Previous) {
      if ((s->Flags & fpfLocked) == 0 && !s->IsDirty()) {
        ExtractPageSlot(s);
        return s;
      }
    }
    // Every slot is modified: write them (modified pages exist only while
    // this process holds the write lock) and take the oldest.
    if (pass > 0 || compoundFile_->physicalLock_ != vlCompoundFile::pltWrite) break;
    CommitPageSlots(false);
  }
  return nullptr;
}

// Next leads to older slots and Previous to newer ones. The index key is the page's place in the
// file, not its container page: position 8192 with pages of 4096 has key 2.
void TvlVirtualFile::InsertPageSlot(TvlPageSlot* slot) {
  slot->Previous = nullptr;
  slot->Next = newestSlot_;
  if (newestSlot_ != nullptr) newestSlot_->Previous = slot;
  newestSlot_ = slot;
  if (oldestSlot_ == nullptr) oldestSlot_ = slot;
  slotIndex_[slot->Position / PageSize()] = slot;
}

// Unlinks the slot but keeps it allocated and counted, for reuse or for ReleaseSlot. Position must
// still be the old one, as it finds the index entry.
void TvlVirtualFile::ExtractPageSlot(TvlPageSlot* slot) {
  if (slot->Previous != nullptr) slot->Previous->Next = slot->Next;
  else newestSlot_ = slot->Next;
  if (slot->Next != nullptr) slot->Next->Previous = slot->Previous;
  else oldestSlot_ = slot->Previous;
  slot->Previous = slot->Next = nullptr;
  // FindSlot looks here before the index, so a pointer left behind would give out a slot that is
  // deleted or holds another page.
  for (TvlPageSlot*& recent : recentSlots_)
    if (recent == slot) recent = nullptr;
  auto it = slotIndex_.find(slot->Position / PageSize());
  if (it != slotIndex_.end() && it->second == slot) slotIndex_.erase(it);
}

// Tries the last two slots found through the index first, then the index itself. With pages of
// 4096, pos 9000 looks for start 8192, key 2.
TvlPageSlot* TvlVirtualFile::FindSlot(int64_t pos) const {
  if (slotIndex_.empty()) return nullptr;  // a file read or written whole pages at a time
  const int32_t pageSize = compoundFile_->pageSize_;
  const int64_t start = pos - pos % pageSize;
  for (TvlPageSlot* slot : recentSlots_)
    if (slot != nullptr && slot->Position == start) return slot;
  auto it = slotIndex_.find(pos / pageSize);
  if (it == slotIndex_.end()) return nullptr;
  recentSlots_[1] = recentSlots_[0];
  recentSlots_[0] = it->second;
  return it->second;
}

void TvlVirtualFile::ReleaseSlot(TvlPageSlot* slot) {
  ExtractPageSlot(slot);
  delete slot;
  --slotCount_;
}

void TvlVirtualFile::FreeSlots() {
  while (newestSlot_ != nullptr) ReleaseSlot(newestSlot_);
}

bool TvlVirtualFile::HasDirtySlots() const {
  for (TvlPageSlot* s = newestSlot_; s != nullptr; s = s->Next)
    if (s->IsDirty()) return true;
  return false;
}

// Writes modified slots from oldest to newest; a slot loaded meanwhile joins at the newest end,
// where the walk still reaches it. While committing_ is set, ReuseOldestSlot takes no slot out of
// the list. With discard, all but the locked slots are then freed.
void TvlVirtualFile::CommitPageSlots(bool discard) {
  rtl::Assert(!committing_, Unit);
  committing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{committing_};
  for (TvlPageSlot* s = oldestSlot_; s != nullptr; s = s->Previous)
    if (s->IsDirty()) CommitSlot(s);
  if (discard) {
    for (TvlPageSlot* s = newestSlot_; s != nullptr;) {
      TvlPageSlot* older = s->Next;
      if ((s->Flags & fpfLocked) == 0) ReleaseSlot(s);
      s = older;
    }
  }
}

void TvlVirtualFile::CommitSlot(TvlPageSlot* slot) {
  if ((slot->Flags & fpfNew) != 0) {
    rtl::Assert(slot->PageNo == EndOfChain, Unit);
    int32_t last = LastPage();
    // Only the page at the end of the chain can be new.
    rtl::Assert(slot->Position == static_cast<int64_t>(chain_.size()) * PageSize(), Unit);
    int32_t page = compoundFile_->AllocatePage(last);
    // Number, flags and chain are settled before the write. If the write throws, the slot is an
    // ordinary modified page, and another commit does not allocate a second page for it.
    slot->PageNo = page;
    slot->Flags = static_cast<TvlFilePageFlags>((slot->Flags & ~fpfNew) | fpfModified);
    chain_.push_back(page);
    chainComplete_ = true;
    if (startPage_ < 0) startPage_ = page;
  }
  compoundFile_->WritePage(*slot);
  slot->Flags = static_cast<TvlFilePageFlags>(slot->Flags & ~fpfModified);
}

// Growing writes zeros; shrinking gives whole pages back. Bytes behind the new end in the last
// page kept stay as they are, since a later growth overwrites them with zeros or data.
void TvlVirtualFile::SetSize(int64_t newSize) {
  rtl::Assert(!IsFATFile() && newSize >= 0, Unit);
  if (newSize > MaxContainerSize) compoundFile_->RaiseFull();
  int64_t oldSize = GetSize();
  if (newSize > oldSize) {
    WriteBytes(oldSize, nullptr, newSize - oldSize);
  } else if (newSize < oldSize) {
    const int32_t pageSize = PageSize();
    // Rounded up to whole pages: with pages of 4096, a size of 5000 keeps 2 and a size of 0 keeps
    // none.
    int64_t keep = (newSize + pageSize - 1) / pageSize;
    // Cached copies of the pages given back must neither be written later
    // (the pages belong to the free list now) nor answer later reads.
    for (TvlPageSlot* s = newestSlot_; s != nullptr;) {
      TvlPageSlot* older = s->Next;
      if (s->Position >= keep * pageSize) ReleaseSlot(s);
      s = older;
    }
    TruncateChain(keep);
    size_ = newSize;
  }
  // A first page that is still only cached has no number yet; the entry then gets its start page
  // with Flush.
  if (HasEntry()) directory_->UpdateEntry(entryIndex_, StartPage(), size_);
  compoundFile_->rootDirectory_->Flush();
}

// Keeps the first keep pages and frees the rest. For 5, 6, 7 and keep 1, page 5 becomes the end
// and the chain from 6 goes to the free list. The cut comes first, because freeing links the tail
// to the old free list and this file would otherwise run on into it.
void TvlVirtualFile::TruncateChain(int64_t keep) {
  if (LastPage() < 0 || keep >= static_cast<int64_t>(chain_.size())) return;
  int32_t first = chain_[static_cast<size_t>(keep)];
  if (keep > 0) {
    int32_t predecessor = chain_[static_cast<size_t>(keep - 1)];
    if (compoundFile_->GetFATEntry(predecessor) != first) throw rtl::EInOutError("Page is not part of file.");
    compoundFile_->SetFATEntry(predecessor, EndOfChain);
  } else {
    startPage_ = EndOfChain;
  }
  chain_.resize(static_cast<size_t>(keep));
  compoundFile_->AddPagesToFreeList(first);
  compoundFile_->TrimFreePages();
}

void TvlVirtualFile::Flush() {
  if (HasEntry()) {
    // Unknown since the cache was last discarded: unchanged, and its entry
    // may be gone (another process deleted it, or a failed commit lost it).
    if (size_ < 0) return;
    if (!committing_) CommitPageSlots(false);
    // Only after the commit, which may have given the first page its number.
    directory_->UpdateEntry(entryIndex_, StartPage(), GetSize());
  } else if (IsFATFile()) {
    CommitPageSlots(false);
  } else {
    compoundFile_->SetRootDirSize(static_cast<int32_t>(GetSize()));
    CommitPageSlots(false);
  }
}

void TvlVirtualFile::Rename(const std::string& newName) {
  rtl::Assert(HasEntry(), Unit);
  TvlDirectoryEntry entry;
  directory_->ReadEntry(entryIndex_, entry);
  entry.SetName(newName);
  directory_->WriteEntry(entryIndex_, entry);
}

// Forgets cached pages without writing them, modified ones included. A locked slot stays but loses
// its other flags. For a file with an entry the size becomes unknown, so size and start page are
// read again on next use.
void TvlVirtualFile::ResetCache() {
  for (TvlPageSlot* s = newestSlot_; s != nullptr;) {
    TvlPageSlot* older = s->Next;
    if ((s->Flags & fpfLocked) != 0) s->Flags = fpfLocked;
    else ReleaseSlot(s);
    s = older;
  }
  chain_.clear();
  chainComplete_ = false;
  if (HasEntry()) size_ = -1;
}

// For a cache that must hold no changes: every slot is checked before the first is dropped.
// AbandonBuffers drops changes as well.
void TvlVirtualFile::DiscardBuffers() {
  for (TvlPageSlot* s = newestSlot_; s != nullptr; s = s->Next)
    Precondition(!s->IsDirty(), "Discarding uncommitted page");
  ResetCache();
}

void TvlVirtualFile::AbandonBuffers() { ResetCache(); }

// Reads page 0 anew even when it is cached. Locked, it survives reuse and discarding, which the
// header access needs: ReadHeaderField and WriteHeaderField expect to find it in the FAT's cache.
void TvlVirtualFile::LoadLockedPage0() {
  TvlPageSlot* slot = FindSlot(0);
  if (slot == nullptr) slot = LoadPageSlot(0, 0, false);
  compoundFile_->LoadPage(*slot);
  slot->Flags = fpfLocked;
}

// --- TvlVirtualDirectory ----------------------------------------------------

void TvlVirtualDirectory::ReadEntry(int32_t index, TvlDirectoryEntry& entry) {
  int64_t pos = int64_t{index} * DirectoryEntrySize;
  compoundFile_->CheckIntact(index >= 0 && pos + DirectoryEntrySize <= GetSize());
  Read(pos, &entry, DirectoryEntrySize);
}

// Keeps the name index in step: the old name leaves before the write and the new one enters after
// it. If a step fails, the index is dropped and the next search rebuilds it from the entries. An
// index equal to EntryCount appends an entry.
void TvlVirtualDirectory::WriteEntry(int32_t index, const TvlDirectoryEntry& entry) {
  try {
    if (indexed_) UnindexEntry(index);
    Write(int64_t{index} * DirectoryEntrySize, &entry, DirectoryEntrySize);
    if (indexed_) IndexEntry(index, entry);
  } catch (...) {
    indexed_ = false;
    throw;
  }
}

int32_t TvlVirtualDirectory::EntryCount() { return static_cast<int32_t>(GetSize() / DirectoryEntrySize); }

void TvlVirtualDirectory::BuildNameIndex() {
  names_.clear();
  entryNames_.clear();
  freeEntries_.clear();
  duplicates_ = false;
  int32_t count = EntryCount();
  entryNames_.reserve(static_cast<size_t>(count));
  TvlDirectoryEntry entry;
  for (int32_t i = 0; i < count; ++i) {
    ReadEntry(i, entry);
    IndexEntry(i, entry);
  }
  // Set last, so a build that fails halfway is not taken for a complete index.
  indexed_ = true;
}

// Names are keyed in upper case, so a search ignores case. names_ leads to the lowest entry with a
// name; entryNames_ holds the key of each entry, empty for a free one.
void TvlVirtualDirectory::IndexEntry(int32_t index, const TvlDirectoryEntry& entry) {
  auto at = static_cast<size_t>(index);
  if (entryNames_.size() <= at) entryNames_.resize(at + 1);
  if (entry.IsFree()) {
    entryNames_[at].clear();
    freeEntries_.insert(index);
    return;
  }
  std::string key = QlnString::ToUpperL(entry.GetName());
  auto [it, inserted] = names_.try_emplace(key, index);
  if (!inserted) {
    duplicates_ = true;  // only a damaged directory holds a name twice
    it->second = std::min(it->second, index);
  }
  entryNames_[at] = std::move(key);
}

// Works from the remembered key, as the entry itself may be about to change. With the same name in
// entries 3 and 8, removing 3 makes 8 the one found, while removing 8 leaves 3 in place.
void TvlVirtualDirectory::UnindexEntry(int32_t index) {
  auto at = static_cast<size_t>(index);
  if (at >= entryNames_.size()) return;
  std::string key = std::move(entryNames_[at]);
  entryNames_[at].clear();
  if (key.empty()) {
    freeEntries_.erase(index);
    return;
  }
  auto it = names_.find(key);
  if (it == names_.end() || it->second != index) return;
  names_.erase(it);
  if (!duplicates_) return;
  for (size_t i = 0; i < entryNames_.size(); ++i) {
    if (entryNames_[i] == key) {
      names_.emplace(key, static_cast<int32_t>(i));
      return;
    }
  }
}

// The index goes with the pages it was built from, since the entries may differ when they are read
// again.
void TvlVirtualDirectory::ResetCache() {
  TvlVirtualFile::ResetCache();
  indexed_ = false;
  names_.clear();
  entryNames_.clear();
  freeEntries_.clear();
}

int32_t TvlVirtualDirectory::FindName(const std::string& name) {
  // A name longer than the entry's field cannot be stored, so there is nothing to search for.
  if (name.empty() || name.size() > sizeof(TvlDirectoryEntry::Name)) return -1;
  if (!indexed_) BuildNameIndex();
  auto it = names_.find(QlnString::ToUpperL(name));
  return it == names_.end() ? -1 : it->second;
}

// Answers the first match at or after from, or -1; passing the result plus 1 continues a listing.
// An empty pattern finds free entries, one that starts with '*' finds used ones whatever follows
// the star, and any other is a plain name.
int32_t TvlVirtualDirectory::FindEntry(const std::string& pattern, int32_t from) {
  if (!indexed_) BuildNameIndex();
  from = std::max(from, 0);
  if (pattern.empty()) {
    auto it = freeEntries_.lower_bound(from);
    return it == freeEntries_.end() ? -1 : *it;
  }
  if (pattern[0] == '*') {
    for (size_t i = static_cast<size_t>(from); i < entryNames_.size(); ++i)
      if (!entryNames_[i].empty()) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t index = FindName(pattern);
  return index >= from ? index : -1;
}

int32_t TvlVirtualDirectory::InsertVirtualFile(const std::string& name, vlCompoundFile::TvlDirectoryEntryFlags flags,
                                               int32_t startPage) {
  // For a name that fits, this search also builds the index, which freeEntries_ below depends on.
  rtl::Assert(FindName(name) < 0, Unit);
  // The lowest free entry is used again before the directory grows.
  int32_t index = freeEntries_.empty() ? EntryCount() : *freeEntries_.begin();
  TvlDirectoryEntry entry{};
  entry.SetName(name);
  entry.Flags = flags;
  entry.Size = 0;
  entry.Created = entry.Modified = rtl::Now();
  entry.StartPage = startPage;
  WriteEntry(index, entry);
  return index;
}

// Clears the entry in place, so the indices of the other entries stay valid and this one can be
// used again. The file's pages are not given back here.
void TvlVirtualDirectory::DeleteVirtualFile(const std::string& name) {
  int32_t index = FindName(name);
  if (index < 0) throw rtl::EInOutError(rtl::Format("File %s not found.", {name}));
  TvlDirectoryEntry entry;
  ReadEntry(index, entry);
  entry.SetName("");
  entry.Flags = 0;
  entry.Size = 0;
  entry.StartPage = NoPage;
  WriteEntry(index, entry);
}

void TvlVirtualDirectory::UpdateEntry(int32_t index, int32_t startPage, int64_t size) {
  TvlDirectoryEntry entry;
  ReadEntry(index, entry);
  // Flushing an unchanged file thus neither modifies the directory nor moves its modification
  // time.
  if (entry.StartPage == startPage && entry.Size == size) return;
  entry.StartPage = startPage;
  entry.Size = size;
  entry.Modified = rtl::Now();
  WriteEntry(index, entry);
}

bool TvlVirtualDirectory::IsEmpty() { return FindEntry("*", 0) < 0; }

}  // namespace vlVirtualFile
