// The table component's maintenance: creating, restructuring, deleting,
// emptying and renaming the table, its indexes, its locks and its full-text
// indexes. Each operation is one checked engine call; the component checks
// names and arguments before the engine is asked.
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "QlnConsts.h"
#include "QlnTable.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "platform/data/DbConsts.h"
#include "platform/data/IndexDefs.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using QlnEngineCalls::Engine;

namespace {

// The text of the failure being handled (a handler may raise any
// exception, which its operation takes back all the same).
std::string FailureText(const std::exception_ptr& failure) {
  // Rethrowing is the only way to look inside an exception_ptr. The rtl handler stands first so
  // that its Message() is used even for a type that would match both. Anything else that was
  // thrown gives an empty text.
  try {
    std::rethrow_exception(failure);
  } catch (const rtl::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

// The engine's memory limit of a full-text build, in kilobytes.
constexpr int32_t FullTextMemoryLimit = 1000;
// Word characters besides letters in a full-text index.
constexpr char FullTextWordChars[] = "_0123456789";
// The engine's lock modes of the lock types.
constexpr int16_t WriteLockMode = 1;
constexpr int16_t TotalLockMode = 2;
constexpr int16_t NoWait = 0;

// The entries of a field list, ";" taken as ",", in the comma-text form.
std::vector<std::string> FieldEntries(std::string text) {
  for (char& c : text)
    if (c == ';') c = ',';
  data::TStringList list;
  list.SetCommaText(text);
  std::vector<std::string> entries;
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Get(i));
  return entries;
}

// The extension of the file-name part, with its dot; "" without one.
std::string Extension(const std::string& name) {
  const std::string fileName = vlUtils::ExtractFileName(name);
  // The path is cut off first, so a dot in a directory name does not count. Only the last dot
  // matters: "a.b.ind" gives ".ind".
  const size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// The column descriptions of the field definitions, in order.
std::vector<TQlnFieldSpec> ColumnSpecs(TQlnFieldDefs& defs) {
  std::vector<TQlnFieldSpec> specs(static_cast<size_t>(defs.Count()));
  for (int i = 0; i < defs.Count(); ++i) GetFieldSpec(*defs.Items(i), specs[static_cast<size_t>(i)]);
  return specs;
}

// The keyword table of a table: "<name>_Keywords", before a ".dat".
std::string KeywordTableName(const std::string& tableName) {
  constexpr std::string_view dat = ".dat";
  // "Orders.dat" becomes "Orders_Keywords.dat" and "Orders" becomes "Orders_Keywords". The ending
  // is copied from the name itself, not from the constant, so its spelling is kept. A name that is
  // nothing but ".dat" fails the size test and simply gets the suffix at its end.
  if (tableName.size() > dat.size() && data::SameName(std::string_view(tableName).substr(tableName.size() - dat.size()), dat))
    return tableName.substr(0, tableName.size() - dat.size()) + "_Keywords" + tableName.substr(tableName.size() - dat.size());
  return tableName + "_Keywords";
}

}  // namespace

// Called before a file name is built for the engine, so that neither an empty name nor one leading
// out of the database directory reaches a create, delete or rename.
void TQlnTable::CheckTableName() const {
  if (tableName_.empty()) data::DatabaseErrorFmt(QlnConsts::SNoTableName, {Name()});
  if (LeavesDirectory(tableName_)) data::DatabaseErrorFmt(QlnConsts::STableOutsideDatabase, {tableName_}, Name());
}

void TQlnTable::CloseRelation() {
  if (relationHandle_ <= 0) return;
  const int16_t relation = relationHandle_;
  // Cleared before the engine is asked, so that a close that fails and raises is not tried again
  // on the same handle.
  relationHandle_ = 0;
  if (const int16_t r = Engine().QlnRltnClose(relation); r < 0)
    QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SClosingTable, {GetTableFileName()}, r);
}

// --- structure

// The operations that report progress open a scope without a subject
// first: a table freed by its OnProgress is destroyed when the operation
// returns. The table itself is busy only while the engine reports, so the
// operation's own closes and opens go through.

void TQlnTable::CreateTable() {
  TQlnBusyScope operation(nullptr);
  CheckInactive();
  TQlnDatabase& database = Database();
  CheckTableName();
  const auto& engine = Engine();
  const int16_t session = database.SessionHandle();
  const std::string fileName = GetTableFileName();
  const std::vector<TQlnFieldSpec> specs = ColumnSpecs(FieldDefsQln());
  // The password goes to the engine in upper case here and in the alter, delete and rename calls.
  // All of them must use the same form, or a table created with one would not accept the other.
  const std::string password = Upper(password_);
  const int16_t r = engine.QlnSessCreateRelation(session, fileName.c_str(), langDriver_.c_str(), password.c_str(), key_,
                                                 static_cast<int16_t>(tableLevel_), static_cast<int16_t>(specs.size()),
                                                 specs.data(), 0);
  if (r < 0) QlnDatabaseErrorFmt(session, QlnConsts::SCreatingTable, {fileName}, r);
  try {
    CheckRelationOpen();
    data::TIndexDefs& defs = IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const data::TIndexDef* def = defs.Items(i);
      const std::string extension = Extension(def->Name());
      // Only names without an extension or with ".ind" are built here: "ByName" and "ByName.ind"
      // pass, "ByName.xyz" is left out without an error.
      if (!extension.empty() && !data::SameName(extension, ".ind")) continue;
      DoAddIndex(def->Name(), def->Fields(), def->Options(), def->DescFields());
    }
  } catch (const rtl::Exception& e) {
    // A table whose indexes could not all be made is taken back whole.
    relationHandle_ = engine.QlnSessFindRltnHdl(session, fileName.c_str());
    // Holds the reason why the new file could not be removed. The delete is tried only after the
    // close went through, and an empty text at the end means the table is gone.
    std::string left;
    try {
      CloseRelation();
    } catch (const rtl::Exception& closing) {
      left = closing.Message();
    }
    if (left.empty()) {
      if (const int16_t d = engine.QlnSessDeleteRelation(session, fileName.c_str(), password.c_str(), key_); d < 0)
        left = "error " + std::to_string(d);
    }
    // A table left on disk is reported together with the original failure. Otherwise the plain
    // throw below passes on the original exception, as the inner handlers have already finished by
    // then.
    if (!left.empty()) data::DatabaseErrorFmt(QlnConsts::SNewTableLeft, {e.Message(), fileName, left});
    throw;
  }
  CloseRelation();
}

