/*
 * Checks the grid control against an in-memory dataset of 300 rows, through keys, mouse, scroll
 * bar, editors and resizing. The grid shows a window of records whose size is the number of rows
 * that fit, and the dataset's buffers follow that size. Input moves or edits the dataset, which
 * then updates the rows, so ExpectAgreement compares both sides after a step. CountingDataSet also
 * measures the cost of a step: how many values are read, and whether the grid asks for record
 * numbers or counts.
 */
#include "platform/gui/DbGrids.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <functional>

#include "GridChecks.h"
#include "GuiTest.h"
#include "MemDataSet.h"
#include "ScreenReader.h"
#include "platform/RtlExceptions.h"
#include "platform/gui/Application.h"

namespace {

// The in-memory dataset counting the calls that position over the whole
// table and the field values read; IsSequenced as the test sets it.
class CountingDataSet : public memds::TMemDataSet {
 public:
  int recordCountCalls = 0;
  int recNoCalls = 0;
  int setRecNoCalls = 0;
  int fieldReads = 0;
  bool sequenced = true;
  bool IsSequenced() override { return sequenced; }
  bool GetFieldData(data::TField& field, void* out) override {
    ++fieldReads;
    return TMemDataSet::GetFieldData(field, out);
  }

 protected:
  int GetRecordCount() override {
    ++recordCountCalls;
    return TMemDataSet::GetRecordCount();
  }
  int GetRecNo() override {
    ++recNoCalls;
    return TMemDataSet::GetRecNo();
  }
  // Counts the call without moving. A grid that jumped by record number would therefore both raise
  // the count and stay on the wrong record.
  void SetRecNo(int) override { ++setRecNoCalls; }
};

// A grid offering a pick list on the "Name" column.
class PickGrid : public gui::DBGrid {
 protected:
  // The pick list is set on the column objects themselves, found by field name so that the order
  // of the columns does not matter.
  void SetColumnAttributes() override {
    for (gui::TColumn& column : Columns())
      if (column.FieldName == "Name") column.PickList = {QStringLiteral("True"), QStringLiteral("False")};
  }
};

class DbGridTest : public qlntest::GuiTest {
 protected:
  // make: the grid (made once the application exists).
  explicit DbGridTest(int rows = 300, const std::function<gui::DBGrid*()>& make = nullptr) {
    ds.SetName("People");
    // IDs run in steps of ten: record n has ID n * 10, so 300 rows end at 3000. The expected
    // values below rely on this.
    for (int i = 1; i <= rows; ++i) ds.AddRow(i * 10, "Row" + std::to_string(i));
    source.SetDataSet(&ds);
    grid = make ? make() : new gui::DBGrid;
    auto* layout = new QVBoxLayout(&window);
    // The layout puts the grid under the window, which then owns and deletes it; the member
    // pointer is just a view of it.
    layout->addWidget(grid);
    grid->SetDataSource(&source);
    window.resize(360, 300);
  }
  void Open() {
    ds.Open();
    window.show();
    qlntest::ProcessEvents();
  }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    // Keys go to the view unless a target is given. Tests with an open editor pass it, to check
    // which keys the editor hands on to the grid.
    QApplication::sendEvent(target != nullptr ? target : grid->View(), &press);
    qlntest::ProcessEvents();
  }
  int Id() { return ds.FieldByName("ID")->AsInteger(); }
  QString Cell(int row, int column) { return grid->Model().index(row, column).data().toString(); }
  // The grid's rows agree with the dataset: the current row is the active
  // record and shows its ID, the rows hold consecutive records.
  void ExpectAgreement() {
    qlntest::ExpectGridRowsAgree(*grid, Id(), 10);
    // A sequenced dataset has the scroll bar stand on the zero-based record: ID 1500 is record
    // 150, so the value is 149. Without sequence the bar has no such meaning and is left out.
    if (ds.sequenced) {
      EXPECT_EQ(grid->ScrollBar()->value(), Id() / 10 - 1);
    }
  }
  // Opens the editor on the current row's column and types text into it.
  QWidget* EditCell(int column, const QString& text) { return qlntest::EditGridCell(*grid, column, text); }

  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  CountingDataSet ds;
  data::TDataSource source{nullptr};
  // Declared after the dataset and the source, so it is destroyed before them and takes the grid
  // along.
  QWidget window;
  gui::DBGrid* grid;
};

