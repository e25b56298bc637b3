// Calculated columns computed to their fixed point, link columns resolved
// from their texts, relation columns stored in their relation tables, the
// link-text cache and the change listeners of a table in a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"

namespace {

using qlntest::MakeTable;
using qlntest::TColumn;
using QlnDataFile::cfCalculated;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctFloat;
using QlnDataFile::ctInteger;
using QlnDataFile::ctLink;
using QlnDataFile::ctRelation;
using QlnDataFile::ctString;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdxSet;

class TableSession : public qlntest::SessionTest {
 protected:
  TQlnRelation& Rel(uint8_t i) { return *session.GetRelation(i); }

  // The text form of column c in the table's record buffer.
  std::string Text(uint8_t table, uint16_t c) {
    QlnDataFile::TQlnDataFile& f = *Rel(table).DataFile;
    std::string s;
    f.GetAsString(f.RecBuffer.data(), c, s, 255);
    return s;
  }
  double Number(uint8_t table, uint16_t field) {
    QlnVariant::TQlnVariant v;
    Rel(table).GetField(3, field, v);
    return v.AsDouble();
  }
  void SetNumber(uint8_t table, uint16_t field, double value) {
    QlnVariant::TQlnVariant v;
    QlnVariant::QlnVariantSetDoubleValue(v, value);
    ASSERT_EQ(Rel(table).PutField(field, v), 0);
  }
  // A new record: the buffer cleared, the next auto-increment number.
  void NewRecord(uint8_t table) {
    TQlnRelation& r = Rel(table);
    r.DataFile->NewDat();
    r.DataFile->CurRecNo = 0;
    if (r.DataFile->HasAutoInc) {
      ASSERT_EQ(r.SetAutoNum(), 0);
    }
  }
  void Go(uint8_t table, int32_t n) {
    Rel(table).DataFile->CurRecNo = n;
    ASSERT_EQ(Rel(table).ReadDat(), 0);
  }
};

// --- Calculated columns

class Calculated : public TableSession {
 protected:
  static constexpr uint8_t kRechnung = 1;

  // Columns: Menge; Brutto = Netto + 1; Netto = Menge * 2 (listed after
  // the column that reads it).
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "rechnung.dat",
                        {{"Menge", ctInteger, 0},
                         {"Brutto", ctInteger, 0, "Netto + 1", cfCalculated},
                         {"Netto", ctInteger, 0, "Menge * 2", cfCalculated}}),
              0);
    ASSERT_EQ(Open("rechnung"), kRechnung);
  }
  int16_t Compute() { return Rel(kRechnung).BerechneFormeln(nullptr, false); }
  void SetFormula(size_t k, const std::string& text) { Rel(kRechnung).DataFile->CalcList.at(k).Text = text; }
};

TEST_F(Calculated, AColumnThatReadsALaterOneReachesItsFixedPoint) {
  NewRecord(kRechnung);
  SetNumber(kRechnung, 1, 5);
  ASSERT_EQ(Compute(), 0) << Services().LastErrorText;
  // The first pass gives Brutto from the old Netto (1); only the second
  // pass sees Netto = 10.
  EXPECT_EQ(Text(kRechnung, 3), "10");
  EXPECT_EQ(Text(kRechnung, 2), "11");
}

TEST_F(Calculated, ColumnsThatKeepChangingEachOtherStopAfterOnePassPerColumn) {
  SetFormula(0, "Netto + 1");
  SetFormula(1, "Brutto + 1");
  NewRecord(kRechnung);
  ASSERT_EQ(Compute(), 0);
  // Three columns, three passes: (1, 2), (3, 4), (5, 6).
  EXPECT_EQ(Text(kRechnung, 2), "5");
  EXPECT_EQ(Text(kRechnung, 3), "6");
}

TEST_F(Calculated, ReplaceRecordWithRecalcWritesTheComputedColumns) {
  NewRecord(kRechnung);
  SetNumber(kRechnung, 1, 1);
  ASSERT_EQ(Compute(), 0);
  ASSERT_EQ(Rel(kRechnung).AppendRec(true, 0), 0);
  Go(kRechnung, 1);
  const std::vector<uint8_t> old(Rel(kRechnung).DataFile->RecBuffer.begin(),
                                 Rel(kRechnung).DataFile->RecBuffer.begin() + Rel(kRechnung).DataFile->RecordSize);
  SetNumber(kRechnung, 1, 3);
  bool keysChanged = false;
  ASSERT_EQ(Rel(kRechnung).ReplaceRecord(old.data(), keysChanged, true, false, false, 0), 0);
  Rel(kRechnung).DataFile->NewDat();
  Go(kRechnung, 1);
  EXPECT_EQ(Text(kRechnung, 3), "6");
  EXPECT_EQ(Text(kRechnung, 2), "7");
}

