// The viewer's grid over a real table larger than its window: moving by
// keys and by the scroll bar, editing in place, and posts the engine
// refuses (a duplicate key, another process's lock).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <string>

#include "ChildProcess.h"
#include "GridChecks.h"
#include "ViewerFixture.h"
#include "platform/data/IndexDefs.h"

namespace {

using viewertest::CField;
using viewertest::DbKind;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "people" of 300 records: ID 1..300 (a unique index on it), Name "n<ID>".
class ViewerTableTest : public viewertest::ViewerTest {
 protected:
  static constexpr int kRows = 300;

  void OpenNumbers() {
    CreateTable("people.dat", {CField("ID", QLN_FT_INTEGER, 0), CField("Name", QLN_FT_STRING, 30)});
    {
      auto fill = RealDatabase::Table("people");
      fill->AddIndex("ById", "ID", data::ixUnique);
      fill->Open();
      for (int id = 1; id <= kRows; ++id) {
        fill->Append();
        fill->FieldByName("ID")->SetAsInteger(id);
        fill->FieldByName("Name")->SetAsString("n" + std::to_string(id));
        fill->Post();
      }
    }
    ds.Open();
    Show();
  }

  int Id() { return ds.FieldByName("ID")->AsInteger(); }
  QString Cell(int row, int column) { return grid->Model().index(row, column).data().toString(); }
  // The grid's rows agree with the dataset: the current row is the active
  // record and shows its ID, the rows hold consecutive records, the scroll
  // bar stands at the record.
  void ExpectAgreement() {
    qlntest::ExpectGridRowsAgree(*grid, Id(), 1);
    EXPECT_EQ(grid->ScrollBar()->value(), Id() - 1);
  }
  // Opens the editor on the current row's column and types text into it.
  QWidget* EditCell(const std::string& field, const QString& text) {
    return qlntest::EditGridCell(*grid, ColumnOf(field), text);
  }
  // The user moves off the edited row and the post is refused: one error
  // message, from the dataset's write.
  void ExpectPostRefusedOnMovingOff(QWidget* editor) {
    Key(Qt::Key_Down, Qt::NoModifier, editor);
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Type, gui::MsgDlgType::mtError);
    EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Writing record to dataset People: ")))
        << script.Messages[0].Text.toStdString();
  }
  // A refused post: the message shown, the edit kept (state, value, row,
  // editor with its text) until Escape, which leaves the record as stored.
  void ExpectRefusedAndKept(QWidget* editor, int row, const std::string& field, const QString& text,
                            const std::string& stored) {
    EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
    EXPECT_EQ(ds.FieldByName(field)->AsString(), text.toStdString());
    EXPECT_EQ(grid->Link().ActiveRecord(), row);
    ASSERT_EQ(grid->View()->Editor(), editor);
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), text);
    Key(Qt::Key_Escape, Qt::NoModifier, editor);
    EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
    EXPECT_EQ(ds.FieldByName(field)->AsString(), stored);
  }
};

TEST_P(ViewerTableTest, KeysAndTheScrollBarMoveOverATableLargerThanTheWindow) {
  OpenNumbers();
  const int page = grid->VisibleRowCount();
  ASSERT_GT(page, 3);
  ASSERT_LT(page, kRows / 4);
  EXPECT_EQ(grid->ScrollBar()->maximum(), kRows - 1);
  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    int expectedId;
  };
  const Step steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 2},
      {Qt::Key_PageDown, Qt::NoModifier, 2 + page},
      {Qt::Key_Up, Qt::NoModifier, 1 + page},
      {Qt::Key_End, Qt::ControlModifier, kRows},
      {Qt::Key_Down, Qt::NoModifier, kRows},
      {Qt::Key_PageUp, Qt::NoModifier, kRows - page},
      {Qt::Key_Home, Qt::ControlModifier, 1},
  };
  for (const Step& step : steps) {
    Key(step.key, step.modifiers);
    EXPECT_EQ(Id(), step.expectedId) << "key " << step.key;
    ExpectAgreement();
  }
  qlntest::SaveScreenshot(window, QStringLiteral("ViewerGridOverTable"));

  QScrollBar& bar = *grid->ScrollBar();
  bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Id(), 2);
  bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Id(), 2 + page);
  ExpectAgreement();
  bar.setSliderPosition(149);  // dragged: the thumb's place is the record
  EXPECT_EQ(Id(), 150);
  ExpectAgreement();
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(), kRows);
  ExpectAgreement();
  bar.triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(Id(), 1);
  ExpectAgreement();
  EXPECT_TRUE(script.Messages.empty());
}

TEST_P(ViewerTableTest, MovingOffAnEditedRowPostsItAndEscapeCancels) {
  OpenNumbers();
  QWidget* editor = EditCell("Name", QStringLiteral("Changed"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  Key(Qt::Key_Down, Qt::NoModifier, editor);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Stored(1, "Name"), "Changed");
  EXPECT_EQ(Cell(0, ColumnOf("Name")), QStringLiteral("Changed"));

  editor = EditCell("Name", QStringLiteral("Dropped"));
  ASSERT_NE(editor, nullptr);
  Key(Qt::Key_Escape, Qt::NoModifier, editor);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "n2");
  EXPECT_EQ(Stored(2, "Name"), "n2");
  EXPECT_EQ(Cell(grid->Link().ActiveRecord(), ColumnOf("Name")), QStringLiteral("n2"));
  EXPECT_TRUE(script.Messages.empty());
}

TEST_P(ViewerTableTest, ADuplicateKeyIsRefusedAndTheEditStays) {
  OpenNumbers();
  Key(Qt::Key_Down);
  QWidget* editor = EditCell("ID", QStringLiteral("1"));
  ASSERT_NE(editor, nullptr);
  const int row = grid->Link().ActiveRecord();
  ExpectPostRefusedOnMovingOff(editor);
  ExpectRefusedAndKept(editor, row, "ID", QStringLiteral("1"), "2");
  EXPECT_EQ(Stored(2, "ID"), "2");
}

TEST_P(ViewerTableTest, ALockOfAnotherProcessRefusesThePostAndTheEditStays) {
  OpenNumbers();
  qlntest::ChildProcess child;
  const std::string opened =
      child.Command("eng-open " + Db().Location() + " " + dstest::TableFile(Db(), "people.dat"));
  ASSERT_TRUE(StartsWith(opened, "ok ")) << opened;
  // Its read lock on the table: we may read, but not write.
  ASSERT_EQ(child.Command("eng-lock 1 0"), "ok 0");

  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  QWidget* editor = EditCell("Name", QStringLiteral("Mine"));
  ASSERT_NE(editor, nullptr);
  const int row = grid->Link().ActiveRecord();
  ExpectPostRefusedOnMovingOff(editor);
  ExpectRefusedAndKept(editor, row, "Name", QStringLiteral("Mine"), "n3");
  EXPECT_EQ(Stored(3, "Name"), "n3");

  // Once the other process lets go, the same edit goes through.
  ASSERT_EQ(child.Command("eng-unlock 1"), "ok 0");
  editor = EditCell("Name", QStringLiteral("Mine"));
  ASSERT_NE(editor, nullptr);
  Key(Qt::Key_Down, Qt::NoModifier, editor);
  EXPECT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(Stored(3, "Name"), "Mine");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewerTableTest, testing::Values(DbKind::Directory, DbKind::Container),
                         viewertest::KindName);

}  // namespace
