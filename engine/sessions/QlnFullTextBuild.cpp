#include "QlnFullTextBuild.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "QlnFullTextWords.h"
#include "QlnSession.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnHash.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"
#include "platform/WinWorkFile.h"
#include "tables/Qln00.h"

namespace QlnFullTextBuild {

namespace {

using QlnRelation::TKeyBuffer;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;

// The record state of a relation, put back when the object goes.
class TSavedRecord {
 public:
  explicit TSavedRecord(TQlnRelation& relation)
      : relation_(relation), record_(relation.DataFile->RecBuffer), recNo_(relation.DataFile->CurRecNo) {}
  ~TSavedRecord() {
    relation_.DataFile->RecBuffer = std::move(record_);
    relation_.DataFile->CurRecNo = recNo_;
  }
  TSavedRecord(const TSavedRecord&) = delete;
  TSavedRecord& operator=(const TSavedRecord&) = delete;

 private:
  TQlnRelation& relation_;
  std::vector<uint8_t> record_;
  int32_t recNo_;
};

struct TCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return QlnString::StrCmpIAnsi(a, b) < 0; }
};

struct TLink {
  int32_t RecNo;
  int32_t RecId;
  int16_t Weight;
};

struct TWordNode {
  int32_t Id = 0;
  int32_t Count = 0;       // records holding the word
  int32_t LastRecNo = 0;   // the record of the latest link
  bool Dropped = false;    // reached the maximum frequency
  bool Written = false;    // links of it went out in a batch
  int32_t Pending = 0;     // links gathered and not written yet
  int32_t Place = 0;       // where the batch's links of the word go
};

// A link gathered for a word.
struct TPendingLink {
  TWordNode* Node;
  TLink Link;
};

using TWordTree = std::map<std::string, TWordNode, TCaseLess>;
using TWordSet = std::set<std::string, TCaseLess>;

// The node of each spelling met so far (letter case counts): an open
// hash table, as every word of every record is looked up in it. The words
// come from the table's records: the hash takes a seed of its own.
class TSpellings {
 public:
  // The node of word, nullptr when it has none yet.
  TWordTree::iterator* Find(std::string_view word) {
    if (slots_.empty()) return nullptr;
    const uint64_t hash = Hash(word);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const TSlot& slot = slots_[at];
      if (slot.Entry == 0) return nullptr;
      TEntry& entry = entries_[slot.Entry - 1];
      if (slot.Hash == hash && entry.Word == word) return &entry.Node;
    }
  }
  // Gives word (not in the table) its node.
  void Add(std::string_view word, TWordTree::iterator node) {
    if (2 * (entries_.size() + 1) > slots_.size()) Grow();
    entries_.push_back({std::string(word), node});
    Place(Hash(word), static_cast<uint32_t>(entries_.size()));
  }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    uint32_t Entry = 0;  // its number in entries_ + 1; 0: free
  };
  struct TEntry {
    std::string Word;
    TWordTree::iterator Node;
  };
  uint64_t Hash(std::string_view word) const { return QlnHash::OfBytes(word, seed_); }
  void Place(uint64_t hash, uint32_t entry) {
    size_t at = hash & mask_;
    while (slots_[at].Entry != 0) at = (at + 1) & mask_;
    slots_[at] = {hash, entry};
  }
  void Grow() {
    slots_.assign(std::max<size_t>(1024, 2 * slots_.size()), TSlot{});
    mask_ = slots_.size() - 1;
    for (size_t e = 0; e < entries_.size(); ++e) Place(Hash(entries_[e].Word), static_cast<uint32_t>(e + 1));
  }

  const uint64_t seed_ = QlnHash::RandomSeed();
  std::vector<TSlot> slots_;
  std::vector<TEntry> entries_;
  size_t mask_ = 0;
};

[[noreturn]] void IndexError() { throw rtl::Exception("Indexfehler"); }

using QlnBTree::CopyKeyBytes;

Qln00::TIndexFile& OpenIndex(TQlnRelation& relation, uint8_t slot) {
  if (!relation.CheckIndexOpen(slot, true)) IndexError();
  return *relation.IndexFiles[slot];
}

// Keys of relation-table records for one index vector: its column parts
// from the record, a linked record number part holding recNo and an
// expression part the weight. The vector is taken apart once, as a build
// makes a key for every link.
class TLinkKeyMaker {
 public:
  TLinkKeyMaker(TQlnRelation& relation, const QlnDataFile::TIndexVector& vector) : rel_(relation), columns_(vector) {
    int first = 0;
    while (first < Qln00::MaxParts) {
      const Qln00::TIndexPart part = Qln00::GetPart(vector, first);
      if (part.FieldNo == 0 || part.FieldNo == Qln00::fnExpression || part.Kind == Qln00::kindLinkedRecNo) break;
      ++first;
    }
    for (int i = first; i < Qln00::MaxParts; ++i) Qln00::SetPart(columns_, i, {});
    copies_ = Qln00::PlainKeyCopies(rel_, columns_);
    uint16_t offset = 0;
    Qln00::CalcIndSize(columns_, offset);
    for (int i = first; i < Qln00::MaxParts; ++i) {
      const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
      if (part.FieldNo == 0 || offset + part.Size > TKeyBuffer().size()) break;
      if (part.Kind == Qln00::kindLinkedRecNo && part.Size == 4) recNoAt_.push_back(offset);
      if (part.FieldNo == Qln00::fnExpression && part.Size == 2) weightAt_.push_back(offset);
      offset = static_cast<uint16_t>(offset + part.Size);
    }
    keySize_ = offset;
  }
  // The key of the record rec (its record number linkRecNo).
  void Make(const uint8_t* rec, int32_t linkRecNo, int32_t recNo, int16_t weight, TKeyBuffer& key) const {
    if (copies_) {
      // The bytes MachIndex makes of such parts; the bytes past the key
      // (past 16 bytes for a shorter one) stay as they are.
      if (keySize_ <= 16)
        std::memset(key.data(), 0, 16);
      else
        std::memset(key.data(), 0, keySize_);
      Qln00::CopyKeyParts(*copies_, rec, key.data() + 4);
    } else {
      Qln00::MachIndex(rel_, rec, columns_, linkRecNo, key);
    }
    Patch(linkRecNo, recNo, weight, key);
  }
  // The key made last by Make for a record of the same column values, for
  // this link.
  void Patch(int32_t linkRecNo, int32_t recNo, int16_t weight, TKeyBuffer& key) const {
    Qln00::SetKeyRecNo(key, linkRecNo);
    for (uint16_t at : recNoAt_) std::memcpy(key.data() + at, &recNo, 4);
    for (uint16_t at : weightAt_) std::memcpy(key.data() + at, &weight, 2);
  }

 private:
  TQlnRelation& rel_;
  QlnDataFile::TIndexVector columns_;
  // The parts as copies from the record when MachIndex makes them so.
  std::optional<std::vector<Qln00::TKeyCopy>> copies_;
  uint16_t keySize_ = 0;  // the bytes of a key that Make and Patch write
  std::vector<uint16_t> recNoAt_;
  std::vector<uint16_t> weightAt_;
};

