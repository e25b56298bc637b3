// The session unit: a session's life (opening and closing its database),
// its relation slots and the unit's routines. The other topics of
// TQlnSession live in QlnSession*.cpp.
#include "sessions/QlnSession.h"

#include <cstring>
#include <exception>
#include <limits>

#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "foundation/vlUtils.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "platform/WinKeys.h"
#include "platform/WinPaths.h"
#include "sessions/QlnSessionInternal.h"

namespace QlnSession {

using namespace Internal;

namespace {

// The connection ids a session draws: 1..2147483646. The lock-file login
// refuses 0, so a draw of 0 is drawn again.
uint32_t DrawConnectionId() {
  int32_t id = 0;
  while (id == 0) id = win::Random(std::numeric_limits<int32_t>::max());
  return static_cast<uint32_t>(id);
}

// False for a directory as well as for a path whose attributes cannot be read; Open then goes on
// to its directory check.
bool IsExistingFile(const std::string& path) {
  const uint32_t attributes = win::GetFileAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// --- TQlnSession

TQlnSession::~TQlnSession() {
  // Close leaves the relations in their slots and keeps Services, so both are freed here. Services
  // goes last: without it GetHandle gives 0, and the slots' relation handles are computed from
  // GetHandle.
  QlnResult::Discard(Close(), "a session freed unclosed has no caller left to tell");
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (relations_[i - 1] != nullptr) FreeRelation(i);
  Services.reset();
}

void TQlnSession::SetLocation(const std::string& location) {
  // The location can be set only while there is no Services. An empty one stays empty, which Open
  // takes as a directory database with an empty base directory.
  rtl::Assert(Services == nullptr, kUnit);
  location_ = location.empty() ? location : win::ExpandFileName(location);
}

int16_t TQlnSession::Open(int16_t sessionHandle) {
  // Close does not reset Services, so a session that has been opened once refuses another Open,
  // even after Close.
  if (Services != nullptr) {
    Services->SetLastError(QlnErr::IllegalOperation, "");
    return -QlnErr::IllegalOperation;
  }
  // Everything is built in a local object and becomes Services only at the end. An early return
  // frees it and leaves the session unopened, so Open can be called again.
  auto services = std::make_unique<QlnServices::TQlnServices>(sessionHandle);
  // The callbacks hold this, and the solver gets plain pointers to members of the session. The
  // session must therefore stay in place for as long as its services live.
  services->OnCalcRltnHdl = [this](QlnServices::TQlnRltnIdx rltnIdx) { return CalcRltnHdl(rltnIdx); };
  // The solver first: it fills the variable store's slot for defined
  // variables, which the coder's compile-time runs use.
  auto solver = std::make_unique<QlnSolver::TQlnCoreSolver>(*services, this);
  BuiltIns.HaltSession = [this](bool halt) { Halted = halt; };
  solver->SystemFunctions = &BuiltIns;
  BuiltIns.Next = &TableBuiltIns;
  BuiltIns.FieldToRamText = [this](int32_t table, int32_t column, const std::string& marker, int32_t flag) {
    return TableBuiltIns.FieldToRamText(table, column, marker, flag);
  };
  TableBuiltIns.Tables = this;
  services->Solver = std::move(solver);
  services->Coder = std::make_unique<QlnCoder::TQlnCoreCoder>(*services, this);
  services->OnFindRltnIdx = [this](const std::string& name) { return FindRltnIdx(name); };
  auto lockFileSystem = std::make_unique<vlFileSystem::TvlOSFileSystem>();

  // Three cases: an existing file is opened as a single-file database, a non-empty path that is
  // neither file nor directory fails, and a directory or an empty location gives a directory
  // database.
  if (IsExistingFile(location_)) {
    auto container = std::make_unique<vlCompoundFile::TvlCompoundFile>();
    container->SetFileName(location_);
    container->SetReadOnly(ReadOnly);
    container->SetExclusive(Exclusive);
    try {
      container->Open();
    } catch (const std::exception&) {
      return -QlnErr::FileNotFound;  // the container and the services object go
    }
    services->SetDatabaseType(QlnServices::dbtSingleFile);
    services->SetDataFileSystem(std::move(container));
    // The lock files go into the directory that holds the database file, with its name as prefix.
    // For a database file shop.dat the prefix is "shop.dat.", which keeps the locks of several
    // databases in one directory apart.
    lockFileSystem->SetBaseDirectory(vlUtils::ExtractFilePath(location_));
    services->LockNamePrefix = vlUtils::ExtractFileName(location_) + ".";
  } else if (!location_.empty() && !vlUtils::vlDirectoryExists(location_)) {
    return -QlnErr::FileNotFound;
  } else {
    auto directory = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    directory->SetBaseDirectory(location_);
    services->SetDatabaseType(QlnServices::dbtDbDirectory);
    services->SetDataFileSystem(std::move(directory));
  }
  services->SetLockFileSystem(std::move(lockFileSystem));

  services->ConnectionId = DrawConnectionId();
  services->UserName = std::to_string(services->ConnectionId);
  Services = std::move(services);
  return 0;
}

int16_t TQlnSession::AutoRollBack() {
  int16_t result = 0;
  for (auto& relation : relations_) {
    // A derived relation answers and acts for its base: the base's
    // transaction ends at the first of them.
    if (relation == nullptr || !relation->GetActive() || !relation->InTransaction()) continue;
    // EndTransAktion runs only after a StartRollBack that gave 0. A relation that fails here is
    // passed over, and the loop still reaches the remaining slots.
    if (const int16_t r = relation->StartRollBack(); r != 0) {
      result = r;
      continue;
    }
    result = relation->EndTransAktion();
  }
  return result;
}

int16_t TQlnSession::Close() {
  if (Services == nullptr) return 0;
  NextGeneration(0);
  // FreeHandle counts a slot with an owed reopen as taken, so dropping these entries also releases
  // their slots.
  for (auto& owed : owedReopens_) owed.reset();
  int16_t result = 0;
  int16_t lastError = 0;
  std::string lastErrorText;
  for (auto& relation : relations_) {
    if (relation == nullptr) continue;
    int16_t closed = 0;
    try {
      closed = relation->Close();
    } catch (const std::exception&) {
      // Closing goes on with the next table.
      closed = QlnResult::NegatedCode(3);
      // Set before the test below, so that the name of the failing table's file is part of the
      // error that is saved there.
      Services->SetLastError(QlnErr::WriteError, relation->DataFile->GetFileName());
    }
    // The first failure is the answer; the closes after it keep its last
    // error.
    if (closed < 0 && result == 0) {
      result = closed;
      lastError = Services->LastError;
      lastErrorText = Services->LastErrorText;
    }
  }
  Services->ResetLangDriver();
  // The file systems close after the relations, because a relation may still write to its files
  // while it closes.
  for (auto* fileSystem : {Services->DataFileSystem.get(), Services->LockFileSystem.get()}) {
    if (fileSystem == nullptr) continue;
    try {
      fileSystem->Close();
    } catch (const std::exception&) {
      // Closing goes on: what could not be written is reported by nobody.
    }
  }
  // Puts back the error that belongs to the returned code, since later closes may have replaced
  // it. When every close went well, the last error is left as it stands.
  if (result != 0) {
    Services->LastError = lastError;
    Services->LastErrorText = lastErrorText;
  }
  return result;
}

int16_t TQlnSession::GetHandle() const { return Services != nullptr ? Services->SessionHandle : 0; }

bool TQlnSession::GetIsSingleFile() const {
  return Services != nullptr &&
         dynamic_cast<vlCompoundFile::TvlCompoundFile*>(Services->DataFileSystem.get()) != nullptr;
}

char TQlnSession::GetDecimalChar() const {
  rtl::Assert(Services != nullptr, kUnit);
  return Services->DecimalChar;
}

void TQlnSession::SetDecimalChar(char c) {
  rtl::Assert(Services != nullptr, kUnit);
  Services->DecimalChar = c;
}

int16_t TQlnSession::CalcRltnHdl(QlnServices::TQlnRltnIdx rltnIdx) const {
  return QlnRelation::TRelationList::CalcRltnHdl(GetHandle(), rltnIdx);
}

uint64_t TQlnSession::NowMs() {
  const uint32_t tick = win::GetCoarseTickCount();
  // The unsigned difference stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10 it is
  // 32. Calls must be less than 2^32 ticks apart, or a whole round is lost. The first call only
  // notes the tick and adds nothing.
  if (haveTick_) nowMs_ += static_cast<uint32_t>(tick - lastTick_);
  haveTick_ = true;
  lastTick_ = tick;
  return nowMs_;
}

// A true answer uses up the pass, as it restarts the interval. The first call with SendActive set
// gets true; after that, more than KeepAliveIntervalMs must have gone by, and exactly that much is
// still too soon.
bool TQlnSession::TakeKeepAlivePass() {
  if (Services == nullptr || !Services->SendActive) return false;
  const uint64_t now = NowMs();
  if (lastKeepAlive_.has_value() && now - *lastKeepAlive_ <= KeepAliveIntervalMs) return false;
  lastKeepAlive_ = now;
  return true;
}

bool TQlnSession::UserBreak() const {
  // The flag is only read here, so a requested break keeps answering true until other code clears
  // it.
  if (BreakRequested) return true;
  uint32_t key = 0;
  return win::PeekKeyMessage(key) && key == 'U' && win::IsKeyDown(win::VK_CONTROL);
}

// --- Relation slots

void TQlnSession::SetLastError(int16_t code, const std::string& arg) {
  if (Services != nullptr) Services->SetLastError(code, arg);
}

TQlnRelation* TQlnSession::FieldReference(std::string_view code, TQlnRltnIdx& rltnIdx, uint16_t& column) const {
  TQlnRltnIdx idx = 0;
  uint16_t c = 0;
  if (!QlnToken::SingleField(code, idx, c)) return nullptr;
  TQlnRelation* relation = LiveRelation(idx);
  // Columns count from 1. The two output arguments are written only on success, so a caller's
  // values survive a nullptr answer.
  if (relation == nullptr || c < 1 || c > relation->DataFile->ColumnCount) return nullptr;
  rltnIdx = idx;
  column = c;
  return relation;
}

int32_t TQlnSession::GetRelationCount() const {
  int32_t count = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i)) ++count;
  return count;
}

TQlnRltnIdx TQlnSession::GetMaxRltnIdx() const {
  // Looks only at whether a slot is filled, not at IsValidRltnIdx as GetRelationCount does, so
  // closed relations that still hold their slot count here.
  for (TQlnRltnIdx i = MaxIdx; i >= 1; --i)
    if (relations_[i - 1] != nullptr) return i;
  return 0;
}

TQlnRltnIdxSet TQlnSession::GetCurrentRltnSet() const {
  TQlnRltnIdxSet set = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i)) QlnServices::IncludeRltnIdx(set, i);
  return set;
}

