// Creating, deleting and renaming tables in a session, and the confinement
// of table names to the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "EmptyContainer.h"
#include "FailingFileApi.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::Col;
using qlntest::Create;
using QlnDataFile::TColumnType;
using QlnSession::TQlnSession;
namespace fs = std::filesystem;

// Adds two checks on the host directory to the session fixture. Both look past the session at what
// really lies on disk after a call, so they fit only a database that is a directory. The container
// test at the end asks the container's own file system instead.
class TableDefs : public qlntest::SessionTest {
 protected:
  bool Exists(const std::string& name) { return fs::exists(dir.File(name)); }
  // The files of the directory whose names begin with prefix (any case),
  // but the lock and record-move files an open leaves.
  std::set<std::string> FilesOf(const std::string& prefix) {
    std::set<std::string> files;
    // A name shorter than the prefix is cut to what it has and compares unequal, so it needs no
    // check of its own. The prefix is plain text and does not end at a dot: "plain" also takes
    // plainidx.ind, while "plain." leaves it out.
    for (const auto& [name, bytes] : qlntest::Snapshot(dir.Path()))
      if (QlnString::StrCmpIAnsi(name.substr(0, prefix.size()), prefix) == 0 && !QlnFile::TestExt(name, ".net") &&
          !QlnFile::TestExt(name, ".mov"))
        files.insert(name);
    return files;
  }
};

// Reads two bytes, low byte first: F2 00 gives 0x00F2. Each byte goes through uint8_t because char
// may be signed, and a byte such as 0xF2 would otherwise spread its sign into the high half. The
// position at + 1 must lie within b.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Puts every column type into one table and reads the column descriptors back from the raw file,
// so that a change of the stored layout shows even when writer and reader change together. Size
// holds the stored bytes less one: an integer of 4 bytes gives 3.
TEST_F(TableDefs, EveryColumnTypeIsStoredWithItsBytes) {
  struct Case {
    QlnTypes::TQlnFieldSpec Spec;
    uint8_t Type;     // stored type
    uint16_t Size;    // stored bytes - 1
    uint16_t Width;
    uint8_t Flags;
  };
  // The position in this list is the column's position in the file. Some values are not those
  // asked for: the string of length 1 is stored as ctChar, a string of 12 takes 13 bytes and a
  // wide string of 6 takes 14. The flag 8 comes back for the date column, but as 0 for Nr, S and
  // One.
  const std::vector<Case> cases = {
      {Col("Nr", QlnDataFile::ctAutoInc, 100, "Nr", 8), QlnDataFile::ctAutoInc, 3, 10, 0},
      {Col("C", QlnDataFile::ctChar), QlnDataFile::ctChar, 0, 2, 0},
      {Col("S", QlnDataFile::ctString, 12, "", 8), QlnDataFile::ctString, 12, 12, 0},
      {Col("One", QlnDataFile::ctString, 1, "", 8), QlnDataFile::ctChar, 0, 2, 0},
      {Col("Si", QlnDataFile::ctSmallInt), QlnDataFile::ctSmallInt, 1, 2, 0},
      {Col("F", QlnDataFile::ctFloat, 2), QlnDataFile::ctFloat, 7, 0xF2, 0},
      {Col("B", QlnDataFile::ctByte), QlnDataFile::ctByte, 0, 2, 0},
      {Col("Bo", QlnDataFile::ctBoolean), QlnDataFile::ctBoolean, 0, 2, 0},
      {Col("D", QlnDataFile::ctDate, 0, "", 8), QlnDataFile::ctDate, 4, 2, 8},
      {Col("M", QlnDataFile::ctMemo), QlnDataFile::ctMemo, 3, 2, 0},
      {Col("E", QlnDataFile::ctEnum, 0, "red,green"), QlnDataFile::ctEnum, 0, 0xF2, 0},
      {Col("L", QlnDataFile::ctLink, 0, "other"), QlnDataFile::ctLink, 3, 1, 0},
      {Col("Bl", QlnDataFile::ctBlob), QlnDataFile::ctBlob, 3, 2, 0},
      {Col("T", QlnDataFile::ctTime), QlnDataFile::ctTime, 1, 2, 0},
      {Col("I", QlnDataFile::ctInteger), QlnDataFile::ctInteger, 3, 2, 0},
      {Col("Dt", QlnDataFile::ctDateTime), QlnDataFile::ctDateTime, 7, 2, 0},
      {Col("W", QlnDataFile::ctWideString, 6), QlnDataFile::ctWideString, 13, 6, 0},
      {Col("Wm", QlnDataFile::ctWideMemo), QlnDataFile::ctWideMemo, 3, 2, 0},
      {Col("I8", QlnDataFile::ctInt64), QlnDataFile::ctInt64, 7, 2, 0},
      {Col("G", QlnDataFile::ctGuid), QlnDataFile::ctGuid, 15, 2, 0},
  };
  std::vector<QlnTypes::TQlnFieldSpec> specs;
  for (const Case& c : cases) specs.push_back(c.Spec);
  ASSERT_EQ(Create(session, "all", specs), 0) << Services().LastErrorText;
  const std::string bytes = qlntest::ReadHostFile(dir.File("all.dat"));
  // Stops the test before the loop could read past the end. With 20 columns the descriptors end at
  // 695 + 54 * 20 = 1775, and the last byte read is 1721 + 48 = 1769.
  ASSERT_GT(bytes.size(), 695u + 54 * cases.size());
  EXPECT_EQ(U16(bytes, 4), 3);  // level 3
  EXPECT_EQ(U16(bytes, 16), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Spec.Name);
    // The descriptors follow each other from byte 695 on, 54 bytes apart. For the third column, i
    // = 2, d is 803, so its size is read at 846 and its type at 850.
    const size_t d = 695 + 54 * i;
    EXPECT_EQ(static_cast<uint8_t>(bytes[d + 47]), cases[i].Type);
    EXPECT_EQ(U16(bytes, d + 43), cases[i].Size);
    EXPECT_EQ(U16(bytes, d + 45), cases[i].Width);
    EXPECT_EQ(static_cast<uint8_t>(bytes[d + 48]), cases[i].Flags);
  }
  // The table opens; the auto-increment column's flag 8 made its ID index
  // unique and its size is the first number.
  const int16_t h = Open("all");
  ASSERT_GT(h, 0);
  // OpenRelation returns a handle, GetRelation takes an index. The index is the low byte of the
  // handle, and in the first session both are the same number.
  QlnRelation::TQlnRelation& r = *session.GetRelation(static_cast<uint8_t>(h));
  EXPECT_EQ(r.DataFile->NextAutoNumber, 100);
  EXPECT_TRUE(r.IndexFiles[1] != nullptr && r.CheckIndexOpen(1, false));
  EXPECT_TRUE(r.IndexFiles[1]->Unique);
  EXPECT_TRUE(Exists("all.mmo"));
  EXPECT_TRUE(Exists("all.blb"));
  // A level outside 1..3 makes a level-3 table.
  for (int16_t level : {0, 7}) {
    const std::string name = "lv" + std::to_string(level);
    ASSERT_EQ(Create(session, name, {Col("A", QlnDataFile::ctString, 5)}, level), 0);
    EXPECT_EQ(U16(qlntest::ReadHostFile(dir.File(name + ".dat")), 4), 3);
  }
}

