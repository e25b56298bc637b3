#include "vLDbGrid.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPointer>

#include "MemDataSet.h"
#include "QlnQuery.h"
#include "ViewerFixture.h"
#include "platform/RtlExceptions.h"

namespace {

using viewertest::DbKind;
using viewertest::ViewerTest;
using BlobForm::TBlobForm;
using MemoForm::TMemoForm;

TEST_P(ViewerTest, BooleanAndEnumerationColumnsOfferTheirValues) {
  Open();
  EXPECT_EQ(Column("Active").PickList, (QStringList{"True", "False"}));
  // The enumeration's values in definition order, read as comma text.
  EXPECT_EQ(Column("Colour").PickList, (QStringList{"Red", "Green", "Blue"}));
  for (const char* plain : {"ID", "Name", "Notes", "Owner", "Keywords"})
    EXPECT_TRUE(Column(plain).PickList.isEmpty()) << plain;

  // The user picks a value in the cell's list; moving off the row posts it.
  grid->SetSelectedIndex(ColumnOf("Colour"));
  Key(Qt::Key_F2);
  auto* combo = qobject_cast<QComboBox*>(grid->View()->Editor());
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 3);
  combo->setCurrentIndex(1);
  Key(Qt::Key_Return, Qt::NoModifier, combo);
  grid->SetSelectedIndex(ColumnOf("Active"));
  Key(Qt::Key_F2);
  combo = qobject_cast<QComboBox*>(grid->View()->Editor());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("True"));
  combo->setCurrentIndex(0);
  qlntest::SaveScreenshot(window, QStringLiteral("ViewerGridPickList"));
  Key(Qt::Key_Return, Qt::NoModifier, combo);
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(Stored(1, "Colour"), "Green");
  EXPECT_EQ(Stored(1, "Active"), "True");

  // Double-clicking such a cell opens no window.
  DoubleClick("Active");
  DoubleClick("Colour");
  EXPECT_TRUE(Windows<TMemoForm>().empty());
  EXPECT_TRUE(Windows<TBlobForm>().empty());
  EXPECT_TRUE(script.Messages.empty());
}

TEST_P(ViewerTest, LinkColumnsWidenAndRelationColumnsNarrowTo40) {
  Open();
  // Link and relation fields come as wide as their texts may be; the
  // user narrowed two of them.
  EXPECT_GT(Column("Keywords").Width, 40);
  ds.FieldByName("Owner")->SetDisplayWidth(10);
  ds.FieldByName("Tags")->SetDisplayWidth(12);
  grid->BuildColumns();
  EXPECT_EQ(Column("Owner").Width, 10);
  grid->AdjustColumns();
  EXPECT_EQ(Column("Owner").Width, 40);     // a link column: 40 always
  EXPECT_EQ(Column("Keywords").Width, 40);  // a relation column wider than 40
  EXPECT_EQ(Column("Tags").Width, 12);      // a narrower one keeps its width
  EXPECT_EQ(Column("Name").Width, 20);
  EXPECT_EQ(ds.FieldByName("Owner")->DisplayWidth(), 40);
  // The view shows the new widths.
  EXPECT_GT(grid->View()->columnWidth(ColumnOf("Owner")), grid->View()->columnWidth(ColumnOf("Tags")));
  qlntest::SaveScreenshot(window, QStringLiteral("ViewerGrid"));
}

TEST_P(ViewerTest, ADoubleClickOpensOneWindowPerFieldAndShowsItAgain) {
  Open();
  DoubleClick("Notes");
  std::vector<TMemoForm*> memos = Windows<TMemoForm>();
  ASSERT_EQ(memos.size(), 1u);
  TMemoForm* memo = memos[0];
  EXPECT_TRUE(memo->isVisible());
  EXPECT_EQ(memo->windowTitle(), QStringLiteral("PEOPLE.Notes"));
  EXPECT_EQ(memo->DataSource(), &source);
  EXPECT_EQ(memo->FieldName(), "Notes");
  EXPECT_EQ(memo->DBMemo->toPlainText(), QStringLiteral("Notes of person 1"));

  // The same cell again: the same window; once closed, it comes back.
  DoubleClick("Notes");
  EXPECT_EQ(Windows<TMemoForm>(), memos);
  memo->close();
  EXPECT_FALSE(memo->isVisible());
  DoubleClick("Notes");
  EXPECT_EQ(Windows<TMemoForm>(), memos);
  EXPECT_TRUE(memo->isVisible());

  // Another memo field gets a window of its own, the picture one too.
  DoubleClick("Remarks");
  EXPECT_EQ(Windows<TMemoForm>().size(), 2u);
  EXPECT_EQ(Windows<TMemoForm>()[1]->windowTitle(), QStringLiteral("PEOPLE.Remarks"));
  DoubleClick("Picture");
  DoubleClick("Picture");
  std::vector<TBlobForm*> pictures = Windows<TBlobForm>();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->windowTitle(), QStringLiteral("PEOPLE.Picture"));
  EXPECT_EQ(pictures[0]->Field(), ds.FieldByName("Picture"));
  EXPECT_TRUE(pictures[0]->isVisible());

  // The windows follow the grid's current record.
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(memo->DBMemo->toPlainText(), QStringLiteral("Notes of person 3"));
  EXPECT_TRUE(script.Messages.empty());
}

