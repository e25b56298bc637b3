// Tables in a session: opening, closing, lookups, views and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmptyContainer.h"
#include "SessionFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/vlCompoundFile.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::MakeTable;
using QlnSession::TQlnSession;
using QlnRelation::DF;

class SessionTables : public qlntest::SessionTest {};

// Indexes begin at 1, and a closed table's index is given to the next one opened. An index kept
// beyond the closing may therefore name another table later.
TEST_F(SessionTables, TablesTakeTheLowestFreeIndexAndAreRegistered) {
  for (const char* name : {"A.dat", "b.dat", "c.dat"}) ASSERT_EQ(MakeTable(session, name), 0) << name;
  EXPECT_EQ(Open("A"), 1);
  EXPECT_EQ(Open("b.dat"), 2);
  EXPECT_EQ(Open("c"), 3);
  EXPECT_EQ(session.GetRelationCount(), 3);
  EXPECT_EQ(session.GetMaxRltnIdx(), 3);
  // One bit for each open table, at the position of its index: 1, 2 and 3 give 2 + 4 + 8. Once
  // table 2 is closed, 2 + 8 = 0b1010 remains.
  EXPECT_EQ(session.GetCurrentRltnSet(), 0b1110u);
  QlnRelation::TQlnRelation* b = session.GetRelation(2);
  ASSERT_NE(b, nullptr);
  // DF finds relations across sessions by handle, the session itself by index. Both must lead to
  // the same object, and both must forget it on closing.
  EXPECT_EQ(DF->GetRelation(2), b);
  EXPECT_EQ(b->RltnIdx, 2);
  // Callbacks into the session are in place.
  EXPECT_TRUE(b->OnAcquireLocks && b->OnReleaseLocks && b->OnSendFiles);
  // Found by bare name in any case, with or without extension.
  EXPECT_EQ(session.FindRltnIdx("a"), 1);
  EXPECT_EQ(session.FindRltnIdx("B.DAT"), 2);
  EXPECT_EQ(session.FindRltnIdx(dir.Path() + "/c"), 3);
  // 0 stands for "not found", which is possible because no table has the index 0.
  EXPECT_EQ(session.FindRltnIdx("d"), 0);
  EXPECT_EQ(Services().FindRltnIdx("C"), 3);  // the lower layers' lookup

  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  EXPECT_EQ(session.GetRelation(2), nullptr);
  EXPECT_EQ(DF->GetRelation(2), nullptr);
  EXPECT_EQ(session.FindRltnIdx("b"), 0);
  EXPECT_EQ(session.GetCurrentRltnSet(), 0b1010u);
  EXPECT_EQ(Open("b"), 2);  // the freed index is taken again
}

TEST_F(SessionTables, AutoRollBackUndoesEveryOpenTransaction) {
  ASSERT_EQ(MakeTable(session, "a.dat", {{"Name"}}), 0);
  ASSERT_EQ(MakeTable(session, "b.dat", {{"Name"}}), 0);
  ASSERT_EQ(Open("a"), 1);
  ASSERT_EQ(Open("b"), 2);
  EXPECT_EQ(session.AutoRollBack(), 0);  // none open: nothing to do
  // NewDat comes before the value is set, so that the record starts fresh and does not take over
  // what the buffer last held. A failed ASSERT inside leaves only the lambda, not the test.
  const auto append = [](QlnRelation::TQlnRelation& r, const char* name) {
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, name), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  };
  QlnRelation::TQlnRelation& a = *session.GetRelation(1);
  QlnRelation::TQlnRelation& b = *session.GetRelation(2);
  append(a, "kept");
  // The transaction covers one appended record and one changed one, since the roll back must undo
  // both kinds. "kept" was written before and is what has to come back.
  ASSERT_EQ(a.StartTransAktion(), 0);
  append(a, "undone");
  a.DataFile->CurRecNo = 1;
  ASSERT_EQ(a.ReadDat(), 0);
  ASSERT_EQ(a.DataFile->SetAsString(a.DataFile->RecBuffer.data(), 1, "changed"), 0);
  ASSERT_EQ(a.SchreibDat(1), 0);
  append(b, "outside");  // b has no transaction: its record stays
  // The record of the open transaction already counts, so the fall to 1 below is the work of the
  // roll back.
  ASSERT_EQ(a.DataFile->RecCount, 2);
  EXPECT_EQ(session.AutoRollBack(), 0);
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.DataFile->RecCount, 1);
  // Read from the file again, because the buffer could still hold the "changed" set above.
  a.DataFile->CurRecNo = 1;
  ASSERT_EQ(a.ReadDat(), 0);
  std::string name;
  a.DataFile->GetAsString(a.DataFile->RecBuffer.data(), 1, name, 255);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(b.DataFile->RecCount, 1);
  // The write lock went with the transaction: another append works.
  append(a, "again");
  EXPECT_EQ(a.DataFile->RecCount, 2);
}

