#include "QlnBTree.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "QlnResult.h"
#include "platform/RtlExceptions.h"
#include "platform/WinFiles.h"

namespace QlnBTree {

static_assert(std::endian::native == std::endian::little, "the file layout is read in place");

namespace {

constexpr const char* kUnit = "QlnBTree";

// The process-wide list of open trees, newest first.
TQlnBTree* openTrees = nullptr;

// The bytes of cached pages of all trees, and their bound.
uint64_t processCachedBytes = 0;
uint64_t processCacheLimit = uint64_t{256} << 20;

// Counts the pages coming to the newest end of a tree's list, so that the
// oldest of several trees' lists can be told (see Victim).
uint64_t pageClock = 0;

const QlnStream::TQlnLowFileRights kNewFileRights{QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                  QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup};

uint16_t MinItemsFor(uint16_t pageSize, uint16_t itemSize) {
  return pageSize < 4 || itemSize == 0 ? 0 : static_cast<uint16_t>(((pageSize - 4) / itemSize) / 2);
}

}  // namespace

// The state of a build: per level (0 = the leaves) the page being filled
// and its left neighbour, which stays in memory until the page being filled
// is full, so that the last two pages of a level can share their items.
struct TQlnBTree::TBuild {
  struct TLevel {
    std::unique_ptr<uint8_t[]> Current;
    std::unique_ptr<uint8_t[]> Previous;
    uint16_t CurrentPage = 0;   // 0 while not numbered: the first page of the top level
    uint16_t PreviousPage = 0;  // 0: no left neighbour held
  };
  std::vector<TLevel> Levels;
  std::unique_ptr<uint8_t[]> LastKey;
  std::unique_ptr<uint8_t[]> Item;
  uint32_t Keys = 0;
  uint16_t NextPage = 2;  // page 1 becomes the root
  bool Failed = false;
  // The order of the build's keys, prepared once for the whole build.
  TQlnBTreeLess::TPrepared Less;
};

// ---------------------------------------------------------------------------
// Construction and the list of open trees

TQlnBTree::TQlnBTree(vlFileSystem::TvlFileSystem* fileSystem)
    : stream_(std::make_unique<QlnStream::TQlnLowFile>(fileSystem)),
      allowance_(std::make_shared<TQlnPageAllowance>()) {
  allowance_->trees_.push_back(this);
  allowance_->bytes_ = cacheBytes_;
}

TQlnBTree::TQlnBTree(const TQlnBTree& source, vlFileSystem::TvlFileSystem* fileSystem)
    : TQlnBTree(fileSystem) {
  HeaderWrite = source.HeaderWrite;
}

TQlnBTree::~TQlnBTree() {
  Unregister();
  QlnResult::Discard(stream_->Close(), "a tree freed without its Close writes nothing");
  DropCache();
  LeaveAllowance();
}

void TQlnBTree::LeaveAllowance() {
  std::erase(allowance_->trees_, this);
  allowance_->bytes_ -= cacheBytes_;
  allowance_->cached_ -= cachedBytes_;
}

void TQlnBTree::JoinAllowance(const std::shared_ptr<TQlnPageAllowance>& allowance) {
  if (allowance == allowance_) return;
  LeaveAllowance();
  allowance_ = allowance;
  allowance_->trees_.push_back(this);
  allowance_->bytes_ += cacheBytes_;
  allowance_->cached_ += cachedBytes_;
}

void TQlnBTree::CountCached(int64_t bytes) {
  cachedBytes_ += static_cast<uint64_t>(bytes);
  allowance_->cached_ += static_cast<uint64_t>(bytes);
  processCachedBytes += static_cast<uint64_t>(bytes);
}

void TQlnBTree::SetProcessCacheLimit(uint64_t bytes) { processCacheLimit = bytes; }
uint64_t TQlnBTree::ProcessCacheLimit() { return processCacheLimit; }
uint64_t TQlnBTree::ProcessCachedBytes() { return processCachedBytes; }

bool TQlnBTree::ProcessFull() const { return processCachedBytes + header_.PageSize > processCacheLimit; }

void TQlnBTree::Register() {
  nextOpen_ = openTrees;
  openTrees = this;
}

void TQlnBTree::Unregister() {
  for (TQlnBTree** link = &openTrees; *link != nullptr; link = &(*link)->nextOpen_) {
    if (*link == this) {
      *link = nextOpen_;
      nextOpen_ = nullptr;
      return;
    }
  }
}

void TQlnBTree::ReleaseOtherTrees(const TQlnBTree* except) {
  for (TQlnBTree* tree = openTrees; tree != nullptr; tree = tree->nextOpen_) {
    if (tree == except || tree->cacheReleased_) continue;
    if (tree->ClearPath() != 0) return;
  }
}

void ReleaseTrees() { TQlnBTree::ReleaseOtherTrees(nullptr); }

std::unique_ptr<uint8_t[]> TQlnBTree::AllocateBuffer(size_t size) {
  try {
    return std::unique_ptr<uint8_t[]>(new uint8_t[size]());
  } catch (const std::bad_alloc&) {
  }
  ReleaseOtherTrees(this);
  try {
    return std::unique_ptr<uint8_t[]>(new uint8_t[size]());
  } catch (const std::bad_alloc&) {
    throw rtl::EOutOfMemory("Out of memory");
  }
}

// ---------------------------------------------------------------------------
// Header and file

uint16_t TQlnBTree::MaxPages() const {
  if (header_.PageSize == 0) return 0;
  return static_cast<uint16_t>(std::min<int32_t>(65535, INT32_MAX / header_.PageSize - 1));
}

bool TQlnBTree::HeaderFits(uint16_t userSize) const {
  return userSize <= MaxUserSize && HeaderSize + userSize + 2 <= header_.PageSize;
}

void TQlnBTree::InitSizes(uint16_t pageSize, uint16_t keySize) {
  header_.PageSize = pageSize;
  header_.KeySize = keySize;
  header_.ItemSize = static_cast<uint16_t>(keySize + 2);
  header_.MinItems = MinItemsFor(pageSize, header_.ItemSize);
  header_.MaxItems = static_cast<uint16_t>(2 * header_.MinItems);
}

int16_t TQlnBTree::StreamFailed(int16_t streamResult) {
  ResultCode = static_cast<int16_t>(-streamResult);
  return ResultCode;
}

void TQlnBTree::DropCache() {
  ForgetLeaves();
  for (TCacheSlot& slot : cache_) {
    slot.Buffer.reset();
    slot.Data = nullptr;
    slot.Cached = nullptr;
    slot.Page = 0;
    slot.Changed = false;
  }
  pages_.clear();
  changedPages_.clear();
  newest_ = oldest_ = nullptr;
  pageCount_ = 0;
  heldPages_ = 0;
  CountCached(-static_cast<int64_t>(cachedBytes_));
  pagesChanged_ = false;
  cacheReleased_ = true;
  headerOnDisk_ = false;
  writtenHere_.clear();
}

void TQlnBTree::HeaderIsOnDisk() {
  diskHeader_ = header_;
  diskFreeHead_ = freeHead_;
  headerOnDisk_ = true;
}

void TQlnBTree::FileChanged() { DropCache(); }

int16_t TQlnBTree::SetCacheSize(uint32_t bytes) {
  ResultCode = 0;
  allowance_->bytes_ = allowance_->bytes_ - cacheBytes_ + bytes;
  cacheBytes_ = bytes;
  // A smaller allowance gives back its oldest pages at once.
  return TrimCache() ? int16_t{0} : ResultCode;
}

bool TQlnBTree::TrimCache() {
  while (OverAllowance() || processCachedBytes > processCacheLimit) {
    TQlnBTree* owner = nullptr;
    TCachedPage* victim = Victim(owner);
    if (victim == nullptr) {
      if (!ReleasePath()) break;
      continue;
    }
    if (victim->Changed && !WriteVictim(*owner, *victim)) return false;
    owner->Forget(victim);
  }
  return true;
}

bool TQlnBTree::WriteVictim(TQlnBTree& owner, TCachedPage& p) {
  if (&owner == this) return WriteCached(p);
  const int16_t code = owner.ResultCode;
  const bool written = owner.WriteCached(p);
  if (!written) ResultCode = owner.ResultCode;
  owner.ResultCode = code;
  return written;
}

TQlnBTree::TChangeScope::~TChangeScope() {
  tree_.holding_ = false;
  tree_.stepLeaf_ = 0;
  // A page that cannot go out now stays cached and changed: the next
  // write-back writes it or answers the failure.
  const int16_t code = tree_.ResultCode;
  tree_.TrimCache();
  tree_.ResultCode = code;
}

void TQlnBTree::AllocateItems() {
  for (auto& item : items_) item = AllocateBuffer(header_.ItemSize);
  ForgetLeaves();
  leafKeys_ = AllocateBuffer(size_t{2} * kLeafMemos * header_.KeySize);
  uint8_t* bound = leafKeys_.get();
  for (TLeafMemo& leaf : leaves_) {
    leaf.Lower = bound;
    leaf.Upper = bound + header_.KeySize;
    bound += 2 * header_.KeySize;
  }
}

int16_t TQlnBTree::NewFile(const std::string& name, uint16_t pageSize, TQlnBTreeLess compare,
                           void* userBlock, uint16_t userSize, uint8_t mode, uint16_t keySize) {
  rtl::Assert(!open_, kUnit);
  ResultCode = 0;
  DropCache();
  header_.Depth = 0;
  pageKey_ = 0;
  InitSizes(pageSize, keySize);
  if (keySize == 0 || keySize > 65533 || header_.MinItems == 0 || !HeaderFits(userSize)) {
    ResultCode = btrTooSmall;
    return ResultCode;
  }
  if (int16_t r = stream_->Rewrite(name, mode, kNewFileRights); r != 0) return StreamFailed(r);
  header_.PageCount = 0;
  freeHead_ = 0;
  compare_ = std::move(compare);
  less_ = compare_.Plain();
  userBlock_ = userBlock;
  AllocateItems();
  int16_t r = stream_->Cut(header_.PageSize);
  if (r == 0) r = stream_->WriteNBytes(0, HeaderSize, &header_, 0);
  if (r == 0 && userSize > 0) r = stream_->WriteNBytes(HeaderSize, userSize, userBlock, 0);
  if (r == 0) r = stream_->WriteNBytes(header_.PageSize - 2, 2, &freeHead_, 0);
  if (r != 0) {
    StreamFailed(r);
    QlnResult::Discard(stream_->Close(), QlnResult::EarlierFailure);
    return ResultCode;
  }
  HeaderIsOnDisk();
  leafHits_ = 0;
  pagesChecked_ = 0;
  Register();
  open_ = true;
  return 0;
}

int16_t TQlnBTree::Open(const std::string& name, TQlnBTreeLess compare, void* userBlock,
                        uint16_t userSize, uint8_t mode) {
  rtl::Assert(!open_, kUnit);
  ResultCode = 0;
  if (int16_t r = stream_->Reset(name, mode); r != 0) return StreamFailed(r);
  DropCache();
  header_ = TBTreeHeader{};
  if (Update(userBlock, userSize, 0) != 0) {
    QlnResult::Discard(stream_->Close(), QlnResult::EarlierFailure);
    return ResultCode;
  }
  if (FileLength() != 0) {
    QlnResult::Discard(stream_->Close(), QlnResult::EarlierFailure);
    return ResultCode;
  }
  AllocateItems();
  compare_ = std::move(compare);
  less_ = compare_.Plain();
  userBlock_ = userBlock;
  pageKey_ = 0;
  leafHits_ = 0;
  pagesChecked_ = 0;
  Register();
  open_ = true;
  return 0;
}

int16_t TQlnBTree::Lengthen(const std::string& name, void* userBlock, uint16_t userSize, uint8_t mode) {
  rtl::Assert(!open_, kUnit);
  ResultCode = 0;
  if (int16_t r = stream_->Reset(name, mode); r != 0) return StreamFailed(r);
  DropCache();
  header_ = TBTreeHeader{};
  if (Update(userBlock, userSize, 0) == 0 && FileLength() == btrDamaged) {
    // The last page written makes the file long enough; the gap reads as
    // zeros.
    ResultCode = 0;
    const std::vector<uint8_t> zeros(header_.PageSize, 0);
    if (int16_t r = stream_->WriteNBytes(PageOffset(header_.PageCount), header_.PageSize, zeros.data(), 0); r != 0)
      StreamFailed(r);
  }
  if (const int16_t r = stream_->Close(); r != 0 && ResultCode == 0) StreamFailed(r);
  return ResultCode;
}

int16_t TQlnBTree::FileLength() {
  ResultCode = 0;
  if (header_.PageCount == 0) return 0;
  const int32_t size = stream_->Size();
  if (size < 0) return StreamFailed(static_cast<int16_t>(size));
  if (int64_t{size} < (int64_t{header_.PageCount} + 1) * header_.PageSize) ResultCode = btrDamaged;
  return ResultCode;
}

int16_t TQlnBTree::Update(void* userBlock, uint16_t userSize, uint16_t offset) {
  rtl::Assert(offset <= userSize, kUnit);
  ResultCode = 0;
  DropCache();
  // Read into scratch first: a header that cannot be right changes nothing.
  TBTreeHeader h{};
  std::vector<uint8_t> user(userSize - offset);
  int16_t r;
  if (offset == 0) {
    std::vector<uint8_t> block(HeaderSize + userSize);
    r = stream_->ReadNBytes(0, static_cast<uint16_t>(block.size()), block.data(), 0);
    if (r == 0) {
      std::memcpy(&h, block.data(), HeaderSize);
      std::copy(block.begin() + HeaderSize, block.end(), user.begin());
    }
  } else {
    r = stream_->ReadNBytes(0, HeaderSize, &h, 0);
    if (r == 0 && !user.empty())
      r = stream_->ReadNBytes(HeaderSize + offset, static_cast<uint16_t>(user.size()), user.data(), 0);
  }
  if (r != 0) return StreamFailed(r);

  const TBTreeHeader previous = header_;
  header_ = h;
  bool valid = h.KeySize >= 1 && h.KeySize <= 65533 && h.ItemSize == h.KeySize + 2 &&
               h.MinItems >= 1 && h.MinItems == MinItemsFor(h.PageSize, h.ItemSize) &&
               h.MaxItems == 2 * h.MinItems && HeaderFits(userSize) && h.Depth <= MaxLevels &&
               h.PageCount <= MaxPages() && h.Depth <= h.PageCount;
  uint16_t freeHead = 0;
  if (valid) {
    if (r = stream_->ReadNBytes(h.PageSize - 2, 2, &freeHead, 0); r != 0) {
      header_ = previous;
      return StreamFailed(r);
    }
    valid = freeHead <= h.PageCount;
  }
  if (!valid) {
    header_ = previous;
    ResultCode = btrBadHeader;
    return ResultCode;
  }
  freeHead_ = freeHead;
  HeaderIsOnDisk();
  if (!user.empty()) std::memcpy(static_cast<uint8_t*>(userBlock) + offset, user.data(), user.size());
  if (open_ && previous.ItemSize != h.ItemSize) AllocateItems();
  return 0;
}

int16_t TQlnBTree::FlushHeader() {
  // Unknown until both bytes runs are written: a write that fails part-way
  // leaves the file holding either.
  headerOnDisk_ = false;
  int16_t r = stream_->WriteNBytes(0, HeaderSize, &header_, 0);
  if (r == 0) r = stream_->WriteNBytes(header_.PageSize - 2, 2, &freeHead_, 0);
  if (r != 0) return StreamFailed(r);
  HeaderIsOnDisk();
  return 0;
}

int16_t TQlnBTree::FlushChangedHeader() {
  if (headerOnDisk_ && freeHead_ == diskFreeHead_ && std::memcmp(&header_, &diskHeader_, sizeof header_) == 0)
    return 0;
  return FlushHeader();
}

int16_t TQlnBTree::Flush(void* userBlock, uint16_t userSize, uint16_t offset) {
  rtl::Assert(open_ && offset <= userSize, kUnit);
  ResultCode = 0;
  if (!WriteBack() || FlushChangedHeader() != 0) return ResultCode;
  if (userSize > offset) {
    int16_t r = stream_->WriteNBytes(HeaderSize + offset, static_cast<uint16_t>(userSize - offset),
                                     static_cast<uint8_t*>(userBlock) + offset, 0);
    if (r != 0) return StreamFailed(r);
  }
  return 0;
}

int16_t TQlnBTree::Close(void* userBlock, uint16_t userSize, bool writeHeader) {
  ResultCode = 0;
  if (!open_) return 0;
  if (writeHeader && Flush(userBlock, userSize, 0) == 0) ClearPath();
  if (!writeHeader) ClearPath();
  Unregister();
  open_ = false;
  build_.reset();
  for (auto& item : items_) item.reset();
  if (writeHeader && ResultCode == 0) {
    if (int16_t r = stream_->Cut(PageOffset(header_.PageCount) + header_.PageSize); r != 0) StreamFailed(r);
  }
  if (ResultCode == 0)
    if (const int16_t r = stream_->Close(); r != 0) StreamFailed(r);
  return ResultCode;
}

int16_t TQlnBTree::Clear() {
  rtl::Assert(open_, kUnit);
  ResultCode = 0;
  if (ClearPath() != 0) return ResultCode;
  header_.Depth = 0;
  header_.PageCount = 0;
  freeHead_ = 0;
  return FlushHeader();
}

void TQlnBTree::UpdateDir() {
  // The file the stream opens again may not be the one it wrote.
  headerOnDisk_ = false;
  writtenHere_.clear();
  if (open_) QlnResult::Discard(stream_->Close(), "the stream opens the file again at its next access");
}

// ---------------------------------------------------------------------------
// Page cache

uint16_t TQlnBTree::Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

void TQlnBTree::SetWord(uint8_t* p, uint16_t value) { std::memcpy(p, &value, 2); }

void TQlnBTree::CopyItems(uint8_t* dest, int destIndex, uint8_t* source, int sourceIndex, int count) const {
  if (count > 0) std::memmove(Item(dest, destIndex), Item(source, sourceIndex), size_t(count) * header_.ItemSize);
}

int16_t TQlnBTree::ReadFromFile(uint16_t page, uint8_t* buffer) {
  return stream_->ReadNBytes(PageOffset(page), header_.PageSize, buffer, pageKey_);
}

int16_t TQlnBTree::WriteToFile(uint16_t page, const uint8_t* buffer) {
  return stream_->WriteNBytes(PageOffset(page), header_.PageSize, buffer, pageKey_);
}

bool TQlnBTree::ReadPage(int slot) {
  TCacheSlot& s = cache_[slot];
  if (TCachedPage* cached = Lookup(s.Page)) {
    if (slot > 0) {
      HoldCached(slot, cached);
      return true;
    }
    std::memcpy(s.Data, cached->Data.get(), header_.PageSize);
    cached->Used = true;
    return true;
  }
  uint8_t* buffer = OwnBuffer(slot);
  if (int16_t r = ReadFromFile(s.Page, buffer); r != 0) {
    StreamFailed(r);
    return false;
  }
  // Pages are checked as they come from the file; the cache holds only
  // checked pages and the ones the tree built itself. A page this tree
  // wrote since it last dropped its cache holds what the tree built: it
  // left the cache for room and comes back as it went.
  if (!WrittenHere(s.Page)) {
    ++pagesChecked_;
    if (!PageSound(buffer)) {
      ResultCode = btrDamaged;
      return false;
    }
  }
  if (!Store(s.Page, buffer, false)) return false;
  // A path slot holds the page where the cache took it.
  if (TCachedPage* cached = slot > 0 ? Lookup(s.Page) : nullptr) HoldCached(slot, cached);
  return true;
}

bool TQlnBTree::WritePage(int slot) {
  const TCacheSlot& s = cache_[slot];
  if (s.Cached == nullptr) return Store(s.Page, s.Data, true);
  MarkCachedChanged(*s.Cached);
  return true;
}

void TQlnBTree::HoldCached(int level, TCachedPage* p) {
  TCacheSlot& s = cache_[level];
  // The page keeps its place in the list: a held page is passed over.
  p->Used = true;
  if (p->Slots++ == 0) {
    --pageCount_;
    ++heldPages_;
  }
  s.Cached = p;
  s.Data = p->Data.get();
  // A search halves the page probe by probe, each probe waiting for the
  // one before: the lines of the page's items are asked for at once
  // instead.
  const size_t used = std::min<size_t>(header_.PageSize, 4 + size_t{Count(s.Data)} * header_.ItemSize);
  for (size_t at = 0; at < used; at += 64) __builtin_prefetch(s.Data + at);
}

void TQlnBTree::ReleaseCached(int level, bool keepData) {
  TCacheSlot& s = cache_[level];
  TCachedPage* p = s.Cached;
  if (p == nullptr) return;
  if (keepData) std::memcpy(OwnBuffer(level), p->Data.get(), header_.PageSize);
  s.Cached = nullptr;
  s.Data = s.Buffer.get();
  if (--p->Slots == 0) {
    ++pageCount_;
    --heldPages_;
  }
}

bool TQlnBTree::ReleasePath() {
  bool released = false;
  for (int level = 1; level <= MaxLevels; ++level) {
    if (cache_[level].Cached == nullptr) continue;
    ReleaseCached(level, true);
    released = true;
  }
  return released;
}

uint8_t* TQlnBTree::OwnBuffer(int level) {
  TCacheSlot& s = cache_[level];
  if (!s.Buffer) s.Buffer = AllocateBuffer(header_.PageSize);
  if (s.Cached == nullptr) s.Data = s.Buffer.get();
  return s.Buffer.get();
}

bool TQlnBTree::PageSound(uint8_t* page) {
  const int count = Count(page);
  if (count > header_.MaxItems) return false;
  for (int i = 2; i <= count; ++i)
    if (!Less(Item(page, i - 1) + 2, Item(page, i) + 2)) return false;
  return true;
}

bool TQlnBTree::FitsLevel(const uint8_t* page, int level) const {
  if (level > 1 && Count(page) == 0) return false;
  return (level < header_.Depth) == (FirstChild(page) != 0);
}

bool TQlnBTree::InRange(uint8_t* page, const uint8_t* lower, const uint8_t* upper) {
  const int count = Count(page);
  if (count == 0) return true;
  if (lower != nullptr && !Less(lower, Item(page, 1) + 2)) return false;
  return upper == nullptr || Less(Item(page, count) + 2, upper);
}

// ---------------------------------------------------------------------------
// The page cache beyond the path

TQlnBTree::TCachedPage* TQlnBTree::Lookup(uint16_t page) const {
  return page < pages_.size() ? pages_[page].get() : nullptr;
}

void TQlnBTree::Unlink(TCachedPage* p) {
  (p->Newer != nullptr ? p->Newer->Older : newest_) = p->Older;
  (p->Older != nullptr ? p->Older->Newer : oldest_) = p->Newer;
  p->Older = p->Newer = nullptr;
}

void TQlnBTree::MakeNewest(TCachedPage* p) {
  if (newest_ == p) return;
  // A page in the list other than the newest has a newer neighbour.
  if (p->Newer != nullptr) Unlink(p);
  p->Older = newest_;
  if (newest_ != nullptr) newest_->Newer = p;
  newest_ = p;
  if (oldest_ == nullptr) oldest_ = p;
  p->Stamp = ++pageClock;
}

TQlnBTree::TCachedPage* TQlnBTree::Victim(TQlnBTree*& owner) {
  // Ends: each page passed over comes round unused, and every list looked
  // at holds a page that no slot holds.
  for (;;) {
    owner = nullptr;
    for (TQlnBTree* tree : allowance_->trees_) {
      if (tree->pageCount_ == 0 || (tree != this && tree->holding_)) continue;
      if (owner == nullptr || tree->oldest_->Stamp < owner->oldest_->Stamp) owner = tree;
    }
    if (owner == nullptr) return nullptr;
    TCachedPage* p = owner->oldest_;
    if (p->Slots == 0 && !p->Used) return p;
    p->Used = false;
    owner->MakeNewest(p);
  }
}

void TQlnBTree::Forget(TCachedPage* p) {
  Unlink(p);
  --pageCount_;
  CountCached(-int64_t{header_.PageSize});
  pages_[p->Page].reset();
}

bool TQlnBTree::WritePageToFile(uint16_t page, const uint8_t* data) {
  // A transfer that fails may leave the page half-written.
  NoteWritten(page, false);
  if (int16_t r = WriteToFile(page, data); r != 0) {
    StreamFailed(r);
    return false;
  }
  NoteWritten(page, true);
  return true;
}

bool TQlnBTree::WrittenHere(uint16_t page) const {
  return page / 64u < writtenHere_.size() && (writtenHere_[page / 64u] >> (page % 64u) & 1u) != 0;
}

void TQlnBTree::NoteWritten(uint16_t page, bool written) {
  if (page / 64u >= writtenHere_.size()) {
    if (!written) return;
    writtenHere_.resize(page / 64u + 1);
  }
  const uint64_t bit = uint64_t{1} << (page % 64u);
  writtenHere_[page / 64u] = written ? writtenHere_[page / 64u] | bit : writtenHere_[page / 64u] & ~bit;
}

bool TQlnBTree::HeaderAhead() { return HeaderWrite == 0 || FlushChangedHeader() == 0; }

bool TQlnBTree::WriteCached(TCachedPage& p) {
  if (!HeaderAhead() || !WritePageToFile(p.Page, p.Data.get())) return false;
  p.Changed = false;
  return true;
}

bool TQlnBTree::Store(uint16_t page, const uint8_t* data, bool changed) {
  TCachedPage* p = Lookup(page);
  if (p == nullptr) {
    // Without a cache, or room for one in the process, or with every
    // cached page held by the path slots and the cache full, a changed
    // page goes to the file at once; while a key operation changes the
    // tree, pages are only cached, beyond the bound (TChangeScope).
    const bool full = AllowanceFull() || ProcessFull();
    TQlnBTree* owner = nullptr;
    TCachedPage* victim = !holding_ && full && allowance_->bytes_ >= header_.PageSize ? Victim(owner) : nullptr;
    if (!holding_ && (allowance_->bytes_ < header_.PageSize || (full && victim == nullptr)))
      return !changed || (HeaderAhead() && WritePageToFile(page, data));
    std::unique_ptr<TCachedPage> entry;
    if (victim != nullptr) {
      // A page held by no slot makes room (see Victim), written first when
      // it changed.
      if (victim->Changed && !WriteVictim(*owner, *victim)) return false;
      if (owner == this) {
        Unlink(victim);
        --pageCount_;
        entry = std::move(pages_[victim->Page]);
      } else {
        owner->Forget(victim);
      }
    }
    if (!entry) {
      entry = std::make_unique<TCachedPage>();
      entry->Data = AllocateBuffer(header_.PageSize);
      CountCached(header_.PageSize);
    }
    entry->Page = page;
    entry->Changed = false;
    if (pages_.size() <= page) pages_.resize(std::max<size_t>(header_.PageCount, page) + 1);
    p = entry.get();
    pages_[page] = std::move(entry);
    ++pageCount_;
    p->Used = false;
    MakeNewest(p);
  } else {
    p->Used = true;
  }
  // A page that a path slot holds shares its buffer with the slot.
  if (p->Data.get() != data) std::memcpy(p->Data.get(), data, header_.PageSize);
  if (changed) MarkCachedChanged(*p);
  return true;
}

void TQlnBTree::MarkCachedChanged(TCachedPage& p) {
  if (p.Changed) return;
  p.Changed = true;
  changedPages_.push_back(p.Page);
  // Pages written on their way out of the cache leave their entries
  // behind; the list stays within twice what the cache holds.
  if (changedPages_.size() > 2 * pageCount_ + 64) {
    std::sort(changedPages_.begin(), changedPages_.end());
    changedPages_.erase(std::unique(changedPages_.begin(), changedPages_.end()), changedPages_.end());
    std::erase_if(changedPages_, [&](uint16_t number) {
      const TCachedPage* cachedPage = Lookup(number);
      return cachedPage == nullptr || !cachedPage->Changed;
    });
  }
}

bool TQlnBTree::StorePath() {
  ResultCode = 0;
  for (int slot = 1; slot <= MaxLevels; ++slot) {
    TCacheSlot& s = cache_[slot];
    if (slot <= header_.Depth && s.Data != nullptr && s.Changed && s.Page != 0) {
      if (!WritePage(slot)) return false;
      s.Changed = false;
    }
  }
  return true;
}

bool TQlnBTree::WriteBack() {
  if (!StorePath()) return false;
  // In page order, so that the file is written front to back; a run of
  // cached pages in a row goes out in one transfer when pages are not
  // scrambled (a scrambled transfer depends on where it starts), from a
  // changed page to the last changed page within the run's length. The
  // unchanged pages between hold what the file holds, so that changes
  // spread over many pages take few transfers. Only the changed pages are
  // visited (and the cached pages between them within a run).
  const size_t perRun = pageKey_ == 0 ? std::max<size_t>(1, 65535u / header_.PageSize) : 1;
  auto cached = [&](size_t page) { return page < pages_.size() && pages_[page] != nullptr; };
  auto changed = [&](size_t page) { return cached(page) && pages_[page]->Changed; };
  std::sort(changedPages_.begin(), changedPages_.end());
  std::vector<uint8_t> run;
  size_t done = 0;  // changedPages_[0, done) have reached the file
  for (size_t i = 0; i < changedPages_.size(); ++i) {
    const size_t first = changedPages_[i];
    if (!changed(first)) continue;  // written since (an evicted page)
    size_t end = first + 1;
    size_t last = i;  // the last entry of the list that the run covers
    for (size_t next = end; next - first < perRun && cached(next); ++next)
      if (pages_[next]->Changed) {
        end = next + 1;
        while (last + 1 < changedPages_.size() && changedPages_[last + 1] <= next) ++last;
      }
    if (end - first == 1) {
      if (!WriteCached(*pages_[first])) break;
    } else {
      if (!HeaderAhead()) break;
      run.resize((end - first) * header_.PageSize);
      for (size_t page = first; page < end; ++page)
        std::memcpy(run.data() + (page - first) * header_.PageSize, pages_[page]->Data.get(), header_.PageSize);
      if (int16_t r = stream_->WriteNBytes(PageOffset(static_cast<uint16_t>(first)), static_cast<uint16_t>(run.size()),
                                           run.data(), 0);
          r != 0) {
        StreamFailed(r);
        break;
      }
      for (size_t page = first; page < end; ++page) pages_[page]->Changed = false;
    }
    done = last + 1;
    i = last;
  }
  // What did not reach the file stays listed for the next write-back.
  changedPages_.erase(changedPages_.begin(), changedPages_.begin() + static_cast<std::ptrdiff_t>(done));
  if (!changedPages_.empty()) {
    std::erase_if(changedPages_, [&](uint16_t page) { return !changed(page); });
    if (!changedPages_.empty()) return false;
  }
  pagesChanged_ = false;
  return true;
}

TQlnBTreeResultState TQlnBTree::Damaged() {
  ResultCode = btrDamaged;
  return _error;
}

bool TQlnBTree::GetPage(uint16_t page, int level) {
  rtl::Assert(page != 0, kUnit);
  ResultCode = 0;
  cacheReleased_ = false;
  TCacheSlot& s = cache_[level];
  if (level > 0 && s.Page == page && s.Data != nullptr) return true;
  if (level > 0 && s.Changed && s.Page != 0 && !WritePage(level)) return false;
  // The page the slot held goes back to the cache beyond the path (the
  // number of cached pages stays the same). No page leaves the cache here:
  // the search holds pointers into the pages of the levels above.
  ReleaseCached(level, false);
  if (s.Data == nullptr) OwnBuffer(level);
  s.Page = page;
  s.Changed = false;
  if (!ReadPage(level)) {
    s.Page = 0;  // never served from the slot
    return false;
  }
  return true;
}

bool TQlnBTree::PutPage(uint16_t page, int level) {
  cacheReleased_ = false;
  TCacheSlot& s = cache_[level];
  if (level == 0) {
    s.Page = page;
    return WritePage(0);
  }
  if (s.Page == page && s.Data != nullptr) return true;
  if (s.Data == nullptr) {
    OwnBuffer(level);
  } else if (s.Page != 0 && !WritePage(level)) {
    return false;
  }
  // The slot's bytes become another page: they leave the cached page.
  ReleaseCached(level, true);
  s.Page = page;
  s.Changed = true;
  return true;
}

bool TQlnBTree::TempPageAvailable() {
  if (!cache_[0].Buffer) {
    OwnBuffer(0);
    cache_[0].Page = 0;
  }
  return true;
}

int16_t TQlnBTree::ClearPath() {
  if (!WriteBack()) return ResultCode;
  DropCache();
  return 0;
}

bool TQlnBTree::OnPath(uint16_t page) const {
  for (int slot = 1; slot <= MaxLevels; ++slot)
    if (cache_[slot].Data != nullptr && cache_[slot].Page == page) return true;
  return false;
}

void TQlnBTree::FreePageInto(uint8_t* page, uint16_t number) {
  // The link is the negated page number in 16-bit arithmetic.
  SetWord(page, static_cast<uint16_t>(0u - freeHead_));
  SetCount(page, 0);
  freeHead_ = number;
}

// ---------------------------------------------------------------------------
// Searching

int TQlnBTree::PageInd(uint8_t* page, const void* key, bool& found) {
  found = false;
  const int count = Count(page);
  if (count == 0) return 0;
  int lo = 1, hi = count;
  // Item hi is known not to be less than key once a probe moved hi.
  bool hiNotLess = false;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (Less(Item(page, mid) + 2, key)) {
      lo = mid + 1;
    } else {
      hi = mid;
      hiNotLess = true;
    }
  }
  const uint8_t* item = Item(page, hi) + 2;
  if (!hiNotLess && Less(item, key)) return hi;
  if (Less(key, item)) return hi - 1;
  found = true;
  return hi;
}

