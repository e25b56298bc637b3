// The hooks the engine interface installs into the expression language,
// each seen through the built-in that uses it: NMarks of a table handle,
// EditOn beside another handle's edit, EmbedBlob, ExecProg; and the table
// handles the built-ins open and free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnMarks.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {

// Table "t" (Name string 20, Pic blob) of four records named r1..r4.
class EngHooks : public qlntest::EngTable {
 protected:
  // Pic is column 2 of the table, the number by which Blob and the direct call of DoEmbedBlob
  // address it. Inserting a column before it means changing both.
  void SetUp() override {
    MakeTable({qlntest::FieldSpec("Name", QlnDataFile::ctString, 20), qlntest::FieldSpec("Pic", QlnDataFile::ctBlob)},
              4);
  }
  std::string Solve(const std::string& source, int16_t cursor = 0) { return EngTable::Solve(source, 0, cursor); }
  // Reads the stored blob with its two leading type bytes still on it. A cursor that has no
  // columns yet gets them first, since GetBlob goes by column number. The call leaves the cursor
  // standing on recNo, so a later EmbedBlob through the same cursor writes to that record.
  std::string Blob(int16_t cursor, int32_t recNo) {
    QlnBrowser::TQlnBrowser& c = *QlnBrowser::GetBrowser(cursor);
    if (c.GetCountFields() == 0) {
      EXPECT_EQ(c.SetColumns("", ""), 0);
    }
    EXPECT_EQ(c.SetRecordNo(recNo), recNo);
    std::string data;
    EXPECT_EQ(c.GetBlob(2, data), 0);
    return data;
  }
};

TEST_F(EngHooks, NMarksOfATableHandleCountsTheLastCursorsAccessMarks) {
  EXPECT_EQ(Solve("NMarks(t, 1)"), "-1");  // no table handle on t
  const int16_t a = NewCursor(1);
  const int16_t b = NewCursor(1);
  // The two cursors get different numbers of marks, three and one, so the count alone tells whose
  // list was read.
  for (int32_t n : {1, 2, 3}) QlnMarks::SetMark(QlnCursor::GetCursor(a)->AccessMarks, n);
  QlnMarks::SetMark(QlnCursor::GetCursor(b)->AccessMarks, 4);
  EXPECT_EQ(Solve("NMarks(t, 1)"), "1");  // the higher handle's
  QlnEng::DoDeleteTableHdl(b);
  EXPECT_EQ(Solve("NMarks(t, 1)"), "3");
  EXPECT_EQ(QlnEng::DoTableMarkCount(0), -1);
  EXPECT_EQ(QlnEng::DoTableMarkCount(static_cast<int16_t>(rel + 1)), -1);
}

