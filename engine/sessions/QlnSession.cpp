#include "QlnSession.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnStack.h"
#include "foundation/QlnString.h"
#include "foundation/QlnText.h"
#include "foundation/QlnTools.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnBTree.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "foundation/vlUtils.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"
#include "platform/WinFiles.h"

namespace QlnSession {

namespace {

constexpr const char* kUnit = "QlnSession";

// The connection ids a session draws: 1..2147483646. The lock-file login
// refuses 0, so a draw of 0 is drawn again.
uint32_t DrawConnectionId() {
  int32_t id = 0;
  while (id == 0) id = win::Random(std::numeric_limits<int32_t>::max());
  return static_cast<uint32_t>(id);
}

using QlnDataFile::TIndexVector;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

constexpr TQlnRltnIdx MaxIdx = QlnRelation::MaxRltnIdx;

bool InSet(TQlnRltnIdx i, TQlnRltnIdxSet set) { return QlnServices::InSetRltnIdx(i, set); }
TQlnRltnIdxSet Bit(TQlnRltnIdx i) { return QlnServices::MakeRltnIdxSetFromIdx(i); }

// Key description of one part: column, size and kind.
TIndexVector OnePartKey(uint16_t column, uint16_t size, uint8_t kind) {
  TIndexVector key{};
  Qln00::SetPart(key, 0, {column, size, kind});
  return key;
}

bool SameName(const std::string& a, const std::string& b) { return QlnString::ToUpper(a) == QlnString::ToUpper(b); }

bool IsExistingFile(const std::string& path) {
  const uint32_t attributes = win::GetFileAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// --- TQlnSession

TQlnSession::~TQlnSession() {
  Close();
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (relations_[i - 1] != nullptr) FreeRelation(i);
  Services.reset();
}

void TQlnSession::SetLocation(const std::string& location) {
  rtl::Assert(Services == nullptr, kUnit);
  location_ = location;
}

int16_t TQlnSession::Open(int16_t sessionHandle) {
  if (Services != nullptr) {
    Services->SetLastError(-ErrSessionAlreadyOpen, "");
    return ErrSessionAlreadyOpen;
  }
  auto services = std::make_unique<QlnServices::TQlnServices>(sessionHandle);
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

  if (IsExistingFile(location_)) {
    auto container = std::make_unique<vlCompoundFile::TvlCompoundFile>();
    container->SetFileName(location_);
    container->SetReadOnly(ReadOnly);
    container->SetExclusive(Exclusive);
    try {
      container->Open();
    } catch (const std::exception&) {
      return ErrCannotOpenDatabase;  // the container and the services object go
    }
    services->SetDatabaseType(QlnServices::dbtSingleFile);
    services->SetDataFileSystem(std::move(container));
    lockFileSystem->SetBaseDirectory(vlUtils::ExtractFilePath(location_));
  } else if (!location_.empty() && !vlUtils::vlDirectoryExists(location_)) {
    return ErrCannotOpenDatabase;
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

void TQlnSession::Close() {
  if (Services == nullptr) return;
  for (auto& relation : relations_) {
    if (relation == nullptr) continue;
    try {
      relation->Close();
    } catch (const std::exception&) {
      // Closing goes on with the next table.
    }
  }
  Services->ResetLangDriver();
  for (auto* fileSystem : {Services->DataFileSystem.get(), Services->LockFileSystem.get()}) {
    if (fileSystem == nullptr) continue;
    try {
      fileSystem->Close();
    } catch (const std::exception&) {
      // Closing goes on: what could not be written is reported by nobody.
    }
  }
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
  if (haveTick_) nowMs_ += static_cast<uint32_t>(tick - lastTick_);
  haveTick_ = true;
  lastTick_ = tick;
  return nowMs_;
}

bool TQlnSession::TakeKeepAlivePass() {
  if (Services == nullptr || !Services->SendActive) return false;
  const uint64_t now = NowMs();
  if (lastKeepAlive_.has_value() && now - *lastKeepAlive_ <= KeepAliveIntervalMs) return false;
  lastKeepAlive_ = now;
  return true;
}

// --- Relation slots

void TQlnSession::SetLastError(int16_t code, const std::string& arg) {
  if (Services != nullptr) Services->SetLastError(code, arg);
}

TQlnRelation* TQlnSession::GetRelation(TQlnRltnIdx rltnIdx) const {
  return rltnIdx >= 1 && rltnIdx <= MaxIdx ? relations_[rltnIdx - 1].get() : nullptr;
}

bool TQlnSession::IsValidRltnIdx(TQlnRltnIdx rltnIdx) const {
  const TQlnRelation* relation = GetRelation(rltnIdx);
  return relation != nullptr && relation->GetActive();
}

int32_t TQlnSession::GetRelationCount() const {
  int32_t count = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i)) ++count;
  return count;
}

TQlnRltnIdx TQlnSession::GetMaxRltnIdx() const {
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
  const auto handle = static_cast<int16_t>(rltnHdl);
  if (handle <= 0 || QlnRelation::TRelationList::GetSessionHandle(handle) != GetHandle()) return 0;
  const TQlnRltnIdx i = GetRltnIdx(handle);
  return i <= MaxIdx ? i : 0;
}

int16_t TQlnSession::FreeHandle() const {
  return QlnRelation::DF != nullptr ? QlnRelation::DF->GetFreeHandle(GetHandle()) : 0;
}

void TQlnSession::SetRelation(TQlnRltnIdx rltnIdx, std::unique_ptr<TQlnRelation> relation) {
  relation->SetRltnIdx(rltnIdx);
  QlnRelation::DF->SetRelation(CalcRltnHdl(rltnIdx), relation.get());
  relations_[rltnIdx - 1] = std::move(relation);
}

std::unique_ptr<TQlnRelation> TQlnSession::RemoveRelation(TQlnRltnIdx rltnIdx) {
  if (QlnRelation::DF != nullptr && QlnRelation::DF->GetRelation(CalcRltnHdl(rltnIdx)) == GetRelation(rltnIdx))
    QlnRelation::DF->RemoveRelation(CalcRltnHdl(rltnIdx));
  return std::move(relations_[rltnIdx - 1]);
}

// --- Opening and closing tables

std::string TQlnSession::TablePath(const std::string& name) const {
  if (Services == nullptr || Services->DatabaseType != QlnServices::dbtDbDirectory || location_.empty() ||
      vlUtils::vlIsAbsolutePath(name))
    return name;
  return vlUtils::MakeAbsolutePath(location_, name);
}

int16_t TQlnSession::OpenRelation(const std::string& name, const std::string& password, uint32_t key, uint16_t mode,
                                  bool withRelTables, bool checkDuplicate) {
  if (Services == nullptr) return ErrCannotOpenDatabase;
  const TQlnRltnIdxSet before = GetCurrentRltnSet();
  const int16_t handle = FreeHandle();
  if (handle == 0) {
    SetLastError(-ErrTooManyTables, "");
    return ErrTooManyTables;
  }
  const TQlnRltnIdx index = GetRltnIdx(handle);
  const std::string path = TablePath(name);
  std::string dir, bare, ext;
  QlnFile::FSplit(path, dir, bare, ext);
  if (checkDuplicate && FindRltnIdx(bare + ext) != 0) {
    SetLastError(-ErrTableAlreadyOpen, bare + ext);
    return ErrTableAlreadyOpen;
  }
  auto relation = std::make_unique<TQlnRelation>(Services.get());
  relation->OnAcquireLocks = [this](TQlnRltnIdxSet set, bool forWrite) { return AcquireLocks(set, forWrite); };
  relation->OnReleaseLocks = [this](TQlnRltnIdxSet set, bool forWrite) { return ReleaseLocks(set, forWrite); };
  relation->OnSendFiles = [this] { SendFiles(); };
  relation->SetDirtyBrowsersProc = QlnRelation::SetDirtyBrowsers;
  TQlnRelation& r = *relation;
  SetRelation(index, std::move(relation));

  if (ReadOnly) mode &= 0xFFF0;
  if (Exclusive) mode |= ModeExclusive;
  r.OpenMode = mode;
  r.IsRelTable = QlnString::StrCmpIAnsi(ext, std::string(QlnDataFile::RelExt)) == 0;
  r.DataFile->SetFileName(ext.empty() ? path + std::string(QlnDataFile::DatExt) : path);
  r.DataFile->Key = key;
  // Checked by the relation before it writes anything.
  r.Password = QlnString::Str10(password);
  if (const int16_t result = r.Open(); result < 0) {
    FreeRelation(index);
    return result;
  }
  if (withRelTables) {
    if (const int16_t result = OpenRelTables(); result != 0) {
      CloseFiles(GetCurrentRltnSet() & ~before);
      return static_cast<int16_t>(-result);
    }
  }
  CheckFiles(1);
  return handle;
}

int16_t TQlnSession::OpenRelTables() {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    const TQlnRltnIdxSet before = GetCurrentRltnSet();
    TQlnRelation& owner = *GetRelation(i);
    for (uint16_t c = 1; c <= owner.DataFile->ColumnCount; ++c) {
      if (owner.DataFile->Column(c).DataType != QlnDataFile::ctRelation) continue;
      const std::string path = RelTablePath(owner, c);
      if (FindRltnIdx(path) != 0) continue;
      int16_t failure = 0;
      if (GetRelationCount() >= MaxIdx) failure = 99;
      else if (OpenRelation(path, "", 0, owner.OpenMode, false, true) < 0) failure = 1;
      if (failure != 0) {
        CloseFiles(GetCurrentRltnSet() & ~before);
        return failure;
      }
    }
  }
  return 0;
}

int16_t TQlnSession::CloseRelation(TQlnRltnIdx rltnIdx, TRelFieldsMode mode) {
  TQlnRelation* relation = GetRelation(rltnIdx);
  if (relation == nullptr || Services == nullptr) {
    SetLastError(-ErrInvalidRelation, "");
    return ErrInvalidRelation;
  }
  int16_t result = 0;
  if (mode != rfmNone) {
    for (uint16_t c = 1; c <= relation->DataFile->ColumnCount && result >= 0; ++c) {
      if (relation->DataFile->Column(c).DataType != QlnDataFile::ctRelation) continue;
      const TQlnRltnIdx table = RelTableIdx(*relation, c);
      if (table != 0 && table != rltnIdx) result = CloseRelation(table, mode);
    }
  }
  if (result >= 0) {
    result = relation->Close();
    if (result >= 0) {
      FreeRelation(rltnIdx);
      if (primary_ == rltnIdx) primary_ = 0;
      QlnServices::ExcludeRltnIdx(treeSet_, rltnIdx);
    }
  }
  // The driver stays while another open table names one.
  bool driverInUse = false;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i) && !GetRelation(i)->DataFile->LangDriver.View().empty()) driverInUse = true;
  if (!driverInUse) Services->ResetLangDriver();
  return result;
}