TQlnBTreeResultState TQlnBTree::SearchNode(int& level, uint16_t& page, const void* key, int& index, bool remember,
                                           TBounds* bounds) {
  level = 1;
  page = 1;
  // The keys of the page on the path lie between these keys of its parents.
  const uint8_t* lower = nullptr;
  const uint8_t* upper = nullptr;
  for (;;) {
    if (!GetPage(page, level)) return _error;
    uint8_t* p = Buf(level);
    if (!FitsLevel(p, level) || !InRange(p, lower, upper)) return Damaged();
    if (level >= header_.Depth) {
      stepLeaf_ = page;
      if (remember) RememberLeaf(page, lower, upper);
    }
    if (bounds != nullptr) *bounds = {lower, upper};
    bool found = false;
    index = PageInd(p, key, found);
    if (found) return _success;
    if (level >= header_.Depth) {
      level = header_.Depth;
      return _fault;
    }
    const uint16_t child = ChildAt(p, index);
    if (child == 0 || child > header_.PageCount) return Damaged();
    if (index >= 1) lower = Item(p, index) + 2;
    if (index < Count(p)) upper = Item(p, index + 1) + 2;
    page = child;
    ++level;
  }
}

void TQlnBTree::ForgetLeaves() {
  stepLeaf_ = 0;
  for (TLeafMemo& leaf : leaves_) leaf.Page = 0;
}

