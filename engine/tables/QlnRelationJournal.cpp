// The relation: the transaction journal.
#include "tables/QlnRelation.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "platform/WinClock.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Transaction journal

TQlnRelation* TQlnRelation::JournalOwner() {
  if (!derived_) return this;
  TQlnRelation* base = DF != nullptr ? DF->GetRelation(GetBaseRltn(BaseRltn)) : nullptr;
  return base != nullptr && !base->derived_ ? base : this;
}

bool TQlnRelation::InTransaction() { return JournalOwner()->inTransaction_; }

std::string TQlnRelation::JournalName() const { return WithExt(*DataFile, TraExt); }

int16_t TQlnRelation::StartTransAktion() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->StartTransAktion();
  if (derived_) return 0;
  // A transaction does not nest: the open one keeps its journal.
  if (inTransaction_) return 0;
  if (const int16_t locked = WaitWrite(); locked != 0) {
    LockRefused(locked);
    return -QlnErr::TableInUse;
  }
  // The deletions' neutral entry is emptied, not replayed (when that fails
  // it is replayed, which changes nothing visible either).
  ForgetNeutralDeletion();
  // A journal that a dead session left is replayed, never overwritten.
  if (int16_t r = RollBackLeftJournal(true); r != 0) {
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    return r;
  }
  const int32_t records = DataFile->RecCount;
  if (int16_t r = NewJournal(records); r != 0) {
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    Error(QlnErr::WriteError, JournalName());
    return r;
  }
  journalCount_ = records;
  inTransaction_ = true;
  return 0;
}

int16_t TQlnRelation::CreateJournal() {
  if (!Journal) Journal = std::make_shared<QlnStream::TQlnLowFile>(DataFile->FileSystem);
  deletionJournal_ = deletionNeutral_ = false;
  journalEmpty_ = true;
  using namespace QlnStream;
  const uint8_t mode = win::fmOpenReadWrite | win::fmShareDenyNone;
  // Sessions keep their emptied journal open between write accesses
  // (EndDeletionJournal), and creating a file asks for it alone: an
  // existing journal is opened and emptied instead.
  if (DataFile->FileSystem->FileExists(JournalName()) && Journal->Reset(JournalName(), mode) == 0) {
    if (Journal->Cut(0) == 0) return 0;
    QlnResult::Discard(Journal->Close(), JournalWritten);
  }
  return Journal->Rewrite(JournalName(), mode,
                          {lfrReadUser, lfrWriteUser, lfrReadGroup, lfrWriteGroup, lfrReadOthers, lfrWriteOthers});
}

int16_t TQlnRelation::NewJournal(int32_t Records) {
  uint8_t count[4];
  std::memcpy(count, &Records, 4);
  // The count covers records on disk only.
  if (int16_t r = DataFile->FlushRecords(); r != 0) return r;
  // The transaction's journal from now on.
  int16_t r = CreateJournal();
  if (r == 0) r = Journal->WriteNBytes(0, 4, count, 0);
  QlnResult::Discard(Journal->Close(), JournalWritten);
  if (r != 0) DropJournal();
  return r;
}

int16_t TQlnRelation::JournalRecord(int32_t RecNo) {
  const uint16_t size = DataFile->RecordSize;
  std::vector<uint8_t> old(size);
  int16_t r = DataFile->ReadDirect(old.data(), RecNo);
  if (r == 0) {
    const int32_t end = Journal->Size();
    uint8_t ref[4];
    std::memcpy(ref, &RecNo, 4);
    r = end < 4 ? -QlnStream::secRead : Journal->WriteNBytes(end, 4, ref, 0);
    // The bytes keep the table's scrambling on their way through the
    // journal.
    if (r == 0) r = Journal->WriteNBytes(end + 4, size, old.data(), static_cast<int32_t>(DataFile->Key));
  }
  QlnResult::Discard(Journal->Close(), JournalWritten);
  if (r != 0) Error(QlnErr::WriteError, JournalName());
  return r;
}

int16_t TQlnRelation::DropJournal() {
  // What the journal undoes reaches the data file first.
  if (DataFile->FlushRecords() != 0) {
    QlnResult::Discard(Journal->Close(), JournalWritten);
    Error(QlnErr::WriteError, DataFile->GetFileName());
    return -QlnErr::WriteError;
  }
  QlnResult::Discard(Journal->Close(), JournalWritten);
  if (Journal->Erase() == 0) return 0;
  // A journal that cannot go is emptied: it then replays nothing.
  int16_t r = Journal->Cut(0);
  QlnResult::Discard(Journal->Close(), JournalWritten);
  if (r != 0) {
    Error(QlnErr::WriteError, JournalName());
    return -QlnErr::WriteError;
  }
  return 0;
}