// Restructures the open table to match the current field definitions, so callers add or delete
// definitions first and then call this. The column descriptions are collected before the engine
// starts and before the reopening below.
void TQlnTable::AlterTable() {
  TQlnBusyScope operation(nullptr);
  CheckActive();
  const std::string fileName = GetTableFileName();
  const std::vector<TQlnFieldSpec> specs = ColumnSpecs(FieldDefsQln());
  const std::string password = Upper(password_);
  int16_t r = 0;
  // Receives an exception raised by a progress handler, so that it can be passed on once the
  // engine call has returned and the table is in a known state.
  std::exception_ptr handlerFailure;
  {
    TQlnBusyScope progress(this, this);
    r = EngineCallKeeping(handlerFailure, Engine().QlnRltnRestructure, relationHandle_, langDriver_.c_str(),
                          password.c_str(), key_, static_cast<int16_t>(tableLevel_),
                          static_cast<int16_t>(specs.size()), specs.data(), &ProgressFunc);
  }
  // A handler's own exception takes precedence over the engine error that came with it. An engine
  // error alone is raised by the next line, and in both cases the table is not reopened.
  if (handlerFailure != nullptr && r < 0) std::rethrow_exception(handlerFailure);
  if (r < 0) QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SAlteringTable, {fileName}, r);
  // A handler that raised once the engine no longer listened: the table
  // has its new structure, which the dataset takes before the raise.
  Close();
  Open();
  if (handlerFailure != nullptr) std::rethrow_exception(handlerFailure);
  Refresh();
}

void TQlnTable::DeleteTable() {
  TQlnDatabase& database = Database();
  CheckInactive();
  CheckTableName();
  const std::string fileName = GetTableFileName();
  const std::string password = Upper(password_);
  const int16_t r = Engine().QlnSessDeleteRelation(database.SessionHandle(), fileName.c_str(), password.c_str(), key_);
  if (r < 0) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SDeletingTable, {fileName}, r);
}

