// The viewer's grid in a window over an in-memory dataset of the
// components' data types: "People" with an integer, a string, a boolean,
// an enumeration, a memo, a picture, a wide memo, a link and two relation
// columns, twenty rows.
#pragma once

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BlobForm.h"
#include "GuiTest.h"
#include "MemoForm.h"
#include "QlnMemDataSet.h"
#include "vLDbGrid.h"

namespace viewertest {

inline std::vector<qlnmem::Column> PeopleColumns() {
  using T = QlnDataSet::TQlnDataType;
  return {{"ID", T::dtInteger, 0, ""},
          {"Name", T::dtString, 20, ""},
          {"Active", T::dtBoolean, 0, ""},
          {"Colour", T::dtEnum, 12, "Red,Green,\"Dark Blue\""},
          {"Notes", T::dtMemo, 0, ""},
          {"Picture", T::dtBlob, 0, ""},
          {"Remarks", T::dtWideMemo, 0, ""},
          {"Owner", T::dtLink, 10, "Owners"},
          {"Keywords", T::dtRelation, 60, "Words"},
          {"Tags", T::dtRelation, 12, "Tags"}};
}

// The viewer's grid filling a window, over a dataset of the kind (made
// with args); the scripted dialog service installed.
template <class DataSet>
class GridWindowTest : public qlntest::GuiTest {
 protected:
  template <class... Args>
  explicit GridWindowTest(Args&&... args) : ds(std::forward<Args>(args)...) {
    ds.SetName("People");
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

  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  DataSet ds;
  data::TDataSource source{nullptr};
  QWidget window;
  vLDbGrid::TvLDbGrid* grid;
};

// The grid over "People" of PeopleColumns, twenty rows once opened; files
// in a temporary directory.
class ViewerTest : public GridWindowTest<qlnmem::TQlnMemDataSet> {
 protected:
  // tableName: the dataset stands for a table of that name, else a query.
  explicit ViewerTest(std::optional<std::string> tableName = "People")
      : GridWindowTest(PeopleColumns(), std::move(tableName)) {}

  void Open() {
    ds.Open();
    for (int i = 1; i <= 20; ++i) {
      ds.Append();
      ds.FieldByName("ID")->SetAsInteger(i);
      ds.FieldByName("Name")->SetAsString("Person " + std::to_string(i));
      ds.FieldByName("Active")->SetAsBoolean(i % 2 == 0);
      ds.FieldByName("Colour")->SetAsString(i % 3 == 0 ? "Dark Blue" : "Red");
      ds.FieldByName("Notes")->SetAsString("Notes of person " + std::to_string(i));
      ds.FieldByName("Owner")->SetAsString("O" + std::to_string(i));
      ds.Post();
    }
    ds.First();
    Show();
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

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target != nullptr ? target : grid->View(), &press);
    qlntest::ProcessEvents();
  }

  // The user double-clicks the cell of the field in the current row.
  void DoubleClick(const std::string& field) { DoubleClickColumn(ColumnOf(field)); }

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

}  // namespace viewertest
