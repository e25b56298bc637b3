// The query component over real databases of both kinds: opening SELECTs
// with parameters, the value texts and column types the engine receives,
// hostile parameter values, syntax errors with their place, statements
// without a result, counts of changed rows, live results, master and
// detail, the parameter list across text changes, the property stream, and
// TQlnDatabase.Execute, also on a database made for a file.
#include "QlnQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "QlnDataSetErrors.h"
#include "QlnDatabase.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/data/DbValues.h"
#include "platform/data/PropertyStreams.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;
using QlnDataSet::TQlnQuery;

// What the query handed to QlnStmtSetParam and QlnStmtSetSQLText, recorded
// on the way to the real engine.
struct TRecordedParam {
  std::u16string name;
  std::u16string value;
  int32_t size;
  int16_t type;
};
std::vector<TRecordedParam> recordedParams;
std::vector<std::u16string> recordedTexts;

std::u16string FromUnits(const uint16_t* text) {
  std::u16string s;
  for (; text != nullptr && *text != 0; ++text) s.push_back(static_cast<char16_t>(*text));
  return s;
}

int16_t RecordSetParam(int16_t stmt, const uint16_t* name, const uint16_t* value, int32_t size, int16_t type) {
  std::u16string text(reinterpret_cast<const char16_t*>(value), static_cast<size_t>(size / 2));
  recordedParams.push_back({FromUnits(name), text, size, type});
  return QlnEngineCalls::RealEngine().QlnStmtSetParam(stmt, name, value, size, type);
}

int16_t RecordSetText(int16_t stmt, const uint16_t* text) {
  recordedTexts.push_back(FromUnits(text));
  return QlnEngineCalls::RealEngine().QlnStmtSetSQLText(stmt, text);
}

class QueryRecorder {
 public:
  QueryRecorder() : scope_(Calls()) {
    recordedParams.clear();
    recordedTexts.clear();
  }

 private:
  static QlnEngineCalls::TQlnEngineCalls Calls() {
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnStmtSetParam = &RecordSetParam;
    calls.QlnStmtSetSQLText = &RecordSetText;
    return calls;
  }
  QlnEngineCalls::TScopedEngineCalls scope_;
};

// A table dataset whose key state the test can enter.
class KeyTableDataSet : public TableDataSet {
 public:
  using TableDataSet::TableDataSet;
  using TableDataSet::EnterKeyState;
};

class Query : public DataSetTest {
 protected:
  std::unique_ptr<TQlnQuery> NewQuery(const std::string& text = "") {
    auto query = std::make_unique<TQlnQuery>(nullptr);
    query->SetDatabaseName("Main");
    if (!text.empty()) query->SQL().SetText(text);
    return query;
  }
  // The values of a column over the records of an open dataset.
  static std::vector<std::string> Column(data::TDataSet& dataSet, const std::string& field) {
    std::vector<std::string> values;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) values.push_back(dataSet.FieldByName(field)->AsString());
    return values;
  }
  std::vector<std::string> Select(const std::string& text) {
    auto query = NewQuery(text);
    query->Open();
    return Column(*query, "Name");
  }
};

TEST_P(Query, OpensASelectWithParametersAndBrowsesIt) {
  CreateNumbers("Numbers", 5);
  auto query = NewQuery("SELECT Id, Name FROM Numbers\nWHERE Id >= :Low AND Id <= :High");
  ASSERT_EQ(query->Params().Count(), 2);
  query->ParamByName("Low")->SetAsInteger(2);
  query->ParamByName("High")->SetAsInteger(4);
  query->Open();
  EXPECT_TRUE(query->Active());
  EXPECT_FALSE(query->Prepared()) << "prepared for the open only";
  EXPECT_EQ(Column(*query, "Name"), (std::vector<std::string>{"n2", "n3", "n4"}));
  EXPECT_EQ(query->RowsAffected(), 0);
  // New values take effect on the next open; a prepared query keeps its
  // statement across opens until it closes.
  query->Close();
  query->ParamByName("High")->SetAsInteger(2);
  query->Prepare();
  EXPECT_TRUE(query->Prepared());
  EXPECT_GT(query->StmtHandle(), 0);
  query->Open();
  EXPECT_EQ(Column(*query, "Name"), (std::vector<std::string>{"n2"}));
  query->Close();
  EXPECT_FALSE(query->Prepared()) << "a closed query is never prepared";
  EXPECT_EQ(query->StmtHandle(), 0);
}

// The statement calls of the query, counted on the way to the real
// engine.
int statementsMade = 0;
int textsSet = 0;
int statementsDeleted = 0;
int16_t CountCreateStatement(int16_t session) {
  ++statementsMade;
  return QlnEngineCalls::RealEngine().QlnSessCreateStatement(session);
}
int16_t CountSetText(int16_t stmt, const uint16_t* text) {
  ++textsSet;
  return QlnEngineCalls::RealEngine().QlnStmtSetSQLText(stmt, text);
}
int16_t CountDelete(int16_t stmt) {
  ++statementsDeleted;
  return QlnEngineCalls::RealEngine().QlnStmtDelete(stmt);
}

