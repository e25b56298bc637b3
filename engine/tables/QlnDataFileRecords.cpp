// The table data file: the record cache, the header's record count and
// auto-increment counter, and reading and writing records.
#include "tables/QlnDataFile.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "foundation/Crypt.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

// ---------------------------------------------------------------------------
// The record cache

namespace {
uint64_t NextRecordStamp() {
  static uint64_t last = 0;
  return ++last;
}
size_t recordCacheLimit = size_t{32} << 20;
}  // namespace

void TQlnDataFile::SetRecordCacheLimit(size_t Bytes) { recordCacheLimit = Bytes; }
size_t TQlnDataFile::RecordCacheLimit() { return recordCacheLimit; }

// Record r lives in its home entry r mod Count, or in the entry after it
// (the first entry after the last), or nowhere: two neighbouring places,
// so that records whose homes collide can both be kept, and a record found
// is still one or two cache lines away. An entry is its tag (8 bytes: the
// generation in the high half, the record number in the low one, with
// GuestBit set for a guest, a record whose home is the entry before)
// followed by the record. An entry holds a record while its tag's
// generation is the cache's; emptying the cache starts a new generation.
//
// Placing a record that is in neither place: its home when that is free,
// else the next entry when that is free, else the one of the two that
// holds a guest (home first), else its home. A record at home is so put
// out only by a record of the same home: a cache with as many entries as
// the table has records ends up holding every record at home.
struct TQlnDataFile::TRecordCache {
  static constexpr size_t TagSize = sizeof(uint64_t);
  uint16_t RecordSize = 0;
  size_t Stride = 0;  // bytes per entry
  int32_t First = 0;  // the starting size
  int32_t Count = 0;
  uint32_t Generation = 1;
  // Records read from the file one by one since the cache was emptied or
  // last grew.
  int32_t Misses = 0;
  // Count * Stride bytes, zeroed by calloc: a large block comes zeroed
  // from the system and costs no pass over its pages.
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], TFree> Entries;

  explicit TRecordCache(uint16_t recordSize) : RecordSize(recordSize), Stride(TagSize + recordSize) {
    First = recordSize == 0 ? CacheLimit : std::max(1, std::min(32767 / recordSize, CacheLimit));
    Resize(First);
  }
  // A guest's tag has this bit set in its record number's half (record
  // numbers are positive and below it), so that telling a guest costs no
  // division.
  static constexpr uint64_t GuestBit = uint64_t{1} << 31;
  uint64_t TagOf(int32_t recNo) const { return uint64_t{Generation} << 32 | static_cast<uint32_t>(recNo); }
  uint8_t* Entry(size_t slot) { return Entries.get() + slot * Stride; }
  static uint64_t Tag(const uint8_t* entry) {
    uint64_t tag;
    std::memcpy(&tag, entry, TagSize);
    return tag;
  }
  // Count entries, keeping the records of the current generation (where
  // they find a place among the new entries).
  void Resize(int32_t count) {
    std::unique_ptr<uint8_t[], TFree> entries(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), Stride)));
    if (!entries) throw std::bad_alloc();
    const std::unique_ptr<uint8_t[], TFree> old = std::exchange(Entries, std::move(entries));
    const int32_t oldCount = std::exchange(Count, count);
    for (int32_t i = 0; i < oldCount; ++i) {
      const uint8_t* from = old.get() + static_cast<size_t>(i) * Stride;
      const uint64_t tag = Tag(from);
      if (tag >> 32 != Generation) continue;
      uint64_t placed = 0;
      uint8_t* to = Place(static_cast<int32_t>(tag & (GuestBit - 1)), placed);
      std::memcpy(to, &placed, TagSize);
      std::memcpy(to + TagSize, from + TagSize, RecordSize);
    }
    Misses = 0;
  }
  // After a record was read from the file on its own (not read ahead: the
  // table is read at random): a cache that missed an eighth as many records
  // as it holds grows. When the process-wide limit lets it hold the whole
  // table it grows at once to the table's records: a table read at random
  // is read at random on, and a cache that holds it whole reads each block
  // of it once (ReadAround), where one grown by doubling would read record
  // by record for thousands of reads more. Otherwise it doubles, up to the
  // limit, touching no more memory than its hits pay for. A cache that
  // hits stays as it is.
  void Missed(int32_t recCount) {
    if (++Misses < Count / 8) return;
    Grow(recCount <= LimitCount() ? recCount : int64_t{Count} * 2);
  }
  // After a record that the cache did not hold was written: counted as a
  // miss; a record inside the cache's entries grows it as a read does, and
  // a record past them doubles it, also beyond the table's records, so
  // that appended records stay cached as they come.
  void Written(int32_t recNo, int32_t recCount) {
    if (recNo > Count) {
      if (++Misses >= Count / 8) Grow(int64_t{Count} * 2);
    } else {
      Missed(recCount);
    }
  }
  // The entries RecordCacheLimit allows.
  int64_t LimitCount() const { return RecordSize == 0 ? 0 : static_cast<int64_t>(recordCacheLimit / RecordSize); }
  // To wanted entries, at most the limit's; never smaller.
  void Grow(int64_t wanted) {
    Misses = 0;
    const int64_t count = std::min(wanted, LimitCount());
    if (count > Count) Resize(static_cast<int32_t>(count));
  }
  size_t Home(int32_t recNo) const { return static_cast<uint32_t>(recNo) % static_cast<uint32_t>(Count); }
  size_t After(size_t slot) const { return slot + 1 == static_cast<size_t>(Count) ? 0 : slot + 1; }
  bool Free(size_t slot) { return Tag(Entry(slot)) >> 32 != Generation; }
  bool Guest(size_t slot) { return (Tag(Entry(slot)) & GuestBit) != 0; }
  // The entry that holds recNo, else the one it is to take (see above), and
  // the tag it has there.
  uint8_t* Place(int32_t recNo, uint64_t& tag) {
    const uint64_t atHome = TagOf(recNo);
    const size_t home = Home(recNo);
    const size_t next = After(home);
    tag = atHome;
    if (Tag(Entry(home)) == atHome) return Entry(home);
    if (Tag(Entry(next)) == (atHome | GuestBit) || (!Free(home) && Free(next)) ||
        (!Free(home) && !Guest(home) && Guest(next))) {
      tag = atHome | GuestBit;
      return Entry(next);
    }
    return Entry(home);
  }
  uint8_t* Find(int32_t recNo) { return FindFrom(recNo, Home(recNo)); }
  // Find, home being Home(recNo).
  uint8_t* FindFrom(int32_t recNo, size_t home) {
    const uint64_t tag = TagOf(recNo);
    if (uint8_t* entry = Entry(home); Tag(entry) == tag) return entry + TagSize;
    if (uint8_t* entry = Entry(After(home)); Tag(entry) == (tag | GuestBit)) return entry + TagSize;
    return nullptr;
  }
  void Put(int32_t recNo, const uint8_t* buffer) {
    uint64_t tag = 0;
    uint8_t* entry = Place(recNo, tag);
    std::memcpy(entry, &tag, TagSize);
    std::memcpy(entry + TagSize, buffer, RecordSize);
  }
  // Put a record that the cache does not hold: into a free entry only, or
  // with displace also over another record. A record the cache holds
  // (this one too, unless displaced) stays as it is.
  void PutNeighbour(int32_t recNo, const uint8_t* buffer, bool displace) {
    uint64_t tag = 0;
    uint8_t* entry = Place(recNo, tag);
    if (const uint64_t held = Tag(entry); held == tag || (!displace && held >> 32 == Generation)) return;
    std::memcpy(entry, &tag, TagSize);
    std::memcpy(entry + TagSize, buffer, RecordSize);
  }

  // Where the last reads that missed a cache short of its table ended:
  // record numbers read on their own and the last records of blocks read
  // for a run of such reads, one to a slot, the slot found by multiplying
  // the number with 2^32 / golden ratio (numbers in any stride spread),
  // each with the count of misses noted when it was. A miss next to one
  // noted at most RunWindow misses before continues a run: a walk that
  // comes back to the neighbours of what it read shortly before (a
  // master's details lying a stride apart, the next master's next to
  // them) reads them in blocks, while a miss at random finds a neighbour
  // among so few of the table's records only rarely. Filled when first
  // needed.
  struct TRunEnd {
    int32_t RecNo = 0;  // negative: the last record of a block
    uint32_t At = 0;
  };
  static constexpr int RunBits = 14;
  std::vector<TRunEnd> RunEnds;
  uint32_t RunClock = 0;
  TRunEnd& RunSlot(int32_t recNo) {
    if (RunEnds.empty()) RunEnds.resize(size_t{1} << RunBits);
    return RunEnds[static_cast<uint32_t>(recNo) * 2654435769u >> (32 - RunBits)];
  }
  void NoteRunEnd(int32_t recNo, bool block) {
    TRunEnd& end = RunSlot(recNo);
    end.RecNo = block ? -recNo : recNo;
    end.At = ++RunClock;
  }
  // The misses a run's neighbour may lie back: a 64th of the table's
  // records (at most half the slots), so that at most one miss at random
  // in 32 finds one.
  static uint32_t RunWindow(int32_t recCount) {
    return static_cast<uint32_t>(std::min(int32_t{1} << (RunBits - 1), recCount / 64));
  }
  // 1 or -1 when recNo follows or precedes a miss read on its own, 2 or
  // -2 when it follows or precedes the last record of a run's block, else
  // 0.
  int RunAt(int32_t recNo, int32_t recCount) {
    const uint32_t window = RunWindow(recCount);
    for (const int direction : {1, -1}) {
      const int32_t end = recNo - direction;
      if (end <= 0) continue;
      const TRunEnd& noted = RunSlot(end);
      if (RunClock - noted.At >= window) continue;
      if (noted.RecNo == end) return direction;
      if (noted.RecNo == -end) return 2 * direction;
    }
    return 0;
  }
  // O(1) at any size: the tags are rewritten only when the generation
  // number wraps.
  void Clear() {
    Stamp = NextRecordStamp();
    if (++Generation == 0) {
      for (int32_t i = 0; i < Count; ++i) std::memset(Entry(static_cast<size_t>(i)), 0, TagSize);
      Generation = 1;
    }
    Misses = 0;
    WindowCount = 0;
    LastRead = PrevRead = 0;
  }
  // Back to the starting size, empty.
  void Restart() {
    Clear();
    Resize(First);
  }

  // The read-ahead window: records WindowFirst..WindowFirst+WindowCount-1.
  int32_t WindowFirst = 0;
  int32_t WindowCount = 0;
  std::vector<uint8_t> Window;
  // The records ReadDirect gave last and the one before (0: none), so that
  // a run of reads that alternates with reads elsewhere (a deletion reads
  // its record and the last one) is still seen as a run.
  int32_t LastRead = 0;
  int32_t PrevRead = 0;
  void Remember(int32_t recNo) {
    if (recNo == LastRead) return;
    PrevRead = LastRead;
    LastRead = recNo;
  }
  // 1 when recNo follows one of them, -1 when it precedes one, else 0.
  int Direction(int32_t recNo) const {
    if (recNo == LastRead + 1 || recNo == PrevRead + 1) return 1;
    return recNo == LastRead - 1 || recNo == PrevRead - 1 ? -1 : 0;
  }

  uint64_t Stamp = NextRecordStamp();  // see RecordStamp

  // The record count of the current write access (see PutFileSize).
  bool CountWritten = false;
  bool CountPending = false;
  int32_t PendingCount = 0;
  // The records written inside the write access and not yet in the file
  // (see StartGathering): their plain bytes, one after the other in the
  // order each was first kept, and their numbers in that order. While each
  // number came above all before it (a walk forwards), a number is found
  // by halving; after the first that did not, by an open-addressed table
  // (0 for an empty slot, else the place + 1; a power of two of slots, at
  // most half used), which is kept from then on.
  int GatherDepth = 0;
  std::function<int16_t()> BeforeFlush;
  std::vector<uint8_t> Gathered;
  std::vector<int32_t> GatheredNo;
  std::vector<uint32_t> GatheredSlots;  // empty while the numbers ascend
  int GatheredShift = 32;               // 32 - log2(slots / 8)
  int32_t GatheredLast = 0;             // the highest record number kept
  // The header's auto-increment counter inside the write access: read
  // from the file at its first use, written back before the first kept
  // record goes out and when the access ends (see DoGetRecordId).
  bool CounterHeld = false;
  bool CounterChanged = false;
  int32_t Counter = 0;
  bool GatheredAscending() const { return GatheredSlots.empty(); }
  // The table's slot that holds recNo, or the empty one where it would go.
  // Eight neighbouring numbers share a run of slots (a walk stays in few
  // cache lines); the runs are spread by multiplying with 2^32 / golden
  // ratio, so numbers in any stride spread too.
  uint32_t& GatheredSlot(int32_t recNo) {
    const size_t mask = GatheredSlots.size() - 1;
    const auto n = static_cast<uint32_t>(recNo);
    size_t i = (size_t{(n >> 3) * 2654435769u >> GatheredShift} << 3 | (n & 7)) & mask;
    while (GatheredSlots[i] != 0 && GatheredNo[GatheredSlots[i] - 1] != recNo) i = (i + 1) & mask;
    return GatheredSlots[i];
  }
  uint8_t* GatheredRecord(int32_t recNo) {
    if (recNo > GatheredLast || GatheredNo.empty()) return nullptr;
    size_t place = 0;
    if (GatheredAscending()) {
      const auto at = std::lower_bound(GatheredNo.begin(), GatheredNo.end(), recNo);
      if (at == GatheredNo.end() || *at != recNo) return nullptr;
      place = static_cast<size_t>(at - GatheredNo.begin());
    } else {
      const uint32_t slot = GatheredSlot(recNo);
      if (slot == 0) return nullptr;
      place = slot - 1;
    }
    return Gathered.data() + place * RecordSize;
  }
  // Calls Place(i, kept) for the records First + i (0 <= i < Count), kept
  // the bytes kept of the record or nullptr. While the kept numbers ascend
  // they are walked in step with the records, not looked up for each.
  template <class F>
  void EachGathered(int32_t First, int32_t Count, F Place) {
    if (GatheredNo.empty() || First > GatheredLast || !GatheredAscending()) {
      for (int32_t i = 0; i < Count; ++i) Place(i, GatheredRecord(First + i));
      return;
    }
    auto at = std::lower_bound(GatheredNo.begin(), GatheredNo.end(), First);
    for (int32_t i = 0; i < Count; ++i) {
      const uint8_t* kept = nullptr;
      if (at != GatheredNo.end() && *at == First + i) {
        kept = Gathered.data() + static_cast<size_t>(at - GatheredNo.begin()) * RecordSize;
        ++at;
      }
      Place(i, kept);
    }
  }
  void Gather(int32_t recNo, const uint8_t* buffer) {
    // Reserved whole once: growing would copy what is kept again and again.
    if (Gathered.capacity() == 0) Gathered.reserve(GatherLimit + RecordSize);
    if (uint8_t* kept = GatheredRecord(recNo)) {
      std::memcpy(kept, buffer, RecordSize);
      return;
    }
    const bool ascends = recNo > GatheredLast && GatheredAscending();
    GatheredNo.push_back(recNo);
    Gathered.insert(Gathered.end(), buffer, buffer + RecordSize);
    GatheredLast = std::max(GatheredLast, recNo);
    if (ascends) return;
    if (2 * GatheredNo.size() > GatheredSlots.size()) {
      GrowGatheredSlots();
    } else {
      GatheredSlot(recNo) = static_cast<uint32_t>(GatheredNo.size());
    }
  }
  // Twice the slots (at least 1024), every kept number entered anew.
  void GrowGatheredSlots() {
    const size_t slots = std::max<size_t>(1024, 2 * GatheredSlots.size());
    GatheredSlots.assign(slots, 0);
    GatheredShift = 32 - std::countr_zero(slots / 8);
    for (size_t place = 0; place < GatheredNo.size(); ++place)
      GatheredSlot(GatheredNo[place]) = static_cast<uint32_t>(place + 1);
  }
  void DropGathered() {
    Gathered.clear();
    GatheredNo.clear();
    std::vector<uint32_t>().swap(GatheredSlots);
    GatheredLast = 0;
  }
  uint8_t* InWindow(int32_t recNo) {
    const int64_t k = int64_t{recNo} - WindowFirst;
    return k >= 0 && k < WindowCount ? Window.data() + static_cast<size_t>(k) * RecordSize : nullptr;
  }
};

