// Search conditions over a session's tables: column values, NULL and memo
// forms, the key ranges a check narrows an index to, the automatic index
// choice and Link over the primary table alone.
#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnDate.h"
#include "platform/CodePages.h"
#include "tables/Qln00.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::cfNullable;
using QlnRelation::ZugriffsArt;

// 100 people: Name "N000".."N099", Age = number mod 10, Active for odd
// numbers, Born = day number 740000 + number, Price = number / 7 (a value
// with more digits than a short number text), Bonus nullable (null for
// numbers divisible by 3, else number mod 2), Notes a memo for number 5.
class Conditions : public qlntest::SessionTest {
 protected:
  static constexpr int16_t kHdl = 1;
  static constexpr int kCount = 100;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "leute.dat",
                        {{"Name", QlnDataFile::ctString, 20},
                         {"Age", QlnDataFile::ctInteger, 4},
                         {"Active", QlnDataFile::ctBoolean, 1},
                         {"Born", QlnDataFile::ctDate, 4},
                         {"Price", QlnDataFile::ctFloat, 8},
                         {"Bonus", QlnDataFile::ctFloat, 8, "", cfNullable},
                         {"Notes", QlnDataFile::ctMemo, 1}}),
              0);
    ASSERT_EQ(Open("leute"), kHdl);
    QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    for (int i = 0; i < kCount; ++i) {
      f.NewDat();
      uint8_t* rec = f.RecBuffer.data();
      char name[8];
      std::snprintf(name, sizeof name, "N%03d", i);
      ASSERT_EQ(f.SetAsString(rec, 1, name), 0);
      ASSERT_EQ(f.SetAsString(rec, 2, std::to_string(i % 10)), 0);
      ASSERT_EQ(f.SetAsString(rec, 3, i % 2 == 1 ? "Ja" : "Nein"), 0);
      std::string day;
      QlnDate::DatumToString(QlnDate::TageInDatum(740000 + i), day);
      ASSERT_EQ(f.SetAsString(rec, 4, day), 0);
      Put(rec, 5, i / 7.0);
      if (i % 3 != 0) Put(rec, 6, i % 2);
      if (i == 5) {
        ASSERT_EQ(Rel().WriteMemoString(nullptr, 7, "first line\r\nsecond line with Zebra\r\nlast"), 0);
      }
      ASSERT_EQ(Rel().AppendRec(true, 0), 0) << Services().LastErrorText;
    }
    for (auto [definition, name] : {std::pair{"Name", "byname"}, {"-Age", "byage"}, {"Age, Name", "agename"},
                                    {"Active", "byactive"}, {"Born", "byday"}, {"Price", "byprice"}})
      ASSERT_EQ(Rel().CreateIndex(definition, name, false, nullptr), 0) << name;
    session.SetFileNo(kHdl);
  }

  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(kHdl); }
  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  void Put(uint8_t* rec, uint16_t column, double x) {
    ASSERT_TRUE(Rel().SetRecordField(rec, column, 0, &x, QlnRelation::gfDouble));
  }

  std::string Compile(const std::string& text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    EXPECT_EQ(Services().Coder->Transform(kHdl, code, tables, rtl::AnsiToWide(text)), 0)
        << text << ": " << Services().LastErrorText;
    return code;
  }

  // Reads record n and tests the condition on it in mode 3.
  bool Holds(int32_t n, const std::string& text, int16_t expectedError = 0) {
    Rel().DataFile->CurRecNo = n;
    EXPECT_EQ(Rel().ReadDat(), 0);
    int16_t e = -99;
    uint16_t h = 0;
    const bool r = Solver().X_Passt(Compile(text), 3, {}, e, h);
    EXPECT_EQ(e, expectedError) << text;
    return r;
  }

  // The automatic index choice for the condition under the access named
  // access: the records the chosen range holds (the whole table without
  // a choice), the rating, and the index chosen.
  struct TChoice {
    int visited = 0;
    uint16_t priority = 0;
    uint8_t index = 0;
  };
  TChoice Choose(const std::string& access, const std::string& text) {
    Rel().SetAccess(access);
    const std::string code = Compile(text);
    uint8_t savedIndex = 0;
    ZugriffsArt savedAccess = QlnRelation::NummerZgr;
    Rel().CheckIndexAutomatik(code, savedIndex, savedAccess);
    TChoice c;
    if (Solver().SetIndexRanges) {
      c.priority = Solver().GetPriority();
      c.index = Rel().CurIndex;
    }
    int16_t step = 0;
    for (int32_t n = Rel().ErsteRecNr(true, step); step == 0; n = Rel().NaechsteRecNr(true, step)) {
      Rel().DataFile->CurRecNo = n;
      ++c.visited;
    }
    Rel().ClearIndexAutomatik(savedIndex, savedAccess);
    EXPECT_FALSE(Solver().SetIndexRanges);
    EXPECT_EQ(Rel().CurIndex, savedIndex);
    EXPECT_EQ(Rel().AccessKind, savedAccess);
    EXPECT_FALSE(Rel().RangeStart || Rel().RangeEnd);
    return c;
  }
  uint8_t Slot(const std::string& name) { return static_cast<uint8_t>(Rel().GetIndexNo(name + ".ind")); }
};

