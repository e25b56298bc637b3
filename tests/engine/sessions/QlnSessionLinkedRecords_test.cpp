// Linked-record reading (LiesSek, NextRec), link paths, saved session
// states and the field access of the session's expressions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnStack.h"
#include "platform/CodePages.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctLink;
using QlnServices::TQlnRltnIdxSet;

TQlnRltnIdxSet Set(std::initializer_list<int> indexes) {
  TQlnRltnIdxSet set = 0;
  for (int i : indexes) set |= TQlnRltnIdxSet{1} << i;
  return set;
}

// Customers 1..3 (1 "K1", 2 "K2", 3 "K3"); orders with a link to their
// customer: a1, a2 of K1, a3 of K3 and a4, whose customer 99 does not
// exist; payments z1 of K1, z2 and z3 of K3. K2 has neither.
class LinkedRecords : public qlntest::SessionTest {
 protected:
  static constexpr uint8_t kKunden = 1, kAuftrag = 2, kZahlung = 3;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name"}}), 0);
    ASSERT_EQ(MakeTable(session, "auftrag.dat", {{"Text"}, {"Kunde", ctLink, 4, "kunden"}}), 0);
    ASSERT_EQ(MakeTable(session, "zahlung.dat", {{"Text"}, {"Kunde", ctLink, 4, "kunden"}}), 0);
    ASSERT_EQ(Open("kunden"), kKunden);
    ASSERT_EQ(Open("auftrag"), kAuftrag);
    ASSERT_EQ(Open("zahlung"), kZahlung);
    for (const char* name : {"K1", "K2", "K3"}) Append(kKunden, name, 0);
    for (auto [text, customer] : std::vector<std::pair<const char*, int>>{{"a1", 1}, {"a2", 1}, {"a3", 3}, {"a4", 99}})
      Append(kAuftrag, text, customer);
    for (auto [text, customer] : std::vector<std::pair<const char*, int>>{{"z1", 1}, {"z2", 3}, {"z3", 3}})
      Append(kZahlung, text, customer);
  }

  QlnRelation::TQlnRelation& Rel(uint8_t i) { return *session.GetRelation(i); }

  // A record with its text (customers: their name, with the next
  // auto-increment number) and, for orders and payments, the customer.
  void Append(uint8_t table, const std::string& text, int32_t customer) {
    QlnRelation::TQlnRelation& r = Rel(table);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    f.NewDat();
    if (table == kKunden) {
      ASSERT_EQ(r.SetAutoNum(), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, text), 0);
    } else {
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, text), 0);
      ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), 2, customer), 0);
    }
    ASSERT_EQ(r.AppendRec(true, 0), 0) << int(table) << " " << text << ": " << Services().LastErrorText;
  }

  // The text of the record in the table's record buffer.
  std::string Text(uint8_t table) {
    QlnDataFile::TQlnDataFile& f = *Rel(table).DataFile;
    std::string s;
    f.GetAsString(f.RecBuffer.data(), table == kKunden ? 2 : 1, s, 40);
    return s;
  }

  // Positions the table on record n and reads it.
  void Go(uint8_t table, int32_t n) {
    Rel(table).DataFile->CurRecNo = n;
    ASSERT_EQ(Rel(table).ReadDat(), 0);
  }

  // Every combination LiesSek and NextRec give for the current record of
  // start, as "text,text" per combination in chain order (the start left
  // out); the tables found in none in NotFoundSet.
  std::vector<std::string> Combinations(uint8_t start, TQlnRltnIdxSet set) {
    std::vector<std::string> result;
    EXPECT_EQ(session.LiesSek(start, set, true), 0);
    if (session.NotFoundSet != 0) return result;
    const QlnSession::TRelRec& chain = session.RelRec();
    do {
      std::string row;
      for (uint8_t k = 1; k <= chain.Count; ++k) row += (k > 1 ? "," : "") + Text(chain.Entries[k].RltnIdx);
      result.push_back(row);
    } while (session.NextRec(static_cast<uint16_t>(chain.Count + 1)));
    return result;
  }
};

TEST_F(LinkedRecords, LinkColumnsAttachTheirLinkIndexes) {
  // A link column's own index (the first after the system indexes) serves
  // the details of a customer.
  EXPECT_NE(Rel(kAuftrag).DataFile->Column(2).LinkData2, 0);
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  EXPECT_EQ(session.LinkError(), 0);
  EXPECT_EQ(session.TreeSet(), Set({kKunden, kAuftrag, kZahlung}));
  EXPECT_EQ(Rel(kAuftrag).LinkActive, kKunden);
  EXPECT_EQ(Rel(kAuftrag).LinkIndex, Rel(kAuftrag).DataFile->Column(2).LinkData2);
}