void TQlnTable::EmptyTable() {
  // A table that was closed is opened for the work and closed again by the scope exit, also when
  // emptying fails. One that was open stays open.
  const bool wasActive = Active();
  if (!wasActive) Open();
  {
    const rtl::TScopeExit closed([&] {
      if (!wasActive) Close();
    });
    CheckBrowseMode();
    if (const int16_t r = Engine().QlnTableEmpty(TableHandle()); r < 0)
      QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SEmptyingTable, {tableName_}, r);
    // The buffers still hold rows that no longer exist, so they are dropped before First positions
    // the dataset and the change is announced.
    ClearBuffers();
    First();
    DataEvent(data::TDataEvent::deDataSetChange);
  }
}

void TQlnTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  TQlnDatabase& database = Database();
  CheckTableName();
  // Only a bare file name is accepted, because a path would move the table. Both kinds of slash
  // are looked for directly, in addition to the path extraction.
  if (!vlUtils::ExtractFilePath(newTableName).empty() || newTableName.find('\\') != std::string::npos ||
      newTableName.find('/') != std::string::npos)
    data::DatabaseError(QlnConsts::SCannotMove);
  if (newTableName.empty() || LeavesDirectory(newTableName) || newTableName == "." || newTableName == "..")
    data::DatabaseErrorFmt(QlnConsts::STableOutsideDatabase, {newTableName}, Name());
  const std::string oldFile = GetTableFileName();
  std::string newFile = vlUtils::ExtractFilePath(oldFile) + newTableName;
  // "Archive" becomes "Archive.dat", while "Archive.old" keeps its own extension. The new file
  // goes into the directory of the old one.
  if (Extension(newTableName).empty()) newFile += ".dat";
  const std::string password = Upper(password_);
  const int16_t r = Engine().QlnRenameDatFile(database.SessionHandle(), oldFile.c_str(), newFile.c_str(),
                                              password.c_str(), key_);
  if (r < 0) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SRenamingTable, {oldFile}, r);
  // Set only after the engine has renamed the file, so a failed rename leaves the component naming
  // the existing table. The name is taken as given, without the ".dat" that may have been added.
  SetTableName(newTableName);
}

// --- indexes

void TQlnTable::DoAddIndex(const std::string& name, const std::string& fields, uint32_t options,
                           const std::string& descFields) {
  // Shared by CreateTable and AddIndex. It needs an open relation handle, which both callers see
  // to, and refuses index names that carry a path.
  if (LeavesDirectory(name) || !vlUtils::ExtractFilePath(name).empty())
    data::DatabaseErrorFmt(QlnConsts::SIndexOutsideDatabase, {name}, Name());
  // The engine takes the index as one text. An expression is put in parentheses; a field list gets
  // "$" before each name and "-$" before a descending one. Fields "Name;Date" with Date descending
  // give "$Name,-$Date".
  std::string definition;
  if ((options & data::ixExpression) != 0) {
    definition = "(" + fields + ")";
  } else {
    const std::vector<std::string> indexFields = FieldEntries(fields);
    const std::vector<std::string> descending = FieldEntries(descFields);
    // A descending field that is not among the index fields is refused before the engine is
    // called; it would otherwise be dropped silently, since the loop below walks only the index
    // fields.
    for (const std::string& field : descending) {
      bool found = false;
      for (const std::string& indexField : indexFields) found = found || data::SameName(field, indexField);
      if (!found) data::DatabaseErrorFmt(QlnConsts::SDescFieldNotValid, {name});
    }
    for (const std::string& field : indexFields) {
      bool desc = false;
      for (const std::string& d : descending) desc = desc || data::SameName(field, d);
      if (!definition.empty()) definition += ',';
      definition += (desc ? "-$" : "$") + field;
    }
  }
  const std::string fileName = IndexFileName(name);
  int16_t r = 0;
  {
    TQlnBusyScope progress(this, this);
    r = EngineCall(Engine().QlnRltnCreateIndex, relationHandle_, fileName.c_str(), definition.c_str(),
                   static_cast<uint8_t>((options & data::ixUnique) != 0 ? 1 : 0), &ProgressFunc);
  }
  if (r < 0) QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SCreatingIndex, {fileName}, r);
}

void TQlnTable::AddIndex(const std::string& name, const std::string& fields, uint32_t options,
                         const std::string& descFields) {
  TQlnBusyScope operation(nullptr);
  FieldDefs().Update();
  // As in EmptyTable, a closed table is opened for the work and closed again afterwards, whether
  // or not the index was made.
  const bool wasActive = Active();
  if (!wasActive) Open();
  {
    const rtl::TScopeExit closed([&] {
      if (!wasActive) Close();
    });
    DoAddIndex(name, fields, options, descFields);
    // Runs while the table is still open, so the definitions are read again before the scope exit
    // can close it.
    IndexDefsChanged();
  }
}