void TQlnBTree::ForgetLeaf(uint16_t page) {
  auto at = std::find_if(leaves_.begin(), leaves_.end(), [&](const TLeafMemo& leaf) { return leaf.Page == page; });
  if (at == leaves_.end()) return;
  at->Page = 0;
  // The leaves in use stay in front.
  std::rotate(at, at + 1, leaves_.end());
}

void TQlnBTree::RememberLeaf(uint16_t page, const uint8_t* lower, const uint8_t* upper) {
  if (!leafKeys_) return;  // no file open
  // The leaf moves to the front; a new one takes the oldest entry.
  int at = 0;
  while (at < kLeafMemos - 1 && leaves_[at].Page != page) ++at;
  const TLeafMemo entry = leaves_[at];
  for (; at > 0; --at) leaves_[at] = leaves_[at - 1];
  TLeafMemo& leaf = leaves_[0] = entry;
  leaf.Page = page;
  leaf.HasLower = lower != nullptr;
  leaf.HasUpper = upper != nullptr;
  if (lower != nullptr) std::memcpy(leaf.Lower, lower, header_.KeySize);
  if (upper != nullptr) std::memcpy(leaf.Upper, upper, header_.KeySize);
}

bool TQlnBTree::NearLeaf(const void* key, int& index, bool& found, const uint8_t*& lower, const uint8_t*& upper) {
  // Keys in no order miss every time: they ask one lookup in eight.
  constexpr uint8_t kMissesBeforeSkipping = 8;
  if (leafMisses_ >= kMissesBeforeSkipping && (++leafSkips_ & 7) != 0) return false;
  const int depth = header_.Depth;
  for (int i = 0; i < kLeafMemos; ++i) {
    TLeafMemo& leaf = leaves_[i];
    if (leaf.Page == 0) break;
    if ((leaf.HasLower && !Less(leaf.Lower, key)) || (leaf.HasUpper && !Less(key, leaf.Upper)))
      continue;
    const uint16_t page = leaf.Page;
    lower = leaf.HasLower ? leaf.Lower : nullptr;
    upper = leaf.HasUpper ? leaf.Upper : nullptr;
    // A page still cached is the one the search checked, changed only by
    // this tree since; one read from the file again is checked anew.
    const bool cached = (cache_[depth].Page == page && Buf(depth) != nullptr) || Lookup(page) != nullptr;
    if (!GetPage(page, depth)) return false;
    if (!cached && (!FitsLevel(Buf(depth), depth) || !InRange(Buf(depth), lower, upper))) {
      ForgetLeaves();
      return false;
    }
    // The bounds' buffers move with the entry.
    if (i > 0) std::rotate(leaves_.begin(), leaves_.begin() + i, leaves_.begin() + i + 1);
    leafMisses_ = 0;
    ++leafHits_;
    index = PageInd(Buf(depth), key, found);
    return true;
  }
  if (leafMisses_ < 255) ++leafMisses_;
  return false;
}

