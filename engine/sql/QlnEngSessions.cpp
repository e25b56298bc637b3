// The session family of the engine interface: creating, opening, setting
// up, closing and deleting sessions, and the tables of a session.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/QlnBlobFile.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlUtils.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/QlnStatement.h"
#include "sql/quillon.h"

static_assert(sizeof(TQlnNetParams) == 687);
static_assert(offsetof(TQlnNetParams, PrivateDir) == 257 && offsetof(TQlnNetParams, ConnectionId) == 385 &&
              offsetof(TQlnNetParams, UserName) == 389 && offsetof(TQlnNetParams, LocalPaths) == 430);

static_assert(sizeof(TQlnFieldSpec) == sizeof(QlnTypes::TQlnFieldSpec));
static_assert(offsetof(TQlnFieldSpec, Name) == offsetof(QlnTypes::TQlnFieldSpec, Name) &&
              offsetof(TQlnFieldSpec, Flags) == offsetof(QlnTypes::TQlnFieldSpec, Flags) &&
              offsetof(TQlnFieldSpec, Expression) == offsetof(QlnTypes::TQlnFieldSpec, Expression) &&
              offsetof(TQlnFieldSpec, Specification) == offsetof(QlnTypes::TQlnFieldSpec, Specification) &&
              offsetof(TQlnFieldSpec, DataType) == offsetof(QlnTypes::TQlnFieldSpec, DataType) &&
              offsetof(TQlnFieldSpec, Size) == offsetof(QlnTypes::TQlnFieldSpec, Size));

namespace {

using QlnEng::Guard;
using QlnEng::WithSession;
using QlnSession::TQlnSession;

// The private directory of the default network parameters.
constexpr const char* kDefaultPrivateDir = "C:\\QuillonPrivate";

// QlnEng::RefuseInCallback for a session, named by its database.
int16_t RefuseSession(int16_t sessHdl, const TQlnSession& session) {
  return QlnEng::RefuseInCallback(sessHdl, session.Location());
}

// The page sizes of new index files: the tree's header, its user block and
// the free-list head must fit a page with room for keys; the tree keeps
// the size in 16 bits.
bool IsValidIndexPageSize(uint16_t size) {
  return size >= 1024 && size <= 32768 && (size & (size - 1)) == 0;
}

// The block sizes of new blob files: a block holds its 4-byte link and
// payload, and the file header stores the size.
bool IsValidBlobBlockSize(uint16_t size) {
  return size >= QlnBlobFile::MinBlockSize && size <= 32768 && size % 4 == 0;
}

bool IsTableFile(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* ext = name.c_str() + dot;
  return strcasecmp(ext, ".dat") == 0 || strcasecmp(ext, ".rel") == 0;
}

// Closes every cursor of the session, empties its slot and frees it: no
// table handle outlives its session's relations. The cursors in the array
// are the interface's: it made them and hands them out by handle. 0, or
// QlnCode::CannotWriteRecord when changes made under a write lock a handle still held
// could not be committed (QlnEng::ReleaseHandleLocks).
int16_t CloseSessionCursors(int16_t sessHdl) {
  int16_t result = 0;
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) {
    QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
    if (cursor == nullptr || cursor->SessionHdl() != sessHdl) continue;
    if (const int16_t r = QlnEng::ReleaseHandleLocks(*cursor); r != 0) result = r;
    cursor->UnregisterHandle();
    const std::unique_ptr<QlnCursor::TQlnCursor> owned(cursor);
    owned->Close();
  }
  return result;
}