// Create returns the negated error number, and the session's services keep the same value in
// LastError. Each case has a table name of its own, so a file left by one case could not turn the
// next into an "already exists" error.
TEST_F(TableDefs, TheCreationErrorsOfTheColumnsAndTheTable) {
  // Unknown type, an auto-increment column without definition.
  EXPECT_EQ(Create(session, "x1", {Col("A", 14)}), -144);
  EXPECT_EQ(Services().LastErrorText, "Unknown field type 14");
  EXPECT_EQ(Create(session, "x2", {Col("Nr", QlnDataFile::ctAutoInc, 1)}), -145);
  EXPECT_EQ(Services().LastError, -145);
  // Relation columns need an auto-increment column; no file is made.
  EXPECT_EQ(Create(session, "x3", {Col("Name", QlnDataFile::ctString, 5), Col("Tags", QlnDataFile::ctRelation, 0, "tag")}),
            -117);
  EXPECT_EQ(Services().LastError, -117);
  // The missing auto-increment column has to be noticed before anything is written: neither the
  // table nor its relation table may be there after the error.
  EXPECT_FALSE(Exists("x3.dat"));
  EXPECT_FALSE(Exists("Tags.rel"));
  // A column the data file refuses: its own code, the column named.
  EXPECT_EQ(Create(session, "x4", {Col("S", QlnDataFile::ctString, 0)}), -QlnErr::FieldSizeIsZero);
  EXPECT_FALSE(Exists("x4.dat"));
  // A language driver that cannot be loaded; a longer name is cut to 3.
  std::string language = "Nodriver", password;
  const auto one = std::vector{Col("A", QlnDataFile::ctString, 5)};
  EXPECT_LT(session.CreateRelation("x5", one, language, password, 0, QlnSession::rfmAll, 3), 0);
  EXPECT_EQ(language, "Nod");
  EXPECT_FALSE(Exists("x5.dat"));
}