// Whether the slot's index is a keyword-side index: a part of the linked
// record number after the keyword, and a weight part when weighted.
bool IsRelationIndex(TQlnRelation& relation, uint8_t slot, bool weighted) {
  if (!relation.CheckIndexOpen(slot, true)) return false;
  const QlnDataFile::TIndexVector& v = relation.IndexFiles[slot]->Header.Vector;
  const Qln00::TIndexPart rec = Qln00::GetPart(v, 1);
  const Qln00::TIndexPart weight = Qln00::GetPart(v, 2);
  return rec.Kind == Qln00::kindLinkedRecNo && rec.Size == 4 &&
         (weight.FieldNo == Qln00::fnExpression && weight.Size == 2) == weighted;
}

// An unnamed work file of the session's private directory (the temporary
// directory when it has none): no other process can open it, and it is
// gone when closed, a process that dies included. Raises "Indexfehler"
// when it cannot be made, written or read.
class TWorkFile {
 public:
  explicit TWorkFile(const std::string& privateDir) {
    if (!file_.Create(privateDir.empty() ? win::GetTempPath() : privateDir)) Fail();
  }
  void Write(int64_t at, const uint8_t* data, size_t size) {
    if (!file_.Write(at, data, size)) Fail();
  }
  void Read(int64_t at, uint8_t* data, size_t size) {
    if (!file_.Read(at, data, size)) Fail();
  }

 private:
  [[noreturn]] static void Fail() { throw rtl::Exception("Indexfehler"); }
  win::TWorkFile file_;
};

// The order of an index's keys: its comparison, prepared for its header.
class TKeyLess {
 public:
  TKeyLess(TQlnRelation& relation, Qln00::TIndexFile& file)
      : order_(Qln00::KeyOrder(relation)), user_(&file.Header), less_(order_.Prepare(user_)) {}
  bool operator()(const uint8_t* a, const uint8_t* b) const {
    bool distinct = true;
    return less_(a, b, user_, distinct);
  }

 private:
  QlnBTree::TQlnBTreeLess order_;
  void* user_;
  QlnBTree::TQlnBTreeLess::TPrepared less_;
};

// The keys of one index of a build on their way into it in key order. Each
// key comes with a 64-bit word whose unsigned order is the key order, or
// the build tells that its keys have none (NoWords): then the index's
// comparison orders them, as it orders keys of equal words. Keys gather in
// memory; Spill sorts them and writes them out as one sorted run of a work
// file; Merge hands out every key in order: from memory when nothing was
// spilled, else merging the runs, each read through a buffer of its share
// of the budget. A run is its items one after the other: the word (8
// bytes), then the key.
class TKeyRuns {
 public:
  TKeyRuns(uint16_t keySize, std::string privateDir) : keySize_(keySize), dir_(std::move(privateDir)) {}
  uint16_t KeySize() const { return keySize_; }
  void Add(const uint8_t* key, uint64_t word) {
    const size_t n = items_.size();
    if ((n + 1) * keySize_ > keys_.size()) keys_.resize(std::max<size_t>(2 * keys_.size(), size_t{4096} * keySize_));
    CopyKeyBytes(keys_.data() + n * keySize_, key, keySize_);
    items_.push_back({word, static_cast<uint32_t>(n)});
  }
  void NoWords() { words_ = false; }
  size_t Bytes() const { return items_.size() * (keySize_ + sizeof(TItem)); }
  int64_t Count() const { return spilled_ + static_cast<int64_t>(items_.size()); }
  bool Spilled() const { return !runs_.empty(); }

  void Spill(const TKeyLess& less) {
    if (items_.empty()) return;
    Sort(less);
    if (!file_) file_.emplace(dir_);
    const size_t stride = 8 + size_t{keySize_};
    std::vector<uint8_t> out;
    out.reserve(std::min<size_t>(items_.size(), 8192) * stride);
    TRun run{end_, static_cast<int64_t>(items_.size())};
    for (const TItem& item : items_) {
      const size_t at = out.size();
      out.resize(at + stride);
      std::memcpy(out.data() + at, &item.Word, 8);
      CopyKeyBytes(out.data() + at + 8, keys_.data() + size_t{item.Key} * keySize_, keySize_);
      if (out.size() >= 8192 * stride) Flush(out);
    }
    Flush(out);
    runs_.push_back(run);
    spilled_ += run.Count;
    Clear();
  }

  // Readies the keys to be handed out in order by NextKeys: sorted in memory
  // when none were spilled, else merged from the runs (this batch spilled
  // too), each read through its share of budget bytes.
  void Begin(const TKeyLess& less, size_t budget) {
    less_ = &less;
    next_ = 0;
    if (runs_.empty()) {
      Sort(less);
      return;
    }
    Spill(less);
    const size_t stride = 8 + size_t{keySize_};
    const size_t perRun = std::max<size_t>(budget / runs_.size() / stride, 1024);
    cursors_.assign(runs_.size(), {});
    heap_.clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
      TCursor& c = cursors_[i];
      c.Next = runs_[i].Start;
      c.Left = runs_[i].Count;
      c.Buffer.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(perRun), runs_[i].Count)) * stride);
      Refill(c);
      if (c.At < c.End) heap_.push_back(&c);
    }
    std::make_heap(heap_.begin(), heap_.end(), After());
  }
  // The next keys in order, up to max of them one after the other into
  // out: how many (0 after the last).
  size_t NextKeys(uint8_t* out, size_t max) {
    size_t n = 0;
    if (runs_.empty()) {
      for (; n < max && next_ < items_.size(); ++n, ++next_)
        CopyKeyBytes(out + n * keySize_, keys_.data() + size_t{items_[next_].Key} * keySize_, keySize_);
      return n;
    }
    for (const uint8_t* key; n < max && (key = NextMerged()) != nullptr; ++n)
      CopyKeyBytes(out + n * keySize_, key, keySize_);
    return n;
  }

 private:
  // The next key of the runs' merge (valid until the next call), nullptr
  // after the last.
  const uint8_t* NextMerged() {
    if (last_ != nullptr) {
      TCursor& c = *last_;
      last_ = nullptr;
      c.At += 8 + size_t{keySize_};
      if (c.At == c.End) Refill(c);
      if (c.At < c.End)
        std::push_heap(heap_.begin(), heap_.end(), After());
      else
        heap_.pop_back();
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), After());
    last_ = heap_.back();
    return last_->Buffer.data() + last_->At + 8;
  }

  struct TItem {
    uint64_t Word;
    uint32_t Key;  // its number among the keys
  };
  struct TRun {
    int64_t Start;  // byte offset in the work file
    int64_t Count;  // items
  };
  struct TCursor {
    std::vector<uint8_t> Buffer;
    size_t At = 0, End = 0;
    int64_t Next = 0;  // file offset of the next item not read
    int64_t Left = 0;  // items not read
  };
  // The heap's order: whether cursor a's item comes after b's.
  struct TAfter {
    const TKeyRuns* Runs;
    bool operator()(const TCursor* a, const TCursor* b) const {
      const uint8_t* x = a->Buffer.data() + a->At;
      const uint8_t* y = b->Buffer.data() + b->At;
      if (Runs->words_) {
        uint64_t wx, wy;
        std::memcpy(&wx, x, 8);
        std::memcpy(&wy, y, 8);
        if (wx != wy) return wx > wy;
      }
      return (*Runs->less_)(y + 8, x + 8);
    }
  };
  TAfter After() const { return {this}; }

  void Flush(std::vector<uint8_t>& out) {
    file_->Write(end_, out.data(), out.size());
    end_ += static_cast<int64_t>(out.size());
    out.clear();
  }
  void Refill(TCursor& c) {
    const size_t stride = 8 + size_t{keySize_};
    const int64_t n = std::min<int64_t>(c.Left, static_cast<int64_t>(c.Buffer.size() / stride));
    c.At = 0;
    c.End = static_cast<size_t>(n) * stride;
    if (n == 0) return;
    file_->Read(c.Next, c.Buffer.data(), c.End);
    c.Next += static_cast<int64_t>(c.End);
    c.Left -= n;
  }
  // The keys' buffer stays for the next batch.
  void Clear() { items_.clear(); }

  // Sorts the items by their words (a radix sort of 16-bit digits,
  // skipping digits that all items share, unless they come in order), then
  // each run of equal words (all items, without words) by the index's
  // comparison.
  void Sort(const TKeyLess& less) {
    const size_t n = items_.size();
    if (n < 2) return;
    bool ordered = words_;
    for (size_t i = 1; i < n && ordered; ++i) ordered = items_[i - 1].Word <= items_[i].Word;
    if (words_ && !ordered) {
      std::vector<uint32_t> counts(4 * 65536);
      for (const TItem& item : items_)
        for (int d = 0; d < 4; ++d) ++counts[d * 65536 + ((item.Word >> (16 * d)) & 0xFFFF)];
      std::vector<TItem> other(n);
      for (int d = 0; d < 4; ++d) {
        uint32_t* count = counts.data() + d * 65536;
        if (count[(items_[0].Word >> (16 * d)) & 0xFFFF] == n) continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < 65536; ++b) sum += std::exchange(count[b], sum);
        for (const TItem& item : items_) other[count[(item.Word >> (16 * d)) & 0xFFFF]++] = item;
        items_.swap(other);
      }
    }
    auto keyLess = [&](const TItem& a, const TItem& b) {
      return less(keys_.data() + size_t{a.Key} * keySize_, keys_.data() + size_t{b.Key} * keySize_);
    };
    if (!words_) {
      std::sort(items_.begin(), items_.end(), keyLess);
      return;
    }
    for (size_t i = 0; i + 1 < n;) {
      size_t j = i + 1;
      while (j < n && items_[j].Word == items_[i].Word) ++j;
      if (j - i > 1) std::sort(items_.begin() + static_cast<ptrdiff_t>(i), items_.begin() + static_cast<ptrdiff_t>(j), keyLess);
      i = j;
    }
  }

  uint16_t keySize_;
  std::string dir_;
  bool words_ = true;
  std::vector<TItem> items_;
  std::vector<uint8_t> keys_;  // key n at n * keySize_, items_.size() of them
  std::optional<TWorkFile> file_;
  std::vector<TRun> runs_;
  int64_t end_ = 0;
  int64_t spilled_ = 0;
  // Handing out.
  const TKeyLess* less_ = nullptr;
  size_t next_ = 0;
  std::vector<TCursor> cursors_;
  std::vector<TCursor*> heap_;  // cursors holding items, the least on top
  TCursor* last_ = nullptr;     // the cursor of the key handed out last
};