// For each cursor of the session: re-reads the tables of its browse set
// that another program changed (each table at most once), then writes a
// table cursor's queued appends when the write lock is free at once. The
// number of tables re-read.
int16_t RegisterModifications(TQlnSession& session, int16_t sessHdl) {
  QlnServices::TQlnRltnIdxSet visited = 0;
  int16_t count = 0;
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) {
    QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
    if (cursor == nullptr || cursor->SessionHdl() != sessHdl || !cursor->Alive()) continue;
    const QlnServices::TQlnRltnIdxSet browse = cursor->GetBrowseFiles();
    for (QlnServices::TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i) {
      if (!QlnServices::InSetRltnIdx(i, browse) || QlnServices::InSetRltnIdx(i, visited)) continue;
      QlnServices::IncludeRltnIdx(visited, i);
      if (!session.IsValidRltnIdx(i)) continue;
      QlnRelation::TQlnRelation* relation = session.GetRelation(i);
      int32_t updateCounter = 0;
      int32_t recordCount = 0;
      uint16_t indexCount = 0;
      if (!relation->MustUpdate(updateCounter, recordCount, indexCount)) continue;
      relation->UpdateFile(updateCounter, recordCount, indexCount);
      ++count;
    }
    // Queued appends go in when the write lock is free at once, also those
    // behind a record that fails (the cursor keeps each dropped record for
    // QlnSessGetDroppedRecord); those of an access that is undone stay
    // queued for the next check.
    auto* browser = dynamic_cast<QlnBrowser::TQlnBrowser*>(cursor);
    if (browser == nullptr) continue;
    for (size_t queued = browser->AppendQueue.size(); queued > 0; queued = browser->AppendQueue.size()) {
      QlnResult::Discard(browser->FlushBuffers(false),
                         "a record that failed is kept among the dropped ones: the answer adds nothing to it");
      if (browser->AppendQueue.size() >= queued) break;
      browser->ReRead = true;
    }
  }
  return count;
}

// The session's cursor that keeps dropped records, the first in handle
// order, and the number of records its cursors keep in all.
QlnBrowser::TQlnBrowser* FirstWithDropped(int16_t sessHdl, size_t& total) {
  QlnBrowser::TQlnBrowser* first = nullptr;
  total = 0;
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) {
    QlnBrowser::TQlnBrowser* browser = QlnBrowser::GetBrowser(h);
    if (browser == nullptr || browser->SessionHdl() != sessHdl || browser->DroppedCount() == 0) continue;
    total += browser->DroppedCount();
    if (first == nullptr) first = browser;
  }
  return first;
}

}  // namespace

extern "C" {

int16_t QlnCreateSession(void) {
  return Guard<int16_t>(0, QlnCode::CannotCreateSession, [] {
    if (QlnSession::Sessions == nullptr) return QlnCode::CannotCreateSession;
    const int16_t handle = QlnSession::Sessions->CreateNewSession();
    return handle > 0 ? handle : QlnCode::CannotCreateSession;
  });
}

int16_t QlnSessOpen(int16_t SessHdl, const char* Location, uint16_t Flags) {
  return Guard<int16_t>(SessHdl, QlnCode::CannotCreateSession, [&]() -> int16_t {
    auto* sessions = QlnSession::Sessions;
    if (sessions == nullptr || !sessions->ExistsSessionHdl(SessHdl)) return QlnCode::InvalidSessionHdl;
    TQlnSession* session = sessions->GetSession(SessHdl);
    // A session opened before keeps its services object: its location
    // cannot change.
    if (session->Services != nullptr) return QlnCode::CannotCreateSession;
    if (Location == nullptr) return QlnCode::DatabaseNotFound;
    session->SetLocation(QlnEng::InText(Location));
    session->ReadOnly = (Flags & QLN_OPEN_READONLY) != 0;
    session->Exclusive = (Flags & QLN_OPEN_EXCLUSIVE) != 0;
    session->FlushFlag = (Flags & QLN_OPEN_FLUSH) != 0;
    const int16_t r = session->Open(SessHdl);
    if (r == -QlnErr::FileNotFound) return QlnCode::DatabaseNotFound;
    if (r != 0) return QlnCode::CannotCreateSession;
    QlnCursor::InstallIndexChecks(*session);
    return 0;
  });
}

int16_t QlnSessClose(int16_t SessHdl) {
  return WithSession(SessHdl, [SessHdl](TQlnSession& session) -> int16_t {
    if (const int16_t refused = RefuseSession(SessHdl, session); refused != 0) return refused;
    // Queued appends are written while their tables are still open; one
    // that cannot be written is dropped and fails the close, as a table
    // whose changes its close could not commit does. The session is closed
    // all the same.
    bool written = true;
    for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h)
      if (auto* browser = QlnBrowser::GetBrowser(h); browser != nullptr && browser->SessionHdl() == SessHdl)
        written = browser->FlushAll() == 0 && written;
    QlnStatement::TQlnStatement::ForgetKept(&session);
    if (session.Close() != 0) written = false;
    return written ? int16_t{0} : QlnCode::CannotWriteRecord;
  });
}

