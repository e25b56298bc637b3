// The relation: record reading, writing and deletion.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Crypt.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/vlFileSystem.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"

namespace QlnRelation {

using namespace QlnDataFile;

// --- Record reading, writing and deletion

bool TQlnRelation::KeyOf(int Slot, const uint8_t* Rec, int32_t RecNo, TKeyBuffer& Key) {
  if (!CheckIndexOpen(Slot, false)) return false;
  ++KeysMade;
  Qln00::MachIndex(*this, Rec, IndexFiles[static_cast<size_t>(Slot)]->Header.Vector, RecNo, Key);
  return true;
}

int16_t TQlnRelation::ReadDirect(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access) {
  if (RecNo == 0) {
    std::fill_n(Buffer, DataFile->RecordSize, uint8_t{0});
    return 0;
  }
  if (const int16_t owed = ReplayOwedForRead(); owed != 0) return owed;
  // Bytes beyond the record count are no record, even when the file still
  // holds them. The read's state is one object, so that the function the
  // lock file is handed fits in its own storage and costs no allocation.
  struct {
    QlnDataFile::TQlnDataFile& File;
    uint8_t* Buffer;
    int32_t RecNo;
    int16_t r = 0;
  } step{*DataFile, Buffer, RecNo, 0};
  const int16_t& r = step.r;
  auto read = [&step] {
    step.r = step.RecNo < 0 || step.RecNo > step.File.RecCount ? -QlnStream::secRead
                                                               : step.File.ReadDirect(step.Buffer, step.RecNo);
  };
  // One record of the operating system's files is read under the lock
  // file's byte lock alone, without the two writes of a read semaphore (a
  // container's read may wait for a container writer, which may itself
  // wait for that byte lock). A table that is not shared (NetMode off)
  // skips that test: its WaitRead answers at once.
  // Inside this session's write or read access the table is locked
  // already (a lock taken now would only be counted); a table that is not
  // shared takes no lock.
  bool done = InWriteAccess() || !LockFile || !LockFile->NetMode || LockFile->ReadCount > 0;
  if (done) read();
  if (!done && LockFile && LockFile->NetMode && OnOperatingSystemFiles() &&
      LockFile->ReadWithoutSemaphore(read, done) != 0)
    return -QlnErr::TableInUse;
  if (!done) {
    if (WaitRead() != 0) return -QlnErr::TableInUse;
    read();
    QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed);
  }
  ++RecordsRead;
  if (r == 0 && Access == IndexZgr) KeyOf(Slot, Buffer, RecNo, Key);
  return r;
}

int16_t TQlnRelation::ReadRec(int32_t RecNo) {
  return ReadDirect(RecNo, DataFile->RecBuffer.data(), KeyBuffer, CurIndex, AccessKind);
}

int16_t TQlnRelation::ReadRecord(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access) {
  if (!IndexOnly() || RecNo <= 0) return ReadDirect(RecNo, Buffer, Key, Slot, Access);
  // The record lives in its key only. A relation table's key is not made
  // again from its record: the record lacks the key's linked record number
  // and weight, so the key stays the position.
  if (DataFile->InCache(RecNo, Buffer)) {
    if (Access == IndexZgr && !IsRelTable) KeyOf(Slot, Buffer, RecNo, Key);
  } else {
    IndexToDat(KeyBuffer, Buffer);
  }
  DataFile->ToCache(RecNo, Buffer);
  return 0;
}

int16_t TQlnRelation::ReadDat() {
  return ReadRecord(DataFile->CurRecNo, DataFile->RecBuffer.data(), KeyBuffer, CurIndex, AccessKind);
}

void TQlnRelation::DatToCache() { DataFile->ToCache(DataFile->CurRecNo, DataFile->RecBuffer.data()); }

int16_t TQlnRelation::SchreibDat(int32_t RecNo) { return WriteRecord(RecNo, true); }

int16_t TQlnRelation::WriteRecord(int32_t RecNo, bool CheckCounter) {
  int16_t r;
  // Inside this session's write access the record goes out under it: a
  // nested access of its own would change nothing.
  const bool held = InWriteAccess();
  if (RecNo <= 0 || RecNo > DataFile->RecCount + 1) {
    r = 99;
  } else if (!held && WaitWrite() != 0) {
    r = 103;
  } else {
    if (OnSendFiles) OnSendFiles();
    TQlnRelation* owner = JournalOwner();
    // Slots that a deletion inside the transaction gave up hold records
    // the journal may have to bring back, too.
    const int32_t kept = std::max(DataFile->RecCount, owner->journalCount_);
    r = owner->inTransaction_ && RecNo <= kept ? owner->JournalRecord(RecNo) : 0;
    // A neutral deletion entry would overwrite a record past the count.
    if (r == 0 && RecNo > DataFile->RecCount) r = ForgetNeutralDeletion();
    // The counter moves past the record's number before the record is
    // written: a counter that cannot be moved leaves the record as it was.
    if (r == 0 && CheckCounter) r = UnderAutoLock(&QlnDataFile::TQlnDataFile::CheckAutoNum);
    if (r == 0) r = DataFile->WriteRec(RecNo);
    if (!held)
      if (const int16_t ended = EndWrite(); ended > 0 && r == 0) r = ended;
  }
  ForgetIDInfos();
  return r;
}

int16_t TQlnRelation::UnderAutoLock(int16_t (QlnDataFile::TQlnDataFile::*Counter)()) {
  if (!DataFile->HasAutoInc) return 0;
  // The sub-lock is taken inside a write access only, so every session
  // takes the table's lock, then the sub-lock, then the database file. A
  // session that held the sub-lock outside one would wait for a
  // single-file database that a writer holds while that writer waits for
  // the sub-lock. Taking the lock may read the current record and the
  // counter anew: the record that gets the number stays the caller's, and
  // the number this session took last stays its own (DecAutoNum gives it
  // back only while the counter is just past it).
  const bool outer = writeDepth_ == 0;
  std::vector<uint8_t> record;
  if (outer) record = DataFile->RecBuffer;
  const int32_t ownNext = DataFile->NextAutoNumber;
  if (int16_t r = WaitWrite(); r != 0) return r;
  if (outer) {
    DataFile->RecBuffer = std::move(record);
    DataFile->NextAutoNumber = ownNext;
  }
  int16_t r = SetFlag(QlnNet::F_Auto, true, false);
  if (r == 0) {
    r = (DataFile.get()->*Counter)();
    SetFlag(QlnNet::F_Auto, false, false);
  }
  if (const int16_t ended = EndWrite(); ended > 0 && r == 0) r = ended;
  return r;
}