void TQlnBTree::PathBounds(int level, const void* key, const uint8_t*& lower, const uint8_t*& upper) {
  lower = upper = nullptr;
  for (int l = level - 1; l >= 1 && (lower == nullptr || upper == nullptr); --l) {
    uint8_t* parent = Buf(l);
    bool found;
    const int i = PageInd(parent, key, found);
    if (lower == nullptr && i >= 1) lower = Item(parent, i) + 2;
    if (upper == nullptr && i < Count(parent)) upper = Item(parent, i + 1) + 2;
  }
}

TQlnBTreeResultState TQlnBTree::Descend(uint16_t page, int level, void* key, bool first, const uint8_t* lower,
                                       const uint8_t* upper) {
  if (header_.Depth == 0) return _error;
  for (;;) {
    if (page == 0 || page > header_.PageCount || level > header_.Depth) return Damaged();
    if (!GetPage(page, level)) return _error;
    uint8_t* p = Buf(level);
    if (!FitsLevel(p, level) || !InRange(p, lower, upper)) return Damaged();
    const int count = Count(p);
    if (level == header_.Depth) {
      stepLeaf_ = page;
      if (count == 0) return _fault;
      std::memcpy(key, Item(p, first ? 1 : count) + 2, header_.KeySize);
      return _success;
    }
    if (count > 0) (first ? upper : lower) = Item(p, first ? 1 : count) + 2;
    page = ChildAt(p, first ? 0 : count);
    ++level;
  }
}