// A query opened again and again with new values runs on the statement of
// its first open: it is made and given its text once, however often the
// query opens, and freed when the query goes. Closed, the query holds no
// table open through it; a new text, and a session closed meanwhile, make
// a new statement.
TEST_P(Query, OpensAgainOnTheStatementOfItsLastOpen) {
  CreateNumbers("Numbers", 6);
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnSessCreateStatement = &CountCreateStatement;
  calls.QlnStmtSetSQLText = &CountSetText;
  calls.QlnStmtDelete = &CountDelete;
  QlnEngineCalls::TScopedEngineCalls counted(calls);
  statementsMade = textsSet = statementsDeleted = 0;
  const int16_t session = db_->SessionHandle();
  const std::string numbers = dstest::TableFile(*db_, "Numbers");
  auto query = NewQuery("SELECT Id, Name FROM Numbers WHERE Id = :Id");
  for (const bool live : {true, false}) {
    query->SetRequestLive(live);
    for (int id : {2, 5, 9, 1, 6, 2}) {
      SCOPED_TRACE(std::to_string(id) + (live ? " live" : " static"));
      query->ParamByName("Id")->SetAsInteger(id);
      query->Open();
      EXPECT_FALSE(query->Prepared());
      EXPECT_EQ(Column(*query, "Name"), id <= 6 ? std::vector<std::string>{"n" + std::to_string(id)}
                                                : std::vector<std::string>{});
      query->Close();
      EXPECT_EQ(QlnSessFindRltnHdl(session, numbers.c_str()), 0) << "the closed query holds its table open";
    }
  }
  EXPECT_EQ(statementsMade, 1);
  EXPECT_EQ(textsSet, 1);
  EXPECT_EQ(statementsDeleted, 0);
  // Prepared by the caller, then closed: the same statement again.
  query->Prepare();
  query->Open();
  EXPECT_EQ(Column(*query, "Name"), std::vector<std::string>{"n2"});
  query->Close();
  EXPECT_EQ(statementsMade, 1);
  // The session closed and opened again: the statement went with it.
  db_->SetConnected(false);
  db_->SetConnected(true);
  query->Open();
  EXPECT_EQ(Column(*query, "Name"), std::vector<std::string>{"n2"});
  query->Close();
  EXPECT_EQ(statementsMade, 2);
  // A new text: a new statement, the old one freed.
  const int deletedBefore = statementsDeleted;
  query->SQL().SetText("SELECT Id, Name FROM Numbers WHERE Id > :Id");
  query->ParamByName("Id")->SetAsInteger(4);
  query->Open();
  EXPECT_EQ(Column(*query, "Name"), (std::vector<std::string>{"n5", "n6"}));
  query->Close();
  EXPECT_EQ(statementsMade, 3);
  EXPECT_EQ(textsSet, 3);
  EXPECT_EQ(statementsDeleted, deletedBefore + 1);
  query.reset();
  EXPECT_EQ(statementsDeleted, deletedBefore + 2);
}

// The ids of a dataset's field definitions and its fields' names and
// types, in order.
struct TColumnsSeen {
  std::vector<int> defIds;
  std::vector<std::string> defs;
  std::vector<std::string> fields;
};
TColumnsSeen ColumnsSeen(data::TDataSet& dataSet) {
  TColumnsSeen seen;
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
    const data::TFieldDef* def = dataSet.FieldDefs().Items(i);
    seen.defIds.push_back(def->ID());
    seen.defs.push_back(def->Name() + ":" + std::to_string(static_cast<int>(def->DataType())) + ":" +
                        std::to_string(def->Size()) + ":" + std::to_string(def->FieldNo()));
  }
  for (int i = 0; i < dataSet.Fields().Count(); ++i) seen.fields.push_back(dataSet.Fields().Fields(i)->FieldName());
  return seen;
}

// A query opened again on the same columns keeps its field definitions
// (the same items, not read into new ones) and shows the same fields and
// values; closed, it has no default fields.
TEST_P(Query, OpenedAgainOnTheSameColumnsKeepsItsFieldDefinitions) {
  CreateNumbers("Numbers", 6);
  auto query = NewQuery("SELECT Id, Name FROM Numbers WHERE Id = :Id");
  for (const bool live : {true, false}) {
    query->SetRequestLive(live);
    query->ParamByName("Id")->SetAsInteger(1);
    query->Open();
    const TColumnsSeen first = ColumnsSeen(*query);
    ASSERT_EQ(first.fields, (std::vector<std::string>{"Id", "Name"}));
    query->Close();
    for (int id : {2, 5, 9, 3}) {
      SCOPED_TRACE(std::to_string(id) + (live ? " live" : " static"));
      EXPECT_EQ(query->Fields().Count(), 0) << "a closed query keeps no default fields";
      query->ParamByName("Id")->SetAsInteger(id);
      query->Open();
      const TColumnsSeen again = ColumnsSeen(*query);
      EXPECT_EQ(again.defIds, first.defIds) << "the definitions were read into new items";
      EXPECT_EQ(again.defs, first.defs);
      EXPECT_EQ(again.fields, first.fields);
      EXPECT_EQ(Column(*query, "Name"), id <= 6 ? std::vector<std::string>{"n" + std::to_string(id)}
                                                : std::vector<std::string>{});
      query->Close();
    }
  }
}

// Another process changes the table's columns between two opens: the next
// open shows the new definitions and fields, with their values.
TEST_P(Query, OpenedAgainSeesColumnsAnotherProcessChanged) {
  struct Case {
    const char* what;
    const char* change;  // of ALTER TABLE
    std::vector<std::string> fields;
    const char* field;  // read from the record with Id 2
    const char* value;
  };
  const std::vector<Case> cases = {
      {"column added", "ADD Extra INTEGER", {"Id", "Name", "Extra"}, "Name", "n2"},
      {"column renamed", "RENAME Name TO Label", {"Id", "Label"}, "Label", "n2"},
      {"only the case renamed", "RENAME Name TO NAME", {"Id", "NAME"}, "NAME", "n2"},
      {"column dropped", "DROP Name", {"Id"}, "Id", "2"},
  };
  for (const bool live : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (live ? " live" : " static"));
    const std::string table = "Numbers" + std::to_string(&c - cases.data()) + (live ? "L" : "S");
    CreateNumbers(table, 3);
    auto query = NewQuery("SELECT * FROM " + table + " WHERE Id = :Id");
    query->SetRequestLive(live);
    // Opened twice before the change: its columns are kept ones then.
    query->ParamByName("Id")->SetAsInteger(3);
    query->Open();
    query->Close();
    query->ParamByName("Id")->SetAsInteger(1);
    query->Open();
    ASSERT_EQ(ColumnsSeen(*query).fields, (std::vector<std::string>{"Id", "Name"}));
    query->Close();
    qlntest::ChildProcess child;
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql ALTER TABLE " + table + " " + c.change)));
    query->ParamByName("Id")->SetAsInteger(2);
    query->Open();
    const TColumnsSeen seen = ColumnsSeen(*query);
    EXPECT_EQ(seen.fields, c.fields);
    ASSERT_EQ(seen.defs.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(query->FieldDefs().Items(static_cast<int>(i))->Name(), c.fields[i]);
    EXPECT_EQ(Column(*query, c.field), std::vector<std::string>{c.value});
    query->Close();
  }
}