void TQlnRelation::NotifyChange(int16_t CursorHdl) {
  if (Services->NotifyChanges && SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, CursorHdl);
}

int16_t TQlnRelation::AppendRec(bool Flush, int16_t CursorHdl) {
  // Taking the lock re-reads the current record when another session
  // deleted it: the record to append stays the caller's. Inside a write
  // access already held the lock only counts a level and reads nothing.
  if (InWriteAccess()) {
    if (WaitWrite() != 0) return QlnCode::TableLocked;
  } else {
    const std::vector<uint8_t> record = DataFile->RecBuffer;
    if (WaitWrite() != 0) return QlnCode::TableLocked;
    DataFile->RecBuffer = record;
  }
  // The access ends however the append ends (an allocation may fail in
  // its middle): one left standing would keep every other session out.
  bool accessEnded = false;
  const rtl::TScopeExit endAccess([&] {
    if (!accessEnded) QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
  });
  if (Flush) DataFile->DoGetFileSize();
  const uint8_t* rec = DataFile->RecBuffer.data();
  int16_t result = 0;
  bool countWritten = false;
  if (IndexOnly()) {
    const int slot = IndexOnlySlot();
    if (!CheckIndexOpen(slot, false)) {
      Error(QlnErr::DamagedIndex, IndexNames[static_cast<size_t>(slot)]);
      return 95;
    }
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    const int32_t recNo = slot == 1 ? DataFile->NextAutoNumber : file.Header.KeyCount + 1;
    KeyOf(slot, rec, recNo, KeyBuffer);
    const int16_t r = file.Add_Index(KeyBuffer);
    result = r == 0 ? 0 : r > 0 ? int16_t{30} : QlnResult::ErrorNumber(r);
    if (result == 0) {
      DataFile->CurRecNo = recNo;
      DataFile->ToCache(recNo, rec);
    }
  } else {
    const int32_t n = DataFile->RecCount + 1;
    TKeyBuffer key{};
    for (int slot = FirstIndexSlot(); slot <= IndexCount && result == 0; ++slot) {
      if (!CheckIndexOpen(slot, false)) {
        Error(QlnErr::DamagedIndex, IndexNames[static_cast<size_t>(slot)]);
        return 95;
      }
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      if (!Qln00::IsUnique(file.Header.Vector)) continue;
      KeyOf(slot, rec, n, key);
      if (Doppelt(static_cast<uint8_t>(slot), key)) {
        result = 30;
        Error(QlnErr::DuplicateEntry, file.Name);
        Services->ErrorPos = static_cast<int16_t>(slot);
        Flush = false;
      }
    }
    if (result != 0) {
      // A duplicate: nothing written.
    } else if (int16_t w = SchreibDat(n); w != 0) {
      Error(QlnErr::WriteError, "");
      result = w;
    } else {
      DataFile->RecCount = n;
      RecordCountChanged();
      // Counted and keyed but its count not yet written, the record is
      // half appended: a count that cannot be written, or an exception on
      // the way (an allocation failing in the keys or the flush), takes it
      // out again: its keys go, and its new chains stay the caller's to
      // free.
      bool halfAppended = true;
      const rtl::TScopeExit takeOut([&] {
        if (!halfAppended) return;
        TakeKeysOut(rec, n, IndexCount + 1);
        DataFile->RecCount = n - 1;
        RecordCountChanged();
      });
      if (int16_t r = AddRecordToIndex(); r != 0) {
        // The keys already went out again; the record is not counted.
        halfAppended = false;
        result = static_cast<int16_t>(-r);
        DataFile->RecCount = n - 1;
      } else {
        DataFile->CurRecNo = n;
        if (AccessKind == IndexZgr) KeyOf(CurIndex, rec, n, KeyBuffer);
        // The header holds the count, so that the next append's re-reading
        // (in any session or view) never goes back; inside an outer write
        // access after the access's first one it goes out when that ends.
        const int16_t counted = Flush ? DataFile->DoPutFileSize() : DataFile->PutFileSize(writeDepth_ > 1);
        countWritten = Flush;
        if (counted != 0) {
          // Like a record that cannot be written: the write code.
          Error(QlnErr::WriteError, DataFile->GetFileName());
          result = counted;
        } else {
          halfAppended = false;
          FreeReplacedChains();
        }
      }
    }
  }
  if (Flush) {
    this->Flush(!countWritten);
    NotifyChange(CursorHdl);
  }
  accessEnded = true;
  if (const int16_t ended = EndWrite(); ended > 0 && result == 0) result = ended;
  return result;
}

int16_t TQlnRelation::TestEditLock() {
  // The answer of taking the edit mark and giving it back, without the
  // two writes.
  const int16_t r = LockFile ? LockFile->TestEditMark(DataFile->CurRecNo) : 0;
  if (r != 0) {
    Error(r, DataFile->GetFileName());
    return QlnResult::ErrorNumber(r);
  }
  return 0;
}

int16_t TQlnRelation::ChangeFullTextState(const std::function<bool(QlnFTIndex::TFullTextIndex&)>& Change) {
  // A table without full-text definitions (the common case, met by every
  // replacement and deletion) costs two counts and no copy.
  if (FullTextIndexes->GetFullTextIndexCount() != 0)
    for (int slot = 1; slot <= QlnFTIndex::TFullTextIndexes::MaxFullTextIndexes; ++slot)
      if (QlnFTIndex::TFullTextIndex* d = FullTextIndexes->Slot(slot)) Change(*d);
  // The list as the search reads it, changed in a copy.
  const QlnFTIndex::TFullTextIndexes& current = StoredFullTextList();
  if (current.GetFullTextIndexCount() == 0) return 0;
  QlnFTIndex::TFullTextIndexes stored;
  const bool parsed = stored.Parse(current.Serialize());
  rtl::Assert(parsed, "QlnRelation");
  bool changed = false;
  for (int slot = 1; slot <= QlnFTIndex::TFullTextIndexes::MaxFullTextIndexes; ++slot)
    if (QlnFTIndex::TFullTextIndex* d = stored.Slot(slot)) changed = Change(*d) || changed;
  return changed ? SaveFullTextList(stored) : int16_t{0};
}

