// Links between the tables of a session: link and relation columns, static
// links, the link tree and the primary relation.
#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnServices.h"
#include "tables/Qln00.h"

namespace {

using qlntest::MakeTable;
using qlntest::TColumn;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctLink;
using QlnDataFile::ctRelation;
using QlnDataFile::ctString;

// Customers, their orders (a link column to the customer) and articles
// with tags (a relation column through the relation table "Tags.rel").
class SessionLinks : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name"}}), 0);
    ASSERT_EQ(MakeTable(session, "auftrag.dat", {{"Text"}, {"Kunde", ctLink, 4, "kunden"}}), 0);
    ASSERT_EQ(MakeTable(session, "artikel.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Tags", ctRelation, 0, "tag"}}), 0);
    ASSERT_EQ(MakeTable(session, "Tags.rel", {{"L1", ctLink, 4, "artikel"}, {"L2", ctLink, 4, "tag"}}), 0);
    ASSERT_EQ(MakeTable(session, "tag.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Wort"}}), 0);
  }
  const QlnDataFile::TColumnDefinition& Column(uint8_t rltnIdx, uint16_t c) {
    return session.GetRelation(rltnIdx)->DataFile->Column(c);
  }
  static uint64_t Set(std::initializer_list<int> indexes) {
    uint64_t set = 0;
    for (int i : indexes) set |= uint64_t{1} << i;
    return set;
  }
};

TEST_F(SessionLinks, ALinkColumnIsResolvedWhenItsTableOpens) {
  ASSERT_EQ(Open("auftrag"), 1);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 0);  // the customers are not open yet
  ASSERT_EQ(Open("kunden"), 2);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 2);
  EXPECT_TRUE(session.GetRelation(1)->HasLinks);
  EXPECT_TRUE(QlnServices::InSetRltnIdx(2, session.GetRelation(1)->LinkedRltns));
  EXPECT_EQ(session.LinkedRltnSet(Set({1})), Set({1, 2}));
  EXPECT_EQ(session.LinkedRltnSet(Set({2})), Set({2}));

  // The expression language sees the column and where it leads.
  std::string name;
  QlnExprTables::TColumnInfo info;
  ASSERT_TRUE(session.GetColumn(1, 2, name, info));
  EXPECT_EQ(name, "Kunde");
  EXPECT_EQ(info.Type, ctLink);
  EXPECT_EQ(info.LinkedTable, 2);
  EXPECT_EQ(session.FindColumn(1, "KUNDE"), 2);
  EXPECT_EQ(session.FindColumn(1, "2"), 2);
  EXPECT_EQ(session.FindColumn(1, "3"), 0);
  EXPECT_EQ(session.TableName(2), "kunden");

  // Unresolved again when the target closes and the links are checked anew.
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  session.CheckFiles(1);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 0);
  ASSERT_EQ(Open("kunden"), 2);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 2);
  session.UncheckFiles(1);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 0);
}

TEST_F(SessionLinks, ARelationColumnOpensAndResolvesItsRelationTable) {
  ASSERT_EQ(Open("tag"), 1);
  ASSERT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), 2);
  ASSERT_EQ(session.FindRltnIdx("Tags"), 3);  // opened with its owner
  EXPECT_TRUE(session.GetRelation(3)->IsRelTable);
  EXPECT_EQ(session.GetRelation(3)->OpenMode, 0x0F);
  const auto& column = Column(2, 2);
  EXPECT_EQ(column.LinkRltnHdl, 3);
  EXPECT_EQ(column.LinkData1, 1);  // the table at the other end
  EXPECT_EQ(column.LinkData2, 1);
  std::string name;
  QlnExprTables::TColumnInfo info;
  ASSERT_TRUE(session.GetColumn(2, 2, name, info));
  EXPECT_EQ(info.Type, ctRelation);
  EXPECT_EQ(info.LinkedTable, 3);
  EXPECT_EQ(info.PartnerTable, 1);
  EXPECT_EQ(info.RelationColumn, 2);

  // Closing without its relation tables leaves them; with them, they go.
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  EXPECT_TRUE(session.IsValidRltnIdx(3));
  ASSERT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), 2);
  EXPECT_EQ(session.GetRelationCount(), 3);  // the open relation table is kept
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmAll), 0);
  EXPECT_FALSE(session.IsValidRltnIdx(3));
  EXPECT_TRUE(session.IsValidRltnIdx(1));
}