// The engine's column descriptions a query asked for, counted on the way.
int columnQuestions = 0;
int16_t CountNumFields(int16_t table) {
  ++columnQuestions;
  return QlnEngineCalls::RealEngine().QlnTableGetNumFields(table);
}
int16_t CountFieldSpec(int16_t table, int16_t fieldNo, TQlnFieldSpec* spec) {
  ++columnQuestions;
  return QlnEngineCalls::RealEngine().QlnTableGetFieldSpec(table, fieldNo, spec);
}

// A query opened again and again with new values, its table closed
// between the opens, asks the engine for its columns at its first open
// only, live and static alike; a change of the table's columns in between
// (here by this process) makes it ask again and show the new ones.
TEST_P(Query, OpenedAgainAsksForItsColumnsOnce) {
  CreateNumbers("Numbers", 6);
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableGetNumFields = &CountNumFields;
  calls.QlnTableGetFieldSpec = &CountFieldSpec;
  QlnEngineCalls::TScopedEngineCalls counted(calls);
  const int16_t session = db_->SessionHandle();
  const std::string numbers = dstest::TableFile(*db_, "Numbers");
  for (const bool live : {true, false}) {
    auto query = NewQuery("SELECT * FROM Numbers WHERE Id = :Id");
    query->SetRequestLive(live);
    int first = 0;
    for (int id : {2, 5, 9, 1, 6, 2}) {
      SCOPED_TRACE(std::to_string(id) + (live ? " live" : " static"));
      columnQuestions = 0;
      query->ParamByName("Id")->SetAsInteger(id);
      query->Open();
      EXPECT_EQ(ColumnsSeen(*query).fields, (std::vector<std::string>{"Id", "Name"}));
      EXPECT_EQ(Column(*query, "Name"), id <= 6 ? std::vector<std::string>{"n" + std::to_string(id)}
                                                : std::vector<std::string>{});
      query->Close();
      ASSERT_EQ(QlnSessFindRltnHdl(session, numbers.c_str()), 0) << "the table stayed open between the opens";
      if (first == 0) {
        first = columnQuestions;
        EXPECT_EQ(first, 3) << "the count and each column";
      } else {
        EXPECT_EQ(columnQuestions, 0) << "asked for columns the engine described alike before";
      }
    }
    // Renamed, and back for the next round.
    const std::string renamed = live ? "Label" : "NAME";
    db_->Execute("ALTER TABLE Numbers RENAME Name TO " + renamed, nullptr);
    query->ParamByName("Id")->SetAsInteger(3);
    columnQuestions = 0;
    query->Open();
    EXPECT_EQ(columnQuestions, 3);
    EXPECT_EQ(ColumnsSeen(*query).fields, (std::vector<std::string>{"Id", renamed}));
    EXPECT_EQ(Column(*query, renamed), std::vector<std::string>{"n3"});
    query->Close();
    db_->Execute("ALTER TABLE Numbers RENAME " + renamed + " TO Name", nullptr);
  }
}

// A query opened again looks for its database's directory once: no
// lookup of a database by name after its first open. Its tables move when
// the database of its name moves to another location or another database
// takes the name, and the open after that reads them there.
TEST_P(Query, OpenedAgainLooksForItsDatabaseOnce) {
  CreateNumbers("Numbers", 6);
  auto query = NewQuery("SELECT Id, Name FROM Numbers WHERE Id > :Id");
  const auto names = [&](int after) {
    query->ParamByName("Id")->SetAsInteger(after);
    query->Open();
    std::vector<std::string> seen = Column(*query, "Name");
    query->Close();
    return seen;
  };
  EXPECT_EQ(names(4), (std::vector<std::string>{"n5", "n6"}));
  const int64_t lookups = QlnDataSet::QlnDatabaseLookups();
  for (int after = 0; after < 6; ++after) EXPECT_EQ(names(after).size(), static_cast<size_t>(6 - after));
  EXPECT_EQ(QlnDataSet::QlnDatabaseLookups(), lookups);
  const std::vector<std::pair<std::string, std::function<void(const qlntest::TempDir&)>>> moves = {
      {"located elsewhere",
       [&](const qlntest::TempDir& other) {
         db_->Close();
         db_->SetLocation(dbtest::LocationIn(other, GetParam()));
         db_->CreateDatabase();
         db_->Open();
       }},
      {"another database of its name",
       [&](const qlntest::TempDir& other) {
         db_.reset();
         db_ = dbtest::MakeMainDatabase(other, GetParam());
       }},
  };
  std::vector<std::unique_ptr<qlntest::TempDir>> places;
  int rows = 3;
  for (const auto& [change, move] : moves) {
    SCOPED_TRACE(change);
    places.push_back(std::make_unique<qlntest::TempDir>());
    move(*places.back());
    CreateNumbers("Numbers", rows);
    EXPECT_EQ(names(0).size(), static_cast<size_t>(rows));
    EXPECT_EQ(names(1).size(), static_cast<size_t>(rows - 1));
    ++rows;
  }
  // The database goes before the directory that holds it.
  query.reset();
  db_.reset();
}