const QlnFTIndex::TFullTextIndexes& TQlnRelation::StoredFullTextList() {
  const bool shared = LockFile && LockFile->NetMode;
  const uint64_t generation = QlnFTIndex::TFullTextIndexes::SaveGeneration();
  const int32_t counter = shared ? LockFile->LastUpdateCounter : 0;
  if (StoredFullText && StoredFullText->Generation == generation && StoredFullText->UpdateCounter == counter &&
      (!shared || LockFile->CheckUpdates))
    return StoredFullText->List;
  StoredFullText = std::make_unique<TStoredFullTextList>();
  StoredFullText->List.LoadFullTextFile(*DataFile->FileSystem, DataFile->GetFileName());
  StoredFullText->Generation = generation;
  StoredFullText->UpdateCounter = counter;
  return StoredFullText->List;
}

int16_t TQlnRelation::SaveFullTextList(const QlnFTIndex::TFullTextIndexes& List) {
  const int16_t saved = List.SaveFullTextFile(*Services->DataFileSystem, DataFile->GetFileName());
  const int16_t counted = LockFile ? LockFile->CountUpdate() : int16_t{0};
  return saved != 0 ? saved : QlnResult::NegatedCode(counted);
}

int16_t TQlnRelation::FullTextChanging() {
  const int16_t r = ChangeFullTextState([](QlnFTIndex::TFullTextIndex& d) {
    const bool built = d.Built;
    d.Built = false;
    return built;
  });
  if (r != 0) Error(QlnErr::WriteError, DataFile->GetFileName());
  return r;
}

int16_t TQlnRelation::ReplaceRecord(const uint8_t* OldRecord, bool& KeysChanged, bool Recalc, bool Notify,
                                    bool CheckEditLock, int16_t CursorHdl, bool KeysKept) {
  KeysChanged = false;
  if (Recalc) BerechneFormeln(nullptr, false);
  const uint16_t size = DataFile->RecordSize;
  const uint8_t* rec = DataFile->RecBuffer.data();
  if (std::memcmp(rec, OldRecord, size) == 0) return 0;
  if (CheckEditLock)
    if (int16_t r = TestEditLock(); r != 0) return r;
  // Taking the lock re-reads the current record when another session
  // deleted it: the record in the buffer is then another one, which the
  // caller's must not overwrite. The caller keeps its record. Inside a
  // write access the lock is held already and nothing is re-read.
  const bool held = InWriteAccess();
  std::vector<uint8_t> record;
  if (!held) record = DataFile->RecBuffer;
  if (const int16_t locked = WaitWrite(); locked != 0) {
    LockRefused(locked);
    return 103;
  }
  // The access ends however the replacement ends (an allocation may fail
  // in its middle): one left standing would keep every other session out.
  bool accessEnded = false;
  const rtl::TScopeExit endAccess([&] {
    if (!accessEnded) QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
  });
  if (!held && DataFile->RecBuffer != record) {
    DataFile->RecBuffer = record;
    Error(QlnErr::RecNotFound, DataFile->GetFileName());
    return 19;
  }
  if (FullTextChanging() != 0) return 3;
  int16_t result = 3;
  const int32_t recNo = DataFile->CurRecNo;
  if (IndexOnly()) {
    const int slot = IndexOnlySlot();
    TKeyBuffer key{};
    if (KeyOf(slot, OldRecord, recNo, key)) {
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      file.Loesche_Index(key);
      KeyOf(slot, rec, recNo, KeyBuffer);
      const int16_t r = file.Add_Index(KeyBuffer);
      result = r == 0 ? 0 : (r < 0 ? QlnResult::ErrorNumber(r) : int16_t{30});
      DataFile->ToCache(recNo, rec);
    }
  } else if (recNo >= 1 && recNo <= DataFile->RecCount) {
    result = 0;
    // No index may describe a record that is not on disk: uniqueness first,
    // then the record, then its keys.
    for (int slot = 1; slot <= IndexCount && result == 0 && !KeysKept; ++slot) {
      if (!CheckIndexOpen(slot, false)) return 3;
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      if (!Qln00::IsUnique(file.Header.Vector)) continue;
      TKeyBuffer key{};
      KeyOf(slot, rec, recNo, key);
      TKeyBuffer found = key;
      Qln00::SetKeyRecNo(found, 0);
      if (file.Suche_Index(found) == 0 && Qln00::Gleicher_Index(*this, key, found, file.Header.Vector) &&
          Qln00::KeyRecNo(found) != recNo) {
        result = 30;
        Services->ErrorPos = static_cast<int16_t>(slot);
      }
    }
    // The journal holds the record as it is on disk until the access ends
    // with its keys in their files (see JournalReplacement).
    TQlnRelation* owner = JournalOwner();
    if (result == 0 && !owner->inTransaction_ && !owner->ReplacementJournaled(recNo)) {
      std::vector<uint8_t>& before = replacedOnDisk_;
      before.resize(size);
      if (DataFile->ReadDirect(before.data(), recNo) != 0) {
        result = 2;
        Error(QlnErr::ReadError, DataFile->GetFileName());
      } else if (owner->JournalReplacement(recNo, DataFile->RecCount, before.data()) != 0) {
        result = 3;
      }
    }
    // Its failures answer positive engine errors with the last error set.
    if (result == 0) {
      result = QlnResult::ErrorNumber(SchreibDat(recNo));
      if (result > 0) Error(QlnErr::WriteError, DataFile->GetFileName());
    }
    // The old record goes back with its keys.
    auto putBack = [&] {
      const std::vector<uint8_t> wanted(rec, rec + size);
      std::memcpy(DataFile->RecBuffer.data(), OldRecord, size);
      SchreibDat(recNo);
      ReplaceRecordToIndex(wanted.data(), recNo);
      std::memcpy(DataFile->RecBuffer.data(), wanted.data(), size);
      KeysChanged = false;
    };
    if (result == 0 && !KeysKept) {
      // Re-keying reports its failures through the last error only.
      const int16_t savedError = Services->LastError;
      const std::string savedText = Services->LastErrorText;
      Services->LastError = 0;
      KeysChanged = ReplaceRecordToIndex(OldRecord, recNo);
      const int16_t rekeyError = Services->LastError;
      if (rekeyError == -4 || rekeyError == -5) {
        putBack();
        Services->SetLastError(static_cast<int16_t>(-rekeyError), DataFile->GetFileName());
        KeysChanged = false;
        result = static_cast<int16_t>(-rekeyError);
      } else if (rekeyError == 0) {
        Services->LastError = savedError;
        Services->LastErrorText = savedText;
      }
      if (result == 0 && AccessKind == IndexZgr) KeyOf(CurIndex, rec, recNo, KeyBuffer);
    }
    if (Notify) {
      Flush(false);
      NotifyChange(CursorHdl);
      Notify = false;
    }
    // The chains the old record named are freed once the replacement can no
    // longer be undone (its entry settled): an undone one (in the session or
    // by the journal) names them again. A replaced chain that cannot be
    // freed stays allocated as unused space: the replacement stands.
    if (result == 0) FreeReplacedChains();
  }
  if (Notify) {
    Flush(false);
    NotifyChange(CursorHdl);
  }
  accessEnded = true;
  if (const int16_t ended = EndWrite(); ended > 0 && result == 0) result = ended;
  return result;
}