int16_t QlnSessDelete(int16_t SessHdl) {
  // Any created session goes, also one never opened or whose open failed:
  // otherwise its slot would stay taken for the rest of the process.
  return Guard<int16_t>(SessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    auto* sessions = QlnSession::Sessions;
    if (sessions == nullptr || !sessions->ExistsSessionHdl(SessHdl)) return QlnCode::InvalidSessionHdl;
    if (const int16_t refused = QlnEng::RefuseInCallback(SessHdl, "session " + std::to_string(SessHdl)); refused != 0)
      return refused;
    // The session's handles go first, so that none outlives it. The
    // session goes in any case; the answer says when changes made under a
    // write lock one of them still held were undone.
    const int16_t released = CloseSessionCursors(SessHdl);
    QlnEng::DeleteSessionStatements(SessHdl);
    QlnStatement::TQlnStatement::ForgetKept(sessions->GetSession(SessHdl));
    sessions->DeleteSession(SessHdl);
    return released;
  });
}

int16_t QlnCreateDatabaseFile(const char* FileName, uint16_t PageSize) {
  return Guard<int16_t>(0, QlnCode::CannotCreateFile, [&]() -> int16_t {
    const std::string name = QlnEng::InText(FileName);
    if (name.empty() || win::GetFileAttributes(name) != win::INVALID_FILE_ATTRIBUTES) return QlnCode::CannotCreateFile;
    if (!vlCompoundFile::IsValidPageSize(PageSize)) return QlnCode::CannotCreateFile;
    vlCompoundFile::TvlCompoundFile container;
    container.SetPageSize(PageSize);
    container.SetFileName(name);
    container.NewFile();
    return 0;
  });
}

int16_t QlnSessIsSingleFile(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t { return session.GetIsSingleFile() ? 1 : 0; });
}

void QlnGetDefaultNetParams(TQlnNetParams* Params) {
  Guard<int16_t>(0, 0, [&]() -> int16_t {
    if (Params == nullptr) return 0;
    std::memset(Params, 0, sizeof(TQlnNetParams));
    QlnEng::CopyText("AUTO", Params->NetPaths, sizeof(Params->NetPaths) - 1);
    QlnEng::CopyText(kDefaultPrivateDir, Params->PrivateDir, sizeof(Params->PrivateDir) - 1);
    Params->ConnectionId = static_cast<int32_t>(win::GetRandSeed());
    QlnEng::CopyText("Undefined", Params->UserName, sizeof(Params->UserName) - 1);
    return 0;
  });
}

int16_t QlnSessSetNetParams(int16_t SessHdl, const TQlnNetParams* Params) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    if (Params == nullptr) return QlnCode::Unspecified;
    auto& services = *session.Services;
    services.ConnectionId = static_cast<uint32_t>(Params->ConnectionId);
    services.UserName = QlnEng::InArray(Params->UserName, sizeof(Params->UserName));
    services.LocalPaths = QlnEng::InArray(Params->LocalPaths, sizeof(Params->LocalPaths));
    services.NetPaths = QlnEng::InArray(Params->NetPaths, sizeof(Params->NetPaths));
    services.SetPrivateDir(QlnEng::InArray(Params->PrivateDir, sizeof(Params->PrivateDir)));
    // A private directory that cannot be made is no error: its work files
    // then fail where they are made.
    try {
      QlnResult::Discard(vlUtils::vlForceDirectories(services.PrivateDir), "its work files fail where they are made");
    } catch (const std::exception&) {
    }
    return 0;
  });
}

int16_t QlnSessSetPasswordCallback(int16_t SessHdl, TQlnPasswordCallback Callback) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->PasswordCallback = Callback;
    return 0;
  });
}

int16_t QlnSessSetSystemSettings(int16_t SessHdl, uint16_t IndexPageSize, uint16_t BlobBlockSize) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    if (!IsValidIndexPageSize(IndexPageSize) || !IsValidBlobBlockSize(BlobBlockSize)) return QlnCode::WrongContext;
    session.Services->IndexPageSize = IndexPageSize;
    session.Services->BlobBlockSize = BlobBlockSize;
    return 0;
  });
}

int16_t QlnSessGetLastError(int16_t SessHdl, int16_t* Error, char* Buffer, int32_t Size) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    auto& services = *session.Services;
    if (Error != nullptr) *Error = services.LastError;
    QlnEng::CopyText(services.LastErrorText, Buffer, Size);
    services.LastError = 0;
    services.LastErrorText.clear();
    return 0;
  });
}