TEST_F(DbGridTest, TheWindowFollowsTheVisibleRows) {
  Open();
  int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
  // Integer division counts whole rows; a row cut off at the bottom edge does not belong to the
  // window.
  int fit = grid->View()->viewport()->height() / rowHeight;
  EXPECT_GT(fit, 3);
  EXPECT_EQ(grid->VisibleRowCount(), fit);
  EXPECT_EQ(ds.BufferCount(), fit);
  EXPECT_EQ(grid->Model().rowCount(), fit);
  window.resize(360, 600);
  // The new row count arrives after the resize event, so pending events have to be processed
  // before it is checked.
  qlntest::ProcessEvents();
  int taller = grid->View()->viewport()->height() / rowHeight;
  EXPECT_GT(taller, fit);
  EXPECT_EQ(ds.BufferCount(), taller);
  EXPECT_EQ(grid->Model().rowCount(), taller);
  ExpectAgreement();
  // Column set-up from the fields: titles, widths by display width,
  // alignment.
  EXPECT_EQ(grid->Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
  EXPECT_GT(grid->View()->columnWidth(1), grid->View()->columnWidth(0));  // 20 characters against 11
  EXPECT_TRUE(grid->Model().index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
  qlntest::SaveScreenshot(window, QStringLiteral("DbGrid"));
  // Display properties changed in code reach the columns when they are
  // built again.
  ds.FieldByName("ID")->SetDisplayWidth(40);
  ds.FieldByName("Name")->SetDisplayLabel("Full name");
  grid->BuildColumns();
  EXPECT_GT(grid->View()->columnWidth(0), grid->View()->columnWidth(1));
  EXPECT_EQ(grid->Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Full name"));
  grid->Columns()[0].Visible = false;
  grid->LayoutColumns();
  // A hidden column leaves the model altogether, so index 0 now stands for Name and the cell shows
  // "Row1" instead of an ID.
  EXPECT_EQ(grid->Model().columnCount(), 1);
  EXPECT_EQ(Cell(0, 0), QStringLiteral("Row1"));
}

TEST_F(DbGridTest, KeysMoveTheDatasetAndTheRowsAgree) {
  Open();
  int page = grid->VisibleRowCount();
  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    int expectedId;
  };
  // The steps build on each other. With a page of 8 rows the IDs are 20, 30, 110, 100, 3000, 3000,
  // 2920, 10 and 10. Down on the last record and Up on the first leave the dataset where it is.
  const Step steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 20},
      {Qt::Key_Down, Qt::NoModifier, 30},
      {Qt::Key_PageDown, Qt::NoModifier, 30 + page * 10},
      {Qt::Key_Up, Qt::NoModifier, 20 + page * 10},
      {Qt::Key_End, Qt::ControlModifier, 3000},
      {Qt::Key_Down, Qt::NoModifier, 3000},
      {Qt::Key_PageUp, Qt::NoModifier, 3000 - page * 10},
      {Qt::Key_Home, Qt::ControlModifier, 10},
      {Qt::Key_Up, Qt::NoModifier, 10},
  };
  for (const Step& step : steps) {
    // The counts start anew for each key, so the limits below hold for one step and not for the
    // whole run.
    ds.recordCountCalls = ds.recNoCalls = 0;
    Key(step.key, step.modifiers);
    EXPECT_EQ(Id(), step.expectedId) << "key " << step.key;
    ExpectAgreement();
    // No positioning over the whole table: a bounded number of questions
    // per key, never a jump by record number.
    EXPECT_LE(ds.recordCountCalls, 2);
    EXPECT_LE(ds.recNoCalls, 2);
  }
  EXPECT_EQ(ds.setRecNoCalls, 0);
  // The positions are zero-based, so 300 records give a maximum of 299.
  EXPECT_EQ(grid->ScrollBar()->maximum(), 299);
}