TEST_F(TableDefs, AnExistingTableIsNeverReplaced) {
  const auto columns = std::vector{Col("A", QlnDataFile::ctString, 5)};
  ASSERT_EQ(Create(session, "t", columns), 0);
  const int16_t h = Open("t");
  ASSERT_GT(h, 0);
  // The record makes the file differ from a newly created one. Without it, a table replaced by an
  // empty one of the same columns could pass the comparison of bytes below.
  ASSERT_EQ(qlntest::AppendTexts(*session.GetRelation(static_cast<uint8_t>(h)), {"kept"}), 0);
  const auto before = qlntest::ReadHostFile(dir.File("t.dat"));
  EXPECT_EQ(Create(session, "t", columns), -QlnErr::TableFileAlreadyExists);
  EXPECT_EQ(Services().LastError, -72);
  EXPECT_EQ(Services().LastErrorText, "Table file \"" + dir.File("t.dat") + "\" already exists");
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.dat")), before);
  // A relation table that exists stops the creation after the table file.
  qlntest::WriteHostFile(dir.File("Tags.rel"), "someone's");
  EXPECT_EQ(Create(session, "art", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("Tags", QlnDataFile::ctRelation, 0, "tag")}),
            -QlnErr::TableFileAlreadyExists);
  // The table file is made before the relation tables and is not taken back when one of these
  // fails. After this error a caller has to expect a table file on disk, and a second attempt
  // under the same name would meet it.
  EXPECT_TRUE(Exists("art.dat"));
  // The bytes are not those of a table, so the refusal rests on the file's existence alone and its
  // content must stay as it was.
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("Tags.rel")), "someone's");
}

TEST_F(TableDefs, NoFreeRelationIndexIsRefusedWithoutLastError) {
  TQlnSession high;  // session handles above 25 have no relation handles
  ASSERT_EQ(qlntest::OpenSession(high, dir.Path(), 26), 0);
  EXPECT_EQ(Create(high, "t", {Col("A", QlnDataFile::ctString, 5)}), -QlnErr::TooManyOpenTables);
  // The return value is the only sign of this refusal. Opening one table too many returns the same
  // code but does set LastError, so callers of Create must go by the result and not by LastError.
  EXPECT_EQ(high.Services->LastError, 0);
  EXPECT_FALSE(Exists("t.dat"));
}

TEST_F(TableDefs, RelationColumnsGetRelationTablesForTheFirstTen) {
  std::vector<QlnTypes::TQlnFieldSpec> specs{Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr")};
  // Nr is column 1, so Rel10 is column 11 and still gets its table. The limit of ten counts
  // relation columns, not the columns of the table.
  for (int i = 1; i <= 11; ++i) specs.push_back(Col("Rel" + std::to_string(i), QlnDataFile::ctRelation, 0, "@"));
  ASSERT_EQ(Create(session, "self", specs), 0) << Services().LastErrorText;
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(Exists("Rel" + std::to_string(i) + ".rel")) << i;
  // The eleventh relation column does not make the creation fail. The call returns 0 and the
  // column just has no file, so success does not mean that each relation column has a table.
  EXPECT_FALSE(Exists("Rel11.rel"));
  // A relation table's two link columns point to the table and to the
  // table its specification names ("@": the table itself).
  ASSERT_EQ(Create(session, "artikel", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"),
                                        Col("Tags", QlnDataFile::ctRelation, 0, "tag")}),
            0);
  const int16_t h = session.OpenRelation("Tags.rel", "", 0, 0x0F, false, true);
  ASSERT_GT(h, 0);
  QlnDataFile::TQlnDataFile& f = *session.GetRelation(static_cast<uint8_t>(h))->DataFile;
  ASSERT_EQ(f.ColumnCount, 2);
  EXPECT_EQ(f.Column(1).DataType, QlnDataFile::ctLink);
  EXPECT_EQ(f.Column(1).Name.Str(), "R-artikel(artikel)");
  // No table "tag" is created in this test. The link column takes its name from the specification,
  // and the table it points to need not exist yet.
  EXPECT_EQ(f.Column(2).Name.Str(), "R-tag(tag)");
}

