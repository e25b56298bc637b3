// The container: the header's fields, the FAT and the pages (allocation,
// shadow pages, reading and writing, the journal).
#include "foundation/vlCompoundFile.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/vlCompoundFileInternal.h"

namespace vlCompoundFile {

using namespace Internal;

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
  int32_t value = 0;
  // An entry never crosses a page (the FAT's header area and the page sizes
  // are multiples of 4): one in a cached page of the FAT is read in place,
  // which walking a long chain does for every page.
  if (const TvlPageSlot* slot = fatFile_->FindSlot(pos)) {
    std::memcpy(&value, slot->Data.get() + pos % pageSize_, 4);
    return value;
  }
  // A FAT that does not hold the whole entry (a damaged container) gives no
  // link.
  CheckIntact(fatFile_->Read(pos, &value, 4) == 4);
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

bool TvlCompoundFile::WalkFreeList(std::vector<uint8_t>& listed, std::vector<int32_t>* pages) {
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  const int32_t pageCount = GetPageCount();
  listed.assign(static_cast<size_t>(pageCount), 0);
  // The entries of a FAT page that the cache holds are read in place, the
  // page found once for all its entries (slot: nullptr when not known).
  const TvlPageSlot* slot = nullptr;
  for (int32_t page = GetFirstFreePage(); page >= 0;) {
    // Pages 0 and 1 start the FAT and the root directory; a page met twice
    // means a list that runs in a circle.
    if (page < 2 || page >= pageCount || listed[page]) return false;
    listed[page] = 1;
    if (pages != nullptr) pages->push_back(page);
    const int64_t pos = FATHeaderSize + 4 * int64_t{page};
    if (slot == nullptr || pos < slot->Position || pos >= slot->Position + pageSize_) slot = fatFile_->FindSlot(pos);
    if (slot != nullptr) {
      std::memcpy(&page, slot->Data.get() + (pos - slot->Position), 4);
    } else {
      // Reading may load pages and let others go.
      page = GetFATEntry(page);
    }
  }
  return true;
}

std::vector<uint8_t> TvlCompoundFile::FreePageMap() {
  std::vector<uint8_t> listed;
  CheckIntact(WalkFreeList(listed, nullptr));
  freeListChecked_ = true;
  return listed;
}

void TvlCompoundFile::NoteFreePages() {
  if (physicalLock_ != pltWrite || journal_.FreePagesKnown()) return;
  // The list as the access found it; a damaged one frees no page from
  // being saved. A sound one needs no check again under this lock.
  std::vector<int32_t> pages;
  std::vector<uint8_t> listed;
  if (WalkFreeList(listed, &pages)) freeListChecked_ = true;
  else pages.clear();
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

}  // namespace vlCompoundFile