// ---------------------------------------------------------------------------
// Stream size

int32_t TQlnDataFile::GetStreamSize() {
  if (!Stream) return 0;
  const int32_t size = Stream->Size();
  if (size < 0 || !cache_ || cache_->GatheredLast == 0) return size;
  const int64_t gathered = HeaderSize + int64_t{cache_->GatheredLast} * RecordSize;
  return static_cast<int32_t>(std::max<int64_t>(size, gathered));
}

// ---------------------------------------------------------------------------
// Header maintenance

int16_t TQlnDataFile::DoGetFileSize() {
  if (cache_ && cache_->CountPending) {
    // Still inside the access: later counts may be kept back again.
    const bool written = cache_->CountWritten;
    const int16_t r = PutPendingFileSize();
    cache_->CountWritten = written;
    if (r != 0) return r;
  }
  uint8_t b[4];
  int16_t r = Stream->ReadNBytes(GetFilePosRecordCount(), 4, b, 0);
  if (r == 0) RecCount = static_cast<int32_t>(Get32(b));
  return r;
}

int16_t TQlnDataFile::DoPutFileSize() {
  if (const int16_t r = FlushRecords(); r != 0) return r;
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(RecCount));
  const int16_t r = Stream->WriteNBytes(GetFilePosRecordCount(), 4, b, 0);
  // A count kept back went out with this one; when this one did not, the
  // count there is now stays kept back in its place.
  if (cache_ && cache_->CountPending) {
    if (r == 0) cache_->CountPending = false;
    else cache_->PendingCount = RecCount;
  }
  return r;
}