int16_t TQlnRelation::JournalChange(int32_t RecNo, int32_t Records, const uint8_t* Old) {
  // The count the entry holds covers records on disk only.
  if (const int16_t r = DataFile->FlushRecords(); r != 0) {
    Error(QlnErr::WriteError, DataFile->GetFileName());
    return r;
  }
  // A liveness pass may have taken the emptied journal away meanwhile.
  if (!deletionJournal_ || !JournalOpen()) {
    if (int16_t r = CreateJournal(); r != 0) {
      DropJournal();
      return r;
    }
    deletionJournal_ = true;
  }
  // The count and the record number first: a journal that ends before the
  // record's last byte holds no entry and gives back the count, which is
  // still the table's own then. Over a neutral entry the new one is written
  // in place: a transfer of at most InPlaceEntrySize bytes, which a kill
  // never cuts short (longer entries were emptied instead).
  // One transfer: the count, the record number and the record, whose bytes
  // keep the table's scrambling on their way through the journal (records
  // are at most QlnDataFile::MaxRecordSize bytes).
  deletionNeutral_ = journalEmpty_ = false;
  const uint16_t size = DataFile->RecordSize;
  std::vector<uint8_t>& entry = deletionEntry_;
  entry.resize(8 + size_t{size});
  std::memcpy(entry.data(), &Records, 4);
  std::memcpy(entry.data() + 4, &RecNo, 4);
  std::memcpy(entry.data() + 8, Old, size);
  if (DataFile->Key != 0) Crypt::Encrypt(entry.data() + 8, size, static_cast<int32_t>(DataFile->Key));
  const int16_t r = Journal->WriteNBytes(0, static_cast<uint16_t>(entry.size()), entry.data(), 0);
  if (r != 0) {
    Error(QlnErr::WriteError, JournalName());
    // Whatever it holds replays to the state before this deletion.
    ClearDeletionJournal();
  }
  return r;
}

int16_t TQlnRelation::NeutraliseDeletionJournal(int32_t Records) {
  // The entry gives up its record only once the records the deletion wrote
  // are on disk.
  if (DataFile->FlushRecords() != 0) {
    KeepDeletionJournal();
    Error(QlnErr::WriteError, DataFile->GetFileName());
    return -QlnErr::WriteError;
  }
  if (deletionEntry_.size() <= InPlaceEntrySize) {
    const int32_t head[2] = {Records, Records + 1};
    if (Journal->WriteNBytes(0, sizeof head, head, 0) == 0) {
      deletionNeutral_ = true;
      return 0;
    }
  }
  return ClearDeletionJournal();
}

int16_t TQlnRelation::ClearDeletionJournal() {
  deletionNeutral_ = false;
  // The records the entries undo, and a count kept back, reach the data
  // file before the journal that holds them goes.
  if (DataFile->FlushRecords() == 0 && DataFile->PutPendingFileSize() == 0 && Journal->Cut(0) == 0) {
    journalEmpty_ = true;
    return 0;
  }
  KeepDeletionJournal();
  Error(QlnErr::WriteError, JournalName());
  return -QlnErr::WriteError;
}

int16_t TQlnRelation::ForgetNeutralDeletion() {
  if (const int16_t r = SettleReplacements(); r != 0) return r;
  TQlnRelation* owner = JournalOwner();
  return owner->deletionJournal_ && owner->deletionNeutral_ ? owner->ClearDeletionJournal() : int16_t{0};
}

void TQlnRelation::KeepDeletionJournal() {
  QlnResult::Discard(Journal->Close(), JournalWritten);
  deletionJournal_ = deletionNeutral_ = false;
}

bool TQlnRelation::ReplacementJournaled(int32_t RecNo) {
  const auto bit = static_cast<uint32_t>(RecNo - 1);
  return replacementEntries_ && RecNo >= 1 && bit / 64 < replacedRecords_.size() &&
         (replacedRecords_[bit / 64] >> (bit % 64) & 1) != 0;
}

void TQlnRelation::MarkReplaced(int32_t RecNo) {
  const auto bit = static_cast<uint32_t>(RecNo - 1);
  if (bit / 64 >= replacedRecords_.size()) replacedRecords_.resize(bit / 64 + 1);
  replacedRecords_[bit / 64] |= uint64_t{1} << (bit % 64);
}