// What a key costs: a move inside the window reads no value, a scroll by k
// rows reads the k rows that came in, a changed record its row, each cell
// (the integer ID, the Name) once.
TEST_F(DbGridTest, AKeyReadsOnlyTheRowsThatComeIntoTheWindow) {
  Open();
  const int page = grid->VisibleRowCount();
  ASSERT_GT(page, 3);
  struct Step {
    int key;
    int rowsRead;
    int expectedId;
  };
  // Traced with a page of 8: the window first holds records 1 to 8. Page Down goes to record 9 and
  // brings in one row, Down to 10 another, leaving 3 to 10. Up stays inside. The next Page Down,
  // from 9 to 17, takes one step within the window and then reads 7 rows, page - 1. Page Up from
  // 17 to 9 finds 10 to 16 present and reads one.
  const Step steps[] = {
      {Qt::Key_Down, 0, 20},
      {Qt::Key_Up, 0, 10},
      // From the first row: page - 1 rows inside the window, then one
      // comes in.
      {Qt::Key_PageDown, 1, 10 + page * 10},
      {Qt::Key_Down, 1, 20 + page * 10},
      {Qt::Key_Up, 0, 10 + page * 10},
      {Qt::Key_PageDown, page - 1, 10 + 2 * page * 10},
      {Qt::Key_PageUp, 1, 10 + page * 10},
      {Qt::Key_Up, 1, page * 10},
      {Qt::Key_Down, 0, 10 + page * 10},
      {Qt::Key_PageUp, page - 1, 10},
      {Qt::Key_Up, 0, 10},
  };
  for (const Step& step : steps) {
    ds.fieldReads = 0;
    Key(step.key);
    // A row has two cells, ID and Name, so rowsRead is doubled: one row coming in costs two reads.
    EXPECT_EQ(ds.fieldReads, step.rowsRead * 2) << "key " << step.key << " to " << step.expectedId;
    EXPECT_EQ(Id(), step.expectedId) << "key " << step.key;
    ExpectAgreement();
  }
  ds.Edit();
  ds.fieldReads = 0;
  ds.FieldByName("Name")->SetAsString("Changed");
  // Setting one field reads the current row once more, both cells of it, and no other row.
  EXPECT_EQ(ds.fieldReads, 2);
  EXPECT_EQ(Cell(grid->Link().ActiveRecord(), 1), QStringLiteral("Changed"));
  ds.Cancel();
}

namespace gridresize {

// Marks the time the view spends in its resize event.
class ResizeWatch : public QObject {
 public:
  explicit ResizeWatch(QWidget& view) : view_(view) { view.installEventFilter(this); }
  bool inResize = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The flag also guards against nesting: a resize that arrives while one is being handled takes
    // the normal path, so the flag is cleared by the outer one alone.
    if (watched != &view_ || event->type() != QEvent::Resize || inResize) return false;
    inResize = true;
    // The event is handed to the view directly, so that the flag spans its whole handling. The
    // cast is needed because event() is public in QObject but protected in QWidget; being virtual,
    // it still reaches the view's own handler.
    static_cast<QObject&>(view_).event(event);
    inResize = false;
    // True tells Qt that the event is dealt with; otherwise the view would get the same resize a
    // second time.
    return true;
  }

 private:
  QWidget& view_;
};

}  // namespace gridresize