TEST_F(TableDefs, TableNamesStayInsideTheDatabase) {
  const auto one = std::vector{Col("A", QlnDataFile::ctString, 5)};
  // An absolute path beside the database directory, with its extension. The first two relative
  // names of the list lead to this same file, which is why one look at it after the loop covers
  // them too.
  const fs::path outside = fs::path(dir.Path()).parent_path() / "escaped.dat";
  // The ways out of the directory: a parent step at the front, one hidden behind a subdirectory,
  // an absolute path, a drive letter with and without a backslash, and a parent step written with
  // a backslash. The drive and backslash forms are refused on systems where they would be ordinary
  // characters of a file name, too.
  for (const std::string& name : {std::string("../escaped"), std::string("sub/../../escaped"), outside.string(),
                                  std::string("C:escaped"), std::string("C:\\escaped"), std::string("..\\escaped"),
                                  std::string("")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Create(session, name, one), -QlnErr::InvalidFileName);
    EXPECT_EQ(Services().LastError, -26);
    // The name is judged before the table is looked for. Otherwise a name without a table behind
    // it would give -37, the code of a missing table.
    EXPECT_EQ(session.DeleteRelation(name, "", 0, QlnSession::rfmAll, {}), -QlnErr::InvalidFileName);
    // There is no table "t" here, so the new name has to be refused before the old table is
    // opened.
    EXPECT_EQ(session.RenameRelation("t", name, "", 0), -QlnErr::InvalidFileName);
  }
  EXPECT_FALSE(fs::exists(outside));
  // A path inside the database directory is a table name like any other.
  EXPECT_EQ(Create(session, dir.File("inside"), one), 0);
  EXPECT_TRUE(Exists("inside.dat"));
}

TEST_F(TableDefs, DeletingRemovesTheFilesOfEachKindOfTable) {
  // Without memo, blob and auto-increment column: the data file and its
  // index files only.
  ASSERT_EQ(Create(session, "plain", {Col("A", QlnDataFile::ctString, 5)}), 0);
  int16_t h = session.OpenRelation("plain", "", 0, 0x10F, false, true);
  ASSERT_GT(h, 0);
  ASSERT_EQ(session.GetRelation(static_cast<uint8_t>(h))->CreateIndex("A", "plainidx", false, nullptr), 0);
  EXPECT_EQ(session.CloseRelation(static_cast<uint8_t>(h), QlnSession::rfmNone), 0);
  // An index made by the user is named after itself and not after the table, so the prefix with
  // the dot does not show it. It is checked separately below.
  EXPECT_EQ((std::set<std::string>{"plain.dat"}), FilesOf("plain."));
  ASSERT_TRUE(Exists("plainidx.ind"));
  EXPECT_EQ(session.DeleteRelation("plain", "", 0, QlnSession::rfmAll, {}), 0);
  // Here the prefix has no dot, so this covers plain.dat and plainidx.ind in one look.
  EXPECT_TRUE(FilesOf("plain").empty());

  // With every kind of file.
  ASSERT_EQ(Create(session, "full", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("M", QlnDataFile::ctMemo),
                                     Col("B", QlnDataFile::ctBlob), Col("L", QlnDataFile::ctLink, 0, "plain")}),
            0);
  // The whole set is compared, not just the presence of some files. A table that gains another
  // kind of file fails here first, which is the hint that deleting and renaming must learn about
  // it too.
  EXPECT_EQ((std::set<std::string>{"full.blb", "full.dat", "full.id", "full.in1", "full.inr", "full.mmo"}),
            FilesOf("full."));
  EXPECT_EQ(session.DeleteRelation("full", "", 0, QlnSession::rfmAll, {}), 0);
  EXPECT_TRUE(FilesOf("full.").empty());
  EXPECT_EQ(Services().LastError, 0);

  // A level-1 table with six indexes keeps the names beyond five in its
  // ".cin" file, which goes too.
  ASSERT_EQ(Create(session, "old", {Col("A", QlnDataFile::ctString, 5), Col("B", QlnDataFile::ctString, 5)}, 1), 0);
  // The call below deletes by index and not by name, so the table must already be open, and with
  // the exclusive bit 0x100. Without that bit the deletion answers TableInUse.
  h = session.OpenRelation("old", "", 0, 0x10F, false, true);
  ASSERT_GT(h, 0);
  // Six indexes on two columns: the odd ones order by A, the even ones by B. The sixth is the
  // first beyond the five names that the table has room for, and that brings the ".cin" file into
  // being.
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(session.GetRelation(static_cast<uint8_t>(h))->CreateIndex(i % 2 ? "A" : "B", "o" + std::to_string(i), false, nullptr), 0);
  EXPECT_TRUE(Exists("old.cin"));
  EXPECT_EQ(session.DeleteRelation(static_cast<uint8_t>(h), QlnSession::rfmAll, {}), 0);
  EXPECT_TRUE(FilesOf("old.").empty());
  // The names o1 to o6 share nothing with "old", so the deletion can find these files only through
  // the table's own list of indexes, including the name kept in the ".cin" file.
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(Exists("o" + std::to_string(i) + ".ind")) << i;
  // Deleting by index closes the table as well. The caller must not close it again or go on using
  // its relation.
  EXPECT_EQ(session.GetRelationCount(), 0);
}

