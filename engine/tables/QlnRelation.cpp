// The relation unit: the process-wide relation handle table, the relation's
// life (creation, opening, closing, renaming, emptying) and its files.
// The other topics of TQlnRelation live in QlnRelation*.cpp.
#include "tables/QlnRelation.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/vlUtils.h"
#include "platform/RtlFormat.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// ---------------------------------------------------------------------------
// Relation handles

TRelationList* DF = nullptr;
TSetDirtyBrowsersProc SetDirtyBrowsers;
TReplaceMarksProc ReplaceMarks;
TRelationEmptiedProc RelationEmptied;
TRelationHooks Hooks;

namespace {
int loadCounter = 0;
bool InSlots(int16_t handle) { return handle >= 1 && handle <= MaxRelationHandles; }
// A relation needs a session with both file systems.
vlFileSystem::TvlFileSystem* LockFileSystemOf(QlnServices::TQlnServices* services) {
  rtl::Assert(services != nullptr && services->LockFileSystem && services->DataFileSystem, Unit,
              "Relation without the session's file systems");
  return services->LockFileSystem.get();
}
}  // namespace

void Initialization() {
  if (loadCounter-- == 0) DF = new TRelationList;
  // Every table the key routines are given is a relation.
  Qln00::LinkedRecNo = [](Qln00::TKeyTable& Table, uint16_t FieldNo, int32_t L) {
    return TQlnRelation::LinkedRecordNumber(static_cast<TQlnRelation&>(Table), FieldNo, L);
  };
  Qln00::LinkedKeyText = TQlnRelation::LinkedKeyText;
  // The table's full-text definitions come from its list file; a table
  // opened again (Rename) reads them anew.
  Hooks.LoadFullTextFile = [](TQlnRelation& relation) {
    relation.FullTextIndexes->Clear();
    return relation.FullTextIndexes->LoadFullTextFile(*relation.DataFile->FileSystem,
                                                      relation.DataFile->GetFileName());
  };
}

void Finalization() {
  if (++loadCounter == 0) {
    delete DF;
    DF = nullptr;
  }
}

int16_t TRelationList::CalcRltnHdl(int16_t SessionHandle, TQlnRltnIdx RltnIdx) {
  return static_cast<int16_t>(static_cast<uint16_t>((SessionHandle - 1) * 256 + RltnIdx));
}

int16_t TRelationList::GetFreeHandle(int16_t SessionHandle) const {
  if (SessionHandle < 1 || SessionHandle > MaxSessionHandle) return 0;
  for (TQlnRltnIdx i = 1; i <= MaxRltnIdx; ++i) {
    int16_t handle = CalcRltnHdl(SessionHandle, i);
    if (slots_[handle] == nullptr) return handle;
  }
  return 0;
}

TQlnRelation* TRelationList::GetRelation(int16_t Handle) const { return InSlots(Handle) ? slots_[Handle] : nullptr; }

TQlnRelation* TRelationList::GetSessionRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const {
  return GetRelation(CalcRltnHdl(SessionHandle, RltnIdx));
}

bool TRelationList::SetRelation(int16_t Handle, TQlnRelation* Relation) {
  if (!InSlots(Handle)) return false;
  slots_[Handle] = Relation;
  return true;
}

void TRelationList::RemoveRelation(int16_t Handle) {
  if (InSlots(Handle)) slots_[Handle] = nullptr;
}

bool TRelationList::IsValidRltnHdl(int16_t Handle) const {
  if (!InSlots(Handle)) return false;
  const TQlnRelation* relation = slots_[Handle];
  return relation != nullptr && relation->GetActive();
}

bool TRelationList::IsValidRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const {
  return IsValidRltnHdl(CalcRltnHdl(SessionHandle, RltnIdx));
}

int16_t GetBaseRltn(int16_t Handle) {
  // A chain longer than the table has slots is a loop: stop there.
  for (int steps = 0; DF != nullptr && steps < MaxRelationHandles; ++steps) {
    const TQlnRelation* relation = DF->GetRelation(Handle);
    if (relation == nullptr || relation->BaseRltn < 1) break;
    Handle = relation->BaseRltn;
  }
  return Handle;
}