int16_t TQlnDataFile::PutFileSize(bool Defer) {
  if (!cache_) return DoPutFileSize();
  if (Defer && cache_->CountWritten) {
    cache_->CountPending = true;
    cache_->PendingCount = RecCount;
    return 0;
  }
  cache_->CountWritten = Defer;
  return DoPutFileSize();
}

int16_t TQlnDataFile::PutPendingFileSize() {
  if (!cache_) return 0;
  cache_->CountWritten = false;
  if (!cache_->CountPending) return 0;
  if (const int16_t r = FlushRecords(); r != 0) return r;
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(cache_->PendingCount));
  // A count that did not go out stays kept back: the next flush of it, or
  // the close, writes it, unless the caller forgets it.
  const int16_t r = Stream->WriteNBytes(GetFilePosRecordCount(), 4, b, 0);
  if (r == 0) cache_->CountPending = false;
  return r;
}

void TQlnDataFile::ForgetPendingCount() {
  if (cache_) cache_->CountPending = false;
}

int16_t TQlnDataFile::ReadFileCount(int32_t& Count) {
  uint8_t b[4];
  const int16_t r = Stream->ReadNBytes(GetFilePosRecordCount(), 4, b, 0);
  if (r == 0) Count = static_cast<int32_t>(Get32(b));
  return r;
}