// The pages a bottom-up build of count keys fills, items per page
// maxItems: full leaves, and above them full inner pages of maxItems + 1
// children each.
int64_t BuildPages(int64_t count, int64_t maxItems) {
  int64_t pages = 0;
  for (int64_t level = count; level > 0;) {
    const int64_t here = (level + maxItems + 1) / (maxItems + 1);
    pages += here;
    if (here == 1) break;
    level = here - 1;
  }
  return pages;
}

// The keys of the links for one index of the relation table: made for each
// link, with a word of their order when the index's parts are those of a
// full-text build (see TKeyRuns), gathered and built into the emptied
// index bottom up.
class TIndexKeys {
 public:
  TIndexKeys(TQlnRelation& relation, uint8_t slot)
      : Runs(KeySizeOf(OpenIndex(relation, slot)), relation.Services->PrivateDir),
        rel_(relation),
        slot_(slot),
        maker_(relation, OpenIndex(relation, slot).Header.Vector),
        less_(relation, OpenIndex(relation, slot)) {
    const QlnDataFile::TIndexVector& v = OpenIndex(relation, slot).Header.Vector;
    const Qln00::TIndexPart first = Qln00::GetPart(v, 0);
    const Qln00::TIndexPart second = Qln00::GetPart(v, 1);
    const bool value = first.FieldNo != 0 && (first.FieldNo & (Qln00::fnVariable | Qln00::fnDescending)) == 0 &&
                       (first.Kind == 6 || first.Kind == 9 || first.Kind == 10 || first.Kind == 16) &&
                       (first.Size == 4 || first.Size == 5);
    flagAt_ = first.Size == 5 ? 8 : 0;
    if (value && second.FieldNo == 0) {
      way_ = TWay::Whole;
    } else if (value && second.Kind == Qln00::kindLinkedRecNo && second.Size == 4 &&
               (second.FieldNo & (Qln00::fnVariable | Qln00::fnDescending)) == 0 &&
               second.FieldNo != Qln00::fnExpression) {
      way_ = TWay::ValueThenRecNo;
      recNoAt_ = static_cast<uint16_t>(4 + first.Size);
    } else {
      Runs.NoWords();
    }
  }

  // The key of link record rec; sameColumns: its link values for this
  // index's columns are those of the key added before.
  void Add(const uint8_t* rec, int32_t linkRecNo, const TLink& link, bool sameColumns) {
    if (sameColumns)
      maker_.Patch(linkRecNo, link.RecNo, link.Weight, key_);
    else
      maker_.Make(rec, linkRecNo, link.RecNo, link.Weight, key_);
    Runs.Add(key_.data(), Word());
  }
  void Spill() { Runs.Spill(less_); }

  // Builds the keys into the index: 0, or -QlnErr::ErrorWritingIndex (last
  // error 90 naming the file) when its file cannot number the pages they
  // need at any page size (or more than pageLimit pages, when above 0);
  // raises "Indexfehler" for a build that fails.
  int32_t Build(size_t budget, int32_t pageLimit) {
    const int64_t count = Runs.Count();
    if (count == 0) return 0;
    if (!MakeRoom(count, pageLimit)) {
      rel_.Services->SetLastError(QlnErr::ErrorWritingIndex, OpenIndex(rel_, slot_).GetFileName());
      return -QlnErr::ErrorWritingIndex;
    }
    Qln00::TIndexFile& file = OpenIndex(rel_, slot_);
    if (file.BTree->Depth() != 0 || file.BTree->PageCount() != 0) IndexError();
    Runs.Begin(less_, budget);
    const int16_t built = file.Build_IndexBlocks(
        [&](uint8_t* keys, size_t max) {
          const size_t n = Runs.NextKeys(keys, max);
          if (n != 0 && rel_.OnSendFiles) rel_.OnSendFiles();
          return n;
        },
        false);
    if (built != 0) IndexError();
    return 0;
  }

  TKeyRuns Runs;