// The view's resize event neither resets the model nor moves the current
// index: with accessibility on, a screen reader reads the view on the
// update of either, which would then come in the middle of its resize.
// The window follows the new height once the event is done; resizes with
// scrolls between them keep the grid readable and in step.
TEST_F(DbGridTest, AResizeChangesTheRowsAfterTheResizeEvent) {
  qlntest::ScreenReader reader;
  Open();
  // Page Down and Down leave the active record on the last row of a scrolled window. Shrinking
  // would cut off just that row, so the grid has to scroll to keep it.
  Key(Qt::Key_PageDown);
  Key(Qt::Key_Down);
  gridresize::ResizeWatch watch(*grid->View());
  int insideResets = 0, insideMoves = 0, insideReads = 0;
  // The watch serves as context object, so the connection ends with it. Adding the flag counts a
  // reset only when it falls inside the resize event.
  QObject::connect(&grid->Model(), &QAbstractItemModel::modelAboutToBeReset, &watch,
                   [&] { insideResets += watch.inResize; });
  QObject::connect(grid->View()->selectionModel(), &QItemSelectionModel::currentChanged, &watch,
                   [&] { insideMoves += watch.inResize; });
  reader.OnUpdate = [&](const QAccessibleEvent& event) {
    const QAccessible::Event type = event.type();
    if (watch.inResize && event.object() == grid->View() &&
        (type == QAccessible::TableModelChanged || type == QAccessible::Focus || type == QAccessible::SelectionAdd ||
         type == QAccessible::SelectionRemove || type == QAccessible::Selection))
      ++insideReads;
  };
  const int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
  for (int round = 0; round < 3; ++round) {
    // The heights alternate between tall and short, so the window both gains and loses rows in
    // every round, and the width grows by 20 per round.
    for (const int height : {600, 200, 450, 250}) {
      window.resize(360 + 20 * round, height);
      qlntest::ProcessEvents();
      EXPECT_EQ(grid->VisibleRowCount(), grid->View()->viewport()->height() / rowHeight) << height;
      EXPECT_EQ(grid->Model().rowCount(), grid->VisibleRowCount()) << height;
      ExpectAgreement();
      Key(Qt::Key_PageDown);
      Key(Qt::Key_Down);
      ExpectAgreement();
    }
  }
  EXPECT_EQ(insideResets, 0);
  EXPECT_EQ(insideMoves, 0);
  EXPECT_EQ(insideReads, 0);
  // Shows that the reader was really at work; without this the three zero counts could also come
  // from a reader that got no updates.
  EXPECT_GT(reader.CellsRead(), 0);
  qlntest::SaveScreenshot(window, QStringLiteral("DbGridResized"));
}

TEST_F(DbGridTest, TheScrollBarMovesTheDataset) {
  Open();
  QScrollBar& bar = *grid->ScrollBar();
  int page = grid->VisibleRowCount();
  // The actions stand for the bar's arrows, its trough and its ends: a single step moves one
  // record, a page step as many as there are visible rows.
  bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Id(), 20);
  bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Id(), 20 + page * 10);
  ExpectAgreement();
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(), 3000);
  ExpectAgreement();
  // Position 149 is record 150 because positions start at 0, hence ID 1500.
  bar.setSliderPosition(149);  // dragged: the thumb's place is the record
  EXPECT_EQ(Id(), 1500);
  ExpectAgreement();
  bar.triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(Id(), 10);
  ExpectAgreement();
  // Even the drag has to get there by other means than a record number.
  EXPECT_EQ(ds.setRecNoCalls, 0);
}

TEST_F(DbGridTest, WithoutSequenceTheScrollBarHasThreePositions) {
  ds.sequenced = false;
  Open();
  QScrollBar& bar = *grid->ScrollBar();
  // The three positions are 0 for the start, 1 for somewhere between and 2 for the end.
  EXPECT_EQ(bar.maximum(), 2);
  EXPECT_EQ(bar.value(), 0);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(bar.value(), 1);
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(bar.value(), 2);
  ExpectAgreement();
  // The dataset stands on the last record and remains there, since the middle names no particular
  // record.
  bar.setSliderPosition(1);  // the middle moves nothing
  EXPECT_EQ(Id(), 3000);
  bar.setSliderPosition(0);
  EXPECT_EQ(Id(), 10);
  // A dataset without sequence must not be asked for counts or numbers, so the sum over the whole
  // test, opening included, is zero.
  EXPECT_EQ(ds.recordCountCalls + ds.recNoCalls + ds.setRecNoCalls, 0);
}