TEST_F(SessionLinks, AMissingRelationTableFailsTheOpenAndClosesWhatItOpened) {
  ASSERT_EQ(Open("tag"), 1);
  ASSERT_TRUE(std::filesystem::remove(dir.File("Tags.rel")));
  EXPECT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), -1);
  EXPECT_EQ(session.GetCurrentRltnSet(), Set({1}));
  EXPECT_EQ(session.FindRltnIdx("artikel"), 0);
}

TEST_F(SessionLinks, TheLinkTreeFollowsTheColumnsFromThePrimaryRelation) {
  ASSERT_EQ(Open("auftrag"), 1);
  ASSERT_EQ(Open("kunden"), 2);
  ASSERT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), 3);
  ASSERT_EQ(Open("tag"), 5);
  ASSERT_EQ(session.FindRltnIdx("Tags.rel"), 4);
  session.CheckFiles(1);

  // Orders primary: the customer of the order is found through its
  // auto-increment index with the order's link value.
  EXPECT_EQ(session.ChangeFile(1), 0);  // no primary relation before
  EXPECT_EQ(session.GetFileNo(), 1);
  EXPECT_EQ(session.PrimaryRelation(), session.GetRelation(1));
  EXPECT_EQ(session.TreeSet(), Set({1, 2}));
  const QlnRelation::TQlnRelation& kunden = *session.GetRelation(2);
  EXPECT_EQ(kunden.LinkActive, 1);
  EXPECT_EQ(kunden.LinkIndex, 0);
  const Qln00::TIndexPart part = Qln00::GetPart(kunden.LinkVector, 0);
  EXPECT_EQ(part.FieldNo, 2);
  EXPECT_EQ(part.Size, 4);
  EXPECT_EQ(part.Kind, ctLink);
  EXPECT_EQ(Qln00::GetPart(kunden.LinkVector, 1).FieldNo, 0);
  EXPECT_EQ(kunden.AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(session.AllFiles(Set({2})), Set({1, 2}));
  EXPECT_EQ(session.AllFiles(Set({1})), Set({1}));
  EXPECT_TRUE(session.TestFiles(Set({1, 2, 5})));

  // Articles primary: the relation table by the article number, the tag by
  // the relation table's second link column.
  EXPECT_EQ(session.ChangeFile(3), 1);
  EXPECT_EQ(session.TreeSet(), Set({3, 4, 5}));
  const QlnRelation::TQlnRelation& tags = *session.GetRelation(4);
  EXPECT_EQ(tags.LinkActive, 3);
  EXPECT_EQ(tags.LinkIndex, 1);
  EXPECT_EQ(Qln00::GetPart(tags.LinkVector, 0).FieldNo, 1);
  EXPECT_EQ(Qln00::GetPart(tags.LinkVector, 0).Kind, ctAutoInc);
  const QlnRelation::TQlnRelation& tag = *session.GetRelation(5);
  EXPECT_EQ(tag.LinkActive, 4);
  EXPECT_EQ(tag.LinkIndex, 0);
  EXPECT_EQ(Qln00::GetPart(tag.LinkVector, 0).FieldNo, 2);
  EXPECT_EQ(Qln00::GetPart(tag.LinkVector, 0).Kind, ctLink);
  EXPECT_EQ(session.GetRelation(2)->LinkActive, 0);  // out of the tree now
  EXPECT_EQ(session.AllFiles(Set({5})), Set({3, 4, 5}));

  // Closing the primary relation leaves the session without one.
  ASSERT_EQ(session.CloseRelation(3, QlnSession::rfmNone), 0);
  EXPECT_EQ(session.PrimaryRelation(), nullptr);
  EXPECT_EQ(session.GetFileNo(), 0);
  session.CheckLinkFiles();
  EXPECT_EQ(session.TreeSet(), 0u);
}