TEST_F(Calculated, ErrorsOfTheExpressions) {
  const struct {
    const char* brutto;
    const char* netto;
    int16_t result;
    const char* bruttoAfter;  // what the first column holds afterwards
  } cases[] = {
      {"'abc'", "Menge * 2", 44, "0"},        // a text for a number column
      {"Menge + 1", "'abc'", 44, "5"},        // computed before the error: kept
      {"Menge +* (", "Menge * 2", 25, "0"},   // does not compile: nothing computed
      {"Menge + 1", "Menge * Unbekannt", 25, "0"},  // an unknown name
      {"\x01\xFF'(\x7F", "Menge * 2", 25, "0"},  // damaged bytes from a file
      {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1", "1", 25, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brutto + std::string(" / ") + c.netto);
    SetFormula(0, c.brutto);
    SetFormula(1, c.netto);
    NewRecord(kRechnung);
    SetNumber(kRechnung, 1, 4);
    Services().SetLastError(0, "");
    EXPECT_EQ(Compute(), c.result);
    EXPECT_EQ(Services().LastError, -c.result);
    EXPECT_EQ(Text(kRechnung, 2), c.bruttoAfter);
  }
}

TEST_F(Calculated, ATypeMismatchNamesTheExpressionAsItsSource) {
  SetFormula(1, "'abc'");
  NewRecord(kRechnung);
  EXPECT_EQ(Compute(), 44);
  EXPECT_EQ(Services().LastError, -44);
  EXPECT_EQ(Services().ErrorSource, "'abc'");
}

TEST_F(Calculated, AnOverflowStoresZero) {
  ASSERT_EQ(MakeTable(session, "gross.dat",
                      {{"Basis", ctFloat, 2}, {"Wert", ctFloat, 2, "Basis * Basis * Basis", cfCalculated}}),
            0);
  ASSERT_EQ(Open("gross"), 2);
  NewRecord(2);
  SetNumber(2, 1, 1e200);
  SetNumber(2, 2, 7);
  ASSERT_EQ(Rel(2).BerechneFormeln(nullptr, false), 0) << Services().LastErrorText;
  EXPECT_EQ(Number(2, 2), 0.0);
}

TEST_F(Calculated, ATextColumnTakesATextAndALinkColumnAnId) {
  ASSERT_EQ(MakeTable(session, "ort.dat", {{"Nr", ctAutoInc, 1, "Name"}, {"Name", ctString, 20}}), 0);
  ASSERT_EQ(MakeTable(session, "gruss.dat",
                      {{"Vorname"},
                       {"Gruss", ctString, 30, "'Hallo ' + Vorname", cfCalculated},
                       {"Ort", ctLink, 4, "ort", cfCalculated}}),
            0);
  ASSERT_EQ(Open("ort"), 2);
  ASSERT_EQ(Open("gruss"), 3);
  Rel(3).DataFile->CalcList.at(1).Text = "'Bonn'";
  NewRecord(3);
  ASSERT_EQ(Rel(3).DataFile->SetAsString(Rel(3).DataFile->RecBuffer.data(), 1, "Eva"), 0);
  ASSERT_EQ(Rel(3).BerechneFormeln(nullptr, false), 0) << Services().LastErrorText;
  EXPECT_EQ(Text(3, 2), "Hallo Eva");
  // The link column's text names a record of the linked table, made for it.
  EXPECT_EQ(Text(3, 3), "1");
  ASSERT_EQ(Rel(2).DataFile->RecCount, 1);
  Go(2, 1);
  EXPECT_EQ(Text(2, 2), "Bonn");
}

TEST_F(Calculated, FlaggedColumnsAreSkippedOnRequest) {
  Rel(kRechnung).DataFile->Columns[1].Flags |= TQlnRelation::cfSkipWhenFlagged;
  NewRecord(kRechnung);
  SetNumber(kRechnung, 1, 5);
  ASSERT_EQ(Rel(kRechnung).BerechneFormeln(nullptr, true), 0);
  EXPECT_EQ(Text(kRechnung, 2), "0");
  EXPECT_EQ(Text(kRechnung, 3), "10");
}

TEST_F(Calculated, AForeignRecordBufferIsRefused) {
  const std::vector<uint8_t> other(Rel(kRechnung).DataFile->RecordSize);
  EXPECT_THROW(Rel(kRechnung).BerechneFormeln(other.data(), false), rtl::EAssertionFailed);
}

// A stored expression never acts, even when the caller's run may.
TEST_F(Calculated, AFileBuiltInInsideACalculatedColumnDoesNothing) {
  const std::string source = dir.File("quelle.txt"), target = dir.File("ziel.txt");
  qlntest::WriteHostFile(source, "data");
  const std::string copy = "CopyFile('" + source + "', '" + target + "')";
  SetFormula(1, copy);
  auto& solver = dynamic_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver);
  QlnSolver::ActionScope allow(solver, true);
  NewRecord(kRechnung);
  ASSERT_EQ(Compute(), 0) << Services().LastErrorText;
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(Text(kRechnung, 3), "0");

  // The same expression run by the caller acts.
  std::string code;
  TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(0, code, tables, rtl::AnsiToWide(copy)), 0);
  uint16_t type = 0;
  ASSERT_EQ(solver.Solve(code, type), 0);
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(Calculated, TheTablesTheExpressionsReadAreReadLockedAroundTheComputation) {
  ASSERT_EQ(MakeTable(session, "satz.dat", {{"Faktor", ctInteger, 0}}), 0);
  ASSERT_EQ(Open("satz"), 2);
  NewRecord(2);
  SetNumber(2, 1, 3);
  SetFormula(1, "Menge * satz.Faktor");
  TQlnRelation& r = Rel(kRechnung);
  std::vector<std::string> calls;
  const auto acquire = r.OnAcquireLocks, release = r.OnReleaseLocks;
  int16_t refusal = 0;
  r.OnAcquireLocks = [&](TQlnRltnIdxSet set, bool forWrite) -> int16_t {
    calls.push_back("acquire " + std::to_string(set) + (forWrite ? " write" : " read"));
    return refusal != 0 ? refusal : acquire(set, forWrite);
  };
  r.OnReleaseLocks = [&](TQlnRltnIdxSet set, bool forWrite) {
    calls.push_back("release " + std::to_string(set) + (forWrite ? " write" : " read"));
    return release(set, forWrite);
  };
  NewRecord(kRechnung);
  SetNumber(kRechnung, 1, 5);
  ASSERT_EQ(Compute(), 0) << Services().LastErrorText;
  EXPECT_EQ(Text(kRechnung, 3), "15");
  EXPECT_EQ(Text(kRechnung, 2), "16");
  // The other table only: the own table's lock is the caller's.
  EXPECT_EQ(calls, (std::vector<std::string>{"acquire 4 read", "release 4 read"}));

  // A refused lock is the result; nothing is computed nor released.
  calls.clear();
  refusal = -103;
  NewRecord(kRechnung);
  SetNumber(kRechnung, 1, 1);
  EXPECT_EQ(Compute(), -103);
  EXPECT_EQ(Text(kRechnung, 3), "0");
  EXPECT_EQ(calls, (std::vector<std::string>{"acquire 4 read"}));
}