 private:
  enum class TWay : uint8_t { None, Whole, ValueThenRecNo };
  static uint16_t KeySizeOf(Qln00::TIndexFile& file) {
    uint16_t size = 0;
    Qln00::CalcIndSize(file.Header.Vector, size);
    return size;
  }
  // The key's word: part 0 a 32-bit integer value, ascending, with its
  // null flag (when it has one) alike in every key, then either the record
  // number (one part: the whole order) or a linked record number (equal
  // words then ordered by the comparison).
  uint64_t Word() {
    if (way_ == TWay::None) return 0;
    const uint8_t* k = key_.data();
    uint32_t value, second;
    std::memcpy(&value, k + 4, 4);
    const int flag = flagAt_ != 0 ? k[flagAt_] : 0;
    if (flag_ < 0) flag_ = flag;
    if (way_ == TWay::Whole) {
      std::memcpy(&second, k, 4);
      if (flag > 1 || static_cast<int32_t>(second) < 0) return Unordered();
      second |= static_cast<uint32_t>(flag) << 31;
    } else {
      if (flag != flag_) return Unordered();
      std::memcpy(&second, k + recNoAt_, 4);
      second ^= 0x80000000u;
    }
    return uint64_t{value ^ 0x80000000u} << 32 | second;
  }
  uint64_t Unordered() {
    way_ = TWay::None;
    Runs.NoWords();
    return 0;
  }
  // Whether the emptied index can hold count keys: made anew with larger
  // pages when its pages cannot number them (the file format keeps its
  // page size in its header); false when no page size can.
  bool MakeRoom(int64_t count, int32_t pageLimit) {
    Qln00::TIndexFile& file = OpenIndex(rel_, slot_);
    const QlnBTree::TQlnBTree& tree = *file.BTree;
    const int64_t limit = pageLimit > 0 ? pageLimit : 65535;
    if (BuildPages(count, tree.MaxItems()) <= std::min<int64_t>(tree.MaxPages(), limit)) return true;
    const int32_t item = tree.ItemSize();
    for (int32_t asked = 4096; asked <= 8 * 32768; asked *= 2) {
      const int32_t pageSize = Qln00::IndexPageSize(Runs.KeySize(), asked);
      if (pageSize <= tree.PageSize() || pageSize > 32768) continue;
      const int64_t maxItems = 2 * (((pageSize - 4) / item) / 2);
      const int64_t maxPages = std::min<int64_t>(limit, INT32_MAX / pageSize - 1);
      if (BuildPages(count, maxItems) > maxPages) continue;
      if (file.Schliesse_Index(true) != 0 || file.Erzeuge_Index(asked) != 0) IndexError();
      return true;
    }
    return false;
  }

  TQlnRelation& rel_;
  uint8_t slot_;
  TLinkKeyMaker maker_;
  TKeyLess less_;
  TWay way_ = TWay::None;
  uint16_t flagAt_ = 0;
  uint16_t recNoAt_ = 0;
  int flag_ = -1;
  TKeyBuffer key_{};
};

// Consecutive new records of an unscrambled data file, written in runs of
// up to 60000 bytes (the record cache is emptied, as it may hold records
// past the count).
class TRecordRun {
 public:
  explicit TRecordRun(QlnDataFile::TQlnDataFile& data)
      : data_(data), bytes_(std::max<size_t>(60000, data.RecordSize)) {}
  // Record recNo (the one after the last added) with the file's record size.
  void Add(int32_t recNo, const uint8_t* rec) {
    if (used_ == 0) first_ = recNo;
    CopyKeyBytes(bytes_.data() + used_, rec, data_.RecordSize);
    used_ += data_.RecordSize;
    if (used_ + data_.RecordSize > bytes_.size()) failed_ = failed_ || !Flush();
  }
  bool Flush() {
    if (used_ != 0) {
      const int64_t pos = data_.HeaderSize + (static_cast<int64_t>(first_) - 1) * data_.RecordSize;
      failed_ = failed_ || pos + static_cast<int64_t>(used_) > std::numeric_limits<int32_t>::max() ||
                data_.Stream->WriteNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(used_), bytes_.data(),
                                          0) != 0;
      used_ = 0;
      data_.ClrCache();
    }
    return !failed_;
  }

 private:
  QlnDataFile::TQlnDataFile& data_;
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  int32_t first_ = 0;
  bool failed_ = false;
};

uint16_t FieldOf(TQlnRelation& relation, uint16_t column) { return relation.DataFile->VRecNr(column); }

// The link columns of a relation table: which one holds the keyword ID.
struct TLinkColumns {
  uint8_t KeywordSlot = 2;
  uint16_t KeywordField = 2;  // visible field numbers
  uint16_t RecordField = 1;
};

TLinkColumns LinkColumnsOf(TQlnRelation& relTable, int16_t keywordHdl) {
  TLinkColumns c;
  c.KeywordSlot = KeywordSideSlot(relTable, keywordHdl);
  const uint16_t keywordColumn = c.KeywordSlot == 1 ? 1 : 2;
  c.KeywordField = FieldOf(relTable, keywordColumn);
  c.RecordField = FieldOf(relTable, static_cast<uint16_t>(3 - keywordColumn));
  return c;
}

// One run of a full build or a per-record update.
class TFullTextScanner {
 public:
  TFullTextScanner(QlnSession::TQlnSession& session, TQlnRelation& table, TQlnRelation& relTable,
                   TQlnRelation& keywords, const TScanParams& params)
      : session_(session),
        table_(table),
        rel_(relTable),
        kw_(keywords),
        p_(params),
        maxFrequency_(params.MaxFrequency <= 0 ? std::numeric_limits<int32_t>::max() : params.MaxFrequency),
        memoryLimit_(params.MemoryLimit <= 0 ? DefaultMemoryLimit : params.MemoryLimit),
        links_(LinkColumnsOf(relTable, keywords.GetRltnHdl())),
        words_(params.Options, params.ExtraWordChars, params.StopWords,
               [this](std::string_view w) { Take(w); }) {
    if (params.Options & ftoFiles) words_.FileDirectory = params.FileDirectory;
    frequencyColumn_ = HasFrequencyColumn(keywords);
  }

  // The words left out from the start (found too frequent after a batch).
  void Ban(const TWordSet& words) {
    for (const std::string& w : words) {
      tree_[w].Dropped = true;
    }
  }
  const TWordSet& LateDropped() const { return lateDropped_; }

  void LoadKeywords();
  int32_t Scan();
  void RewriteKeywords();
  bool RewriteFlag() const { return rewrite_; }
  // The total of the scan's progress calls.
  int32_t Total() const { return total_; }
  int32_t UpdateRecord();

 private:
  // What the words of the columns taken are for.
  enum TTake : uint8_t { tStore, tExclude, tCollect };
  void Take(std::string_view word) {
    if (take_ == tStore)
      StoreWord(word);
    else if (take_ == tExclude)
      ExcludeWord(word);
    else
      collected_.emplace_back(word);
  }
  void StoreWord(std::string_view word);
  void ExcludeWord(std::string_view word);
  // 0, or a memo read's negative code.
  int16_t TakeColumns(const std::vector<TColumnSource>& columns);
  void WriteLinks();
  // The keys gathered by WriteLinks into the relation table's indexes,
  // which the scan emptied: 0 or -QlnErr::ErrorWritingIndex (last error
  // set) for an index too large for its file.
  int32_t BuildIndexes();
  void Progress(int32_t position, int32_t total) {
    if (p_.Progress) p_.Progress(position, total);
  }
  void SendAlive() {
    if (table_.OnSendFiles) table_.OnSendFiles();
  }
  int32_t FindKeyword(const std::string& word);

