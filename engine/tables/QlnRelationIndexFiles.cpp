// The relation: index file slots, opening and naming.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/ScopeExit.h"
#include "platform/WinClock.h"
#include "platform/WinProcess.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Index files: slots, opening and naming

namespace {

bool EmptyVector(const QlnDataFile::TIndexVector& Vector) { return Qln00::GetPart(Vector, 0).FieldNo == 0; }

// Process-wide numbering of temporary index files.
uint32_t tempIndexCounter = 0;

}  // namespace

int32_t TQlnRelation::LinkedRecordNumber(TQlnRelation& Rel, uint16_t FieldNo, int32_t L) {
  if (FieldNo < 1 || FieldNo > Rel.DataFile->ColumnCount || DF == nullptr) return 0;
  const auto handle = static_cast<int16_t>(Rel.DataFile->Column(FieldNo).LinkRltnHdl);
  TQlnRelation* other = DF->IsValidRltnHdl(handle) ? DF->GetRelation(handle) : nullptr;
  if (other == nullptr) return 0;
  int32_t result = other->DataFile->RecCount + 1;
  if (other->DataFile->RecCount > 0 && other->CheckIndexOpen(0, false)) {
    const TKeyBuffer saved = other->KeyBuffer;
    TKeyBuffer& key = other->KeyBuffer;
    key.fill(0);
    std::memcpy(key.data() + 4, &L, 4);
    int32_t found = 0;
    if (other->IndexFiles[0]->Suche_Index(key) == 0) std::memcpy(&found, key.data() + 4, 4);
    if (found == L) result = Qln00::KeyRecNo(key);
    other->KeyBuffer = saved;
  }
  return result;
}

void TQlnRelation::LinkedKeyText(const QlnDataFile::TColumnDefinition& Def, std::string& Piece, char Separator,
                                 int Depth) {
  TQlnRelation* linked = LinkedRelation(Def.LinkRltnHdl);
  if (linked == nullptr || !linked->DataFile->HasAutoInc || linked->IndexCount < 1 ||
      !linked->CheckIndexOpen(1, false))
    return;
  Qln00::TIndexFile& index = *linked->IndexFiles[1];
  const QlnDataFile::TIndexVector vector = index.Header.Vector;
  linked->Push();
  TKeyBuffer key{};
  if (Qln00::StringToIndex(*linked, vector, Piece, 0, Separator, key, Depth) == 0) {
    TKeyBuffer found = key;
    linked->AccessKind = NummerZgr;
    if (index.Suche_Index(found) == 0 && Qln00::Gleicher_Index(*linked, key, found, vector) &&
        linked->ReadRec(Qln00::KeyRecNo(found)) == 0)
      Piece = std::to_string(linked->AutoNr());
  }
  linked->Pop();
}

int TQlnRelation::FirstIndexSlot() const { return DataFile->HasAutoInc ? 0 : 1; }

Qln00::TIndexFile* TQlnRelation::IndexAt(int Slot) const {
  return Slot >= 0 && Slot < static_cast<int>(IndexFiles.size()) ? IndexFiles[static_cast<size_t>(Slot)].get()
                                                                 : nullptr;
}

std::string TQlnRelation::GetIndexDir(int Slot) const {
  const std::string& name = IndexNames[static_cast<size_t>(Slot)];
  if (!IsTempIndexName(name) || (!derived_ && LockFile && LockFile->NetMode) || Services->PrivateDir.empty())
    return DataFile->Directory;
  return Services->PrivateDir;
}

uint8_t TQlnRelation::GetIndexMode(int Slot) const {
  if (IsTempIndexName(IndexNames[static_cast<size_t>(Slot)])) return win::fmOpenReadWrite | win::fmShareDenyNone;
  return DataFile->FileMode;
}