TEST_F(LinkedRecords, LiesSekAndNextRecWalkEveryCombination) {
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  const struct {
    int32_t customer;
    TQlnRltnIdxSet set;
    std::vector<std::string> combinations;
    TQlnRltnIdxSet notFound;
  } cases[] = {
      {1, Set({kAuftrag}), {"a1", "a2"}, 0},
      {3, Set({kAuftrag}), {"a3"}, 0},
      {2, Set({kAuftrag}), {}, Set({kAuftrag})},  // a customer without orders
      // Two details of one master: the deeper one varies fastest and
      // starts again at its first record for the next order.
      {1, Set({kAuftrag, kZahlung}), {"a1,z1", "a2,z1"}, 0},
      {3, Set({kAuftrag, kZahlung}), {"a3,z2", "a3,z3"}, 0},
      {2, Set({kAuftrag, kZahlung}), {}, Set({kAuftrag, kZahlung})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customer);
    Go(kKunden, c.customer);
    EXPECT_EQ(Combinations(kKunden, c.set), c.combinations);
    EXPECT_EQ(session.NotFoundSet, c.notFound);
  }
  // A record of the start table, not the chain, is what varies: NextRec
  // never steps the start.
  Go(kKunden, 1);
  ASSERT_EQ(session.LiesSek(kKunden, Set({kAuftrag}), false), 0);
  EXPECT_FALSE(session.NextRec(1));
  EXPECT_FALSE(session.NextRec(0));
}

TEST_F(LinkedRecords, FromTheDetailSideABrokenLinkFindsNoMaster) {
  session.SetFileNo(kAuftrag);
  session.CheckLinkFiles();
  ASSERT_EQ(Rel(kKunden).LinkActive, kAuftrag);
  const struct {
    int32_t order;
    const char* customer;
  } cases[] = {{1, "K1"}, {2, "K1"}, {3, "K3"}, {4, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    Go(kAuftrag, c.order);
    const std::vector<std::string> combinations = Combinations(kAuftrag, Set({kKunden}));
    if (c.customer == nullptr) {
      EXPECT_TRUE(combinations.empty());
      EXPECT_EQ(session.NotFoundSet, Set({kKunden}));
      EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, 0);
      EXPECT_EQ(Text(kKunden), "");  // the record buffer is cleared
    } else {
      EXPECT_EQ(combinations, std::vector<std::string>{c.customer});
    }
  }
}

TEST_F(LinkedRecords, ATableOutsideTheTreeIsWalkedInRecordOrder) {
  // Without a tree the payments have no master: every payment with the
  // orders of the customer.
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  Rel(kZahlung).LinkActive = 0;
  Go(kKunden, 3);
  EXPECT_EQ(Combinations(kKunden, Set({kAuftrag, kZahlung})), (std::vector<std::string>{"a3,z1", "a3,z2", "a3,z3"}));
}

TEST_F(LinkedRecords, AStartWithoutCurrentRecordFindsNothing) {
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  Rel(kKunden).DataFile->CurRecNo = 0;
  EXPECT_EQ(session.LiesSek(kKunden, Set({kAuftrag}), true), 0);
  EXPECT_EQ(session.NotFoundSet, Set({kKunden, kAuftrag}));
  EXPECT_EQ(session.RelRec().Active, 0);
  EXPECT_EQ(session.Fn_Max(Set({kAuftrag})), kKunden);  // the primary without chain
  EXPECT_EQ(session.LiesSek(9, Set({kAuftrag}), true), -QlnErr::RelationHandleUsed);
}

TEST_F(LinkedRecords, ReadLocksThatCannotBeHadLeaveNoLockBehind) {
  win::ManualClock clock{1000};
  win::ScopedClock installed(&clock);
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  ASSERT_GT(other.OpenRelation("zahlung", "", 0, 0x0F, false, true), 0);
  ASSERT_EQ(other.AcquireLocks(Set({1}), true), 0);
  Go(kKunden, 1);
  EXPECT_EQ(session.LiesSek(kKunden, Set({kAuftrag, kZahlung}), false), -QlnErr::TableInUse);
  EXPECT_EQ(Services().ReadLockSet, 0u);  // the tables before it gave theirs back
  EXPECT_EQ(session.RelRec().Active, 0);
  Rel(kZahlung).DecWaiters();  // a refused wait leaves its mark
  ASSERT_EQ(other.ReleaseLocks(Set({1}), true), 0);
  EXPECT_EQ(Combinations(kKunden, Set({kAuftrag, kZahlung})), (std::vector<std::string>{"a1,z1", "a2,z1"}));
  EXPECT_EQ(Services().ReadLockSet, 0u);
}