bool ValidAccess(int16_t Handle, uint16_t Field) {
  if (DF == nullptr || !DF->IsValidRltnHdl(Handle)) return false;
  return Field >= 1 && Field <= DF->GetRelation(Handle)->DataFile->ColumnCount;
}

// ---------------------------------------------------------------------------
// The relation: creation

TQlnRelation::TQlnRelation(QlnServices::TQlnServices* services)
    : TKeyTable(services, std::make_unique<TQlnDataFile>()),
      FullTextIndexes(std::make_shared<QlnFTIndex::TFullTextIndexes>()),
      MemoFile(std::make_shared<QlnBlobFile::TQlnMemoFile>()),
      BlobFile(std::make_shared<QlnBlobFile::TQlnBlobFile>()),
      LockFile(std::make_shared<QlnNet::TQlnLockFile>(LockFileSystemOf(services))) {
  InstallLockFileCallbacks();
}

TQlnRelation::TQlnRelation(const TQlnRelation& Source, int16_t Level, QlnServices::TQlnServices* services)
    : TKeyTable(services, std::make_unique<TQlnDataFile>(*Source.DataFile, Level < 1 || Level > 3
                                                                                ? Source.DataFile->Level
                                                                                : Level)),
      FullTextIndexes(std::make_shared<QlnFTIndex::TFullTextIndexes>()),
      MemoFile(std::make_shared<QlnBlobFile::TQlnMemoFile>()),
      BlobFile(std::make_shared<QlnBlobFile::TQlnBlobFile>()),
      LockFile(std::make_shared<QlnNet::TQlnLockFile>(LockFileSystemOf(services))) {
  IdIndex = Source.IdIndex;
  SysIndexCount = Source.SysIndexCount;
  LinkActive = Source.LinkActive;
  LinkVector = Source.LinkVector;
  AccessKind = Source.AccessKind;
  IdIndexOption = Source.IdIndexOption;
  BaseRltn = Source.BaseRltn;
  MemoFile->Assign(*Source.MemoFile);
  BlobFile->Assign(*Source.BlobFile);
  IndexCount = DataFile->HasAutoInc ? 2 : 0;
  for (int i = DataFile->HasAutoInc ? 0 : 1; i <= IndexCount; ++i) {
    IndexNames[i] = Source.IndexNames[i];
    if (Source.IndexFiles[i]) {
      IndexFiles[i] = std::make_shared<Qln00::TIndexFile>(*Source.IndexFiles[i], Services->DataFileSystem.get());
      IndexFiles[i]->BTree->JoinAllowance(PageAllowance);
    }
  }
  HasLinks = Source.HasLinks;
  IsRelTable = Source.IsRelTable;
  LinkedRltns = Source.LinkedRltns;
  IDInfos = Source.IDInfos;
  IDInfoPos = Source.IDInfoPos;
  OpenMode = Source.OpenMode;
  TempResult = Source.TempResult;
  Journal = Source.Journal;
  inTransaction_ = Source.inTransaction_;
}

TQlnRelation::TQlnRelation(TQlnRelation& Base, QlnServices::TQlnServices* services)
    : TKeyTable(services, std::make_unique<TQlnDataFile>()),
      FullTextIndexes(Base.FullTextIndexes),
      MemoFile(Base.MemoFile),
      BlobFile(Base.BlobFile),
      LockFile(Base.LockFile),
      derived_(true) {
  BaseRltn = Base.GetRltnHdl();
  CurIndex = Base.CurIndex;
  LinkIndex = Base.LinkIndex;
  SysIndexCount = Base.SysIndexCount;
  LinkVector = Base.LinkVector;
  IdIndexOption = Base.IdIndexOption;
  AccessKind = Base.AccessKind == MarkZgr ? NummerZgr : Base.AccessKind;
  IndexCount = Base.IndexCount;
  IndexNames = Base.IndexNames;
  IndexFiles = Base.IndexFiles;
  PageAllowance = Base.PageAllowance;
  Journal = Base.Journal;
  KeyBuffer = Base.KeyBuffer;
  OpenMode = Base.OpenMode;
  HasLinks = Base.HasLinks;
  IsRelTable = Base.IsRelTable;
  LinkedRltns = Base.LinkedRltns;
  IDInfos = Base.IDInfos;
  IDInfoPos = Base.IDInfoPos;
}

