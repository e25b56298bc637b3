// Support of the dataset tests: a concrete dataset that opens a table of
// its database as a plain table cursor, a database of either kind with
// tables made and filled through the engine interface, and a data link that
// records what the dataset tells it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "TempDir.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"
#include "platform/data/DataSet.h"
#include "platform/vlShared.h"

namespace dstest {

using dbtest::DbKind;
using qlntest::CField;

// The file name under which the database's session knows a table.
inline std::string TableFile(const QlnDataSet::TQlnDatabase& db, const std::string& table) {
  const std::string dir = db.GetTableDirectory();
  return dir.empty() ? table : vlUtils::IncludeTrailingPathDelimiter(win::ExpandFileName(dir)) + table;
}

// A dataset over one table of its database, all columns, record order.
class TableDataSet : public QlnDataSet::TQlnDataSet {
 public:
  explicit TableDataSet(data::TComponent* owner, std::string table = "") : TQlnDataSet(owner), tableName(std::move(table)) {}
  ~TableDataSet() override { Close(); }

  std::string tableName;
  int filterUpdates = 0;

  using TQlnDataSet::FilterValid;

 protected:
  void CreateHandle() override {
    QlnDataSet::TQlnDatabase& db = Database();
    db.OpenTable(tableName, "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmDefault);
    const auto& engine = QlnEngineCalls::Engine();
    const int16_t relation = engine.QlnSessFindRltnHdl(db.SessionHandle(), TableFile(db, tableName).c_str());
    const int16_t handle = engine.QlnTableCreate(relation);
    if (handle <= 0) QlnDataSet::QlnDatabaseError(db.SessionHandle(), "Making the cursor", handle);
    SetTableHandle(handle);
  }
  void UpdateFilter() override {
    ++filterUpdates;
    TQlnDataSet::UpdateFilter();
  }
};

// Records what a dataset tells its link; the window's rows read through
// the link.
class SpyLink : public data::TDataLink {
 public:
  std::vector<std::string> events;

 protected:
  void ActiveChanged() override { events.push_back("active"); }
  void RecordChanged(data::TField* field) override { events.push_back(field ? "field" : "record"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int distance) override { events.push_back("scrolled " + std::to_string(distance)); }
  void EditingChanged() override { events.push_back("editing"); }
};

// A connected database of the kind under test, named "Main", with the
// datasets' tables.
class DataSetTest : public testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override { db_ = dbtest::MakeMainDatabase(dir_, GetParam()); }
  void TearDown() override { db_.reset(); }