void TQlnTable::DeleteIndex(const std::string& name) {
  // Only the relation handle is needed, so the dataset itself does not have to be active.
  CheckRelationOpen();
  const std::string fileName = IndexFileName(name);
  if (const int16_t r = Engine().QlnRltnDeleteIndex(relationHandle_, fileName.c_str()); r < 0)
    QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SDeletingIndex, {fileName}, r);
  IndexDefsChanged();
}

void TQlnTable::IndexDefsChanged() {
  IndexDefs().SetUpdated(false);
  // An open table's definitions are read again at once: a key search
  // under the new index finds its fields there.
  if (Active()) IndexDefs().Update();
}

TQlnTable::TIndexFileUse TQlnTable::IndexFileUse(const std::string& name, std::string* owner) {
  CheckRelationOpen();
  // One character longer than the size given to the engine and filled with zeros, so the text is
  // terminated even if all TextSize characters are written.
  std::array<char, TextSize + 1> table{};
  const int16_t r =
      Engine().QlnRltnGetIndexFileOwner(relationHandle_, IndexFileName(name).c_str(), table.data(), TextSize);
  // Filled in whatever the result is, so callers should look at the returned use first. A null
  // owner means the name is not wanted.
  if (owner != nullptr) *owner = table.data();
  switch (r) {
    case 0:
      return TIndexFileUse::Free;
    case 1:
      return TIndexFileUse::Own;
    case 2:
    case 3:
      return TIndexFileUse::OtherTable;
    // Every other answer, engine errors included, becomes Invalid; a failed query does not raise
    // here.
    default:
      return TIndexFileUse::Invalid;
  }
}

void TQlnTable::UpdateIndex(const std::string& name) {
  // The scope names this table from the start, unlike in AlterTable, because nothing here closes
  // or reopens it.
  TQlnBusyScope operation(this, this);
  CheckActive();
  const std::string fileName = IndexFileName(name);
  if (const int16_t r = EngineCall(Engine().QlnRltnRefreshIndex, relationHandle_, fileName.c_str(), &ProgressFunc);
      r < 0)
    QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SUpdatingIndex, {name}, r);
}

// --- locks

void TQlnTable::LockTable(TQlnLockType lockType) {
  CheckActive();
  // Any lock type other than tltWriteLock takes the total lock. UnlockTable maps the type in the
  // same way, so a lock must be released with the type it was taken with.
  const int16_t mode = lockType == TQlnLockType::tltWriteLock ? WriteLockMode : TotalLockMode;
  if (const int16_t r = Engine().QlnTableLock(TableHandle(), mode, NoWait); r < 0)
    QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SLockingTable, {tableName_}, r);
}

void TQlnTable::UnlockTable(TQlnLockType lockType) {
  CheckActive();
  const int16_t mode = lockType == TQlnLockType::tltWriteLock ? WriteLockMode : TotalLockMode;
  if (const int16_t r = Engine().QlnTableUnlock(TableHandle(), mode); r < 0)
    QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SUnlockingTable, {tableName_}, r);
}

// --- full-text indexes