void TQlnRelation::FollowBase(TQlnRelation& Base) {
  rtl::Assert(derived_ && !Base.derived_ && DataFile->IsView, Unit, "FollowBase of a relation that is no view");
  // The slots of its own temporary indexes, highest first, with their keys.
  std::vector<std::pair<int, QlnDataFile::TIndexVector>> own;
  for (int slot = IndexCount; slot >= 1; --slot) {
    const auto at = static_cast<size_t>(slot);
    if (IndexFiles[at] == nullptr || !IsTempIndexName(IndexNames[at]) || IndexFiles[at] == Base.IndexFiles[at])
      continue;
    QlnDataFile::TIndexVector vector{};
    if (IndexVectorOf(static_cast<uint8_t>(slot), vector)) own.emplace_back(slot, vector);
    DeleteIndex(slot);
  }
  DataFile->FollowSource(*Base.DataFile);
  // Made again lowest first: each takes the slot it had. One that cannot
  // be made is missing, as at the first use (the join then says so).
  for (auto it = own.rbegin(); it != own.rend(); ++it)
    QlnResult::Discard(IndexNummer(it->second, true, true), "a missing index is found missing by its user");
}

TQlnRelation::~TQlnRelation() {
  // Left inside its write access: the records it gathered go out (after
  // their journal entries), and the data file, which views may share,
  // calls back into this object no more.
  QlnResult::Discard(EndGathering(), "destroyed without a close: no caller to tell, the next open counts the file");
  LetCommitsPass();
  // A derived relation may keep the shared lock file alive: it must not
  // call back into this object any more.
  if (!derived_ && LockFile) {
    LockFile->OnRegisterLock = nullptr;
    LockFile->OnUnregisterLock = nullptr;
    LockFile->OnUpdate = nullptr;
    LockFile->OnSendFiles = nullptr;
    LockFile->OnError = nullptr;
    LockFile->OnCheckRollback = nullptr;
  }
  QlnMarks::DeleteMarks(Marks);
}

void TQlnRelation::InstallLockFileCallbacks() {
  LockFile->OnRegisterLock = [this](bool forWrite) { RegisterLock(forWrite); };
  LockFile->OnUnregisterLock = [this](bool forWrite) { UnregisterLock(forWrite); };
  LockFile->OnUpdate = [this](int32_t counter, int32_t records, uint16_t indexes) {
    UpdateFile(counter, records, indexes);
  };
  LockFile->OnSendFiles = [this] { LockSendFiles(); };
  LockFile->OnError = [this](int16_t code, const std::string& text) { Error(code, text); };
  LockFile->OnCheckRollback = [this]() -> int16_t { return CheckDeadSession(); };
}

int16_t TQlnRelation::GetRltnHdl() const { return TRelationList::CalcRltnHdl(Services->SessionHandle, RltnIdx); }

void TQlnRelation::Error(int16_t Code, const std::string& Description) {
  Services->SetLastError(QlnResult::ErrorNumber(Code), Description);
}

void TQlnRelation::ForgetIDInfos() {
  // Nothing kept since the last time (entries are kept from position 1 on).
  if (IDInfoPos == 0) return;
  for (TIDInfo& info : IDInfos) info = TIDInfo{};
  IDInfoPos = 0;
}

// ---------------------------------------------------------------------------
// Files

void TQlnRelation::DetermineDataFileSystem() {
  std::string dir = vlUtils::ExcludeTrailingPathDelimiter(DataFile->Directory);
  vlFileSystem::TvlFileSystem* fs = dir.empty() ? Services->DataFileSystem.get() : Services->LockFileSystem.get();
  if (!DataFile->GetIsOpen()) DataFile->SetFileSystem(fs);
  if (!derived_) {
    if (!MemoFile->IsOpen()) MemoFile->SetFileSystem(fs);
    if (!BlobFile->IsOpen()) BlobFile->SetFileSystem(fs);
  }
  DataFile->SetFileName(Services->DataFileSystem->ExpandFileName(DataFile->GetFileName()));
}

