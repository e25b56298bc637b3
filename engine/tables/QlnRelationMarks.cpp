// The relation: marks and selections.
#include "tables/QlnRelation.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnSort.h"
#include "foundation/QlnTools.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnRelation {

using namespace QlnDataFile;

// --- Marks and selections

int32_t TQlnRelation::FirstMark() { return Marks.First != nullptr ? Marks.First->RecNo : 0; }

int32_t TQlnRelation::LastMark() {
  // Emptiness is asked of the first item.
  return Marks.First != nullptr && Marks.Last != nullptr ? Marks.Last->RecNo : 0;
}

// The walk starts at the current record, and 0 answers both for no further mark and for a walk
// that failed, so a caller cannot tell the two apart.
int32_t TQlnRelation::NextMark() {
  int16_t status = 0;
  const int32_t next = QlnMarks::WalkNextMark(Marks, DataFile->CurRecNo, true, MarkAt, status);
  return status == 0 ? next : 0;
}

int32_t TQlnRelation::PrevMark() {
  int16_t status = 0;
  const int32_t prev = QlnMarks::WalkNextMark(Marks, DataFile->CurRecNo, false, MarkAt, status);
  return status == 0 ? prev : 0;
}

void TQlnRelation::ReplaceMark(int32_t Old, int32_t New) { QlnMarks::ReplaceMark(Marks, Old, New); }

void TQlnRelation::KillMark() { QlnMarks::DeleteMarks(Marks); }

// Sorts List by the key that IndexDef describes. Each marked record is read once to build its key.
// The key carries the record number, so the list is refilled from the sorted keys without reading
// the records again. Returns 0, 98 for a definition that does not parse, 99 for lack of memory, or
// a lock or read code.
int16_t TQlnRelation::DoSortMarkList(const std::string& IndexDef, QlnMarks::MarkList& List) {
  Qln00::TIndexVector vector{};
  if (Qln00::CheckIV(*this, IndexDef, vector) != 0) {
    QlnError::Missed = IndexDef.substr(0, 255);
    Services->SetLastError(QlnErr::InvalidSpecifications, IndexDef);
    return 98;
  }
  uint16_t keySize = 0;
  Qln00::CalcIndSize(vector, keySize);
  // Each mark costs its key and 8 bytes more, and 20000 bytes must stay free beyond that. With a
  // 40-byte key, 1000 marks need 48000 bytes, so at least 68000 must be available. The cast comes
  // before the multiplication, which therefore runs in 64 bits.
  const int64_t needed = static_cast<int64_t>(keySize + 8) * List.Count;
  if (static_cast<int64_t>(QlnTools::MaxAvail()) - needed < 20000) {
    Services->SetLastError(QlnErr::NotEnoughMemory, "");
    return 99;
  }
  if (int16_t r = WaitRead(); r != 0) return r;
  // The lock and the sort end however the sort ends (a key or a mark may
  // find no memory).
  const rtl::TScopeExit endRead([this] { QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed); });
  QlnSort::TQlnSorter& sorter = *Services->Sorter;
  sorter.InitSort();
  // Declared after the guard of the read lock, so it runs before it: the sort ends while the lock
  // is still held.
  const rtl::TScopeExit endSort([&sorter] { sorter.ExitSort(); });
  sorter.InitSortVar(this);
  int16_t result = 0;
  std::vector<uint8_t> record(DataFile->RecordSize);
  Qln00::TIndexInfo key{};
  for (QlnMarks::TMarkItem* item = List.First; item != nullptr && result == 0; item = item->Next) {
    if (int16_t r = ReadRec(item->RecNo); r != 0) {
      result = QlnResult::NegatedCode(r);
      break;
    }
    Qln00::MachIndex(*this, DataFile->RecBuffer.data(), vector, item->RecNo, key);
    sorter.ToSort(key.data(), static_cast<int16_t>(keySize));
    // A nonzero result also ends the loop through its condition, and the sorted part below is then
    // skipped.
    if (sorter.Overflow()) {
      Services->SetLastError(QlnErr::NotEnoughMemory, "");
      result = 99;
    }
  }
  // List is untouched up to here, so a failed read or a full sorter leaves the marks in their old
  // order.
  if (result == 0) {
    sorter.SortStart([this, &vector](const void* a, const void* b, void*, bool& distinct) {
      return Qln00::IndexLess(*this, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), vector,
                              distinct);
    });
    QlnMarks::DeleteMarks(List);
    while (!sorter.SortEmpty()) {
      key.fill(0);
      sorter.FromSort(key.data());
      if (QlnMarks::SetMark(List, Qln00::KeyRecNo(key)) != 0) {
        Services->SetLastError(QlnErr::NotEnoughMemory, "");
        result = 99;
        break;
      }
    }
  }
  return result;
}

