// The relation: navigation and ranges.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnDate.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/RtlGuid.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Navigation and ranges

Qln00::TIndexFile* TQlnRelation::OpenIndexAt(uint8_t Slot) {
  // The slot is checked against the array before the index is opened. Callers get null for a slot
  // out of range as well as for an index that does not open.
  return Slot < IndexFiles.size() && CheckIndexOpen(Slot, false) ? IndexFiles[Slot].get() : nullptr;
}

// Copies the key description of an index. Vector keeps its old content when the answer is false.
bool TQlnRelation::IndexVectorOf(uint8_t Slot, QlnDataFile::TIndexVector& Vector) {
  Qln00::TIndexFile* file = OpenIndexAt(Slot);
  if (file == nullptr) return false;
  Vector = file->Header.Vector;
  return true;
}

// Looks up KeyBuffer in the current index and leaves the key found there. When the search answers
// 1, the last key of the index is taken instead. Returns the record number of the key found, or 0
// on failure.
int32_t TQlnRelation::SeekKeyBuffer() {
  Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
  if (file == nullptr) return 0;
  const TKeyBuffer wanted = KeyBuffer;
  const int16_t r = NavigateIndex(CurIndex, file, [&](Qln00::TIndexFile& f) {
    // The search overwrites KeyBuffer, so each run of this step begins with the wanted key again.
    KeyBuffer = wanted;
    int16_t s = f.Suche_Index(KeyBuffer);
    if (s == 1) s = f.Letzter_Index(KeyBuffer);
    return s;
  });
  return r == 0 ? Qln00::KeyRecNo(KeyBuffer) : 0;
}

// The range is cleared before the name is looked at, because bounds made for one kind of access do
// not fit another. A name that matches nothing therefore keeps the old access but loses its range.
void TQlnRelation::SetAccess(const std::string& Name) {
  CheckUpdate();
  ClrFilter();
  if (QlnString::StrCmpIAnsi(Name, MrkStr) == 0) {
    AccessKind = MarkZgr;
  } else if (QlnString::StrCmpIAnsi(Name, NumStr) == 0) {
    AccessKind = NummerZgr;
  } else if (const int16_t slot = GetIndexNo(Name); slot >= 0) {
    AccessKind = IndexZgr;
    CurIndex = static_cast<uint8_t>(slot);
  }
}

// The bounds are held to the numbers the table has. In a table of 100 records, bounds of 0 and 500
// give 1 to 100.
int32_t TQlnRelation::FirstNumberInRange() const {
  return RangeStart ? std::max(Qln00::KeyRecNo(*RangeStart), 1) : 1;
}

int32_t TQlnRelation::LastNumberInRange() const {
  const int32_t count = DataFile->RecCount;
  return RangeEnd ? std::min(Qln00::KeyRecNo(*RangeEnd), count) : count;
}

// Finds the first or last record under the current access and range. On success Code is 0. With a
// nonzero Code the current record number comes back, so a caller has to look at Code before using
// the result.
int32_t TQlnRelation::ErsteRecNr(bool First, int16_t& Code) {
  Code = 0;
  const int32_t count = DataFile->RecCount;
  // An index-only table is walked along the index that holds its records,
  // from its first (or last) key.
  if (count < 0) {
    // The access stays switched after the call, so later steps through NaechsteRecNr follow the
    // same index.
    AccessKind = IndexZgr;
    CurIndex = IndexOnlySlot();
  } else if (count == 0) {
    Code = 1;
    return 0;
  }
  int32_t result = 0;
  switch (AccessKind) {
    case NummerZgr: {
      const int32_t start = FirstNumberInRange();
      const int32_t end = LastNumberInRange();
      // Bounds that cross, such as 5 to 3, or an end of 0, mean an empty range.
      if (start > end) Code = 1;
      else result = First ? start : end;
      break;
    }
    case MarkZgr: {
      int16_t status = 0;
      result = QlnMarks::WalkEndMark(Marks, First, MarkAt, status);
      if (status != 0 || result == 0) Code = 19;
      break;
    }
    case IndexZgr: {
      Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
      if (file == nullptr) {
        Code = 1;
        break;
      }
      Code = NavigateIndex(CurIndex, file, [&](Qln00::TIndexFile& f) -> int16_t {
        if (First && RangeStart) {
          KeyBuffer = *RangeStart;
          // The search alone decides the start: it lands on the bound's place in the index, and
          // the range test after the walk rejects a key that already lies past the end.
          return f.Suche_Index(KeyBuffer);
        }
        if (!First && RangeEnd) {
          KeyBuffer = *RangeEnd;
          // The first key after the range, else the last key; one step
          // back when it lies outside.
          int16_t c = f.Suche_Index(KeyBuffer);
          if (c == 1) c = f.Letzter_Index(KeyBuffer);
          // With keys 10, 20, 30 and an end of 25, the search lands on 30, which is outside, and
          // the step back gives 20. With an end of 40 the last key, 30, is taken and stays.
          if (c == 0 && TestOwnFilterRange() != 0) c = f.Vorheriger_Index(KeyBuffer);
          return c;
        }
        return First ? f.Erster_Index(KeyBuffer) : f.Letzter_Index(KeyBuffer);
      });
      if (First ? !RangeStart : !RangeEnd) Code = QlnResult::ErrorNumber(Code);
      else if (Code == 0) Code = TestOwnFilterRange();
      result = Qln00::KeyRecNo(KeyBuffer);
      break;
    }
    case SortZgr:
      rtl::Assert(false, Unit, "ErsteRecNr under sorted access");
      return 0;
  }
  return Code == 0 ? result : DataFile->CurRecNo;
}