std::string TQlnRelation::GetPhysicalDirectory() {
  if (Services->DatabaseType == QlnServices::dbtDbDirectory) return DataFile->Directory;
  return vlUtils::IncludeTrailingPathDelimiter(Services->LockFileSystem->BaseDirectory());
}

int16_t TQlnRelation::NewMemoFile() {
  MemoFile->FileName = WithExt(*DataFile, MmoExt);
  MemoFile->Mode = DataFile->FileMode;
  MemoFile->Key = static_cast<int32_t>(DataFile->Key);
  return MemoFile->NewFile();
}

int16_t TQlnRelation::NewBlobFile() {
  BlobFile->FileName = WithExt(*DataFile, BlbExt);
  BlobFile->Mode = DataFile->FileMode;
  BlobFile->Key = static_cast<int32_t>(DataFile->Key);
  BlobFile->SetBlockSize(Services->BlobBlockSize);
  return BlobFile->NewFile();
}

int16_t TQlnRelation::NewFile() {
  DetermineDataFileSystem();
  DataFile->FileMode = win::fmOpenReadWrite | win::fmShareExclusive;
  LockFile->NetMode = false;
  NormIndFiles();
  const bool hasMemo = DataFile->HasMemo;
  const bool hasBlob = DataFile->HasBlob;
  int16_t r = DataFile->NewFile();
  if (r != 0) {
    QlnResult::Discard(DataFile->Close(), QlnResult::EarlierFailure);
    Error(r, DataFile->GetFileName());
    return r;
  }
  if ((r = DataFile->Close()) != 0) {
    Error(r, DataFile->GetFileName());
    return r;
  }
  CreateSystemIndexes();
  if (hasMemo && (r = NewMemoFile()) != 0) return r;
  if (hasBlob && (r = NewBlobFile()) != 0) return r;
  return 0;
}

int16_t TQlnRelation::LogIn() {
  const std::string dir = GetPhysicalDirectory();
  if (QlnString::InPath(Services->LocalPaths, dir, false, false)) {
    LockFile->LocalMode = true;
    return 0;
  }
  bool shared = true;
  if (OpenMode & 0x100) shared = QlnString::InPath(Services->NetPaths, dir, true, QlnString::IsNet(dir));
  // Inside a container the data file's exclusive sharing keeps out only
  // this process: an exclusive open there logs in and holds the table in
  // the lock file for as long as it is open, once no session of any
  // process has it open.
  const bool lookForUsers = !shared && Services->DatabaseType == QlnServices::dbtSingleFile;
  LockFile->NetMode = shared || lookForUsers;
  if (!LockFile->NetMode) return 0;
  if (Services->ConnectionId == 0) {
    Error(QlnErr::InvalidConnectionId, "");
    LockFile->NetMode = false;
    return 107;
  }
  if (Services->UserName.empty()) Services->UserName = "Conn" + std::to_string(1 + win::Random(999));
  int16_t r = LockFile->LogIn(Services->LockFilePath(dir, DataFile->FileName), IsRelTable, Services->ConnectionId,
                              Services->UserName.substr(0, 12));
  if (r != 0) return QlnResult::ErrorNumber(r);
  // The holder's own reads and writes need no lock-file work: it stays
  // logged in with NetMode false. A shared opener leaves at once while
  // another process holds the table.
  r = lookForUsers ? LockFile->HoldExclusive() : LockFile->RefuseExclusiveHolder();
  if (r == 0) {
    LockFile->NetMode = shared;
    return 0;
  }
  QlnResult::Discard(LockFile->LogOut(), "a session that stays logged in counts as live only while its process runs");
  LockFile->NetMode = false;
  return QlnResult::ErrorNumber(r);
}

bool TQlnRelation::TakeIndexNames() {
  for (const std::string& name : DataFile->IndexNames)
    if (!Qln00::IsSafeIndexName(name)) return false;
  IndexCount = 0;
  for (const std::string& name : DataFile->IndexNames) {
    if (IndexCount >= 15) break;
    IndexNames[++IndexCount] = name.substr(0, 44);
  }
  return true;
}

int16_t TQlnRelation::CloseMemoAndBlob() {
  const int16_t memo = MemoFile->IsOpen() ? MemoFile->Close() : int16_t{0};
  const int16_t blob = BlobFile->IsOpen() ? BlobFile->Close() : int16_t{0};
  return memo != 0 ? memo : blob;
}

