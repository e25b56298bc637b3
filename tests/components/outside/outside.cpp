// A C++ program outside the source tree, built against an installed Quillon:
// the dataset components over the engine, from their installed headers and
// library (every installed header is included: each must stand alone).
#include <QlnBatchMove.h>
#include <QlnBatchMoveTypes.h>
#include <QlnComponentsExport.h>
#include <QlnConsts.h>
#include <QlnDataSet.h>
#include <QlnDataSetBlobs.h>
#include <QlnDataSetCallbacks.h>
#include <QlnDataSetErrors.h>
#include <QlnDataSetFieldDefs.h>
#include <QlnDataSetFields.h>
#include <QlnDataSetTypes.h>
#include <QlnDatabase.h>
#include <QlnEngineCalls.h>
#include <QlnEnumValueSet.h>
#include <QlnFilterParser.h>
#include <QlnProcs.h>
#include <QlnQuery.h>
#include <QlnRelationLinks.h>
#include <QlnTable.h>
#include <platform/WinFiles.h>

#include <cstdio>
#include <string>

namespace {

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

// The host's files, counting the files made: installed by this program, it
// must see the engine's creates too (one file API in the process).
class CountingFiles : public win::SystemFileApi {
 public:
  win::Handle Create(std::string_view name) override {
    ++creates;
    return SystemFileApi::Create(name);
  }
  int creates = 0;
};

}  // namespace

int main() {
  using QlnDataSet::TQlnDataType;
  if (QlnEngineCalls::Engine().QlnGetVersion() != QLN_INTERFACE_VERSION) return Fail("version");
  if (QlnProcs::GetDataTypeName(TQlnDataType::dtEnum) != "Enumeration") return Fail("type name");
  if (QlnProcs::IsValidQlnName("Stra\xDF" "e") != 0 || QlnProcs::IsValidQlnName("1a") != 2) return Fail("names");

  // An engine failure as an exception, caught as the framework's class.
  const int16_t session = QlnCreateSession();
  if (session <= 0 || QlnSessOpen(session, "", 0) != 0) return Fail("session");
  const int16_t result = QlnSessOpenRelation(session, "nowhere", "", 0, 0xFEFF, 1);
  try {
    QlnDataSet::QlnDatabaseErrorFmt(session, "Opening table \"%s\"", {"nowhere"}, result);
  } catch (const QlnDataSet::EQuillonError& e) {
    if (e.ErrorCode() != QLN_ERR_CANNOT_OPEN_TABLE || e.Reason() <= 0) return Fail("error code");
    if (e.Message().rfind("Opening table \"nowhere\": Cannot open table. ", 0) != 0) return Fail("error text");
  }
  QlnSessDelete(session);
  try {
    QlnDataSet::QlnDatabaseError(session, "Closing", -1);
  } catch (const QlnDataSet::EQuillonError&) {
    return Fail("deleted session");
  } catch (const data::EDatabaseError& e) {
    if (e.Message() != "Invalid session handle") return Fail("deleted session text");
  }

  // Field definitions over the framework's, and the column they describe.
  data::TFieldDefs base(nullptr);
  QlnDataSet::TQlnFieldDefs defs(nullptr, &base);
  defs.Add("Id", TQlnDataType::dtAutoInc, 0, true)->SetSpecification("Id");
  TQlnFieldSpec spec;
  QlnDataSet::GetFieldSpec(*defs.Items(0), spec);
  if (std::string(spec.Specification) != "$Id" || base.Items(0)->DataType() != data::TFieldType::ftAutoInc)
    return Fail("field definitions");

  CountingFiles files;
  win::ScopedFileApi installed(&files);
  // A database component, in the current (empty) directory: made,
  // connected, its tables listed, a table opened with the table it links
  // to, disconnected.
  for (const auto type : {QlnDataSet::TQlnDatabaseType::dbtSingleFile, QlnDataSet::TQlnDatabaseType::dbtDirectory}) {
    const bool single = type == QlnDataSet::TQlnDatabaseType::dbtSingleFile;
    QlnDataSet::TQlnDatabase db(nullptr);
    db.SetDatabaseName(single ? "OutsideFile" : "OutsideDirectory");
    db.SetLocation(single ? "outside.qlnd" : "outside");
    db.SetDatabaseType(type);
    db.CreateDatabase();
    db.Open();
    if (db.DatabaseType() != type || db.SessionHandle() <= 0) return Fail("database connect");
    // Tables named relative to the session's database.
    TQlnFieldSpec columns[2] = {};
    std::snprintf(columns[0].Name, sizeof columns[0].Name, "Name");
    columns[0].DataType = QLN_FT_STRING;
    columns[0].Size = 20;
    const int created = files.creates;
    if (QlnSessCreateRelation(db.SessionHandle(), "people", "", "", 0, 3, 1, columns, 0) != 0)
      return Fail("table people");
    if (files.creates == created) return Fail("the engine's creates through the installed file API");
    std::snprintf(columns[1].Name, sizeof columns[1].Name, "Person");
    std::snprintf(columns[1].Specification, sizeof columns[1].Specification, "people");
    columns[1].DataType = QLN_FT_LINK;
    columns[1].Size = 4;
    if (QlnSessCreateRelation(db.SessionHandle(), "notes", "", "", 0, 3, 2, columns, 0) != 0)
      return Fail("table notes");
    if (QlnSessCloseAllRelations(db.SessionHandle()) != 0) return Fail("closing tables");
    if (db.CreateTableNameList()->Count() != 2) return Fail("table names");
    db.OpenTable("notes.dat", "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmDefault);
    if (QlnSessGetNumRelations(db.SessionHandle()) != 2) return Fail("linked table");
    // A statement through the query component, the table exported through
    // a batch move.
    QlnDataSet::TQlnQuery insert(nullptr);
    insert.SetDatabaseName(db.DatabaseName());
    insert.SQL().SetText("INSERT INTO people (Name) VALUES ('Ann')");
    insert.ExecSQL();
    if (insert.RowsAffected() != 1) return Fail("query");
    QlnDataSet::TQlnTable people(nullptr);
    people.SetDatabaseName(db.DatabaseName());
    people.SetTableName("people");
    people.Open();
    QlnBatchMove::TQlnBatchMove move(nullptr);
    move.SetQlnTable(&people);
    move.SetFileName(single ? "people_file.dbf" : "people_directory.dbf");
    move.SetFileType(QlnDataSet::TQlnTableFormat::tffDBase);
    move.SetDirection(QlnBatchMove::TBatchMoveDirection::bmdExport);
    move.Execute();
    if (move.MovedCount() != 1) return Fail("batch move");
    people.Close();
    db.Close();
    if (db.Connected()) return Fail("database disconnect");
  }

  std::printf("components over engine interface %d\n", QlnGetVersion());
  return 0;
}