// A grid over a query result: captions carry only the field name.
TEST_P(ViewerTest, WindowsOfAQueryAreCaptionedWithTheFieldName) {
  Open();
  ds.Close();
  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName("Main");
  query.SQL().SetText("SELECT * FROM people");
  source.SetDataSet(&query);
  query.Open();
  qlntest::ProcessEvents();
  EXPECT_EQ(Column("Colour").PickList, (QStringList{"Red", "Green", "Blue"}));
  DoubleClick("Notes");
  DoubleClick("Picture");
  ASSERT_EQ(Windows<TMemoForm>().size(), 1u);
  ASSERT_EQ(Windows<TBlobForm>().size(), 1u);
  EXPECT_EQ(Windows<TMemoForm>()[0]->windowTitle(), QStringLiteral("Notes"));
  EXPECT_EQ(Windows<TBlobForm>()[0]->windowTitle(), QStringLiteral("Picture"));
  EXPECT_EQ(Windows<TMemoForm>()[0]->DBMemo->toPlainText(), QStringLiteral("Notes of person 1"));
  grid->CloseWindows();
  source.SetDataSet(&ds);
}

TEST_P(ViewerTest, WindowsCloseLastFirstAndGoWithTheGrid) {
  Open();
  DoubleClick("Notes");
  DoubleClick("Picture");
  DoubleClick("Remarks");
  std::vector<QString> freed;
  for (QObject* child : grid->children())
    if (qobject_cast<TMemoForm*>(child) || qobject_cast<TBlobForm*>(child)) {
      QString title = static_cast<QWidget*>(child)->windowTitle();
      QObject::connect(child, &QObject::destroyed, [&freed, title] { freed.push_back(title); });
    }
  grid->CloseWindows();
  EXPECT_EQ(freed, (std::vector<QString>{"PEOPLE.Remarks", "PEOPLE.Picture", "PEOPLE.Notes"}));
  EXPECT_TRUE(Windows<TMemoForm>().empty());
  EXPECT_TRUE(Windows<TBlobForm>().empty());

  // Made anew afterwards; the grid's end frees them.
  DoubleClick("Notes");
  DoubleClick("Picture");
  QPointer<TMemoForm> memo = Windows<TMemoForm>().at(0);
  QPointer<TBlobForm> picture = Windows<TBlobForm>().at(0);
  delete grid;
  EXPECT_TRUE(memo.isNull());
  EXPECT_TRUE(picture.isNull());
}

// A table component whose component definitions call its string column
// "Picture" a picture once it is open.
class MismatchedTable : public QlnDataSet::TQlnTable {
 public:
  using TQlnTable::TQlnTable;

 protected:
  void InternalOpen() override {
    TQlnTable::InternalOpen();
    FieldDefsQln().Find("Picture")->SetDataTypeQln(QlnDataSet::TQlnDataType::dtBlob);
  }
};

using MismatchedGridTest = viewertest::RealGridTest<MismatchedTable>;

TEST_P(MismatchedGridTest, AWindowThatCannotBeBoundIsNotShown) {
  CreateTable("people.dat", {viewertest::CField("ID", QLN_FT_INTEGER, 0), viewertest::CField("Picture", QLN_FT_STRING, 20),
                             viewertest::CField("Notes", QLN_FT_MEMO, 0)});
  ds.Open();
  ASSERT_EQ(dynamic_cast<data::TBlobField*>(ds.FieldByName("Picture")), nullptr);
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  Show();
  EXPECT_EQ(vLDbGrid::TvLDbGrid::FieldType(*ds.FieldByName("Picture")), QlnDataSet::TQlnDataType::dtBlob);
  DoubleClickColumn(1);
  EXPECT_TRUE(Windows<TBlobForm>().empty());
  EXPECT_TRUE(script.Messages.empty());
  // The memo field opens as usual.
  DoubleClickColumn(2);
  EXPECT_EQ(Windows<TMemoForm>().size(), 1u);
}

// The grid over a dataset that is not one of the components: no pick lists
// and no windows; a double-click reports the internal error.
using PlainGridTest = viewertest::GridWindowTest<memds::TMemDataSet>;

TEST_F(PlainGridTest, ADatasetOutsideTheComponentsHasNoComponentTypes) {
  ds.withNotes = true;
  for (int i = 1; i <= 5; ++i) ds.AddRow(i, "Row" + std::to_string(i));
  ds.Open();
  grid->AdjustColumns();
  Show();
  for (const gui::TColumn& column : grid->Columns()) EXPECT_TRUE(column.PickList.isEmpty()) << column.FieldName;
  EXPECT_THROW(vLDbGrid::TvLDbGrid::FieldType(*ds.FieldByName("Notes")), rtl::EAssertionFailed);
  DoubleClickColumn(2);
  EXPECT_TRUE(Windows<TMemoForm>().empty());
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("The grid's dataset is not a dataset of the components")))
      << script.Messages[0].Text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewerTest, testing::Values(DbKind::Directory, DbKind::Container), viewertest::KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, MismatchedGridTest, testing::Values(DbKind::Directory, DbKind::Container),
                         viewertest::KindName);

}  // namespace
