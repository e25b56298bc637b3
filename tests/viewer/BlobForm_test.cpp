/*
 * Checks the window that shows and edits a picture field of the current record. The tests open it
 * by a double click on the Picture cell, run its actions and follow the picture from the window
 * through the dataset's edit state to the stored bytes. An action only changes the record being
 * edited, so Stored is read after Post, which writes the change. The suite runs once for each of
 * two kinds of database, with the same expectations.
 */
#include "BlobForm.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "platform/RtlExceptions.h"
#include "ViewerFixture.h"

namespace {

using BlobForm::TBlobForm;

// The picture of BMP bytes, in one format for comparing.
QImage FromBytes(const std::string& bytes) {
  // QImage's comparison takes the pixel format into account, so both sides are brought to RGB32,
  // the format TestPicture draws in. Bytes that are no BMP give a null image, which equals no test
  // picture.
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP");
  return image.convertToFormat(QImage::Format_RGB32);
}

class BlobFormTest : public viewertest::ViewerTest {
 protected:
  TBlobForm& OpenPicture() {
    Open();
    DoubleClick("Picture");
    return *Windows<TBlobForm>().at(0);
  }
  QString BitmapFile(const QString& name) {
    QString path = dir.filePath(name);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_TRUE(qlntest::TestPicture().save(path, "BMP"));
    return path;
  }
};

TEST_P(BlobFormTest, OpenStoresTheBitmapAndSaveWritesIt) {
  TBlobForm& form = OpenPicture();
  QStringList entries;
  for (QAction* action : form.PopupMenu->actions())
    entries << (action->isSeparator() ? QStringLiteral("|") : action->text());
  EXPECT_EQ(entries,
            (QStringList{"&Open...", "&Save...", "|", "Cu&t", "&Copy", "&Paste", "&Delete", "|", "Sta&y On Top"}));
  EXPECT_EQ(form.DeleteAct->shortcut(), QKeySequence(Qt::Key_Delete));

  // Queued before Execute, because the file dialog asks for its answer while the action is still
  // running.
  script.FileAnswers.push_back({BitmapFile(QStringLiteral("in.bmp"))});
  EXPECT_TRUE(form.OpenAct->Execute());
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].Title, QStringLiteral("Open"));
  EXPECT_EQ(script.FileDialogs[0].Filter, QStringLiteral("Bitmap (*.BMP)| *.bmp"));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(form.DBImage->Picture().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());
  qlntest::SaveScreenshot(form, QStringLiteral("ViewerPictureWindow"));
  ds.Post();
  std::string stored = Stored(1, "Picture");
  EXPECT_EQ(stored.substr(0, 2), "BM");  // BMP bytes, for other programs
  EXPECT_EQ(FromBytes(stored), qlntest::TestPicture());

  // Save writes the bitmap.
  QString out = dir.filePath(QStringLiteral("out.bmp"));
  script.FileAnswers.push_back({out});
  EXPECT_TRUE(form.SaveAct->Execute());
  // Index 1 is the Save dialog: the records pile up over the test, and Open's dialog is at 0.
  EXPECT_EQ(script.FileDialogs[1].Title, QStringLiteral("Save As"));
  EXPECT_EQ(script.FileDialogs[1].Filter, QStringLiteral("Bitmap (*.bmp)|*.bmp"));
  EXPECT_EQ(script.FileDialogs[1].DefaultExt, QStringLiteral("bmp"));
  EXPECT_EQ(ReadFile(out).toStdString(), stored);

  // A file that is not a picture: the message, and the record as it was.
  ds.Next();
  // This record has no picture of its own, so a null picture and dsBrowse below show that the
  // failed load did not start an edit.
  script.FileAnswers.push_back({WriteFile(QStringLiteral("not.bmp"), "not a picture")});
  form.OpenAct->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Bitmap image is not valid."));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_TRUE(form.DBImage->Picture().isNull());
  // Nothing to save on a record without a picture.
  form.ActionList->UpdateActions();
  EXPECT_FALSE(form.SaveAct->isEnabled());
  EXPECT_FALSE(form.CopyAct->isEnabled());
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_P(BlobFormTest, ClipboardAndDeleteEditThePicture) {
  TBlobForm& form = OpenPicture();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setImage(qlntest::TestPicture());
  form.PasteAct->Execute();
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  ds.Post();
  EXPECT_EQ(FromBytes(Stored(1, "Picture")), qlntest::TestPicture());

  // Emptied before Copy and again before Cut, so the picture found afterwards can only come from
  // the action just run.
  clipboard->clear();
  form.CopyAct->Execute();
  EXPECT_EQ(clipboard->image().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());
  clipboard->clear();
  form.CutAct->Execute();
  EXPECT_EQ(clipboard->image().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());
  EXPECT_TRUE(form.DBImage->Picture().isNull());
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  // Cancel brings the cut picture back, which gives Delete something to remove; its empty value is
  // then posted.
  ds.Cancel();
  EXPECT_EQ(form.DBImage->Picture().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());

  form.DeleteAct->Execute();
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  ds.Post();
  EXPECT_EQ(Stored(1, "Picture"), "");
  EXPECT_TRUE(script.Messages.empty());
}

TEST_P(BlobFormTest, AHiddenWindowStopsFollowingAndKeepsWhatTheUserSet) {
  TBlobForm& form = OpenPicture();
  EXPECT_TRUE(form.DataSource->Enabled());
  QGuiApplication::clipboard()->setImage(qlntest::TestPicture());
  form.PasteAct->Execute();
  // Closed before the post: the picture reaches the field all the same.
  form.close();
  EXPECT_FALSE(form.DataSource->Enabled());
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  ds.Post();
  EXPECT_EQ(FromBytes(Stored(1, "Picture")), qlntest::TestPicture());
  // Shown again, it follows the current record once more.
  ds.Next();
  DoubleClick("Picture");
  // Still one window: the double click showed the closed one again instead of making a second.
  EXPECT_EQ(Windows<TBlobForm>().size(), 1u);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.DataSource->Enabled());
  EXPECT_TRUE(form.DBImage->Picture().isNull());
  ds.Prior();
  EXPECT_EQ(form.DBImage->Picture().convertToFormat(QImage::Format_RGB32), qlntest::TestPicture());

  form.StayOnTopAct->trigger();
  // Qt hides a window when its flags change, so the visibility check after this one proves that
  // the action shows it again.
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(form.isVisible());
}

TEST_P(BlobFormTest, BindRefusesAFieldThatIsNoBlob) {
  Open();
  TBlobForm form(grid);
  EXPECT_THROW(form.Bind(*ds.FieldByName("Name")), rtl::EConvertError);
  EXPECT_EQ(form.Field(), nullptr);
  form.Bind(*ds.FieldByName("Picture"));
  EXPECT_EQ(form.Field(), ds.FieldByName("Picture"));
  // The field's end is noticed.
  ds.Close();
  // Closing the dataset must clear the form's pointer, or it would go on naming a field that is no
  // longer there.
  EXPECT_EQ(form.Field(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlobFormTest, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         viewertest::KindName);

}  // namespace