TEST_F(Calculated, ASwitchOfThePrimaryFileIsAskedFirstAndRestoredAfter) {
  TQlnRelation& r = Rel(kRechnung);
  std::vector<std::string> calls;
  int16_t refusal = 0;
  r.OnSwitchPrimFile = [&](int16_t handle) -> int16_t {
    calls.push_back("switch " + std::to_string(handle));
    return refusal;
  };
  r.OnRestorePrimFile = [&] { calls.push_back("restore"); };
  NewRecord(kRechnung);
  ASSERT_EQ(Compute(), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"switch 1", "restore"}));
  calls.clear();
  refusal = 7;
  EXPECT_EQ(Compute(), -7);
  EXPECT_EQ(calls, (std::vector<std::string>{"switch 1"}));
}

// An exception out of the computation (here out of the lock set) still
// gives back the primary file.
TEST_F(Calculated, AnExceptionRestoresThePrimaryFile) {
  TQlnRelation& r = Rel(kRechnung);
  std::vector<std::string> calls;
  r.OnAcquireLocks = [&](TQlnRltnIdxSet, bool) -> int16_t { throw rtl::EAssertionFailed("lock set"); };
  r.OnSwitchPrimFile = [&](int16_t) -> int16_t {
    calls.push_back("switch");
    return 0;
  };
  r.OnRestorePrimFile = [&] { calls.push_back("restore"); };
  NewRecord(kRechnung);
  EXPECT_THROW(Compute(), rtl::EAssertionFailed);
  EXPECT_EQ(calls, (std::vector<std::string>{"switch", "restore"}));
}