TEST_F(Conditions, TokenCodeOfAComparisonOverAColumn) {
  ASSERT_EQ(MakeTable(session, "konto.dat", {{"Text"}, {"Nr", QlnDataFile::ctInteger, 4},
                                              {"Amount", QlnDataFile::ctFloat, 8}}),
            0);
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("konto"), 1);  // relation 1; Amount is its column 3
  EXPECT_EQ(Compile("Amount * 2 > 100"), std::string("\xB9\x01\x03\x00\x2A\x43\x02\x85\x43\x64", 10));
}

TEST_F(Conditions, ColumnValuesNullAndMemos) {
  EXPECT_TRUE(Holds(3, "Name = 'N002'"));
  EXPECT_FALSE(Holds(3, "Name = NULL"));
  EXPECT_FALSE(Holds(3, "Name <> NULL"));
  EXPECT_TRUE(Holds(3, "Age * 2 > 3"));
  EXPECT_TRUE(Holds(3, "Born = 740002"));
  // A bare nullable number is true when it holds a value, 0 included; a
  // bare number without null flag when it is not 0.
  EXPECT_FALSE(Holds(1, "Bonus"));  // number 0: null
  EXPECT_TRUE(Holds(2, "Bonus"));   // number 1: 1
  EXPECT_TRUE(Holds(3, "Bonus"));   // number 2: 0, but a value
  EXPECT_FALSE(Holds(1, "Age"));    // 0
  EXPECT_TRUE(Holds(2, "Age"));
  // A bare memo is true when it holds a text.
  EXPECT_TRUE(Holds(6, "Notes"));
  EXPECT_FALSE(Holds(5, "Notes"));
  // has and like look at each line of the memo.
  EXPECT_TRUE(Holds(6, "Notes has 'Zebra'"));
  EXPECT_FALSE(Holds(6, "Notes has 'Giraffe'"));
  EXPECT_TRUE(Holds(6, "Notes like 'second*'"));
  EXPECT_FALSE(Holds(6, "Notes like 'line*'"));
  EXPECT_TRUE(Holds(6, "Notes in ['x', '*Zebra']"));
  EXPECT_FALSE(Holds(6, "Notes in ['x', 'Zebra']"));
  EXPECT_FALSE(Holds(5, "Notes has 'Zebra'"));
  EXPECT_FALSE(Holds(6, "Notes = 'first line'", 49));
  EXPECT_FALSE(Holds(6, "Notes in [1]", 44));
  // Two memos have no order: not satisfied, no error.
  EXPECT_FALSE(Holds(6, "Notes = Notes"));
  EXPECT_FALSE(Holds(6, "Notes < 1", 44));
}