void TQlnRelation::FailOpen(int16_t code, const std::string& text, bool readLocked) {
  QlnResult::Discard(CloseMemoAndBlob(), QlnResult::EarlierFailure);
  EntladeIndex(false);
  for (std::string& name : IndexNames) name.clear();
  IndexCount = 0;
  QlnResult::Discard(DataFile->Close(), QlnResult::EarlierFailure);
  if (readLocked) QlnResult::Discard(LockFile->EndRead(), QlnNet::ReleaseOwed);
  if (LockFile->NetStream) LockFile->LogOut();
  LockFile->NetMode = false;
  LockFile->CheckUpdates = true;
  Error(code, text);
}

int16_t TQlnRelation::Open() {
  rtl::Assert(!derived_ && !GetActive(), Unit, "Open of a derived or open relation");
  DetermineDataFileSystem();
  const bool writeAsked = (OpenMode & 0x0F) != 0;
  uint8_t mode = writeAsked ? win::fmOpenReadWrite | win::fmShareDenyNone : win::fmOpenRead | win::fmShareDenyNone;
  const std::string name = DataFile->GetFileName();
  switch (DataFile->FileSystem->FileState(name)) {
    case vlFileSystem::TvlFileState::Present: break;
    case vlFileSystem::TvlFileState::Absent:
      Error(QlnErr::FileNotFound, name);
      return -QlnErr::FileNotFound;
    case vlFileSystem::TvlFileState::Failed:
      Error(QlnErr::ReadError, name);
      return -QlnErr::ReadError;
  }
  // A wrong password is found before the login, which would change the
  // lock file.
  if (Password) {
    DataFile->FileMode = win::fmOpenRead | win::fmShareDenyNone;
    DataFile->ExpectedPassword = Password;
    const int16_t r = DataFile->Open();
    QlnResult::Discard(DataFile->Close(), QlnResult::ReadOnlyClose);
    if (r == -QlnErr::WrongKey) {
      Error(r, name);
      return r;
    }
  }
  LockFile->CheckUpdates = false;
  LockFile->LocalMode = false;
  deadWriterFound_ = false;
  if (int16_t r = LogIn(); r != 0) {
    static constexpr struct {
      int16_t login, code;
    } map[] = {{5, -QlnErr::NoWriteAccess},
               {QlnErr::InvalidConnectionId, -QlnErr::InvalidConnectionId},
               {6, -QlnErr::LockingError},
               {7, -QlnErr::NoCreatePermission},
               {8, -QlnErr::NoReadPermission},
               {QlnErr::WriteError, -QlnErr::WriteError},
               {QlnErr::TableInUse, -QlnErr::TableInUse}};
    int16_t code = -QlnErr::LoginError;
    for (const auto& m : map)
      if (m.login == r) code = m.code;
    LockFile->CheckUpdates = true;
    Error(code, name);
    return code;
  }
  if (!LockFile->NetMode)
    mode = !writeAsked || LockFile->LocalMode ? win::fmOpenRead | win::fmShareDenyNone
                                              : win::fmOpenReadWrite | win::fmShareExclusive;
  if (int16_t r = LockFile->WaitRead(); r != 0) {
    FailOpen(r, name, false);
    return r;
  }
  auto fail = [&](int16_t code, const std::string& text) {
    FailOpen(code, text, true);
    return code;
  };
  DataFile->FileMode = mode;
  DataFile->ExpectedPassword = Password;
  if (int16_t r = DataFile->Open(); r != 0) return fail(r, name);
  if (int16_t r = Services->LoadLangDriver(DataFile->LangDriver.Str()); r < 0) return fail(r, "");
  // Memo references of the old short form never get here: the data file
  // refuses them as a damaged header.
  AccessKind = NummerZgr;
  countChanged_ = flushPending_ = false;
  if (!TakeIndexNames()) return fail(-QlnErr::ReadError, name);
  IdIndex = IndexCount != 0 ? 1 : 0;
  TakeIndexObjects(1);
  NormIndFiles();
  if (DataFile->HasMemo) {
    MemoFile->FileName = WithExt(*DataFile, MmoExt);
    MemoFile->Mode = mode;
    MemoFile->Key = static_cast<int32_t>(DataFile->Key);
    if (MemoFile->Open() != 0) return fail(-QlnErr::CannotOpenMemoFile, MemoFile->FileName);
  }
  if (DataFile->HasBlob) {
    BlobFile->FileName = WithExt(*DataFile, BlbExt);
    BlobFile->Mode = mode;
    BlobFile->Key = static_cast<int32_t>(DataFile->Key);
    if (BlobFile->Open() != 0) return fail(-QlnErr::CannotOpenMemo, BlobFile->FileName);
  }
  LadeIndex();
  if (Hooks.LoadFullTextFile)
    if (int16_t r = Hooks.LoadFullTextFile(*this); r != 0) return fail(QlnResult::NegatedCode(r), "");
  // A dead writer that a liveness pass of this open found is put right as
  // a session that has the table open puts it right; else a journal left
  // behind is replayed.
  const bool deadWriter = std::exchange(deadWriterFound_, false);
  if ((deadWriter ? RecoverDeadWriter(true) : CheckRollBack()) != 0) return fail(-QlnErr::CannotOpenTable, "");
  // The counts the lock file holds are the last writer's, which the header
  // read here matches; a peer that reads them stale reads the header too.
  QlnResult::Discard(FlushNet(), "the lock file keeps the last writer's counts");
  QlnResult::Discard(LockFile->EndRead(), QlnNet::ReleaseOwed);
  LockFile->CheckUpdates = true;
  return 0;
}