TEST_P(Query, ParameterValuesReachTheEngineAsValueTextsWithColumnTypes) {
  CreateNumbers("Numbers", 1);
  struct Case {
    const char* what;
    std::function<void(data::TParam&)> set;
    std::u16string text;
    int16_t type;
  };
  const std::vector<Case> cases = {
      {"float", [](data::TParam& p) { p.SetAsFloat(2.5); }, u"2.500000000000000", QLN_FT_FLOAT},
      {"currency", [](data::TParam& p) { p.SetAsCurrency(0.1); }, u"0.100000000000000", QLN_FT_FLOAT},
      {"date-time",
       [](data::TParam& p) { p.SetAsDateTime(rtl::EncodeDate(2024, 5, 1) + rtl::EncodeTime(12, 30, 15, 0)); },
       u"1.5.2024_12:30:15.000", QLN_FT_DATETIME},
      {"date", [](data::TParam& p) { p.SetAsDateTime(rtl::EncodeDate(2024, 5, 1)); }, u"01.05.2024", QLN_FT_DATE},
      {"time", [](data::TParam& p) { p.SetAsDateTime(0.75); }, u"18:00", QLN_FT_TIME},
      {"time drops seconds", [](data::TParam& p) { p.SetAsDateTime(rtl::EncodeTime(9, 5, 59, 500)); }, u"09:05",
       QLN_FT_TIME},
      {"null", [](data::TParam& p) { p.Clear(); }, u"", 255},
      {"integer", [](data::TParam& p) { p.SetAsInteger(-42); }, u"-42", QLN_FT_INTEGER},
      {"small integer", [](data::TParam& p) { p.SetAsSmallInt(7); }, u"7", QLN_FT_INTEGER},
      {"boolean", [](data::TParam& p) { p.SetAsBoolean(true); }, u"true", QLN_FT_BOOLEAN},
      {"64-bit", [](data::TParam& p) { p.SetAsLargeInt(1234567890123LL); }, u"1234567890123", QLN_FT_INT64},
      {"string", [](data::TParam& p) { p.SetAsString("abc"); }, u"abc", QLN_FT_STRING},
      {"wide", [](data::TParam& p) { p.SetAsWideString(u"\u0416x"); }, u"\u0416x", QLN_FT_WIDESTRING},
      {"blob", [](data::TParam& p) { p.SetAsBlob(std::string("\x01\x02\x03", 3)); }, u"\u0201\u0003", QLN_FT_BLOB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto query = NewQuery("SELECT Name FROM Numbers WHERE Name = :P");
    c.set(*query->ParamByName("P"));
    QueryRecorder recorder;
    try {
      query->Open();
    } catch (const rtl::Exception&) {
      // Only what reached the engine counts here.
    }
    ASSERT_EQ(recordedParams.size(), 1u);
    EXPECT_EQ(recordedParams[0].name, u"P");
    EXPECT_EQ(recordedParams[0].value, c.text);
    EXPECT_EQ(recordedParams[0].type, c.type);
  }
  auto query = NewQuery("SELECT Name FROM Numbers WHERE Name = :Never");
  EXPECT_EQ(Message([&] { query->Open(); }), "Unknown SQL parameter type.");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared()) << "the statement prepared for the failed open is gone";
  query->ParamByName("Never")->SetValue(data::VarFromLongWord(3));
  EXPECT_EQ(Message([&] { query->Open(); }), "Unknown SQL parameter type.");
}

TEST_P(Query, NullParameterComparesAsNull) {
  Create("People", {CField("Id", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30)});
  QlnDataSet::TQlnDatabase& db = *db_;
  db.Execute("INSERT INTO People (Id, Name) VALUES (1, 'a')");
  db.Execute("INSERT INTO People (Id) VALUES (2)");
  auto query = NewQuery("SELECT Id, Name FROM People WHERE Name = :N");
  query->ParamByName("N")->Clear();
  query->Open();
  EXPECT_EQ(Column(*query, "Id"), (std::vector<std::string>{})) << "NULL = NULL is not true";
}

// A table whose IndexName went back to "" keeps record order after a
// query of its database changed the table, also through Refresh.
TEST_P(Query, ATableBackInRecordOrderStaysThereAfterAnUpdate) {
  CreateNumbers("Numbers", 3);
  for (const char* sql : {"UPDATE Numbers SET Name = 'z' WHERE Id = 1", "UPDATE Numbers SET Name = 'y' WHERE Id = 3",
                          "CREATE INDEX ByName ON Numbers (Name)"})
    NewQuery(sql)->ExecSQL();
  auto table = Table("Numbers");
  table->Open();
  auto ids = [&] {
    std::vector<std::string> values;
    for (table->First(); !table->Eof(); table->Next()) values.push_back(table->FieldByName("Id")->AsString());
    return values;
  };
  table->SetIndexName("ByName");
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "1"}));
  table->SetIndexName("");
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
  auto update = NewQuery("UPDATE Numbers SET Id = Id WHERE Id = 2");
  update->ExecSQL();
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
  table->Refresh();
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
}

// Parameter values are values: whatever they hold, the statement's text
// and meaning stay as written.
TEST_P(Query, HostileParameterValuesStayValues) {
  CreateNumbers("Numbers", 3);
  const std::vector<std::string> hostile = {
      "x' OR '1'='1",
      "n1'; DELETE FROM Numbers; --",
      "\" OR \"\"=\"",
      "n2 /* */ OR 1=1",
      "'); DROP TABLE Numbers; //",
      "a\r\nb;c:Param",
      std::string("zz\0' OR Name > '", 16),
  };
  int id = 100;
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    auto select = NewQuery("SELECT Name FROM Numbers WHERE Name = :Name");
    select->ParamByName("Name")->SetAsString(value);
    select->Open();
    EXPECT_EQ(Column(*select, "Name"), (std::vector<std::string>{})) << "no row has that name";
    select->Close();

    auto insert = NewQuery("INSERT INTO Numbers (Id, Name) VALUES (:Id, :Name)");
    insert->ParamByName("Id")->SetAsInteger(++id);
    insert->ParamByName("Name")->SetAsString(value);
    insert->ExecSQL();
    EXPECT_EQ(insert->RowsAffected(), 1);

    // A text column holds no NUL: the text ends there, stored and compared
    // alike; what follows it never becomes part of the statement.
    select->Open();
    EXPECT_EQ(Column(*select, "Name"), (std::vector<std::string>{value.substr(0, std::min<size_t>(30, value.find('\0')))}));
  }
  auto all = NewQuery("SELECT Name FROM Numbers");
  all->Open();
  EXPECT_EQ(all->RecordCount(), 3 + static_cast<int>(hostile.size())) << "nothing deleted, nothing dropped";
}

TEST_P(Query, SyntaxErrorGivesItsPlaceAndTheLineBeforeIt) {
  CreateNumbers("Numbers", 1);
  auto query = NewQuery("SELECT Name,\r\nId, FROM Numbers");
  try {
    query->Open();
    FAIL() << "no syntax error";
  } catch (const QlnDataSet::EQuillonSQLError& e) {
    EXPECT_EQ(e.ErrorCode(), QLN_ERR_SQL_SYNTAX);
    EXPECT_EQ(e.Line(), 2);
    EXPECT_EQ(e.Column(), 5);
    EXPECT_GT(e.Reason(), 0);
    // The interface's text with the place, the first four characters of
    // row 2, the engine's message.
    EXPECT_EQ(e.Message(), "The SQL command has an error at row 2, column 5: \r\nId, \r\n<identifier> expected.");
  }
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->StmtHandle(), 0) << "the failed statement is deleted";
  EXPECT_FALSE(query->Active());
  // The place is also given for a text that ends at the error.
  auto cut = NewQuery("SELECT Name FROM Numbers WHERE");
  EXPECT_EQ(Message([&] { cut->Open(); }).rfind("The SQL command has an error at row ", 0), 0u);
}