TEST_F(TableDefs, DeletingKeepsTheRelationTablesOfTheKeepList) {
  ASSERT_EQ(Create(session, "art", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("Tags", QlnDataFile::ctRelation, 0, "@"),
                                    Col("Links", QlnDataFile::ctRelation, 0, "@"), Col("More", QlnDataFile::ctRelation, 0, "@")}),
            0);
  // The list holds column numbers, counted from 1: Nr is 1, Tags 2, Links 3 and More 4. So the 3
  // keeps Links.rel, and the two others go with the table.
  const std::vector<uint16_t> keep{3};
  EXPECT_EQ(session.DeleteRelation("art", "", 0, QlnSession::rfmList, keep), 0);
  EXPECT_FALSE(Exists("art.dat"));
  EXPECT_FALSE(Exists("Tags.rel"));
  EXPECT_TRUE(Exists("Links.rel"));
  EXPECT_FALSE(Exists("More.rel"));
}

TEST_F(TableDefs, DeletingNeedsTheTableAlone) {
  EXPECT_EQ(session.DeleteRelation("none", "", 0, QlnSession::rfmAll, {}), -37);
  EXPECT_EQ(Services().LastError, -37);
  ASSERT_EQ(Create(session, "t", {Col("A", QlnDataFile::ctString, 5)}), 0);
  // Opened without the exclusive bit in this session.
  const int16_t h = Open("t");
  ASSERT_GT(h, 0);
  // The table is open nowhere else. The missing exclusive bit is enough for the refusal, because
  // this session could not know that it is alone.
  EXPECT_EQ(session.DeleteRelation(static_cast<uint8_t>(h), QlnSession::rfmAll, {}), -QlnErr::TableInUse);
  EXPECT_EQ(Services().LastError, -103);
  // Open in another session: the exclusive open is refused.
  TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  // Takes this session's own opening out of the way, so that the next refusal can come only from
  // the other session.
  EXPECT_EQ(session.CloseRelation(static_cast<uint8_t>(h), QlnSession::rfmNone), 0);
  ASSERT_GT(other.OpenRelation("t", "", 0, 0x0F, false, true), 0);
  EXPECT_LT(session.DeleteRelation("t", "", 0, QlnSession::rfmAll, {}), 0);
  EXPECT_TRUE(Exists("t.dat"));
  EXPECT_EQ(other.Close(), 0);
  // The same call works once the other session is closed, so the refused attempt left no lock and
  // no half-deleted table behind.
  EXPECT_EQ(session.DeleteRelation("t", "", 0, QlnSession::rfmAll, {}), 0);
  EXPECT_FALSE(Exists("t.dat"));
}