int16_t TQlnSession::CloseFiles(TQlnRltnIdxSet relations) {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations) || !IsValidRltnIdx(i)) continue;
    if (CloseRelation(i, rfmNone) == 0) QlnServices::ExcludeRltnIdx(checkedSet_, i);
  }
  primary_ = 0;
  TestRelRec();
  return TestLinks();
}

TQlnRltnIdx TQlnSession::FindRltnIdx(const std::string& name) {
  std::string dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  auto search = [&](const std::string& fileName) -> TQlnRltnIdx {
    for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
      if (!IsValidRltnIdx(i)) continue;
      const TQlnRelation& r = *GetRelation(i);
      if (!SameName(r.DataFile->FileName, bare + (ext.empty() ? fileName : ext))) continue;
      if (dir.empty()) return i;
      vlFileSystem::TvlFileSystem& fs = *r.DataFile->FileSystem;
      const std::string full = fs.ExpandFileName(TablePath(dir) + bare + (ext.empty() ? fileName : ext));
      return SameName(full, fs.ExpandFileName(r.DataFile->GetFileName())) ? i : 0;
    }
    return 0;
  };
  if (!ext.empty()) return search("");
  const TQlnRltnIdx found = search(std::string(QlnDataFile::DatExt));
  return found != 0 ? found : search(std::string(QlnDataFile::RelExt));
}

// --- Views and copies

int16_t TQlnSession::OpenVirtualRelation(const std::string& name, TQlnRelation* base) {
  if (Services == nullptr) return ErrCannotOpenDatabase;
  TQlnRltnIdx baseIdx = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (base != nullptr && GetRelation(i) == base && base->GetActive()) baseIdx = i;
  if (baseIdx == 0) {
    SetLastError(-ErrInvalidRelation, "");
    return ErrInvalidRelation;
  }
  const int16_t handle = FreeHandle();
  if (handle == 0) {
    SetLastError(-ErrTooManyTables, "");
    return ErrTooManyTables;
  }
  auto relation = std::make_unique<TQlnRelation>(*base, Services.get());
  relation->OnAcquireLocks = base->OnAcquireLocks;
  relation->OnReleaseLocks = base->OnReleaseLocks;
  relation->OnSendFiles = base->OnSendFiles;
  relation->SetDirtyBrowsersProc = base->SetDirtyBrowsersProc;
  std::string dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  if (const int16_t r = relation->DataFile->OpenVirtual(*base->DataFile); r != 0) return r;
  // The view answers to its own name; it reads the base's file.
  relation->DataFile->FileName = bare + (ext.empty() ? std::string(QlnDataFile::DatExt) : ext);
  SetRelation(GetRltnIdx(handle), std::move(relation));
  return handle;
}

int32_t TQlnSession::CountVirtualRelations(TQlnRltnIdx rltnIdx) const {
  if (GetRelation(rltnIdx) == nullptr) return 0;
  int32_t count = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (IsValidRltnIdx(i) && GetRelation(i)->BaseRltn == CalcRltnHdl(rltnIdx)) ++count;
  return count;
}

void TQlnSession::MarkVirtualFiles() { virtualSet_ = GetCurrentRltnSet(); }

void TQlnSession::ClearVirtualFiles(bool checkLinks) {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    TQlnRelation* relation = GetRelation(i);
    if (relation == nullptr || !InSet(i, virtualSet_) || relation->BaseRltn == 0) continue;
    relation->Close();  // a view drops its temporary indexes and marks
    FreeRelation(i);
  }
  RemoveLinks();
  if (!IsValidRltnIdx(primary_)) primary_ = 0;
  TestRelRec();
  if (checkLinks) CheckLinkFiles();
}

int16_t TQlnSession::CloneRelation(TQlnRltnIdx rltnIdx, const std::string& newName, int32_t nextAutoNumber,
                                   int16_t level) {
  const TQlnRelation* source = IsValidRltnIdx(rltnIdx) ? GetRelation(rltnIdx) : nullptr;
  if (source == nullptr) {
    SetLastError(-ErrInvalidRelation, "");
    return ErrInvalidRelation;
  }
  TQlnRelation copy(*source, level, Services.get());
  copy.IndexCount = 0;
  copy.DataFile->IndexNames.clear();
  copy.DataFile->SetNextAutoNumber(nextAutoNumber);
  copy.DataFile->SetFileName(TablePath(newName));
  copy.DataFile->Password = QlnString::Str10();
  copy.DataFile->Key = 0;
  copy.OpenMode = ModeNewTable;
  return copy.NewFile();
}

// --- Lock sets and keep-alive

TQlnRelation* TQlnSession::BaseOf(TQlnRltnIdx rltnIdx) const {
  TQlnRelation* relation = GetRelation(rltnIdx);
  if (relation == nullptr || relation->BaseRltn == 0) return relation;
  TQlnRelation* base = QlnRelation::DF->GetRelation(QlnRelation::GetBaseRltn(CalcRltnHdl(rltnIdx)));
  return base != nullptr ? base : relation;
}

template <class Step>
int16_t TQlnSession::ForEachBase(TQlnRltnIdxSet relations, Step step) {
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations) || !IsValidRltnIdx(i)) continue;
    if (const int16_t r = step(*BaseOf(i)); r != 0) return r;
  }
  return 0;
}