int16_t TQlnRelation::FlushNet() {
  flushPending_ = false;
  return LockFile ? LockFile->FlushNet(DataFile->RecCount, static_cast<int16_t>(IndexCount)) : 0;
}

bool TQlnRelation::DropIndexes(bool derivedClose) {
  bool removed = false;
  for (int i = 1; i <= IndexCount;) {
    const std::string& name = IndexNames[i];
    // A damaged user index stays, file and name: its name is the only
    // place the table keeps it, and its file may still hold the
    // definition that a rebuild needs. It answers as damaged until it is
    // deleted or made again.
    bool drop = derivedClose ? QlnFile::TestExt(name, std::string(TmpExt)) : IsTempIndexName(name);
    if (!drop) {
      ++i;
      continue;
    }
    if (Qln00::TIndexFile* file = IndexAt(i)) file->Schliesse_Index(!derivedClose);
    DataFile->DeleteIndexName(static_cast<uint8_t>(i));
    DeleteIndex(i);
    removed = true;
  }
  return removed;
}

int16_t TQlnRelation::Close() {
  // Closed inside its own write access: the file system commits again on
  // its own.
  LetCommitsPass();
  if (derived_) {
    // Closed inside its own write access: what it gathered goes out now.
    const int16_t gathered = EndGathering();
    if (gathered != 0) Error(QlnErr::WriteError, DataFile->GetFileName());
    DropIndexes(true);
    QlnMarks::DeleteMarks(Marks);
    const int16_t closed = DataFile->Close();
    return gathered != 0 ? int16_t{-QlnErr::WriteError} : closed;
  }
  if (!GetActive()) return 0;
  const bool send = Services->SendActive;
  Services->SendActive = false;
  LockFile->IncWaiters();
  int16_t ended = 0;
  if (LockFile->Check1Write()) {
    // Replacements of a write access still open are settled while the
    // indexes are there to take their keys.
    SettleReplacements();
    LeaveJournal();
    const bool canWrite = (DataFile->FileMode & 3) != 0;
    if (DropIndexes(false) && canWrite) DataFile->WriteIndexNames();
    // Only a relation that changed the record count cuts the file: opening
    // and closing never changes a file's bytes. An open transaction, or a
    // journal left behind, keeps the records the journal may bring back.
    if (canWrite && countChanged_ && !inTransaction_ && DataFile->DoGetFileSize() == 0 &&
        DataFile->FileSystem->FileState(JournalName()) == vlFileSystem::TvlFileState::Absent)
      // Records it keeps back stay kept for EndWrite, which answers for
      // them; the header counts what the table holds, and no reader reads
      // past the count.
      QlnResult::Discard(DataFile->Truncate(), "bytes past the count are read by no one; the next cut takes them");
    // The index pages a session that is alone on the table keeps cached
    // (the end of a write access writes them only for other processes) go
    // out with their headers before the files close: else the next open
    // finds the key counts stale and builds every changed index anew.
    const bool indexesWritten = !canWrite || WriteChangedIndexes();
    ended = EndWrite();
    if (!indexesWritten && ended == 0) ended = QlnErr::WriteError;
  } else {
    LockFile->DecWaiters();
    LeaveJournal();
  }
  // Closed inside its own write access: what it gathered goes out now.
  const int16_t gathered = EndGathering();
  if (gathered != 0) {
    Error(QlnErr::WriteError, DataFile->GetFileName());
    if (ended == 0) ended = QlnErr::WriteError;
  }
  const int16_t memoAndBlob = CloseMemoAndBlob();
  EntladeIndex(false);
  ForgetIDInfos();
  int16_t r = DataFile->Close();
  if (LockFile->NetStream) LockFile->LogOut();
  countChanged_ = flushPending_ = false;
  Services->SendActive = send;
  if (r == 0 && ended != 0) r = QlnResult::NegatedCode(ended);
  return r != 0 ? r : memoAndBlob;
}