// --- Link columns

// Customers (auto-increment Nr, ID index on the name) and orders with a
// link column to the customer.
class Links : public TableSession {
 protected:
  static constexpr uint8_t kAuftrag = 1, kKunden = 2;
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat", {{"Nr", ctAutoInc, 1, "Name"}, {"Name", ctString, 20}}), 0);
    ASSERT_EQ(MakeTable(session, "auftrag.dat", {{"Text"}, {"Kunde", ctLink, 4, "kunden"}}), 0);
    ASSERT_EQ(Open("auftrag"), kAuftrag);
    ASSERT_EQ(Open("kunden"), kKunden);
  }
  // The link value PutField stores for a text.
  int32_t LinkFor(const std::string& text) {
    QlnDataFile::TOldBriskVariable value(text);
    EXPECT_EQ(Rel(kAuftrag).PutField(2, value, 1), 0);
    return std::stoi(Text(kAuftrag, 2));
  }
  void AppendCustomer(const std::string& name) {
    NewRecord(kKunden);
    ASSERT_EQ(Rel(kKunden).DataFile->SetAsString(Rel(kKunden).DataFile->RecBuffer.data(), 2, name), 0);
    ASSERT_EQ(Rel(kKunden).AppendRec(true, 0), 0);
  }
  std::string LinkString(int32_t value) {
    std::string s = "unchanged";
    Rel(kKunden).DoGetLinkString(value, s);
    return s;
  }
};

TEST_F(Links, ALinkColumnTakesTheRecordOfItsTextAndMakesAMissingOne) {
  AppendCustomer("Meier");
  Go(kKunden, 1);
  NewRecord(kAuftrag);
  EXPECT_EQ(LinkFor("Miller"), 2);  // appended, with the next number
  EXPECT_EQ(Rel(kKunden).DataFile->RecCount, 2);
  EXPECT_EQ(LinkFor("Meier"), 1);  // found
  EXPECT_EQ(LinkFor("Miller"), 2);
  EXPECT_EQ(Rel(kKunden).DataFile->RecCount, 2);
  EXPECT_EQ(LinkFor(""), 0);
  // The customers' current record stays where it was.
  EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, 1);
  EXPECT_EQ(Text(kKunden, 2), "Meier");
  EXPECT_EQ(LinkString(2), "Miller");
}

TEST_F(Links, ALinkToATableThatIsNotOpenStoresNothing) {
  ASSERT_EQ(session.CloseRelation(kKunden, QlnSession::rfmNone), 0);
  session.CheckFiles(1);
  NewRecord(kAuftrag);
  EXPECT_EQ(LinkFor("Miller"), 0);
}