int16_t TQlnRelation::FreeChainNow(bool Blob, int32_t Start) {
  QlnBlobFile::TQlnBlockedBinaryFile& file = Blob ? static_cast<QlnBlobFile::TQlnBlockedBinaryFile&>(*BlobFile)
                                                  : static_cast<QlnBlobFile::TQlnBlockedBinaryFile&>(*MemoFile);
  if (Start == 0 || !file.IsOpen()) return 0;
  if (int16_t r = TakeMemoLock(); r != 0) return r;
  int16_t r = file.DeleteChain(Start);
  SetFlag(QlnNet::F_Memo, false, false);
  return r;
}

int16_t TQlnRelation::ReleaseChain(bool Blob, int32_t Start) {
  TQlnRelation* owner = JournalOwner();
  if (owner->inTransaction_ || owner->replacementEntries_) {
    if (Start != 0) owner->pendingChains_.push_back({Blob, Start});
    return 0;
  }
  return FreeChainNow(Blob, Start);
}

int16_t TQlnRelation::EndTransAktion() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->EndTransAktion();
  if (!inTransaction_) return 0;
  // A transaction inside an access that the file system undid went with
  // it: it ends with its part of the access, writing nothing.
  if (AccessUndone()) {
    ForgetUndoneWrites();
    Error(QlnErr::WriteError, DataFile->GetFileName());
    return 3;
  }
  // The memo sub-lock for the chains the records gave up is taken before
  // anything ends: a transaction whose chains cannot be freed stays open.
  const bool chains = !pendingChains_.empty();
  if (chains) {
    if (int16_t r = TakeMemoLock(); r != 0) {
      Error(QlnResult::ErrorNumber(r), MemoFile->FileName);
      return r;
    }
  }
  // The journal goes first: a chain freed while a journal could still bring
  // back its record would be referred to after a replay.
  if (int16_t r = DropJournal(); r != 0) {
    if (chains) SetFlag(QlnNet::F_Memo, false, false);
    return r;
  }
  inTransaction_ = false;
  // The transaction's changes stand from here on: a chain that cannot be
  // freed stays as unused space. Only a commit that fails (a container's)
  // undoes them.
  for (const TPendingChain& chain : pendingChains_) FreeChainNow(chain.Blob, chain.Start);
  pendingChains_.clear();
  if (chains) SetFlag(QlnNet::F_Memo, false, false);
  return EndWrite();
}

int16_t TQlnRelation::ReplayJournal() {
  if (!Journal) Journal = std::make_shared<QlnStream::TQlnLowFile>(DataFile->FileSystem);
  const std::string name = JournalName();
  if (int16_t r = Journal->Reset(name, win::fmOpenReadWrite | win::fmShareDenyNone); r != 0) {
    Error(QlnErr::ReadError, name);
    return r;
  }
  auto fail = [&](int16_t code) {
    QlnResult::Discard(Journal->Close(), JournalWritten);
    Error(code == -3 ? 3 : 2, code == -3 ? DataFile->GetFileName() : name);
    return code;
  };
  const int32_t size = Journal->Size();
  // Shorter than its count: the transaction never started.
  if (size >= 0 && size < 4) {
    QlnResult::Discard(Journal->Close(), JournalWritten);
    return 0;
  }
  int32_t count = 0;
  if (size < 0 || Journal->ReadNBytes(0, 4, &count, 0) != 0) return fail(-QlnErr::ReadError);
  // The records written since the journal began and not yet in the file
  // are what it undoes (those past its count go with the count).
  DataFile->DropGatheredRecords();
  journalBatch_.clear();
  const int32_t recordSize = DataFile->RecordSize;
  const int32_t entrySize = 4 + recordSize;
  // A last entry that was only partly written is no entry: its record was
  // not changed yet.
  const int32_t entries = (size - 4) / entrySize;
  const int32_t fileRecords = FileRecords();
  // Everything must fit the table before a byte is written.
  if (!CountFitsFile(count)) return fail(-QlnErr::ReadError);
  for (int32_t k = 0; k < entries; ++k) {
    int32_t recNo = 0;
    if (Journal->ReadNBytes(4 + k * entrySize, 4, &recNo, 0) != 0) return fail(-QlnErr::ReadError);
    if (recNo < 1 || recNo > fileRecords) return fail(-QlnErr::ReadError);
  }
  std::vector<uint8_t> entry(static_cast<size_t>(recordSize));
  for (int32_t k = entries - 1; k >= 0; --k) {
    const int32_t pos = 4 + k * entrySize;
    int32_t recNo = 0;
    if (Journal->ReadNBytes(pos, 4, &recNo, 0) != 0 ||
        Journal->ReadNBytes(pos + 4, static_cast<uint16_t>(recordSize), entry.data(), static_cast<int32_t>(DataFile->Key)) != 0)
      return fail(-QlnErr::ReadError);
    if (DataFile->WriteDirect(entry.data(), recNo) != 0) return fail(-QlnErr::WriteError);
  }
  DataFile->RecCount = count;
  RecordCountChanged();
  if (DataFile->FlushFileSize() != 0) return fail(-QlnErr::WriteError);
  // The transaction goes on, if it is open, with no entries.
  Journal->Cut(4);
  QlnResult::Discard(Journal->Close(), JournalWritten);
  RegenIndex(nullptr);
  DataFile->ClrCache();
  return 0;
}

