// A disk-resident B-tree of fixed-size keys: the file under every index.
//
// The tree stores opaque keys of KeySize bytes, ordered only by the owner's
// comparison, and keeps a block of owner data (the user block) in its header
// page. It knows nothing of records or locking: callers lock the table
// around each call and pass whole keys.
//
// File layout (little-endian; page n starts at n * PageSize):
//
//   Page 0, the header page:
//     0   u16  PageSize    bytes per page
//     2   u16  KeySize     bytes per key
//     4   u16  ItemSize    KeySize + 2
//     6   u16  Depth       levels; 0 = empty tree, 1 = the root is a leaf
//     8   u16  PageCount   highest page ever allocated (pages 1..PageCount)
//    10   u16  MinItems    N = ((PageSize - 4) div ItemSize) div 2
//    12   u16  MaxItems    2N
//    14   UserSize bytes   the user block (at most 4082 bytes, ending before
//                          PageSize - 2); the bytes after it are unused
//    PageSize - 2  u16  FreeHead  first page of the free list, 0 = none
//
//   Pages 1..PageCount, tree pages (the root is always page 1):
//     0   u16  FirstChild  subtree of the keys below item 1's; 0 in a leaf
//     2   u16  Count       items, 0..MaxItems
//     4   Count items of ItemSize bytes, ascending by key:
//           u16 Child (subtree of the keys between this key and the next;
//           0 in a leaf), then KeySize bytes of key
//
//   A free page holds the negated number of the next free page as a signed
//   16-bit word at 0 (0 ends the list) and Count 0; the free list is a stack
//   whose top is FreeHead.
//
// Every page except the root holds N..2N items; a full page splits into two
// of N items with the middle item moving up; an underfull page takes an item
// from a neighbour through the parent or merges with it. The header page and
// the user block are never scrambled; tree pages go through the stream with
// key 0, so index files are stored in the clear.
//
// Result code (ResultCode, also the answer of the file operations): 0 after
// success; the negated stream result of a failing read or write (2 read,
// 3 write, 1 open, 9 locked by another process); -1 when NewFile finds that
// not even two items and the user block fit in a page; and for a damaged
// file or a full tree:
//   1  a page that cannot be right (more than MaxItems items, keys not in
//      ascending order, keys on a search path or of the neighbour that a
//      deletion balances with outside the range its parents give the page,
//      a child or free page outside 1..PageCount, an inner
//      page without children, a page below the root without items or a
//      leaf with children (a zeroed page, or one of another level), a
//      successor that does not sort after its key,
//      so that every walk over the tree ends), a file shorter than its
//      PageCount says, or an insertion that would need a page beyond the
//      last one the file can address (MaxPages) or a 21st level; such an
//      insertion changes nothing;
//  21  a header whose sizes do not fit its page size, with more than 20
//      levels or a page count the file cannot address (Open, Update).
// The key operations answer _error with the code kept in ResultCode; no
// input file makes the tree crash, loop or write outside its buffers.
//
// Failed writes: an insertion answers an error only before it changes
// anything (it writes nothing: its header goes out ahead of its pages); while a
// key operation changes pages they are only cached, so that no write fails
// half-way through it; pages that cannot be written afterwards stay cached
// and changed, and the next Flush or Close writes them or answers the
// failure. A deletion whose header write after a merge fails answers the
// error with the key removed from a whole tree.
//
// Page cache: 21 path slots and a cache of pages beyond the path.
// Slot L (1..20) holds the page at level L of the latest search path, slot 0
// scratch pages (split-off, neighbour and freed pages). Behind the slots a
// bounded cache keeps recently used pages (SetCacheSize, least recently used
// first out): a page that leaves a slot, or is stored from slot 0, goes into
// the cache, and a page that comes into a slot is taken from the cache when
// it is there, so a search path that is cached costs no read. A path slot
// works on the cached page itself (no copy in or out; the page is not
// counted beyond the path and not dropped while the slot holds it); only a
// tree without room in its cache gives the slot a buffer of its own. Changed pages
// are written to the file when the cache needs their room, by Flush, Close,
// Clear and ClearPath, and by ReleaseTrees; until then the file does not
// show them. Pages are checked (Count, keys in ascending order) as they come
// from the file, so a damaged page never enters the cache.
//
// Memory: a tree's cache holds only pages it has read or changed. Trees
// share an allowance (TQlnPageAllowance; the indexes of one table share
// one, a tree on its own has one of its own): the pages cached by its
// trees together take at most the sum of their sizes (each
// DefaultCacheSize unless set), so that a busy tree uses what an idle one
// leaves. All trees of the process together hold at most
// ProcessCacheLimit bytes of cached pages: beyond it a tree reuses a page
// of its allowance rather than taking more memory, and trees that hold
// none work as ones without a cache. The page given up is the one of the
// allowance that came into its tree's cache longest ago, whichever tree
// holds it, passing over (and from then on counting as new) each page
// used since it last came round and each page a path slot holds: the
// pages every search uses stay, and using a page costs no reordering. A
// changed page of another tree is written by that tree; a failure leaves
// it cached and changed (that tree's next write-back answers it) and is
// answered by the tree that needed the room.
//
// Sharing the file with other processes (the table layer's contract): the
// caller locks the table around its operations and flushes the tree before
// it releases a write lock. Cached pages stay cached from one lock to the
// next; when the table's update counter shows that another process changed
// the file, the caller calls Update (or FileChanged, which drops the cached
// pages alone) before the tree's next operation; the tree cannot tell on
// its own that its cached pages went stale.
//
// Leaf memory: the tree remembers the last few leaves that its insertions,
// deletions and replacements reached, each with the keys that bound it (the
// nearest separators of its parents). An insertion or deletion whose key
// lies strictly between the bounds of a remembered leaf works on that leaf
// alone, without a search from the root, as long as it needs no parent (no
// split, no underflow). The answers and the tree are the same as with a
// search from the root. A leaf whose range changes (it splits, merges or
// passes an item to a neighbour, or gives its first key to an inner item
// that is deleted) is forgotten; merges and rotations above the leaves
// keep every leaf's bounds. A change of the depth and everything that
// drops the cache (Update, FileChanged, ClearPath, Clear, a build) forget
// every leaf. A remembered leaf that is read from the file again is
// checked as a search checks it; one that fails the check is left to a
// search from the root. While the keys keep missing the remembered leaves
// (keys in no order), they are asked only now and then. Searches that
// change nothing (FindKey, NextKey, ...) leave the memory alone.
//
// Stepping: the leaf that the latest search or descent read into the
// leaves' path slot (checked as it was read) stays trusted until the tree
// changes or its cache is dropped. A NextKey or PrevKey whose key stands
// in that leaf with its neighbour beside it answers from the leaf without
// a search from the root; so does one whose key and neighbour stand in a
// remembered leaf that is still cached (a step beside a key just deleted,
// say); any other step searches. A walk over a range so searches once per
// leaf. A FindKey whose answer stands in a remembered leaf that is still
// cached (the key after one just deleted, say) answers from that leaf too.
//
// Byte-range locks: every transfer goes through the tree's stream. Index
// files are not opened to check other handles' byte-range locks (only lock
// files are), so a page transfer costs one system call; the table's lock
// file is what keeps other writers away.
//
// Thread rules: the engine's (QlnServices.h): one thread at a time, also for
// the process-wide list of open trees (used to release page buffers when
// memory runs short) and the process-wide cache bound.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QlnStream.h"
#include "vlFileSystem.h"