int16_t TQlnSession::WaitReadFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.WaitRead(); });
}
int16_t TQlnSession::WaitWriteFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.WaitWrite(); });
}
int16_t TQlnSession::EndReadFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.EndRead(); });
}
int16_t TQlnSession::EndWriteFiles(TQlnRltnIdxSet relations) {
  return ForEachBase(relations, [](TQlnRelation& r) { return r.EndWrite(); });
}
int16_t TQlnSession::AcquireLocks(TQlnRltnIdxSet relations, bool forWrite) {
  return forWrite ? WaitWriteFiles(relations) : WaitReadFiles(relations);
}
int16_t TQlnSession::ReleaseLocks(TQlnRltnIdxSet relations, bool forWrite) {
  return forWrite ? EndWriteFiles(relations) : EndReadFiles(relations);
}

void TQlnSession::SignalAlive(int32_t signal) {
  const TQlnRltnIdxSet holding = Services->ReadLockSet | Services->WriteLockSet;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i) || !InSet(i, holding)) continue;
    const TQlnRelation& relation = *GetRelation(i);
    if (relation.LockFile != nullptr && relation.LockFile->NetMode) BaseOf(i)->LockFile->Send(signal);
  }
}

void TQlnSession::SendFiles() {
  if (TakeKeepAlivePass()) SignalAlive(KeepAliveSignal);
}

void TQlnSession::SendLong() {
  if (Services != nullptr) SignalAlive(LongPauseSignal);
}

// --- Static links

int16_t TQlnSession::SetStatLink(const std::string& linkText, bool checkOnly) {
  if (QlnTools::MaxAvail() < 20000) QlnBTree::ReleaseTrees();
  if (statLinks_.size() >= MaxStatLinks) {
    linkError_ = 99;
    return linkError_;
  }
  TStatLink link;
  if (SplitLink(1, linkText, link.LeftKey, link.Left) && SplitLink(2, linkText, link.RightKey, link.Right) &&
      !checkOnly)
    statLinks_.push_back(link);
  return linkError_;
}

bool TQlnSession::SplitLink(int side, const std::string& linkText, TIndexVector& key, TQlnRltnIdx& rltnIdx) {
  linkError_ = 0;
  key = TIndexVector{};
  rltnIdx = 0;
  const size_t equal = linkText.find('=');
  auto fail = [&](int16_t error, bool setLast) {
    linkError_ = error;
    if (setLast) SetLastError(error, "");
    return false;
  };
  if (equal == std::string::npos) return fail(54, true);
  std::string text = side == 1 ? linkText.substr(0, equal) : linkText.substr(equal + 1);
  const size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  const size_t bracket = text.find('[');
  const size_t cut = bracket != std::string::npos ? bracket : text.find('.');
  if (cut == std::string::npos) return true;  // no table: never applied, dropped by TestLinks
  const std::string table = cut >= 1 ? text.substr(1, cut - 1) : std::string();
  rltnIdx = table.empty() ? 0 : FindRltnIdx(table);
  if (rltnIdx == 0) return fail(58, true);
  // The dotted form names the column after the point; the bracket form
  // holds an index definition.
  std::string definition = text.substr(cut + 1);
  if (bracket != std::string::npos && !definition.empty()) definition.pop_back();
  if (Qln00::CheckIV(*GetRelation(rltnIdx), definition, key) != 0) return fail(98, false);
  return true;
}

void TQlnSession::AppendLink(const std::string& linkText) {
  const size_t before = statLinks_.size();
  SetStatLink(linkText, false);
  if (statLinks_.size() > before) ++tempLinks_;
}

void TQlnSession::ClearStatLinks() {
  RemoveLinks();
  statLinks_.clear();
  tempLinks_ = 0;
}

void TQlnSession::RemoveLinks() {
  while (tempLinks_ > keepLinks_ && !statLinks_.empty()) {
    statLinks_.pop_back();
    --tempLinks_;
  }
}

void TQlnSession::ReleaseLinks(uint16_t keep) {
  keepLinks_ = keep;
  RemoveLinks();
  keepLinks_ = 0;
}

int16_t TQlnSession::TestLinks() {
  for (size_t k = 0; k < statLinks_.size();) {
    if (IsValidRltnIdx(statLinks_[k].Left) && IsValidRltnIdx(statLinks_[k].Right)) {
      ++k;
      continue;
    }
    statLinks_.erase(statLinks_.begin() + static_cast<std::ptrdiff_t>(k));
    if (tempLinks_ != 0) --tempLinks_;
  }
  return 0;
}

// --- Link and relation columns

std::string TQlnSession::RelTablePath(const TQlnRelation& relation, uint16_t column) const {
  std::string name;
  relation.CalcRelTableName(QlnString::LabString(relation.DataFile->Column(column).Name.View()), name);
  // Inside a container a table is named without directory.
  return (GetIsSingleFile() ? std::string() : relation.DataFile->Directory) + name;
}

TQlnRltnIdx TQlnSession::RelTableIdx(const TQlnRelation& relation, uint16_t column) {
  return FindRltnIdx(RelTablePath(relation, column));
}

uint8_t TQlnSession::LinkColumnIndex(TQlnRelation& relation, uint16_t c) {
  for (int slot = relation.FirstIndexSlot(); slot <= relation.IndexCount; ++slot) {
    if (!relation.CheckIndexOpen(slot, false)) continue;
    const TIndexVector& vector = relation.IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    const Qln00::TIndexPart first = Qln00::GetPart(vector, 0);
    const Qln00::TIndexPart second = Qln00::GetPart(vector, 1);
    if (first.FieldNo == c && (second.FieldNo == 0 || second.Kind == Qln00::kindLinkedRecNo))
      return static_cast<uint8_t>(slot);
  }
  return 0;
}

void TQlnSession::CheckFiles(TQlnRltnIdx startIdx) {
  const TQlnRltnIdx primary = primary_;
  for (TQlnRltnIdx i = std::max<TQlnRltnIdx>(startIdx, 1); i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    TQlnRelation& relation = *GetRelation(i);
    for (uint16_t c = 1; c <= relation.DataFile->ColumnCount; ++c) {
      QlnDataFile::TColumnDefinition& column = relation.DataFile->Columns[c - 1];
      if (column.DataType == QlnDataFile::ctRelation) {
        column.LinkRltnHdl = column.LinkData1 = column.LinkData3 = 0;
        column.LinkData2 = 1;
        const TQlnRltnIdx table = RelTableIdx(relation, c);
        if (table == 0) continue;
        column.LinkRltnHdl = static_cast<uint16_t>(CalcRltnHdl(table));
        const TQlnRelation& relTable = *GetRelation(table);
        if (relTable.DataFile->ColumnCount >= 2) {
          std::string other;
          QlnParse::NameExtrakt(relTable.DataFile->Column(2).Name.View(), other);
          if (!other.empty() && other.find('.') == std::string::npos) other += std::string(QlnDataFile::DatExt);
          const TQlnRltnIdx partner = other.empty() ? 0 : FindRltnIdx(other);
          if (partner != 0) column.LinkData1 = static_cast<uint16_t>(CalcRltnHdl(partner));
        }
        relation.HasLinks = true;
      } else if (column.DataType == QlnDataFile::ctLink && !column.Name.View().empty()) {
        column.LinkData1 = column.LinkData3 = 0;
        column.LinkData2 = LinkColumnIndex(relation, c);
        relation.HasLinks = true;
        std::string target;
        QlnParse::NameExtrakt(column.Name.View(), target);
        const TQlnRltnIdx linked = target == "@" ? i : target.empty() ? 0 : FindRltnIdx(target);
        column.LinkRltnHdl = linked != 0 ? static_cast<uint16_t>(CalcRltnHdl(linked)) : 0;
        if (linked != 0) QlnServices::IncludeRltnIdx(relation.LinkedRltns, linked);
      }
    }
    QlnServices::IncludeRltnIdx(checkedSet_, i);
  }
  primary_ = primary;
}