TEST_F(SessionTables, TheSixtyThirdTableIsRefusedAndTheOthersStay) {
  std::vector<int16_t> handles;
  for (int i = 1; i <= 63; ++i) ASSERT_EQ(MakeTable(session, "t" + std::to_string(i) + ".dat"), 0);
  for (int i = 1; i <= 62; ++i) handles.push_back(Open("t" + std::to_string(i)));
  // Checked one by one, since the loop further down uses these handles as indexes too. That is
  // right only while they run from 1 to 62.
  for (int i = 0; i < 62; ++i) ASSERT_EQ(handles[static_cast<size_t>(i)], i + 1);

  EXPECT_EQ(Open("t63"), -QlnErr::TooManyOpenTables);
  EXPECT_EQ(Services().LastError, -94);
  EXPECT_EQ(Services().LastErrorText, "Cannot open more than 62 tables per session");
  EXPECT_EQ(session.GetRelationCount(), 62);
  // The refused table must not have pushed out one of the others: each handle is still valid and
  // leads to the same object through DF and through the session.
  for (int16_t handle : handles) {
    EXPECT_TRUE(DF->IsValidRltnHdl(handle)) << handle;
    EXPECT_EQ(DF->GetRelation(handle), session.GetRelation(static_cast<uint8_t>(handle)));
  }
  EXPECT_EQ(session.FindRltnIdx("t62"), 62);
  EXPECT_EQ(session.FindRltnIdx("t63"), 0);
}

TEST_F(SessionTables, TheSameTableTwice) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  EXPECT_EQ(Open("T.DAT"), -QlnErr::TableAlreadyOpen);
  EXPECT_EQ(Services().LastError, -35);
  EXPECT_NE(Services().LastErrorText.find("A table with this name is already open"), std::string::npos);
  EXPECT_EQ(session.GetRelationCount(), 1);
  EXPECT_EQ(session.GetRelation(2), nullptr);
  // Not refused when the caller does not ask; the lookup finds the first.
  EXPECT_EQ(session.OpenRelation("t", "", 0, 0, false, false), 2);
  EXPECT_EQ(session.FindRltnIdx("t"), 1);
}

TEST_F(SessionTables, AWrongPasswordChangesNoFile) {
  ASSERT_EQ(MakeTable(session, "secret.dat", {{"Name"}}, "Pass"), 0);
  ASSERT_EQ(MakeTable(session, "open.dat"), 0);
  // Holds the names and the bytes of the files, so a changed header shows as well as a file that
  // the refused opening left behind.
  const auto before = qlntest::Snapshot(dir.Path());
  // Near misses as well as plain ones: another case, a blank at the end, and a password for a
  // table that was made without one.
  const struct {
    const char* table;
    const char* password;
  } wrong[] = {{"secret", ""}, {"secret", "pass"}, {"secret", "Pass "}, {"open", "x"}};
  for (const auto& c : wrong) {
    SCOPED_TRACE(std::string(c.table) + " with '" + c.password + "'");
    EXPECT_EQ(Open(c.table, c.password), -38);
    EXPECT_EQ(Services().LastError, -38);
    EXPECT_EQ(session.GetRelationCount(), 0);
    EXPECT_EQ(session.GetRelation(1), nullptr);
    EXPECT_EQ(DF->GetRelation(1), nullptr);
    EXPECT_EQ(qlntest::Snapshot(dir.Path()), before);
  }
  EXPECT_EQ(Open("secret", "Pass"), 1);
}