void TQlnTable::BuildFulltextIndex(TQlnTable& keywords, const std::string& fields, const std::string& relationField,
                                   const std::string& stopWordFile, int32_t maxFrequency) {
  // The indexed fields: each with "$" in front and a zero after it, the
  // sequence ended by one more zero.
  std::string indexed;
  // "Title;Body" becomes "$Title", a zero, "$Body", a zero and the closing zero. Names that
  // already start with "$" are taken as they are. Empty entries are skipped, as an empty one would
  // add a lone "$" that names no field.
  for (const std::string& field : FieldEntries(fields)) {
    if (field.empty()) continue;
    indexed += field.front() == '$' ? field : "$" + field;
    indexed += '\0';
  }
  indexed += '\0';
  // The definition holds bare pointers into this string, the sequence above and the arguments, so
  // all of them must live unchanged until the engine call returns.
  const std::string keywordFile = keywords.GetTableFileName();
  TFullTextDefinition def;
  // Starts from zeros, so that a member not assigned below reaches the engine as zero or null
  // instead of as stack contents.
  std::memset(&def, 0, sizeof def);
  def.KeywordTable = keywordFile.c_str();
  def.RelationField = relationField.c_str();
  def.IndexedFields = indexed.c_str();
  def.ExtraWordChars = FullTextWordChars;
  def.StopWordFile = stopWordFile.c_str();
  def.Flag = 1;
  def.WeightField = nullptr;
  def.MaxFrequency = maxFrequency;
  def.MemoryLimit = FullTextMemoryLimit;
  def.KeepKeywordTable = 0;
  def.AddNewKeywords = 1;
  def.HtmlText = 0;
  def.DoNotScan = 0;
  def.LinksOnly = 0;
  int16_t r = 0;
  {
    TQlnBusyScope progress(this, this);
    r = EngineCall(Engine().QlnRltnCreateFullTextIndex, relationHandle_, &def, &ProgressFunc);
  }
  if (r < 0) QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SCreatingFullTextIndex, {relationField}, r);
  // The build writes to both tables, so both datasets read their records again. This comes after
  // the inner block, when this table is no longer marked busy.
  Refresh();
  keywords.Refresh();
}

void TQlnTable::UpdateFulltextIndex(const std::string& fields, const std::string& relationField,
                                    const std::string& stopWordFile, int32_t maxFrequency) {
  TQlnBusyScope operation(nullptr);
  CheckActive();
  // This form builds the index anew from the given fields into the assigned keyword table, which
  // must already be open. The overload below takes only the relation field and has the engine
  // refresh the existing index.
  if (fullTextTable_ == nullptr || !fullTextTable_->Active()) data::DatabaseError(QlnConsts::SFullTextTableNotAssigned);
  BuildFulltextIndex(*fullTextTable_, fields, relationField, stopWordFile, maxFrequency);
}

void TQlnTable::UpdateFulltextIndex(const std::string& relationField) {
  TQlnBusyScope operation(nullptr);
  CheckActive();
  int16_t r = 0;
  {
    TQlnBusyScope progress(this, this);
    r = EngineCall(Engine().QlnRltnRefreshFullTextIndex, relationHandle_, relationField.c_str(), FullTextMemoryLimit,
                   &ProgressFunc);
  }
  if (r < 0) QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SUpdatingFTIndex, {relationField}, r);
  Refresh();
  // The keyword table is only read again here, so the refresh works without one assigned or with a
  // closed one.
  if (fullTextTable_ != nullptr && fullTextTable_->Active()) fullTextTable_->Refresh();
}