void TQlnSession::UncheckFiles(TQlnRltnIdx startIdx) {
  for (TQlnRltnIdx i = std::max<TQlnRltnIdx>(startIdx, 1); i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    for (QlnDataFile::TColumnDefinition& column : GetRelation(i)->DataFile->Columns) {
      if (column.DataType != QlnDataFile::ctRelation && column.DataType != QlnDataFile::ctLink) continue;
      column.LinkRltnHdl = column.LinkData1 = column.LinkData3 = 0;
      column.LinkData2 = 0;
    }
    QlnServices::ExcludeRltnIdx(checkedSet_, i);
  }
}

// --- The link tree

bool TQlnSession::Attach(TQlnRltnIdx child, TQlnRltnIdx master, uint8_t linkIndex, const TIndexVector& key) {
  if (!InSet(child, unlinked_) || !InSet(master, treeSet_)) return false;
  TQlnRelation& relation = *GetRelation(child);
  relation.LinkActive = static_cast<uint16_t>(CalcRltnHdl(master));
  relation.LinkIndex = linkIndex;
  relation.LinkVector = key;
  QlnServices::ExcludeRltnIdx(unlinked_, child);
  QlnServices::IncludeRltnIdx(treeSet_, child);
  return true;
}

void TQlnSession::ApplyStatLinks() {
  for (bool changed = true; changed && unlinked_ != 0;) {
    changed = false;
    for (auto link = statLinks_.rbegin(); link != statLinks_.rend(); ++link) {
      if (link->Pending == 0 || !IsValidRltnIdx(link->Left) || !IsValidRltnIdx(link->Right)) continue;
      if (GetRelation(link->Left)->BaseRltn != 0 || GetRelation(link->Right)->BaseRltn != 0) continue;
      // a to master b: applied when made, or when a has no index for it.
      auto attach = [&](TQlnRltnIdx a, const TIndexVector& aKey, TQlnRltnIdx b, const TIndexVector& bKey) {
        if (!InSet(a, unlinked_) || !InSet(b, treeSet_)) return false;
        link->Pending = 0;
        const int slot = GetRelation(a)->IndexNummer(aKey, false, false);
        if (slot < 0) return false;
        Attach(a, b, static_cast<uint8_t>(slot), bKey);
        ColumnPasses(a);
        return true;
      };
      if (!attach(link->Left, link->LeftKey, link->Right, link->RightKey))
        attach(link->Right, link->RightKey, link->Left, link->LeftKey);
      if (link->Pending == 0) changed = true;
    }
  }
}

bool TQlnSession::RelationColumnPass(TQlnRltnIdx from) {
  TQlnRelation& r = *GetRelation(from);
  if (!r.HasLinks) return false;
  bool attached = false;
  for (uint16_t c = 1; c <= r.DataFile->ColumnCount && unlinked_ != 0; ++c) {
    const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctRelation || r.DataFile->AutoIncColumn == 0) continue;
    const TQlnRltnIdx table = OwnIdx(column.LinkRltnHdl);
    const TQlnRltnIdx other = OwnIdx(column.LinkData1);
    if (!InSet(table, unlinked_) || !InSet(other, unlinked_) || table == other) continue;
    Attach(table, from, 1, OnePartKey(r.DataFile->AutoIncColumn, 4, QlnDataFile::ctAutoInc));
    Attach(other, table, 0, OnePartKey(2, 4, QlnDataFile::ctLink));
    ColumnPasses(table);
    ColumnPasses(other);
    attached = true;
  }
  return attached;
}

bool TQlnSession::LinkColumnPass(TQlnRltnIdx from) {
  TQlnRelation& r = *GetRelation(from);
  if (!r.HasLinks) return false;
  bool attached = false;
  for (uint16_t c = 1; c <= r.DataFile->ColumnCount && unlinked_ != 0; ++c) {
    const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctLink) continue;
    const TQlnRltnIdx target = OwnIdx(column.LinkRltnHdl);
    if (!Attach(target, from, 0, OnePartKey(c, 4, QlnDataFile::ctLink))) continue;
    ColumnPasses(target);
    attached = true;
  }
  return attached;
}

void TQlnSession::ColumnPasses(TQlnRltnIdx from) {
  if (unlinked_ == 0) return;
  if (GetRelation(from)->IsRelTable) {
    LinkColumnPass(from);
    RelationColumnPass(from);
  } else {
    RelationColumnPass(from);
    LinkColumnPass(from);
  }
}

bool TQlnSession::ReverseLinkColumnPass(bool primaryOnly) {
  bool any = false;
  for (bool changed = true; changed && unlinked_ != 0;) {
    changed = false;
    for (TQlnRltnIdx x = 1; x <= MaxIdx; ++x) {
      if (!InSet(x, unlinked_)) continue;
      TQlnRelation& r = *GetRelation(x);
      if (!r.HasLinks || r.LinkActive != 0 || r.BaseRltn != 0) continue;
      for (uint16_t c = 1; c <= r.DataFile->ColumnCount; ++c) {
        const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
        if (column.DataType != QlnDataFile::ctLink || (column.Flags & QlnDataFile::cfNullable) != 0 ||
            column.LinkData2 == 0)
          continue;
        const TQlnRltnIdx master = OwnIdx(column.LinkRltnHdl);
        if (master == 0 || (primaryOnly ? master != primary_ : !InSet(master, treeSet_))) continue;
        const uint16_t autoInc = GetRelation(master)->DataFile->AutoIncColumn;
        if (autoInc == 0 ||
            !Attach(x, master, column.LinkData2, OnePartKey(autoInc, 4, QlnDataFile::ctAutoInc)))
          continue;
        ColumnPasses(x);
        changed = any = true;
        break;
      }
    }
  }
  return any;
}

void TQlnSession::CheckLinkFiles() {
  treeSet_ = 0;
  unlinked_ = 0;
  if (!IsValidRltnIdx(primary_) || GetCurrentRltnSet() == 0) return;
  for (TStatLink& link : statLinks_) link.Pending = 1;
  presentSet_ = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    TQlnRelation& r = *GetRelation(i);
    r.LinkActive = 0;
    QlnServices::IncludeRltnIdx(presentSet_, i);
    if (i != primary_ && r.BaseRltn == 0) QlnServices::IncludeRltnIdx(unlinked_, i);
  }
  treeSet_ = Bit(primary_);
  linkError_ = 0;
  ApplyStatLinks();
  if (linkError_ == 0 && GetRelation(primary_)->BaseRltn == 0) {
    ColumnPasses(primary_);
    ApplyStatLinks();
    ReverseLinkColumnPass(true);
    ReverseLinkColumnPass(false);
    ApplyStatLinks();
  }
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (i == primary_ || !InSet(i, treeSet_)) continue;
    TQlnRelation& r = *GetRelation(i);
    r.AccessKind = QlnRelation::IndexZgr;
    r.CurIndex = r.LinkIndex;
  }
  unlinked_ = 0;
}

bool TQlnSession::TestFiles(TQlnRltnIdxSet relations) const { return QlnServices::Subset(relations, presentSet_); }

int16_t TQlnSession::GetFileNo() const { return CalcRltnHdl(primary_); }

int16_t TQlnSession::ChangeFile(int16_t rltnHdl) {
  const int16_t previous = GetFileNo();
  SetFileNo(rltnHdl);
  CheckLinkFiles();
  if (linkError_ != 0) {
    SetLastError(-ErrInvalidLink, "");
    return ErrInvalidLink;
  }
  return previous;
}

TQlnRltnIdxSet TQlnSession::AllFiles(TQlnRltnIdxSet relations) const {
  TQlnRltnIdxSet result = relations;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations)) continue;
    // A chain longer than the table has relations is a loop: stop there.
    TQlnRltnIdx at = i;
    for (int steps = 0; steps <= MaxIdx && IsValidRltnIdx(at); ++steps) {
      const TQlnRltnIdx master = OwnIdx(GetRelation(at)->LinkActive);
      if (master == 0) break;
      QlnServices::IncludeRltnIdx(result, at);
      QlnServices::IncludeRltnIdx(result, master);
      at = master;
    }
  }
  return result;
}