TEST_F(LinkedRecords, PushFilesAndPopFilesRestorePositions) {
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  const TQlnRltnIdxSet all = Set({kKunden, kAuftrag, kZahlung});
  Go(kKunden, 1);
  ASSERT_EQ(session.LiesSek(kKunden, Set({kAuftrag, kZahlung}), false), 0);
  EXPECT_EQ(session.Fn_Max(Set({kZahlung})), kZahlung);
  session.PushFiles(all);
  Go(kKunden, 3);
  ASSERT_EQ(session.LiesSek(kKunden, Set({kAuftrag}), false), 0);
  EXPECT_EQ(Text(kAuftrag), "a3");
  session.PopFiles(all);
  EXPECT_EQ(session.Services->Stack->GetStackPosition(), 0u);
  EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, 1);
  EXPECT_EQ(Text(kKunden), "K1");
  EXPECT_EQ(Text(kAuftrag), "a1");
  EXPECT_EQ(Text(kZahlung), "z1");
  EXPECT_EQ(session.RelRec().Count, 2);
  // The walk goes on where it was.
  ASSERT_TRUE(session.NextRec(3));
  EXPECT_EQ(Text(kAuftrag) + "," + Text(kZahlung), "a2,z1");

  // The file state: the primary table, the primary index and the chain.
  session.PushFileState();
  session.SetFileNo(kAuftrag);
  session.ClrRelRec();
  Go(kKunden, 2);
  session.PopFileState();
  EXPECT_EQ(session.GetFileNo(), kKunden);
  EXPECT_EQ(Text(kKunden), "K1");
  EXPECT_EQ(session.RelRec().Active, 1);

  // Access state of every table but one.
  session.SaveAccess(kKunden);
  Rel(kAuftrag).DataFile->CurRecNo = 4;
  Rel(kAuftrag).LinkActive = 0;
  Rel(kKunden).DataFile->CurRecNo = 3;
  session.RestoreAccess(kKunden);
  EXPECT_EQ(Rel(kAuftrag).DataFile->CurRecNo, 2);
  EXPECT_EQ(Rel(kAuftrag).LinkActive, kKunden);
  EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, 3);  // the excepted one
  EXPECT_EQ(session.Services->Stack->GetStackPosition(), 0u);
}

TEST_F(LinkedRecords, ClosingATableOfTheChainEndsIt) {
  session.SetFileNo(kKunden);
  session.CheckLinkFiles();
  Go(kKunden, 1);
  ASSERT_EQ(session.LiesSek(kKunden, Set({kAuftrag}), false), 0);
  ASSERT_EQ(session.RelRec().Active, 1);
  EXPECT_EQ(session.CloseFiles(Set({kAuftrag})), 0);
  EXPECT_EQ(session.RelRec().Active, 0);
  EXPECT_FALSE(session.NextRec(2));
}

TEST_F(LinkedRecords, GetChainFollowsLinkColumns) {
  const QlnSession::TLinkChainEntry chain[] = {{kAuftrag, 2}, {kKunden, 2}};
  EXPECT_TRUE(session.TestChain(chain, 1));
  EXPECT_FALSE(session.TestChain(chain, 2));
  const struct {
    int32_t order;
    int32_t customerRecNo;
    const char* name;
  } cases[] = {{3, 3, "K3"}, {4, 0, ""}};  // a broken link reads an empty record
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    Go(kAuftrag, c.order);
    Go(kKunden, 2);
    uint8_t final = 0;
    uint16_t field = 0;
    QlnRelation::TKeyBuffer key{};
    int16_t result = -1;
    session.GetChain(chain, 1, final, field, key, result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(final, kKunden);
    EXPECT_EQ(field, 2);
    EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, c.customerRecNo);
    EXPECT_EQ(Text(kKunden), c.name);
    Rel(kKunden).Pop();
    EXPECT_EQ(Text(kKunden), "K2");
  }
  // A step to a table without auto-increment column.
  const QlnSession::TLinkChainEntry wrong[] = {{kAuftrag, 2}, {kZahlung, 1}};
  uint8_t final = 9;
  uint16_t field = 0;
  QlnRelation::TKeyBuffer key{};
  int16_t result = 0;
  session.GetChain(wrong, 1, final, field, key, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(final, 0);
  EXPECT_EQ(session.Services->Stack->GetStackPosition(), 0u);
}