TEST_F(TableDefs, APartialDeletionSaysWhatRemains) {
  qlntest::FailingFileApi api;
  // Declared after api, so it is destroyed first and the failing file functions are uninstalled
  // while the object behind them still exists.
  win::ScopedFileApi installed(&api);
  const auto columns = std::vector{Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("M", QlnDataFile::ctMemo)};
  // Each deletion failing in turn: the data file goes first, and when it
  // cannot, nothing goes and the table stays whole.
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcDelete, false, [&](qlntest::FaultStep& step) {
    // Each run starts from a new table. This works only because the end of the run before has
    // removed what its failed deletion left.
    ASSERT_EQ(Create(session, "t", columns), 0);
    const int16_t h = session.OpenRelation("t", "", 0, 0x10F, false, true);
    ASSERT_GT(h, 0);
    // Taken before the deletion, as the relation may be gone afterwards. The list begins with the
    // data file, which the check of files[0] below relies on.
    const std::vector<std::string> files = TQlnSession::TableFiles(*session.GetRelation(static_cast<uint8_t>(h)));
    // Armed only now, so that the failure hits a deletion made by DeleteRelation and not one made
    // while creating or opening the table.
    step.Arm();
    const int16_t r = session.DeleteRelation(static_cast<uint8_t>(h), QlnSession::rfmAll, {});
    // No failure was hit in this run, so the deletion must have gone through and there is nothing
    // left to compare.
    if (!step.Disarm()) {
      EXPECT_EQ(r, 0);
      return;
    }
    EXPECT_EQ(r, -QlnErr::DeletionNotComplete);
    EXPECT_EQ(Services().LastError, -155);
    std::vector<std::string> remaining;
    for (const std::string& f : files)
      if (fs::exists(f)) remaining.push_back(f);
    // Compared as a list, so NotDeleted has to keep the order of TableFiles as well as the right
    // names.
    EXPECT_EQ(session.NotDeleted, remaining);
    if (fs::exists(files[0])) {
      EXPECT_EQ(remaining, files);  // the table is whole
      // A second opening of the same table would be refused, so this also shows that the failed
      // deletion has closed the table. It takes index 1 again, which the next line closes.
      ASSERT_GT(Open("t"), 0);
      EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
    }
    // Clears the way for the next run, whose Create would otherwise stop with "already exists".
    for (const std::string& f : remaining) fs::remove(f);
  });
  // Keeps the test from passing without having tested anything: a sweep that met no failing
  // deletion would run through without one of the checks above.
  EXPECT_GE(faults, 4);
}

TEST_F(TableDefs, RenamingMovesEveryFile) {
  ASSERT_EQ(Create(session, "a", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("M", QlnDataFile::ctMemo)}), 0);
  const auto files = FilesOf("a.");
  EXPECT_EQ(session.RenameRelation("a", "b", "", 0), 0);
  EXPECT_TRUE(FilesOf("a.").empty());
  std::set<std::string> renamed;
  // Swaps the table's name and keeps the extension: a.dat becomes b.dat. Cutting one character is
  // right only because the old name is one letter long.
  for (const std::string& f : files) renamed.insert("b" + f.substr(1));
  EXPECT_EQ(FilesOf("b."), renamed);
  EXPECT_EQ(session.GetRelationCount(), 0);
  const int16_t h = Open("b");
  ASSERT_GT(h, 0);
  // Open in this session: refused, nothing changes.
  EXPECT_EQ(session.RenameRelation("b", "c", "", 0), -QlnErr::TableAlreadyOpen);
  EXPECT_EQ(FilesOf("b."), renamed);
  EXPECT_EQ(session.CloseRelation(static_cast<uint8_t>(h), QlnSession::rfmNone), 0);
  // Onto an existing table: refused.
  ASSERT_EQ(Create(session, "c", {Col("A", QlnDataFile::ctString, 5)}), 0);
  EXPECT_EQ(session.RenameRelation("b", "c", "", 0), -QlnErr::TableFileAlreadyExists);
  EXPECT_EQ(FilesOf("b."), renamed);
}