void TQlnRelation::NewInd(uint8_t Slot, const std::string& BaseName, const std::string& Extension, int16_t& Code) {
  Code = 0;
  if (Slot >= IndexFiles.size()) {
    Code = -QlnErr::NotEnoughMemory;
    return;
  }
  const int16_t level = DataFile->Level;
  const std::string name = Qln00::IndexFileName(BaseName, Extension, level);
  // Any name but an empty one (a slot whose stored name follows) must be a
  // plain file name.
  if (!name.empty() && (name.size() > 44 || !Qln00::IsSafeIndexName(name))) {
    Code = -2;
    return;
  }
  std::string& slotName = IndexNames[Slot];
  slotName = name;
  const std::string dir = GetIndexDir(Slot);
  vlFileSystem::TvlFileSystem* fs = FileSystemFor(*this, dir);
  auto& file = IndexFiles[Slot];
  try {
    if (!file) file = std::make_shared<Qln00::TIndexFile>(fs);
  } catch (const std::bad_alloc&) {
    Code = -QlnErr::NotEnoughMemory;
    return;
  }
  file->BTree->JoinAllowance(PageAllowance);
  file->Level = level;
  file->Name = name;
  file->Directory = dir;
  file->Mode = GetIndexMode(Slot);
  file->Compare = Qln00::KeyOrder(*this);
  // Each index operation gives the keep-alive its turn (the key order does
  // not, on each comparison).
  file->LockFunc = [this](bool forWrite) {
    LockSendFiles();
    return AcquireLock(forWrite);
  };
  file->UnlockFunc = [this](bool forWrite) { return ReleaseLock(forWrite); };
  file->ErrorFunc = [this](int16_t code, const std::string& text) { Error(code, text); };
}

void TQlnRelation::NewTempInd(uint8_t Slot, int16_t& Code) {
  std::string table, dir, ext;
  QlnFile::FSplit(DataFile->FileName, dir, table, ext);
  const uint32_t pid = win::GetCurrentProcessId();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint32_t n = ++tempIndexCounter;
    char base[48];
    if (DataFile->Level < 2)
      std::snprintf(base, sizeof base, "%08X", ((pid & 0xFFFFFu) << 12) ^ (n & 0xFFFu) ^ ((n >> 12) << 20));
    else
      std::snprintf(base, sizeof base, "%.16s~%X_%d_%X", table.c_str(), pid, Services->SessionHandle, n);
    NewInd(Slot, base, std::string(TmpExt), Code);
    if (Code != 0) return;
    bool taken = false;
    for (int i = 0; i < static_cast<int>(IndexFiles.size()); ++i)
      if (i != Slot && IndexFiles[static_cast<size_t>(i)] && QlnString::StrCmpIAnsi(IndexNames[static_cast<size_t>(i)], IndexNames[Slot]) == 0)
        taken = true;
    Qln00::TIndexFile& file = *IndexFiles[Slot];
    if (!taken && !file.BTree->IsOpen() && !FileSystemFor(*this, file.Directory)->FileExists(file.GetFileName())) return;
  }
  Code = -QlnErr::NotEnoughMemory;
}

void TQlnRelation::NormIndFiles() {
  std::string dir, base, ext;
  QlnFile::FSplit(DataFile->GetFileName(), dir, base, ext);
  const bool autoInc = DataFile->HasAutoInc;
  SysIndexCount = autoInc ? 1 : 0;
  int16_t code = 0;
  for (uint16_t c = 1; c <= DataFile->ColumnCount; ++c) {
    const QlnDataFile::TColumnDefinition& column = DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctLink || column.Width == 0 || QlnDataFile::HasUndefFlag(DataFile->ColumnArray(), c))
      continue;
    if (SysIndexCount >= 15) break;
    ++SysIndexCount;
    const int number = autoInc ? SysIndexCount - 1 : SysIndexCount;
    std::string linkExt = ".in" + std::to_string(number % 10);
    NewInd(SysIndexCount, base, linkExt, code);
    if (Qln00::TIndexFile* file = IndexAt(SysIndexCount); file != nullptr && code == 0) {
      file->Header.Vector = {};
      Qln00::SetPart(file->Header.Vector, 0, {c, 4, QlnDataFile::ctLink});
    }
  }
  if (autoInc) {
    NewInd(0, base, std::string(InrExt), code);
    if (Qln00::TIndexFile* file = IndexAt(0); file != nullptr && code == 0) {
      file->Header.Vector = {};
      Qln00::SetPart(file->Header.Vector, 0, {DataFile->AutoIncColumn, 4, QlnDataFile::ctAutoInc});
    }
    NewInd(1, base, std::string(IdExt), code);
    if (Qln00::TIndexFile* file = IndexAt(1); file != nullptr && code == 0) file->Header.Vector = DataFile->IDIndexVector;
  }
  if (SysIndexCount > IndexCount) IndexCount = SysIndexCount;
}