int16_t TQlnRelation::Rename(const std::string& NewName) {
  // The table's structure tells which files it has: a closed table is
  // opened first.
  if (!GetActive())
    if (int16_t r = Open(); r != 0) return r;
  std::string dir, oldName, oldExt, newDir, newName, newExt;
  QlnFile::FSplit(DataFile->GetFileName(), dir, oldName, oldExt);
  QlnFile::FSplit(NewName, newDir, newName, newExt);
  if (newExt.empty()) newExt = oldExt;
  if (newDir.empty()) newDir = dir;
  const bool moving = QlnString::StrCmpIAnsi(newDir, dir) != 0;
  // The user indexes lie beside the data file under names of their own:
  // they keep their names and follow the table into a new directory.
  std::vector<std::string> userIndexes;
  if (moving)
    for (const std::string& name : DataFile->IndexNames)
      if (IsUserIndexName(name)) userIndexes.push_back(name);
  const std::string oldFull = DataFile->GetFileName();
  // A close that failed to commit is the answer once the table is open
  // again under its new name.
  const int16_t closed = Close();
  const bool hasAuto = DataFile->HasAutoInc, hasMemo = DataFile->HasMemo, hasBlob = DataFile->HasBlob;
  const int level = DataFile->Level;
  const int indexFiles = hasAuto ? IndexCount - 1 : IndexCount;
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;

  // Every file of the table as (old name, new name).
  std::vector<std::pair<std::string, std::string>> files;
  auto add = [&](const std::string& oldFile, const std::string& newFile) { files.emplace_back(oldFile, newFile); };
  add(dir + oldName + oldExt, newDir + newName + newExt);
  for (std::string_view ext : {QlnDataFile::DatExt, QlnDataFile::RelExt, QlnDataFile::CinExt})
    if (!QlnFile::TestExt(oldExt, std::string(ext))) add(dir + oldName + std::string(ext), newDir + newName + std::string(ext));
  auto indexFile = [&](const std::string& in, const std::string& table, const std::string& ext) {
    std::string result;
    if (level < 2) QlnFile::MakeOldIndexFileName(in, table, ext, result);
    else result = in + table.substr(0, 44) + ext;
    return result;
  };
  if (hasAuto)
    for (std::string_view ext : {InrExt, IdExt})
      add(indexFile(dir, oldName, std::string(ext)), indexFile(newDir, newName, std::string(ext)));
  if (hasMemo) add(dir + oldName + std::string(MmoExt), newDir + newName + std::string(MmoExt));
  if (hasBlob) add(dir + oldName + std::string(BlbExt), newDir + newName + std::string(BlbExt));
  for (int i = 1; i <= indexFiles; ++i) {
    std::string ext = ".in" + std::string(1, static_cast<char>(48 + i));
    add(indexFile(dir, oldName, ext), indexFile(newDir, newName, ext));
  }
  for (const std::string& name : userIndexes) add(dir + name, newDir + name);

  std::vector<size_t> done;
  int16_t result = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    const vlFileSystem::TvlFileState there = fs->FileState(files[k].first);
    if (there == vlFileSystem::TvlFileState::Absent) continue;
    // A file that may be there and is not renamed would stay behind under
    // the old name, lost to the table.
    if (there == vlFileSystem::TvlFileState::Failed || !fs->RenameFile(files[k].first, files[k].second)) {
      // Put back what was renamed; the table keeps its old name.
      for (auto it = done.rbegin(); it != done.rend(); ++it) fs->RenameFile(files[*it].second, files[*it].first);
      Error(there == vlFileSystem::TvlFileState::Failed ? QlnErr::ReadError : QlnErr::WriteError, files[k].first);
      result = there == vlFileSystem::TvlFileState::Failed ? -QlnErr::ReadError : -QlnErr::WriteError;
      break;
    }
    done.push_back(k);
  }
  DataFile->SetFileName(result == 0 ? newDir + newName + newExt : oldFull);
  int16_t opened = Open();
  // The system indexes are named after the table: the header's names
  // follow the files.
  if (opened == 0 && (DataFile->FileMode & 3) != 0 && result == 0) result = WriteIndNames();
  if (result == 0) result = opened;
  return result != 0 ? result : closed;
}