TQlnBTreeResultState TQlnBTree::FirstKey(void* key) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  return First(1, 1, key);
}

TQlnBTreeResultState TQlnBTree::LastKey(void* key) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  return Last(1, 1, key);
}

TQlnBTreeResultState TQlnBTree::FindKey(void* key) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  if (header_.Depth == 0) return _fault;
  if (FindInRememberedLeaf(key)) return _success;
  int level, index;
  uint16_t page;
  TQlnBTreeResultState r = SearchNode(level, page, key, index);
  // The answer's place in the leaf is where a step from the answer finds
  // it (StepInLeaf), without searching the leaf again: the key found
  // there, or the first one after the place of a key missed there.
  if (r == _success && level >= header_.Depth) stepIndex_ = index;
  if (r != _fault) return r;
  uint8_t* leaf = Buf(level);
  if (index < Count(leaf)) {
    std::memcpy(key, Item(leaf, index + 1) + 2, header_.KeySize);
    stepIndex_ = index + 1;
    return _success;
  }
  if (index > 0) {
    std::memcpy(key, Item(leaf, index) + 2, header_.KeySize);
    return NextKey(key);
  }
  return _fault;
}

TQlnBTreeResultState TQlnBTree::NextKey(void* key) { return Step(key, true); }
TQlnBTreeResultState TQlnBTree::PrevKey(void* key) { return Step(key, false); }

TQlnBTreeResultState TQlnBTree::Step(void* key, bool forward) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  uint8_t* before = items_[2].get() + 2;
  std::memcpy(before, key, header_.KeySize);
  const TQlnBTreeResultState r = Neighbour(key, forward);
  // Keys come out strictly ordered even from a damaged file, so that a walk
  // over the tree always ends.
  if (r == _success && !(forward ? Less(before, key) : Less(key, before))) {
    std::memcpy(key, before, header_.KeySize);
    return Damaged();
  }
  return r;
}

bool TQlnBTree::StepInLeaf(void* key, bool forward) {
  const int depth = header_.Depth;
  if (stepLeaf_ == 0 || depth == 0 || cache_[depth].Page != stepLeaf_ || cache_[depth].Data == nullptr) return false;
  uint8_t* p = Buf(depth);
  const int count = Count(p);
  int index = stepIndex_;
  bool found = index >= 1 && index <= count && std::memcmp(Item(p, index) + 2, key, header_.KeySize) == 0;
  if (!found) index = PageInd(p, key, found);
  const int beside = forward ? index + 1 : index - 1;
  if (!found || beside < 1 || beside > count) return false;
  std::memcpy(key, Item(p, beside) + 2, header_.KeySize);
  stepIndex_ = beside;
  return true;
}

uint8_t* TQlnBTree::HeldRememberedLeaf(const void* key, uint16_t& page) {
  const int depth = header_.Depth;
  for (const TLeafMemo& leaf : leaves_) {
    if (leaf.Page == 0) break;
    if ((leaf.HasLower && !Less(leaf.Lower, key)) || (leaf.HasUpper && !Less(key, leaf.Upper))) continue;
    // A page that would come from the file again is left to the search,
    // which checks it on the way down.
    const bool held = (cache_[depth].Page == leaf.Page && Buf(depth) != nullptr) || Lookup(leaf.Page) != nullptr;
    if (!held || !GetPage(leaf.Page, depth)) return nullptr;
    page = leaf.Page;
    return Buf(depth);
  }
  return nullptr;
}

bool TQlnBTree::StepInRememberedLeaf(void* key, bool forward) {
  uint16_t page = 0;
  uint8_t* p = HeldRememberedLeaf(key, page);
  if (p == nullptr) return false;
  bool found = false;
  const int index = PageInd(p, key, found);
  const int beside = forward ? index + 1 : index - 1;
  if (!found || beside < 1 || beside > Count(p)) return false;
  std::memcpy(key, Item(p, beside) + 2, header_.KeySize);
  stepLeaf_ = page;
  stepIndex_ = beside;
  return true;
}

bool TQlnBTree::FindInRememberedLeaf(void* key) {
  uint16_t page = 0;
  uint8_t* p = HeldRememberedLeaf(key, page);
  if (p == nullptr) return false;
  bool found = false;
  const int index = PageInd(p, key, found);
  // Past the leaf's last item the answer is a parent's separator.
  if (!found && index >= Count(p)) return false;
  if (!found) std::memcpy(key, Item(p, index + 1) + 2, header_.KeySize);
  stepLeaf_ = page;
  stepIndex_ = found ? index : index + 1;
  return true;
}