TEST_F(Conditions, KeyRangesOfComparisonsCountedByTheRecordsTheyHold) {
  const struct {
    const char* access;
    const char* text;
    int visited;
    uint16_t priority;
    const char* index;  // the index chosen; "" none
  } cases[] = {
      {"byname.ind", "Name = 'N050'", 1, 4, "byname"},
      {"byname.ind", "Name like 'N05*'", 10, 3, "byname"},
      {"byname.ind", "Name similar 'Nabc'", 100, 3, "byname"},  // every name starts with N
      {"byname.ind", "Name von 'N010' bis 'N019'", 10, 2, "byname"},
      {"byname.ind", "Name > 'N090'", 10, 1, "byname"},   // the bound itself is in the range
      {"byname.ind", "Name < 'N010'", 11, 1, "byname"},
      {"byname.ind", "Name > 'N090', Name < 'N095'", 6, 1, "byname"},
      {"byname.ind", "Name <> 'N050'", 100, 0, ""},
      {"byname.ind", "Name like '*5'", 100, 0, ""},       // no prefix
      {"byname.ind", "Name in ['N050']", 100, 0, ""},
      {"byname.ind", "(Name = 'N050')", 100, 0, ""},     // inside parentheses
      {"byname.ind", "~(Name = 'N050')", 100, 0, ""},
      {"byname.ind", "Name = 'N050' \\ Age > 3", 100, 0, ""},  // or clears the range
      {"byname.ind", "Age > 3, Name = 'N050'", 1, 4, "byname"},
      {"byage.ind", "Age = 3", 10, 4, "byage"},
      {"byage.ind", "Age > 7", 30, 1, "byage"},           // a descending first part
      {"byage.ind", "Age < 2", 30, 1, "byage"},
      {"byage.ind", "Age von 2 bis 4", 30, 2, "byage"},
      {"agename.ind", "Age = 4, Name > 'N050'", 5, 5, "agename"},  // a second key part
      {"agename.ind", "Age = 4, Name = 'N044'", 1, 8, "agename"},
      {"agename.ind", "Age > 4, Name = 'N044'", 60, 1, "agename"},  // only after an equality
      {"byactive.ind", "Active = 1", 50, 4, "byactive"},  // Ja and Nein
      {"byactive.ind", "Active = 0", 50, 4, "byactive"},
      {"byday.ind", "Born >= 740090", 10, 1, "byday"},     // date texts
      {"byprice.ind", "Price > 10", 30, 1, "byprice"},
      {"byprice.ind", "Price = 50 / 7", 100, 0, ""},     // no exact short text
      // Record-number access: every index is tried, the best one chosen.
      {"Nummer", "Age = 4, Name = 'N044'", 1, 8, "agename"},
      {"Nummer", "Name like 'N0*', Age = 4", 10, 4, "byage"},
      {"Nummer", "Bonus > 0", 100, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.access) + ": " + c.text);
    const TChoice choice = Choose(c.access, c.text);
    EXPECT_EQ(choice.visited, c.visited);
    EXPECT_EQ(choice.priority, c.priority);
    EXPECT_EQ(choice.index, *c.index ? Slot(c.index) : 0);
  }
}

// Key bounds of columns whose values a short number text or an 8-bit text
// cannot always name: no internal error, and a range never loses a record.
TEST_F(Conditions, KeyBoundsOfWideIntegerGuidAndWideTextColumns) {
  ASSERT_EQ(MakeTable(session, "codes.dat",
                      {{"Small", QlnDataFile::ctSmallInt, 2},
                       {"Big", QlnDataFile::ctInt64, 0},
                       {"G", QlnDataFile::ctGuid, 0},
                       {"W", QlnDataFile::ctWideString, 10}}),
            0);
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("codes"), 1);
  QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
  for (int i = 0; i < 20; ++i) {
    f.NewDat();
    uint8_t* rec = f.RecBuffer.data();
    char guid[40];
    std::snprintf(guid, sizeof guid, "{00000000-0000-0000-0000-0000000000%02d}", i);
    ASSERT_EQ(f.SetAsString(rec, 1, std::to_string(i * 1000)), 0);
    ASSERT_EQ(f.SetAsString(rec, 2, std::to_string(10000000000LL + i)), 0);
    ASSERT_EQ(f.SetAsString(rec, 3, guid), 0);
    ASSERT_EQ(f.SetAsString(rec, 4, "w" + std::to_string(100 + i)), 0);
    ASSERT_EQ(Rel().AppendRec(true, 0), 0) << Services().LastErrorText;
  }
  for (auto [definition, name] : {std::pair{"Small", "bysmall"}, {"Big", "bybig"}, {"G", "byguid"}, {"W", "byw"}})
    ASSERT_EQ(Rel().CreateIndex(definition, name, false, nullptr), 0) << name;
  session.SetFileNo(kHdl);
  const struct {
    const char* access;
    const char* text;
    int visited;
    uint16_t priority;
  } cases[] = {
      {"bysmall.ind", "Small < 40000", 20, 1},  // a bound beyond the column's values is held to them
      {"bysmall.ind", "Small > -40000", 20, 1},
      {"bysmall.ind", "Small von 2000 bis 4000", 3, 2},
      {"bybig.ind", "Big >= 10000000010", 10, 1},
      {"bybig.ind", "Big = 10000000005", 1, 4},
      {"byguid.ind", "G = '{00000000-0000-0000-0000-000000000007}'", 1, 4},
      {"byguid.ind", "G = 7", 20, 0},  // a type error: no range
      {"byw.ind", "W = 'w105'", 1, 4},
      {"byw.ind", "W like 'w10*'", 20, 0},  // no prefix range for wide texts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.access) + ": " + c.text);
    const TChoice choice = Choose(c.access, c.text);
    EXPECT_EQ(choice.visited, c.visited);
    EXPECT_EQ(choice.priority, c.priority);
  }
}