namespace QlnBTree {

// Copies size bytes of a key (or of a record as small): the sizes 8 to 16
// as two words that may overlap, without a call.
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, size_t size) {
  if (size >= 8 && size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else {
    std::memcpy(to, from, size);
  }
}

class TQlnBTree;

// The bytes of cached pages that a group of trees may hold together (see
// Memory in the header comment): the sum of its members' cache sizes. Each
// member holds it; a tree leaves it when it is freed.
class TQlnPageAllowance {
 public:
  TQlnPageAllowance() = default;
  TQlnPageAllowance(const TQlnPageAllowance&) = delete;
  TQlnPageAllowance& operator=(const TQlnPageAllowance&) = delete;
  // The members' cache sizes added up.
  uint64_t Bytes() const { return bytes_; }
  // The bytes of the pages the members cache now (path slots' included).
  uint64_t CachedBytes() const { return cached_; }

 private:
  friend class TQlnBTree;
  std::vector<TQlnBTree*> trees_;
  uint64_t bytes_ = 0;
  uint64_t cached_ = 0;
};

enum TQlnBTreeResultState : uint8_t {
  _success = 0,
  _fault = 1,  // no such key, no further key, key already present, empty tree
  _error = 2,  // ResultCode says what went wrong
};

// The owner's order: true when key a sorts strictly before key b. user is
// the tree's user block; distinct is the tree's Distinct flag, which the tree
// itself never reads. Every search compares keys some dozen times, so the
// order is called through a plain function pointer: the callable it is made
// from (a lambda, a function, a QlnSort::TQlnLessEvent) is kept on the heap,
// shared by the copies of the order, and called by a function made for its
// type, in which it is inlined. An order made empty must not be called.
//
// Preparing: a callable whose order depends on the user block and costs
// work to decode from it may offer TPrepared Prepare(void* user). The tree
// calls Prepare once at the start of each key operation and compares with
// its answer until the operation ends; the answer must order keys exactly
// as the callable does for the user block's content at the time of the
// call, and may be used only while that content stays the same (it may
// point into the callable, which the order keeps alive; a later call of the
// callable or of Prepare may end its use). A callable without Prepare is
// its own preparation.
class TQlnBTreeLess {
 public:
  using TProc = bool (*)(void* context, const void* a, const void* b, void* user, bool& distinct);
  struct TPrepared {
    TProc Proc = nullptr;
    void* Context = nullptr;
    bool operator()(const void* a, const void* b, void* user, bool& distinct) const {
      return Proc(Context, a, b, user, distinct);
    }
  };

  TQlnBTreeLess() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, TQlnBTreeLess> &&
             std::is_invocable_r_v<bool, std::decay_t<F>&, const void*, const void*, void*, bool&>)
  TQlnBTreeLess(F&& less) {  // NOLINT(google-explicit-constructor): an order is given as its callable
    using TCallable = std::decay_t<F>;
    auto held = std::make_shared<TCallable>(std::forward<F>(less));
    context_ = held.get();
    holder_ = std::move(held);
    proc_ = [](void* context, const void* a, const void* b, void* user, bool& distinct) -> bool {
      return (*static_cast<TCallable*>(context))(a, b, user, distinct);
    };
    if constexpr (requires(TCallable& c, void* user) {
                    { c.Prepare(user) } -> std::same_as<TPrepared>;
                  })
      prepare_ = [](void* context, void* user) { return static_cast<TCallable*>(context)->Prepare(user); };
  }
  bool operator()(const void* a, const void* b, void* user, bool& distinct) const {
    return proc_(context_, a, b, user, distinct);
  }
  explicit operator bool() const { return proc_ != nullptr; }
  // The callable itself, unprepared.
  TPrepared Plain() const { return {proc_, context_}; }
  // The comparison for a series of calls with user (see Preparing above).
  TPrepared Prepare(void* user) const {
    return prepare_ != nullptr ? prepare_(context_, user) : TPrepared{proc_, context_};
  }

 private:
  TProc proc_ = nullptr;
  void* context_ = nullptr;
  TPrepared (*prepare_)(void* context, void* user) = nullptr;
  std::shared_ptr<void> holder_;
};