TEST_F(SessionTables, OnlyTheFirstTenCharactersOfAPasswordCount) {
  ASSERT_EQ(MakeTable(session, "t.dat", {{"Name"}}, "abcdefghij"), 0);
  // The two characters beyond the tenth are not compared, so this password opens a table made with
  // "abcdefghij".
  EXPECT_EQ(Open("t", "abcdefghijXY"), 1);
}

TEST_F(SessionTables, AMissingTableLeavesNoTrace) {
  EXPECT_EQ(Open("nothing"), -37);
  EXPECT_EQ(session.GetRelation(1), nullptr);
  EXPECT_EQ(DF->GetRelation(1), nullptr);
  // The failed opening may not leave even a lock file for a table that does not exist.
  EXPECT_TRUE(qlntest::Snapshot(dir.Path()).empty());
}

TEST_F(SessionTables, RelationTablesAndTheSessionsModes) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(MakeTable(session, "r.rel"), 0);
  ASSERT_EQ(Open("t", "", 0x0F), 1);
  ASSERT_EQ(Open("r.rel", "", 0x0F), 2);
  EXPECT_FALSE(session.GetRelation(1)->IsRelTable);
  EXPECT_TRUE(session.GetRelation(2)->IsRelTable);
  EXPECT_EQ(session.GetRelation(1)->OpenMode, 0x0F);
  EXPECT_EQ(session.FindRltnIdx("r"), 2);  // ".rel" after ".dat"
  // Closed first, because the next session opens the same table exclusively and would be refused
  // while it is in use here.
  EXPECT_EQ(session.Close(), 0);

  TQlnSession readOnly;
  readOnly.SetLocation(dir.Path());
  // Both settings are made before Open, and the mode asked for in OpenRelation gives way to them.
  readOnly.ReadOnly = true;
  readOnly.Exclusive = true;
  ASSERT_EQ(readOnly.Open(2), 0);
  const int16_t handle = readOnly.OpenRelation("t", "", 0, 0x0F, false, true);
  // A handle is 256 * (session - 1) + index: the first table of session 2 gets 256 + 1 = 257, that
  // of session 3 gets 513.
  ASSERT_EQ(handle, 257);
  // Asked for was 0x0F. Reading only takes these four bits away, and the exclusive session adds
  // 0x100.
  EXPECT_EQ(readOnly.GetRelation(1)->OpenMode, 0x100);
}

TEST_F(SessionTables, ANameWithADirectoryMustNameTheSameFile) {
  qlntest::TempDir other;
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  // The file names are equal, but the directory differs. A lookup that compared only the bare name
  // would wrongly find table 1 here.
  EXPECT_EQ(session.FindRltnIdx(other.Path() + "/t.dat"), 0);
  EXPECT_EQ(session.FindRltnIdx(dir.Path() + "/T.DAT"), 1);
}

TEST_F(SessionTables, IndexesThatNameNoTableAreRefused) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  // Below the first index, free, the highest possible but free, just beyond the range, and the
  // largest value of the type. None of these may reach a slot outside the table list.
  for (int index : {0, 2, 62, 63, 64, 255}) {
    SCOPED_TRACE(index);
    const auto i = static_cast<uint8_t>(index);
    EXPECT_EQ(session.CloseRelation(i, QlnSession::rfmAll), -QlnErr::RelationHandleUsed);
    EXPECT_EQ(session.CloneRelation(i, "copy.dat", 1, 3), -QlnErr::RelationHandleUsed);
    EXPECT_EQ(session.CountVirtualRelations(i), 0);
    EXPECT_FALSE(session.IsValidRltnIdx(i));
    if (index != 2) {
      EXPECT_EQ(session.GetRelation(i), nullptr);
    }
  }
  EXPECT_EQ(session.OpenVirtualRelation("v", nullptr), -QlnErr::RelationHandleUsed);
  TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  // A view needs its base table in its own session. A valid relation of another session is refused
  // like a missing one.
  EXPECT_EQ(other.OpenVirtualRelation("v", session.GetRelation(1)), -QlnErr::RelationHandleUsed);
  EXPECT_EQ(session.GetRelationCount(), 1);
}