TQlnRltnIdx TQlnSession::OwnIdx(uint16_t rltnHdl) const {
  // Handles above 32767 turn negative in this cast (40000 becomes -25536) and are refused with 0,
  // as is a handle of another session.
  const auto handle = static_cast<int16_t>(rltnHdl);
  if (handle <= 0 || QlnRelation::TRelationList::GetSessionHandle(handle) != GetHandle()) return 0;
  const TQlnRltnIdx i = GetRltnIdx(handle);
  return i <= MaxIdx ? i : 0;
}

int16_t TQlnSession::FreeHandle() const {
  // A session without relation handles has none free.
  if (QlnRelation::DF == nullptr || QlnRelation::DF->GetFreeHandle(GetHandle()) == 0) return 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    const int16_t handle = CalcRltnHdl(i);
    // The lowest slot wins, provided that the global list has no relation under its handle and no
    // reopen is owed to it.
    if (QlnRelation::DF->GetRelation(handle) == nullptr && !owedReopens_[i - 1]) return handle;
  }
  return 0;
}

void TQlnSession::SetRelation(TQlnRltnIdx rltnIdx, std::unique_ptr<TQlnRelation> relation) {
  relation->SetRltnIdx(rltnIdx);
  // The global list gets a plain pointer while the slot owns the relation. It is pointed at the
  // new relation first, because the assignment below frees any relation the slot held before.
  QlnRelation::DF->SetRelation(CalcRltnHdl(rltnIdx), relation.get());
  relations_[rltnIdx - 1] = std::move(relation);
  NextGeneration(rltnIdx);
}