TQlnBTreeResultState TQlnBTree::Neighbour(void* key, bool forward) {
  if (header_.Depth == 0) return _fault;
  if (StepInLeaf(key, forward) || StepInRememberedLeaf(key, forward)) return _success;
  int level, index;
  uint16_t page;
  TQlnBTreeResultState r = SearchNode(level, page, key, index);
  if (r != _success) return r;
  uint8_t* p = Buf(level);
  // In an inner page: the nearest key of the subtree beside the item.
  if (level < header_.Depth) {
    const int child = forward ? index : index - 1;
    return Descend(ChildAt(p, child), level + 1, key, forward, child >= 1 ? Item(p, child) + 2 : nullptr,
                   child < Count(p) ? Item(p, child + 1) + 2 : nullptr);
  }
  // In a leaf: the item beside it, else the nearest separator on the way up.
  const int beside = forward ? index + 1 : index - 1;
  if (beside >= 1 && beside <= Count(p)) {
    std::memcpy(key, Item(p, beside) + 2, header_.KeySize);
    return _success;
  }
  for (int l = level - 1; l >= 1; --l) {
    uint8_t* parent = Buf(l);
    bool found;
    const int i = PageInd(parent, key, found) + (forward ? 1 : 0);
    if (i >= 1 && i <= Count(parent)) {
      std::memcpy(key, Item(parent, i) + 2, header_.KeySize);
      return _success;
    }
  }
  return _fault;
}

TQlnBTreeResultState TQlnBTree::WalkRange(const void* from, const void* to, const TKeyRun& run) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  const int depth = header_.Depth;
  if (depth == 0) return _success;
  // The walk's place: on each inner level the page in the level's path
  // slot, the subtree of the walk (child[l], 0..Count) and the key that
  // bounds that page above (nullptr: none); on the leaf level the first
  // item still to hand out.
  std::array<int, MaxLevels + 1> child{};
  std::array<const uint8_t*, MaxLevels + 1> upper{};
  int leafStart = 1;
  // Down from page at level to a leaf, along the path of key (nullptr: the
  // leftmost path), the page's keys lying between lower and above. Stops
  // early at an inner page that holds key itself: the walk goes on with
  // that item, as after the subtree before it. The level reached.
  int level = 1;
  const auto down = [&](uint16_t page, const uint8_t* lower, const uint8_t* above, const void* key) {
    for (;;) {
      if (page == 0 || page > header_.PageCount || level > depth) return Damaged();
      if (!GetPage(page, level)) return _error;
      uint8_t* p = Buf(level);
      if (!FitsLevel(p, level) || !InRange(p, lower, above)) return Damaged();
      bool found = false;
      const int i = key != nullptr ? PageInd(p, key, found) : 0;
      if (level == depth) {
        stepLeaf_ = page;
        leafStart = found ? i : i + 1;
        return _success;
      }
      upper[level] = above;
      if (found) {
        child[level] = i - 1;
        return _success;
      }
      child[level] = i;
      if (i >= 1) lower = Item(p, i) + 2;
      if (i < Count(p)) above = Item(p, i + 1) + 2;
      page = ChildAt(p, i);
      ++level;
    }
  };
  if (const TQlnBTreeResultState r = down(1, nullptr, nullptr, from); r != _success) return r;
  for (;;) {
    if (level == depth) {
      uint8_t* p = Buf(depth);
      const int count = Count(p);
      int last = count;
      if (to != nullptr && leafStart <= count && Less(to, Item(p, count) + 2)) {
        // The range ends in this leaf: after the last item not beyond to.
        int lo = leafStart - 1, hi = count - 1;
        while (lo < hi) {
          const int mid = (lo + hi + 1) / 2;
          if (Less(to, Item(p, mid) + 2)) hi = mid - 1;
          else lo = mid;
        }
        last = lo;
      }
      if (last >= leafStart) run(Item(p, leafStart) + 2, last - leafStart + 1);
      if (last < count) return _success;
      --level;
    }
    // Up to the nearest level with an item after the walk's subtree.
    while (level >= 1 && child[level] >= Count(Buf(level))) --level;
    if (level == 0) return _success;
    uint8_t* p = Buf(level);
    const int i = ++child[level];
    const uint8_t* key = Item(p, i) + 2;
    if (to != nullptr && Less(to, key)) return _success;
    run(key, 1);
    const uint8_t* above = i < Count(p) ? Item(p, i + 1) + 2 : upper[level];
    ++level;
    if (const TQlnBTreeResultState r = down(ChildAt(p, i), key, above, nullptr); r != _success) return r;
  }
}

void TQlnBTree::AssignKey(const void* source, void* dest) const {
  std::memmove(dest, source, header_.KeySize);
}

// ---------------------------------------------------------------------------
// Insertion

bool TQlnBTree::TakePages(int count, std::array<uint16_t, MaxLevels + 1>& pages) {
  const uint16_t savedHead = freeHead_;
  const uint16_t savedCount = header_.PageCount;
  auto refuse = [&](bool damaged) {
    freeHead_ = savedHead;
    header_.PageCount = savedCount;
    if (damaged) ResultCode = btrDamaged;
    return false;
  };
  for (int i = 0; i < count; ++i) {
    uint16_t page;
    if (freeHead_ != 0) {
      page = freeHead_;
      // A page on the search path cannot be free as well.
      if (page == 1 || page > header_.PageCount || OnPath(page)) return refuse(true);
      if (!GetPage(page, 0)) return refuse(false);
      TBTreePageHead head;
      std::memcpy(&head, Buf(0), sizeof head);
      const uint16_t next = static_cast<uint16_t>(0u - head.FirstChild);
      if (head.Count != 0 || next > header_.PageCount) return refuse(true);
      if (std::find(pages.begin(), pages.begin() + i, page) != pages.begin() + i) return refuse(true);
      freeHead_ = next;
    } else {
      // A full tree: page numbers are 16 bits and offsets below 2 GiB.
      if (header_.PageCount >= MaxPages()) return refuse(true);
      page = ++header_.PageCount;
    }
    pages[i] = page;
  }
  return true;
}

void TQlnBTree::SplitPage(uint8_t* p, uint8_t* q, int index, uint8_t*& item, uint8_t*& spare) {
  const int n = header_.MinItems;
  if (index > n) {
    index -= n;
    std::memcpy(spare, Item(p, n + 1), header_.ItemSize);
    CopyItems(q, 1, p, n + 2, index - 1);
    std::memcpy(Item(q, index), item, header_.ItemSize);
    CopyItems(q, index + 1, p, n + index + 1, n - index);
    std::swap(item, spare);
  } else if (index == n) {
    CopyItems(q, 1, p, n + 1, n);
  } else {
    CopyItems(q, 1, p, n + 1, n);
    std::memcpy(spare, Item(p, n), header_.ItemSize);
    CopyItems(p, index + 2, p, index + 1, n - 1 - index);
    std::memcpy(Item(p, index + 1), item, header_.ItemSize);
    std::swap(item, spare);
  }
  SetCount(p, static_cast<uint16_t>(n));
  SetCount(q, static_cast<uint16_t>(n));
}

TQlnBTreeResultState TQlnBTree::InsertKey(const void* key) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  TempPageAvailable();
  ResultCode = 0;
  pagesChanged_ = true;
  uint8_t* item = items_[0].get();
  uint8_t* spare = items_[1].get();
  SetWord(item, 0);
  std::memcpy(item + 2, key, header_.KeySize);

  // From here on pages are only cached, so that no write fails half-way
  // through a change: every failure comes before the first change.
  TChangeScope scope(*this);
  if (header_.Depth == 0) {
    header_.Depth = 1;
    header_.PageCount = 1;
    uint8_t* root = Buf(0);
    std::memset(root, 0, header_.PageSize);
    SetCount(root, 1);
    std::memcpy(Item(root, 1), item, header_.ItemSize);
    PutPage(1, 0);
    return _success;
  }

  int level, index;
  uint16_t page;
  TQlnBTreeResultState r;
  // A remembered leaf serves when it has room; a split needs the path.
  bool found;
  const uint8_t* lower;
  const uint8_t* upper;
  if (NearLeaf(key, index, found, lower, upper) && (found || Count(Buf(header_.Depth)) < header_.MaxItems)) {
    level = header_.Depth;
    r = found ? _success : _fault;
  } else {
    r = SearchNode(level, page, key, index, true);
  }
  if (r == _success) return _fault;
  if (r == _error) return _error;

  // Take every page the splits will need before anything changes, so that a
  // full tree or a damaged free list leaves the tree as it was.
  int need = 0;
  int l = level;
  while (l >= 1 && Count(Buf(l)) >= header_.MaxItems) {
    ++need;
    --l;
  }
  if (l == 0) {
    if (header_.Depth >= MaxLevels) return Damaged();
    ++need;
  }
  // A split leaf keeps a part of its range; a new root level changes what
  // the leaves are.
  if (need > 0) {
    if (l == 0) ForgetLeaves();
    else ForgetLeaf(cache_[level].Page);
  }
  std::array<uint16_t, MaxLevels + 1> pages{};
  if (need > 0 && !TakePages(need, pages)) return _error;

  int taken = 0;
  for (;;) {
    uint8_t* p = Buf(level);
    MarkChanged(level);
    const int count = Count(p);
    if (count < header_.MaxItems) {
      CopyItems(p, index + 2, p, index + 1, count - index);
      std::memcpy(Item(p, index + 1), item, header_.ItemSize);
      SetCount(p, static_cast<uint16_t>(count + 1));
      break;
    }
    uint8_t* q = Buf(0);
    SplitPage(p, q, index, item, spare);
    const uint16_t qPage = pages[taken++];
    SetWord(q, Word(item));  // Q's first child: the middle item's child
    SetWord(item, qPage);
    // Pages are only cached now (scope): these cannot fail.
    PutPage(qPage, 0);
    if (level == 1) {
      ++header_.Depth;
      const uint16_t lowerHalf = pages[taken++];
      PutPage(lowerHalf, 1);
      uint8_t* root = Buf(0);
      std::memset(root, 0, header_.PageSize);
      SetWord(root, lowerHalf);
      SetCount(root, 1);
      std::memcpy(Item(root, 1), item, header_.ItemSize);
      PutPage(1, 0);
      break;
    }
    --level;
    bool found;
    index = PageInd(Buf(level), item + 2, found);
  }
  return _success;
}