TEST_F(SessionTables, ViewsShareTheirTableAndGoWithTheVirtualSet) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  // Marking takes in the views that exist at this moment, and the view opened next is not among
  // them. The first clearing must therefore leave it, and the second, after another marking,
  // removes it. The base table was open at both markings and stays, as it is no view.
  session.MarkVirtualFiles();
  const int16_t view = session.OpenVirtualRelation("alias", session.GetRelation(1));
  ASSERT_EQ(view, 2);
  QlnRelation::TQlnRelation& v = *session.GetRelation(2);
  EXPECT_EQ(v.BaseRltn, 1);
  // The view has no lock file of its own but shares that of its base, so the base has to outlive
  // it.
  EXPECT_EQ(v.LockFile, session.GetRelation(1)->LockFile);
  EXPECT_EQ(session.FindRltnIdx("alias"), 2);
  EXPECT_EQ(session.CountVirtualRelations(1), 1);
  // Only views of the virtual set go: the set was marked before the view.
  session.ClearVirtualFiles(false);
  EXPECT_EQ(session.GetRelation(2), &v);
  session.MarkVirtualFiles();
  session.ClearVirtualFiles(false);
  EXPECT_EQ(session.GetRelation(2), nullptr);
  EXPECT_EQ(DF->GetRelation(2), nullptr);
  EXPECT_TRUE(session.IsValidRltnIdx(1));
  EXPECT_EQ(session.CountVirtualRelations(1), 0);
}

TEST_F(SessionTables, ACloneIsAnEmptyTableWithTheSameColumns) {
  ASSERT_EQ(MakeTable(session, "t.dat", {{"Name"}, {"Count", QlnDataFile::ctInteger, 0}}, "pw"), 0);
  ASSERT_EQ(Open("t", "pw"), 1);
  EXPECT_EQ(session.CloneRelation(1, "copy.dat", 1, 0), 0);
  EXPECT_EQ(session.FindRltnIdx("copy"), 0);  // not left open
  const int16_t copy = Open("copy", "");      // without password
  // Table 1 is still open, so the copy gets the next index.
  ASSERT_EQ(copy, 2);
  const QlnDataFile::TQlnDataFile& file = *session.GetRelation(2)->DataFile;
  EXPECT_EQ(file.ColumnCount, 2);
  EXPECT_EQ(file.Column(2).Name.Str(), "Count");
  EXPECT_EQ(file.Level, 3);
  EXPECT_EQ(file.RecCount, 0);
}

TEST_F(SessionTables, ClosingAndFreeingTheSession) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  EXPECT_EQ(session.Close(), 0);
  // A relation pointer that is not null does not mean an open table. After Close, only
  // IsValidRltnIdx or IsValidRltnHdl tells.
  EXPECT_NE(session.GetRelation(1), nullptr);  // closed, still in its slot
  EXPECT_FALSE(session.IsValidRltnIdx(1));
  EXPECT_FALSE(DF->IsValidRltnHdl(1));
  {
    // Not closed on purpose: leaving the block destroys the session, and that alone must take its
    // tables out of DF.
    TQlnSession second;
    ASSERT_EQ(qlntest::OpenSession(second, dir.Path(), 3), 0);
    ASSERT_EQ(second.OpenRelation("t", "", 0, 0x0F, false, true), 513);
    EXPECT_NE(DF->GetRelation(513), nullptr);
  }
  EXPECT_EQ(DF->GetRelation(513), nullptr);  // freed with its session
}