int16_t TQlnRelation::JournalReplacement(int32_t RecNo, int32_t Records, const uint8_t* Old) {
  if (ReplacementJournaled(RecNo)) return 0;
  const uint16_t size = DataFile->RecordSize;
  if (!replacementEntries_) {
    if (deletionJournal_ && deletionNeutral_ && JournalOpen()) {
      // After the neutral entry, which replays to the count there is.
      journalEnd_ = static_cast<int32_t>(deletionEntry_.size());
    } else {
      if (int16_t r = JournalChange(RecNo, Records, Old); r != 0) return r;
      replacementEntries_ = true;
      journalEnd_ = static_cast<int32_t>(deletionEntry_.size());
      MarkReplaced(RecNo);
      return 0;
    }
  }
  // Gathered with the records: the entries go out before the first record
  // they undo (WriteJournalBatch), and whenever they fill a transfer.
  const size_t transfer = JournalTransfer();
  if (journalBatch_.capacity() < transfer) journalBatch_.reserve(transfer);
  uint8_t ref[4];
  std::memcpy(ref, &RecNo, 4);
  journalBatch_.insert(journalBatch_.end(), ref, ref + 4);
  journalBatch_.insert(journalBatch_.end(), Old, Old + size);
  if (DataFile->Key != 0)
    Crypt::Encrypt(journalBatch_.data() + journalBatch_.size() - size, size, static_cast<int32_t>(DataFile->Key));
  journalEmpty_ = false;
  // A neutral entry stays whole in front of the replacements: it is never
  // written over in place while they follow.
  deletionNeutral_ = false;
  replacementEntries_ = true;
  MarkReplaced(RecNo);
  // The entry stays gathered when the batch cannot be written: the record
  // is not replaced, and its entry goes out with the next batch.
  return journalBatch_.size() >= transfer ? WriteJournalBatch() : int16_t{0};
}

size_t TQlnRelation::JournalTransfer() const {
  const size_t entrySize = 4 + size_t{DataFile->RecordSize};
  return std::max<size_t>(1, 65535 / entrySize) * entrySize;
}

int16_t TQlnRelation::WriteJournalBatch() {
  if (journalBatch_.empty()) return 0;
  // Whole entries per transfer: a kill between two leaves whole entries
  // whose records are not written yet, and a kill inside one a last entry
  // that replays nothing.
  const size_t perTransfer = JournalTransfer();
  for (size_t at = 0; at < journalBatch_.size(); at += perTransfer) {
    const size_t n = std::min(perTransfer, journalBatch_.size() - at);
    const int64_t pos = int64_t{journalEnd_} + static_cast<int64_t>(at);
    const int16_t r = pos + static_cast<int64_t>(n) > std::numeric_limits<int32_t>::max()
                          ? static_cast<int16_t>(-QlnStream::secWrite)
                          : Journal->WriteNBytes(static_cast<int32_t>(pos), static_cast<uint16_t>(n),
                                                 journalBatch_.data() + at, 0);
    if (r != 0) {
      // What it wrote is written over by the next try.
      Error(QlnErr::WriteError, JournalName());
      return r;
    }
  }
  journalEnd_ += static_cast<int32_t>(journalBatch_.size());
  journalBatch_.clear();
  return 0;
}

int16_t TQlnRelation::SettleReplacements() {
  TQlnRelation* owner = JournalOwner();
  // Asked for by the caller of grouped deletions (only ever on the owner).
  const bool undo = undoGroup_;
  undoGroup_ = false;
  if (!owner->replacementEntries_) return 0;
  owner->replacementEntries_ = false;
  std::fill(owner->replacedRecords_.begin(), owner->replacedRecords_.end(), uint64_t{0});
  const std::vector<TPendingChain> replaced = std::move(owner->pendingChains_);
  const std::vector<TPendingChain> replacing = std::move(owner->replacingChains_);
  owner->pendingChains_.clear();
  owner->replacingChains_.clear();
  // The records and their keys reach their files, and the memo sub-lock
  // for the replaced chains is held, before the entries go; the chains go
  // after them.
  bool done = !undo && DataFile->FlushRecords() == 0 && WriteChangedIndexes() &&
              (owner == this || owner->WriteChangedIndexes());
  bool memoLocked = false;
  if (done && !replaced.empty()) {
    if (const int16_t r = TakeMemoLock(); r != 0) {
      Error(QlnResult::ErrorNumber(r), MemoFile->FileName);
      done = false;
    } else {
      memoLocked = true;
    }
  }
  // The moves of grouped deletions go out before the journal that would
  // undo them: moves that cannot be told undo the access. Emptying an
  // operating system file's journal commits them.
  if (done) done = owner->WriteMoveBatch(owner->DataFile->RecCount) == 0;
  if (done) done = owner->ClearDeletionJournal() == 0;
  if (done && owner->OnOperatingSystemFiles()) owner->CloseMoveBatch();
  int16_t result = 0;
  if (done) {
    // Past the commit point the changes stand: a chain that cannot be
    // freed stays behind as unused space, named by no record.
    for (const TPendingChain& chain : replaced) FreeChainNow(chain.Blob, chain.Start);
  } else {
    // Undone: the records go back as the journal holds them, with their
    // indexes rebuilt, and name their old chains again; the new chains
    // are named by no record. A journal that cannot be replayed stays for
    // the next open.
    owner->KeepDeletionJournal();
    if (owner->ReplayJournal() == 0) owner->DropJournal();
    else owner->OweReplay();
    owner->DropMoveBatch();
    for (const TPendingChain& chain : replacing) FreeChainNow(chain.Blob, chain.Start);
    Error(QlnErr::WriteError, DataFile->GetFileName());
    result = -3;
  }
  if (memoLocked) SetFlag(QlnNet::F_Memo, false, false);
  return result;
}

void TQlnRelation::OweReplay() {
  replayOwed_ = true;
  // Nothing of the access is written from here on, and nothing of it is
  // read from memory: the next access reads what the files hold, after the
  // replay.
  DataFile->DropGatheredRecords();
  DataFile->ClrCache();
  ReleasePageCaches();
  journalBatch_.clear();
  ForgetIDInfos();
  int32_t header = 0;
  if (HeaderRecordCount(header)) DataFile->RecCount = header;
  RecordCountChanged();
}

int16_t TQlnRelation::ReplayOwedJournal() {
  ++ReplayLooks;
  TQlnRelation* owner = JournalOwner();
  if (!owner->replayOwed_) return 0;
  // Taken again below if the replay fails; the write lock the replay
  // takes must not start another.
  owner->replayOwed_ = false;
  const int16_t r = owner->RollBackLeftJournal(true);
  if (r != 0) owner->OweReplay();
  return r;
}

bool TQlnRelation::JournalOpen() const {
  const auto* file = dynamic_cast<const QlnStream::TvlFileSystemStream*>(Journal.get());
  return file != nullptr && file->Handle != 0;
}