// ---------------------------------------------------------------------------
// Deletion

TQlnBTreeResultState TQlnBTree::DeleteKey(const void* key) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  TempPageAvailable();
  ResultCode = 0;
  pagesChanged_ = true;
  if (header_.Depth == 0) return _fault;
  TChangeScope scope(*this);
  int level, index;
  uint16_t page;
  TQlnBTreeResultState r;
  // A remembered leaf serves when it keeps enough items; an underflow
  // needs the path.
  bool found;
  const uint8_t* lower;
  const uint8_t* upper;
  if (NearLeaf(key, index, found, lower, upper) &&
      (!found || header_.Depth == 1 || Count(Buf(header_.Depth)) > header_.MinItems)) {
    level = header_.Depth;
    r = found ? _success : _fault;
  } else {
    r = SearchNode(level, page, key, index, true);
  }
  if (r != _success) return r;
  // The key that leads the parents to the changed leaf.
  uint8_t* searchKey = items_[2].get() + 2;
  std::memcpy(searchKey, key, header_.KeySize);
  MarkChanged(level);
  if (level < header_.Depth) {
    // An inner item: it takes the smallest key of its right subtree, which
    // is then removed from its leaf. That leaf's lower bound rises; the
    // leaf below the old key keeps a part of its range now.
    uint8_t* p = Buf(level);
    r = Descend(ChildAt(p, index), level + 1, searchKey, true, Item(p, index) + 2,
                index < Count(p) ? Item(p, index + 1) + 2 : nullptr);
    if (r == _fault) return Damaged();
    if (r != _success) return r;
    std::memcpy(Item(Buf(level), index) + 2, searchKey, header_.KeySize);
    ForgetLeaf(cache_[header_.Depth].Page);
    level = header_.Depth;
    index = 1;
  }
  uint8_t* p = Buf(level);
  const int count = Count(p);
  CopyItems(p, index, p, index + 1, count - index);
  SetCount(p, static_cast<uint16_t>(count - 1));
  MarkChanged(level);
  // Merges free pages: the header follows once the tree is whole again.
  const TBTreeHeader before = header_;
  const uint16_t head = freeHead_;
  r = Underflow(level, searchKey);
  if ((std::memcmp(&before, &header_, sizeof before) != 0 || head != freeHead_) && FlushHeader() != 0) return _error;
  return r;
}

TQlnBTreeResultState TQlnBTree::ReplaceKey(const void* oldKey, const void* newKey) {
  rtl::Assert(open_, kUnit);
  TOrderScope order(*this);
  ResultCode = 0;
  if (header_.Depth == 0) return _fault;
  TChangeScope scope(*this);
  const int depth = header_.Depth;
  int index;
  bool found;
  const uint8_t* lower;
  const uint8_t* upper;
  if (!NearLeaf(oldKey, index, found, lower, upper)) {
    int level;
    uint16_t page;
    TBounds bounds;
    const TQlnBTreeResultState r = SearchNode(level, page, oldKey, index, true, &bounds);
    if (r != _success) return r;
    // An inner item's neighbours are in its subtrees.
    if (level < depth) return _fault;
    found = true;
    lower = bounds.Lower;
    upper = bounds.Upper;
  }
  if (!found) return _fault;
  uint8_t* p = Buf(depth);
  const uint8_t* before = index > 1 ? Item(p, index - 1) + 2 : lower;
  const uint8_t* after = index < Count(p) ? Item(p, index + 1) + 2 : upper;
  if ((before != nullptr && !Less(before, newKey)) || (after != nullptr && !Less(newKey, after))) return _fault;
  std::memcpy(Item(p, index) + 2, newKey, header_.KeySize);
  MarkChanged(depth);
  pagesChanged_ = true;
  return _success;
}

TQlnBTreeResultState TQlnBTree::Underflow(int level, const void* searchKey) {
  const int n = header_.MinItems;
  uint8_t* separator = items_[1].get();
  uint8_t* moved = items_[0].get();
  while (level > 1 && Count(Buf(level)) < n) {
    uint8_t* p = Buf(level);
    uint8_t* f = Buf(level - 1);
    const uint16_t pPage = cache_[level].Page;
    bool found;
    const int d = PageInd(f, searchKey, found);
    const int fCount = Count(f);
    if (fCount == 0 || ChildAt(f, d) != pPage) return Damaged();
    // The neighbour: to the right of the first child, else to the left.
    const bool right = d == 0;
    const int sepIndex = right ? 1 : d;
    const uint16_t sPage = right ? ChildAt(f, 1) : ChildAt(f, d - 1);
    if (sPage == 0 || sPage > header_.PageCount || sPage == pPage) return Damaged();
    if (!GetPage(sPage, 0)) return _error;
    uint8_t* s = Buf(0);
    // The neighbour's keys must lie where the parents put it, or its items
    // would move to where no search finds them.
    const uint8_t* lower;
    const uint8_t* upper;
    PathBounds(level - 1, searchKey, lower, upper);
    if (right) {
      lower = Item(f, 1) + 2;
      if (fCount >= 2) upper = Item(f, 2) + 2;
    } else {
      upper = Item(f, d) + 2;
      if (d >= 2) lower = Item(f, d - 1) + 2;
    }
    if (!InRange(s, lower, upper)) return Damaged();
    // Two leaves that merge or pass an item change their ranges. Above
    // the leaves, merges and rotations keep the order of leaves and
    // separators, and so every leaf's bounds.
    if (level == header_.Depth) {
      ForgetLeaf(pPage);
      ForgetLeaf(sPage);
    }
    const int pCount = Count(p);
    const int sCount = Count(s);
    std::memcpy(separator, Item(f, sepIndex), header_.ItemSize);

    if (pCount + sCount < header_.MaxItems) {
      // Merge into the left page of the two; the right one becomes free.
      if (right) {
        SetWord(separator, FirstChild(s));
        std::memcpy(Item(p, pCount + 1), separator, header_.ItemSize);
        CopyItems(p, pCount + 2, s, 1, sCount);
        SetCount(p, static_cast<uint16_t>(pCount + sCount + 1));
        FreePageInto(s, sPage);
        PutPage(sPage, 0);
      } else {
        SetWord(separator, FirstChild(p));
        std::memcpy(Item(s, sCount + 1), separator, header_.ItemSize);
        CopyItems(s, sCount + 2, p, 1, pCount);
        SetCount(s, static_cast<uint16_t>(sCount + pCount + 1));
        PutPage(sPage, 0);
        FreePageInto(p, pPage);
      }
      CopyItems(f, sepIndex, f, sepIndex + 1, fCount - sepIndex);
      SetCount(f, static_cast<uint16_t>(fCount - 1));
      MarkChanged(level);
      MarkChanged(level - 1);
      --level;
      if (level == 1 && Count(Buf(1)) == 0 && !CollapseRoot()) return _error;
      continue;
    }

    // Rotate one item through the parent.
    if (right) {
      std::memcpy(moved, Item(s, 1), header_.ItemSize);
      const uint16_t formerFirst = FirstChild(s);
      SetWord(s, Word(moved));
      SetWord(moved, sPage);
      CopyItems(s, 1, s, 2, sCount - 1);
      SetCount(s, static_cast<uint16_t>(sCount - 1));
      SetWord(separator, formerFirst);
      std::memcpy(Item(p, pCount + 1), separator, header_.ItemSize);
    } else {
      std::memcpy(moved, Item(s, sCount), header_.ItemSize);
      const uint16_t movedChild = Word(moved);
      SetWord(moved, pPage);
      SetCount(s, static_cast<uint16_t>(sCount - 1));
      CopyItems(p, 2, p, 1, pCount);
      SetWord(separator, FirstChild(p));
      std::memcpy(Item(p, 1), separator, header_.ItemSize);
      SetWord(p, movedChild);
    }
    SetCount(p, static_cast<uint16_t>(pCount + 1));
    std::memcpy(Item(f, sepIndex), moved, header_.ItemSize);
    PutPage(sPage, 0);
    MarkChanged(level);
    MarkChanged(level - 1);
    break;
  }
  return _success;
}

