/*
 * Checks the data-aware controls (navigator, memo and image) against an in-memory dataset of five
 * rows. Each control is bound to the dataset through the shared data source and, for memo and
 * image, a field name. Changes made in a control put the dataset in edit state, Post writes them
 * to the store, and moving or cancelling loads the field again. The tests compare both ends: what
 * the control shows, and what stands in the rows and notes.
 */
#include "platform/gui/DbCtrls.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "GuiTest.h"
#include "MemDataSet.h"

namespace {

class DbCtrlsTest : public qlntest::GuiTest {
 protected:
  DbCtrlsTest() {
    // The name matters to the tests: it is put before the store's error text, as in "People:
    // Record locked by another user."
    ds.SetName("People");
    ds.withNotes = true;
    for (int i = 1; i <= 5; ++i) ds.AddRow(i * 10, "Row" + std::to_string(i));
    source.SetDataSet(&ds);
    window.resize(400, 300);
    // A layout made with a widget as parent installs itself there and belongs to it, so the
    // pointer need not be kept.
    new QVBoxLayout(&window);
  }
  void Key(QWidget& target, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&target, &press);
    // Work queued by the key press is finished here, so the checks that follow see the settled
    // state.
    qlntest::ProcessEvents();
  }

  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  memds::TMemDataSet ds;
  data::TDataSource source{nullptr};
  // Declared last and so destroyed first: the controls placed in it are gone before the source and
  // the dataset they are bound to.
  QWidget window;
};

TEST_F(DbCtrlsTest, TheNavigatorsButtonsFollowTheState) {
  gui::DBNavigator nav;
  nav.SetDataSource(&source);
  using B = gui::NavigateBtn;
  auto enabled = [&] {
    std::string marks;
    // One mark per button in the order of the enumeration. "0011111001" thus has First and Prior
    // off, Next to Edit on, Post and Cancel off, and Refresh on.
    for (int i = 0; i < gui::kNavigateBtnCount; ++i) marks += nav.Button(static_cast<B>(i))->isEnabled() ? '1' : '0';
    return marks;
  };
  //                      F P N L I D E P C R
  EXPECT_EQ(enabled(), "0000000000");  // closed
  ds.Open();
  EXPECT_EQ(enabled(), "0011111001");  // on the first record
  nav.BtnClick(B::nbNext);
  EXPECT_EQ(enabled(), "1111111001");
  nav.BtnClick(B::nbLast);
  EXPECT_EQ(enabled(), "1100111001");
  nav.BtnClick(B::nbEdit);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(enabled(), "1100110111");
  ds.FieldByName("Name")->SetAsString("Edited");
  nav.BtnClick(B::nbPost);
  // The navigator had gone to the last record, so the fifth row, index 4, is the one changed.
  EXPECT_EQ(ds.rows[4].name, "Edited");
  EXPECT_EQ(enabled(), "1111111001");  // read again: no longer at the end
  nav.BtnClick(B::nbInsert);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsInsert);
  nav.BtnClick(B::nbCancel);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  // Delete asks; a refused post shows its message and keeps the edit.
  script.MessageAnswers.push_back(gui::ButtonResult(gui::mbCancel));
  // The scripted answer is Cancel, so the question is asked but the five rows stay. The same click
  // answered with OK leaves four.
  nav.BtnClick(B::nbDelete);
  EXPECT_EQ(ds.rows.size(), 5u);
  script.MessageAnswers.push_back(gui::ButtonResult(gui::mbOK));
  nav.BtnClick(B::nbDelete);
  EXPECT_EQ(ds.rows.size(), 4u);
  ASSERT_EQ(script.Messages.size(), 2u);
  EXPECT_EQ(script.Messages[1].Text, QStringLiteral("Delete record?"));
  nav.BtnClick(B::nbEdit);
  ds.failPost = "Record locked by another user";
  nav.BtnClick(B::nbPost);
  ASSERT_EQ(script.Messages.size(), 3u);
  EXPECT_EQ(script.Messages[2].Text, QStringLiteral("People: Record locked by another user."));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(enabled(), "1111110111");
  // Emptied: nothing to move to or delete.
  nav.BtnClick(B::nbCancel);
  ds.Close();
  // The rows are emptied while the dataset is closed, and Open then finds none. Insert, Edit and
  // Refresh stay enabled; Delete does not.
  ds.rows.clear();
  ds.Open();
  EXPECT_EQ(enabled(), "0000101001");
  ds.Close();
  EXPECT_EQ(enabled(), "0000000000");
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_F(DbCtrlsTest, TheMemoReadsAndWritesTheFieldThroughTheDataset) {
  // Notes are stored under the row's key and not under its index, so the key is looked up from the
  // row each time.
  ds.notes[ds.rows[0].key] = "First note";
  auto* memo = new gui::DBMemo(&window);
  window.layout()->addWidget(memo);
  memo->SetDataSource(&source);
  memo->SetDataField("Notes");
  ds.Open();
  window.show();
  qlntest::ProcessEvents();
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("First note"));
  ds.Next();
  EXPECT_EQ(memo->toPlainText(), QString());

  // Typing puts the dataset in edit; the text is stored at the post.
  memo->setFocus();
  Key(*memo, Qt::Key_A, QStringLiteral("A"));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  memo->insertPlainText(QStringLiteral(" memo\nwith two lines \u00e9"));
  EXPECT_TRUE(memo->Link().Modified());
  qlntest::SaveScreenshot(window, QStringLiteral("DbMemo"));
  ds.Post();
  // The store holds \xe9 as a single byte, while the memo shows the Unicode character; the
  // conversion has to work in both directions.
  EXPECT_EQ(ds.notes[ds.rows[1].key], "A memo\nwith two lines \xe9");
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("A memo\nwith two lines \u00e9"));

  // Escape drops what was typed; the record is left as it was.
  Key(*memo, Qt::Key_B, QStringLiteral("B"));
  EXPECT_TRUE(memo->Link().Modified());
  Key(*memo, Qt::Key_Escape);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("A memo\nwith two lines \u00e9"));
  // Escape restored the memo's text but the dataset is still to be taken out of edit before the
  // next step.
  ds.Cancel();

  // A refused post keeps the text typed.
  Key(*memo, Qt::Key_C, QStringLiteral("C"));
  ds.failPost = "Refused";
  EXPECT_THROW(ds.Post(), data::EDatabaseError);
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("C")));
  // failPost refuses a single post, so the same edit goes through on the second try without being
  // typed again.
  ds.Post();
  EXPECT_EQ(ds.notes[ds.rows[1].key].substr(0, 1), "C");

  // A read-only field refuses typing.
  ds.FieldByName("Notes")->SetReadOnly(true);
  QString before = memo->toPlainText();
  Key(*memo, Qt::Key_D, QStringLiteral("D"));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(memo->toPlainText(), before);
  EXPECT_TRUE(script.Messages.empty());
}