int16_t TQlnRelation::StartRollBack() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->StartRollBack();
  if (derived_) return 0;
  if (const int16_t locked = WaitWrite(); locked != 0) {
    LockRefused(locked);
    return -QlnErr::TableInUse;
  }
  int16_t r = ReplayJournal();
  // The records that refer to the chains given up inside the transaction
  // are back, and the records its deletions moved: no session follows
  // those moves.
  if (r == 0) pendingChains_.clear();
  if (r == 0 && inTransaction_) DropMoveBatch();
  if (r != 0 && inTransaction_) {
    // A transaction whose journal could not be put back ends here, its
    // journal kept: ending it later would keep what it changed. The replay
    // is owed to this session's next access, and any other session that
    // gets the write lock replays the journal it finds.
    inTransaction_ = false;
    pendingChains_.clear();
    DropMoveBatch();
    OweReplay();
    QlnResult::Discard(EndWrite(), "the transaction is dropped; its journal stays for the replay owed");
  }
  QlnResult::Discard(FlushNet(), QlnNet::CountsKept);
  // Records put back that the access could not commit are not back.
  if (const int16_t ended = EndWrite(); ended != 0 && r == 0) r = QlnResult::NegatedCode(ended);
  return r;
}

int16_t TQlnRelation::TakeWriteToRecover(bool Wait) {
  if (Wait) {
    const int16_t locked = WaitWrite();
    if (locked == 0) return 0;
    LockRefused(locked);
    return -QlnErr::TableInUse;
  }
  IncWaiters();
  if (CheckWrite()) return 0;
  DecWaiters();
  return 1;
}

int16_t TQlnRelation::JournalState() {
  switch (DataFile->FileSystem->FileState(JournalName())) {
    case vlFileSystem::TvlFileState::Absent: return 0;
    case vlFileSystem::TvlFileState::Present: return 1;
    case vlFileSystem::TvlFileState::Failed: break;
  }
  Error(QlnErr::ReadError, JournalName());
  return -QlnErr::ReadError;
}

int16_t TQlnRelation::RollBackLeftJournal(bool Wait) {
  if (!DataFile->FileSystem) return 0;
  // A journal that may be there is rolled back or the answer is an error:
  // a table read as it stands could hold a dead writer's half change.
  if (const int16_t there = JournalState(); there <= 0) return there;
  if (const int16_t t = TakeWriteToRecover(Wait); t != 0) return t < 0 ? t : int16_t{0};
  int16_t r = JournalState();
  // Another session may have replayed it meanwhile.
  if (r > 0) {
    r = StartRollBack();
    if (r == 0) r = DropJournal();
  }
  if (const int16_t ended = EndWrite(); ended != 0 && r == 0) r = QlnResult::NegatedCode(ended);
  return r;
}

int16_t TQlnRelation::CheckRollBack() {
  if (TQlnRelation* base = JournalOwner(); base != this) return base->CheckRollBack();
  if (derived_) return 0;
  int16_t r = RollBackLeftJournal(true);
  if (inTransaction_) {
    inTransaction_ = false;
    // Not replayed: its journal stays for the next try, and every chain it
    // names stays too; it undoes the transaction's deletions, whose moves
    // count for no session.
    pendingChains_.clear();
    DropMoveBatch();
    // The journal stays for the next try: the transaction's end writes
    // nothing of it.
    QlnResult::Discard(EndWrite(), "the transaction is dropped; its journal stays for the next try");
  }
  return r;
}

}  // namespace QlnRelation