int32_t QlnSessGetTableNames(int16_t SessHdl, char* Buffer, int32_t Size) {
  return WithSession<int32_t>(SessHdl, [&](TQlnSession& session) -> int32_t {
    if (Size > 0) QlnEng::CopyText("", Buffer, Size);
    auto* fileSystem = session.Services->DataFileSystem.get();
    if (fileSystem == nullptr) return 0;
    int64_t total = 0;
    int64_t written = 0;
    vlFileSystem::TvlFindFileRec rec;
    bool found = fileSystem->FindFirstFile("*.*", 0, rec);
    const rtl::TScopeExit close([&] { fileSystem->FindFileClose(rec); });
    for (; found; found = fileSystem->FindNextFile(rec)) {
      if ((rec.Attr & 16) != 0 || !IsTableFile(rec.Name)) continue;
      const std::string entry = (total > 0 ? ";\"" : "\"") + rec.Name + "\"";
      const int64_t length = static_cast<int64_t>(entry.size());
      if (Buffer != nullptr && written == total && total + length <= Size) {
        std::memcpy(Buffer + written, entry.data(), entry.size());
        written += length;
        Buffer[written] = '\0';
      }
      total += length;
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  });
}

int16_t QlnSessGetNumRelations(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    // A table a restructure left closed counts: the next use of its
    // handle opens it.
    int16_t count = 0;
    for (QlnServices::TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i)
      if (session.IsValidRltnIdx(i) || session.OwesReopen(i)) ++count;
    return count;
  });
}

int16_t QlnSessGetRltnHdl(int16_t SessHdl, int16_t RltnIdx) {
  return WithSession(SessHdl, [&](TQlnSession&) -> int16_t {
    if (RltnIdx < 0 || RltnIdx > QlnRelation::MaxRltnIdx) return 0;
    // Sessions above 25 have no relation handles.
    const int32_t handle = (SessHdl - 1) * 256 + RltnIdx;
    return handle <= QlnRelation::MaxRelationHandles ? static_cast<int16_t>(handle) : 0;
  });
}

int16_t QlnSessFindRltnHdl(int16_t SessHdl, const char* FileName) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx(QlnEng::InText(FileName));
    return idx == 0 ? 0 : session.CalcRltnHdl(idx);
  });
}

int16_t QlnSessOpenRelation(int16_t SessHdl, const char* FileName, const char* Password, int32_t Key,
                            uint16_t Mode, uint8_t OpenRelationTables) {
  return WithSession(
      SessHdl,
      [&](TQlnSession& session) -> int16_t {
        const std::string password = QlnEng::InText(Password).substr(0, 10);
        const int16_t r = session.OpenRelation(QlnEng::InText(FileName), password, static_cast<uint32_t>(Key), Mode,
                                               OpenRelationTables != 0, true);
        if (r == -38) return QlnCode::InvalidPassword;
        return r > 0 ? r : QlnCode::CannotOpenTable;
      },
      QlnCode::CannotOpenTable);
}

int16_t QlnSessCreateRelation(int16_t SessHdl, const char* FileName, const char* LangDriver,
                              const char* Password, int32_t Key, int16_t Level, int16_t FieldCount,
                              const TQlnFieldSpec* Fields, int16_t TemplateRltnHdl) {
  return WithSession(
      SessHdl,
      [&](TQlnSession& session) -> int16_t {
        QlnRelation::TQlnRelation* templ = nullptr;
        if (TemplateRltnHdl != 0) {
          if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(TemplateRltnHdl) ||
              QlnRelation::TRelationList::GetSessionHandle(TemplateRltnHdl) != SessHdl)
            return QlnCode::InvalidRltnHdl;
          templ = QlnRelation::DF->GetRelation(TemplateRltnHdl);
        }
        std::vector<QlnTypes::TQlnFieldSpec> fields;
        if (!QlnEng::InFieldSpecs(Fields, FieldCount, fields)) return QlnCode::CannotCreateRelation;
        std::string language = QlnEng::InText(LangDriver).substr(0, 3);
        std::string password = QlnEng::InText(Password).substr(0, 10);
        const int16_t r = session.CreateRelation(QlnEng::InText(FileName), fields, language, password,
                                                 static_cast<uint32_t>(Key), QlnSession::rfmList, Level, templ);
        return r == 0 ? 0 : QlnCode::CannotCreateRelation;
      },
      QlnCode::CannotCreateRelation);
}

