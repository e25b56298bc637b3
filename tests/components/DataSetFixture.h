// Support of the dataset tests: a concrete dataset that opens a table of
// its database as a plain table cursor, a database of either kind with
// tables made and filled through the engine interface, and a data link that
// records what the dataset tells it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "QlnDataSet.h"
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
  void SetUp() override {
    db_ = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db_->SetDatabaseName("Main");
    db_->SetLocation(dbtest::LocationIn(dir_, GetParam()));
    db_->SetDatabaseType(dbtest::TypeOf(GetParam()));
    db_->SetPrivateDir(dir_.File("private"));
    db_->CreateDatabase();
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  bool Container() const { return GetParam() == DbKind::Container; }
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