constexpr int MaxLevels = 20;
constexpr int HeaderSize = 14;
constexpr int MaxUserSize = 4082;

enum : int16_t {
  btrDamaged = 1,
  btrTooSmall = -1,
  btrBadHeader = 21,
};

#pragma pack(push, 1)
struct TBTreeHeader {
  uint16_t PageSize;
  uint16_t KeySize;
  uint16_t ItemSize;
  uint16_t Depth;
  uint16_t PageCount;
  uint16_t MinItems;
  uint16_t MaxItems;
};
struct TBTreePageHead {
  uint16_t FirstChild;
  uint16_t Count;
};
#pragma pack(pop)
static_assert(sizeof(TBTreeHeader) == HeaderSize);
static_assert(offsetof(TBTreeHeader, Depth) == 6 && offsetof(TBTreeHeader, MaxItems) == 12);
static_assert(sizeof(TBTreePageHead) == 4 && offsetof(TBTreePageHead, Count) == 2);

class TQlnBTree {
 public:
  // A tree with its own stream on fileSystem (not owned; it must outlive the
  // tree); nothing open, header-write flag 1.
  explicit TQlnBTree(vlFileSystem::TvlFileSystem* fileSystem);
  // The same, taking the header-write flag of source.
  TQlnBTree(const TQlnBTree& source, vlFileSystem::TvlFileSystem* fileSystem);
  // Closes the stream without writing anything; an open tree leaves the
  // process-wide list.
  ~TQlnBTree();
  TQlnBTree(const TQlnBTree&) = delete;
  TQlnBTree& operator=(const TQlnBTree&) = delete;

  // See the header comment.
  int16_t ResultCode = 0;
  // When set, a header that changed (an insertion took a page) goes to the
  // file ahead of the first page written after the change, so that the file
  // never holds a page its header does not count; Flush and Close write it
  // in any case. The index builder clears it while it fills a new index.
  uint8_t HeaderWrite = 1;
  // Handed by reference to every comparison; the tree never reads it.
  bool Distinct = false;

  // The bytes the tree brings to its allowance for the cache beyond the
  // path (whole pages; an allowance of less than a page keeps no page
  // beyond the path and writes changed pages at once). A smaller size
  // writes and drops pages at once (see Memory above); a write error stops
  // that (the pages stay cached) and is answered as the result code. The
  // default holds a whole index of about a million short keys.
  static constexpr uint32_t DefaultCacheSize = 32u << 20;
  int16_t SetCacheSize(uint32_t bytes);
  uint32_t CacheSize() const { return cacheBytes_; }
  // Makes the tree a member of allowance, leaving the one it was in: its
  // size and its cached pages count there from now on.
  void JoinAllowance(const std::shared_ptr<TQlnPageAllowance>& allowance);
  const TQlnPageAllowance& Allowance() const { return *allowance_; }
  // Pages in the cache, those the path slots hold included.
  size_t CachedPages() const { return pageCount_ + heldPages_; }
  // The bytes of cached pages all trees of the process may hold together
  // (256 MiB unless set); a lower limit takes effect as trees store pages.
  static void SetProcessCacheLimit(uint64_t bytes);
  static uint64_t ProcessCacheLimit();
  // The bytes of cached pages the trees of the process hold now.
  static uint64_t ProcessCachedBytes();
  // Some key operation changed a page since the changed pages were last
  // written (Flush, ClearPath) or dropped.
  bool PagesChanged() const { return pagesChanged_; }
  // Another process changed the file: drops every cached page (path slots
  // and cache) without writing it. Update does this first.
  void FileChanged();