void TQlnRelation::CreateSystemIndexes() {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    if (!file) continue;
    file->Header.Distinct = 1;
    uint16_t size = 0;
    Qln00::CalcIndSize(file->Header.Vector, size);
    file->Header.KeySize = size;
    file->Unique = slot == 1 && IdIndexOption;
    if (file->Erzeuge_Index(Services->IndexPageSize) == 0)
      file->Schliesse_Index(true);
    else
      Error(QlnErr::ErrorCreatingIndex, file->GetFileName());
    file.reset();
    IndexNames[static_cast<size_t>(slot)].clear();
  }
}

void TQlnRelation::TakeIndexObjects(int From) {
  int16_t code = 0;
  for (int slot = std::max(From, 1); slot <= IndexCount; ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    const std::string name = IndexNames[static_cast<size_t>(slot)];
    // An object that now stands for another index is dropped.
    if (file && QlnString::StrCmpIAnsi(file->Name, name) != 0) {
      file->Schliesse_Index(false);
      file.reset();
    }
    NewInd(static_cast<uint8_t>(slot), "", "", code);
    IndexNames[static_cast<size_t>(slot)] = name;
    if (file) {
      file->Name = name;
      file->Directory = GetIndexDir(slot);
      file->Mode = GetIndexMode(slot);
    }
  }
  for (int slot = IndexCount + 1; slot < static_cast<int>(IndexFiles.size()); ++slot) {
    auto& file = IndexFiles[static_cast<size_t>(slot)];
    if (file) file->Schliesse_Index(false);
    file.reset();
    IndexNames[static_cast<size_t>(slot)].clear();
  }
}

int16_t TQlnRelation::OpenIndexFile(uint8_t Slot, bool Locked) { return OpenIndex(Slot, Locked, true); }

int16_t TQlnRelation::OpenIndex(uint8_t Slot, bool Locked, bool Compare) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  if (file == nullptr) return -2;  // not an error number: damaged or removed
  if (!file->IsOpen && !file->Damaged) {
    // Taken before any lock of this opening.
    const bool writing = writeDepth_ > 0 || (LockFile && LockFile->WriteCount > 0);
    // The file and the record count are read under one read lock, so that
    // both belong to one state of the table.
    if (AcquireLock(false) != 0) return Locked ? -QlnErr::TableInUse : 0;
    int16_t r = 0;
    {
      // The lock goes however the look ends (the tree may find no memory
      // for its pages).
      const rtl::TScopeExit endRead([this] { QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed); });
      r = InspectIndex(Slot, false, Compare, writing);
    }
    if (r != RepairNeeded) return r;
    // Others may read the file: it changes only under the write lock, and
    // never through a handle that cannot write. Left untouched, the index
    // is not damaged: the next opening tries again.
    const bool readOnly = (file->Mode & 3) == 0;
    const int16_t locked = readOnly ? int16_t{0} : AcquireLock(true);
    if (readOnly || locked != 0) {
      file->Damaged = false;
      if (readOnly) Error(QlnErr::IndexDoesNotMatch, file->Name);
      else LockRefused(locked);
      return -1;
    }
    // The access ends below, or however the repair ends.
    bool ended = false;
    const rtl::TScopeExit endWrite([&] {
      if (!ended) QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    });
    r = InspectIndex(Slot, true, Compare, writing);
    ended = true;
    // A repair the container undid with the access (EndWrite set last
    // error 3) is tried again at the next opening.
    if (EndWrite() != 0 && r == 0) {
      file->Damaged = false;
      file->Schliesse_Index(false);
      r = -QlnErr::WriteError;
    }
    return r;
  }
  if (file->Damaged && file->BTree->ResultCode == 2 && IsUserIndexName(file->Name)) {
    DropDamagedIndex(Slot);
    return -2;  // not an error number: damaged or removed
  }
  if (file->Damaged && Services->LastError == 0) Error(QlnErr::DamagedIndex, file->Name);
  return -2;  // not an error number: damaged or removed
}