int16_t TQlnDataFile::DoGetRecordId(int32_t& Value) {
  const bool hold = cache_ && cache_->GatherDepth > 0;
  if (hold && cache_->CounterHeld) {
    Value = cache_->Counter;
    return 0;
  }
  uint8_t b[4];
  int16_t r = Stream->ReadNBytes(HeaderSize - 4, 4, b, 0);
  if (r != 0) return r;
  Value = static_cast<int32_t>(Get32(b));
  if (hold) {
    cache_->CounterHeld = true;
    cache_->Counter = Value;
  }
  return 0;
}

int16_t TQlnDataFile::DoPutRecordId(int32_t Value) {
  if (cache_ && cache_->GatherDepth > 0) {
    cache_->CounterHeld = true;
    cache_->CounterChanged = true;
    cache_->Counter = Value;
    return 0;
  }
  return WriteRecordId(Value);
}

int16_t TQlnDataFile::WriteRecordId(int32_t Value) {
  uint8_t b[4];
  Put32(b, static_cast<uint32_t>(Value));
  return Stream->WriteNBytes(HeaderSize - 4, 4, b, 0);
}

int16_t TQlnDataFile::PutHeldRecordId() {
  if (!cache_ || !cache_->CounterChanged) return 0;
  const int16_t r = WriteRecordId(cache_->Counter);
  if (r == 0) cache_->CounterChanged = false;
  return r;
}