// The star hooks work on the filter marks of the table cursor with the
// highest handle on the relation, and answer "no table" without one.
TEST_F(EngHooks, StarHooksMarkReadAndTestTheLastCursorsFilterMarks) {
  double values[10];
  // The 0 ends the list: 5 and 7 become marks and the 9 behind it is never reached.
  const double put[] = {5, 7, 0, 9};
  EXPECT_EQ(QlnTableBuiltIns::GetStarNum(rel), -1);  // no table handle on t
  EXPECT_FALSE(QlnTableBuiltIns::IsStar(rel, 1));
  // Without a table cursor there is nowhere to put the marks, yet the answer is 0, the same as
  // after a successful call.
  EXPECT_EQ(QlnTableBuiltIns::PutStars(rel, put, 4), 0);
  const int16_t a = NewCursor(1);
  const int16_t b = NewCursor(2);
  EXPECT_EQ(QlnEng::DoGetTableHdl(rel), b);
  EXPECT_EQ(QlnEng::DoGetTableHdl(0), 0);
  EXPECT_EQ(QlnTableBuiltIns::PutStars(rel, put, 4), 0);  // stops at the 0
  // This reference points into cursor b, so it may be used only until b is deleted further down.
  // PutStars changes the list in place, which is why the same reference shows the second set of
  // marks too.
  auto& marks = QlnCursor::GetCursor(b)->FilterMarks;
  ASSERT_EQ(marks.Count, 2);
  EXPECT_EQ(marks.First->RecNo, 5);
  EXPECT_EQ(marks.Last->RecNo, 7);
  EXPECT_EQ(QlnCursor::GetCursor(a)->FilterMarks.Count, 0);
  // 2.4 becomes 2 and 3.6 becomes 4, while 1e300 fits no record number and stops the reading. The
  // new marks replace 5 and 7 instead of joining them, so the count stays 2.
  const double again[] = {2.4, 3.6, 1e300, 4};  // rounded; no record number ends the list
  EXPECT_EQ(QlnTableBuiltIns::PutStars(rel, again, 4), 0);
  ASSERT_EQ(marks.Count, 2);
  EXPECT_EQ(marks.First->RecNo, 2);
  EXPECT_EQ(marks.Last->RecNo, 4);
  EXPECT_EQ(QlnTableBuiltIns::GetStarNum(rel), 2);
  EXPECT_TRUE(QlnTableBuiltIns::IsStar(rel, 0));  // b stands on record 2
  EXPECT_TRUE(QlnTableBuiltIns::IsStar(rel, 4));
  EXPECT_FALSE(QlnTableBuiltIns::IsStar(rel, 3));
  // Filled with -1 beforehand, so the eight zeros expected after 2 and 4 must have been written by
  // GetStars and are not left over.
  std::fill(std::begin(values), std::end(values), -1.0);
  EXPECT_EQ(QlnTableBuiltIns::GetStars(rel, values, 10), 0);
  EXPECT_EQ(std::vector<double>(values, values + 10), (std::vector<double>{2, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(QlnTableBuiltIns::GetStars(rel, values, 1), 0);
  EXPECT_EQ(values[0], 2);
  EXPECT_EQ(QlnTableBuiltIns::GetStars(rel, nullptr, 5), 0);
  // Without b, a's marks (none) are the stars.
  QlnEng::DoDeleteTableHdl(b);
  // 0 and not -1: cursor a is still a table handle on the relation, only one with no marks.
  EXPECT_EQ(QlnTableBuiltIns::GetStarNum(rel), 0);
  EXPECT_FALSE(QlnTableBuiltIns::IsStar(rel, 2));
}

TEST_F(EngHooks, EditOnIsRefusedWhileAnotherHandleEditsTheRecord) {
  const int16_t editor = NewCursor(2);
  auto* browser = QlnBrowser::GetBrowser(editor);
  // Raising the count by hand is enough to make the handle an editor for the check. It has to be
  // lowered again below before the reader's EditOn can succeed.
  ++browser->EditCount;  // the handle edits record 2
  const int16_t reader = NewCursor(2);
  const int16_t other = NewCursor(3);
  EXPECT_EQ(Solve("EditOn(t)", reader), "0");
  // Record 3 is free although record 2 of the same table is being edited, so the refusal goes by
  // record and not by table. EditOff in the same run gives the edit back, and the closing (1)
  // supplies the value of the whole expression.
  EXPECT_EQ(Solve("EditOn(t); EditOff(t); (1)", other), "1");
  EXPECT_TRUE(QlnEng::DoCheckLocalEdit(0, rel, 2));
  EXPECT_FALSE(QlnEng::DoCheckLocalEdit(editor, rel, 2));  // the editor itself is no other one
  EXPECT_FALSE(QlnEng::DoCheckLocalEdit(0, rel, 3));
  Relation().DataFile->CurRecNo = 2;
  EXPECT_TRUE(QlnEng::DoCheckLocalEdit(0, rel, 0));  // 0: the table's current record
  --browser->EditCount;
  EXPECT_EQ(Solve("EditOn(t); EditOff(t); (1)", reader), "1");
  EXPECT_FALSE(QlnEng::DoCheckLocalEdit(0, 0, 2));
}

TEST_F(EngHooks, NewTableHandlesStartOnTheTablesCurrentRecord) {
  QlnRelation::TQlnRelation& r = Relation();
  // The table's own position is set first, because DoNewTableHdl takes only the relation and has
  // to find the record number there.
  r.DataFile->CurRecNo = 3;
  ASSERT_EQ(r.ReadDat(), 0);
  const int16_t h = QlnEng::DoNewTableHdl(rel);
  ASSERT_GT(h, 0);
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetRecordNo(), 3);
  EXPECT_EQ(Solve("Name", h), qlntest::RecordName(r, 3));
  // A handle from DoNewTableHdl belongs to its caller, who frees it with DoDeleteTableHdl;
  // afterwards GetCursor answers null for it.
  QlnEng::DoDeleteTableHdl(h);
  EXPECT_EQ(QlnCursor::GetCursor(h), nullptr);
  QlnEng::DoDeleteTableHdl(h);  // a second time: nothing
  EXPECT_EQ(QlnEng::DoNewTableHdl(0), -17);
  EXPECT_EQ(QlnEng::DoNewTableHdl(static_cast<int16_t>(rel + 5)), -17);
}

TEST_F(EngHooks, EmbedBlobStoresTheTypeWordAndTheFilesBytes) {
  // 70000 bytes are more than a 16-bit length can count. The bytes repeat only every 251 places,
  // which matches no power of two, so a block copied to the wrong place or copied twice would show
  // in the comparison.
  std::string picture(70000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 % 251);
  qlntest::WriteHostFile(dir.File("picture.GIF"), picture);
  qlntest::WriteHostFile(dir.File("sound.wav"), "RIFF");
  qlntest::WriteHostFile(dir.File("notes.txt"), "text");
  const int16_t cursor = NewCursor(2);
  const struct {
    std::string file;
    std::string result;
    uint8_t typeWord;
    std::string bytes;
  } cases[] = {
      {dir.File("picture.GIF"), "70000", 10, picture},
      {dir.File("sound.wav"), "4", 6, "RIFF"},
  };
  // Both cases write to record 2. The second leaves 6 bytes where 70002 were, which shows that a
  // shorter blob replaces a longer one completely.
  for (const auto& c : cases) {
    EXPECT_EQ(Solve("EmbedBlob(Pic, '" + c.file + "')", cursor), c.result) << c.file;
    const std::string blob = Blob(cursor, 2);
    // EmbedBlob answers the size of the file alone, while the stored blob is two bytes longer:
    // 70000 against 70002 for the picture. BlobSize below counts those two bytes as well.
    ASSERT_EQ(blob.size(), c.bytes.size() + 2) << c.file;
    EXPECT_EQ(static_cast<uint8_t>(blob[0]), c.typeWord);
    EXPECT_EQ(blob[1], '\0');
    // Compared as a truth value, so that a mismatch does not print 70000 bytes into the test log.
    EXPECT_TRUE(blob.compare(2, std::string::npos, c.bytes) == 0) << c.file;
    EXPECT_EQ(Solve("BlobSize(Pic)", cursor), std::to_string(blob.size()));
  }
  EXPECT_EQ(Blob(cursor, 1), "");  // other records keep their blobs
}

TEST_F(EngHooks, EmbedBlobReadsOnlyANamedRegularFile) {
  qlntest::WriteHostFile(dir.File("notes.txt"), "text");
  std::filesystem::create_directory(dir.File("folder.gif"));
  // The name ends in .gif but the link leads to a device that never reports an end, so reading it
  // to the end would not finish.
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.gif"));
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so the hook must
  // recognise the pipe without a blocking open or the test hangs.
  ASSERT_EQ(mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);
  const int16_t cursor = NewCursor(1);
  for (const std::string& file : {dir.File("notes.txt"), dir.File("folder.gif"), dir.File("zero.gif"),
                                  dir.File("pipe.bmp"), dir.File("missing.jpg"), std::string("x.jpeg")}) {
    EXPECT_EQ(Solve("EmbedBlob(Pic, '" + file + "')", cursor), "0") << file;
    EXPECT_EQ(Blob(cursor, 1), "") << file;
  }
  // A table without a current record stores nothing.
  Relation().DataFile->CurRecNo = 0;
  qlntest::WriteHostFile(dir.File("p.bmp"), "BM");
  EXPECT_EQ(QlnEng::DoEmbedBlob(rel, 2, dir.File("p.bmp")), 0);
}

TEST_F(EngHooks, ExecProgRunsAProgramTextAndStopsNestingAtItsLimit) {
  ASSERT_EQ(QlnDefineNewVar(hdl, "Depth", 'R'), 0);
  ASSERT_EQ(QlnSessSetVar(hdl, "Depth", "0"), 0);
  const std::string once = dir.File("once.prg");
  // The result depends on the order of the statements: (0 + 1) * 10 is 10, while the other way
  // round would give 1. The line ends between them are part of the program text.
  qlntest::WriteHostFile(once, "Depth := Depth + 1;\r\nDepth := Depth * 10\r\n");
  EXPECT_EQ(Solve("ExecProg('" + once + "')"), "0");
  EXPECT_EQ(Solve("Depth"), "10");
  // A program that runs itself ends at the nesting limit.
  const std::string self = dir.File("self.prg");
  qlntest::WriteHostFile(self, "Depth := Depth + 1; ExecProg('" + self + "')");
  ASSERT_EQ(QlnSessSetVar(hdl, "Depth", "0"), 0);
  EXPECT_EQ(Solve("ExecProg('" + self + "')"), "0");
  // Each run adds 1 before it calls itself, so Depth counts the runs: sixteen take place, the
  // outermost included. The call beyond the limit adds nothing, and the outermost one still
  // answers 0.
  EXPECT_EQ(Solve("Depth"), "16");
  // A text that does not compile answers its engine error.
  const std::string bad = dir.File("bad.prg");
  qlntest::WriteHostFile(bad, "1 +* 2");
  EXPECT_NE(Solve("ExecProg('" + bad + "')"), "0");
}

}  // namespace

namespace {

// Table "t" (Name string 20, Note memo, Pic blob) of four records r1..r4,
// for the built-ins whose hooks write files, convert tables or play sound.
class EngHookBuiltIns : public qlntest::EngTable {
 protected:
  void SetUp() override {
    MakeTable({qlntest::FieldSpec("Name", QlnDataFile::ctString, 20), qlntest::FieldSpec("Note", QlnDataFile::ctMemo),
               qlntest::FieldSpec("Pic", QlnDataFile::ctBlob)},
              4);
    cursor = QlnTableCreate(rel);
    ASSERT_EQ(QlnTableSetRecNo(cursor, 1), 1);
  }
  std::string Solve(const std::string& source) { return EngTable::Solve(source, 0, cursor); }
  // Stores the text as the memo of the cursor's current record. The memo calls need an open edit
  // around them and go in this order: begin, block, end; the confirm then writes the record. The
  // length is passed along, so the text needs no closing zero.
  void PutMemo(const std::string& text) {
    ASSERT_EQ(QlnTableEdit(cursor), 0);
    ASSERT_EQ(QlnTableInitPutMemo(cursor, "Note"), 0);
    ASSERT_EQ(QlnTablePutMemoBlock(cursor, text.data(), static_cast<int32_t>(text.size())), 0);
    ASSERT_EQ(QlnTableDonePutMemo(cursor), 0);
    ASSERT_EQ(QlnTableEditConfirm(cursor), 0);
  }
  int16_t cursor = 0;
};

// Kept outside the fixture because the player is a plain function without a context argument. The
// bytes are copied during the call, so the test does not depend on how long the engine keeps its
// buffer.
std::string played;
int16_t RecordingPlayer(const void* wave, int32_t length) {
  played.assign(static_cast<const char*>(wave), static_cast<size_t>(length));
  // 7 differs from the other answers expected of PlaySound, 1 and 44, so it can only have come
  // from this player.
  return 7;
}

TEST_F(EngHookBuiltIns, EachHookDoesTheWorkOfItsBuiltIn) {
  PutMemo("a & b\r\n<line 2>");
  qlntest::WriteHostFile(dir.File("sound.wav"), "RIFFdata");
  qlntest::WriteHostFile(dir.File("picture.gif"), "GIF89a");
  const std::string html = dir.File("memo.html");
  const std::string dbf = dir.File("t.dbf");
  const struct {
    std::string expression;
    std::string result;
  } cases[] = {
      {"Memo2Html(t.Note, '" + html + "', 'T<1>', '<div>', '</div>', '')", "0"},
      {"Memo2Html(t.Note, '', 'x', '', '', '')", "3"},  // no file named
      {"PlaySound(Pic)", "44"},                           // no sound stored
      {"DatToDbf(t, '" + dbf + "')", "0"},
      {"DbfToDat('" + dbf + "', 'back')", "0"},
      {"DbfToDat('" + dbf + "', 'back')", "err -7"},  // the table exists
  };
  // The order of the cases matters: DatToDbf writes the file that DbfToDat reads, and the second
  // DbfToDat fails only because the first has created the table.
  for (const auto& c : cases) EXPECT_EQ(Solve(c.expression), c.result) << c.expression;
  // The title and the memo text are escaped, but the div tags given as arguments go in unchanged.
  // The line break of the memo becomes a br tag followed by a line end.
  EXPECT_EQ(qlntest::ReadHostFile(html),
            "<html><head><title>T&lt;1&gt;</title></head><body>\r\n<div>\r\na &amp; b<br>\r\n&lt;line 2&gt;\r\n</div>"
            "\r\n</body></html>\r\n");
  const int16_t back = QlnSessOpenRelation(hdl, "back", nullptr, 0, 0x0F, 0);
  ASSERT_GT(back, 0);
  EXPECT_EQ(QlnRltnRecordCount(back), 4);

  // A sound embedded, then played: 1 without a player, else the player's
  // answer; a picture is no sound.
  EXPECT_EQ(Solve("EmbedBlob(Pic, '" + dir.File("sound.wav") + "')"), "8");
  ASSERT_EQ(QlnTableSetRecNo(cursor, 1), 1);
  EXPECT_EQ(Solve("PlaySound(Pic)"), "1");
  QlnSetPlaySoundCallback(RecordingPlayer);
  EXPECT_EQ(Solve("PlaySound(Pic)"), "7");
  EXPECT_EQ(played, "RIFFdata");  // the file, without its type word
  EXPECT_EQ(Solve("EmbedBlob(Pic, '" + dir.File("picture.gif") + "')"), "6");
  ASSERT_EQ(QlnTableSetRecNo(cursor, 1), 1);
  // The player is still installed here, so 44 comes from the kind of blob and not from a missing
  // player.
  EXPECT_EQ(Solve("PlaySound(Pic)"), "44");
  // The setter takes no session, so the player would outlast this test's session; null removes it
  // for the tests that follow.
  QlnSetPlaySoundCallback(nullptr);
}

TEST_F(EngHookBuiltIns, SetRecordCopiesTheCurrentRecordIntoAnotherTable) {
  const TQlnFieldSpec field = qlntest::FieldSpec("Name", QlnDataFile::ctString, 20);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  const int16_t u = QlnSessOpenRelation(hdl, "u", nullptr, 0, 0x0F, 0);
  ASSERT_GT(u, 0);
  ASSERT_EQ(QlnTableSetRecNo(cursor, 3), 3);
  EXPECT_EQ(Solve("SetRecord(t, u)"), "!Unexpected result type!");  // a procedure: no value
  QlnRelation::TQlnRelation& target = *QlnRelation::DF->GetRelation(u);
  std::string name;
  // The copy is looked for in the record buffer of u, where SetRecord puts it; the test appends no
  // record to u.
  target.DataFile->GetAsString(target.DataFile->RecBuffer.data(), 1, name, 20);
  EXPECT_EQ(name, "r3");
}

TEST_F(EngHookBuiltIns, AReadOnlySessionBuildsNoFullTextIndex) {
  const int16_t reader = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(reader, dir.Path().c_str(), QLN_OPEN_READONLY), 0);
  const int16_t table = QlnSessOpenRelation(reader, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(table, 0);
  TFullTextDefinition def{};
  def.KeywordTable = "t";
  def.RelationField = "Name";
  // Name is a string column and not a relation column, so the definition would not fit in a
  // writable session either. The answer -30 shows that the read-only check comes before the
  // definition is examined.
  EXPECT_EQ(QlnRltnCreateFullTextIndex(table, &def, nullptr), -30);
  EXPECT_EQ(QlnRltnRefreshFullTextIndex(table, "Name", 0, nullptr), -30);
  int16_t error = 0;
  char text[256] = {};
  EXPECT_EQ(QlnSessGetLastError(reader, &error, text, 255), 0);
  EXPECT_EQ(error, -115);
  // This second session was opened by the test itself on the fixture's directory, so the test also
  // has to delete it.
  EXPECT_EQ(QlnSessDelete(reader), 0);
}

}  // namespace