TEST(QueryTextPosition, LinesEndAtCrLfOrEither) {
  struct Case {
    std::u16string text;
    int line, column, position;
  };
  const std::vector<Case> cases = {
      {u"ab\r\ncdef", 2, 5, 9},  {u"ab\r\ncdef", 2, 1, 5}, {u"ab\r\ncdef", 2, 6, -1}, {u"ab\ncd\rx", 3, 1, 7},
      {u"ab\r\ncdef", 1, 3, 3},  {u"ab", 2, 1, -1},        {u"ab", 0, 0, -1},        {u"", 1, 1, 1},
      {u"a\r\n\r\nb", 3, 1, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QlnDataSet::FindTextPosition(c.text, c.line, c.column), c.position) << c.line << "," << c.column;
}

TEST_P(Query, StatementWithoutResultRunsAndRaisesNoResultSet) {
  CreateNumbers("Numbers", 4);
  const std::string text = "UPDATE Numbers SET Name = 'u' WHERE Id >= 3";
  auto query = NewQuery(text);
  try {
    query->Open();
    FAIL() << "no ENoResultSet";
  } catch (const QlnDataSet::ENoResultSet& e) {
    EXPECT_EQ(e.Message(), text + "\r\n");
  }
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->RowsAffected(), 2) << "the count is kept also when no result set is raised";
  EXPECT_EQ(Select("SELECT Name FROM Numbers"), (std::vector<std::string>{"n1", "n2", "u", "u"}));
}

TEST_P(Query, ExecSqlCountsChangedRowsAndReleasesResults) {
  CreateNumbers("Numbers", 5);
  auto query = NewQuery("DELETE FROM Numbers WHERE Id <= :Upto");
  query->ParamByName("Upto")->SetAsInteger(3);
  query->ExecSQL();
  EXPECT_EQ(query->RowsAffected(), 3);
  EXPECT_FALSE(query->Prepared());
  query->ParamByName("Upto")->SetAsInteger(0);
  query->ExecSQL();
  EXPECT_EQ(query->RowsAffected(), 0);
  // A query prepared by the program stays prepared across runs.
  query->Prepare();
  const int16_t statement = query->StmtHandle();
  query->ParamByName("Upto")->SetAsInteger(4);
  query->ExecSQL();
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_TRUE(query->Prepared());
  EXPECT_EQ(query->StmtHandle(), statement);
  query->UnPrepare();

  // A SELECT run through ExecSQL leaves no cursor behind: every table
  // handle the engine has can still be taken.
  auto select = NewQuery("SELECT * FROM Numbers");
  for (int i = 0; i < 300; ++i) select->ExecSQL();
  EXPECT_EQ(select->RowsAffected(), 0);
  EXPECT_FALSE(select->Active());
  select->Open();
  EXPECT_EQ(select->RecordCount(), 1);
  EXPECT_NE(Message([&] { select->ExecSQL(); }), "(nothing raised)") << "ExecSQL on an open query";

  EXPECT_EQ(db_->Execute("UPDATE Numbers SET Name = 'x'"), 1);
  EXPECT_EQ(Message([&] { NewQuery("")->Open(); }), "The SQL statement contains no text");
  auto bad = NewQuery("SELECT * FROM Missing");
  const std::string message = Message([&] { bad->ExecSQL(); });
  EXPECT_EQ(message.rfind("Preparing SQL statement", 0), 0u) << message;
}

// Engine answers the query has to pass on: a statement whose old
// parameter values cannot be cleared, and a result that cannot be freed.
int freeFailures = 0;
int16_t RefuseClearParams(int16_t) { return QLN_ERR_INVALID_STATEMENT_HANDLE; }
int16_t FailingResultDelete(int16_t table) {
  const int16_t freed = QlnEngineCalls::RealEngine().QlnTableDelete(table);
  ++freeFailures;
  return freed < 0 ? freed : int16_t{QLN_ERR_CANNOT_WRITE_RECORD};
}

// The code and message of the EQuillonError action raises.
std::pair<int16_t, std::string> QuillonFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const QlnDataSet::EQuillonError& e) {
    return {e.ErrorCode(), e.Message()};
  }
  return {0, "(nothing raised)"};
}

TEST_P(Query, ParameterValuesThatCannotBeClearedStopTheRun) {
  CreateNumbers("Numbers", 3);
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnStmtClearParams = &RefuseClearParams;
  auto update = NewQuery("UPDATE Numbers SET Name = 'x' WHERE Id = :Id");
  update->ParamByName("Id")->SetAsInteger(2);
  auto select = NewQuery("SELECT Id, Name FROM Numbers WHERE Id >= :Low");
  select->ParamByName("Low")->SetAsInteger(1);
  {
    QlnEngineCalls::TScopedEngineCalls scoped(calls);
    const auto [code, message] = QuillonFailure([&] { update->ExecSQL(); });
    EXPECT_EQ(code, QLN_ERR_INVALID_STATEMENT_HANDLE);
    EXPECT_EQ(message.rfind("Executing SQL statement: ", 0), 0u) << message;
    EXPECT_EQ(QuillonFailure([&] { select->Open(); }).first, QLN_ERR_INVALID_STATEMENT_HANDLE);
  }
  EXPECT_FALSE(select->Active());
  EXPECT_FALSE(update->Prepared());
  EXPECT_EQ(Select("SELECT Name FROM Numbers"), (std::vector<std::string>{"n1", "n2", "n3"})) << "nothing ran";
}