// Finds the neighbour of the current record in the given direction without reading it. At the end
// of the range or on failure Code is nonzero and the current record number comes back.
int32_t TQlnRelation::NaechsteRecNr(bool Forward, int16_t& Code) {
  Code = 0;
  if (OnSendFiles) OnSendFiles();
  const int32_t cur = DataFile->CurRecNo;
  int32_t result = 0;
  switch (AccessKind) {
    case NummerZgr:
      if (Forward) {
        const int32_t end = LastNumberInRange();
        if (cur < end) result = cur + 1;
        else Code = 1;
      } else {
        const int32_t start = FirstNumberInRange();
        if (cur > start) result = cur - 1;
        else Code = 1;
      }
      break;
    case MarkZgr:
      result = Forward ? NextMark() : PrevMark();
      if (result == 0) Code = 19;
      break;
    case IndexZgr: {
      Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
      if (file == nullptr) {
        Code = 1;
        break;
      }
      // Kept for two uses: each run of the step starts from it, and a step that fails or leaves
      // the range puts it back, so the position in the index stays where it was.
      const TKeyBuffer saved = KeyBuffer;
      ++IndexSteps;
      const int16_t r = NavigateIndex(CurIndex, file, [&](Qln00::TIndexFile& f) {
        KeyBuffer = saved;
        return Forward ? f.Naechster_Index(KeyBuffer) : f.Vorheriger_Index(KeyBuffer);
      });
      // The sign is turned so that a negative result becomes a positive error number, and a
      // positive one becomes the plain end code: -5 gives 5, while 1 gives -1 and then 1.
      Code = static_cast<int16_t>(-r);
      if (Code < 0) Code = 1;
      if (Code == 0) {
        bool distinct = true;
        const QlnDataFile::TIndexVector& vector = file->Header.Vector;
        // Only the bound in the direction of travel is tested, as a step forward cannot come
        // before the start if the walk began inside the range.
        if (Forward && RangeEnd && Qln00::IndexLess(*this, *RangeEnd, KeyBuffer, vector, distinct)) Code = 1;
        if (!Forward && RangeStart && Qln00::IndexLess(*this, KeyBuffer, *RangeStart, vector, distinct)) Code = 1;
      }
      if (Code == 0) result = Qln00::KeyRecNo(KeyBuffer);
      else KeyBuffer = saved;
      break;
    }
    case SortZgr:
      rtl::Assert(false, Unit, "NaechsteRecNr under sorted access");
      return 0;
  }
  return Code == 0 ? result : cur;
}

// Appends the record numbers of the range in index order. Entries that Records held before the
// call stay in front.
int16_t TQlnRelation::RangeRecNrs(std::vector<int32_t>& Records) {
  const size_t before = Records.size();
  // The record number leads every key.
  return RangeKeys([&] { Records.resize(before); },
                   [&](const uint8_t* keys, int count, size_t stride) {
                     for (int i = 0; i < count; ++i, keys += stride) {
                       int32_t recNo = 0;
                       // The number is copied out bytewise because a key within a run need not be
                       // aligned for an int32_t.
                       std::memcpy(&recNo, keys, sizeof recNo);
                       Records.push_back(recNo);
                     }
                   });
}