  QlnSession::TQlnSession& session_;
  TQlnRelation& table_;
  TQlnRelation& rel_;
  TQlnRelation& kw_;
  const TScanParams& p_;
  int32_t maxFrequency_;
  int32_t memoryLimit_;
  TLinkColumns links_;
  QlnFullTextWords::TWordScanner words_;
  TTake take_ = tStore;
  bool frequencyColumn_ = false;
  bool rewrite_ = false;
  int32_t nextId_ = 1;
  int32_t recNo_ = 0;
  int32_t recId_ = 0;
  int16_t weight_ = 0;
  int64_t memory_ = 0;
  int32_t linkRecords_ = 0;  // records (or, index-only, keys) written
  int32_t total_ = 0;
  TWordTree tree_;
  // The links gathered since the last batch, in the order found.
  std::vector<TPendingLink> pending_;
  // The node of each spelling met so far: a word mostly comes again as it
  // was written, and then costs no walk of the tree. Nodes stay in the tree
  // for the run.
  TSpellings spellings_;
  // The node of word, a new one (with the next keyword ID) for a new
  // word; the tree's end for a new word under ftoNoNewKeywords.
  TWordTree::iterator FindWord(std::string_view word);
  TWordSet exclusions_;
  TWordSet lateDropped_;
  std::vector<std::string> collected_;
  // Keys of the written links not yet in their indexes: the keyword side
  // and the record side (none under ftoIndexOnly).
  std::optional<TIndexKeys> kwKeys_;
  std::optional<TIndexKeys> recKeys_;
};

void TFullTextScanner::LoadKeywords() {
  nextId_ = 1;
  if (!(p_.Options & ftoKeepKeywords)) return;
  QlnDataFile::TQlnDataFile& data = *kw_.DataFile;
  const int32_t count = std::max<int32_t>(data.RecCount, 0);
  std::vector<uint8_t> rec(data.RecordSize);
  for (int32_t n = 1; n <= count; ++n) {
    if (int16_t r = data.ReadDirect(rec.data(), n); r != 0) continue;
    std::string word;
    data.GetAsString(rec.data(), 1, word, 255);
    int32_t id = 0;
    if (data.GetRecordId(rec.data(), id) != 4) id = 0;
    if (word.empty()) continue;
    TWordNode& node = tree_[word];
    node.Id = id;
    // A scan counts every record again; without one the stored count stays.
    if (frequencyColumn_ && (p_.Options & ftoNoScan)) {
      int16_t f = 0;
      data.GetSmallInt(rec.data(), FieldOf(kw_, 2), f);
      node.Count = f;
    }
  }
  int32_t next = 0;
  if (data.DoGetRecordId(next) == 0) nextId_ = std::max(next, 1);
}

void TFullTextScanner::ExcludeWord(std::string_view word) {
  if (p_.Options & ftoNoNewKeywords) return;
  if (exclusions_.emplace(word).second && tree_.find(word) == tree_.end()) {
    ++nextId_;
    rewrite_ = true;
  }
}

TWordTree::iterator TFullTextScanner::FindWord(std::string_view word) {
  if (TWordTree::iterator* known = spellings_.Find(word)) return *known;
  auto it = tree_.lower_bound(word);
  if (it == tree_.end() || TCaseLess()(word, it->first)) {
    if (p_.Options & ftoNoNewKeywords) return tree_.end();
    it = tree_.emplace_hint(it, word, TWordNode{});
    it->second.Id = nextId_++;
    rewrite_ = true;
  }
  spellings_.Add(word, it);
  return it;
}

void TFullTextScanner::StoreWord(std::string_view word) {
  if (!exclusions_.empty() && exclusions_.count(word) != 0) return;
  const auto it = FindWord(word);
  if (it == tree_.end()) return;
  TWordNode& node = it->second;
  if (node.Dropped || node.LastRecNo == recNo_) return;
  node.LastRecNo = recNo_;
  ++node.Count;
  if (node.Count >= maxFrequency_) {
    // Its links gathered stay behind in pending_, left out when written.
    memory_ -= BytesPerLink * static_cast<int64_t>(node.Pending);
    node.Pending = 0;
    node.Dropped = true;
    if (node.Written) lateDropped_.insert(it->first);
    return;
  }
  pending_.push_back({&node, {recNo_, recId_, weight_}});
  ++node.Pending;
  memory_ += BytesPerLink;
  if (frequencyColumn_) rewrite_ = true;
}

int16_t TFullTextScanner::TakeColumns(const std::vector<TColumnSource>& columns) {
  for (const TColumnSource& c : columns) {
    if (c.Steps.empty()) {
      if (int16_t r = words_.TakeColumn(table_, c.Column, table_.DataFile->RecBuffer.data()); r < 0) return r;
      continue;
    }
    TQlnRltnIdx final = 0;
    uint16_t column = 0;
    int32_t recNo = 0;
    const int16_t r = session_.GetChain(c.Steps, final, column, recNo);
    if (final == 0) continue;
    int16_t read = 0;
    if (r == 0) {
      TQlnRelation& linked = *session_.GetRelation(final);
      read = words_.TakeColumn(linked, column, linked.DataFile->RecBuffer.data());
    }
    session_.PopChain(final);
    if (read < 0) return read;
  }
  return 0;
}

int32_t TFullTextScanner::Scan() {
  QlnDataFile::TQlnDataFile& data = *table_.DataFile;
  const uint16_t weightField =
      p_.WeightColumn != 0 && p_.WeightColumn <= data.ColumnCount &&
              data.Column(p_.WeightColumn).DataType == QlnDataFile::ctSmallInt
          ? FieldOf(table_, p_.WeightColumn)
          : 0;
  if (int16_t r = rel_.ClearDat(); r != 0) return r;
  // The keyword-side index is made anew only when it is no relation index
  // of the weight wanted yet: a file that other sessions hold open cannot
  // be replaced, while ClearDat has emptied it in place.
  if (!IsRelationIndex(rel_, links_.KeywordSlot, weightField != 0))
    if (int16_t r = rel_.xRelIndex(links_.KeywordSlot, weightField != 0 ? p_.WeightColumn : 0); r != 0)
      return QlnResult::NegatedCode(r);
  OpenIndex(rel_, links_.KeywordSlot);
  linkRecords_ = 0;
  kwKeys_.emplace(rel_, links_.KeywordSlot);
  if (!(p_.Options & ftoIndexOnly)) recKeys_.emplace(rel_, static_cast<uint8_t>(3 - links_.KeywordSlot));

  const int32_t records = std::max<int32_t>(data.RecCount, 0);
  const int32_t step = std::max<int32_t>(records / 100, 1);
  const int32_t total = records + 2 * step;
  Progress(0, total);
  TSavedRecord saved(table_);
  // The run holds the table's read lock: the memos are read under one take
  // of the memo sub-lock for the whole pass.
  if (int16_t r = table_.BeginMemoReads(); r != 0) return QlnResult::NegatedCode(r);
  struct TMemoReads {
    TQlnRelation& Table;
    ~TMemoReads() { Table.EndMemoReads(); }
  } memoReads{table_};
  for (int32_t n = 1; n <= records; ++n) {
    SendAlive();
    if (n % step == 0) Progress(n, total);
    if (int16_t r = data.ReadDirect(data.RecBuffer.data(), n); r != 0) return r;
    data.CurRecNo = n;
    recNo_ = n;
    weight_ = 0;
    if (weightField != 0) data.GetSmallInt(data.RecBuffer.data(), weightField, weight_);
    if (data.GetRecordId(data.RecBuffer.data(), recId_) != 4) recId_ = 0;
    take_ = tExclude;
    if (int16_t r = TakeColumns(p_.Exclusions); r < 0) return r;
    take_ = tStore;
    if (int16_t r = TakeColumns(p_.Columns); r < 0) return r;
    exclusions_.clear();
    if (memory_ > memoryLimit_) {
      WriteLinks();
      memory_ = 0;
    }
  }
  Progress(records, total);
  WriteLinks();
  if (const int32_t r = BuildIndexes(); r < 0) return r;
  Progress(total - step, total);
  total_ = total;
  return linkRecords_;
}