// Tables that name a language driver share the session's one driver.
TEST_F(SessionTables, TheLanguageDriverStaysWhileATableNamesIt) {
  // The setting belongs to the process and not to a session, so the last line of the test resets
  // it for the tests that follow.
  QlnServices::SetLangDriverDirectory(QLN_LANGDRIVER_DIR);
  for (const char* name : {"a.dat", "b.dat"}) {
    // Built directly on the session's services, without a place among its open tables. Level,
    // column and driver must be set before NewFile, which writes the file from them.
    QlnRelation::TQlnRelation r(session.Services.get());
    r.DataFile->SetFileName(dir.File(name));
    r.DataFile->Level = 3;
    ASSERT_EQ(r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, ""), 0);
    r.DataFile->LangDriver = QlnString::Str3("Tst");
    ASSERT_EQ(r.NewFile(), 0);
  }
  ASSERT_EQ(Open("a"), 1);
  ASSERT_EQ(Open("b"), 2);
  EXPECT_EQ(Services().LangDriver, "Tst");
  ASSERT_NE(Services().CompareStrLProc, nullptr);
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  // The driver is shared, and closing one of its tables must not unload it. If it went here, the
  // comparison routine would be missing for "b".
  EXPECT_EQ(Services().LangDriver, "Tst");  // b still orders by it
  EXPECT_NE(Services().CompareStrLProc, nullptr);
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  // "*" stands for no driver. With the last table that names the driver gone, the name and the
  // comparison routine are reset together.
  EXPECT_EQ(Services().LangDriver, "*");
  EXPECT_EQ(Services().CompareStrLProc, nullptr);
  // Closing the session unloads it too.
  ASSERT_EQ(Open("a"), 1);
  EXPECT_EQ(Services().LangDriver, "Tst");
  EXPECT_EQ(session.Close(), 0);
  EXPECT_EQ(Services().LangDriver, "*");
  QlnServices::SetLangDriverDirectory("");
}

TEST(SessionContainer, TablesInAContainerDatabase) {
  qlntest::TempDir dir;
  const std::string path = dir.File("db.qlnd");
  qlntest::MakeEmptyContainer(path);
  TQlnSession session;
  ASSERT_EQ(qlntest::OpenSession(session, path), 0);
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.dat")));  // inside the container
  EXPECT_EQ(session.OpenRelation("t", "", 0, 0x0F, false, true), 1);
  EXPECT_EQ(session.FindRltnIdx("T"), 1);
  EXPECT_EQ(session.OpenRelation("t", "", 0, 0x0F, false, true), -QlnErr::TableAlreadyOpen);
  EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);

  // A relation table beside its table, in the container too.
  ASSERT_EQ(MakeTable(session, "artikel.dat", {{"Nr", QlnDataFile::ctAutoInc, 1, "Nr"},
                                               {"Tags", QlnDataFile::ctRelation, 0, "tag"}}),
            0);
  ASSERT_EQ(MakeTable(session, "Tags.rel",
                      {{"L1", QlnDataFile::ctLink, 4, "artikel"}, {"L2", QlnDataFile::ctLink, 4, "tag"}}),
            0);
  // The fifth argument, false in the other openings, is true here and has the relation tables
  // opened along with the table. Tags thus gets index 2 without a call of its own.
  ASSERT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), 1);
  EXPECT_EQ(session.FindRltnIdx("Tags"), 2);
  // The relation column holds the handle of its opened relation table, which is how the table
  // reaches it.
  EXPECT_EQ(session.GetRelation(1)->DataFile->Column(2).LinkRltnHdl, 2);
  // With rfmAll the relation table that was opened along is closed as well, so the count falls
  // from 2 to 0.
  EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmAll), 0);
  EXPECT_EQ(session.GetRelationCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Tags.rel")));
}

}  // namespace