int32_t TQlnRelation::RecordCountUnderLock(bool Writing) {
  if (!Writing && DataFile->DoGetFileSize() != 0) return -1;
  return DataFile->RecCount < 0 ? -1 : DataFile->RecCount;
}

int16_t TQlnRelation::InspectIndex(uint8_t Slot, bool Repair, bool Compare, bool Writing) {
  // Held: a repair may take the index out of its slot.
  const std::shared_ptr<Qln00::TIndexFile> file = IndexFiles[Slot];
  const QlnDataFile::TIndexVector vector = file->Header.Vector;
  // An index not yet found sound, damaged or made again when an exception
  // leaves is put back as the opening found it: closed, with its vector,
  // and not known to be damaged (a look before may have said so).
  bool looked = false;
  const rtl::TScopeExit unlooked([&] {
    if (looked) return;
    file->Schliesse_Index(false);
    file->Header.Vector = vector;
    file->Damaged = false;
  });
  const int16_t r = LookAtIndex(Slot, Repair, Compare, Writing);
  looked = true;
  return r;
}

int16_t TQlnRelation::LookAtIndex(uint8_t Slot, bool Repair, bool Compare, bool Writing) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  const bool systemOrTemp = !IsUserIndexName(file.Name);
  // A system or temporary index's vector comes from the table; a file
  // that cannot be read must not replace it.
  const QlnDataFile::TIndexVector tableVector = file.Header.Vector;
  const int32_t recordCount = Compare ? RecordCountUnderLock(Writing) : -1;
  const int16_t r = file.Open_Index();
  auto leave = [&] {
    file.Schliesse_Index(false);
    file.Header.Vector = tableVector;
    return RepairNeeded;
  };
  // A header that promises more pages than the file holds: a writer died
  // between writing the header and its pages. The definition in the
  // header is whole. Other sessions may hold the file open, so it is not
  // made anew: it gets its pages back and its keys are built again in
  // place from the records.
  if (r == -QlnBTree::btrDamaged && !IndexOnly()) return Repair ? RebuildLostPages(Slot, Writing) : leave();
  bool recreated = false;
  if (r != 0 && systemOrTemp &&
      (r == -QlnErr::ReadError || r == -QlnErr::IndexDoesNotMatch || r == -QlnBTree::btrBadHeader) &&
      !EmptyVector(tableVector)) {
    if (!Repair) return leave();
    file.Header.Vector = tableVector;
    if (file.Erzeuge_Index(Services->IndexPageSize) != 0) return 0;
    file.Damaged = false;
    recreated = true;
  } else if (r == -QlnErr::IndexDoesNotMatch) {
    // The header does not fit its own file: the definition is lost, and
    // the index answers as damaged wherever it is asked for.
    file.Damaged = true;
    if (Services->LastError == 0) Error(QlnErr::DamagedIndex, file.Name);
    return 0;
  } else if (r != 0) {
    // A user index whose header cannot be read is damaged; one that does
    // not open for another reason says so, unless what failed before (a
    // write that left it so) said it already.
    const bool damaged = r == -QlnBTree::btrBadHeader || r == -QlnErr::ReadError;
    if (Services->LastError == 0) Error(damaged ? QlnErr::DamagedIndex : QlnErr::OpeningIndexError, file.Name);
    return 0;
  }
  if (!recreated && Qln00::IV_Okay(*this, file.Header.Vector) &&
      (recordCount < 0 || (file.Header.KeyCount == recordCount && TreeFindsItsKeys(file))))
    return 0;
  if (!Repair) return leave();
  Error(QlnErr::IndexDoesNotMatch, file.Name);
  file.IsOpen = true;
  if (ErzeugeIndexFile(Slot, true, nullptr, 0, 0) == 0) return 0;
  file.Schliesse_Index(false);
  return -1;
}