TQlnRltnIdxSet TQlnSession::LinkedRltnSet(TQlnRltnIdxSet relations) const {
  TQlnRltnIdxSet result = relations;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations) || !IsValidRltnIdx(i)) continue;
    for (const QlnDataFile::TColumnDefinition& column : GetRelation(i)->DataFile->Columns)
      if (column.DataType == QlnDataFile::ctLink && OwnIdx(column.LinkRltnHdl) != 0)
        QlnServices::IncludeRltnIdx(result, OwnIdx(column.LinkRltnHdl));
  }
  return result;
}

// --- Linked records

int16_t TQlnSession::LiesSek(TQlnRltnIdx startIdx, TQlnRltnIdxSet relations, bool readStart) {
  NotFoundSet = 0;
  relRec_.Active = 0;
  TQlnRelation* start = LiveRelation(startIdx);
  if (start == nullptr) {
    SetLastError(-ErrInvalidRelation, "");
    return ErrInvalidRelation;
  }
  relations &= GetCurrentRltnSet();
  // Read locks one table at a time, so that exactly the ones taken are
  // given back.
  TQlnRltnIdxSet locked = 0;
  auto lock = [&](TQlnRltnIdx i) {
    const int16_t r = WaitReadFiles(Bit(i));
    if (r == 0) QlnServices::IncludeRltnIdx(locked, i);
    return r;
  };
  auto finish = [&](int16_t result) {
    EndReadFiles(locked);
    return result;
  };
  const TQlnRltnIdxSet lockSet = relations | Bit(startIdx);
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (InSet(i, lockSet) && lock(i) != 0) return finish(ErrTableInUse);
  if (readStart) {
    if (const int16_t r = start->ReadDat(); r != 0) return finish(r);
    if (start->DataFile->CurRecNo == 0) {
      NotFoundSet = lockSet;
      return finish(0);
    }
  }
  TQlnRltnIdxSet remaining = relations;
  QlnServices::ExcludeRltnIdx(remaining, startIdx);
  TQlnRltnIdxSet done = Bit(startIdx);
  relRec_ = TRelRec{};
  relRec_.Active = 1;
  relRec_.Entries[0] = {1, startIdx};
  TQlnRltnIdx last = startIdx;
  int deferred = 0;  // tables passed over for their masters since the last one read
  while (remaining != 0) {
    do last = last >= MaxIdx ? 1 : static_cast<TQlnRltnIdx>(last + 1);
    while (!InSet(last, remaining));
    const TQlnRltnIdx master = OwnIdx(GetRelation(last)->LinkActive);
    if (master != 0 && IsValidRltnIdx(master) && !InSet(master, done)) {
      // The master is read first; this table comes again after it.
      if (++deferred > 2 * MaxIdx)
        throw rtl::EAssertionFailed(std::string(kUnit) + ": the masters of the linked tables form a loop");
      QlnServices::IncludeRltnIdx(remaining, master);
      if (!InSet(master, locked))
        if (const int16_t r = lock(master); r != 0) return finish(r);
      continue;
    }
    deferred = 0;
    const uint8_t n = ++relRec_.Count;
    relRec_.Entries[n] = {0, last};
    QlnServices::IncludeRltnIdx(done, last);
    QlnServices::ExcludeRltnIdx(remaining, last);
    if (CheckLinkRec(last)) {
      QlnServices::IncludeRltnIdx(NotFoundSet, last);
    } else if (ReadLinkRec(last)) {
      relRec_.Entries[n].Found = 1;
    } else if (!NextRec(n)) {
      QlnServices::IncludeRltnIdx(NotFoundSet, last);
    }
  }
  return finish(0);
}

bool TQlnSession::ReReadFrom(uint8_t from) {
  TQlnRelation& relation = *GetRelation(relRec_.Entries[from].RltnIdx);
  if (relation.ReadDat() != 0) return false;
  relRec_.Entries[from].Found = 1;
  for (uint8_t m = static_cast<uint8_t>(from + 1); m <= relRec_.Count; ++m) {
    relRec_.Entries[m].Found = ReadLinkRec(relRec_.Entries[m].RltnIdx) ? 1 : 0;
    if (relRec_.Entries[m].Found == 0) return false;
  }
  return true;
}

bool TQlnSession::NextRec(uint16_t level) {
  if (level == 0 || relRec_.Active == 0) return false;
  for (int l = std::min<int>(level, relRec_.Count + 1) - 1; l >= 1;) {
    const TRelRecEntry& entry = relRec_.Entries[static_cast<size_t>(l)];
    TQlnRelation* relation = LiveRelation(entry.RltnIdx);
    if (entry.Found == 0 || relation == nullptr) {
      --l;
      continue;
    }
    QlnDataFile::TQlnDataFile& file = *relation->DataFile;
    if (OwnIdx(relation->LinkActive) != 0) {
      const QlnRelation::TKeyBuffer savedKey = relation->KeyBuffer;
      const int32_t savedRecNo = file.CurRecNo;
      Qln00::TIndexFile* index =
          relation->CheckIndexOpen(relation->LinkIndex, false) ? relation->IndexFiles[relation->LinkIndex].get() : nullptr;
      if (index == nullptr || index->Naechster_Index(relation->KeyBuffer) != 0 ||
          !Qln00::Gleicher_Index(*relation, savedKey, relation->KeyBuffer, relation->LinkVector)) {
        relation->KeyBuffer = savedKey;  // the entry keeps its record
        --l;
        continue;
      }
      file.CurRecNo = Qln00::KeyRecNo(relation->KeyBuffer);
      if (file.CurRecNo == savedRecNo) {
        SetLastError(95, index->GetFileName());
        return false;
      }
    } else {
      int16_t code = 0;
      const int32_t next = relation->NaechsteRecNr(true, code);
      if (code != 0) {
        --l;
        continue;
      }
      file.CurRecNo = next;
    }
    if (ReReadFrom(static_cast<uint8_t>(l))) return true;
    if (relRec_.Entries[static_cast<size_t>(l)].Found == 0) return false;  // a read error
  }
  return false;
}

bool TQlnSession::ReadLinkRec(TQlnRltnIdx rltnIdx) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return false;
  QlnDataFile::TQlnDataFile& file = *relation->DataFile;
  TQlnRelation* master = LiveRelation(OwnIdx(relation->LinkActive));
  if (master == nullptr) {
    if (relation->Empty()) {
      file.NewDat();
      return false;
    }
    int16_t code = 0;
    const int32_t first = relation->ErsteRecNr(true, code);
    if (code != 0) return false;
    file.CurRecNo = first;
    return relation->ReadDat() == 0;
  }
  if (!relation->CheckIndexOpen(relation->LinkIndex, false)) return false;
  QlnRelation::TKeyBuffer searched{};
  Qln00::MachIndex(*master, master->DataFile->RecBuffer.data(), relation->LinkVector, 0, searched);
  relation->KeyBuffer = searched;
  const int16_t code = relation->IndexFiles[relation->LinkIndex]->Suche_Index(relation->KeyBuffer);
  if (code >= 0 && Qln00::Gleicher_Index(*relation, searched, relation->KeyBuffer, relation->LinkVector)) {
    file.CurRecNo = Qln00::KeyRecNo(relation->KeyBuffer);
    return relation->ReadDat() == 0;
  }
  file.NewDat();
  file.CurRecNo = 0;
  return false;
}

bool TQlnSession::CheckLinkRec(TQlnRltnIdx rltnIdx) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return false;
  const TQlnRltnIdx master = OwnIdx(relation->LinkActive);
  for (uint8_t k = 1; master != 0 && k < relRec_.Count; ++k) {
    if (relRec_.Entries[k].RltnIdx != master || relRec_.Entries[k].Found != 0) continue;
    relation->DataFile->NewDat();
    return true;
  }
  return false;
}