  // Creates the file (replacing one), one page long, and leaves it open:
  // mode is the stream's open mode. The user block (userSize bytes of
  // userBlock, which must stay valid while the tree is open) is written at
  // 14. Answers the result code: -1 when two items and the user block do not
  // fit in a page of pageSize bytes (nothing is created), else 0 or a stream
  // failure.
  int16_t NewFile(const std::string& name, uint16_t pageSize, TQlnBTreeLess compare, void* userBlock,
                  uint16_t userSize, uint8_t mode, uint16_t keySize);
  // Opens an existing file and reads its header and the whole user block.
  // Answers the result code; on failure the file is closed.
  int16_t Open(const std::string& name, TQlnBTreeLess compare, void* userBlock, uint16_t userSize,
               uint8_t mode);
  // Makes a file whose header promises more pages than it holds (a writer
  // died between writing the header and the pages) long enough for them
  // again: the pages that are missing become zeros. Reads the header and
  // the user block as Open does; a file that holds its pages is left as it
  // is. For a closed tree whose keys are then built anew (Clear). Answers
  // the result code; the file is closed afterwards.
  int16_t Lengthen(const std::string& name, void* userBlock, uint16_t userSize, uint8_t mode);
  // Whether the file holds every page its header counts: 0, btrDamaged
  // when it is shorter (a writer died between writing the header and the
  // pages), or a stream failure. Answers the result code; the file stays
  // as it is. One size query; for an open tree after Update, to tell
  // whether another process left the file whole.
  int16_t FileLength();
  // Ends the use of the file (0 at once when it is not open). With
  // writeHeader: Flush(..., 0) and the file
  // is cut to (PageCount + 1) * PageSize; without: the changed pages are
  // written. The stream stays open only after a failure.
  [[nodiscard]] int16_t Close(void* userBlock, uint16_t userSize, bool writeHeader);
  // Writes every changed page, the header (unless the file holds it as it
  // is) and the user block bytes offset..userSize - 1. The cached pages
  // stay cached.
  int16_t Flush(void* userBlock, uint16_t userSize, uint16_t offset);
  // Writes the 14 header bytes and FreeHead.
  int16_t FlushHeader();
  // FlushHeader, unless the file holds both as they are.
  int16_t FlushChangedHeader();
  // After another process changed the file: drops the page cache without
  // writing it (FileChanged), re-reads the header, the user block from
  // offset on and FreeHead.
  int16_t Update(void* userBlock, uint16_t userSize, uint16_t offset);
  // Makes the tree empty (changed pages are written first); the file keeps
  // its length until a Close with header write.
  int16_t Clear();
  // Closes the stream's handle so that the file system brings its directory
  // entry up to date; the stream reopens the file at its next access.
  void UpdateDir();
  bool IsOpen() const { return open_; }

  // Key operations; key points to KeySize bytes.
  // The smallest key not less than key, copied into key.
  TQlnBTreeResultState FindKey(void* key);
  // The smallest / greatest key; _error on an empty tree (Depth 0).
  TQlnBTreeResultState FirstKey(void* key);
  TQlnBTreeResultState LastKey(void* key);
  // key must be in the tree: its successor / predecessor.
  TQlnBTreeResultState NextKey(void* key);
  TQlnBTreeResultState PrevKey(void* key);
  // A run of count keys handed out by WalkRange: the first at keys, each
  // ItemSize() bytes after the one before; valid during the call only.
  using TKeyRun = std::function<void(const uint8_t* keys, int count)>;
  // Hands out the keys from the smallest not less than from (nullptr: the
  // first key) up to the greatest not greater than to (nullptr: the last
  // key), ascending, in runs: the keys of a leaf in one run, each key of an
  // inner page in a run of its own. The walk keeps its place on every
  // level, so that it reads each page of the range once and compares with
  // to about once per leaf. Pages are checked as a search checks them, so
  // that the keys come out strictly ascending and the walk ends on any
  // file. _success after the range's last key (an empty range or tree
  // included); _error (ResultCode) at a page that cannot be read or be
  // right, the keys before it handed out.
  TQlnBTreeResultState WalkRange(const void* from, const void* to, const TKeyRun& run);
  // _fault when an equal key is present.
  TQlnBTreeResultState InsertKey(const void* key);
  // _fault when no equal key is present.
  TQlnBTreeResultState DeleteKey(const void* key);
  // Gives the leaf entry of oldKey the key newKey in place, when newKey
  // sorts strictly between oldKey's neighbours in the tree (a key whose
  // record number alone changes, say): _success. _fault, with nothing
  // changed, when oldKey is absent, stands in an inner page, or newKey
  // would belong elsewhere: the caller deletes and inserts then. _error as
  // a search answers it.
  TQlnBTreeResultState ReplaceKey(const void* oldKey, const void* newKey);
  void AssignKey(const void* source, void* dest) const;