TEST_F(Links, LinkTextsAreTheIdKeysOfTheRecords) {
  for (const char* name : {"Anna", "Bob"}) AppendCustomer(name);
  Go(kKunden, 2);
  EXPECT_EQ(LinkString(1), "Anna");
  EXPECT_EQ(LinkString(2), "Bob");
  EXPECT_EQ(LinkString(0), "");
  EXPECT_EQ(LinkString(99), "");  // no such record: empty, and cached
  std::string s;
  EXPECT_TRUE(Rel(kKunden).GetIDInfo(99, s));
  EXPECT_EQ(Rel(kKunden).DataFile->CurRecNo, 2);
  EXPECT_EQ(Text(kKunden, 2), "Bob");

  // A table without auto-increment column has no link texts.
  Services().SetLastError(0, "");
  Rel(kAuftrag).DoGetLinkString(1, s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(Services().LastError, -98);
}

TEST_F(Links, TheCacheHoldsTheLast50TextsAndIsForgottenWhenARecordIsWritten) {
  for (int i = 1; i <= 51; ++i) AppendCustomer("K" + std::to_string(i));
  for (int i = 1; i <= 51; ++i) EXPECT_EQ(LinkString(i), "K" + std::to_string(i));
  std::string s;
  EXPECT_FALSE(Rel(kKunden).GetIDInfo(1, s));  // the 51st replaced the first
  EXPECT_TRUE(Rel(kKunden).GetIDInfo(2, s));
  EXPECT_EQ(s, "K2");
  EXPECT_TRUE(Rel(kKunden).GetIDInfo(0, s));
  EXPECT_EQ(s, "");

  // A cached text is served without reading: a stale one shows it.
  Rel(kKunden).InsertIDInfo(3, "cached");
  EXPECT_EQ(LinkString(3), "cached");
  AppendCustomer("K52");
  EXPECT_FALSE(Rel(kKunden).GetIDInfo(2, s));
  EXPECT_EQ(LinkString(3), "K3");
}

// An ID index of two columns: the text joins their values with ", ", and
// that text finds the record again.
TEST_F(TableSession, ALinkTextOfTwoColumnsLeadsBackToItsRecord) {
  ASSERT_EQ(MakeTable(session, "person.dat",
                      {{"Nr", ctAutoInc, 1, "Name, Ort"}, {"Name", ctString, 20}, {"Ort", ctString, 20}}),
            0);
  ASSERT_EQ(MakeTable(session, "besuch.dat", {{"Text"}, {"Person", ctLink, 4, "person"}}), 0);
  ASSERT_EQ(Open("besuch"), 1);
  ASSERT_EQ(Open("person"), 2);
  QlnDataFile::TOldBriskVariable value(std::string("Meier,Bonn"));
  NewRecord(1);
  ASSERT_EQ(Rel(1).PutField(2, value, 1), 0);
  ASSERT_EQ(Rel(2).DataFile->RecCount, 1);
  Go(2, 1);
  EXPECT_EQ(Text(2, 2), "Meier");
  EXPECT_EQ(Text(2, 3), "Bonn");
  std::string text;
  Rel(2).DoGetLinkString(1, text);
  EXPECT_EQ(text, "Meier, Bonn");
  EXPECT_EQ(Rel(1).ReplaceLink(2, text), 1);
  EXPECT_EQ(Rel(1).ReplaceLink(2, "Meier,Koeln"), 2);
  EXPECT_EQ(Rel(2).DataFile->RecCount, 2);
}

// --- Relation columns

// Articles with tags: the relation column Tags through "Tags.rel" to the
// tag table (auto-increment Nr, ID index on the word).
class Relations : public TableSession {
 protected:
  static constexpr uint8_t kTag = 1, kArtikel = 2, kTags = 3;
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "artikel.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Tags", ctRelation, 0, "tag"}}), 0);
    ASSERT_EQ(MakeTable(session, "Tags.rel", {{"L1", ctLink, 4, "artikel"}, {"L2", ctLink, 4, "tag"}}), 0);
    ASSERT_EQ(MakeTable(session, "tag.dat", {{"Nr", ctAutoInc, 1, "Wort"}, {"Wort", ctString, 80}}), 0);
    ASSERT_EQ(Open("tag"), kTag);
    ASSERT_EQ(session.OpenRelation("artikel", "", 0, 0x0F, true, true), kArtikel);
    ASSERT_EQ(session.FindRltnIdx("Tags.rel"), kTags);
  }
  void PutTags(const std::string& text) {
    QlnDataFile::TOldBriskVariable value(text);
    ASSERT_EQ(Rel(kArtikel).PutField(2, value, 1), 0);
  }
  // The pairs of the relation table, "own-linked" joined by ",".
  std::string Pairs() {
    std::string all;
    for (int32_t n = 1; n <= Rel(kTags).DataFile->RecCount; ++n) {
      Go(kTags, n);
      all += (all.empty() ? "" : ",") + Text(kTags, 1) + "-" + Text(kTags, 2);
    }
    return all;
  }
  std::string Words() {
    std::string all;
    for (int32_t n = 1; n <= Rel(kTag).DataFile->RecCount; ++n) {
      Go(kTag, n);
      all += (all.empty() ? "" : ",") + Text(kTag, 2);
    }
    return all;
  }
};

