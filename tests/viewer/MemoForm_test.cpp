/*
 * Drives the memo window's actions on a record's Notes field, once for each of two database kinds.
 * Each test opens the window through OpenMemo, runs its actions, and compares three places that
 * may differ: the text shown, the state of ds, and the value stored in the table. Edits reach the
 * table only with ds.Post(), so Stored is compared with new text after a post. File dialogs take
 * their answers from script, which must be queued before the action runs; dialogs and messages
 * pile up there, so their counts grow through a test.
 */
#include "MemoForm.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>

#include "ViewerFixture.h"

namespace {

using MemoForm::TMemoForm;

class MemoFormTest : public viewertest::ViewerTest {
 protected:
  // The memo window of "Notes", opened by a double-click.
  TMemoForm& OpenMemo() {
    Open();
    DoubleClick("Notes");
    return *Windows<TMemoForm>().at(0);
  }
};

TEST_P(MemoFormTest, TheWindowHasItsActionsInThePopUpMenu) {
  TMemoForm& memo = OpenMemo();
  QStringList entries;
  // A separator has no text of its own worth comparing, so it is listed as "|", which makes the
  // grouping of the menu part of the check.
  for (QAction* action : memo.PopupMenu->actions())
    entries << (action->isSeparator() ? QStringLiteral("|") : action->text());
  EXPECT_EQ(entries, (QStringList{"&Open...", "&Save...", "|", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All", "|",
                                  "Sta&y On Top"}));
  EXPECT_EQ(memo.DeleteAct->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
  EXPECT_EQ(memo.findChild<gui::DBMemo*>(QStringLiteral("DBMemo")), memo.DBMemo);
  EXPECT_EQ(memo.DBMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
  qlntest::SaveScreenshot(memo, QStringLiteral("ViewerMemoWindow"));

  memo.StayOnTopAct->trigger();
  EXPECT_TRUE(memo.StayOnTopAct->isChecked());
  EXPECT_TRUE(memo.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Qt hides a window when its flags change, so the action has to show it again; without that the
  // window would vanish on the first toggle.
  EXPECT_TRUE(memo.isVisible());
  memo.StayOnTopAct->trigger();
  EXPECT_FALSE(memo.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_P(MemoFormTest, OpenLoadsAFileIntoTheRecordAndSaveWritesTheText) {
  TMemoForm& memo = OpenMemo();
  // A UTF-8 file; the field holds Windows-1252.
  QString path = WriteFile(QStringLiteral("in.txt"), QByteArray("First line\nCaf\xC3\xA9 au lait\n"));
  script.FileAnswers.push_back({path});
  EXPECT_TRUE(memo.OpenAct->Execute());
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].Title, QStringLiteral("Open"));
  EXPECT_EQ(script.FileDialogs[0].Filter, QStringLiteral("Text files (*.TXT)|*.txt|All Files (*.*)|*.*"));
  // Loading only starts an edit. The text is in the memo but not yet in the table until the Post
  // below.
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(memo.DBMemo->toPlainText(), QStringLiteral("First line\nCaf\u00e9 au lait\n"));
  ds.Post();
  // The table keeps the text with the line breaks of its memos.
  EXPECT_EQ(Stored(1, "Notes"), "First line\r\nCaf\xE9 au lait\r\n");

  // A Windows-1252 file keeps its bytes.
  ds.Next();
  // FC cannot start a UTF-8 sequence, so the file has to be read as Windows-1252. The literal is
  // split before "e" because \xDFe would be taken as one longer hex escape.
  script.FileAnswers.push_back({WriteFile(QStringLiteral("ansi.txt"), QByteArray("Gr\xFC\xDF" "e"))});
  memo.OpenAct->Execute();
  ds.Post();
  EXPECT_EQ(Stored(2, "Notes"), "Gr\xFC\xDF" "e");

  // Save writes the text as the field holds it.
  ds.First();
  QString out = dir.filePath(QStringLiteral("out.txt"));
  script.FileAnswers.push_back({out});
  memo.SaveAct->Execute();
  EXPECT_EQ(script.FileDialogs.back().Title, QStringLiteral("Save As"));
  // The round trip is not byte for byte: C3 A9 came in and E9 goes out, and the stored CR LF pairs
  // are written as plain line feeds.
  EXPECT_EQ(ReadFile(out), QByteArray("First line\nCaf\xE9 au lait\n"));

  // Cancelled dialogs change nothing.
  memo.OpenAct->Execute();
  // No answer is queued for these two dialogs, which makes them count as cancelled.
  memo.SaveAct->Execute();
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_TRUE(script.Messages.empty());
  EXPECT_TRUE(script.AllAnswersUsed());
}

TEST_P(MemoFormTest, AFileThatCannotBeReadOrARecordThatCannotChangeIsReported) {
  TMemoForm& memo = OpenMemo();
  script.FileAnswers.push_back({dir.filePath(QStringLiteral("missing.txt"))});
  memo.OpenAct->Execute();
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_TRUE(script.Messages[0].Text.startsWith(QStringLiteral("Cannot open file"))) << script.Messages[0].Text.toStdString();
  // The file is read before the record is touched, so a failed read leaves no edit open.
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(memo.DBMemo->toPlainText(), QStringLiteral("Notes of person 1"));

  ds.FieldByName("Notes")->SetReadOnly(true);
  // This file can be read, so the refusal comes from the read-only field alone.
  script.FileAnswers.push_back({WriteFile(QStringLiteral("in.txt"), QByteArray("text"))});
  memo.OpenAct->Execute();
  ASSERT_EQ(script.Messages.size(), 2u);
  EXPECT_EQ(script.Messages[1].Text, QStringLiteral("Field 'Notes' cannot be modified."));
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(Stored(1, "Notes"), "Notes of person 1");

  // Save to a place that cannot be written.
  script.FileAnswers.push_back({dir.filePath(QStringLiteral("no/such/dir/out.txt"))});
  memo.SaveAct->Execute();
  ASSERT_EQ(script.Messages.size(), 3u);
  EXPECT_TRUE(script.Messages[2].Text.startsWith(QStringLiteral("Cannot create file")));
}

TEST_P(MemoFormTest, ClipboardActionsEditTheRecord) {
  TMemoForm& memo = OpenMemo();
  QClipboard* clipboard = QGuiApplication::clipboard();
  memo.SelectAllAct->Execute();
  memo.CopyAct->Execute();
  EXPECT_EQ(clipboard->text(), QStringLiteral("Notes of person 1"));
  // Copying must not put the record in edit; only actions that change the text may.
  EXPECT_EQ(ds.State(), data::TDataSetState::dsBrowse);

  // Cut empties the memo and puts the record in edit; paste brings it back.
  memo.CutAct->Execute();
  EXPECT_EQ(ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(memo.DBMemo->toPlainText(), QString());
  memo.PasteAct->Execute();
  memo.PasteAct->Execute();
  // The second paste goes in at the cursor behind the first, so the text appears twice.
  EXPECT_EQ(memo.DBMemo->toPlainText(), QStringLiteral("Notes of person 1Notes of person 1"));

  // Delete removes the selected text only.
  QTextCursor cursor = memo.DBMemo->textCursor();
  cursor.setPosition(0);
  // Positions 0 to 6 select "Notes " with its blank, which leaves "of person 1" at the start.
  cursor.setPosition(6, QTextCursor::KeepAnchor);
  memo.DBMemo->setTextCursor(cursor);
  memo.DeleteAct->Execute();
  EXPECT_EQ(memo.DBMemo->toPlainText(), QStringLiteral("of person 1Notes of person 1"));
  ds.Post();
  EXPECT_EQ(Stored(1, "Notes"), "of person 1Notes of person 1");

  EXPECT_TRUE(script.Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoFormTest, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         viewertest::KindName);

}  // namespace