bool TQlnRelation::Empty() {
  if (DataFile->RecCount == 0) return true;
  if (AccessKind == MarkZgr) return Marks.Count == 0;
  if (AccessKind == IndexZgr && (RangeStart || RangeEnd)) {
    const TKeyBuffer saved = KeyBuffer;
    int16_t code = 0;
    ErsteRecNr(true, code);
    KeyBuffer = saved;
    return code != 0;
  }
  return false;
}

int16_t TQlnRelation::ClearDat(TClearUsers users) {
  LockFile->IncWaiters();
  if (!(users == TClearUsers::OnlyUser ? Check1Write() : CheckWrite())) {
    LockFile->DecWaiters();
    // A lock file that could not be written said so (CheckWrite).
    LockRefused();
    return QlnErr::TableInUse;
  }
  // A neutral deletion entry does not fit an empty table.
  if (int16_t r = ForgetNeutralDeletion(); r != 0) {
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    return QlnResult::ErrorNumber(r);
  }
  // Nothing is emptied until the header's record count is 0: a failure
  // there keeps every record. From then on every step runs; the first
  // failure is the answer, as the positive engine error number that every
  // change of records answers. The memo and blob files are emptied in
  // place, so that a failed step leaves them openable.
  const int32_t records = DataFile->RecCount;
  DataFile->RecCount = 0;
  if (const int16_t r = DataFile->DoPutFileSize(); r != 0) {
    DataFile->RecCount = records;
    QlnResult::Discard(EndWrite(), QlnResult::EarlierFailure);
    const int16_t error = QlnResult::ErrorNumber(r);
    Error(error, DataFile->GetFileName());
    return error;
  }
  RecordCountChanged();
  int16_t result = 0;
  auto step = [&](int16_t code) {
    if (result == 0 && code < 0) result = static_cast<int16_t>(-code);
  };
  step(RegenIndex(nullptr));
  DataFile->NextAutoNumber = 1;
  if (DataFile->HasMemo) step(MemoFile->Clear(QlnBlobFile::MemoBlockSize));
  if (DataFile->HasBlob) step(BlobFile->Clear(Services->BlobBlockSize));
  if (RelationEmptied) RelationEmptied(GetRltnHdl());
  ForgetIDInfos();
  if (DataFile->HasAutoInc) step(DataFile->DoPutRecordId(DataFile->NextAutoNumber));
  step(DataFile->Truncate());
  DataFile->ClrCache();
  // An access that could not be committed (the container undid it) emptied
  // nothing: error 3, as every change of records answers a failed write.
  if (const int16_t ended = EndWrite(); ended != 0 && result == 0) result = ended;
  if (SetDirtyBrowsersProc) SetDirtyBrowsersProc(Services->SessionHandle, RltnIdx, 0);
  if (result != 0) Error(result, DataFile->GetFileName());
  return result;
}

}  // namespace QlnRelation