// Hands the keys of the current range to Run in blocks, each with its count and the distance
// between keys. Start is called at the beginning of the walk, so the caller can reset what it
// gathers. With no records or no open index the answer is 0 and neither is called.
int16_t TQlnRelation::RangeKeys(const std::function<void()>& Start, const TKeyRun& Run) {
  rtl::Assert(AccessKind == IndexZgr, Unit, "RangeKeys without index access");
  if (DataFile->RecCount <= 0) return 0;
  Qln00::TIndexFile* file = OpenIndexAt(CurIndex);
  if (file == nullptr) return 0;
  // One read lock for the whole walk, where the steps take one per key: no
  // other session changes the index while it is held, so the keys need no
  // look at others' changes between them (taking the lock looks once), and
  // the keep-alive that the lock gives its turn need not come per key
  // either, as a walk that holds the lock waits for nothing.
  return NavigateIndex(CurIndex, file, [&](Qln00::TIndexFile& f) {
    Start();
    const size_t stride = f.BTree->ItemSize();
    // An unset bound is passed as null and leaves that side of the range open.
    return f.WalkRange(RangeStart.get(), RangeEnd.get(),
                       [&](const uint8_t* keys, int count) { Run(keys, count, stride); });
  });
}

// Text holds the values as the columns hold them: the key's conversion
// switches each text part once, as it does a stored value's.
int16_t TQlnRelation::SetInd(const std::string& Text, std::unique_ptr<TKeyBuffer>& Bound, bool First, char Separator) {
  // Fills one bound, creating it if needed. Under index access the text becomes a key, otherwise
  // it is read as a record number.
  const std::string& text = Text;
  if (!Bound) Bound = std::make_unique<TKeyBuffer>();
  if (AccessKind != IndexZgr) {
    int64_t n = 0;
    // Text that is no number, is negative or exceeds an int32_t counts as 0. As a start that means
    // record 1, as an end it leaves the range empty.
    if (!rtl::TryStrToInt(text, n) || n < 0 || n > std::numeric_limits<int32_t>::max()) n = 0;
    Qln00::SetKeyRecNo(*Bound, static_cast<int32_t>(n));
    return 0;
  }
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(CurIndex, vector)) {
    // The bound exists but is all zero after this failure, so the returned -1 is the only sign
    // that it holds no real key.
    Bound->fill(0);
    return -1;
  }
  return Qln00::RangeBoundKey(*this, vector, text, First, Separator, *Bound);
}

int16_t TQlnRelation::SetFirstInd(const std::string& Text) { return SetInd(Text, RangeStart, true, '\0'); }

int16_t TQlnRelation::SetLastInd(const std::string& Text) { return SetInd(Text, RangeEnd, false, '\0'); }

// Sets both bounds from lists of column values, or neither. On a failure any earlier range is
// cleared as well.
int16_t TQlnRelation::SetValuesInd(std::span<const std::string> First, std::span<const std::string> Last) {
  QlnDataFile::TIndexVector vector{};
  // Both keys are built aside and moved in only when both succeeded, so a new start is never
  // paired with an old end.
  auto start = std::make_unique<TKeyBuffer>();
  auto end = std::make_unique<TKeyBuffer>();
  int16_t result = AccessKind == IndexZgr && IndexVectorOf(CurIndex, vector) ? 0 : -1;
  if (result == 0) result = Qln00::RangeBoundFromValues(*this, vector, First, true, *start);
  if (result == 0) result = Qln00::RangeBoundFromValues(*this, vector, Last, false, *end);
  if (result != 0) {
    ClrFilter();
    return result;
  }
  RangeStart = std::move(start);
  RangeEnd = std::move(end);
  return 0;
}

int16_t TQlnRelation::AppendFirstInd(const std::string& Prefix, const std::string& Value) {
  // The zero character parts the values for SetInd, which gets the same character as its
  // separator.
  return SetInd(Prefix + '\0' + Value, RangeStart, true, '\0');
}

int16_t TQlnRelation::AppendLastInd(const std::string& Prefix, const std::string& Value) {
  return SetInd(Prefix + '\0' + Value, RangeEnd, false, '\0');
}