int16_t TQlnDataFile::SetAutoNum() {
  int16_t r = DoGetRecordId(NextAutoNumber);
  if (r != 0) return r;
  int32_t id;
  if (GetRecordId(RecBuffer.data(), id) == 4 && id >= NextAutoNumber) NextAutoNumber = id;
  SetRecordId(RecBuffer.data(), NextAutoNumber);
  ++NextAutoNumber;
  return DoPutRecordId(NextAutoNumber);
}

int16_t TQlnDataFile::CheckAutoNum() {
  // The header holds the counter of every session: it only ever moves on,
  // past the number of the record being written.
  if (int16_t r = DoGetRecordId(NextAutoNumber); r != 0) return r;
  int32_t id;
  if (GetRecordId(RecBuffer.data(), id) != 4 || id < NextAutoNumber) return 0;
  NextAutoNumber = id + 1;
  return DoPutRecordId(NextAutoNumber);
}

int16_t TQlnDataFile::DecAutoNum() {
  int32_t stored;
  int16_t r = DoGetRecordId(stored);
  if (r != 0) return r;
  if (stored == NextAutoNumber) {
    --NextAutoNumber;
    return DoPutRecordId(NextAutoNumber);
  }
  return 0;
}

int16_t TQlnDataFile::Truncate() {
  int64_t end = HeaderSize + (RecCount > 0 ? static_cast<int64_t>(RecordSize) * RecCount : 0);
  if (end > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
  if (const int16_t r = FlushRecords(); r != 0) return r;
  if (cache_ && cache_->Count > std::max(cache_->First, RecCount)) cache_->Restart();
  return Stream->Cut(static_cast<int32_t>(end));
}

bool TQlnDataFile::RecOkay() {
  if (RecCount <= 0) return true;
  if (ReadRec(1) != 0) return false;
  CurRecNo = 1;
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d)) continue;
    const uint8_t* field = RecBuffer.data() + Offset(c);
    switch (d.DataType) {
      case ctString:
        if (field[0] > d.Size) return false;
        break;
      case ctEnum:
        if (field[0] > MaxEnumValues) return false;
        break;
      case ctLink:
        if (Load<int32_t>(field) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Records

void TQlnDataFile::NewDat() {
  RecBuffer.resize(RecordSize);
  std::fill(RecBuffer.begin(), RecBuffer.end(), 0);
}

void TQlnDataFile::OldDat() { RecBuffer = std::vector<uint8_t>(); }

void TQlnDataFile::InitCache() { cache_ = std::make_shared<TRecordCache>(RecordSize); }

void TQlnDataFile::ExitCache() { cache_.reset(); }

int32_t TQlnDataFile::CacheCount() const { return cache_ ? cache_->Count : 0; }

uint64_t TQlnDataFile::RecordStamp() const { return cache_ ? cache_->Stamp : 0; }

bool TQlnDataFile::InCache(int32_t RecNo, uint8_t* Buffer) {
  if (!cache_ || RecNo <= 0) return false;
  if (const uint8_t* windowed = cache_->InWindow(RecNo)) {
    std::memcpy(Buffer, windowed, RecordSize);
    return true;
  }
  const uint8_t* cached = cache_->Find(RecNo);
  if (cached == nullptr) return false;
  std::memcpy(Buffer, cached, RecordSize);
  return true;
}

void TQlnDataFile::OverCached(int32_t First, int32_t Count, uint8_t* Buffer) {
  if (!cache_ || First <= 0 || Count <= 0) return;
  TRecordCache& c = *cache_;
  // Consecutive records have consecutive homes.
  size_t home = c.Home(First);
  for (int32_t i = 0; i < Count; ++i, home = c.After(home)) {
    uint8_t* record = Buffer + static_cast<size_t>(i) * RecordSize;
    const uint8_t* cached = c.InWindow(First + i);
    if (cached == nullptr) cached = c.FindFrom(First + i, home);
    if (cached != nullptr) std::memcpy(record, cached, RecordSize);
  }
}

void TQlnDataFile::ToCache(int32_t RecNo, const uint8_t* Buffer) {
  if (!cache_ || RecNo <= 0) return;
  if (uint8_t* windowed = cache_->InWindow(RecNo)) std::memcpy(windowed, Buffer, RecordSize);
  cache_->Put(RecNo, Buffer);
}

void TQlnDataFile::ClrCache() {
  if (cache_) cache_->Clear();
}

int16_t TQlnDataFile::ReadRecords(int32_t First, int32_t Count, uint8_t* Buffer) {
  rtl::Assert(Stream != nullptr && Count >= 1, Unit);
  const int64_t bytes = int64_t{Count} * RecordSize;
  const int64_t pos = HeaderSize + (int64_t{First} - 1) * RecordSize;
  if (First <= 0 || bytes > 65535 || pos + bytes > std::numeric_limits<int32_t>::max()) return -QlnStream::secRead;
  int16_t r = Stream->ReadNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(bytes), Buffer, 0);
  if (r != 0) return r;
  auto place = [&](int32_t i, const uint8_t* kept) {
    uint8_t* record = Buffer + static_cast<size_t>(i) * RecordSize;
    if (kept != nullptr) std::memcpy(record, kept, RecordSize);
    else if (Key != 0) Crypt::Decrypt(record, RecordSize, static_cast<int32_t>(Key));
  };
  if (cache_) {
    cache_->EachGathered(First, Count, place);
  } else {
    for (int32_t i = 0; i < Count; ++i) place(i, nullptr);
  }
  return 0;
}

bool TQlnDataFile::ReadAhead(int32_t RecNo) {
  TRecordCache& c = *cache_;
  const int direction = c.Direction(RecNo);
  const bool forward = direction > 0;
  if (RecordSize == 0 || RecNo > RecCount || direction == 0) return false;
  // A new run starts with about 1 KB of records; a run that goes on past
  // the window doubles it, up to a block, so that a short run (a deletion
  // reading the record before its own) costs little more than one read.
  // A run goes on also when it found records past the window in the cache
  // (less than a window's length of them).
  const int32_t past = forward ? RecNo - (c.WindowFirst + c.WindowCount) : c.WindowFirst - 1 - RecNo;
  const bool goesOn = c.WindowCount > 0 && past >= 0 && past < c.WindowCount;
  const int32_t size = std::min(RecordsPerBlock(), goesOn ? 2 * c.WindowCount : std::max(2, 1024 / RecordSize));
  const int32_t first = forward ? RecNo : std::max<int32_t>(1, RecNo - size + 1);
  const int32_t count = forward ? std::min(size, RecCount - RecNo + 1) : RecNo - first + 1;
  if (count < 2) return false;
  c.Window.resize(static_cast<size_t>(count) * RecordSize);
  c.WindowCount = 0;
  if (ReadRecords(first, count, c.Window.data()) != 0) return false;
  c.WindowFirst = first;
  c.WindowCount = count;
  return true;
}

int16_t TQlnDataFile::ReadDirect(uint8_t* Buffer, int32_t RecNo) {
  rtl::Assert(Stream != nullptr, Unit);
  if (InCache(RecNo, Buffer)) {
    cache_->Remember(RecNo);
    return 0;
  }
  int64_t pos = HeaderSize + (static_cast<int64_t>(RecNo) - 1) * RecordSize;
  if (RecNo <= 0 || pos + RecordSize > std::numeric_limits<int32_t>::max()) return -QlnStream::secRead;
  if (const uint8_t* kept = cache_ ? cache_->GatheredRecord(RecNo) : nullptr) {
    std::memcpy(Buffer, kept, RecordSize);
    ToCache(RecNo, Buffer);
    cache_->Remember(RecNo);
    return 0;
  }
  // A window or block that cannot be read leaves the record to a read of
  // its own.
  if (cache_ && (ReadAhead(RecNo) || ReadAround(RecNo)) && InCache(RecNo, Buffer)) {
    cache_->Remember(RecNo);
    return 0;
  }
  int16_t r = Stream->ReadNBytes(static_cast<int32_t>(pos), RecordSize, Buffer, static_cast<int32_t>(Key));
  if (r == 0 && cache_) {
    cache_->Missed(RecCount);
    ToCache(RecNo, Buffer);
    cache_->Remember(RecNo);
  }
  return r;
}

int16_t TQlnDataFile::ReadIntoCache(int32_t First, int32_t Count, int32_t Asked, bool Displace) {
  std::vector<uint8_t> block(static_cast<size_t>(Count) * RecordSize);
  if (const int16_t r = ReadRecords(First, Count, block.data()); r != 0) return r;
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* record = block.data() + static_cast<size_t>(i) * RecordSize;
    // The file's bytes, as the window holds them too: it needs no update.
    if (Asked != 0 && First + i != Asked) cache_->PutNeighbour(First + i, record, Displace);
    else ToCache(First + i, record);
  }
  return 0;
}