void TQlnTable::AddFulltextIndex(const std::string& fields, const std::string& relationField,
                                 const std::string& stopWordFile, int32_t maxFrequency) {
  TQlnBusyScope operation(nullptr);
  CheckActive();
  // Zero means the table has no such field, and a negative number is an engine error. A positive
  // one means the relation field exists, so nothing new is created and only the index is built.
  const int16_t fieldNo = Engine().QlnTableGetFieldNo(TableHandle(), relationField.c_str());
  if (fieldNo < 0) QlnDatabaseError(Database().SessionHandle(), QlnConsts::SAddingFullTextIndex, fieldNo);
  const bool make = fieldNo == 0;
  std::string keywordName;
  if (make) {
    keywordName = KeywordTableName(tableName_);
    // A temporary component in the same database creates the keyword table. This has to come
    // before the relation field is added, because the field's specification names that table.
    TQlnTable created(nullptr);
    created.SetDatabaseName(DatabaseName());
    created.SetTableName(keywordName);
    created.FieldDefsQln().Add("Keyword", TQlnDataType::dtString, 40, true);
    created.FieldDefsQln().Add("Frequency", TQlnDataType::dtSmallInt, 0, false);
    created.FieldDefsQln().Add("RecordId", TQlnDataType::dtAutoInc, 0, true);
    created.CreateTable();
    // Two levels of undo: the inner handler takes back the field definition, the outer one deletes
    // the keyword table that was just created.
    try {
      TQlnFieldDef* def = FieldDefsQln().Add(relationField, TQlnDataType::dtRelation, 0, false);
      def->SetSpecification(keywordName);
      try {
        AlterTable();
      } catch (...) {
        // Looked up again by name instead of using the pointer from Add, because AlterTable may
        // have closed and reopened the table, and the definitions may have been replaced.
        if (TQlnFieldDef* added = FieldDefsQln().Find(relationField)) delete added;
        throw;
      }
    } catch (...) {
      // Captured here because the message is needed inside the next handler, where the current
      // exception is the one from the delete.
      const std::exception_ptr failure = std::current_exception();
      try {
        created.DeleteTable();
      } catch (const rtl::Exception& deleting) {
        data::DatabaseErrorFmt(QlnConsts::SNewTableLeft,
                               {FailureText(failure), created.GetTableFileName(), deleting.Message()});
      }
      throw;
    }
  } else if (const TQlnFieldDef* def = FieldDefsQln().Find(relationField)) {
    keywordName = LinkedTableName(def->Specification());
  }
  try {
    if (fullTextTable_ != nullptr && fullTextTable_->Active()) {
      BuildFulltextIndex(*fullTextTable_, fields, relationField, stopWordFile, maxFrequency);
    } else {
      // The keyword table, opened for the build by a component of its own.
      if (keywordName.empty()) data::DatabaseError(QlnConsts::SFullTextTableNotAssigned);
      // Lives only inside this block, so it is already destroyed when the handler below deletes
      // the keyword table after a failed build.
      TQlnTable keywords(nullptr);
      keywords.SetDatabaseName(DatabaseName());
      keywords.SetTableName(keywordName);
      keywords.Open();
      BuildFulltextIndex(keywords, fields, relationField, stopWordFile, maxFrequency);
    }
  } catch (...) {
    // With a field that existed before the call there is nothing to take back, and the failure
    // goes on unchanged.
    if (!make) throw;
    const std::exception_ptr failure = std::current_exception();
    // Takes back the relation field and the keyword table this call made.
    TQlnTable keywords(nullptr);
    keywords.SetDatabaseName(DatabaseName());
    keywords.SetTableName(keywordName);
    try {
      // The undo goes through AlterTable, which needs an active table, and the failure may have
      // left it closed.
      if (!Active()) Open();
      if (TQlnFieldDef* added = FieldDefsQln().Find(relationField)) delete added;
      // The field is removed before the keyword table. If this step fails the keyword table stays,
      // so the relation field never points to a table that has been deleted.
      AlterTable();
      keywords.DeleteTable();
    } catch (const rtl::Exception& undo) {
      data::DatabaseErrorFmt(QlnConsts::SFullTextPartsLeft,
                             {FailureText(failure), keywords.GetTableFileName(), relationField, undo.Message()});
    }
    // Reached only when the undo was complete, so the caller sees the original failure. An undo
    // that failed has raised its own message, which names the parts that are left.
    throw;
  }
}

void TQlnTable::DeleteFulltextIndex(const std::string& relationField) {
  TQlnBusyScope operation(nullptr);
  CheckActive();
  TQlnFieldDef* def = FieldDefsQln().Find(relationField);
  if (def == nullptr) data::DatabaseErrorFmt(QlnConsts::SRelationFieldNotFound, {relationField});
  if (def->DataTypeQln() != TQlnDataType::dtRelation) data::DatabaseErrorFmt(QlnConsts::SNotARelationField, {relationField});
  // Copied now, because the definition that holds the name is deleted before the keyword table is.
  const std::string keywordName = def->Specification();
  // The field goes first: a keyword table left behind harms nothing, a
  // relation field whose keyword table is gone would.
  delete def;
  try {
    AlterTable();
  } catch (...) {
    // The field stays as the table has it.
    Close();
    Open();
    throw;
  }
  TQlnTable keywords(nullptr);
  keywords.SetDatabaseName(DatabaseName());
  keywords.SetTableName(keywordName);
  // An assigned component that has this keyword table open would stand in the way of the delete,
  // so it is closed first. File names are compared because the same table can be named in more
  // than one way, with or without its extension for example.
  if (fullTextTable_ != nullptr && fullTextTable_->Active() &&
      data::SameName(fullTextTable_->GetTableFileName(), keywords.GetTableFileName()))
    fullTextTable_->Close();
  try {
    // The relation field is already gone at this point and is not restored. A failure here is
    // therefore reported as a keyword table left behind, with its file name, so that it can be
    // removed separately.
    keywords.DeleteTable();
  } catch (const rtl::Exception& e) {
    data::DatabaseErrorFmt(QlnConsts::SKeywordTableLeft, {relationField, keywords.GetTableFileName(), e.Message()});
  }
}

}  // namespace QlnDataSet