TEST_F(DbGridTest, MovingOffAnEditedRowPostsItAndEscapeCancels) {
  Open();
  QWidget* editor = EditCell(1, QStringLiteral("Changed"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  // The header of the current row shows the state: "I" while it is being edited, "*" for a new
  // record.
  EXPECT_EQ(grid->Model().headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("I"));
  Key(Qt::Key_Down, Qt::NoModifier, editor);  // the editor lets the key through
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(ds.rows[0].name, "Changed");
  EXPECT_EQ(Id(), 20);
  EXPECT_EQ(Cell(0, 1), QStringLiteral("Changed"));
  EXPECT_EQ(grid->View()->Editor(), nullptr);

  editor = EditCell(1, QStringLiteral("Dropped"));
  ASSERT_NE(editor, nullptr);
  // Enter ends the cell and not the record: the field holds "Dropped" while the stored row still
  // says "Row2". This is why Escape can still undo it.
  Key(Qt::Key_Enter, Qt::NoModifier, editor);  // stored in the field, not posted
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Dropped");
  EXPECT_EQ(ds.rows[1].name, "Row2");
  Key(Qt::Key_Escape);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(ds.rows[1].name, "Row2");
  EXPECT_EQ(Cell(grid->Link().ActiveRecord(), 1), QStringLiteral("Row2"));

  editor = EditCell(1, QStringLiteral("Dropped"));
  ASSERT_NE(editor, nullptr);
  // One Escape closes the editor and cancels the record as well; a second one is not needed.
  Key(Qt::Key_Escape, Qt::NoModifier, editor);  // Escape in the editor cancels too
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Row2");
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(DbGridTest, ARefusedPostShowsTheMessageAndKeepsTheEdit) {
  Open();
  struct Case {
    const char* what;
    std::function<void()> arm;
    QString message;
  };
  // Three places that can refuse a post: the event before it, the store itself and a constraint.
  // The store's text is the one that gets the dataset's name in front.
  const Case cases[] = {
      {"BeforePost raises",
       [&] { ds.BeforePost = [](data::TDataSet&) { throw rtl::Exception("Name already taken"); }; },
       QStringLiteral("Name already taken.")},
      {"the store refuses", [&] { ds.failPost = "Key violation"; }, QStringLiteral("People: Key violation.")},
      {"a constraint", [&] {
         data::TCheckConstraint* constraint = ds.Constraints().Add();
         constraint->SetCustomConstraint("LongName");
         constraint->SetErrorMessage("Name too short");
         // "Refused" has 7 characters and the condition asks for more than 10, so the constraint
         // fails.
         ds.conditions["LongName"] = [](memds::TMemDataSet& d) { return d.FieldByName("Name")->AsString().size() > 10; };
       },
       QStringLiteral("Name too short.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.Messages.clear();
    c.arm();
    QWidget* editor = EditCell(1, QStringLiteral("Refused"));
    ASSERT_NE(editor, nullptr);
    // The row is noted before the key, because the refused move must leave the window as it was
    // too.
    int row = grid->Link().ActiveRecord();
    Key(Qt::Key_Down, Qt::NoModifier, editor);
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text, c.message);
    EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    // The edit stays: state, value, row, editor with its text.
    EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Refused");
    EXPECT_EQ(grid->Link().ActiveRecord(), row);
    EXPECT_EQ(grid->View()->currentIndex().row(), row);
    // The very same widget has to survive; an editor opened anew could show the field's value but
    // would lose the user's place.
    ASSERT_EQ(grid->View()->Editor(), editor);
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), QStringLiteral("Refused"));
    EXPECT_EQ(ds.rows[0].name, "Row1");
    Key(Qt::Key_Escape, Qt::NoModifier, editor);
    // The hook and the constraint would refuse the next case as well and are removed. failPost
    // needs no reset, as it refuses one post only.
    ds.BeforePost = nullptr;
    ds.Constraints().Clear();
  }
}

TEST_F(DbGridTest, ATextTheFieldRefusesStaysInTheEditor) {
  Open();
  // Column 0 is the integer ID, which cannot take "abc", so the refusal comes from the field
  // before any post.
  QWidget* editor = EditCell(0, QStringLiteral("abc"));
  ASSERT_NE(editor, nullptr);
  Key(Qt::Key_Enter, Qt::NoModifier, editor);
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
  EXPECT_EQ(grid->View()->Editor(), editor);
  EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), QStringLiteral("abc"));
  EXPECT_EQ(Id(), 10);
  // Moving off asks the editor again: refused, the row stays.
  Key(Qt::Key_Down, Qt::NoModifier, editor);
  // The second message shows that Down tries to store the text again before it moves; the failure
  // there stops the move.
  EXPECT_EQ(script.Messages.size(), 2u);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(grid->Link().ActiveRecord(), 0);
  qobject_cast<QLineEdit*>(editor)->setText(QStringLiteral("11"));
  Key(Qt::Key_Down, Qt::NoModifier, editor);
  // With a valid number the same key stores the text, posts the row and goes on to the next
  // record, in this order.
  EXPECT_EQ(ds.rows[0].id, 11);
  EXPECT_EQ(Id(), 20);
}