  // Building an empty tree (Depth 0, PageCount 0) from keys given in
  // ascending order, bottom up: BeginBuild, BuildKey for each key,
  // EndBuild. Pages are filled to MaxItems, each written to the file once
  // as soon as it is final (not through the cache); the last page of each
  // level and its left neighbour share their items so that both hold at
  // least MinItems. The header (Depth, PageCount, FreeHead 0) changes only
  // when EndBuild succeeds; it is not written (Flush or Close write it), so
  // a build that fails leaves the file's header as it was. No other
  // operation may be called between BeginBuild and EndBuild.
  // BeginBuild: 0 or a write failure of the pages changed before.
  int16_t BeginBuild();
  // _success; _fault when key equals the previous one (it is left out);
  // _error after a key that sorts before the previous one (code 1), a tree
  // that would need a page beyond MaxPages or more than 20 levels (code 1)
  // or a failed write. After an error the build adds nothing more.
  TQlnBTreeResultState BuildKey(const void* key);
  // BuildKey for count keys one after the other (KeySize bytes each), in
  // turn: _error as BuildKey answers it for one of them (the keys before
  // it taken), else _fault when a key equal to the one before was left
  // out, else _success.
  TQlnBTreeResultState BuildKeys(const void* keys, size_t count);
  // Writes the last pages and sets the header: _success, or _error when the
  // build failed (the tree stays empty). Ends the build either way.
  TQlnBTreeResultState EndBuild();
  // Keys the build has taken so far.
  uint32_t BuiltKeys() const;

  uint16_t PageSize() const { return header_.PageSize; }
  uint16_t KeySize() const { return header_.KeySize; }
  uint16_t ItemSize() const { return header_.ItemSize; }
  uint16_t Depth() const { return header_.Depth; }
  uint16_t PageCount() const { return header_.PageCount; }
  uint16_t MinItems() const { return header_.MinItems; }
  uint16_t MaxItems() const { return header_.MaxItems; }
  uint16_t FreeHead() const { return freeHead_; }
  // The highest page number the file can hold: 65535, or fewer when pages
  // beyond would lie past the 2 GiB the stream can address.
  uint16_t MaxPages() const;
  // No page is cached.
  bool CacheReleased() const { return cacheReleased_; }
  // Key operations that a remembered leaf served since the file was
  // opened, without a search from the root.
  uint32_t LeafHits() const { return leafHits_; }
  // Pages read from the file and checked since the file was opened (a
  // page the tree wrote itself and read back needs no check).
  uint32_t PagesChecked() const { return pagesChecked_; }

  // Writes the changed pages (path and cache) and frees every page buffer
  // (a write error stops and keeps them all). Answers the result code.
  int16_t ClearPath();

 private:
  // A cached page, in a list from the newest to the oldest to come into
  // the cache or come round again (see Victim).
  struct TCachedPage {
    std::unique_ptr<uint8_t[]> Data;
    uint16_t Page = 0;
    bool Changed = false;
    uint8_t Slots = 0;  // path slots that hold the page
    bool Used = false;  // used since it came into the list's newest end
    uint64_t Stamp = 0;  // when it came to the newest end (see Victim)
    TCachedPage* Older = nullptr;
    TCachedPage* Newer = nullptr;
  };
  // A path slot holds its page in the cache's own buffer when the page is
  // cached (Cached; a change of the page is a change of the cached page,
  // with no copy either way), else in a buffer of its own (Buffer). Data
  // is the one of the two in use.
  struct TCacheSlot {
    uint16_t Page = 0;
    uint8_t* Data = nullptr;
    TCachedPage* Cached = nullptr;
    std::unique_ptr<uint8_t[]> Buffer;
    bool Changed = false;
  };

  struct TBuild;

  friend void ReleaseTrees();
  static void ReleaseOtherTrees(const TQlnBTree* except);
  std::unique_ptr<uint8_t[]> AllocateBuffer(size_t size);

  // File and header.
  int16_t StreamFailed(int16_t streamResult);
  bool HeaderFits(uint16_t userSize) const;
  void InitSizes(uint16_t pageSize, uint16_t keySize);
  void DropCache();
  void AllocateItems();
  void Register();
  void Unregister();
  int32_t PageOffset(uint16_t page) const {
    return static_cast<int32_t>(int64_t{page} * header_.PageSize);
  }