bool TQlnRelation::TreeFindsItsKeys(Qln00::TIndexFile& File) {
  if (File.Header.KeyCount <= 0) return true;
  std::vector<uint8_t> key(File.BTree->KeySize());
  return File.BTree->FirstKey(key.data()) == QlnBTree::_success &&
         File.BTree->LastKey(key.data()) == QlnBTree::_success;
}

int16_t TQlnRelation::RebuildLostPages(uint8_t Slot, bool Writing) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  // Another session may have repaired it meanwhile; the record count is
  // the header's, which a writer writes before the indexes.
  if (RecordCountUnderLock(Writing) >= 0 &&
      file.BTree->Lengthen(file.GetFileName(), &file.Header, Qln00::IndFileSize, file.Mode) == 0 &&
      file.Open_Index() == 0 && Qln00::IV_Okay(*this, file.Header.Vector)) {
    Error(QlnErr::IndexDoesNotMatch, file.Name);
    if (ErzeugeIndexFile(Slot, true, nullptr, 0, 0) == 0) return 0;
    file.Schliesse_Index(false);
    return -1;
  }
  // Left short (it could not be lengthened now): not taken for damaged,
  // the next opening tries again.
  file.Schliesse_Index(false);
  file.Damaged = false;
  return 0;
}

void TQlnRelation::DropDamagedIndex(int Slot) {
  DataFile->DeleteIndexName(static_cast<uint8_t>(Slot));
  ShiftIndexSlots(Slot);
}

void TQlnRelation::ShiftIndexSlots(int From) {
  for (int k = From; k < IndexCount; ++k) {
    IndexFiles[static_cast<size_t>(k)] = std::move(IndexFiles[static_cast<size_t>(k + 1)]);
    IndexNames[static_cast<size_t>(k)] = IndexNames[static_cast<size_t>(k + 1)];
  }
  if (IndexCount >= From) {
    IndexFiles[IndexCount].reset();
    IndexNames[IndexCount].clear();
    --IndexCount;
  }
}

bool TQlnRelation::CheckIndexOpen(int Slot, bool Locked) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  if (file == nullptr) return false;
  if (!file->IsOpen) OpenIndexFile(static_cast<uint8_t>(Slot), Locked);
  file = IndexAt(Slot);  // a damaged one may have left the slot
  return file != nullptr && file->IsOpen;
}

int16_t TQlnRelation::OpenAllIndexFiles(int After) {
  TakeIndexObjects(After + 1);
  NormIndFiles();
  for (int slot = After + 1; slot <= IndexCount; ++slot) {
    Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || file->IsOpen) continue;
    if (int16_t r = OpenIndexFile(static_cast<uint8_t>(slot), true); r < 0) return r;
  }
  return 0;
}

int16_t TQlnRelation::LadeIndex() {
  IdIndex = 0;
  if (IndexCount > 15) IndexCount = 0;
  if (DataFile->HasAutoInc && IndexCount > 0) IdIndex = 1;
  return 0;
}

void TQlnRelation::EntladeIndex(bool KeepFiles) {
  if (!KeepFiles)
    for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
      if (Qln00::TIndexFile* file = IndexAt(slot)) file->Schliesse_Index(false);
  for (auto& file : IndexFiles) file.reset();
}