TEST_P(Query, ExecSqlReportsAResultThatCannotBeFreed) {
  CreateNumbers("Numbers", 3);
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableDelete = &FailingResultDelete;
  freeFailures = 0;
  auto select = NewQuery("SELECT * FROM Numbers");
  {
    QlnEngineCalls::TScopedEngineCalls scoped(calls);
    const auto [code, message] = QuillonFailure([&] { select->ExecSQL(); });
    EXPECT_EQ(code, QLN_ERR_CANNOT_WRITE_RECORD);
    EXPECT_EQ(message.rfind("Executing SQL statement: ", 0), 0u) << message;
  }
  EXPECT_EQ(freeFailures, 1);
  EXPECT_FALSE(select->Prepared()) << "the statement is freed after the failure too";
  // The result was freed all the same: the query runs again.
  select->ExecSQL();
  EXPECT_EQ(select->RowsAffected(), 0);
}

TEST_P(Query, DatabaseExecuteTakesParameters) {
  CreateNumbers("Numbers", 3);
  data::TParams params;
  params.CreateParam(data::TFieldType::ftString, "Name", data::TParamType::ptInput)->SetAsString("it's; --");
  params.CreateParam(data::TFieldType::ftInteger, "Id", data::TParamType::ptInput)->SetAsInteger(2);
  EXPECT_EQ(db_->Execute("UPDATE Numbers SET Name = :Name WHERE Id = :Id", &params), 1);
  EXPECT_EQ(Select("SELECT Name FROM Numbers WHERE Id = 2"), (std::vector<std::string>{"it's; --"}));
  const std::string message = Message([&] { db_->Execute("UPDATE Numbers SET Name = 'a' WHERE"); });
  EXPECT_NE(message, "(nothing raised)");
}

TEST_P(Query, AnAutoIncColumnSelectsItsRowStaticAndLive) {
  db_->Execute("CREATE TABLE a (Id AUTOINC, Name VARCHAR(5))");
  for (int i = 1; i <= 10; ++i) db_->Execute("INSERT INTO a (Name) VALUES ('n" + std::to_string(i) + "')");
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "static");
    for (const auto& [where, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Id = 5", {"n5"}}, {"Id = 500", {}}, {"Id = :p", {"n7"}}}) {
      auto query = NewQuery("SELECT Name FROM a WHERE " + where);
      query->SetRequestLive(live);
      if (query->Params().Count() > 0) query->ParamByName("p")->SetAsInteger(7);
      query->Open();
      EXPECT_EQ(Column(*query, "Name"), names) << where;
    }
  }
}

// A parameter's text is a value of the enumeration or refused: never a
// name, never every row.
TEST_P(Query, AnEnumerationParameterIsAValue) {
  db_->Execute("CREATE TABLE t (Name VARCHAR(10), Color ENUM('red', 'green', 'blue'))");
  for (const char* row : {"('a', 'red')", "('b', 'green')", "('c', 'blue')", "('d', 'red')", "('e', 'green')",
                          "('f', 'blue')"})
    db_->Execute(std::string("INSERT INTO t VALUES ") + row);
  const std::vector<std::string> all = {"a", "b", "c", "d", "e", "f"};
  for (const char* value : {"Color", "Name", "purple", "red OR 1=1", "Random", "r%", "*", ""}) {
    SCOPED_TRACE(value);
    for (bool live : {false, true}) {
      auto select = NewQuery("SELECT Name FROM t WHERE Color = :p");
      select->SetRequestLive(live);
      select->ParamByName("p")->SetAsString(value);
      const std::string message = Message([&] { select->Open(); });
      EXPECT_NE(message.find("is not a valid value"), std::string::npos) << message;
    }
    auto del = NewQuery("DELETE FROM t WHERE Color = :p");
    del->ParamByName("p")->SetAsString(value);
    EXPECT_NE(Message([&] { del->ExecSQL(); }), "(nothing raised)");
    EXPECT_EQ(del->RowsAffected(), 0);
    EXPECT_EQ(Select("SELECT Name FROM t"), all);
  }
  auto select = NewQuery("SELECT Name FROM t WHERE Color = :p");
  select->ParamByName("p")->SetAsString("GREEN");
  select->Open();
  EXPECT_EQ(Column(*select, "Name"), (std::vector<std::string>{"b", "e"}));
  select->Close();
  auto del = NewQuery("DELETE FROM t WHERE Color = :p");
  del->ParamByName("p")->SetAsString("red");
  del->ExecSQL();
  EXPECT_EQ(del->RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT Name FROM t ORDER BY Name"), (std::vector<std::string>{"b", "c", "e", "f"}));
}

// Errors found when the statement runs are told with their text filled in.
TEST_P(Query, ErrorsAtExecutionNameTheirCause) {
  db_->Execute("CREATE TABLE w (Name VARCHAR(5), Born DATE)");
  db_->Execute("INSERT INTO w VALUES ('a', '2020-01-02')");
  auto select = NewQuery("SELECT Name FROM w WHERE Born = :p");
  select->ParamByName("p")->SetAsString("nodate");
  std::string message = Message([&] { select->Open(); });
  EXPECT_NE(message.find("Type mismatch: nodate"), std::string::npos) << message;
  EXPECT_EQ(message.find('%'), std::string::npos) << message;
  data::TParams params;
  params.CreateParam(data::TFieldType::ftString, "p", data::TParamType::ptInput)->SetAsString("nodate");
  message = Message([&] { db_->Execute("DELETE FROM w WHERE Born = :p", &params); });
  EXPECT_NE(message.find("Type mismatch: nodate"), std::string::npos) << message;
  EXPECT_EQ(message.find('%'), std::string::npos) << message;
  // A statement readied at its turn (its table made by the one before)
  // reports an error of its text with the place.
  for (const char* sql : {"CREATE TABLE p1 (d DATE); SELECT * FROM p1 WHERE d = 'abc'",
                          "CREATE TABLE p2 (d DATE); DELETE FROM p2 WHERE d = 'abc'"}) {
    auto query = NewQuery(sql);
    message = Message([&] {
      if (std::string(sql).find("SELECT") != std::string::npos) query->Open();
      else query->ExecSQL();
    });
    EXPECT_EQ(message.rfind("The SQL command has an error at row ", 0), 0u) << message;
    EXPECT_NE(message.find("abc"), std::string::npos) << message;
    EXPECT_EQ(message.find("%d"), std::string::npos) << message;
  }
  EXPECT_EQ(Select("SELECT Name FROM w"), (std::vector<std::string>{"a"}));
}

TEST_P(Query, LiveResultIsEditedWhereTheEngineAllowsIt) {
  CreateNumbers("Numbers", 3);
  auto live = NewQuery("SELECT * FROM Numbers WHERE Id >= 2");
  live->Open();
  ASSERT_TRUE(live->CanModify());
  live->First();
  live->Edit();
  live->FieldByName("Name")->SetAsString("edited");
  live->Post();
  live->Close();
  EXPECT_EQ(Select("SELECT Name FROM Numbers WHERE Id = 2"), (std::vector<std::string>{"edited"}));

  auto dead = NewQuery("SELECT * FROM Numbers WHERE Id >= 2");
  dead->SetRequestLive(false);
  dead->Open();
  EXPECT_FALSE(dead->CanModify());
  EXPECT_NE(Message([&] { dead->Edit(); }), "(nothing raised)");
}

// A live result that deletes rows as it walks them meets every row once,
// in its order, against a model of the table: the table's last record
// moves into each hole. A result an index walk made keeps the index's order
// (the moved record, the highest key, is met last); one a walk of record
// numbers made meets the moved record in the hole, next. Rows added in key
// order have the same order by number and by key until the first deletion.
TEST_P(Query, ALiveResultDeletingAsItWalksMeetsEachRowOnceInItsOrder) {
  constexpr int kRows = 12;
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "index order" : "record order");
    const std::string name = indexed ? "ByIndex" : "ByNumber";
    CreateNumbers(name, kRows);
    if (indexed) NewQuery("CREATE INDEX ById" + name + " ON " + name + " (Id)")->ExecSQL();
    auto live = NewQuery("SELECT * FROM " + name + " WHERE Id > 0");
    live->Open();
    ASSERT_TRUE(live->CanModify());
    // The model: the result's rows in its order.
    std::vector<int> order(kRows);
    for (int id = 1; id <= kRows; ++id) order[static_cast<size_t>(id - 1)] = id;
    std::vector<int> met, expected;
    live->First();
    for (size_t pos = 0; pos < order.size() && !live->Eof();) {
      expected.push_back(order[pos]);
      const int id = live->FieldByName("Id")->AsInteger();
      met.push_back(id);
      if (id % 3 != 0) {
        ++pos;
        live->Next();
        continue;
      }
      if (indexed) {
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(pos));
      } else {
        order[pos] = order.back();
        order.pop_back();
      }
      live->Delete();
      // Without a row after it, the result stands on its new last row.
      if (pos == order.size()) live->Next();
    }
    EXPECT_EQ(met, expected);
    EXPECT_TRUE(live->Eof());
    live->Close();
    EXPECT_EQ(Select("SELECT Name FROM " + name + " ORDER BY Id"),
              (std::vector<std::string>{"n1", "n2", "n4", "n5", "n7", "n8", "n10", "n11"}));
  }
}