  // Cache.
  // Path slot level (1..20) takes the cached page p, which leaves the list
  // of the cache beyond the path while a slot holds it.
  void HoldCached(int level, TCachedPage* p);
  // Path slot level gives back the cached page it holds (the page returns
  // to the list as the newest) and is left with its own buffer, with
  // keepData a copy of the page (the slot keeps showing it).
  void ReleaseCached(int level, bool keepData);
  // Every path slot that holds a cached page keeps a copy instead, so that
  // the page can leave a cache that is over its bound; false when no slot
  // held one.
  bool ReleasePath();
  // The own buffer of slot level, made when missing.
  uint8_t* OwnBuffer(int level);
  bool GetPage(uint16_t page, int level);
  bool PutPage(uint16_t page, int level);
  bool ReadPage(int slot);
  bool WritePage(int slot);
  bool TempPageAvailable();
  // A path slot holds page.
  bool OnPath(uint16_t page) const;
  // Whether a page read from the file can be right: at most MaxItems items
  // in ascending order.
  bool PageSound(uint8_t* page);
  // Pages this tree wrote to its file since it last dropped its cache (or
  // its stream was told the file may be another): bit page of the set.
  bool WrittenHere(uint16_t page) const;
  void NoteWritten(uint16_t page, bool written);
  // Whether a page that a walk meets at level can stand there: every page
  // below the root holds items (a zeroed page holds none), a leaf names no
  // child and an inner page names its first. Checked on every page of every
  // search path, cached or not, so that damage anywhere in the tree is
  // found by the first search that reaches it.
  bool FitsLevel(const uint8_t* page, int level) const;
  // Whether the keys of page lie strictly between lower and upper (either
  // may be nullptr: no bound).
  bool InRange(uint8_t* page, const uint8_t* lower, const uint8_t* upper);
  TQlnBTreeResultState Damaged();

  // File transfers of whole pages: 0 or the stream's negated code.
  int16_t ReadFromFile(uint16_t page, uint8_t* buffer);
  int16_t WriteToFile(uint16_t page, const uint8_t* buffer);
  bool WritePageToFile(uint16_t page, const uint8_t* data);

  // While an insertion or deletion changes pages, the cache takes every
  // page it is given, beyond its bound, and writes none: a change never
  // fails half-way through on a write, which would leave the pages it
  // changed before and not after. Leaving the scope writes the cache back
  // to its bound.
  class TChangeScope {
   public:
    explicit TChangeScope(TQlnBTree& tree) : tree_(tree) {
      tree_.holding_ = true;
      tree_.stepLeaf_ = 0;
    }
    ~TChangeScope();
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;

   private:
    TQlnBTree& tree_;
  };
  bool holding_ = false;
  // Writes and drops pages (Victim) until the cache is within its bound
  // and the process's, the path slots' pages as well (the slots keep
  // copies); false (ResultCode set) when a write fails, the pages staying
  // cached. Never while a key operation runs: its search holds pointers
  // into the path's pages.
  bool TrimCache();

  // The cache beyond the path.
  // The allowance holds more than its bytes / holds no room for one more
  // page of this tree.
  bool OverAllowance() const { return allowance_->cached_ > allowance_->bytes_; }
  bool AllowanceFull() const { return allowance_->cached_ + header_.PageSize > allowance_->bytes_; }
  // This tree's cached pages take bytes more (or fewer) in its allowance
  // and the process.
  void CountCached(int64_t bytes);
  TCachedPage* Lookup(uint16_t page) const;
  void Unlink(TCachedPage* p);
  void MakeNewest(TCachedPage* p);
  // The page the allowance gives up next, of the tree owner: the oldest
  // to come to the newest end of its tree's list, over the trees of the
  // allowance, that no path slot holds and that was not used since; the
  // pages passed over go to the newest end of their list, unused. A tree
  // in a change (see TChangeScope) other than this one gives up none.
  // nullptr when path slots hold every page that could go.
  TCachedPage* Victim(TQlnBTree*& owner);
  void Forget(TCachedPage* p);
  // Before a changed page of the cache goes to the file: the header, when
  // it changed and HeaderWrite is set. False when it could not be written.
  bool HeaderAhead();
  bool WriteCached(TCachedPage& p);
  // The changed victim of owner reaches the file, written by owner; a
  // failure is answered as this tree's result code (owner's stays).
  bool WriteVictim(TQlnBTree& owner, TCachedPage& p);
  // Copies data into the cache as page (changed: it must reach the file).
  bool Store(uint16_t page, const uint8_t* data, bool changed);
  // The cached page must reach the file (listed once for the write-back).
  void MarkCachedChanged(TCachedPage& p);
  // Writes the changed path pages into the cache; they stay in their slots.
  bool StorePath();
  // StorePath, then every changed cached page to the file; everything stays
  // cached.
  bool WriteBack();