// A calculated text field whose value cannot be shown.
class UnreadableField : public data::TStringField {
 public:
  explicit UnreadableField(data::TComponent* owner) : TStringField(owner) {}
  // Raises on each read, so that displaying the cell is what fails.
  std::string AsString() const override { throw rtl::Exception("Cannot show this value"); }
};

TEST_F(DbGridTest, AValueThatCannotBeReadShowsWhyInItsCell) {
  // Fields added before Open take the place of the default ones, so ID and Name have to be added
  // along with the failing one.
  memds::AddField(ds, new data::TIntegerField(&ds), "ID", data::TFieldKind::fkData);
  memds::AddField(ds, new data::TStringField(&ds), "Name", data::TFieldKind::fkData);
  memds::AddField(ds, new UnreadableField(&ds), "Calc", data::TFieldKind::fkCalculated);
  Open();
  ASSERT_EQ(grid->Model().columnCount(), 3);
  // The exception's text fills the cell as it is, without the full stop of a dialog. A message box
  // instead would return at each repaint.
  EXPECT_EQ(Cell(0, 2), QStringLiteral("Cannot show this value"));
  EXPECT_EQ(Cell(0, 1), QStringLiteral("Row1"));
  Key(Qt::Key_Down);
  EXPECT_EQ(Id(), 20);
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(DbGridTest, AClickOnAnotherRowMovesTheDatasetThere) {
  Open();
  Key(Qt::Key_PageDown);
  // After Page Down the window no longer starts at the first record, so the row clicked and the
  // record number differ. The ID in row 0 is the base: row 5 lies five records on, which adds 50.
  int top = Cell(0, 0).toInt();
  QRect cell = grid->View()->visualRect(grid->Model().index(5, 1));
  QMouseEvent press(QEvent::MouseButtonPress, cell.center(), grid->View()->viewport()->mapToGlobal(cell.center()),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid->View()->viewport(), &press);
  // The move is checked once the events that follow the press are processed.
  qlntest::ProcessEvents();
  EXPECT_EQ(Id(), top + 50);
  EXPECT_EQ(grid->Link().ActiveRecord(), 5);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  ExpectAgreement();
}

TEST_F(DbGridTest, InsertAndDeleteAskFirst) {
  Open();
  Key(Qt::Key_Down);
  Key(Qt::Key_Insert);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsInsert);
  int row = grid->Link().ActiveRecord();
  EXPECT_EQ(grid->Model().headerData(row, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("*"));
  EXPECT_EQ(Cell(row, 1), QString());
  // The insert was made on ID 20, so that record is pushed one row down.
  EXPECT_EQ(Cell(row + 1, 0), QStringLiteral("20"));  // the new row stands before the former current one
  QWidget* editor = EditCell(0, QStringLiteral("15"));
  ASSERT_NE(editor, nullptr);
  Key(Qt::Key_Enter, Qt::NoModifier, editor);
  editor = EditCell(1, QStringLiteral("New"));
  ASSERT_NE(editor, nullptr);
  // Up leaves the new row, which posts it before the dataset moves to ID 10. The record lands at
  // index 1, between 10 and 20.
  Key(Qt::Key_Up, Qt::NoModifier, editor);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  ASSERT_EQ(ds.rows.size(), 301u);
  EXPECT_EQ(ds.rows[1].id, 15);
  EXPECT_EQ(ds.rows[1].name, "New");
  EXPECT_EQ(Id(), 10);

  Key(Qt::Key_Down);  // on the new record
  // The answer has to be queued before the key, because the question is asked while the key is
  // being handled.
  script.MessageAnswers.push_back(gui::ButtonResult(gui::mbCancel));
  Key(Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Delete record?"));
  EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtConfirmation);
  EXPECT_EQ(ds.rows.size(), 301u);
  script.MessageAnswers.push_back(gui::ButtonResult(gui::mbOK));
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds.rows.size(), 300u);
  // After the delete the record that followed, ID 20, becomes the current one.
  EXPECT_EQ(Id(), 20);
  ExpectAgreement();
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_F(DbGridTest, ReadOnlyColumnsAndGridsOpenNoEditor) {
  Open();
  // The field is made read-only first, then the whole grid. Name is still editable in between, so
  // the second half tests the grid's own setting.
  ds.FieldByName("ID")->SetReadOnly(true);
  grid->SetSelectedIndex(0);
  Key(Qt::Key_F2);
  EXPECT_EQ(grid->View()->Editor(), nullptr);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  grid->SetReadOnly(true);
  grid->SetSelectedIndex(1);
  Key(Qt::Key_F2);
  EXPECT_EQ(grid->View()->Editor(), nullptr);
  Key(Qt::Key_Insert);
  // Insert would start a new record without opening a cell first, so a read-only grid has to
  // refuse it separately.
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
}

TEST_F(DbGridTest, DoubleClickOnACellReachesTheHandler) {
  Open();
  int clicks = 0;
  grid->OnDblClick = [&] {
    ++clicks;
    // The count is raised before the throw, so it shows that the handler ran although it ended in
    // a message.
    throw rtl::Exception("handler failed");
  };
  QRect cell = grid->View()->visualRect(grid->Model().index(1, 1));
  QMouseEvent press(QEvent::MouseButtonDblClick, cell.center(), grid->View()->viewport()->mapToGlobal(cell.center()),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid->View()->viewport(), &press);
  EXPECT_EQ(clicks, 1);
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("handler failed."));
  // The double click has also selected the cell's column, so the handler can ask the grid for the
  // field.
  EXPECT_EQ(grid->SelectedField(), ds.FieldByName("Name"));
  // Moves and values set in code fire nothing of the grid's own.
  ds.MoveBy(3);
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("In code");
  qlntest::ProcessEvents();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Cell(grid->Link().ActiveRecord(), 1), QStringLiteral("In code"));
  ds.Cancel();
}