TEST_P(Query, DetailQueryFollowsItsMaster) {
  CreateNumbers("Masters", 3);
  Create("Details", {CField("MasterId", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30)});
  db_->Execute("INSERT INTO Details (MasterId, Name) VALUES (1, 'a')");
  db_->Execute("INSERT INTO Details (MasterId, Name) VALUES (1, 'b')");
  db_->Execute("INSERT INTO Details (MasterId, Name) VALUES (2, 'c')");
  auto master = std::make_unique<KeyTableDataSet>(nullptr, "Masters.dat");
  master->SetDatabaseName("Main");
  data::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = NewQuery("SELECT * FROM Details WHERE MasterId = :Id");
  detail->SetDataSource(&source);
  EXPECT_EQ(detail->GetDataSource(), &source);
  master->Open();
  detail->Open();
  EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"a", "b"}));
  master->Next();
  EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"c"})) << "refreshed when the master scrolled";
  master->Next();
  EXPECT_TRUE(detail->Active());
  EXPECT_EQ(detail->RecordCount(), 0);
  EXPECT_FALSE(detail->ParamByName("Id")->Bound()) << "master values leave the parameter unbound";

  // A value given by the program wins over the master's.
  detail->Close();
  detail->ParamByName("Id")->SetAsInteger(1);
  detail->Open();
  master->First();
  EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"a", "b"}));

  // A master in the key state is not followed; one that moves again is.
  detail->ParamByName("Id")->SetBound(false);
  detail->Close();
  detail->Open();
  int refreshes = 0;
  detail->AfterOpen = [&](data::TDataSet&) { ++refreshes; };
  master->EnterKeyState(true);
  EXPECT_EQ(master->State(), data::TDataSetState::dsSetKey);
  EXPECT_EQ(refreshes, 0);
  master->Cancel();
  master->Next();
  EXPECT_GE(refreshes, 1);
  EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"c"}));

  // The master needs a field of each unbound parameter's name.
  auto wrong = NewQuery("SELECT * FROM Details WHERE MasterId = :Nope");
  wrong->SetDataSource(&source);
  EXPECT_NE(Message([&] { wrong->Open(); }), "(nothing raised)");
  EXPECT_FALSE(wrong->Prepared());
  detail->Close();
  master->Close();
}

TEST_P(Query, DataSourceOfTheQueryItselfIsRefused) {
  auto query = NewQuery();
  query->SetName("Q1");
  data::TDataSource own(nullptr);
  own.SetDataSet(query.get());
  EXPECT_EQ(Message([&] { query->SetDataSource(&own); }),
            "Q1: DataSource property of query Q1 refers to a data source that is itself linked to Q1");
  EXPECT_EQ(query->DataSource(), nullptr);
  // Also through a detail that follows the query.
  auto detail = NewQuery();
  data::TDataSource middle(nullptr);
  middle.SetDataSet(detail.get());
  detail->SetDataSource(&own);
  EXPECT_NE(Message([&] { query->SetDataSource(&middle); }), "(nothing raised)");
  detail->SetDataSource(nullptr);
}

