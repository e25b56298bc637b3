// The statement's CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP.
#include <cstring>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "sql/QlnStatement.h"
#include "sql/QlnStatementInternal.h"

namespace QlnStatement {

using Internal::HasExtension;

using QlnRelation::TQlnRelation;

namespace {

// Engine error 6: Index "%s" not found.

std::string SpecName(const QlnTypes::TQlnFieldSpec& spec) { return std::string(spec.Name, strnlen(spec.Name, sizeof spec.Name)); }

// Clears the whole array before copying at most one byte less than its size, so the name ends in a
// zero and no bytes of a longer earlier name remain. A name that doesn't fit is cut without an
// error.
void SetSpecName(QlnTypes::TQlnFieldSpec& spec, const std::string& name) {
  std::memset(spec.Name, 0, sizeof spec.Name);
  std::memcpy(spec.Name, name.data(), std::min(name.size(), sizeof spec.Name - 1));
}

}  // namespace

int16_t TQlnStatement::ExecuteCreateTableCommand(QlnSqlCommand::TQlnSqlCreateTableCommand& Create) {
  std::vector<QlnTypes::TQlnFieldSpec> fields(static_cast<size_t>(Create.GetColumnCount()));
  // CREATE TABLE counts its columns from 1, while the vector counts from 0: column 1 fills
  // fields[0].
  for (int32_t i = 1; i <= Create.GetColumnCount(); ++i) Create.GetFieldSpec(i, fields[static_cast<size_t>(i - 1)]);
  std::string language, password;
  return session_->CreateRelation(TablePath(Create.TableName), fields, language, password, 0, QlnSession::rfmAll, 0) == 0
             ? int16_t{0}
             : QlnCode::CannotCreateRelation;
}

int16_t TQlnStatement::ExecuteCreateIndexCommand(QlnSqlCommand::TQlnSqlCreateIndexCommand& Create) {
  const TQlnRltnIdx idx = FindTable(Create.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  // A negative result is the error code and goes back as it is; zero and positive results all
  // become 0.
  const int16_t r = session_->GetRelation(idx)->CreateIndex(Create.GetQlnIndexExpression(), Create.IndexName, false, {});
  return r < 0 ? r : int16_t{0};
}

// Applies the command's items in turn to a copy of the field list and hands the finished list to
// AlterRelation in one call. An unknown column therefore returns before the table is touched. Each
// item sees the effect of those before it: after A is renamed to B, a later item must call it B.
int16_t TQlnStatement::ExecuteAlterTableCommand(QlnSqlCommand::TQlnSqlAlterTableCommand& Alter) {
  const TQlnRltnIdx idx = FindTable(Alter.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  TQlnRelation& r = *session_->GetRelation(idx);
  std::vector<QlnTypes::TQlnFieldSpec> fields(r.GetFieldCount());
  for (uint16_t f = 1; f <= fields.size(); ++f) r.GetFieldSpec(f, fields[f - 1u]);
  // Searches the list as edited so far, by exact, case-sensitive comparison; gives a position from
  // 0, or -1.
  auto find = [&](const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (SpecName(fields[i]) == name) return static_cast<int32_t>(i);
    return -1;
  };
  // Unlike CREATE TABLE's columns, these items count from 0.
  for (int32_t i = 0; i < Alter.GetColumnCount(); ++i) {
    const std::string old = Alter.GetOldColumnName(i);
    const bool hasDefinition = Alter.NewDefinitions[static_cast<size_t>(i)] != nullptr;
    if (old.empty()) {  // ADD
      QlnTypes::TQlnFieldSpec spec;
      Alter.GetFieldSpec(i, spec);
      // An added column has no existing field to refer to, hence 0; MODIFY copies the old field's
      // number instead.
      spec.FieldNo = 0;
      fields.push_back(spec);
      continue;
    }
    const int32_t at = find(old);
    if (at < 0) return QlnCode::CannotOpenTable;
    QlnTypes::TQlnFieldSpec& target = fields[static_cast<size_t>(at)];
    if (!hasDefinition) {  // DROP
      // Later fields move down by one: dropping B from A, B, C puts C at position 1. Positions are
      // therefore looked up anew for each item, and target must not be used after this.
      fields.erase(fields.begin() + at);
    } else if (Alter.GetNewColumnType(i) == QlnSqlLexer::sqlNone) {  // RENAME
      SetSpecName(target, Alter.GetNewColumnName(i));
    } else {  // MODIFY: the new definition under the old name, its values carried over
      QlnTypes::TQlnFieldSpec spec;
      Alter.GetFieldSpec(i, spec);
      spec.FieldNo = target.FieldNo;
      SetSpecName(spec, SpecName(target));
      target = spec;
    }
  }
  // The table keeps its language driver, password and key.
  const std::string language = r.DataFile->LangDriver.Str();
  const std::string password = r.DataFile->Password.Str();
  return session_->AlterRelation(idx, language, password, r.DataFile->Key, r.DataFile->Level, fields, {});
}

int16_t TQlnStatement::ExecuteDropCommand(QlnSqlCommand::TQlnSqlDropCommand& Drop) {
  const TQlnRltnIdx idx = FindTable(Drop.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  TQlnRelation& r = *session_->GetRelation(idx);
  if (Drop.GetForIndex()) {
    // The default extension is added only where the name has none: "city" becomes "city.ind",
    // "city.idx" stays.
    const std::string name = HasExtension(Drop.IndexName) ? Drop.IndexName : Drop.IndexName + ".ind";
    const int16_t slot = r.GetIndexNo(name);
    // Slot 0 is a valid index; only a negative number means not found. The cast below relies on
    // this test.
    if (slot < 0) {
      session_->Services->SetLastError(QlnErr::IndexNotFound, name);
      return QlnCode::NoIndex;
    }
    return r.DelInd(static_cast<uint8_t>(slot)) == 0 ? int16_t{0} : QlnCode::SqlExecute;
  }
  const std::string path = TablePath(Drop.TableName);
  // Password, key and mode are copied before the close, because deleting or reopening the table
  // needs them afterwards.
  const std::string password = r.DataFile->Password.Str();
  const uint32_t key = r.DataFile->Key;
  const uint16_t mode = r.OpenMode;
  if (const int16_t closed = session_->CloseRelation(idx, QlnSession::rfmAll); closed < 0) {
    // The close failed, so the table is opened again in its former mode; whatever that gives, the
    // caller receives the close's error.
    QlnResult::Discard(session_->OpenRelation(path, password, key, mode, false, false), QlnResult::EarlierFailure);
    return closed;
  }
  return session_->DeleteRelation(path, password, key, QlnSession::rfmAll, {});
}

}  // namespace QlnStatement