class PickListGridTest : public DbGridTest {
 protected:
  // Passes a factory and not a finished grid, since the base builds its widget inside its own
  // constructor. Twenty rows are enough here.
  PickListGridTest() : DbGridTest(20, [] { return new PickGrid; }) {}
};

TEST_F(PickListGridTest, APickListColumnEditsInAComboBox) {
  Open();
  ASSERT_EQ(grid->Columns()[1].PickList, (QStringList{"True", "False"}));
  grid->SetSelectedIndex(1);
  Key(Qt::Key_F2);
  // The cast tells the editor types apart: it gives null unless the column's pick list led to a
  // combo box.
  auto* combo = qobject_cast<QComboBox*>(grid->View()->Editor());
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QStringLiteral("False"));
  combo->setCurrentIndex(1);
  qlntest::SaveScreenshot(window, QStringLiteral("DbGridPickList"));
  // Return stores the choice in the field but does not post, so the row still reads "Row1".
  Key(Qt::Key_Return, Qt::NoModifier, combo);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "False");
  grid->SetSelectedIndex(0);  // the ID column offers none
  Key(Qt::Key_F2);
  EXPECT_NE(qobject_cast<QLineEdit*>(grid->View()->Editor()), nullptr);
  // Escape cancels the whole record and with it the "False" chosen in the other column.
  Key(Qt::Key_Escape, Qt::NoModifier, grid->View()->Editor());
  EXPECT_EQ(ds.rows[0].name, "Row1");
}

}  // namespace