TEST_F(DbCtrlsTest, TheImageStoresBitmapBytesThroughTheBlobStream) {
  auto* image = new gui::DBImage(&window);
  window.layout()->addWidget(image);
  image->SetDataSource(&source);
  image->SetDataField("Notes");
  ds.Open();
  window.show();
  EXPECT_TRUE(image->Picture().isNull());
  image->SetPicture(qlntest::TestPicture());
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  qlntest::SaveScreenshot(window, QStringLiteral("DbImage"));
  ds.Post();
  const std::string& stored = ds.notes[ds.rows[0].key];
  // 54 bytes are the 14-byte file header and the 40-byte information header of a Windows bitmap; a
  // shorter value could hold no picture.
  ASSERT_GE(stored.size(), 54u);
  EXPECT_EQ(stored.substr(0, 2), "BM");  // a Windows bitmap others can read
  QImage back;
  ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(stored.data()), static_cast<int>(stored.size()), "BMP"));
  // QImage compares pixel formats too, so the decoded picture is brought to the format of the test
  // picture first.
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());
  // Read again from the field on the next visit.
  ds.Next();
  EXPECT_TRUE(image->Picture().isNull());
  ds.Prior();
  EXPECT_EQ(image->Picture().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());

  // Files in and out; a file that is not a picture is refused.
  QTemporaryDir dir;
  QString saved = dir.filePath(QStringLiteral("saved.bmp"));
  image->SaveToFile(saved);
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), stored);
  QString text = dir.filePath(QStringLiteral("not.bmp"));
  QFile bad(text);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  // Closing flushes the text to disk, so the load below meets the finished file.
  bad.close();
  EXPECT_THROW(image->LoadFromFile(text), gui::EInvalidGraphic);
  // The refused file must not start an edit, so decoding has to succeed before the dataset is
  // touched.
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  ds.Next();
  image->LoadFromFile(saved);
  ds.Post();
  EXPECT_EQ(ds.notes[ds.rows[1].key], stored);

  // Cleared: the field is emptied at the post.
  image->ClearPicture();
  ds.Post();
  EXPECT_EQ(ds.notes[ds.rows[1].key], "");
  EXPECT_TRUE(image->Picture().isNull());
}

}  // namespace