bool TQlnBTree::CollapseRoot() {
  // The empty root's only child becomes the root; its page becomes free.
  ForgetLeaves();
  const uint16_t child = FirstChild(Buf(1));
  if (child == 0 || child > header_.PageCount || child == 1) {
    Damaged();
    return false;
  }
  // The path is stored and forgotten: its pages change levels.
  if (!StorePath()) return false;
  for (int slot = 1; slot <= MaxLevels; ++slot) {
    ReleaseCached(slot, false);
    cache_[slot].Page = 0;
  }
  if (!GetPage(child, 1) || !PutPage(1, 1) || !GetPage(1, 0)) return false;
  FreePageInto(Buf(0), child);
  if (!PutPage(child, 0)) return false;
  --header_.Depth;
  return true;
}

// ---------------------------------------------------------------------------
// Building bottom up
//
// Level l takes items (child, key) in ascending order: the leaves the keys
// with child 0, each level above the item that ends a full page of the level
// below, whose child is the page that starts next. An item that meets a full
// page goes up a level, and the page that starts next has the item's child
// as its first child. The top level's single page becomes the root, page 1;
// every other page is numbered when it starts, the first page of a level
// when the level above comes into being.

int16_t TQlnBTree::BeginBuild() {
  rtl::Assert(open_ && header_.Depth == 0 && header_.PageCount == 0 && !build_, kUnit);
  ResultCode = 0;
  if (ClearPath() != 0) return ResultCode;
  build_ = std::make_unique<TBuild>();
  build_->LastKey = AllocateBuffer(header_.KeySize);
  build_->Item = AllocateBuffer(header_.ItemSize);
  build_->Less = compare_.Prepare(userBlock_);
  AddBuildLevel(0);
  pagesChanged_ = true;
  return 0;
}

uint32_t TQlnBTree::BuiltKeys() const { return build_ ? build_->Keys : 0; }

TQlnBTreeResultState TQlnBTree::BuildFailed(int16_t code) {
  build_->Failed = true;
  if (code != 0) ResultCode = code;
  return _error;
}

bool TQlnBTree::BuildPage(uint16_t& page) {
  // A page beyond the last one the file can address.
  if (build_->NextPage > MaxPages()) return false;
  page = build_->NextPage++;
  return true;
}

bool TQlnBTree::BuildItem(size_t l, uint8_t* item) {
  TBuild& b = *build_;
  {
    TBuild::TLevel& level = b.Levels[l];
    const int count = Count(level.Current.get());
    if (count < header_.MaxItems) {
      std::memcpy(Item(level.Current.get(), count + 1), item, header_.ItemSize);
      SetCount(level.Current.get(), static_cast<uint16_t>(count + 1));
      return true;
    }
  }
  // The full page is final once the next one starts.
  if (l + 1 == b.Levels.size()) {
    // The level above starts with this level's first page as its first child.
    if (l + 1 >= MaxLevels || !BuildPage(b.Levels[l].CurrentPage)) return false;
    AddBuildLevel(b.Levels[l].CurrentPage);
  }
  uint16_t next;
  if (!BuildPage(next)) return false;
  TBuild::TLevel& level = b.Levels[l];
  // Its left neighbour goes to the file.
  if (level.PreviousPage != 0 && !WritePageToFile(level.PreviousPage, level.Previous.get())) return false;
  std::swap(level.Previous, level.Current);
  level.PreviousPage = level.CurrentPage;
  level.CurrentPage = next;
  std::memset(level.Current.get(), 0, header_.PageSize);
  SetWord(level.Current.get(), Word(item));
  // The item goes up with the new page as its child.
  SetWord(item, next);
  return BuildItem(l + 1, item);
}

void TQlnBTree::AddBuildLevel(uint16_t firstChild) {
  TBuild::TLevel level;
  level.Current = AllocateBuffer(header_.PageSize);
  level.Previous = AllocateBuffer(header_.PageSize);
  SetWord(level.Current.get(), firstChild);
  build_->Levels.push_back(std::move(level));
}

TQlnBTreeResultState TQlnBTree::BuildKey(const void* key) { return BuildKeys(key, 1); }

TQlnBTreeResultState TQlnBTree::BuildKeys(const void* keys, size_t count) {
  TBuild& b = *build_;
  if (b.Failed) return _error;
  ResultCode = 0;
  if (count == 0) return _success;
  const size_t keySize = header_.KeySize;
  const size_t itemSize = header_.ItemSize;
  const uint16_t maxItems = header_.MaxItems;
  const auto* key = static_cast<const uint8_t*>(keys);
  const uint8_t* last = b.Keys > 0 ? b.LastKey.get() : nullptr;
  TQlnBTreeResultState state = _success;
  for (size_t k = 0; k < count; ++k, key += keySize) {
    if (last != nullptr && !b.Less(last, key, userBlock_, Distinct)) {
      if (!b.Less(key, last, userBlock_, Distinct)) {
        state = _fault;
        continue;
      }
      return BuildFailed(btrDamaged);
    }
    // A leaf with room takes the key as its next item (child 0); a full
    // one goes its way through BuildItem.
    uint8_t* leaf = b.Levels[0].Current.get();
    uint16_t items;
    std::memcpy(&items, leaf + 2, 2);
    if (items < maxItems) {
      uint8_t* item = leaf + 4 + items * itemSize;
      item[0] = item[1] = 0;
      CopyKeyBytes(item + 2, key, keySize);
      const uint16_t now = static_cast<uint16_t>(items + 1);
      std::memcpy(leaf + 2, &now, 2);
    } else {
      uint8_t* item = b.Item.get();
      SetWord(item, 0);
      std::memcpy(item + 2, key, keySize);
      if (!BuildItem(0, item)) return BuildFailed(ResultCode == 0 ? int16_t{btrDamaged} : ResultCode);
    }
    last = key;
    ++b.Keys;
  }
  if (last != b.LastKey.get()) CopyKeyBytes(b.LastKey.get(), last, keySize);
  return state;
}

void TQlnBTree::BalanceLast(size_t l) {
  TBuild& b = *build_;
  TBuild::TLevel& level = b.Levels[l];
  uint8_t* c = level.Current.get();
  uint8_t* p = level.Previous.get();
  const int cCount = Count(c);
  if (cCount >= header_.MinItems) return;
  // The separator of the two pages: the last item of the nearest page above
  // on the right edge that holds one (the pages between hold no item).
  uint8_t* separator = nullptr;
  for (size_t m = l + 1; m < b.Levels.size() && separator == nullptr; ++m) {
    uint8_t* page = b.Levels[m].Current.get();
    if (Count(page) > 0) separator = Item(page, Count(page));
  }
  rtl::Assert(separator != nullptr && level.PreviousPage != 0, kUnit);
  // Items 1..keep stay in the left page, item keep + 1 becomes the
  // separator, the rest and the former separator move right.
  const int pCount = Count(p);
  const int keep = (pCount + cCount) / 2;
  const int moved = pCount - keep - 1;
  CopyItems(c, moved + 2, c, 1, cCount);
  uint8_t* former = Item(c, moved + 1);
  SetWord(former, FirstChild(c));
  std::memcpy(former + 2, separator + 2, header_.KeySize);
  CopyItems(c, 1, p, keep + 2, moved);
  const uint8_t* rising = Item(p, keep + 1);
  SetWord(c, Word(rising));
  std::memcpy(separator + 2, rising + 2, header_.KeySize);
  SetCount(c, static_cast<uint16_t>(cCount + moved + 1));
  SetCount(p, static_cast<uint16_t>(keep));
  std::memset(Item(p, keep + 1), 0, size_t(pCount - keep) * header_.ItemSize);
}

TQlnBTreeResultState TQlnBTree::EndBuild() {
  rtl::Assert(build_ != nullptr, kUnit);
  TBuild& b = *build_;
  bool done = !b.Failed;
  if (done && b.Keys > 0) {
    ResultCode = 0;
    const size_t top = b.Levels.size() - 1;
    for (size_t l = 0; l < top; ++l) BalanceLast(l);
    for (size_t l = 0; l <= top && done; ++l) {
      TBuild::TLevel& level = b.Levels[l];
      if (level.PreviousPage != 0) done = WritePageToFile(level.PreviousPage, level.Previous.get());
      if (done) done = WritePageToFile(l == top ? 1 : level.CurrentPage, level.Current.get());
    }
    if (done) {
      header_.Depth = static_cast<uint16_t>(top + 1);
      header_.PageCount = static_cast<uint16_t>(b.NextPage - 1);
      freeHead_ = 0;
    }
  }
  build_.reset();
  return done ? _success : _error;
}

}  // namespace QlnBTree