TEST_F(LinkedRecords, AStaticLinkAttachesThroughAMatchingIndex) {
  // Notes name their customer by number, without link column; a static
  // link and an index over that number make them details of the customer.
  ASSERT_EQ(MakeTable(session, "notiz.dat", {{"Text"}, {"KNr", QlnDataFile::ctInteger, 4}}), 0);
  constexpr uint8_t kNotiz = 4;
  ASSERT_EQ(Open("notiz"), kNotiz);
  QlnDataFile::TQlnDataFile& f = *Rel(kNotiz).DataFile;
  for (auto [text, customer] : std::vector<std::pair<const char*, int>>{{"n1", 3}, {"n2", 1}, {"n3", 3}}) {
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, text), 0);
    ASSERT_EQ(f.SetInteger(f.RecBuffer.data(), 2, false, customer), 0);
    ASSERT_EQ(Rel(kNotiz).AppendRec(true, 0), 0);
  }
  session.SetFileNo(kKunden);
  ASSERT_EQ(session.SetStatLink("$kunden.Nr = $notiz[KNr]", false), 0);
  session.CheckLinkFiles();
  EXPECT_EQ(Rel(kNotiz).LinkActive, 0);  // no index over KNr yet
  ASSERT_EQ(Rel(kNotiz).CreateIndex("KNr", "knr", false, nullptr), 0);
  session.CheckLinkFiles();
  ASSERT_EQ(Rel(kNotiz).LinkActive, kKunden);
  EXPECT_EQ(Rel(kNotiz).LinkIndex, Rel(kNotiz).FindIndex("KNr"));
  Go(kKunden, 3);
  EXPECT_EQ(Combinations(kKunden, Set({kNotiz})), (std::vector<std::string>{"n1", "n3"}));
  Go(kKunden, 2);
  EXPECT_TRUE(Combinations(kKunden, Set({kNotiz})).empty());
  EXPECT_EQ(session.NotFoundSet, Set({kNotiz}));
}

// Expressions over the session's tables, evaluated by its solver.
class SessionExpressions : public LinkedRecords {
 protected:
  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }
  // Compiles and runs text for the orders; the result's text.
  std::string Run(const std::string& text, bool actions = false) {
    std::string code;
    TQlnRltnIdxSet tables = 0;
    EXPECT_EQ(Services().Coder->Transform(kAuftrag, code, tables, rtl::AnsiToWide(text)), 0) << text;
    Solver().AllowActions = actions;
    uint16_t type = 0;
    EXPECT_EQ(Solver().Solve(code, type), 0) << text << ": " << Services().LastErrorText;
    return QlnVariant::QlnVariantGetLongStringValue(Solver().Result);
  }
};

TEST_F(SessionExpressions, AColumnAndALinkedColumnAreRead) {
  Go(kAuftrag, 3);
  Go(kKunden, 1);
  EXPECT_EQ(Run("Text"), "a3");
  EXPECT_EQ(Run("Kunde.Name"), "K3");
  EXPECT_EQ(Run("Text + '/' + Kunde.Name"), "a3/K3");
  EXPECT_EQ(Text(kKunden), "K1");  // the link path's table is back where it was
  EXPECT_EQ(session.Services->Stack->GetStackPosition(), 0u);
}

TEST_F(SessionExpressions, AssignmentsWriteTheRecordBufferAndTheLinkedRecord) {
  Go(kAuftrag, 1);
  Run("Text := 'neu'", true);
  EXPECT_EQ(Text(kAuftrag), "neu");
  // Without action permission nothing is written.
  Run("Text := 'nein'");
  EXPECT_EQ(Text(kAuftrag), "neu");

  // The linked record is written to the table at once.
  Go(kKunden, 2);
  Run("Kunde.Name := 'Meier'", true);
  EXPECT_EQ(Text(kKunden), "K2");  // the customers' position stays
  Go(kKunden, 1);
  EXPECT_EQ(Text(kKunden), "Meier");
  EXPECT_EQ(Run("Kunde.Name"), "Meier");
}