int16_t TQlnRelation::FindIndex(const std::string& Definition) {
  QlnDataFile::TIndexVector vector{};
  if (Qln00::CheckIV(*this, Definition, vector) != 0) {
    QlnError::Missed = Definition;
    return -QlnErr::InvalidSpecifications;
  }
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    if (!CheckIndexOpen(slot, false)) continue;
    const QlnDataFile::TIndexVector& other = IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    bool same = true;
    for (int i = 0; i < Qln00::MaxParts && same; ++i) {
      const uint16_t a = Qln00::GetPart(vector, i).FieldNo, b = Qln00::GetPart(other, i).FieldNo;
      same = a == b && (i > 0 || a != Qln00::fnExpression || SameIndexExpression(vector, other));
      if (a == 0) break;
    }
    if (same) return static_cast<int16_t>(slot);
  }
  return 0;
}

int16_t TQlnRelation::GetIndexNo(const std::string& Name) {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (CheckIndexOpen(slot, false) && QlnString::StrCmpIAnsi(IndexFiles[static_cast<size_t>(slot)]->Name, Name) == 0)
      return static_cast<int16_t>(slot);
  return -1;
}

int16_t TQlnRelation::IndCount() const {
  int16_t n = 0;
  for (int slot = 1; slot <= IndexCount; ++slot)
    if (IndexFiles[static_cast<size_t>(slot)] && IsUserIndexName(IndexFiles[static_cast<size_t>(slot)]->Name)) ++n;
  return n;
}

int16_t TQlnRelation::WriteIndNames(int Skip) {
  if (int16_t r = WaitWrite(); r != 0) return r;
  auto listSlots = [&](int skipped) {
    DataFile->IndexNames.clear();
    for (int slot = 1; slot <= IndexCount; ++slot) {
      if (slot == skipped) continue;
      const auto& file = IndexFiles[static_cast<size_t>(slot)];
      DataFile->IndexNames.push_back(file ? file->Name : IndexNames[static_cast<size_t>(slot)]);
    }
  };
  listSlots(Skip);
  int16_t r = DataFile->WriteIndexNames();
  QlnResult::Discard(FlushNet(), "inside the access the lock file's counts wait for its end");
  // Names the access could not commit are not written.
  if (const int16_t ended = EndWrite(); ended != 0 && r == 0) r = QlnResult::NegatedCode(ended);
  if (r != 0 && Skip != 0) listSlots(0);
  return r;
}

void TQlnRelation::UpdateIndex() {
  int32_t stored = -2;  // read at the first index that needs it
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot) {
    Qln00::TIndexFile* file = IndexAt(slot);
    if (file == nullptr || !file->IsOpen) continue;
    CheckIndexOpen(slot, false);
    const bool read = file->BTree->Update(&file->Header, Qln00::IndFileSize, Qln00::IndHeaderTail) == 0;
    if (!read) Error(QlnErr::ReadError, file->Name);
    // An index that a writer left half-written (it died, or its removal
    // advanced the counter) is closed: its next opening checks it against
    // the records and repairs it under the write lock.
    if (!read || !IndexLooksWhole(*file, stored)) {
      file->BTree->FileChanged();
      file->Schliesse_Index(false);
    }
  }
}

int32_t TQlnRelation::StoredRecordCount() {
  if (IndexOnly()) return -1;
  const int32_t kept = DataFile->RecCount;
  const int32_t stored = RecordCountUnderLock(false);
  DataFile->RecCount = kept;
  return stored;
}

bool TQlnRelation::IndexLooksWhole(Qln00::TIndexFile& File, int32_t& Stored) {
  // Another session's temporary index is no concern of others' writers.
  if (IsTempIndexName(File.Name)) return true;
  if (File.BTree->FileLength() != 0) return false;
  if (Stored == -2) Stored = StoredRecordCount();
  return Stored < 0 || File.Header.KeyCount == Stored;
}

void TQlnRelation::ReleasePageCaches() {
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (Qln00::TIndexFile* file = IndexAt(slot); file != nullptr && file->IsOpen) file->BTree->FileChanged();
}

}  // namespace QlnRelation