bool TQlnDataFile::ReadAround(int32_t RecNo) {
  TRecordCache& c = *cache_;
  if (RecordSize == 0 || RecNo > RecCount) return false;
  // About 4 KB of records.
  const int32_t size = std::min({RecordsPerBlock(), std::max(2, 4096 / RecordSize), c.Count / 2});
  if (size < 2) return false;
  if (c.Count >= RecCount) {
    // A cache that has grown to the table's records: there every record
    // has its home to itself, and the block's records take no other's
    // place.
    const int32_t first = (RecNo - 1) / size * size + 1;
    const int32_t count = std::min(size, RecCount - first + 1);
    return count >= 2 && ReadIntoCache(first, count, RecNo, false) == 0;
  }
  // A cache short of the table reads a block only for a miss that
  // continues a run (see RunEnds), in the run's direction, its records
  // putting out others: about 1 KB when the run's last miss was read on
  // its own, 4 KB when it came with a block. Any other miss is read on its
  // own.
  const int direction = c.RunAt(RecNo, RecCount);
  if (direction == 0) {
    c.NoteRunEnd(RecNo, false);
    return false;
  }
  const int32_t length = std::abs(direction) == 2 ? size : std::min(size, std::max(2, 1024 / RecordSize));
  const int32_t first = direction > 0 ? RecNo : std::max<int32_t>(1, RecNo - length + 1);
  const int32_t count = direction > 0 ? std::min(length, RecCount - RecNo + 1) : RecNo - first + 1;
  if (count < 2 || ReadIntoCache(first, count, RecNo, true) != 0) return false;
  c.NoteRunEnd(direction > 0 ? first + count - 1 : first, true);
  // A block counts as a miss: a cache that keeps missing grows.
  c.Missed(RecCount);
  return true;
}