void TQlnSession::TestRelRec() {
  bool valid = IsValidRltnIdx(primary_);
  for (uint8_t k = 0; valid && k <= relRec_.Count; ++k) valid = IsValidRltnIdx(relRec_.Entries[k].RltnIdx);
  if (!valid) relRec_.Active = 0;
}

void TQlnSession::GetChain(std::span<const TLinkChainEntry> chain, uint16_t count, TQlnRltnIdx& rltnIdx,
                           uint16_t& fieldNo, QlnRelation::TKeyBuffer& key, int16_t& result) {
  rltnIdx = 0;
  result = 0;
  TQlnRelation* first = chain.size() > count ? LiveRelation(chain[0].RltnIdx) : nullptr;
  if (first == nullptr) {
    result = 1;
    return;
  }
  // The link value travels in the key's first part.
  auto takeLink = [&key](TQlnRelation& relation, uint16_t field) {
    int32_t value = 0;
    relation.DataFile->GetLinkValue(relation.DataFile->RecBuffer.data(), field, value);
    std::memcpy(key.data() + 4, &value, 4);
  };
  takeLink(*first, chain[0].FieldNo);
  for (uint16_t i = 1; i <= count; ++i) {
    TQlnRelation* relation = LiveRelation(chain[i].RltnIdx);
    if (relation == nullptr || !relation->DataFile->HasAutoInc) {
      result = 1;
      return;
    }
    if (const int16_t r = relation->WaitRead(); r != 0) {
      result = r;
      return;
    }
    int32_t recNo = 0;
    if (relation->CheckIndexOpen(0, true)) {
      const QlnRelation::TKeyBuffer savedKey = relation->KeyBuffer;
      QlnRelation::TKeyBuffer found = key;
      Qln00::SetKeyRecNo(found, 0);
      if (relation->IndexFiles[0]->Suche_Index(found) >= 0 && std::memcmp(found.data() + 4, key.data() + 4, 4) == 0)
        recNo = Qln00::KeyRecNo(found);
      relation->KeyBuffer = savedKey;
    }
    relation->Push();
    result = relation->ReadRec(recNo);
    relation->DataFile->CurRecNo = recNo;
    relation->EndRead();
    if (i == count) {
      rltnIdx = chain[i].RltnIdx;
      fieldNo = chain[i].FieldNo;
      return;
    }
    takeLink(*relation, chain[i].FieldNo);
    relation->Pop();
    if (result != 0) return;
  }
}

bool TQlnSession::TestChain(std::span<const TLinkChainEntry> chain, uint16_t count) const {
  if (chain.size() <= count) return false;
  for (uint16_t i = 0; i <= count; ++i) {
    TQlnRelation* relation = LiveRelation(chain[i].RltnIdx);
    if (relation == nullptr || chain[i].FieldNo < 1 || chain[i].FieldNo > relation->GetFieldCount()) return false;
  }
  return true;
}

int16_t TQlnSession::Fn_Max(TQlnRltnIdxSet relations) const {
  if (relRec_.Active != 0)
    for (uint8_t k = 0; k <= relRec_.Count; ++k)
      if (InSet(relRec_.Entries[k].RltnIdx, relations)) return CalcRltnHdl(relRec_.Entries[k].RltnIdx);
  return GetFileNo();
}

// --- Saved states

void TQlnSession::PushRelRec() { Services->Stack->Push(&relRec_, sizeof relRec_); }

void TQlnSession::PopRelRec() { Services->Stack->Pop(&relRec_, sizeof relRec_); }

void TQlnSession::PushFiles(TQlnRltnIdxSet relations) {
  PushRelRec();
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (InSet(i, relations) && IsValidRltnIdx(i)) GetRelation(i)->Push();
}

void TQlnSession::PopFiles(TQlnRltnIdxSet relations) {
  for (TQlnRltnIdx i = MaxIdx; i >= 1; --i)
    if (InSet(i, relations) && IsValidRltnIdx(i)) GetRelation(i)->Pop();
  PopRelRec();
}

void TQlnSession::PushFileState() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  if (TQlnRelation* primary = LiveRelation(primary_); primary != nullptr) primary->Push();
  stack.Push(&primary_, 1);
  if (relRec_.Active != 0)
    for (uint8_t k = 1; k <= relRec_.Count; ++k)
      if (TQlnRelation* relation = LiveRelation(relRec_.Entries[k].RltnIdx); relation != nullptr) relation->Push();
  PushRelRec();
}

void TQlnSession::PopFileState() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  PopRelRec();
  if (relRec_.Active != 0)
    for (uint8_t k = relRec_.Count; k >= 1; --k)
      if (TQlnRelation* relation = LiveRelation(relRec_.Entries[k].RltnIdx); relation != nullptr) relation->Pop();
  stack.Pop(&primary_, 1);
  if (TQlnRelation* primary = LiveRelation(primary_); primary != nullptr) primary->Pop();
}

void TQlnSession::SaveAccess(int16_t exceptHdl) {
  QlnStack::TQlnStack& stack = *Services->Stack;
  stack.Push(&primary_, 1);
  PushRelRec();
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i) || CalcRltnHdl(i) == exceptHdl) continue;
    TQlnRelation& r = *GetRelation(i);
    stack.Push(&r.DataFile->CurRecNo, 4);
    stack.Push(r.KeyBuffer.data(), static_cast<uint16_t>(r.KeyBuffer.size()));
    stack.Push(&r.LinkIndex, 1);
    stack.Push(r.LinkVector.data(), static_cast<uint16_t>(r.LinkVector.size()));
    stack.Push(&r.LinkActive, 2);
  }
}

void TQlnSession::RestoreAccess(int16_t exceptHdl) {
  QlnStack::TQlnStack& stack = *Services->Stack;
  for (TQlnRltnIdx i = MaxIdx; i >= 1; --i) {
    if (!IsValidRltnIdx(i) || CalcRltnHdl(i) == exceptHdl) continue;
    TQlnRelation& r = *GetRelation(i);
    stack.Pop(&r.LinkActive, 2);
    stack.Pop(r.LinkVector.data(), static_cast<uint16_t>(r.LinkVector.size()));
    stack.Pop(&r.LinkIndex, 1);
    stack.Pop(r.KeyBuffer.data(), static_cast<uint16_t>(r.KeyBuffer.size()));
    stack.Pop(&r.DataFile->CurRecNo, 4);
  }
  PopRelRec();
  stack.Pop(&primary_, 1);
}

// --- Relation specifications

int16_t TQlnSession::InitRelation(const std::string& spec, bool checkLinks) {
  ClearVirtualFiles(checkLinks);
  specSet_ = 0;
  linkError_ = 0;
  size_t pos = 0;
  const size_t length = spec.size();
  auto trim = [](const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  while (linkError_ == 0 && pos <= length && !trim(spec).empty()) {
    // The item runs to the next "," outside square brackets.
    size_t end = pos;
    for (int depth = 0; end < length && (spec[end] != ',' || depth > 0); ++end) {
      if (spec[end] == '[') ++depth;
      if (spec[end] == ']' && depth > 0) --depth;
    }
    const std::string item = trim(spec.substr(pos, end - pos));
    const size_t equal = item.find('=');
    if (item.empty()) {
      linkError_ = 41;
    } else if (item[0] == '$') {
      const size_t before = statLinks_.size();
      AppendLink(item);
      if (!checkLinks && statLinks_.size() > before) {
        statLinks_.pop_back();
        --tempLinks_;
      }
    } else if (equal != std::string::npos) {
      const std::string alias = trim(item.substr(0, equal));
      const std::string table = trim(item.substr(equal + 1));
      const TQlnRltnIdx base = table.empty() ? 0 : FindRltnIdx(table);
      if (alias.empty() || alias.find(' ') != std::string::npos || table.find(' ') != std::string::npos)
        linkError_ = 41;
      else if (base == 0)
        linkError_ = 58;
      else if (FindRltnIdx(alias) != 0)
        linkError_ = 17;
      else if (QlnTools::MaxAvail() < 20000)
        linkError_ = 99;
      else if (OpenVirtualRelation(alias, GetRelation(base)) < 0)
        linkError_ = 94;
    } else if (item.find(' ') != std::string::npos) {
      linkError_ = 41;  // two names without "," between them
    } else if (const TQlnRltnIdx table = FindRltnIdx(item); table != 0) {
      QlnServices::IncludeRltnIdx(specSet_, table);
    } else {
      linkError_ = 58;
    }
    pos = end + 1;
  }
  if (linkError_ != 0) {
    Services->SetLastErrorPos(linkError_, static_cast<int16_t>(std::min<size_t>(pos, length)), spec, true);
    return linkError_;
  }
  if (checkLinks) CheckLinkFiles();
  for (TQlnRltnIdxSet before = 0; before != specSet_;) {
    before = specSet_;
    for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
      if (InSet(i, before) && IsValidRltnIdx(i) && OwnIdx(GetRelation(i)->LinkActive) != 0)
        QlnServices::IncludeRltnIdx(specSet_, OwnIdx(GetRelation(i)->LinkActive));
  }
  return 0;
}

int16_t TQlnSession::BuildRelations() {
  const TQlnRltnIdxSet open = GetCurrentRltnSet();
  if (open == 0) return 0;
  CheckFiles(1);
  primary_ = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx && primary_ == 0; ++i)
    if (InSet(i, open)) primary_ = i;
  if (linkError_ == 0) CheckLinkFiles();
  if (linkError_ == 0) MarkVirtualFiles();
  return 0;
}