void TQlnRelation::EndDeletionJournal(bool CountWritten) {
  if (!deletionJournal_) return;
  // The header lacks the count the journal holds: the journal stays.
  if (!CountWritten) return KeepDeletionJournal();
  deletionNeutral_ = false;
  // Closed: a replay of a left journal took the emptied one away.
  if (!JournalOpen()) {
    deletionJournal_ = false;
    return;
  }
  // Emptied, the journal stays open for the next access, which writes its
  // first entry in place: creating and deleting the file would cost more
  // than the access. Only where no other process can delete a file that
  // this one has open (a container's files are not guarded so across
  // processes).
  if (!OnOperatingSystemFiles()) {
    deletionJournal_ = false;
    DropJournal();
  } else if (!journalEmpty_) {
    if (Journal->Cut(0) == 0) {
      journalEmpty_ = true;
      return;
    }
    // Deleted instead, or kept as it is when that fails too.
    deletionJournal_ = false;
    DropJournal();
  }
}

bool TQlnRelation::OnOperatingSystemFiles() const {
  return DataFile->FileSystem != nullptr && DataFile->FileSystem->OperatingSystemFiles();
}

void TQlnRelation::LeaveJournal() {
  if (!deletionJournal_) return;
  deletionJournal_ = deletionNeutral_ = false;
  if (!JournalOpen()) return;
  const int32_t size = Journal->Size();
  QlnResult::Discard(Journal->Close(), JournalWritten);
  // The last session to leave removes the emptied journal; while another
  // has it open the deletion fails harmlessly. One that holds an entry
  // stays for the next open to replay.
  if (size >= 0 && size < 4) Journal->Erase();
}