TEST_F(TableDefs, RenamingIntoAnotherDirectoryMovesTheTableWithItsIndexes) {
  ASSERT_EQ(Create(session, "a", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("Name", QlnDataFile::ctString, 10),
                                  Col("M", QlnDataFile::ctMemo)}),
            0);
  int16_t h = Open("a");
  ASSERT_GT(h, 0);
  QlnRelation::TQlnRelation* rel = session.GetRelation(static_cast<uint8_t>(h));
  ASSERT_EQ(rel->CreateIndex("Name", "byname", false, nullptr), 0);
  // The names are entered out of alphabetical order. Record order and index order differ, and the
  // walk at the end can tell which of them it followed.
  for (const char* name : {"carol", "alice", "bob"}) ASSERT_EQ(qlntest::AppendTexts(*rel, {"", name, "memo"}), 0);
  // Renaming refuses a table that this session has open, so it must be closed first.
  EXPECT_EQ(session.CloseRelation(static_cast<uint8_t>(h), QlnSession::rfmNone), 0);
  // Holds the files named after the table. The user index byname.ind is not among them and is
  // checked by itself each time.
  const auto files = FilesOf("a.");

  // A directory that does not exist: nothing moves.
  EXPECT_EQ(session.RenameRelation("a", "missing/b", "", 0), -3);
  EXPECT_EQ(FilesOf("a."), files);
  EXPECT_TRUE(Exists("byname.ind"));

  // Renaming does not create the directory it moves to, as the attempt with "missing" shows, so
  // the test has to make it.
  fs::create_directory(dir.File("sub"));
  ASSERT_EQ(session.RenameRelation("a", "sub/b", "", 0), 0);
  EXPECT_FALSE(Exists("byname.ind"));
  for (const std::string& f : files) {
    EXPECT_FALSE(Exists(f)) << f;
    EXPECT_TRUE(Exists("sub/b" + f.substr(1))) << f;
  }
  // The user index moves with the table but keeps its name, since that name does not come from the
  // table's.
  EXPECT_TRUE(Exists("sub/byname.ind"));

  // The moved table opens with its records and walks its user index.
  h = Open("sub/b");
  ASSERT_GT(h, 0);
  // Fetched anew, because the earlier pointer belongs to the relation that was closed before the
  // renaming.
  rel = session.GetRelation(static_cast<uint8_t>(h));
  EXPECT_EQ(rel->DataFile->RecCount, 3);
  // The index is named without "sub/". It is found beside its table, so the move must not have
  // left the old place in the table.
  rel->SetAccess("byname.ind");
  ASSERT_EQ(rel->AccessKind, QlnRelation::IndexZgr);
  std::vector<std::string> order;
  int16_t code = 0;
  // The walk ends when code is no longer 0. The bound of 5 is above the three records expected: an
  // index whose entries ran in a circle would give a wrong list instead of an endless loop.
  for (int32_t n = rel->ErsteRecNr(true, code); code == 0 && order.size() < 5; n = rel->NaechsteRecNr(true, code)) {
    ASSERT_EQ(rel->ReadRec(n), 0);
    // NaechsteRecNr is given no record number and has to go on from where the relation stands, so
    // the position must be set before the next step.
    rel->DataFile->CurRecNo = n;
    order.push_back(qlntest::ColumnText(*rel, 2));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(session.CloseRelation(static_cast<uint8_t>(h), QlnSession::rfmNone), 0);

  // Out of the database: refused before anything is opened.
  EXPECT_EQ(session.RenameRelation("sub/b", "../c", "", 0), -QlnErr::InvalidFileName);
}

TEST_F(TableDefs, FindFieldLooksInTheGivenTables) {
  ASSERT_EQ(Create(session, "p", {Col("Name", QlnDataFile::ctString, 10), Col("City", QlnDataFile::ctString, 10)}), 0);
  ASSERT_EQ(Create(session, "q", {Col("Zip", QlnDataFile::ctString, 5), Col("City", QlnDataFile::ctString, 10)}), 0);
  ASSERT_EQ(Open("p"), 1);
  ASSERT_EQ(Open("q"), 2);
  QlnServices::TQlnRltnIdx idx = 0;
  int16_t field = 0;
  // Bit n of the set stands for the table of index n. 0b110 therefore means tables 1 and 2, and
  // bit 0 is not used because indexes begin at 1.
  EXPECT_TRUE(session.FindField("q.City", 0b110, idx, field));
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(field, 2);
  EXPECT_FALSE(session.FindField("q.City", 0b010, idx, field));  // q not in the set
  EXPECT_TRUE(session.FindField("City", 0b110, idx, field));
  EXPECT_EQ(idx, 1);  // the lowest index of the set
  EXPECT_TRUE(session.FindField("City", 0b100, idx, field));
  EXPECT_EQ(idx, 2);
  EXPECT_FALSE(session.FindField("Street", 0b110, idx, field));
}