TEST_F(Relations, TheItemsOfTheTextAreSplitAndStoredUpToTheFirstEmptyOne) {
  NewRecord(kArtikel);
  PutTags("Anna /Bob/   /Carl");
  EXPECT_EQ(Words(), "Anna,Bob");
  EXPECT_EQ(Pairs(), "1-1,1-2");
  // Without an index over both columns a pair may come twice.
  PutTags(" Bob");
  EXPECT_EQ(Pairs(), "1-1,1-2,1-2");
  EXPECT_EQ(Words(), "Anna,Bob");
}

TEST_F(Relations, AnIndexOverBothColumnsKeepsEachPairOnce) {
  ASSERT_EQ(Rel(kTags).IndexCount, 2);
  ASSERT_EQ(Rel(kTags).CreateIndex("L1, L2", "paare", false, nullptr), 0) << Services().LastErrorText;
  ASSERT_EQ(Rel(kTags).IndexCount, 3);
  NewRecord(kArtikel);
  PutTags("Anna/Bob");
  NewRecord(kArtikel);
  PutTags("Bob/Dora/Anna/Bob");
  EXPECT_EQ(Pairs(), "1-1,1-2,2-2,2-3,2-1");
  EXPECT_EQ(Words(), "Anna,Bob,Dora");
}

TEST_F(Relations, ItemsAreCutTo60Characters) {
  NewRecord(kArtikel);
  PutTags(std::string(70, 'x') + "/y");
  EXPECT_EQ(Words(), std::string(60, 'x') + ",y");
  PutTags(std::string(60, 'x') + "zz");  // the same item
  EXPECT_EQ(Words(), std::string(60, 'x') + ",y");
  EXPECT_EQ(Pairs(), "1-1,1-2,1-1");
}

TEST_F(Relations, RelationTableNamesAndTheRelatedTable) {
  EXPECT_TRUE(Rel(kArtikel).HasRelTable("TAGS.rel"));
  EXPECT_FALSE(Rel(kArtikel).HasRelTable("Tags.dat"));
  EXPECT_FALSE(Rel(kTag).HasRelTable("Tags.rel"));
  QlnTypes::TQlnFieldSpec spec;
  ASSERT_TRUE(Rel(kArtikel).GetFieldSpec(2, spec));
  EXPECT_STREQ(spec.Specification, "tag");

  // A 16-character name: its first 8 characters below level 2.
  for (const auto& [level, expected] : std::vector<std::pair<int16_t, std::string>>{
           {1, "ABCDEFGH.rel"}, {2, "ABCDEFGHIJKLMNOP.rel"}, {3, "ABCDEFGHIJKLMNOP.rel"}}) {
    TQlnRelation r(session.Services.get());
    r.DataFile->Level = level;
    std::string name;
    r.CalcRelTableName("ABCDEFGHIJKLMNOP", name);
    EXPECT_EQ(name, expected);
  }
}

// --- Change listeners

void PlainListener(QlnRelation::TChangeType, int32_t) {}
void OtherListener(QlnRelation::TChangeType, int32_t) {}

TEST_F(TableSession, ListenersAreKeptAndRemovedByTheirCode) {
  ASSERT_EQ(MakeTable(session, "t.dat"), 0);
  ASSERT_EQ(Open("t"), 1);
  TQlnRelation& r = Rel(1);
  int calls = 0;
  const auto counting = [&calls](QlnRelation::TChangeType, int32_t) { ++calls; };
  r.AddListener(PlainListener);
  r.AddListener(counting);
  r.AddListener(OtherListener);
  r.RemoveListener(PlainListener);
  ASSERT_EQ(r.Listeners.size(), 2u);
  r.Listeners[0](QlnRelation::mtEdit, 1);
  EXPECT_EQ(calls, 1);
  r.RemoveListener(counting);
  ASSERT_EQ(r.Listeners.size(), 1u);
  EXPECT_EQ(*r.Listeners[0].target<void (*)(QlnRelation::TChangeType, int32_t)>(), &OtherListener);
  r.RemoveListener(PlainListener);  // not there: nothing removed
  EXPECT_EQ(r.Listeners.size(), 1u);
  // No operation of the engine calls them.
  NewRecord(1);
  ASSERT_EQ(r.AppendRec(true, 0), 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