// Puts RecNo into a list that must already be in the order of the index in IndexSlot. The place is
// found by halving, reading one marked record per step. Returns -1 when that index cannot be
// opened.
int16_t TQlnRelation::InsertRecordIntoMarkList(int32_t RecNo, QlnMarks::MarkList& List, uint8_t IndexSlot) {
  if (int16_t r = WaitRead(); r != 0) return r;
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IndexSlot, vector)) {
    // The guard that ends the lock is set up only further down, so this way out ends it by itself.
    QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed);
    return -1;
  }
  const ZugriffsArt access = AccessKind;
  const uint8_t index = CurIndex;
  // The access comes back and the lock ends however the insertion ends (a
  // read or the new mark may find no memory).
  bool ended = false;
  const rtl::TScopeExit restore([&] {
    CurIndex = index;
    AccessKind = access;
    if (!ended) QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed);
  });
  AccessKind = IndexZgr;
  CurIndex = IndexSlot;
  int16_t result = 0;
  // Once a read has failed, further calls do nothing and the first error stays in result.
  auto keyOf = [&](int32_t recNo, TKeyBuffer& key) {
    if (result == 0) result = ReadRec(recNo);
    if (result == 0) Qln00::MachIndex(*this, DataFile->RecBuffer.data(), vector, recNo, key);
  };
  bool distinct = true;
  auto before = [&](const TKeyBuffer& a, const TKeyBuffer& b) { return Qln00::IndexLess(*this, a, b, vector, distinct); };
  TKeyBuffer newKey{}, key{};
  keyOf(RecNo, newKey);
  // The place is sought in low..high. With keys 10, 20, 30, 40 and a new 25, mid 2 sets high to 2,
  // mid 1 sets low to 1, and the loop stops.
  int32_t low = 0, high = List.Count;
  while (result == 0 && low + 1 < high) {
    const int32_t mid = (low + high) / 2;
    keyOf(QlnMarks::GetMark(List, mid)->RecNo, key);
    if (before(newKey, key)) high = mid;
    else low = mid;
  }
  if (result == 0 && low < List.Count) {
    // The loop may end without having compared the mark at low, as when every step moved high, so
    // it is compared here. In the example 25 is not before 20, low becomes 2, and 25 goes in
    // before 30. An equal key goes behind the one found.
    keyOf(QlnMarks::GetMark(List, low)->RecNo, key);
    if (result == 0 && !before(newKey, key)) ++low;
  }
  if (result == 0) QlnMarks::InsertMark(List, RecNo, low);
  const int32_t current = DataFile->CurRecNo;
  // The search has read other records into the record buffer, so the current one is read back,
  // provided its number lies within the table.
  if (current >= 1 && current <= DataFile->RecCount) ReadRec(current);
  // Set before EndRead, so that the guard restores only the access and does not end the lock a
  // second time.
  ended = true;
  const int16_t end = EndRead();
  return result != 0 ? result : end;
}

// Turns a handle into its relation, or null when there is no data file list or the handle is not
// valid. The handle methods below rely on this null for their neutral answers.
TQlnRelation* TQlnRelation::MarkRelation(int16_t Hdl) {
  return DF != nullptr && DF->IsValidRltnHdl(Hdl) ? DF->GetRelation(Hdl) : nullptr;
}

int32_t TQlnRelation::AnzMarkiert(int16_t Hdl) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr ? r->Marks.Count : 0;
}

// Positions count from 1, which leaves 0 free as the answer for an invalid handle.
int32_t TQlnRelation::MarkNr(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr ? QlnMarks::FindMarkIdx(r->Marks, RecNo) + 1 : 0;
}

bool TQlnRelation::IsMark(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr && QlnMarks::TestMark(r->Marks, RecNo);
}

bool TQlnRelation::TableTestMark(int16_t Hdl) {
  TQlnRelation* r = MarkRelation(Hdl);
  return r != nullptr && QlnMarks::TestMark(r->Marks, r->DataFile->CurRecNo);
}

int16_t TQlnRelation::markiere(int16_t Hdl, int32_t RecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  // Record number 0 is refused because FirstMark, NextMark and their counterparts use 0 for no
  // mark.
  if (RecNo == 0) return 19;
  return QlnMarks::SetMark(r->Marks, RecNo);
}

void TQlnRelation::loeschmark(int16_t Hdl, int32_t RecNo) {
  if (TQlnRelation* r = MarkRelation(Hdl)) QlnMarks::ResetMark(r->Marks, RecNo);
}

void TQlnRelation::nomark(int16_t Hdl) {
  if (TQlnRelation* r = MarkRelation(Hdl)) r->KillMark();
}

// Drops the marks whose record number lies above MaxRecNo and keeps the others in their order.
// Marks 3, 9, 5 with a MaxRecNo of 6 become 3, 5.
void TQlnRelation::CheckMarkList(int16_t Hdl, int32_t MaxRecNo) {
  TQlnRelation* r = MarkRelation(Hdl);
  if (r == nullptr) return;
  QlnMarks::MarkList& list = r->Marks;
  // link points at the pointer that leads to the current item, so the first item is unlinked in
  // the same way as a later one.
  QlnMarks::TMarkItem** link = &list.First;
  list.Last = nullptr;
  while (*link != nullptr) {
    QlnMarks::TMarkItem* item = *link;
    if (item->RecNo > MaxRecNo) {
      *link = item->Next;
      QlnMarks::DisposeMarkItem(item);
      --list.Count;
    } else {
      // Last is rebuilt from the items that stay, and remains null when none does.
      list.Last = item;
      link = &item->Next;
    }
  }
  // The items were unlinked here directly, so the list is told of the change once its links and
  // count are right again.
  QlnMarks::MarksChanged(list);
}

}  // namespace QlnRelation