int16_t TQlnRelation::DelRec(bool Flush, bool FixMarks, int16_t CursorHdl, bool& NotAdvanced, bool Position) {
  const int32_t deleted = DataFile->CurRecNo;
  int32_t newPos = deleted;
  NotAdvanced = true;
  if (int16_t r = TestEditLock(); r != 0) return r;
  if (const int16_t locked = WaitWrite(); locked != 0) {
    LockRefused(locked);
    return 103;
  }
  if (FullTextChanging() != 0) {
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    return 3;
  }
  TQlnRelation* owner = JournalOwner();
  const bool journaled = !owner->inTransaction_;
  const bool keepCountBack = journaled && owner == this && writeDepth_ > 1;
  // Grouped, the deletion's entry joins the access's replacements;
  // otherwise it takes the journal's place and they are settled first.
  const bool grouped = keepCountBack && groupDeletions_;
  if (!grouped && SettleReplacements() != 0) {
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    return 3;
  }
  if (Flush) DataFile->DoGetFileSize();
  if (IndexOnly()) {
    const int slot = IndexOnlySlot();
    if (CheckIndexOpen(slot, false)) {
      Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
      const TKeyBuffer saved = KeyBuffer;
      TKeyBuffer key = KeyBuffer;
      file.Loesche_Index(key);
      key = saved;
      const int16_t found = file.Suche_Index(key);
      bool distinct = true;
      NotAdvanced = Qln00::IndexLess(*this, key, saved, file.Header.Vector, distinct);
      if (found == 0) {
        KeyBuffer = key;
        DataFile->CurRecNo = Qln00::KeyRecNo(key);
        ReadDat();
      }
      // An index page that cannot be written stays cached and changed:
      // the next flush or close of the index writes it or reports it.
      if (Flush) QlnResult::Discard(FlushInd(slot), "the changed page stays cached for the next flush");
    }
    const int16_t ended = EndWrite();
    return ended > 0 ? ended : int16_t{0};
  }
  // The first failure is kept in the last error and is the result.
  int16_t failure = 0;
  auto fail = [&](int16_t code, const std::string& text) {
    if (failure == 0) {
      failure = code;
      Error(code, text);
    }
  };
  // Steps in the access order; sorted access steps by record number.
  auto step = [&](bool first, bool forward, int16_t& code) {
    const ZugriffsArt access = AccessKind;
    if (access == SortZgr) AccessKind = NummerZgr;
    const int32_t n = first ? ErsteRecNr(forward, code) : NaechsteRecNr(forward, code);
    AccessKind = access;
    return n;
  };
  bool before = true;  // a record before the deleted one exists
  bool removed = false;
  bool countWritten = false;
  std::vector<TPendingChain> chains;
  bool memoLocked = false;
  // The move of a deletion of its own went out (at moveAt) into a batch
  // that was open before it, or that it opened.
  bool announced = false, batchOpenBefore = false;
  int32_t moveAt = 0;
  int32_t count = DataFile->RecCount;
  if (deleted >= 1 && deleted <= count) {
    TKeyBuffer key{};
    if (ReadRec(deleted) != 0) {
      fail(2, DataFile->GetFileName());
    } else {
      const std::vector<uint8_t> old = DataFile->RecBuffer;
      // The chains of memo, blob and wide-memo columns go once the record
      // is gone, under the memo sub-lock, which is taken before anything
      // changes: a deletion that cannot free them does not happen. Grouped,
      // they go when the access ends, which takes the sub-lock then (or
      // undoes the whole group).
      for (uint16_t c = 1; c <= DataFile->ColumnCount; ++c) {
        const uint8_t type = DataFile->Column(c).DataType;
        if ((type != ctMemo && type != ctBlob && type != ctWideMemo) || DataFile->Column(c).Width == 0) continue;
        int32_t block = 0;
        std::memcpy(&block, old.data() + ColumnOffset(DataFile->ColumnArray(), c), 4);
        if (block != 0) chains.push_back({type != ctMemo, block});
      }
      if (!chains.empty() && journaled && !grouped) {
        if (int16_t r = TakeMemoLock(); r != 0) fail(QlnResult::ErrorNumber(r), MemoFile->FileName);
        else memoLocked = true;
      }
      // Grouped, the journal holds the count before the access and the
      // hole's bytes before the access's first change of it; the deletion
      // of the last record writes no record, and only a journal that does
      // not hold the count yet needs its entry.
      if (grouped && failure == 0 && (deleted < count || !owner->replacementEntries_) &&
          owner->JournalReplacement(deleted, count, old.data()) != 0)
        fail(3, owner->JournalName());
      if (Position) {
        int16_t code = 0;
        newPos = step(false, false, code);
        DataFile->CurRecNo = deleted;
        before = code == 0;
        if (before && newPos == count) newPos = deleted;
      }
      // The keys change under the write lock held here, without a lock
      // call of their own: the keep-alive has its turn once.
      LockSendFiles();
      int slot = FirstIndexSlot();
      for (; slot <= IndexCount && failure == 0; ++slot)
        if (KeyOf(slot, old.data(), deleted, key) &&
            IndexFiles[static_cast<size_t>(slot)]->Loesche_Index(key, true) != 0)
          fail(5, IndexFiles[static_cast<size_t>(slot)]->Name);
      // Other sessions follow the deletion only through its move: it goes
      // out, in an open batch, before anything can keep the deletion, and
      // counts once the batch is closed. A move that cannot be told is no
      // deletion.
      if (!grouped && failure == 0 && owner->LockFile && owner->LockFile->NetMode && owner->LockFile->MovStream) {
        batchOpenBefore = owner->moveBatchAt_ >= 0;
        owner->groupedMoves_.insert(owner->groupedMoves_.end(), {deleted, count});
        if (owner->WriteMoveBatch(count - 1) != 0) {
          fail(3, owner->LockFile->MovStream->FileName);
        } else {
          announced = true;
          moveAt = owner->LockFile->MovPosition - QlnNet::MovEntrySize;
        }
      }
      if (failure == 0 && deleted < count) {
        // The last record moves into the hole, with its keys and its
        // auto-increment number, which the counter passed long ago. The
        // lower count goes out before the hole is written, so the moved
        // record is never twice in the table; until both are written the
        // journal holds the count and the hole's record (a transaction's
        // journal does that anyway), so that a process killed in between
        // loses no record: the next open or liveness pass puts the table
        // back as it was. The journal goes before any chain is freed.
        // Inside an outer write access the journal holds the count from the
        // first deletion on, so the header takes it when the access ends, as
        // it takes the count of appends.
        if (DataFile->ReadFromEnd(DataFile->RecBuffer.data(), count) != 0) {
          fail(2, DataFile->GetFileName());
        } else if (journaled && !grouped && owner->JournalChange(deleted, count, old.data()) != 0) {
          fail(3, owner->JournalName());
        } else if (DataFile->RecCount = count - 1; (keepCountBack ? DataFile->PutFileSize(true)
                                                                  : DataFile->DoPutFileSize()) != 0 ||
                                                   WriteRecord(deleted, false) != 0 ||
                                                   (journaled && !grouped &&
                                                    owner->NeutraliseDeletionJournal(count - 1) != 0)) {
          // Undone; when that fails too, the journal stays to undo it at
          // the next open. A grouped deletion's entry stays with the
          // access's: it replays to the bytes put back.
          DataFile->RecCount = count;
          const bool restored = DataFile->WriteDirect(old.data(), deleted) == 0 && DataFile->DoPutFileSize() == 0;
          if (journaled && !grouped && owner->deletionJournal_) {
            if (restored) owner->ClearDeletionJournal();
            else owner->KeepDeletionJournal();
          }
          fail(3, DataFile->GetFileName());
        } else {
          removed = countWritten = true;
          const std::vector<uint8_t> moved = DataFile->RecBuffer;
          TKeyBuffer movedKey{};
          for (int k = FirstIndexSlot(); k <= IndexCount && failure == 0; ++k) {
            if (!KeyOf(k, moved.data(), count, key)) continue;
            Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(k)];
            // Only the record number changes: the entry mostly keeps its
            // place and takes the new number there.
            if (Qln00::PartsNeedRecNo(file.Header.Vector)) {
              KeyOf(k, moved.data(), deleted, movedKey);
            } else {
              movedKey = key;
              Qln00::SetKeyRecNo(movedKey, deleted);
            }
            const int16_t replaced = file.Replace_Index(key, movedKey, true);
            if (replaced == 0) continue;
            if (replaced < 0 || file.Loesche_Index(key, true) != 0) {
              fail(5, file.Name);
            } else {
              key = movedKey;
              if (file.Add_Index(key, true) != 0) fail(4, file.Name);
            }
          }
        }
      } else if (failure == 0) {
        removed = true;
      }
      if (!removed) {
        // The record stays: so do its keys and its chains.
        for (int k = FirstIndexSlot(); k < slot - (failure == 5 ? 1 : 0); ++k)
          if (KeyOf(k, old.data(), deleted, key)) IndexFiles[static_cast<size_t>(k)]->Add_Index(key, true);
        chains.clear();
      } else {
        DataFile->RecCount = --count;
        RecordCountChanged();
      }
    }
  }
  if (Flush) this->Flush(!countWritten);
  // The count reaches the header (see AppendRec), or the journal that
  // holds it until the header does, before any chain is freed: no record
  // may name a freed chain, not even after a crash.
  // The last record went, with no entry of its own: the neutral entry an
  // earlier deletion left still holds the count before this one. It is
  // made this deletion's (a kill before that brings the record back whole:
  // its chains are not freed yet), and holds the count from then on.
  const bool neutral = owner->deletionJournal_ && owner->deletionNeutral_;
  if (removed && !Flush && !countWritten) {
    if (grouped || (keepCountBack && neutral)) DataFile->PutFileSize(true);
    else DataFile->DoPutFileSize();
  }
  if (removed && !countWritten) {
    if (neutral && owner->NeutraliseDeletionJournal(count) != 0) {
      // The journal stays and brings the record back at the next open, so
      // its chains stay too.
      chains.clear();
      fail(3, owner->JournalName());
    }
  }
  // Only a deletion that stands frees its chains: one that cannot be
  // freed stays as unused space, and the deletion is no failure for it.
  for (const TPendingChain& chain : chains) ReleaseChain(chain.Blob, chain.Start);
  if (memoLocked) SetFlag(QlnNet::F_Memo, false, false);
  if (FixMarks && removed) {
    QlnMarks::DeleteMark(Marks, deleted);
    if (QlnMarks::TestMark(Marks, count + 1)) QlnMarks::ReplaceMark(Marks, count + 1, deleted);
    if (Flush) NotifyChange(CursorHdl);
  }
  int16_t code = 0;
  if (!Position) {
    DataFile->CurRecNo = 0;
  } else if (!before) {
    DataFile->CurRecNo = step(true, true, code);
    if (code != 0) DataFile->CurRecNo = 0;
  } else if (AccessKind != MarkZgr || FixMarks) {
    DataFile->CurRecNo = newPos;
    // Stepping by index starts from the key that reading the record
    // builds; by number or mark it needs no record.
    if (AccessKind != IndexZgr || ReadDat() == 0) {
      const int32_t next = step(false, true, code);
      if (code == 0) {
        DataFile->CurRecNo = next;
        NotAdvanced = false;
      }
    }
  } else {
    DataFile->CurRecNo = deleted;
    const int32_t next = step(false, true, code);
    if (code == 0) {
      DataFile->CurRecNo = next > count ? deleted : next;
      NotAdvanced = false;
    } else {
      DataFile->CurRecNo = newPos;
    }
  }
  const int16_t read = Position ? ReadDat() : int16_t{0};
  if (LockFile && LockFile->NetMode && removed && LockFile->MovStream) {
    const int32_t last = count + 1;
    if (count >= deleted) TestEdit(last, deleted);
    // Announced with the access's other moves when it ends
    // (WriteMoveBatch).
    if (grouped) groupedMoves_.insert(groupedMoves_.end(), {deleted, last});
  }
  if (announced && !removed) {
    owner->WithdrawMove(moveAt, batchOpenBefore, count);
  } else if (announced && journaled && OnOperatingSystemFiles()) {
    // Kept: the journal or the header holds the count after it. A
    // container keeps it when the access commits, a transaction when it
    // ends (EndWrite closes the batch then).
    owner->CloseMoveBatch();
  }
  // The session's cursors follow: the last record now stands at the
  // deleted number (other sessions' cursors learn it through the
  // record-move file).
  if (removed && ReplaceMarks) ReplaceMarks(GetRltnHdl(), deleted, count + 1);
  if (const int16_t ended = EndWrite(); ended > 0 && failure == 0) failure = ended;
  return failure != 0 ? failure : read;
}