void TFullTextScanner::WriteLinks() {
  const bool indexOnly = (p_.Options & ftoIndexOnly) != 0;
  QlnDataFile::TQlnDataFile& rd = *rel_.DataFile;
  // Under the write lock, outside a transaction and without a table key, a
  // link record needs nothing of SchreibDat but its bytes on disk: runs of
  // them go out in one transfer each.
  const bool direct = !rel_.InTransaction() && rd.Key == 0;
  TRecordRun batch(rd);
  // The links in the order of their words, each word's last first: a
  // counting sort by the places of the words in the tree.
  int32_t place = 0;
  for (auto& [word, node] : tree_) {
    if (node.Dropped || node.Pending == 0) continue;
    node.Place = place;
    place += node.Pending;
    node.Pending = 0;
    node.Written = true;
  }
  std::vector<const TPendingLink*> order(static_cast<size_t>(place));
  for (auto pending = pending_.rbegin(); pending != pending_.rend(); ++pending)
    if (!pending->Node->Dropped) order[static_cast<size_t>(pending->Node->Place++)] = &*pending;
  // Every link record is the new record with its two link values set: made
  // once, then each link's values stored at their places.
  rd.NewDat();
  rd.SetLinkValue(rd.RecBuffer.data(), links_.RecordField, 0);
  rd.SetLinkValue(rd.RecBuffer.data(), links_.KeywordField, 0);
  const std::vector<uint8_t> blank = rd.RecBuffer;
  const size_t recordAt = static_cast<size_t>(rd.GetFieldPos(links_.RecordField));
  const size_t keywordAt = static_cast<size_t>(rd.GetFieldPos(links_.KeywordField));
  const TWordNode* last = nullptr;
  for (const TPendingLink* pending : order) {
    const TLink& link = pending->Link;
    const int32_t linkRecNo = ++linkRecords_;
    uint8_t* rec = rd.RecBuffer.data();
    // SchreibDat may change the record; the direct way leaves it as it is.
    if (!direct) std::memcpy(rec, blank.data(), blank.size());
    std::memcpy(rec + recordAt, &link.RecId, 4);
    std::memcpy(rec + keywordAt, &pending->Node->Id, 4);
    if (!indexOnly) {
      if (direct)
        batch.Add(linkRecNo, rd.RecBuffer.data());
      else if (rel_.SchreibDat(linkRecNo) != 0)
        IndexError();
      rd.RecCount = linkRecNo;
      rel_.RecordCountChanged();
      recKeys_->Add(rd.RecBuffer.data(), linkRecNo, link, false);
    }
    kwKeys_->Add(rd.RecBuffer.data(), linkRecNo, link, pending->Node == last);
    last = pending->Node;
  }
  pending_.clear();
  if (!batch.Flush()) IndexError();
  // The keys wait in memory up to the size of an index build's sort, then
  // go out to work files as sorted runs.
  if (kwKeys_->Runs.Bytes() + (recKeys_ ? recKeys_->Runs.Bytes() : 0) >= rel_.BuildSortBytes) {
    kwKeys_->Spill();
    if (recKeys_) recKeys_->Spill();
  }
}

int32_t TFullTextScanner::BuildIndexes() {
  for (std::optional<TIndexKeys>* keys : {&kwKeys_, &recKeys_}) {
    if (!*keys) continue;
    if (const int32_t r = (*keys)->Build(rel_.BuildSortBytes, p_.IndexPageLimit); r < 0) return r;
    keys->reset();
  }
  return 0;
}

void TFullTextScanner::RewriteKeywords() {
  QlnDataFile::TQlnDataFile& data = *kw_.DataFile;
  if (int16_t r = kw_.ClearDat(); r != 0) IndexError();
  const uint16_t wordSize = std::min<uint16_t>(data.Column(1).Size, 255);
  const uint16_t frequencyField = frequencyColumn_ ? FieldOf(kw_, 2) : 0;
  // The counter moves past every keyword ID once, before the records go
  // out; each record then needs no check of the counter of its own.
  int32_t next = std::max(data.NextAutoNumber, nextId_);
  for (const auto& entry : tree_) next = std::max(next, entry.second.Id + 1);
  data.NextAutoNumber = next;
  if (data.DoPutRecordId(next) != 0) IndexError();
  int32_t n = 0;
  for (const auto& [word, node] : tree_) {
    SendAlive();
    if (node.Dropped || node.Count >= maxFrequency_ || node.Id <= 0) continue;
    data.NewDat();
    data.SetAsString(data.RecBuffer.data(), 1, std::string_view(word).substr(0, wordSize));
    if (frequencyField != 0)
      data.SetSmallInt(data.RecBuffer.data(), frequencyField, false,
                       static_cast<int16_t>(std::min<int32_t>(node.Count, 32767)));
    data.SetRecordId(data.RecBuffer.data(), node.Id);
    if (int16_t r = kw_.WriteRecord(++n, false); r != 0) IndexError();
    data.RecCount = n;
    kw_.RecordCountChanged();
  }
  data.PutFileSize(false);
  if (int16_t r = kw_.RegenIndex(nullptr); r != 0) IndexError();
  kw_.Flush(true);
}

int32_t TFullTextScanner::FindKeyword(const std::string& word) {
  QlnDataFile::TQlnDataFile& data = *kw_.DataFile;
  Qln00::TIndexFile& index = OpenIndex(kw_, 1);
  std::vector<uint8_t> rec(data.RecordSize);
  data.SetAsString(rec.data(), 1, word);
  QlnDataFile::TIndexVector first{};
  Qln00::SetPart(first, 0, Qln00::GetPart(index.Header.Vector, 0));
  TKeyBuffer key{};
  Qln00::MachIndex(kw_, rec.data(), first, 0, key);
  for (int16_t r = index.Suche_Index(key); r == 0; r = index.Naechster_Index(key)) {
    const int32_t n = Qln00::KeyRecNo(key);
    if (data.ReadDirect(rec.data(), n) != 0) return 0;
    std::string found;
    data.GetAsString(rec.data(), 1, found, 255);
    const int cmp = QlnString::StrCmpIAnsi(found, word);
    if (cmp == 0) return n;
    if (cmp > 0) return 0;
  }
  return 0;
}