// Sets a range around one value. For a leading text part it covers the texts that begin with the
// value, for other kinds both bounds come from the same value.
int16_t TQlnRelation::AppendBothInd(const std::u16string& Prefix, const std::u16string& Value) {
  const std::string p = Prefix.empty() ? std::string() : rtl::WideToAnsi(Prefix) + '\0';
  const std::string value = p + rtl::WideToAnsi(Value);
  QlnDataFile::TIndexVector vector{};
  const Qln00::TIndexPart first = IndexVectorOf(CurIndex, vector) ? Qln00::GetPart(vector, 0) : Qln00::TIndexPart{};
  if (first.Kind != ctString && first.Kind != ctWideString) {
    const int16_t r = SetFirstInd(value);
    // The second bound is set even if the first failed, and the first error is the one returned.
    const int16_t r2 = SetLastInd(value);
    return r != 0 ? r : r2;
  }
  // Every text that begins with Value lies between Value and Value followed
  // by the greatest characters.
  const std::string beyond = value + QlnServices::TQlnServices::MaximumStringL(first.Size);
  // A descending part sorts greater texts first. For AB the range then starts at AB with the
  // greatest characters appended and ends at AB itself.
  const bool descending = Qln00::IsDescending(first);
  const int16_t r = SetFirstInd(descending ? beyond : value);
  const int16_t r2 = SetLastInd(descending ? value : beyond);
  return r != 0 ? r : r2;
}

int16_t TQlnRelation::SetBothInd(const std::u16string& Text) { return AppendBothInd(std::u16string(), Text); }

void TQlnRelation::SetFirstIndexInfo(const TKeyBuffer& Key) { RangeStart = std::make_unique<TKeyBuffer>(Key); }

void TQlnRelation::SetLastIndexInfo(const TKeyBuffer& Key) { RangeEnd = std::make_unique<TKeyBuffer>(Key); }

// Replaces the range. Without index access or without a first text the old range is simply gone. A
// first text alone selects what SetBothInd makes of it.
void TQlnRelation::SetFilter(const std::string& FirstText, const std::string& LastText) {
  ClrFilter();
  if (AccessKind != IndexZgr || FirstText.empty()) return;
  if (!LastText.empty()) {
    SetFirstInd(FirstText);
    SetLastInd(LastText);
  } else {
    SetBothInd(rtl::AnsiToWide(FirstText));
  }
}

void TQlnRelation::ClrFilter() {
  RangeStart.reset();
  RangeEnd.reset();
}

// Makes sure both bounds exist so they can be filled in directly. Bounds already set keep their
// keys, new ones begin as zeros.
void TQlnRelation::SetBereich() {
  if (!RangeStart) RangeStart = std::make_unique<TKeyBuffer>();
  if (!RangeEnd) RangeEnd = std::make_unique<TKeyBuffer>();
}

// Answers 1 when Key lies past End or before Start, and 0 otherwise. A null bound leaves its side
// open, and with no open index nothing can be compared, so the key counts as inside.
int16_t TQlnRelation::TestFilterRange(uint8_t Slot, const TKeyBuffer* Start, const TKeyBuffer* End,
                                      const TKeyBuffer& Key) {
  Qln00::TIndexFile* file = OpenIndexAt(Slot);
  if (file == nullptr) return 0;
  bool distinct = true;
  const QlnDataFile::TIndexVector& vector = file->Header.Vector;
  if (End && Qln00::IndexLess(*this, *End, Key, vector, distinct)) return 1;
  if (Start && Qln00::IndexLess(*this, Key, *Start, vector, distinct)) return 1;
  return 0;
}

int16_t TQlnRelation::TestOwnFilterRange() {
  return TestFilterRange(CurIndex, RangeStart.get(), RangeEnd.get(), KeyBuffer);
}