TEST(TableDefsRecordCopy, DoSetRecordCopiesTheColumnsOfEqualLabels) {
  qlntest::TempDir dir;
  // The record copy is given two handles and no session, so it must find the tables through the
  // list of sessions. The session therefore has to be in that list, and this test does without the
  // fixture's own.
  qlntest::SessionInList listed;
  ASSERT_NO_FATAL_FAILURE(listed.Open(dir.Path()));
  TQlnSession& session = *listed.session;
  ASSERT_EQ(Create(session, "src", {Col("Nr", QlnDataFile::ctAutoInc, 7, "Nr"), Col("Name", QlnDataFile::ctString, 10),
                                    Col("City", QlnDataFile::ctString, 10), Col("Age", QlnDataFile::ctInteger)}),
            0);
  // The columns stand in another order than in "src": City is 2 here and 3 there. A copy by
  // position instead of by label would put the values into the wrong columns. Zip has no partner
  // in the source, and Age has none here.
  ASSERT_EQ(Create(session, "dst", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("City", QlnDataFile::ctString, 10),
                                    Col("Zip", QlnDataFile::ctString, 5), Col("Name", QlnDataFile::ctString, 10)}),
            0);
  const int16_t s = session.OpenRelation("src", "", 0, 0x0F, false, true);
  const int16_t d = session.OpenRelation("dst", "", 0, 0x0F, false, true);
  ASSERT_GT(s, 0);
  ASSERT_GT(d, 0);
  QlnRelation::TQlnRelation& src = *session.GetRelation(TQlnSession::GetRltnIdx(s));
  QlnRelation::TQlnRelation& dst = *session.GetRelation(TQlnSession::GetRltnIdx(d));
  ASSERT_EQ(qlntest::AppendTexts(src, {"", "Anna", "Bern", "42"}), 0);
  // The copy goes from record buffer to record buffer, so the source record is read into its
  // buffer first.
  ASSERT_EQ(src.ReadRec(1), 0);
  // Gives Zip a value beforehand, so that the clearing of a column without a partner can be seen.
  dst.DataFile->SetAsString(dst.DataFile->RecBuffer.data(), 3, "9999");
  // The expression language's record copy is this routine.
  ASSERT_TRUE(QlnTableBuiltIns::SetRecord);
  QlnTableBuiltIns::SetRecord(s, d);
  EXPECT_EQ(qlntest::ColumnText(dst, 1), "7");  // the source's number
  EXPECT_EQ(qlntest::ColumnText(dst, 2), "Bern");
  EXPECT_EQ(qlntest::ColumnText(dst, 3), "");  // cleared, no counterpart
  EXPECT_EQ(qlntest::ColumnText(dst, 4), "Anna");
  EXPECT_EQ(dst.DataFile->RecCount, 0);  // nothing written
  // Handles of no open table do nothing.
  QlnSession::DoSetRecord(s, static_cast<int16_t>(d + 5));
  QlnSession::DoSetRecord(0, d);
  EXPECT_EQ(qlntest::ColumnText(dst, 2), "Bern");
}

TEST(TableDefsContainer, CreateDeleteAndRenameInAContainer) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  qlntest::MakeEmptyContainer(path);
  TQlnSession session;
  ASSERT_EQ(qlntest::OpenSession(session, path), 0);
  ASSERT_EQ(Create(session, "t", {Col("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), Col("M", QlnDataFile::ctMemo)}), 0);
  // The table was created, yet no host file appeared: it lies inside the container. From here on,
  // files are looked up through the session's DataFileSystem.
  EXPECT_FALSE(fs::exists(dir.File("t.dat")));
  EXPECT_EQ(Create(session, "t", {Col("A", QlnDataFile::ctString, 5)}), -QlnErr::TableFileAlreadyExists);
  // The rules for names hold here as well, although nothing could land beside a container:
  // absolute paths and parent steps get the same code as in a directory.
  EXPECT_EQ(Create(session, "/abs", {Col("A", QlnDataFile::ctString, 5)}), -QlnErr::InvalidFileName);
  EXPECT_EQ(Create(session, "../up", {Col("A", QlnDataFile::ctString, 5)}), -QlnErr::InvalidFileName);
  EXPECT_EQ(session.RenameRelation("t", "u", "", 0), 0);
  vlFileSystem::TvlFileSystem& fsys = *session.Services->DataFileSystem;
  EXPECT_FALSE(fsys.FileExists("t.dat"));
  EXPECT_TRUE(fsys.FileExists("u.dat"));
  EXPECT_TRUE(fsys.FileExists("u.mmo"));
  EXPECT_EQ(session.DeleteRelation("u", "", 0, QlnSession::rfmAll, {}), 0);
  for (const char* name : {"u.dat", "u.mmo", "u.inr", "u.id"}) EXPECT_FALSE(fsys.FileExists(name)) << name;
}

}  // namespace