std::unique_ptr<TQlnRelation> TQlnSession::RemoveRelation(TQlnRltnIdx rltnIdx) {
  // The entry is taken out only while it still names this slot's relation, so one that another
  // relation has taken over stays.
  if (QlnRelation::DF != nullptr && QlnRelation::DF->GetRelation(CalcRltnHdl(rltnIdx)) == GetRelation(rltnIdx))
    QlnRelation::DF->RemoveRelation(CalcRltnHdl(rltnIdx));
  // Whoever noted the slot's generation, as a result set does at Open, can tell from the change
  // that its relation is gone.
  NextGeneration(rltnIdx);
  // No column of another table keeps the handle as its relation table,
  // keyword table or linked table: it would lead to whatever table takes
  // the place next. The open that brings the table back links it again.
  const auto handle = static_cast<uint16_t>(CalcRltnHdl(rltnIdx));
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (i == rltnIdx || relations_[i - 1] == nullptr || relations_[i - 1]->DataFile == nullptr) continue;
    TQlnRelation& other = *relations_[i - 1];
    for (QlnDataFile::TColumnDefinition& column : other.DataFile->Columns) {
      if (column.DataType == QlnDataFile::ctRelation) {
        // When handle 5 goes, a column with the pair (5, 7) becomes (0, 0), while one with (7, 5)
        // keeps its first link and becomes (7, 0).
        if (column.LinkRltnHdl == handle) column.LinkRltnHdl = column.LinkData1 = 0;
        if (column.LinkData1 == handle) column.LinkData1 = 0;
      } else if (column.DataType == QlnDataFile::ctLink && column.LinkRltnHdl == handle) {
        column.LinkRltnHdl = 0;
      }
    }
    QlnServices::ExcludeRltnIdx(other.LinkedRltns, rltnIdx);
  }
  // The caller now owns the relation and the slot is null. Dropping the returned pointer frees it.
  return std::move(relations_[rltnIdx - 1]);
}