// Rebuilds a record from an index key. Columns that the key does not hold, or holds in another
// form, stay zero.
void TQlnRelation::IndexToDat(const TKeyBuffer& Key, uint8_t* Rec) {
  std::fill_n(Rec, DataFile->RecordSize, uint8_t{0});
  // An index-only relation table's records are the keys of its
  // keyword-side index, which is not its ID index.
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IndexOnly() && IsRelTable ? IndexOnlySlot() : IdIndex, vector)) return;
  const TColumnDefinition* columns = DataFile->ColumnArray();
  // The record number takes the first 4 bytes. Parts of 5 and 9 bytes then begin at 4 and 9.
  size_t offset = 4;
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
    if (part.FieldNo == 0 || part.FieldNo == Qln00::fnExpression) break;
    const uint16_t c = part.FieldNo & ~Qln00::fnDescending;
    if (offset + part.Size > Key.size()) break;
    const uint8_t* value = Key.data() + offset;
    // Moved on before the part is checked, so a part that is skipped below still shifts the ones
    // after it.
    offset += part.Size;
    // Only a part of its own column's kind and size holds that column's bytes.
    if (c < 1 || c > DataFile->ColumnCount || (part.FieldNo & Qln00::fnVariable) != 0 || part.Size == 0 ||
        columns[c - 1].DataType != part.Kind || columns[c - 1].Width == 0 || part.Size != columns[c - 1].Size + 1)
      continue;
    uint8_t temp[264] = {};
    std::memcpy(temp, value, part.Size);
    // A part is one byte longer than its column, and a zero in that last byte marks the value as
    // undefined.
    const bool isNull = HasUndefFlag(columns, c) && value[part.Size - 1] == 0;
    if (part.Kind == ctString) {
      // The length byte is held to the bytes the part really has, so a damaged length cannot read
      // beyond it.
      std::string s(reinterpret_cast<const char*>(temp + 1), std::min<size_t>(temp[0], part.Size - 1u));
      QlnString::SwitchString(s, static_cast<int>(s.size()));
      temp[0] = static_cast<uint8_t>(s.size());
      std::memcpy(temp + 1, s.data(), s.size());
    }
    CopyTempRec(c, Rec, temp, isNull, columns, 3);
  }
}

// Finds an index whose leading parts match Vector, and with Create may build a temporary one.
// Returns its slot, or -1 when there is none.
int16_t TQlnRelation::IndexNummer(const QlnDataFile::TIndexVector& Vector, bool Exact, bool Create) {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    QlnDataFile::TIndexVector v{};
    if (!IndexVectorOf(static_cast<uint8_t>(slot), v)) continue;
    for (int i = 0; i < Qln00::MaxParts; ++i) {
      const Qln00::TIndexPart want = Qln00::GetPart(Vector, i), have = Qln00::GetPart(v, i);
      if (want.FieldNo == 0) {
        // Vector is used up here. For parts 3, 1 an index on 3, 1, 5 will do unless Exact is set,
        // which asks that the index end at the same place.
        if (!Exact || have.FieldNo == 0) return static_cast<int16_t>(slot);
        break;
      }
      if (want.FieldNo != have.FieldNo || want.Size != have.Size) break;
      if (i == 0 && want.FieldNo == Qln00::fnExpression && !SameIndexExpression(Vector, v)) break;
    }
  }
  // A new index is built only for tables of at most 1000 records and while fewer than 15 indexes
  // are counted.
  if (!Create || DataFile->RecCount < 0 || DataFile->RecCount > 1000 || IndexCount >= 15) return -1;
  const uint8_t slot = static_cast<uint8_t>(++IndexCount);
  int16_t code = 0;
  NewTempInd(slot, code);
  if (code != 0) {
    // The slot was counted before it was filled, so its file, its name and the count are all taken
    // back.
    IndexFiles[slot].reset();
    IndexNames[slot].clear();
    --IndexCount;
    Error(QlnErr::NotEnoughMemory, "");
    return -1;
  }
  Qln00::TIndexFile& file = *IndexFiles[slot];
  file.Header = Qln00::TIndexHeader{};
  file.Header.Vector = Vector;
  // Slot 10 of an expression index may hold the end of its text.
  if (Qln00::IsUnique(Vector)) Qln00::SetPart(file.Header.Vector, Qln00::MaxParts - 1, {});
  file.Unique = false;
  if (ErzeugeIndexFile(slot, false, nullptr, 0, 0) != 0 || WaitWrite() != 0) {
    DeleteIndex(slot);
    return -1;
  }
  // An index whose access could not be committed is not there: the
  // caller reads without it.
  const bool named = derived_ || WriteIndNames() == 0;
  // EndWrite stands first in the condition, so the write lock ends even when the names could not
  // be written.
  if (EndWrite() != 0 || !named) {
    DeleteIndex(slot);
    return -1;
  }
  return slot;
}