  // Pages.
  uint8_t* Buf(int slot) const { return cache_[slot].Data; }
  uint8_t* Item(uint8_t* page, int i) const { return page + 4 + (i - 1) * header_.ItemSize; }
  static uint16_t Word(const uint8_t* p);
  static void SetWord(uint8_t* p, uint16_t value);
  static uint16_t Count(const uint8_t* page) { return Word(page + 2); }
  static void SetCount(uint8_t* page, uint16_t count) { SetWord(page + 2, count); }
  static uint16_t FirstChild(const uint8_t* page) { return Word(page); }
  uint16_t ChildAt(const uint8_t* page, int index) const {
    return index == 0 ? FirstChild(page) : Word(Item(const_cast<uint8_t*>(page), index));
  }
  void CopyItems(uint8_t* dest, int destIndex, uint8_t* source, int sourceIndex, int count) const;
  void MarkChanged(int slot) { cache_[slot].Changed = true; }
  void FreePageInto(uint8_t* page, uint16_t number);

  // Search.
  bool Less(const void* a, const void* b) { return less_(a, b, userBlock_, Distinct); }
  // A key operation compares with the order prepared for the user block
  // as the operation starts (less_), and with the plain order outside one.
  class TOrderScope {
   public:
    explicit TOrderScope(TQlnBTree& tree) : tree_(tree), saved_(tree.less_) {
      tree_.less_ = tree_.compare_.Prepare(tree_.userBlock_);
    }
    ~TOrderScope() { tree_.less_ = saved_; }
    TOrderScope(const TOrderScope&) = delete;
    TOrderScope& operator=(const TOrderScope&) = delete;

   private:
    TQlnBTree& tree_;
    TQlnBTreeLess::TPrepared saved_;
  };
  int PageInd(uint8_t* page, const void* key, bool& found);
  // The keys that bound a page on a search path: the nearest separators of
  // its parents below and above the key searched (nullptr: no bound). They
  // point into the path's pages and stay valid until the path changes.
  struct TBounds {
    const uint8_t* Lower = nullptr;
    const uint8_t* Upper = nullptr;
  };
  // remember: the leaf reached goes into the leaf memory; bounds (when
  // given) receives the bounds of the page the search ended on.
  TQlnBTreeResultState SearchNode(int& level, uint16_t& page, const void* key, int& index, bool remember = false,
                                  TBounds* bounds = nullptr);
  // The range that the path pages above level give the page at level on
  // the path of key: the nearest separators below and above key (nullptr:
  // no bound).
  void PathBounds(int level, const void* key, const uint8_t*& lower, const uint8_t*& upper);
  // The first or last key below page; the keys of every page on the way
  // must lie between lower and upper.
  TQlnBTreeResultState Descend(uint16_t page, int level, void* key, bool first, const uint8_t* lower = nullptr,
                               const uint8_t* upper = nullptr);
  TQlnBTreeResultState First(uint16_t page, int level, void* key) { return Descend(page, level, key, true); }
  TQlnBTreeResultState Last(uint16_t page, int level, void* key) { return Descend(page, level, key, false); }
  // NextKey / PrevKey, checking that the answer lies beyond key.
  TQlnBTreeResultState Step(void* key, bool forward);
  TQlnBTreeResultState Neighbour(void* key, bool forward);
  // The neighbour of key inside the trusted leaf (see Stepping in the
  // header comment), copied into key: false when key is not in that leaf
  // or its neighbour is not.
  bool StepInLeaf(void* key, bool forward);
  // The same inside a remembered leaf (see Leaf memory) whose bounds hold
  // key strictly and whose page the tree holds checked: that leaf holds
  // every key between its bounds, so the key's neighbour beside it there is
  // the tree's. The leaf becomes the trusted one; the memory stays as it
  // is. False when no such leaf holds key and its neighbour.
  bool StepInRememberedLeaf(void* key, bool forward);
  // FindKey's answer inside a remembered leaf whose bounds hold key
  // strictly and whose page the tree holds checked: key itself when the
  // leaf holds it, else the leaf's first item after it. The leaf becomes
  // the trusted one (a step from the answer stays in it); the memory stays
  // as it is. False when no such leaf holds the answer (it lies past the
  // leaf's last item, or no remembered leaf holds key).
  bool FindInRememberedLeaf(void* key);
  // The page of the remembered leaf whose bounds hold key strictly, loaded
  // into the leaves' path slot, its number in page; nullptr when no
  // remembered leaf holds key or its page is not held (it would come from
  // the file again, unchecked).
  uint8_t* HeldRememberedLeaf(const void* key, uint16_t& page);
  // The page in the leaves' path slot that a search or descent checked,
  // unchanged since; 0: none.
  uint16_t stepLeaf_ = 0;
  // Where in that leaf the last step inside it left its key (0: nowhere):
  // the next step from that key finds it there without a search, as long
  // as the item there still holds it.
  int stepIndex_ = 0;