int16_t QlnSessDeleteRelation(int16_t SessHdl, const char* FileName, const char* Password, int32_t Key) {
  return WithSession(
      SessHdl,
      [&](TQlnSession& session) -> int16_t {
        if (const int16_t refused = QlnEng::RefuseInCallback(SessHdl, QlnEng::InText(FileName)); refused != 0)
          return refused;
        const int16_t r = session.DeleteRelation(QlnEng::InText(FileName), QlnEng::InText(Password).substr(0, 10),
                                                 static_cast<uint32_t>(Key), QlnSession::rfmAll, {});
        if (r == -38) return QlnCode::InvalidPassword;
        return r == 0 ? 0 : QlnCode::CannotDeleteRelation;
      },
      QlnCode::CannotDeleteRelation);
}

int16_t QlnRenameDatFile(int16_t SessHdl, const char* OldName, const char* NewName, const char* Password,
                         int32_t Key) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    if (const int16_t refused = QlnEng::RefuseInCallback(SessHdl, QlnEng::InText(OldName)); refused != 0)
      return refused;
    return session.RenameRelation(QlnEng::InText(OldName), QlnEng::InText(NewName),
                                  QlnEng::InText(Password).substr(0, 10), static_cast<uint32_t>(Key));
  });
}

int16_t QlnSessCloseAllRelations(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    if (const int16_t refused = RefuseSession(SessHdl, session); refused != 0) return refused;
    const int16_t released = CloseSessionCursors(SessHdl);
    // The changes were committed as the handles' locks went (released
    // answers for them): what a table's own close fails to write is its
    // housekeeping, which loses nothing answered as stored.
    QlnResult::Discard(session.CloseFiles(session.GetCurrentRltnSet()), "the changes were committed as the locks went");
    for (QlnServices::TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i) session.ForgetReopen(i);
    session.ClearStatLinks();
    return released;
  });
}

int16_t QlnSessCheckStaticLink(int16_t SessHdl, const char* LinkText) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    const int16_t error = session.SetStatLink(QlnEng::InText(LinkText), true);
    return QlnResult::NegatedCode(error);
  });
}

int16_t QlnSessPushState(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    session.PushFileState();
    return 0;
  });
}

int16_t QlnSessPopState(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    session.PopFileState();
    return 0;
  });
}

int16_t QlnSessRegisterModifications(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.SendFiles();
    return RegisterModifications(session, SessHdl);
  });
}

int16_t QlnSessGetDroppedRecord(int16_t SessHdl, int16_t* TableHdl, void* Record, int32_t RecordSize, int16_t* Code,
                                char* Buffer, int32_t Size) {
  return WithSession(SessHdl, [&](TQlnSession&) -> int16_t {
    size_t total = 0;
    QlnBrowser::TQlnBrowser* browser = FirstWithDropped(SessHdl, total);
    if (browser == nullptr) {
      QlnEng::CopyText("", Buffer, Size);
      return 0;
    }
    std::vector<uint8_t> record;
    int16_t code = 0;
    std::string reason;
    if (!browser->TakeDropped(record, code, reason)) record.clear();
    if (TableHdl != nullptr) *TableHdl = browser->TableHdl;
    if (Code != nullptr) *Code = code;
    if (Record != nullptr && !record.empty() && RecordSize >= static_cast<int32_t>(record.size()))
      std::memcpy(Record, record.data(), record.size());
    QlnEng::CopyText(reason, Buffer, Size);
    return static_cast<int16_t>(std::min<size_t>(total, INT16_MAX));
  });
}

int16_t QlnSetProjectDir(int16_t SessHdl, const char* Dir) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.Services->ProjectDir = QlnEng::InText(Dir);
    return 0;
  });
}

int16_t QlnStopSend(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    session.SendLong();
    session.Services->SendActive = false;
    return 0;
  });
}

int16_t QlnContSend(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    session.Services->SendActive = true;
    return 0;
  });
}

int16_t QlnEnableBreak(int16_t SessHdl, uint8_t Enable) {
  return WithSession(SessHdl, [&](TQlnSession& session) -> int16_t {
    session.BreakEnabled = Enable != 0;
    return 0;
  });
}

int16_t QlnGetErrorCheck(int16_t SessHdl) {
  return WithSession(SessHdl, [](TQlnSession& session) -> int16_t {
    return session.Services->Variables->ErrorCheck ? 1 : 0;
  });
}

}  // extern "C"