TEST_F(SessionExpressions, AMemoValueIsCopiedIntoAMemoColumn) {
  ASSERT_EQ(MakeTable(session, "brief.dat", {{"Text"}, {"Inhalt", QlnDataFile::ctMemo, 1}}), 0);
  ASSERT_EQ(MakeTable(session, "kopie.dat", {{"Inhalt", QlnDataFile::ctMemo, 1}}), 0);
  ASSERT_EQ(Open("brief"), 4);
  ASSERT_EQ(Open("kopie"), 5);
  QlnRelation::TQlnRelation& brief = Rel(4);
  brief.DataFile->NewDat();
  ASSERT_EQ(brief.WriteMemoString(nullptr, 2, "Sehr geehrte Damen und Herren"), 0);
  ASSERT_EQ(brief.AppendRec(true, 0), 0);
  Go(4, 1);
  Rel(5).DataFile->NewDat();
  Run("kopie.Inhalt := brief.Inhalt", true);
  std::string text;
  ASSERT_EQ(Rel(5).ReadMemoString(nullptr, 1, text, 1000, false), 0);
  EXPECT_EQ(text, "Sehr geehrte Damen und Herren");
  // The copy lives in the target's own memo file.
  int32_t copy = 0;
  Rel(5).DataFile->GetBlockIdx(Rel(5).DataFile->RecBuffer.data(), 1, copy);
  EXPECT_NE(copy, 0);
  EXPECT_TRUE(session.FieldAcceptsType(5, 1, QlnDataFile::ctMemo));
  EXPECT_FALSE(session.FieldAcceptsType(5, 1, 18));  // a text is no memo
}

TEST_F(SessionExpressions, FieldAccessOfNoTableOrNoField) {
  QlnVariant::TQlnVariant v;
  bool isNull = true;
  EXPECT_EQ(session.GetField(9, 1, 3, v, isNull), 58);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(session.GetField(kAuftrag, 99, 3, v, isNull), 14);
  EXPECT_EQ(session.PutField(9, 1, v), 58);
  EXPECT_EQ(session.PutField(kAuftrag, 99, v), 14);
  EXPECT_EQ(session.PutLinkedField(9, 1, v, 1), 58);
  // Column types and the values they take.
  EXPECT_TRUE(session.FieldAcceptsType(kAuftrag, 1, 18));
  EXPECT_TRUE(session.FieldAcceptsType(kAuftrag, 1, -1));
}

}  // namespace

namespace {

// Firms named by their ID index (index 1: Name) and orders linked to them.
class LinkKeyTexts : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "firma.dat", {{"Nr", ctAutoInc, 1, "Name"}, {"Name"}}), 0);
    ASSERT_EQ(MakeTable(session, "bestell.dat", {{"Text"}, {"Firma", ctLink, 4, "firma"}}), 0);
    ASSERT_EQ(Open("firma"), 1);
    ASSERT_EQ(Open("bestell"), 2);
    QlnRelation::TQlnRelation& firms = *session.GetRelation(1);
    for (const char* name : {"Alpha", "Beta"}) {
      QlnDataFile::TQlnDataFile& f = *firms.DataFile;
      f.NewDat();
      ASSERT_EQ(firms.SetAutoNum(), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, name), 0);
      ASSERT_EQ(firms.AppendRec(true, 0), 0) << Services().LastErrorText;
    }
  }
  // StringToIndex of Text for the link index of the orders: its code and
  // the linked value in the key.
  std::pair<int16_t, int32_t> Key(const std::string& Text) {
    QlnRelation::TQlnRelation& orders = *session.GetRelation(2);
    const uint8_t slot = orders.DataFile->Column(2).LinkData2;
    EXPECT_NE(slot, 0);
    EXPECT_TRUE(orders.CheckIndexOpen(slot, false));
    Qln00::TIndexInfo key{};
    const int16_t r =
        Qln00::StringToIndex(orders, orders.IndexFiles[slot]->Header.Vector, Text, Qln00::FirstKeyMode, ',', key);
    int32_t value = 0;
    std::memcpy(&value, key.data() + 4, 4);
    return {r, value};
  }
  int32_t LinkedValue(const std::string& Text) {
    const auto [r, value] = Key(Text);
    EXPECT_EQ(r, 0) << Text;
    return value;
  }
};

TEST_F(LinkKeyTexts, ALinkPartGivenAsTextIsLookedUpInTheLinkedTable) {
  EXPECT_EQ(LinkedValue("Beta"), 2);
  EXPECT_EQ(LinkedValue("Alpha"), 1);
  EXPECT_EQ(LinkedValue("2"), 2);       // a number is the linked value itself
  // A text that names no firm stays a text, which no link value reads.
  EXPECT_NE(Key("Gamma").first, 0);
  EXPECT_NE(Key("Alph").first, 0);  // only an equal key names a record
  // The firms' position stays where it was.
  QlnRelation::TQlnRelation& firms = *session.GetRelation(1);
  firms.DataFile->CurRecNo = 1;
  ASSERT_EQ(firms.ReadDat(), 0);
  EXPECT_EQ(LinkedValue("Beta"), 2);
  EXPECT_EQ(firms.DataFile->CurRecNo, 1);
  EXPECT_EQ(firms.AutoNr(), 1);
}

}  // namespace