// Reads a column's value out of the current key and so spares reading the record. A false answer
// means the key cannot supply it. Dest must have room for a whole TOldBriskVariable, which is
// cleared before the value goes in.
bool TQlnRelation::GetFromIndex(uint16_t Column, void* Dest, uint16_t& ResultType) {
  QlnDataFile::TIndexVector vector{};
  if (AccessKind != IndexZgr || !IndexVectorOf(CurIndex, vector)) return false;
  QlnDataFile::UnDef = false;
  QlnDataFile::CheckUnDef = false;
  if (Column < 1 || Column > DataFile->ColumnCount) return false;
  const TColumnDefinition& d = DataFile->Column(Column);
  int offset = 4;
  int slot = 0;
  for (; slot < Qln00::MaxParts; ++slot) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, slot);
    if (part.FieldNo == 0) return false;
    // The descending flag is masked out, since the column is the same in either direction. Parts
    // before it add to the offset.
    if ((part.FieldNo & ~Qln00::fnDescending) == Column) break;
    offset += part.Size;
  }
  if (slot == Qln00::MaxParts) return false;
  const uint16_t size = Qln00::GetPart(vector, slot).Size;
  // Only a part that holds the whole column plus its one extra byte is used; a shortened part
  // would give a cut value.
  if (size != d.Size + 1 || offset + size > static_cast<int>(KeyBuffer.size())) return false;
  const uint8_t* p = KeyBuffer.data() + offset;
  auto* out = static_cast<uint8_t*>(Dest);
  std::memset(out, 0, sizeof(TOldBriskVariable));
  auto text = [&](std::string s) {
    s.resize(std::min<size_t>(s.size(), 255));
    out[0] = static_cast<uint8_t>(s.size());
    std::memcpy(out + 1, s.data(), s.size());
    ResultType = 1;
    return true;
  };
  double x = 0;
  switch (d.DataType) {
    case ctChar:
      return text(p[0] == 0 ? std::string() : std::string(1, static_cast<char>(p[0])));
    case ctString: {
      std::string s(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], size - 1u));
      QlnString::SwitchString(s, 255);
      return text(s);
    }
    case ctWideString: {
      std::vector<uint8_t> part(p, p + size);
      QlnString::SwitchStringX(part);
      uint16_t count = Load<uint16_t>(part.data());
      // Limited by the stored count, the room in the part and 127 characters. A part of 42 bytes
      // holds at most 20 after its 2-byte count.
      const size_t n = std::min<size_t>({count, size / 2u - 1, 127});
      const uint16_t n16 = static_cast<uint16_t>(n);
      std::memcpy(out, &n16, 2);
      std::memcpy(out + 2, part.data() + 2, 2 * n);
      ResultType = ctWideString;
      return true;
    }
    case ctGuid:
      return text(rtl::GUIDToString(Load<rtl::TGUID>(p)));
    case ctSmallInt:
    case ctTime:
      x = Load<int16_t>(p);
      break;
    case ctByte:
    case ctEnum:
      x = p[0];
      break;
    case ctBoolean:
      // Read as a signed byte, so a stored 255 comes out as -1.
      x = static_cast<int8_t>(p[0]);
      break;
    case ctAutoInc:
    case ctLink:
    case ctInteger:
      x = Load<int32_t>(p);
      break;
    case ctFloat:
      x = DataFile->Level == 1 ? RealToDouble(p) : Load<double>(p);
      break;
    case ctDate:
      x = QlnDate::DatumInTage(Load<int32_t>(p));
      break;
    case ctDateTime: {
      const auto ts = Load<QlnDate::TQlnTimeStamp>(p);
      // A stamp of all zeros becomes 0.0 directly and does not go through the conversion.
      x = ts.Date == 0 && ts.Time == 0 ? 0.0 : QlnDate::QlnTimeStampToQlnDateTime(ts);
      break;
    }
    default:
      return false;
  }
  std::memcpy(out, &x, sizeof x);
  ResultType = 3;
  // Only numbers reach this point. The text results return earlier and leave both flags false.
  QlnDataFile::UnDef = p[size - 1] == 0;
  QlnDataFile::CheckUnDef = HasUndefFlag(DataFile->ColumnArray(), Column);
  return true;
}

// Finds a column by number or by name. Text of digits alone is taken as a number, so such a name
// is not looked up. Empty text or a closed table gives 0.
uint16_t TQlnRelation::RecNr(const std::string& Text) {
  if (Text.empty() || !DataFile->GetIsOpen()) return 0;
  uint16_t pos = 1, n = 0;
  const bool digits = std::all_of(Text.begin(), Text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits) {
    QlnParse::LiesWord(Text, pos, n);
    return FieldColumn(n);
  }
  return DataFile->L_Nr(QlnString::LabString(Text), false);
}

}  // namespace QlnRelation