  bool Container() const { return GetParam() == DbKind::Container; }
  // A second real process with the table open through the engine.
  void ChildOpens(qlntest::ChildProcess& child, const std::string& table) {
    const std::string reply = child.Command("eng-open " + db_->Location() + " " + TableFile(*db_, table));
    ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  }
  // Makes a table.
  void Create(const std::string& name, const std::vector<TQlnFieldSpec>& columns) {
    ASSERT_EQ(dbtest::CreateTable(*db_, name, columns), 0) << name;
  }
  // A table with Id (integer) and Name (text of 30) holding ids 1..count,
  // names "n<id>", appended through the engine interface.
  void CreateNumbers(const std::string& name, int count) {
    Create(name, {CField("Id", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30)});
    const int16_t cursor = Cursor(name);
    for (int id = 1; id <= count; ++id) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Id", std::to_string(id).c_str()), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Name", ("n" + std::to_string(id)).c_str()), 0);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // A table with Id (integer) holding ids 1..count and a column value of
  // type type (a number) holding 0, appended through the engine interface.
  void CreateIdsWithZeros(const std::string& name, int count, const char* value, uint16_t type) {
    Create(name, {CField("Id", QLN_FT_INTEGER, 0), CField(value, type, 0)});
    const int16_t cursor = Cursor(name);
    for (int id = 1; id <= count; ++id) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, "Id", std::to_string(id).c_str()), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, value, "0"), 0);
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // The table people.dat of the filter and search tests: Name (text of 40),
  // City, Age (integer that may hold no value), Active, Born (date), At
  // (time), Stamp (date-time), Score (float), Color (red, green, blue),
  // with six people (record numbers 1..6).
  void CreatePeople() {
    Create("people.dat", {CField("Name", QLN_FT_STRING, 40), CField("City", QLN_FT_STRING, 20),
                          CField("Age", QLN_FT_INTEGER, 0, "", 8), CField("Active", QLN_FT_BOOLEAN, 0),
                          CField("Born", QLN_FT_DATE, 0), CField("At", QLN_FT_TIME, 0),
                          CField("Stamp", QLN_FT_DATETIME, 0), CField("Score", QLN_FT_FLOAT, 0),
                          CField("Color", QLN_FT_ENUM, 0, "red,green,blue")});
    AddPerson({"Smith", "Paris", "25", "True", "12.03.2000", "08:30", "12.03.2000_10:00:00", "1.5", "red"});
    AddPerson({"Jones", "London", "35", "False", "01.01.1990", "09:00", "01.01.1990_09:00:00", "2.5", "green"});
    AddPerson({"O'Brien", "Paris", "45", "True", "05.05.1980", "10:15", "05.05.1980_10:15:00", "-3", "blue"});
    AddPerson({"Smythe", "Paris", "28", "False", "24.12.1995", "23:59", "24.12.1995_23:59:00", "0", "green"});
    AddPerson({"say \"hi\" it's", "Rome", "", "False", "", "", "", "", ""});
    AddPerson({"smith", "Oslo", "60", "True", "29.02.1964", "00:00", "29.02.1964_00:00:00", "7.25", "red"});
  }
  // Appends a person: the values of Name, City, ... in the order above, an
  // empty one (or one left out) unset.
  void AddPerson(const std::vector<std::string>& values) {
    static const char* const names[] = {"Name", "City", "Age", "Active", "Born", "At", "Stamp", "Score", "Color"};
    const int16_t cursor = Cursor("people.dat");
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    for (size_t i = 0; i < values.size() && i < std::size(names); ++i) {
      if (!values[i].empty()) {
        ASSERT_EQ(QlnTableSetStr(cursor, names[i], values[i].c_str()), 0) << names[i];
      }
    }
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // Appends rows through the engine interface: per row the texts of the
  // columns named.
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<std::vector<std::string>>& rows) {
    const int16_t cursor = Cursor(table);
    for (const auto& row : rows) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      for (size_t c = 0; c < columns.size(); ++c)
        ASSERT_EQ(QlnTableSetStr(cursor, columns[c].c_str(), row[c].c_str()), 0) << columns[c];
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  // A cursor of the test's own on a table (opened in the session).
  int16_t Cursor(const std::string& name) {
    db_->OpenTable(name, "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmDefault);
    const int16_t relation = QlnSessFindRltnHdl(db_->SessionHandle(), TableFile(*db_, name).c_str());
    const int16_t cursor = QlnTableCreate(relation);
    EXPECT_GT(cursor, 0);
    return cursor;
  }
  // A table component on a table of the database, named T1, T2, ...,
  // not opened.
  std::unique_ptr<QlnDataSet::TQlnTable> Table(const std::string& name) {
    auto table = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
    table->SetName("T" + std::to_string(++made_));
    table->SetDatabaseName("Main");
    table->SetTableName(name);
    return table;
  }
  // A table component open on name in the order of a new index on field.
  std::unique_ptr<QlnDataSet::TQlnTable> OpenIndexed(const std::string& name, const std::string& index,
                                                     const std::string& field) {
    auto table = Table(name);
    table->Open();
    table->AddIndex(index, field, 0);
    table->Close();
    table->SetIndexName(index);
    table->Open();
    return table;
  }
  // A dataset on a table of the database, not opened.
  std::unique_ptr<TableDataSet> DataSet(const std::string& table) {
    auto dataSet = std::make_unique<TableDataSet>(nullptr, table);
    dataSet->SetDatabaseName("Main");
    return dataSet;
  }

  qlntest::TempDir dir_;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db_;
  int made_ = 0;
};

inline std::string KindName(const testing::TestParamInfo<DbKind>& info) { return dbtest::KindName(info.param); }

// The message of the exception action raises, or "(nothing raised)".
inline std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

}  // namespace dstest