void TQlnSession::UnbuildRelations() {
  ReleaseVirtualFiles();
  ClearVirtualFiles(true);
  if (GetCurrentRltnSet() != 0) ClearStatLinks();
  UncheckFiles(1);
}

// --- The expression language's view of the tables

std::string TQlnSession::TableName(TQlnRltnIdx rltnIdx) {
  if (!IsValidRltnIdx(rltnIdx)) return "";
  std::string name;
  QlnFile::F_Name(GetRelation(rltnIdx)->DataFile->FileName, name);
  return name;
}

uint16_t TQlnSession::FindColumn(TQlnRltnIdx rltnIdx, const std::string& name) {
  if (!IsValidRltnIdx(rltnIdx) || name.empty()) return 0;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (name.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long number = name.size() <= 5 ? std::stoul(name) : 0;
    return number >= 1 && number <= file.ColumnCount ? static_cast<uint16_t>(number) : 0;
  }
  for (uint16_t c = 1; c <= file.ColumnCount; ++c)
    if (SameName(QlnString::LabString(file.Column(c).Name.View()), name)) return c;
  return 0;
}

bool TQlnSession::GetColumn(TQlnRltnIdx rltnIdx, uint16_t column, std::string& name, QlnExprTables::TColumnInfo& info) {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (column < 1 || column > file.ColumnCount) return false;
  const QlnDataFile::TColumnDefinition& d = file.Column(column);
  name = QlnString::LabString(d.Name.View());
  info = QlnExprTables::TColumnInfo{};
  info.Type = d.DataType;
  if (d.DataType == QlnDataFile::ctLink) {
    info.LinkedTable = OwnIdx(d.LinkRltnHdl);
  } else if (d.DataType == QlnDataFile::ctRelation) {
    info.LinkedTable = OwnIdx(d.LinkRltnHdl);
    info.PartnerTable = OwnIdx(d.LinkData1);
    // The relation table's second column leads to the partner.
    info.RelationColumn = info.LinkedTable != 0 ? 2 : 0;
  }
  return true;
}

bool TQlnSession::FindEnumValue(TQlnRltnIdx rltnIdx, uint16_t column, const std::string& name, uint16_t& value) {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (column < 1 || column > file.ColumnCount) return false;
  const QlnDataFile::TEnumNode* node = file.GetSelectionList(column);
  if (node == nullptr) return false;
  for (size_t k = 0; k < node->Values.size(); ++k) {
    if (!SameName(QlnDataFile::TQlnDataFile::MakeEnumString(node->Values[k].View()), name)) continue;
    value = static_cast<uint16_t>(k + 1);
    return true;
  }
  return false;
}

std::string TQlnSession::EnumValueText(TQlnRltnIdx rltnIdx, uint16_t column, uint16_t value) {
  if (!IsValidRltnIdx(rltnIdx)) return std::string();
  return GetRelation(rltnIdx)->DataFile->SelektNrToString(column, value);
}

int32_t TQlnSession::RecordSize(TQlnRltnIdx rltnIdx) {
  return IsValidRltnIdx(rltnIdx) ? GetRelation(rltnIdx)->DataFile->RecordSize : -1;
}

uint16_t TQlnSession::RltnPosFromIdx(QlnServices::TQlnRelationVector relations, TQlnRltnIdx rltnIdx) {
  if (relations.empty()) return rltnIdx == primary_ ? 1 : 2;
  if (rltnIdx == 0) return static_cast<uint16_t>(relations.size() + 1);
  for (size_t k = 0; k < relations.size(); ++k)
    if (relations[k] == rltnIdx) return static_cast<uint16_t>(k + 1);
  return 0;
}

uint16_t TQlnSession::FieldOf(const TQlnRelation& relation, uint16_t c) {
  const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
  if (c < 1 || c > file.ColumnCount || !QlnDataFile::ShowLabel(file.Column(c))) return 0;
  return file.VRecNr(c);
}

int16_t TQlnSession::GetField(TQlnRltnIdx rltnIdx, uint16_t column, uint8_t mode, QlnVariant::TQlnVariant& value,
                              bool& isNull) {
  isNull = false;
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  QlnDataFile::UnDef = QlnDataFile::CheckUnDef = false;
  const int16_t r = relation->GetField(mode, FieldOf(*relation, column), value);
  isNull = QlnDataFile::UnDef && QlnDataFile::CheckUnDef;
  return r == -1 ? 0 : static_cast<int16_t>(-r);  // -1: read from the record, no failure
}

bool TQlnSession::FieldAcceptsType(TQlnRltnIdx rltnIdx, uint16_t column, int16_t valueType) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr || valueType == -1) return true;
  switch (relation->GetDataType(FieldOf(*relation, column))) {
    case QlnDataFile::ctDate: return valueType == QlnDataFile::ctDate || valueType == 3;
    case QlnDataFile::ctMemo: return valueType == QlnDataFile::ctMemo || valueType == 1;
    case QlnDataFile::ctDateTime: return valueType == QlnDataFile::ctDateTime || valueType == 3;
    default: return true;
  }
}

int16_t TQlnSession::AssignMemo(TQlnRelation& relation, uint16_t field) {
  TQlnRelation* source = QlnRelation::DF->IsValidRltnHdl(Services->MemoRltnHdl)
                             ? QlnRelation::DF->GetRelation(Services->MemoRltnHdl)
                             : nullptr;
  if (source == nullptr || source->MemoFile == nullptr) return 58;
  QlnText::TTextZeile* lines = nullptr;
  int16_t r = source->ReadMemoTextList(Services->MemoBlock, lines);
  int32_t block = 0;
  relation.DataFile->GetBlockIdx(relation.DataFile->RecBuffer.data(), field, block);
  if (r == 0) r = relation.WriteMemoTextList(block, lines);
  QlnText::LoescheText(lines);
  if (r != 0) return static_cast<int16_t>(r < 0 ? -r : r);
  relation.DataFile->SetBlockIdx(relation.DataFile->RecBuffer.data(), field, block);
  if (relation.SetDirtyBrowsersProc) relation.SetDirtyBrowsersProc(GetHandle(), relation.RltnIdx, 0);
  return 0;
}

int16_t TQlnSession::PutField(TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  const uint16_t field = FieldOf(*relation, column);
  if (relation->GetDataType(field) == QlnDataFile::ctMemo && value.DataType == QlnDataFile::ctMemo)
    return AssignMemo(*relation, field);
  const int16_t r = relation->PutField(field, value);
  return static_cast<int16_t>(r < 0 ? -r : r);
}