  // The leaf memory (see the header comment), newest first.
  // A plain value, so that reordering the entries moves no buffer: the
  // bounds' bytes (KeySize each) live in leafKeys_ and go with the entry.
  struct TLeafMemo {
    uint16_t Page = 0;  // 0: unused
    bool HasLower = false;
    bool HasUpper = false;
    uint8_t* Lower = nullptr;
    uint8_t* Upper = nullptr;
  };
  static constexpr int kLeafMemos = 4;
  // Remembers the leaf page that a search reached, bounded by lower and
  // upper (nullptr: no bound).
  void RememberLeaf(uint16_t page, const uint8_t* lower, const uint8_t* upper);
  void ForgetLeaves();
  void ForgetLeaf(uint16_t page);
  // Loads the remembered leaf whose bounds hold key strictly between them
  // into the leaf's path slot: index and found as PageInd answers them,
  // lower and upper the leaf's bounds (nullptr: none). False when no
  // remembered leaf holds key (or the leaf failed its check, or could not
  // be read): a search from the root follows.
  bool NearLeaf(const void* key, int& index, bool& found, const uint8_t*& lower, const uint8_t*& upper);
  std::array<TLeafMemo, kLeafMemos> leaves_;
  std::unique_ptr<uint8_t[]> leafKeys_;  // 2 * kLeafMemos keys
  uint8_t leafMisses_ = 0;  // lookups in a row that missed
  uint8_t leafSkips_ = 0;
  uint32_t leafHits_ = 0;
  uint32_t pagesChecked_ = 0;
  std::vector<uint64_t> writtenHere_;

  // Insertion.
  bool TakePages(int count, std::array<uint16_t, MaxLevels + 1>& pages);
  void SplitPage(uint8_t* p, uint8_t* q, int index, uint8_t*& item, uint8_t*& spare);
  TQlnBTreeResultState Underflow(int level, const void* searchKey);
  bool CollapseRoot();

  // Building.
  // Adds item (child, key) to build level l (0 = the leaves); item is
  // scratch (its child changes). False after a failed write (the result
  // code says which) or with no page or level left (result code 0).
  bool BuildItem(size_t l, uint8_t* item);
  // A new top level whose first page starts with firstChild.
  void AddBuildLevel(uint16_t firstChild);
  // A new page number for the build; false beyond MaxPages.
  bool BuildPage(uint16_t& page);
  // Evens out the last page of build level l with its left neighbour.
  void BalanceLast(size_t l);
  TQlnBTreeResultState BuildFailed(int16_t code);

  std::unique_ptr<TBuild> build_;  // while a build runs
  std::unique_ptr<QlnStream::TQlnLowFile> stream_;
  TBTreeHeader header_{};
  uint16_t freeHead_ = 0;
  // The header and FreeHead as this tree last read them from the file or
  // wrote them to it, while that is known (headerOnDisk_): a flush that
  // finds them unchanged writes neither. Forgotten with the page cache
  // (another process may have changed the file) and by a failed write.
  bool headerOnDisk_ = false;
  TBTreeHeader diskHeader_{};
  uint16_t diskFreeHead_ = 0;
  // Notes header_ and freeHead_ as the file's.
  void HeaderIsOnDisk();
  std::unique_ptr<uint8_t[]> items_[3];  // item to insert, moved item, scratch
  TQlnBTreeLess compare_;
  TQlnBTreeLess::TPrepared less_;  // see TOrderScope
  void* userBlock_ = nullptr;
  bool cacheReleased_ = true;
  int32_t pageKey_ = 0;
  std::array<TCacheSlot, MaxLevels + 1> cache_;
  // The cache beyond the path, indexed by page number.
  std::vector<std::unique_ptr<TCachedPage>> pages_;
  // The numbers of the cached pages that changed since they last reached
  // the file (each once; a page leaves the cache only written), so that
  // writing back costs what changed, not what is cached.
  std::vector<uint16_t> changedPages_;
  TCachedPage* newest_ = nullptr;
  TCachedPage* oldest_ = nullptr;
  size_t pageCount_ = 0;   // held by no path slot
  size_t heldPages_ = 0;   // held by path slots
  uint32_t cacheBytes_ = DefaultCacheSize;
  // This tree's share of the process's cached page bytes.
  uint64_t cachedBytes_ = 0;
  std::shared_ptr<TQlnPageAllowance> allowance_;
  void LeaveAllowance();
  bool pagesChanged_ = false;
  // The process's cached pages leave no room for one more.
  bool ProcessFull() const;
  bool open_ = false;
  TQlnBTree* nextOpen_ = nullptr;  // the process-wide list of open trees
};

// Asks every open tree to give back its page buffers (changed pages are
// written first); stops at the first tree that reports an error.
void ReleaseTrees();

}  // namespace QlnBTree
