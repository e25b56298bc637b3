#include "QlnSession.h"

#include <exception>
#include <limits>
#include <mutex>

#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "foundation/vlUtils.h"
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

bool IsExistingFile(const std::string& path) {
  const uint32_t attributes = win::GetFileAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// --- TQlnSession

TQlnSession::~TQlnSession() {
  Close();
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
  auto solver = std::make_unique<QlnSolver::TQlnCoreSolver>(*services, nullptr);
  BuiltIns.HaltSession = [this](bool halt) { Halted = halt; };
  solver->SystemFunctions = &BuiltIns;
  services->Solver = std::move(solver);
  services->Coder = std::make_unique<QlnCoder::TQlnCoreCoder>(*services, nullptr);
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
  const uint32_t tick = win::GetTickCount();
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

void Initialization() {
  win::Randomize();
  Sessions = new TSessionList();
}

void Finalization() {
  delete Sessions;
  Sessions = nullptr;
}

}  // namespace QlnSession