int16_t TQlnSession::GetChain(std::span<const QlnExprTables::TLinkStep> steps, TQlnRltnIdx& final, uint16_t& column,
                              int32_t& recNo) {
  final = 0;
  column = 0;
  recNo = 0;
  if (steps.empty()) return 0;
  std::vector<TLinkChainEntry> chain;
  for (const QlnExprTables::TLinkStep& step : steps) {
    const TQlnRelation* relation = LiveRelation(step.RltnIdx);
    chain.push_back({step.RltnIdx, relation != nullptr ? FieldOf(*relation, step.Column) : uint16_t{0}});
  }
  QlnRelation::TKeyBuffer key{};
  int16_t result = 0;
  uint16_t field = 0;
  GetChain(chain, static_cast<uint16_t>(chain.size() - 1), final, field, key, result);
  if (final != 0) {
    column = steps.back().Column;
    recNo = GetRelation(final)->DataFile->CurRecNo;
  }
  return result < 0 ? static_cast<int16_t>(-result) : 0;
}

void TQlnSession::PopChain(TQlnRltnIdx rltnIdx) {
  if (TQlnRelation* relation = LiveRelation(rltnIdx); relation != nullptr) relation->Pop();
}

int16_t TQlnSession::PutLinkedField(TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value,
                                    int32_t recNo) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  relation->Push();
  int16_t r = relation->ReadRec(recNo);
  if (r == 0) {
    relation->DataFile->CurRecNo = recNo;
    const std::vector<uint8_t> old(relation->DataFile->RecBuffer.begin(),
                                   relation->DataFile->RecBuffer.begin() + relation->DataFile->RecordSize);
    r = PutField(rltnIdx, column, value);
    bool changed = false;
    if (r == 0) r = relation->ReplaceRecord(old.data(), changed, true, true, true, 0);
  }
  relation->Pop();
  return static_cast<int16_t>(r < 0 ? -r : r);
}

double TQlnSession::SetFunction(QlnServices::TQlnSolverBase& solver, uint8_t token, TQlnRltnIdxSet set,
                                const std::string& code, QlnServices::TQlnRelationVector relations, int16_t& error) {
  error = 0;
  // Sel, and a set function without linked tables, read no records: they
  // test the current ones once.
  const bool current = token == QlnToken::tkSel || set == 0;
  const bool firstHitEnds = token == QlnToken::tkSel || token == QlnToken::tkExists;
  const TQlnRltnIdxSet files = AllFiles(set);
  TQlnRltnIdxSet locked = 0;
  if (current) {
    NotFoundSet = 0;
  } else {
    PushFiles(files);
    // One table at a time, so that exactly the locks taken are given back.
    for (TQlnRltnIdx i = 1; i <= MaxIdx && error == 0; ++i) {
      if (!InSet(i, files) || !IsValidRltnIdx(i)) continue;
      if (WaitReadFiles(Bit(i)) != 0) error = -ErrTableInUse;
      else QlnServices::IncludeRltnIdx(locked, i);
    }
    if (error == 0) error = static_cast<int16_t>(std::abs(LiesSek(primary_, set, false)));
  }
  // LinkSum evaluates its expression with Solve, whose result the run that
  // called the set function may be building: it is kept.
  auto* core = dynamic_cast<QlnSolver::TQlnCoreSolver*>(&solver);
  const QlnVariant::TQlnVariant savedResult = core != nullptr ? core->Result : QlnVariant::TQlnVariant{};
  int32_t hits = 0;
  double sum = 0;
  while (error == 0 && NotFoundSet == 0) {
    SendFiles();
    bool hit = false;
    if (token == QlnToken::tkLinkSum) {
      uint16_t type = 0;
      error = solver.Solve(code, type);
      if (error == 0 && (core == nullptr || core->Result.DataType != 3)) {
        QlnError::Missed = QlnVars::GetTypeName(type) + "->REAL";
        error = 44;
      }
      if (error == 0) sum += core->Result.AsDouble();
    } else {
      uint16_t h = 0;
      hit = solver.X_Passt(code, 3, relations, error, h);
    }
    if (hit) {
      ++hits;
      if (token == QlnToken::tkLink) solver.CheckSummen(set);
    }
    if (error != 0 || current || (firstHitEnds && hit) || !NextRec(static_cast<uint16_t>(relRec_.Count + 1))) break;
  }
  if (core != nullptr) core->Result = savedResult;
  if (!current) {
    EndReadFiles(locked);
    PopFiles(files);
  }
  switch (token) {
    case QlnToken::tkLinkCount: return hits;
    case QlnToken::tkLinkSum: return sum;
    case QlnToken::tkLink:
      solver.CheckSummen(set | 1);
      return hits > 0 ? 1 : 0;
    default: return hits > 0 ? 1 : 0;
  }
}

int16_t TQlnSession::MakePrimary(TQlnRltnIdx rltnIdx) {
  ChangeFile(CalcRltnHdl(rltnIdx));
  return GetFileNo();
}

int16_t TQlnSession::CloneTable(TQlnRltnIdx rltnIdx, const std::string& name, int32_t nextAutoNumber,
                                int16_t level) {
  const int16_t r = CloneRelation(rltnIdx, name, nextAutoNumber, level);
  return static_cast<int16_t>(r < 0 ? -r : r);
}

bool TQlnSession::TakeBreakRequest() {
  const bool requested = BreakRequested;
  BreakRequested = BreakEnabled;
  return requested;
}

// --- TSessionList

int16_t TSessionList::CreateNewSession() {
  std::lock_guard lock(lock_);
  int32_t slot = 0;
  while (slot < slots_.GetCount() && slots_.GetItem(slot) != nullptr) ++slot;
  if (slot >= std::numeric_limits<int16_t>::max()) return 0;
  auto session = std::make_unique<TQlnSession>();
  if (slot < slots_.GetCount()) slots_.SetItem(slot, session.release());
  else slots_.Add(session.release());
  return static_cast<int16_t>(slot + 1);
}

void TSessionList::DeleteSession(int16_t handle) {
  std::lock_guard lock(lock_);
  slots_.SetItem(handle - 1, nullptr);
}

TQlnSession* TSessionList::GetSession(int16_t handle) {
  std::lock_guard lock(lock_);
  return slots_.GetItem(handle - 1);
}

bool TSessionList::ExistsSessionHdl(int16_t handle) {
  std::lock_guard lock(lock_);
  return Find(handle) != nullptr;
}

bool TSessionList::ValidSessionHdl(int16_t handle) {
  std::lock_guard lock(lock_);
  const TQlnSession* session = Find(handle);
  return session != nullptr && session->Services != nullptr;
}

TQlnSession* TSessionList::Find(int16_t handle) const {
  return handle >= 1 && handle <= slots_.GetCount() ? slots_.GetItem(handle - 1) : nullptr;
}

int32_t TSessionList::GetCount() {
  std::lock_guard lock(lock_);
  return slots_.GetCount();
}

// --- The unit

TSessionList* Sessions = nullptr;

TQlnSession* GetSession(int16_t sessionHandle) { return Sessions->GetSession(sessionHandle); }

void SetPrimFile(int16_t rltnHdl) {
  if (rltnHdl <= 0 || Sessions == nullptr) return;
  const int16_t handle = QlnRelation::TRelationList::GetSessionHandle(rltnHdl);
  if (!Sessions->ExistsSessionHdl(handle)) return;
  Sessions->GetSession(handle)->SetFileNo(rltnHdl);
}

int16_t ChangeFile(int16_t rltnHdl) {
  const int16_t handle = rltnHdl > 0 ? QlnRelation::TRelationList::GetSessionHandle(rltnHdl) : 0;
  if (Sessions == nullptr || !Sessions->ExistsSessionHdl(handle)) return ErrInvalidRelation;
  return Sessions->GetSession(handle)->ChangeFile(rltnHdl);
}

void Initialization() {
  win::Randomize();
  Sessions = new TSessionList();
}

void Finalization() {
  delete Sessions;
  Sessions = nullptr;
}

}  // namespace QlnSession