TEST_F(Conditions, ExpressionIndexesTakePartInTheChoice) {
  // The choice tries every index, an expression index too: it serves no
  // column's bounds, so a column index wins where it can, and a condition
  // on the expression alone reads the whole table, under the expression
  // index as under number access, and finds the same record.
  ASSERT_EQ(Rel().CreateIndex("(Upper(Name))", "upper", false, nullptr), 0) << Services().LastErrorText;
  const TChoice byColumn = Choose("Nummer", "Name = 'N010'");
  EXPECT_EQ(byColumn.index, Slot("byname"));
  EXPECT_EQ(byColumn.priority, 4);
  EXPECT_EQ(byColumn.visited, 1);
  for (const char* access : {"Nummer", "upper.ind"}) {
    SCOPED_TRACE(access);
    const TChoice byExpression = Choose(access, "Upper(Name) = 'N010'");
    EXPECT_EQ(byExpression.priority, 0);
    EXPECT_EQ(byExpression.visited, kCount);
  }
  EXPECT_TRUE(Holds(11, "Upper(Name) = 'N010'"));
  EXPECT_FALSE(Holds(12, "Upper(Name) = 'N010'"));
}

TEST_F(Conditions, NoChoiceUnderMarkAccessOrWithARangeSet) {
  Rel().SetAccess("byname.ind");
  ASSERT_EQ(Rel().SetFirstInd("N090"), 0);
  uint8_t savedIndex = 0;
  ZugriffsArt savedAccess = QlnRelation::NummerZgr;
  Rel().CheckIndexAutomatik(Compile("Name = 'N010'"), savedIndex, savedAccess);
  EXPECT_FALSE(Solver().SetIndexRanges);
  int16_t code = 0;
  EXPECT_EQ(Rel().ErsteRecNr(true, code), 91);  // the caller's range stays
  Rel().ClrFilter();
  Rel().SetAccess("Markierung");
  Rel().CheckIndexAutomatik(Compile("Name = 'N010'"), savedIndex, savedAccess);
  EXPECT_FALSE(Solver().SetIndexRanges);
  EXPECT_EQ(Rel().AccessKind, QlnRelation::MarkZgr);
}

TEST_F(Conditions, CheckIndexAccessTakesTheFirstIndexThatDecides) {
  EXPECT_TRUE(Rel().CheckIndexAccess(Compile("1 = 2")));
  EXPECT_EQ(Rel().AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(Rel().CurIndex, 1);
  EXPECT_FALSE(Rel().CheckIndexAccess(Compile("Name = 'N001'")));  // undecided under every index
  EXPECT_EQ(Rel().AccessKind, QlnRelation::NummerZgr);
}

TEST_F(Conditions, LinkOverThePrimaryTableAloneWalksTheChosenRange) {
  Rel().SetAccess("byname.ind");
  Rel().DataFile->CurRecNo = 7;
  ASSERT_EQ(Rel().ReadDat(), 0);
  const auto run = [&](const std::string& text) {
    uint16_t type = 0;
    EXPECT_EQ(Solver().Solve(Compile(text), type), 0) << text << ": " << Services().LastErrorText;
    return Solver().Result.AsDouble();
  };
  EXPECT_EQ(run("Link(Name = 'N050')"), 1);
  EXPECT_EQ(run("Link(Name = 'X')"), 0);
  EXPECT_EQ(run("Link(Price = 50 / 7)"), 1);  // found without a range
  EXPECT_EQ(run("Link(Bonus > 0, Age = 9)"), 1);
  EXPECT_EQ(run("1 + Link(Age = 9) * 2"), 3);
  // Position, access and range are as before.
  EXPECT_EQ(Rel().DataFile->CurRecNo, 7);
  EXPECT_EQ(Rel().CurIndex, Slot("byname"));
  EXPECT_EQ(Rel().AccessKind, QlnRelation::IndexZgr);
  EXPECT_FALSE(Rel().RangeStart || Rel().RangeEnd);
  EXPECT_FALSE(Solver().SetIndexRanges);
  // Outside mode 3 a set function is not computable now.
  int32_t pos = 1;
  QlnVariant::TQlnVariant v;
  uint16_t h = 0;
  EXPECT_EQ(Solver().CalcExpression(Compile("Link(Name = 'N050')"), pos, 0, {}, v, h), -1);
}

}  // namespace