TEST_F(SessionLinks, StaticLinksAreParsedCheckedAndDropped) {
  ASSERT_EQ(Open("auftrag"), 1);
  ASSERT_EQ(Open("kunden"), 2);
  const struct {
    const char* text;
    int16_t error;
    int16_t lastError;
  } cases[] = {
      {"$auftrag.Kunde = $kunden.Nr", 0, 0},
      {" $auftrag[Kunde]=$kunden[Nr] ", 0, 0},
      {"$auftrag.Kunde", 54, -54},
      {"$auftrag.Kunde = $nichts.Nr", 58, -58},
      {"$nichts.Kunde = $kunden.Nr", 58, -58},
      {"$auftrag.Keine = $kunden.Nr", 98, -14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Services().SetLastError(0, "");
    EXPECT_EQ(session.SetStatLink(c.text, true), c.error);
    EXPECT_EQ(Services().LastError, c.lastError);
    EXPECT_EQ(session.StatLinkCount(), 0);  // only checked
  }
  ASSERT_EQ(session.SetStatLink("$auftrag.Kunde = $kunden.Nr", false), 0);
  ASSERT_EQ(session.StatLinkCount(), 1);
  const QlnSession::TStatLink& link = session.StatLink(0);
  EXPECT_EQ(link.Left, 1);
  EXPECT_EQ(link.Right, 2);
  EXPECT_EQ(Qln00::GetPart(link.LeftKey, 0).FieldNo, 2);
  EXPECT_EQ(Qln00::GetPart(link.RightKey, 0).FieldNo, 1);

  // Temporary links come and go on top of the permanent ones.
  session.AppendLink("$kunden[Nr] = $auftrag[Kunde]");
  session.AppendLink("$kunden.Nr = $auftrag.Kunde");
  EXPECT_EQ(session.MarkLinks(), 2);
  EXPECT_EQ(session.StatLinkCount(), 3);
  session.ReleaseLinks(1);
  EXPECT_EQ(session.MarkLinks(), 1);
  EXPECT_EQ(session.StatLinkCount(), 2);
  session.RemoveLinks();
  EXPECT_EQ(session.StatLinkCount(), 1);

  // The tree is still built with links it cannot use.
  EXPECT_EQ(session.ChangeFile(1), 0);
  EXPECT_EQ(session.LinkError(), 0);

  // At most 62.
  for (int i = 1; i < QlnSession::MaxStatLinks; ++i)
    ASSERT_EQ(session.SetStatLink("$auftrag.Kunde=$kunden.Nr", false), 0);
  EXPECT_EQ(session.SetStatLink("$auftrag.Kunde=$kunden.Nr", false), 99);
  EXPECT_EQ(session.StatLinkCount(), QlnSession::MaxStatLinks);

  // A link to a table that closes goes.
  EXPECT_EQ(session.CloseFiles(Set({2})), 0);
  EXPECT_EQ(session.StatLinkCount(), 0);
  session.ClearStatLinks();
}

TEST_F(SessionLinks, RelationSpecifications) {
  ASSERT_EQ(Open("auftrag"), 1);
  ASSERT_EQ(Open("kunden"), 2);
  session.SetFileNo(1);
  ASSERT_EQ(session.InitRelation("auftrag, k = kunden, $auftrag.Kunde = $k.Nr", true), 0);
  const uint8_t alias = session.FindRltnIdx("k");
  ASSERT_EQ(alias, 3);
  EXPECT_EQ(session.GetRelation(alias)->BaseRltn, 2);
  EXPECT_EQ(session.SpecSet(), Set({1}));
  EXPECT_EQ(session.MarkLinks(), 1);
  EXPECT_EQ(session.StatLink(0).Right, alias);
  EXPECT_EQ(session.TreeSet(), Set({1, 2}));  // through the link column
  // The next specification drops the temporary links; the masters of its
  // tables join it.
  ASSERT_EQ(session.InitRelation("kunden", true), 0);
  EXPECT_EQ(session.MarkLinks(), 0);
  EXPECT_EQ(session.SpecSet(), Set({1, 2}));
  // Links are only tested without checkLinks.
  ASSERT_EQ(session.InitRelation("$auftrag.Kunde = $kunden.Nr", false), 0);
  EXPECT_EQ(session.StatLinkCount(), 0);
  EXPECT_EQ(session.InitRelation("$auftrag.Kunde = $kunden.Keine", false), 98);

  const struct {
    const char* spec;
    int16_t error;
  } cases[] = {
      {"auftrag,,kunden", 41}, {"auftrag,", 41},          {"auftrag kunden", 41}, {"nichts", 58},
      {"v = nichts", 58},      {"auftrag = kunden", 17},   {"$auftrag.Kunde", 54},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(session.InitRelation(c.spec, true), c.error);
    EXPECT_EQ(session.LinkError(), c.error);
    EXPECT_EQ(Services().LastError, -c.error);
    EXPECT_GT(Services().ErrorPos, 0);
  }
  EXPECT_EQ(session.InitRelation("", true), 0);
}

TEST_F(SessionLinks, BuildingAndUnbuildingRelations) {
  ASSERT_EQ(Open("auftrag"), 1);
  ASSERT_EQ(Open("kunden"), 2);
  session.SetFileNo(2);
  EXPECT_EQ(session.BuildRelations(), 0);
  EXPECT_EQ(session.GetFileNo(), 1);  // the first open table
  EXPECT_EQ(session.TreeSet(), Set({1, 2}));
  ASSERT_EQ(session.OpenVirtualRelation("v", session.GetRelation(2)), 3);
  session.AppendLink("$auftrag.Kunde = $kunden.Nr");
  session.UnbuildRelations();
  EXPECT_EQ(session.StatLinkCount(), 0);
  EXPECT_EQ(Column(1, 2).LinkRltnHdl, 0);
  EXPECT_TRUE(session.IsValidRltnIdx(3));  // not in the virtual set
}

TEST_F(SessionLinks, ThePrimaryRelationThroughTheSessionList) {
  EXPECT_EQ(session.Close(), 0);
  qlntest::SessionInList inList;
  ASSERT_NO_FATAL_FAILURE(inList.Open(dir.Path()));
  ASSERT_EQ(inList.handle, 1);
  QlnSession::TQlnSession& listed = *inList.session;
  ASSERT_EQ(listed.OpenRelation("auftrag", "", 0, 0x0F, false, true), 1);
  ASSERT_EQ(listed.OpenRelation("kunden", "", 0, 0x0F, false, true), 2);
  QlnSession::SetPrimFile(2);
  EXPECT_EQ(listed.GetFileNo(), 2);
  EXPECT_EQ(QlnSession::ChangeFile(1), 2);
  EXPECT_EQ(listed.TreeSet(), Set({1, 2}));
  // Handles of no session change nothing.
  QlnSession::SetPrimFile(0);
  QlnSession::SetPrimFile(-5);
  QlnSession::SetPrimFile(20 * 256 + 1);
  EXPECT_EQ(listed.GetFileNo(), 1);
  EXPECT_EQ(QlnSession::ChangeFile(20 * 256 + 1), -QlnErr::RelationHandleUsed);
  EXPECT_EQ(QlnSession::ChangeFile(-1), -QlnErr::RelationHandleUsed);
}

}  // namespace