int16_t TQlnDataFile::ReadFromEnd(uint8_t* Buffer, int32_t RecNo) {
  if (!cache_ || RecordSize == 0 || RecNo <= 1 || InCache(RecNo, Buffer)) return ReadDirect(Buffer, RecNo);
  // About 4 KB of records, leaving most of the cache to other records.
  const int32_t count = std::min({RecNo, RecordsPerBlock(), std::max(2, 4096 / RecordSize), cache_->Count / 2});
  if (count < 2) return ReadDirect(Buffer, RecNo);
  if (ReadIntoCache(RecNo - count + 1, count, 0, false) != 0 || !InCache(RecNo, Buffer)) return ReadDirect(Buffer, RecNo);
  cache_->Remember(RecNo);
  return 0;
}

int16_t TQlnDataFile::WriteDirect(const uint8_t* Buffer, int32_t RecNo) {
  rtl::Assert(Stream != nullptr, Unit);
  int64_t pos = HeaderSize + (static_cast<int64_t>(RecNo) - 1) * RecordSize;
  if (RecNo <= 0 || pos + RecordSize > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
  // A write that fails may still have changed the record.
  if (cache_) cache_->Stamp = NextRecordStamp();
  // A record written that the cache did not hold counts as one read on its
  // own: what a run of writes leaves (appended records, say) is what is
  // read next, so the cache grows to hold it.
  const auto cacheWritten = [&] {
    const bool held = cache_->Find(RecNo) != nullptr;
    ToCache(RecNo, Buffer);
    if (!held) cache_->Written(RecNo, RecCount);
  };
  if (cache_ && cache_->GatherDepth > 0) {
    cache_->Gather(RecNo, Buffer);
    cacheWritten();
    return cache_->Gathered.size() > GatherLimit ? FlushRecords() : int16_t{0};
  }
  int16_t r = Stream->WriteNBytes(static_cast<int32_t>(pos), RecordSize, Buffer, static_cast<int32_t>(Key));
  if (r == 0 && cache_) cacheWritten();
  return r;
}

void TQlnDataFile::StartGathering(std::function<int16_t()> BeforeFlush) {
  if (!cache_) return;
  if (cache_->GatherDepth++ == 0) cache_->BeforeFlush = std::move(BeforeFlush);
}

int16_t TQlnDataFile::StopGathering() {
  if (!cache_ || cache_->GatherDepth == 0) return 0;
  int16_t r = FlushRecords();
  if (--cache_->GatherDepth > 0) return r;
  cache_->BeforeFlush = nullptr;
  // The counter only moves on: what the access took goes out even when
  // its records could not, and the next access reads it anew.
  if (const int16_t counted = PutHeldRecordId(); r == 0) r = counted;
  cache_->CounterHeld = cache_->CounterChanged = false;
  if (r != 0) {
    DropGatheredRecords();
    ClrCache();
  }
  return r;
}

int16_t TQlnDataFile::FlushRecords() {
  if (!cache_ || cache_->GatheredNo.empty()) return 0;
  TRecordCache& c = *cache_;
  // A record that reaches the file never has a number the header's
  // counter has not passed, also when the process dies before the access
  // ends.
  if (const int16_t r = PutHeldRecordId(); r != 0) return r;
  if (c.BeforeFlush)
    if (const int16_t r = c.BeforeFlush(); r != 0) return r;
  // The places of the kept records in record order: kept in ascending
  // order, that is the order they were kept in.
  const bool ascending = c.GatheredAscending();
  std::vector<uint32_t> places;
  if (!ascending) {
    places.resize(c.GatheredNo.size());
    for (uint32_t k = 0; k < places.size(); ++k) places[k] = k;
    std::sort(places.begin(), places.end(), [&c](uint32_t a, uint32_t b) { return c.GatheredNo[a] < c.GatheredNo[b]; });
  }
  const auto placeAt = [&](size_t k) { return ascending ? k : size_t{places[k]}; };
  const auto numberAt = [&](size_t k) { return c.GatheredNo[placeAt(k)]; };
  const size_t kept = c.GatheredNo.size();
  // Runs of records, each record scrambled on its own (as ReadRecords
  // reads them), in transfers of whole records. Records at most MaxGap
  // bytes apart share a transfer: the records between them are read first,
  // in one transfer, and written back as the file holds them (so a kill
  // inside the transfer leaves them as they were); where that read fails,
  // only contiguous records share one.
  constexpr int32_t MaxGap = 4096;
  const auto perTransfer = static_cast<int32_t>(std::max<size_t>(1, 65535 / std::max<size_t>(RecordSize, 1)));
  const int32_t maxGap = std::max<int32_t>(1, MaxGap / std::max<int32_t>(RecordSize, 1));
  std::vector<uint8_t> run;
  for (size_t i = 0; i < kept;) {
    const int32_t first = numberAt(i);
    const int64_t pos = HeaderSize + (int64_t{first} - 1) * RecordSize;
    auto runEnd = [&](int32_t gap) {
      size_t end = i + 1;
      while (end < kept && numberAt(end) - first < perTransfer && numberAt(end) - numberAt(end - 1) <= gap) ++end;
      return end;
    };
    size_t end = runEnd(maxGap);
    auto span = [&] { return static_cast<size_t>(numberAt(end - 1) - first + 1) * RecordSize; };
    run.resize(span());
    if (end - i < run.size() / RecordSize &&
        (pos + static_cast<int64_t>(run.size()) > std::numeric_limits<int32_t>::max() ||
         Stream->ReadNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(run.size()), run.data(), 0) != 0)) {
      end = runEnd(1);
      run.resize(span());
    }
    for (; i < end; ++i) {
      uint8_t* record = run.data() + static_cast<size_t>(numberAt(i) - first) * RecordSize;
      std::memcpy(record, c.Gathered.data() + placeAt(i) * RecordSize, RecordSize);
      if (Key != 0) Crypt::Encrypt(record, RecordSize, static_cast<int32_t>(Key));
    }
    if (pos + static_cast<int64_t>(run.size()) > std::numeric_limits<int32_t>::max()) return -QlnStream::secWrite;
    if (const int16_t r = Stream->WriteNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(run.size()), run.data(), 0);
        r != 0)
      return r;
  }
  c.DropGathered();
  return 0;
}

void TQlnDataFile::DropGatheredRecords() {
  if (!cache_) return;
  cache_->DropGathered();
  // A count kept back covered them.
  cache_->CountPending = false;
}

bool TQlnDataFile::InRec(std::string_view Pattern) const {
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d) || d.DataType != ctString) continue;
    uint8_t temp[FieldTempSize];
    bool isNull;
    CopyFieldTemp(d, Level, RecBuffer.data() + Offset(c), temp, isNull);
    if (QlnString::Match(std::string_view(reinterpret_cast<const char*>(temp + 1), temp[0]), Pattern)) return true;
  }
  return false;
}

}  // namespace QlnDataFile