int32_t TFullTextScanner::UpdateRecord() {
  QlnDataFile::TQlnDataFile& data = *table_.DataFile;
  QlnDataFile::TQlnDataFile& kd = *kw_.DataFile;
  recNo_ = data.CurRecNo;
  if (data.GetRecordId(data.RecBuffer.data(), recId_) != 4) recId_ = 0;
  weight_ = 0;
  if (p_.WeightColumn != 0 && p_.WeightColumn <= data.ColumnCount &&
      data.Column(p_.WeightColumn).DataType == QlnDataFile::ctSmallInt)
    data.GetSmallInt(data.RecBuffer.data(), FieldOf(table_, p_.WeightColumn), weight_);
  take_ = tCollect;
  if (int16_t r = TakeColumns(p_.Columns); r < 0) return r;
  std::vector<int32_t> ids;
  const uint16_t frequencyField = frequencyColumn_ ? FieldOf(kw_, 2) : 0;
  TSavedRecord savedKeyword(kw_);
  for (const std::string& word : collected_) {
    const int32_t n = FindKeyword(word);
    int32_t id = 0;
    if (n != 0) {
      if (kw_.ReadRec(n) != 0) return -QlnErr::ReadError;
      kd.CurRecNo = n;
      kd.GetRecordId(kd.RecBuffer.data(), id);
      if (!(p_.Options & ftoNoNewKeywords) && frequencyField != 0) {
        const std::vector<uint8_t> old = kd.RecBuffer;
        int16_t f = 0;
        kd.GetSmallInt(kd.RecBuffer.data(), frequencyField, f);
        kd.SetSmallInt(kd.RecBuffer.data(), frequencyField, false, static_cast<int16_t>(std::min(f + 1, 32767)));
        bool changed = false;
        if (int16_t r = kw_.ReplaceRecord(old.data(), changed, false, false, false, 0); r != 0) return -r;
      }
    } else {
      if (p_.Options & ftoNoNewKeywords) continue;
      kd.NewDat();
      kd.SetAsString(kd.RecBuffer.data(), 1, word);
      if (frequencyField != 0) kd.SetSmallInt(kd.RecBuffer.data(), frequencyField, false, 1);
      if (int16_t r = kw_.SetAutoNum(); r != 0) return QlnResult::NegatedCode(r);
      if (int16_t r = kw_.AppendRec(false, 0); r != 0) return QlnResult::NegatedCode(r);
      kd.GetRecordId(kd.RecBuffer.data(), id);
    }
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  QlnDataFile::TQlnDataFile& rd = *rel_.DataFile;
  TSavedRecord savedLink(rel_);
  for (int32_t id : ids) {
    rd.NewDat();
    rd.SetLinkValue(rd.RecBuffer.data(), links_.RecordField, recId_);
    rd.SetLinkValue(rd.RecBuffer.data(), links_.KeywordField, id);
    if (p_.Options & ftoIndexOnly) {
      if (!rel_.CheckIndexOpen(links_.KeywordSlot, true)) break;
      Qln00::TIndexFile& index = *rel_.IndexFiles[links_.KeywordSlot];
      TKeyBuffer key{};
      TLinkKeyMaker(rel_, index.Header.Vector).Make(rd.RecBuffer.data(), 0, recNo_, weight_, key);
      if (index.Add_Index_Reg(key) < 0) IndexError();
    } else if (int16_t r = rel_.AppendRec(false, 0); r != 0) {
      return QlnResult::NegatedCode(r);
    }
  }
  if ((p_.Options & ftoIndexOnly) && rel_.FlushIV(links_.KeywordSlot) != 0) IndexError();
  kw_.Flush(true);
  rel_.Flush(true);
  return 0;
}

struct TRunTables {
  TQlnRelation* Table = nullptr;
  TQlnRelation* Rel = nullptr;
  TQlnRelation* Keywords = nullptr;
};

// The locks of a run, in their order: the keyword table's and the relation
// table's write lock, the indexed table's read lock; those taken are
// released when the object goes, in the same order (members are destroyed
// last declared first).
class TRunLocks {
 public:
  explicit TRunLocks(const TRunTables& t) {
    keywords_.emplace(*t.Keywords, true);
    if (!keywords_->Held()) return;
    rel_.emplace(*t.Rel, true);
    if (!rel_->Held()) return;
    table_.emplace(*t.Table, false);
  }
  bool Held() const { return table_ && table_->Held(); }
  // Releases the locks in that order: result, or -3 for a run that
  // succeeded (result 0 or more) when its changes could not be committed
  // and were undone (last error 3).
  int32_t Release(int32_t result) {
    int16_t ended = 0;
    for (std::optional<TTableLock>* lock : {&keywords_, &rel_, &table_})
      if (*lock)
        if (const int16_t e = (*lock)->Release(); ended == 0) ended = e;
    return result >= 0 && ended != 0 ? int32_t{-3} : result;
  }

 private:
  std::optional<TTableLock> table_;
  std::optional<TTableLock> rel_;
  std::optional<TTableLock> keywords_;
};

bool GetTables(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, TQlnRltnIdx relTable, TQlnRltnIdx keywordTable,
               TRunTables& t) {
  auto live = [&](TQlnRltnIdx i) { return session.IsValidRltnIdx(i) ? session.GetRelation(i) : nullptr; };
  t = {live(rltnIdx), live(relTable), live(keywordTable)};
  return t.Table != nullptr && t.Rel != nullptr && t.Keywords != nullptr;
}

}  // namespace

TTableLock::TTableLock(TQlnRelation& relation, bool write) : relation_(relation), write_(write) {
  held_ = (write ? relation.WaitWrite() : relation.WaitRead()) == 0;
}

int16_t TTableLock::Release() {
  if (!held_) return 0;
  held_ = false;
  return write_ ? relation_.EndWrite() : relation_.EndRead();
}

bool HasFrequencyColumn(TQlnRelation& keywordTable) {
  const QlnDataFile::TQlnDataFile& d = *keywordTable.DataFile;
  return d.ColumnCount >= 3 && d.Column(2).DataType == QlnDataFile::ctSmallInt;
}

uint8_t KeywordSideSlot(TQlnRelation& relTable, int16_t keywordHdl) {
  const QlnDataFile::TQlnDataFile& d = *relTable.DataFile;
  if (d.ColumnCount >= 1 && d.Column(1).DataType == QlnDataFile::ctLink && d.Column(1).LinkRltnHdl != 0 &&
      d.Column(1).LinkRltnHdl == static_cast<uint16_t>(keywordHdl))
    return 1;
  return 2;
}

int16_t CompileColumns(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& list,
                       std::vector<TColumnSource>& columns) {
  columns.clear();
  QlnServices::TQlnServices& services = *session.Services;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (item.empty()) continue;
    if (item[0] != '$') item.insert(0, 1, '$');
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const int16_t r =
        services.Coder->Transform(session.CalcRltnHdl(rltnIdx), code, tables, rtl::AnsiToWide(item));
    if (r != 0) return r;
    const auto* b = reinterpret_cast<const uint8_t*>(code.data());
    auto word = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
    TColumnSource source;
    TQlnRltnIdx fieldIdx = 0;
    uint16_t fieldColumn = 0;
    if (QlnToken::SingleField(code, fieldIdx, fieldColumn)) {
      if (fieldIdx == rltnIdx) source.Column = fieldColumn;
    } else if (QlnToken::SinglePath(code)) {
      for (size_t s = 0; s <= b[1]; ++s) source.Steps.push_back({b[2 + 3 * s], word(3 + 3 * s)});
      source.Column = source.Steps.back().Column;
      if (source.Steps.front().RltnIdx != rltnIdx) source.Column = 0;
    }
    if (source.Column == 0) {
      services.SetLastError(QlnErr::NotADataField, item);
      return 14;
    }
    columns.push_back(std::move(source));
  }
  return 0;
}