TEST_P(Query, TextChangesKeepParameterValuesByName) {
  CreateNumbers("Numbers", 3);
  auto query = NewQuery("SELECT * FROM Numbers WHERE Id = :Id");
  query->ParamByName("Id")->SetAsInteger(2);
  query->Open();
  // The same text changes nothing.
  data::TStringList same;
  same.SetText("SELECT * FROM Numbers WHERE Id = :Id");
  query->SetQuery(same);
  EXPECT_TRUE(query->Active());

  data::TStringList longer;
  longer.SetText("SELECT * FROM Numbers WHERE Id = :Id AND Name = :Name");
  query->SetQuery(longer);
  EXPECT_FALSE(query->Active()) << "a new text closes the query";
  ASSERT_EQ(query->Params().Count(), 2);
  EXPECT_EQ(query->ParamByName("Id")->AsInteger(), 2);
  EXPECT_FALSE(query->ParamByName("Name")->Bound());
  EXPECT_EQ(query->ParamByName("Name")->Value().VType, rtl::varEmpty);

  query->SetParamCheck(false);
  query->SQL().SetText("SELECT * FROM Numbers WHERE Name = :Other");
  EXPECT_EQ(query->Params().Count(), 2) << "without ParamCheck the list stays";
  EXPECT_EQ(query->Params().FindParam("Other"), nullptr);
  EXPECT_EQ(query->SQLW(), u"SELECT * FROM Numbers WHERE Name = :Other\r\n");
  query->SetDesigning(true);
  query->SQL().SetText("SELECT * FROM Numbers WHERE Name = :Other AND Id = :Id");
  ASSERT_EQ(query->Params().Count(), 2) << "in design mode the list follows the text";
  EXPECT_NE(query->Params().FindParam("Other"), nullptr);
  EXPECT_EQ(query->ParamByName("Id")->AsInteger(), 2);
  query->SetDesigning(false);

  // SetParamsList copies values by name, the list stays.
  data::TParams values;
  values.CreateParam(data::TFieldType::ftInteger, "Id", data::TParamType::ptInput)->SetAsInteger(9);
  values.CreateParam(data::TFieldType::ftInteger, "Extra", data::TParamType::ptInput)->SetAsInteger(1);
  query->SetParamsList(values);
  EXPECT_EQ(query->ParamByName("Id")->AsInteger(), 9);
  EXPECT_EQ(query->Params().Count(), 2);
}

TEST_P(Query, WideTextReachesTheEngineUnchanged) {
  Create("Words", {CField("Word", QLN_FT_WIDESTRING, 30)});
  auto query = NewQuery();
  const std::u16string text = u"SELECT * FROM Words WHERE Word = '\u0416\u4E2D' OR Word = :W";
  query->SetQueryW(text);
  EXPECT_EQ(query->SQLW(), text);
  EXPECT_EQ(query->SQL().Text(), rtl::WideToAnsi(text) + "\r\n");
  ASSERT_EQ(query->Params().Count(), 1) << "parameters come from the ANSI lines";
  query->ParamByName("W")->SetAsWideString(u"x");
  QueryRecorder recorder;
  query->Open();
  ASSERT_EQ(recordedTexts.size(), 1u);
  EXPECT_EQ(recordedTexts[0], text);
  query->SetQueryW(text);
  EXPECT_TRUE(query->Active()) << "the same wide text changes nothing";
}

TEST_P(Query, ParamDataGoesThroughThePropertyStream) {
  auto query = NewQuery("SELECT * FROM Numbers WHERE Id = :Id AND Name = :Name");
  query->SetName("Query1");
  query->ParamByName("Id")->SetAsInteger(42);
  query->SetRequestLive(false);
  data::TWriter writer;
  writer.WriteRootComponent(*query);
  const std::string text = writer.Text();
  EXPECT_NE(text.find("ParamData = <"), std::string::npos) << text;
  EXPECT_EQ(text.find("Prepared"), std::string::npos) << text;
  EXPECT_EQ(text.find("RowsAffected"), std::string::npos) << text;

  TQlnQuery copy(nullptr);
  data::TReader reader(text);
  reader.ReadRootComponent(copy);
  EXPECT_EQ(copy.Name(), "Query1");
  EXPECT_FALSE(copy.RequestLive());
  EXPECT_EQ(copy.SQLW(), query->SQLW());
  ASSERT_EQ(copy.Params().Count(), 2);
  EXPECT_TRUE(copy.Params().IsEqual(query->Params())) << "the list read, not rebuilt from the text";
  EXPECT_EQ(copy.ParamByName("Id")->AsInteger(), 42);

  // Without parameters there is no ParamData; with an equal ancestor neither.
  auto plain = NewQuery("SELECT * FROM Numbers");
  data::TWriter plainWriter;
  plainWriter.WriteRootComponent(*plain);
  EXPECT_EQ(plainWriter.Text().find("ParamData"), std::string::npos);
  data::TWriter againstAncestor;
  againstAncestor.WriteRootComponent(copy, query.get());
  EXPECT_EQ(againstAncestor.Text().find("ParamData"), std::string::npos) << againstAncestor.Text();
}

// A statement run through Execute of a database made for a file runs on
// that database, not on the default one.
TEST(QueryImplicitDatabase, ExecuteRunsOnTheDatabaseMadeForAFile) {
  qlntest::TempDir dir;
  const std::string file = dir.File("orders.qlnd");
  {
    QlnDataSet::TQlnDatabase maker(nullptr);
    maker.SetLocation(file);
    maker.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtSingleFile);
    maker.CreateDatabase();
  }
  TQlnQuery create(nullptr);
  create.SetDatabaseName(file);
  create.SQL().SetText("CREATE TABLE Orders (Id INTEGER, Name CHAR(20))");
  create.ExecSQL();
  QlnDataSet::TQlnDatabase* implicit = QlnDataSet::FindDataSetDatabase(file);
  ASSERT_NE(implicit, nullptr);
  ASSERT_TRUE(implicit->Implicit());
  ASSERT_NE(implicit, QlnDataSet::GetQlnDatabase(0));
  EXPECT_EQ(implicit->Execute("INSERT INTO Orders (Id, Name) VALUES (1, 'one')"), 1);
  EXPECT_EQ(implicit->Execute("UPDATE Orders SET Name = 'uno'"), 1);
  TQlnQuery check(nullptr);
  check.SetDatabaseName(file);
  check.SQL().SetText("SELECT Name FROM Orders");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName("Name")->AsString(), "uno");
  check.Close();
  implicit->Close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Query, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

}  // namespace