// --- The unit

void SetPrimFile(int16_t rltnHdl) {
  // An unusable handle is ignored silently here, whereas ChangeFile answers it with an error code.
  if (rltnHdl <= 0 || Sessions == nullptr) return;
  const int16_t handle = QlnRelation::TRelationList::GetSessionHandle(rltnHdl);
  if (!Sessions->ExistsSessionHdl(handle)) return;
  Sessions->GetSession(handle)->SetFileNo(rltnHdl);
}

int16_t ChangeFile(int16_t rltnHdl) {
  const int16_t handle = rltnHdl > 0 ? QlnRelation::TRelationList::GetSessionHandle(rltnHdl) : 0;
  if (Sessions == nullptr || !Sessions->ExistsSessionHdl(handle)) return -QlnErr::RelationHandleUsed;
  return Sessions->GetSession(handle)->ChangeFile(rltnHdl);
}

void Initialization() {
  // Seeds the random numbers before a session can exist, since Open draws its connection id from
  // them.
  win::Randomize();
  Sessions = new TSessionList();
  QlnTableBuiltIns::SetRecord = DoSetRecord;
}

void Finalization() {
  // Undoes Initialization in reverse order. Setting Sessions to nullptr makes later calls of
  // SetPrimFile and ChangeFile return early instead of using the deleted list.
  QlnTableBuiltIns::SetRecord = nullptr;
  delete Sessions;
  Sessions = nullptr;
}
}  // namespace QlnSession