namespace {

// The full build under the run's locks.
int32_t ScanAll(QlnSession::TQlnSession& session, const TRunTables& t, const TScanParams& params) {
  if (params.State != nullptr) {
    QlnDataFile::TQlnDataFile& data = *t.Table->DataFile;
    params.State->RecordCount = data.RecCount;
    params.State->NextRecordId = 0;
    if (data.HasAutoInc) data.DoGetRecordId(params.State->NextRecordId);
  }

  TWordSet banned;
  for (;;) {
    TFullTextScanner scanner(session, *t.Table, *t.Rel, *t.Keywords, params);
    scanner.LoadKeywords();
    scanner.Ban(banned);
    int32_t result = 0;
    if (!(params.Options & ftoNoScan)) {
      // A scan that fails leaves no links: none of a half-built index.
      auto empty = [&] {
        QlnResult::Discard(t.Rel->ClearDat(), "the failure that ended the build is the one to tell");
      };
      try {
        result = scanner.Scan();
      } catch (...) {
        empty();
        throw;
      }
      if (result < 0) {
        empty();
        return result;
      }
      if (!scanner.LateDropped().empty() && banned.empty()) {
        banned = scanner.LateDropped();
        continue;
      }
    }
    if (scanner.RewriteFlag() || (params.Options & ftoNoScan)) scanner.RewriteKeywords();
    if (params.Options & ftoNoScan) {
      t.Keywords->Flush(true);
      return 0;
    }
    if (params.Progress) params.Progress(scanner.Total(), scanner.Total());
    if (params.Options & ftoIndexOnly) {
      t.Rel->DataFile->RecCount = -1;
      t.Rel->RecordCountChanged();
    }
    t.Keywords->Flush(true);
    t.Rel->Flush(true);
    return result;
  }
}

// Runs run(tables) under the run's locks: its answer as their release
// leaves it (TRunLocks::Release), ErrInvalidRelation or -QlnErr::TableInUse.
template <class Run>
int32_t UnderRunLocks(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, TQlnRltnIdx relTable,
                      TQlnRltnIdx keywordTable, Run run) {
  TRunTables t;
  if (!GetTables(session, rltnIdx, relTable, keywordTable, t)) return -QlnErr::RelationHandleUsed;
  TRunLocks locks(t);
  if (!locks.Held()) return -QlnErr::TableInUse;
  return locks.Release(run(t));
}

}  // namespace

namespace {

// After the update of the table's current record through relTable: a built
// definition of that relation table that describes the table up to the
// record before this one, which was appended since (a record ID not below
// the next one then), describes the table up to this record now. A record
// updated out of order, or after a change in place, leaves it outdated.
// 0, or -3 (last error 3) when the list file cannot be written.
int32_t FollowUpdate(TQlnRelation& table, TQlnRltnIdx relTable) {
  QlnDataFile::TQlnDataFile& data = *table.DataFile;
  const int32_t recNo = data.CurRecNo;
  int32_t id = 0;
  if (recNo < 1 || recNo > data.RecCount || data.GetRecordId(data.RecBuffer.data(), id) != 4) return 0;
  const int16_t r = table.ChangeFullTextState([&](QlnFTIndex::TFullTextIndex& d) {
    const uint16_t field = table.FindField(d.RelationField);
    const uint16_t column = field == 0 ? 0 : table.GetFieldIndex(field);
    if (column == 0 || data.Column(column).DataType != QlnDataFile::ctRelation ||
        QlnSession::TQlnSession::GetRltnIdx(static_cast<int16_t>(data.Column(column).LinkRltnHdl)) != relTable)
      return false;
    if (!d.Built || d.BuiltRecordCount != recNo - 1 || id < d.BuiltNextRecordId) return false;
    d.BuiltRecordCount = recNo;
    d.BuiltNextRecordId = id + 1;
    return true;
  });
  if (r == 0) return 0;
  table.Services->SetLastError(QlnErr::WriteError, data.GetFileName());
  return -QlnErr::WriteError;
}

}  // namespace

int32_t ScanRecsNew(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, TQlnRltnIdx relTable,
                    TQlnRltnIdx keywordTable, const TScanParams& params) {
  return UnderRunLocks(session, rltnIdx, relTable, keywordTable,
                       [&](const TRunTables& t) { return ScanAll(session, t, params); });
}

int32_t ScanRecNew(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, TQlnRltnIdx relTable,
                   TQlnRltnIdx keywordTable, const TScanParams& params) {
  return UnderRunLocks(session, rltnIdx, relTable, keywordTable, [&](const TRunTables& t) {
    TFullTextScanner scanner(session, *t.Table, *t.Rel, *t.Keywords, params);
    const int32_t r = scanner.UpdateRecord();
    return r == 0 ? FollowUpdate(*t.Table, relTable) : r;
  });
}

int16_t IndexTables(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& name,
                    TQlnRltnIdx& relTable, TQlnRltnIdx& keywordTable) {
  relTable = keywordTable = 0;
  TQlnRelation* table = session.IsValidRltnIdx(rltnIdx) ? session.GetRelation(rltnIdx) : nullptr;
  if (table == nullptr) return 17;
  const uint16_t field = table->FindField(name);
  const uint16_t column = field == 0 ? 0 : table->GetFieldIndex(field);
  if (column == 0 || table->DataFile->Column(column).DataType != QlnDataFile::ctRelation) return 14;
  const QlnDataFile::TColumnDefinition& c = table->DataFile->Column(column);
  relTable = QlnSession::TQlnSession::GetRltnIdx(static_cast<int16_t>(c.LinkRltnHdl));
  keywordTable = QlnSession::TQlnSession::GetRltnIdx(static_cast<int16_t>(c.LinkData1));
  if (c.LinkRltnHdl == 0 || c.LinkData1 == 0 || !session.IsValidRltnIdx(relTable) ||
      !session.IsValidRltnIdx(keywordTable))
    return 17;
  return 0;
}

int16_t BuildFullTextIndex(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx,
                           const QlnFTIndex::TFullTextIndex& definition, int32_t memoryLimit,
                           const TProgress& progress, int32_t& linkCount, int32_t& keywordCount,
                           int32_t& recordCount, TTableState* state) {
  TQlnRltnIdx relTable = 0, keywordTable = 0;
  if (int16_t e = IndexTables(session, rltnIdx, definition.RelationField, relTable, keywordTable); e != 0) {
    session.Services->SetLastError(e, definition.RelationField);
    return static_cast<int16_t>(-e);
  }
  TScanParams params;
  if (int16_t e = CompileColumns(session, rltnIdx, definition.IndexedFields, params.Columns); e != 0)
    return QlnResult::NegatedCode(e);
  params.ExtraWordChars = definition.ExtraWordChars;
  params.MaxFrequency = definition.MaxFrequency;
  std::vector<std::string> stopWords = definition.ContraIndex;
  QlnFullTextWords::SortStopWords(stopWords);
  params.StopWords = &stopWords;
  params.Options = definition.Options;
  params.MemoryLimit = memoryLimit;
  params.FileDirectory = session.FullTextFileDirectory;
  params.Progress = progress;
  params.State = state;
  const int32_t links = ScanRecsNew(session, rltnIdx, relTable, keywordTable, params);
  if (links < 0) return static_cast<int16_t>(links);
  linkCount = links;
  keywordCount = session.GetRelation(keywordTable)->GetFileSize();
  recordCount = session.GetRelation(rltnIdx)->GetFileSize();
  return 0;
}

}  // namespace QlnFullTextBuild