void TQlnRelation::GroupDeletions() {
  if (writeDepth_ > 0) groupDeletions_ = true;
}

bool TQlnRelation::UndoGroupedDeletions() {
  if (!groupDeletions_ || JournalOwner() != this || inTransaction_) return false;
  undoGroup_ = true;
  return true;
}

namespace {

// The record state's parts as the stack holds them, in the order pushed.
struct TStackedPart {
  void* Data;
  uint16_t Size;
};
std::array<TStackedPart, 7> StackedState(TQlnRelation& r) {
  return {{{&r.DataFile->CurRecNo, 4},
           {r.DataFile->RecBuffer.data(), r.DataFile->RecordSize},
           {&r.AccessKind, 1},
           {&r.CurIndex, 1},
           {&r.LinkIndex, 1},
           {&r.LinkActive, 2},
           {r.KeyBuffer.data(), static_cast<uint16_t>(r.KeyBuffer.size())}}};
}

}  // namespace

void TQlnRelation::Push() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  const std::array<TStackedPart, 7> parts = StackedState(*this);
  size_t pushed = 0;
  try {
    for (; pushed < parts.size(); ++pushed) stack.Push(parts[pushed].Data, parts[pushed].Size);
  } catch (...) {
    // A part that finds no memory takes those before it back off: the
    // stack is as before.
    while (pushed > 0) {
      --pushed;
      stack.Pop(parts[pushed].Data, parts[pushed].Size);
    }
    throw;
  }
}

void TQlnRelation::Pop() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  const std::array<TStackedPart, 7> parts = StackedState(*this);
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) stack.Pop(part->Data, part->Size);
}

int16_t TQlnRelation::Flush(bool Full) {
  QlnResult::Discard(FlushChecked(Full), "Flush answers 0; the last error names a write that failed");
  return 0;
}

int16_t TQlnRelation::FlushChecked(bool Full) {
  // After an access that the file system undid nothing more is written:
  // it would land in an access of its own.
  if (AccessUndone()) {
    Error(QlnErr::WriteError, DataFile->GetFileName());
    return 3;
  }
  int16_t result = 0;
  auto step = [&](int16_t code, const std::string& file) {
    if (code == 0 || result != 0) return;
    Error(QlnErr::WriteError, file);
    result = 3;
  };
  if ((DataFile->FileMode & 3) != 0) {
    // The record count goes out before the indexes: a process killed in
    // between leaves key counts that differ from it, and the next open
    // rebuilds those indexes.
    if (Full) step(DataFile->DoPutFileSize(), DataFile->GetFileName());
    // Inside an outer write access whose replacements the journal holds,
    // the indexes are written when those are settled (a replay rebuilds
    // them anyway).
    const bool settledLater = writeDepth_ > 1 && JournalOwner()->replacementEntries_;
    for (int slot = FirstIndexSlot(); slot <= IndexCount && !settledLater; ++slot) {
      const int16_t flushed = FlushInd(slot);
      const Qln00::TIndexFile* file = IndexAt(slot);
      step(flushed, file != nullptr ? file->GetFileName() : DataFile->GetFileName());
    }
    if (LockFile && LockFile->NetMode) step(FlushNet(), DataFile->GetFileName());
  }
  if ((OpenMode & 0x200) == 0 && FlushCounter < 1000) {
    ++FlushCounter;
    return result;
  }
  DataFile->UpdateDir();
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (Qln00::TIndexFile* file = IndexAt(slot); file != nullptr && file->IsOpen) file->UpdateDir();
  if (BlobFile->IsOpen()) BlobFile->UpdateDir();
  if (MemoFile->IsOpen()) MemoFile->UpdateDir();
  FlushCounter = 0;
  return result;
}

int32_t TQlnRelation::AutoNr() {
  int32_t id = 0;
  return DataFile->GetRecordId(DataFile->RecBuffer.data(), id) == 4 ? id : 0;
}

int16_t TQlnRelation::SetAutoNum() { return UnderAutoLock(&QlnDataFile::TQlnDataFile::SetAutoNum); }

int16_t TQlnRelation::DecAutoNum() { return UnderAutoLock(&QlnDataFile::TQlnDataFile::DecAutoNum); }

int32_t TQlnRelation::AutoLinkNummer(int32_t RecNo) {
  if (!DataFile->HasAutoInc) return 0;
  std::vector<uint8_t> record(DataFile->RecordSize);
  TKeyBuffer key{};
  if (ReadDirect(RecNo, record.data(), key, 0, NummerZgr) != 0) {
    Error(QlnErr::ReadError, DataFile->GetFileName());
    return 0;
  }
  int32_t id = 0;
  DataFile->GetRecordId(record.data(), id);
  return id;
}

}  // namespace QlnRelation
