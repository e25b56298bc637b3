// The viewer's grid in a window over a table component on a real database
// of either kind: "people" with an integer, a string, a boolean, an
// enumeration, a memo, a picture, a wide memo, a link and two relation
// columns, and the record id the relations need; twenty rows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataSetFixture.h"
#include "BlobForm.h"
#include "GuiTest.h"
#include "MemoForm.h"
#include "QlnTable.h"
#include "TempDir.h"
#include "vLDbGrid.h"

namespace viewertest {

using dbtest::DbKind;
using qlntest::CField;

// A connected database "Main" of the kind in a temporary directory.
class RealDatabase {
 public:
  explicit RealDatabase(DbKind kind) : kind_(kind) {
    db_ = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db_->SetDatabaseName("Main");
    db_->SetLocation(dbtest::LocationIn(dbDir_, kind));
    db_->SetDatabaseType(dbtest::TypeOf(kind));
    db_->SetPrivateDir(dbDir_.File("private"));
    db_->CreateDatabase();
    db_->Open();
  }

  QlnDataSet::TQlnDatabase& Db() { return *db_; }
  DbKind Kind() const { return kind_; }
  // Makes a table through the engine interface.
  void CreateTable(const std::string& name, const std::vector<TQlnFieldSpec>& columns) {
    int16_t error = 0;
    char text[512] = {};
    ASSERT_EQ(dbtest::CreateTable(*db_, name, columns), 0)
        << name << ": " << (QlnSessGetLastError(db_->SessionHandle(), &error, text, 511), text);
  }
  // A table component on a table of the database, not opened.
  std::unique_ptr<QlnDataSet::TQlnTable> Table(const std::string& name) {
    auto table = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
    table->SetDatabaseName("Main");
    table->SetTableName(name);
    return table;
  }

 private:
  DbKind kind_;
  qlntest::TempDir dbDir_;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db_;
};

// The viewer's grid filling a window, over a dataset of the kind (made
// with args); the scripted dialog service installed.
template <class DataSet>
class GridWindow {
 protected:
  template <class... Args>
  explicit GridWindow(Args&&... args) : ds(std::forward<Args>(args)...) {
    source.SetDataSet(&ds);
    grid = new vLDbGrid::TvLDbGrid;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid);
    grid->SetDataSource(&source);
    window.resize(900, 360);
  }

  // Shows the window on the open dataset.
  void Show() {
    window.show();
    qlntest::ProcessEvents();
  }
  // The user double-clicks the cell of the visible column in the current
  // row.
  void DoubleClickColumn(int column) {
    grid->SetSelectedIndex(column);
    QRect cell = grid->View()->visualRect(grid->Model().index(std::max(grid->Link().ActiveRecord(), 0), column));
    QMouseEvent click(QEvent::MouseButtonDblClick, cell.center(), grid->View()->viewport()->mapToGlobal(cell.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->View()->viewport(), &click);
    qlntest::ProcessEvents();
  }
  template <class Form>
  std::vector<Form*> Windows() {
    QList<Form*> found = grid->findChildren<Form*>(Qt::FindDirectChildrenOnly);
    return std::vector<Form*>(found.begin(), found.end());
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target != nullptr ? target : grid->View(), &press);
    qlntest::ProcessEvents();
  }

  QApplication& app = qlntest::GuiApplication();
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  DataSet ds;
  data::TDataSource source{nullptr};
  QWidget window;
  vLDbGrid::TvLDbGrid* grid;
};

// A plain dataset in the grid's window.
template <class DataSet>
class GridWindowTest : public qlntest::GuiTest, public GridWindow<DataSet> {};

// The grid over the table component "People" on "people" of a database
// of the kind under test, twenty rows once opened; files in a temporary
// directory. The database goes last, after the grid and its table.
template <class TableClass = QlnDataSet::TQlnTable>
class RealGridTest : public testing::TestWithParam<DbKind>, public RealDatabase, public GridWindow<TableClass> {
 protected:
  using Base = GridWindow<TableClass>;
  using Base::ds;
  using Base::grid;

  RealGridTest() : RealDatabase(GetParam()), Base(nullptr) {
    ds.SetName("People");
    ds.SetDatabaseName("Main");
    ds.SetTableName("people");
  }

  // Makes the tables; people with PeopleColumns.
  void CreatePeople() {
    for (const char* other : {"owners.dat", "words.dat", "tags.dat"})
      CreateTable(other, {CField("Id", QLN_FT_AUTOINC, 1, "Name"), CField("Name", QLN_FT_STRING, 20)});
    CreateTable("people.dat", {CField("ID", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 20),
                               CField("Active", QLN_FT_BOOLEAN, 0), CField("Colour", QLN_FT_ENUM, 0, "Red,Green,Blue"),
                               CField("Notes", QLN_FT_MEMO, 0), CField("Picture", QLN_FT_BLOB, 0),
                               CField("Remarks", QLN_FT_WIDEMEMO, 0), CField("Owner", QLN_FT_LINK, 4, "owners"),
                               CField("Keywords", QLN_FT_RELATION, 0, "words"),
                               CField("Tags", QLN_FT_RELATION, 0, "tags"), CField("Nr", QLN_FT_AUTOINC, 1, "Name")});
  }

  // Makes the tables, opens the table with twenty people and shows the
  // window.
  void Open() {
    CreatePeople();
    ds.Open();
    for (int i = 1; i <= 20; ++i) {
      ds.Append();
      ds.FieldByName("ID")->SetAsInteger(i);
      ds.FieldByName("Name")->SetAsString("Person " + std::to_string(i));
      ds.FieldByName("Active")->SetAsBoolean(i % 2 == 0);
      ds.FieldByName("Colour")->SetAsString(i % 3 == 0 ? "Blue" : "Red");
      ds.FieldByName("Notes")->SetAsString("Notes of person " + std::to_string(i));
      ds.Post();
    }
    ds.First();
    Base::Show();
  }

  // What the table holds in a field of record number recNo, read by a
  // table component of its own.
  std::string Stored(int recNo, const std::string& field) {
    auto table = RealDatabase::Table("people");
    table->Open();
    table->SetRecNoValue(recNo);
    return table->FieldByName(field)->AsString();
  }

  // The visible column of the field.
  int ColumnOf(const std::string& field) {
    std::vector<const gui::TColumn*> visible = grid->VisibleColumns();
    for (size_t i = 0; i < visible.size(); ++i)
      if (visible[i]->FieldName == field) return static_cast<int>(i);
    return -1;
  }
  const gui::TColumn& Column(const std::string& field) {
    return *grid->VisibleColumns().at(static_cast<size_t>(ColumnOf(field)));
  }

  // The user double-clicks the cell of the field in the current row.
  void DoubleClick(const std::string& field) { Base::DoubleClickColumn(ColumnOf(field)); }

  QString WriteFile(const QString& name, const QByteArray& bytes) {
    QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QByteArray ReadFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  QTemporaryDir dir;
};

using ViewerTest = RealGridTest<>;

inline std::string KindName(const testing::TestParamInfo<DbKind>& info) { return dbtest::KindName(info.param); }

}  // namespace viewertest
