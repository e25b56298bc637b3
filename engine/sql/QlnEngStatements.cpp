// The statement family of the engine interface: QuillonSQL statements
// under statement handles, from their text to the table handle of their
// result.
//
// Every function but QlnSessCreateStatement and QlnSessGetLastErrorPos
// takes a statement handle: -104 when its slot holds no statement, -105
// when the statement's session is not open, or was deleted (the slot is
// then orphaned, QlnEng.h). Nothing the statement raises leaves a
// function: it becomes the function's failure code with the session's
// last error set (QlnEng::Guard).
#include <memory>
#include <string>

#include "foundation/QlnInterfaceCodes.h"
#include "platform/CodePages.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/QlnStatement.h"
#include "sql/quillon.h"

namespace {

using QlnEng::Guard;
using QlnSession::TQlnSession;
using QlnStatement::TQlnStatement;

}  // namespace

extern "C" {

int16_t QlnSessCreateStatement(int16_t SessHdl) {
  return Guard<int16_t>(SessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    TQlnSession* session = QlnEng::OpenSession(SessHdl);
    if (session == nullptr) return QlnCode::InvalidSessionHdl;
    const int16_t handle = QlnEng::AddStatement(std::make_unique<TQlnStatement>(session));
    return handle > 0 ? handle : QlnCode::OutOfMemory;
  });
}

int16_t QlnStmtDelete(int16_t StmtHdl) {
  return Guard<int16_t>(0, QlnCode::Unspecified, [&]() -> int16_t {
    // Its preparation is kept for the same text prepared again in the
    // session, while that is open.
    if (!QlnEng::IsOrphanedStmtHdl(StmtHdl) && QlnEng::IsValidStmtHdl(StmtHdl))
      if (auto* statement = QlnEng::AsClass<TQlnStatement>(QlnEng::GetStatement(StmtHdl));
          statement != nullptr && QlnEng::OpenSession(statement->SessionHandle) == statement->Session())
        statement->Retire();
    return QlnEng::DeleteStatement(StmtHdl) ? int16_t{0} : QlnCode::InvalidStmtHdl;
  });
}

int16_t QlnStmtSetSQLText(int16_t StmtHdl, const uint16_t* Text) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [&](TQlnStatement& statement) {
    // The preparation of the old text is kept for the session.
    statement.Retire();
    return statement.SetText(QlnEng::InWide(Text));
  });
}

int16_t QlnStmtGetErrorPos(int16_t StmtHdl, int32_t* Row, int32_t* Column) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [&](TQlnStatement& statement) -> int16_t {
    if (Row != nullptr) *Row = statement.ErrorRow();
    if (Column != nullptr) *Column = statement.ErrorColumn();
    return 0;
  });
}

int16_t QlnStmtPrepare(int16_t StmtHdl, const char* Directory) {
  // The directory is read in place: a kept preparation compares it only.
  const std::string_view directory = Directory == nullptr ? std::string_view() : std::string_view(Directory);
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl,
                                              [&](TQlnStatement& statement) { return statement.Prepare(directory); });
}

int16_t QlnStmtIsPrepared(int16_t StmtHdl) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl,
                       [](TQlnStatement& statement) -> int16_t { return statement.IsPrepared() ? 1 : 0; });
}

int16_t QlnStmtUnPrepare(int16_t StmtHdl) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [](TQlnStatement& statement) -> int16_t {
    statement.Unprepare();
    return 0;
  });
}

int16_t QlnStmtClearParams(int16_t StmtHdl) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [](TQlnStatement& statement) -> int16_t {
    statement.ClearParams();
    return 0;
  });
}

int16_t QlnStmtSetParam(int16_t StmtHdl, const uint16_t* Name, const uint16_t* Value, int32_t Size,
                        int16_t DataType) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [&](TQlnStatement& statement) -> int16_t {
    // What the statement would pass over silently is refused here.
    if (Name == nullptr || (Value == nullptr && Size > 0) || DataType < 0 || DataType > 255) return QlnCode::Unspecified;
    static const char16_t empty = 0;
    statement.SetParamValue(reinterpret_cast<const char16_t*>(Name),
                            Value != nullptr ? reinterpret_cast<const char16_t*>(Value) : &empty,
                            Value != nullptr ? Size : -1, DataType);
    return 0;
  });
}

int16_t QlnStmtExecute(int16_t StmtHdl, uint8_t Live) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [&](TQlnStatement& statement) -> int16_t {
    const int16_t r = statement.Execute(QlnStatement::tctStatic, Live != 0);
    if (r != 0 || !statement.HasResultCursor()) return r;
    std::unique_ptr<QlnCursor::TQlnCursor> cursor = statement.LendResultCursor();
    if (const int16_t handle = QlnEng::RegisterCursor(cursor); handle != 0) {
      QlnEng::NoteLoan(handle, StmtHdl, statement.LentColumnStamp());
      return handle;
    }
    // Without a free handle the result goes, and the caller learns why.
    cursor->Close();
    return QlnCode::OutOfMemory;
  });
}

int16_t QlnStmtGetRowsAffected(int16_t StmtHdl, int32_t* Count) {
  return QlnEng::WithStatement<TQlnStatement>(StmtHdl, [&](TQlnStatement& statement) -> int16_t {
    if (Count != nullptr) *Count = statement.RowsAffected();
    return 0;
  });
}

int16_t QlnSessGetLastErrorPos(int16_t SessHdl, uint16_t* Buffer, int16_t Size) {
  return Guard<int16_t>(SessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    TQlnSession* session = QlnEng::OpenSession(SessHdl);
    if (session == nullptr) return QlnCode::InvalidSessionHdl;
    const QlnServices::TQlnServices& services = *session->Services;
    QlnEng::CopyWide(rtl::AnsiToWide(services.ErrorSource), Buffer, Size);
    return static_cast<int16_t>(services.ErrorPosition - 1);
  });
}

}  // extern "C"
