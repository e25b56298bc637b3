// Navigation of a relation: stepping by record number, by marks and through
// an index, within ranges and filters; values taken from the current key;
// indexes found or made for a vector; marks inserted in index order.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "OpenTable.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnMarks.h"
#include "platform/RtlExceptions.h"
#include "foundation/QlnServices.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

// Records 1..6: Smith 10, Snow 20, Adams 30, Smyth 40, Brown 50, Smith 60.
class NavTable : public testing::Test {
 protected:
  NavTable() : table(dir, {{"Name", ctString, 10}, {"Num", ctInteger}}) {
    const char* names[] = {"Smith", "Snow", "Adams", "Smyth", "Brown", "Smith"};
    for (int i = 0; i < 6; ++i) table.Append({names[i], std::to_string(10 * (i + 1))});
  }
  TQlnRelation& rel() { return *table.rel; }
  // A user index "<name>.ind" on the definition, chosen for access.
  void UseIndex(const std::string& definition, const std::string& name) {
    ASSERT_EQ(rel().CreateIndex(definition, name, false, nullptr), 0);
    rel().SetAccess(name + ".ind");
    ASSERT_EQ(rel().AccessKind, QlnRelation::IndexZgr);
  }
  // Every record number from the first to the end of the range.
  std::vector<int32_t> Walk(bool forward = true) {
    std::vector<int32_t> v;
    int16_t code = 0;
    int32_t n = rel().ErsteRecNr(forward, code);
    while (code == 0) {
      v.push_back(n);
      rel().DataFile->CurRecNo = n;
      n = rel().NaechsteRecNr(forward, code);
      if (code != 0) {
        EXPECT_EQ(n, v.back());  // the position stays
      }
    }
    last = code;
    // The walk that gathers a whole range at once gives what the steps gave.
    if (forward && rel().AccessKind == QlnRelation::IndexZgr) {
      std::vector<int32_t> gathered{-1};
      EXPECT_EQ(rel().RangeRecNrs(gathered), 0);
      EXPECT_EQ(V(gathered.begin() + 1, gathered.end()), v);
    }
    return v;
  }
  using V = std::vector<int32_t>;

  qlntest::TempDir dir;
  qlntest::OpenTable table;
  int16_t last = 0;
};

TEST_F(NavTable, ByRecordNumberWithinBounds) {
  rel().SetAccess("NUMMER");
  EXPECT_EQ(rel().AccessKind, QlnRelation::NummerZgr);
  EXPECT_EQ(Walk(), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(last, 1);
  EXPECT_EQ(Walk(false), (V{6, 5, 4, 3, 2, 1}));
  ASSERT_EQ(rel().SetFirstInd("5"), 0);
  int16_t code = 0;
  EXPECT_EQ(rel().ErsteRecNr(true, code), 5);
  EXPECT_EQ(code, 0);
  rel().DataFile->CurRecNo = 5;
  EXPECT_EQ(rel().NaechsteRecNr(false, code), 5);
  EXPECT_EQ(code, 1);
  rel().SetFilter("", "");  // not index access: the range goes
  EXPECT_EQ(rel().RangeStart, nullptr);
  ASSERT_EQ(rel().SetFirstInd("2"), 0);
  ASSERT_EQ(rel().SetLastInd("4"), 0);
  EXPECT_EQ(Walk(), (V{2, 3, 4}));
  EXPECT_EQ(Walk(false), (V{4, 3, 2}));
  // Bounds beyond the table are cut to its records.
  ASSERT_EQ(rel().SetLastInd("99"), 0);
  EXPECT_EQ(Walk(false), (V{6, 5, 4, 3, 2}));
  ASSERT_EQ(rel().SetFirstInd("9"), 0);
  EXPECT_EQ(Walk(), V{});
  EXPECT_EQ(last, 1);
}

TEST_F(NavTable, ByMarks) {
  rel().SetAccess("markierung");
  EXPECT_EQ(rel().AccessKind, QlnRelation::MarkZgr);
  int16_t code = 0;
  rel().DataFile->CurRecNo = 2;
  EXPECT_EQ(rel().ErsteRecNr(true, code), 2);  // no marks: the current record
  EXPECT_EQ(code, 19);
  for (int32_t n : {4, 1, 6}) ASSERT_EQ(QlnMarks::SetMark(rel().Marks, n), 0);
  EXPECT_EQ(Walk(), (V{4, 1, 6}));
  EXPECT_EQ(last, 19);
  EXPECT_EQ(Walk(false), (V{6, 1, 4}));
  EXPECT_FALSE(rel().Empty());
  rel().KillMark();
  EXPECT_TRUE(rel().Empty());
}

TEST_F(NavTable, ThroughAnIndexAndItsRanges) {
  UseIndex("Name", "byname");
  EXPECT_EQ(Walk(), (V{3, 5, 1, 6, 4, 2}));  // equal names by record number
  EXPECT_EQ(Walk(false), (V{2, 4, 6, 1, 5, 3}));

  // A prefix range of strings: Smith and Smyth, not Snow.
  ASSERT_EQ(rel().SetBothInd(u"Sm"), 0);
  EXPECT_EQ(Walk(), (V{1, 6, 4}));
  const QlnRelation::TKeyBuffer atEnd = rel().KeyBuffer;
  int16_t code = 0;
  rel().NaechsteRecNr(true, code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(rel().KeyBuffer, atEnd);  // unchanged at the range's end
  EXPECT_EQ(Walk(false), (V{4, 6, 1}));

  struct Case {
    const char* First;
    const char* Last;
    V Forward;
  };
  const Case cases[] = {
      {"B", "Sn", {5, 1, 6, 4}},       // the end lies between keys: one step back
      {"C", "Z", {1, 6, 4, 2}},        // the end beyond the greatest key
      {"Smith", "Smith", {1, 6}},      // both bounds on equal keys
      {"Adams", "Brown", {3, 5}},
      {"X", "Y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " .. " + c.Last);
    rel().SetFilter(c.First, c.Last);
    EXPECT_EQ(Walk(), c.Forward);
    V backward(c.Forward.rbegin(), c.Forward.rend());
    EXPECT_EQ(Walk(false), backward);
    EXPECT_EQ(rel().Empty(), c.Forward.empty());
  }
  // A start bound only.
  rel().ClrFilter();
  ASSERT_EQ(rel().SetFirstInd("Smyth"), 0);
  EXPECT_EQ(Walk(), (V{4, 2}));
  // An unknown name keeps the access kind but clears the range.
  rel().SetAccess("nothing.ind");
  EXPECT_EQ(rel().AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(rel().RangeStart, nullptr);
}

// A walk of an index range that its receiver leaves by an exception
// gives its read lock back.
TEST_F(NavTable, AWalkLeftByAnExceptionReleasesItsLock) {
  UseIndex("Name", "byname");
  Qln00::TIndexFile& file = *rel().IndexFiles[rel().CurIndex];
  ASSERT_EQ(rel().LockFile->ReadCount, 0);
  int runs = 0;
  EXPECT_THROW(file.WalkRange(nullptr, nullptr,
                              [&](const uint8_t*, int) {
                                ++runs;
                                EXPECT_EQ(rel().LockFile->ReadCount, 1);
                                throw std::bad_alloc();
                              }),
               std::bad_alloc);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(rel().LockFile->ReadCount, 0);
  EXPECT_EQ(Walk(), (V{3, 5, 1, 6, 4, 2}));
}

TEST_F(NavTable, RangesOfADescendingAndATwoPartIndex) {
  UseIndex("-Name", "down");
  ASSERT_EQ(rel().SetBothInd(u"Sm"), 0);
  EXPECT_EQ(Walk(), (V{4, 1, 6}));
  UseIndex("Name, -Num", "twopart");
  ASSERT_EQ(rel().AppendBothInd(u"Smith", u"60"), 0);  // a number part: one value
  EXPECT_EQ(Walk(), (V{6}));
  rel().ClrFilter();
  ASSERT_EQ(rel().AppendFirstInd("Smith", "60"), 0);
  ASSERT_EQ(rel().AppendLastInd("Smyth", ""), 0);
  EXPECT_EQ(Walk(), (V{6, 1, 4}));
}

TEST_F(NavTable, ValuesFromTheCurrentKey) {
  UseIndex("Name, Num", "both");
  int16_t code = 0;
  const int32_t first = rel().ErsteRecNr(true, code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(first, 3);
  rel().DataFile->NewDat();  // the record buffer holds nothing
  TOldBriskVariable value;
  uint16_t type = 0;
  EXPECT_EQ(rel().GetField(0, 1, value, type), 0);  // from the key
  EXPECT_EQ(type, 1);
  EXPECT_EQ(value.Str(), "Adams");
  EXPECT_EQ(rel().GetField(0, 2, value, type), 0);
  EXPECT_EQ(type, 3);
  double number = 0;
  std::memcpy(&number, &value, sizeof number);
  EXPECT_EQ(number, 30.0);
  EXPECT_EQ(rel().GetField(3, 1, value, type), 0);  // mode 3 reads the record
  EXPECT_EQ(value.Str(), "");

  // A shortened string part is not the whole value.
  UseIndex("Name:3", "short");
  rel().ErsteRecNr(true, code);
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(rel().GetFromIndex(1, &value, type));
  EXPECT_EQ(rel().GetField(0, 1, value, type), -1);  // from the record
  rel().SetAccess(std::string(TQlnRelation::NumStr));
  EXPECT_FALSE(rel().GetFromIndex(1, &value, type));
}

TEST_F(NavTable, IndexesFoundOrMadeForAVector) {
  ASSERT_EQ(rel().CreateIndex("Name, Num", "both", false, nullptr), 0);
  TIndexVector name{}, nameNum{}, num{};
  ASSERT_EQ(Qln00::CheckIV(rel(), "Name", name), 0);
  ASSERT_EQ(Qln00::CheckIV(rel(), "Name, Num", nameNum), 0);
  ASSERT_EQ(Qln00::CheckIV(rel(), "Num", num), 0);
  const int16_t both = rel().GetIndexNo("both.ind");
  ASSERT_GT(both, 0);
  EXPECT_EQ(rel().IndexNummer(name, false, false), both);  // the index begins with it
  EXPECT_EQ(rel().IndexNummer(name, true, false), -1);
  EXPECT_EQ(rel().IndexNummer(nameNum, true, false), both);
  EXPECT_EQ(rel().IndexNummer(num, false, false), -1);

  const int16_t count = static_cast<int16_t>(rel().IndexCount);
  const int16_t made = rel().IndexNummer(num, false, true);
  ASSERT_EQ(made, count + 1);
  EXPECT_NE(rel().IndexNames[static_cast<size_t>(made)].find(".$$$"), std::string::npos);
  EXPECT_EQ(rel().IndexNummer(num, true, false), made);
  rel().AccessKind = QlnRelation::IndexZgr;
  rel().CurIndex = static_cast<uint8_t>(made);
  EXPECT_EQ(Walk(), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rel().LockFile->WriteCount, 0);
}

TEST(RelationNavigation, NoTemporaryIndexOnALargerTable) {
  qlntest::TempDir dir;
  qlntest::OpenTable table(dir, {{"Num", ctInteger}}, true);
  TQlnRelation& rel = *table.rel;
  ASSERT_EQ(rel.WaitWrite(), 0);
  auto& f = *rel.DataFile;
  for (int32_t n = 1; n <= 1001; ++n) {
    f.NewDat();
    f.SetInteger(f.RecBuffer.data(), 1, false, n);
    ASSERT_EQ(f.WriteRec(n), 0);
  }
  f.RecCount = 1001;
  rel.RecordCountChanged();
  ASSERT_EQ(rel.EndWrite(), 0);
  TIndexVector num{};
  ASSERT_EQ(Qln00::CheckIV(rel, "Num", num), 0);
  const uint16_t count = rel.IndexCount;
  EXPECT_EQ(rel.IndexNummer(num, false, true), -1);
  EXPECT_EQ(rel.IndexCount, count);
}

// Ranges over many leaves of an index whose runs of equal values cross
// leaf boundaries, ascending and descending: the walk that gathers a range
// at once against the steps and against the values.
TEST(RelationNavigation, RangesAcrossManyLeaves) {
  qlntest::TempDir dir;
  qlntest::OpenTable table(dir, {{"Num", ctInteger}}, true);
  TQlnRelation& rel = *table.rel;
  constexpr int32_t kRecords = 6000;
  const auto value = [](int32_t n) { return (n * 37) % 60; };  // each value 100 times
  ASSERT_EQ(rel.WaitWrite(), 0);
  auto& f = *rel.DataFile;
  for (int32_t n = 1; n <= kRecords; ++n) {
    f.NewDat();
    f.SetInteger(f.RecBuffer.data(), 1, false, value(n));
    ASSERT_EQ(f.WriteRec(n), 0);
  }
  f.RecCount = kRecords;
  rel.RecordCountChanged();
  ASSERT_EQ(rel.EndWrite(), 0);
  struct Case {
    const char* first;
    const char* last;
    int32_t low, high;  // the values in the range
  };
  const Case cases[] = {
      {"", "", 0, 59}, {"17", "17", 17, 17}, {"5", "31", 5, 31}, {"0", "0", 0, 0},
      {"59", "59", 59, 59}, {"40", "99", 40, 59}, {"61", "70", 1, 0}, {"-5", "2", 0, 2},
  };
  for (const char* definition : {"Num", "-Num"}) {
    const bool descending = definition[0] == '-';
    const std::string name = descending ? "down" : "up";
    ASSERT_EQ(rel.CreateIndex(definition, name, false, nullptr), 0);
    rel.SetAccess(name + ".ind");
    ASSERT_EQ(rel.AccessKind, QlnRelation::IndexZgr);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << definition << " " << c.first << " .. " << c.last);
      rel.ClrFilter();
      if (*c.first != 0) {
        ASSERT_EQ(rel.SetFirstInd(descending ? c.last : c.first), 0);
        ASSERT_EQ(rel.SetLastInd(descending ? c.first : c.last), 0);
      }
      std::vector<int32_t> stepped;
      int16_t code = 0;
      for (int32_t n = rel.ErsteRecNr(true, code); code == 0; n = rel.NaechsteRecNr(true, code)) {
        rel.DataFile->CurRecNo = n;
        stepped.push_back(n);
      }
      ASSERT_EQ(code, 1);
      std::vector<int32_t> gathered;
      ASSERT_EQ(rel.RangeRecNrs(gathered), 0);
      EXPECT_EQ(gathered, stepped);
      // Each value of the range, its records by number, in the index's order.
      std::vector<int32_t> expected;
      for (int32_t v = descending ? c.high : c.low; descending ? v >= c.low : v <= c.high; v += descending ? -1 : 1)
        for (int32_t n = 1; n <= kRecords; ++n)
          if (value(n) == v) expected.push_back(n);
      EXPECT_EQ(gathered, expected);
    }
  }
}

TEST_F(NavTable, MarksInsertedInIndexOrder) {
  UseIndex("Name", "byname");
  const uint8_t slot = rel().CurIndex;
  rel().SetAccess(std::string(TQlnRelation::NumStr));
  rel().DataFile->CurRecNo = 2;
  QlnMarks::MarkList list;
  EXPECT_EQ(rel().InsertRecordIntoMarkList(1, list, slot), 0);  // into an empty list
  EXPECT_EQ(rel().InsertRecordIntoMarkList(2, list, slot), 0);  // after every key
  EXPECT_EQ(rel().InsertRecordIntoMarkList(3, list, slot), 0);  // before every key
  EXPECT_EQ(rel().InsertRecordIntoMarkList(6, list, slot), 0);  // after the equal name
  EXPECT_EQ(rel().InsertRecordIntoMarkList(5, list, slot), 0);
  EXPECT_EQ(rel().InsertRecordIntoMarkList(4, list, slot), 0);
  std::vector<int32_t> order;
  for (const QlnMarks::TMarkItem* i = list.First; i != nullptr; i = i->Next) order.push_back(i->RecNo);
  EXPECT_EQ(order, (V{3, 5, 1, 6, 4, 2}));
  // The access and the current record are as before.
  EXPECT_EQ(rel().AccessKind, QlnRelation::NummerZgr);
  std::string name;
  rel().DataFile->GetAsString(rel().DataFile->RecBuffer.data(), 1, name, 255);
  EXPECT_EQ(name, "Snow");
  EXPECT_EQ(rel().InsertRecordIntoMarkList(9, list, 14), -1);  // no such index
  EXPECT_EQ(rel().LockFile->ReadCount, 0);
  QlnMarks::DeleteMarks(list);
}

TEST(RelationNavigation, TheIdIndexKeyBackIntoARecord) {
  qlntest::TempDir dir;
  qlntest::OpenTable table(dir, {{"Id", ctAutoInc, 0, 0, "Id"}, {"Name", ctString, 10}}, false, "Id", true);
  TQlnRelation& rel = *table.rel;
  ASSERT_GE(rel.IndexCount, 1);
  auto& f = *rel.DataFile;
  for (const char* name : {"x", "y"}) {
    f.NewDat();
    f.SetAsString(f.RecBuffer.data(), 2, name);
    ASSERT_EQ(rel.SetAutoNum(), 0);
    ASSERT_EQ(rel.AppendRec(true, 0), 0);
  }
  // The field specification names the unique ID index.
  QlnTypes::TQlnFieldSpec spec;
  ASSERT_TRUE(rel.GetFieldSpec(1, spec));
  EXPECT_EQ(spec.Flags & cfNullable, cfNullable);
  EXPECT_EQ(rel.GetFileSize(), 2);

  QlnRelation::TKeyBuffer key{};
  ASSERT_EQ(rel.IndexFiles[1]->Letzter_Index(key), 0);
  std::vector<uint8_t> rec(f.RecordSize, 0xEE);
  rel.IndexToDat(key, rec.data());
  int32_t id = 0;
  ASSERT_EQ(f.GetRecordId(rec.data(), id), 4);
  EXPECT_EQ(id, rel.AutoLinkNummer(2));
  std::string name = "?";
  f.GetAsString(rec.data(), 2, name, 255);
  EXPECT_EQ(name, "");  // not part of the key: cleared
}

TEST_F(NavTable, AnotherSessionDeletesTheCurrentRecord) {
  UseIndex("Name", "byname");
  QlnServices::TQlnServices services(2);
  qlntest::UseDirectory(services, dir.Path(), 8, "other");
  TQlnRelation other(&services);
  other.DataFile->SetFileName(dir.File("t.dat"));
  other.OpenMode = 0x0F;
  ASSERT_EQ(other.Open(), 0);
  int16_t code = 0;
  const int32_t adams = rel().ErsteRecNr(true, code);
  ASSERT_EQ(adams, 3);
  rel().DataFile->CurRecNo = adams;
  // The other session deletes Adams; the last record (Smith) moves to 3.
  other.DataFile->CurRecNo = 3;
  ASSERT_EQ(other.ReadRec(3), 0);
  bool notAdvanced = false;
  ASSERT_EQ(other.DelRec(true, true, 0, notAdvanced), 0);
  EXPECT_EQ(rel().CheckUpdate(), 1);
  // The position goes to the next key: Brown.
  EXPECT_EQ(rel().DataFile->CurRecNo, 5);
  EXPECT_EQ(qlntest::RecordName(rel(), 5), "Brown");
  EXPECT_EQ(Walk(), (V{5, 1, 3, 4, 2}));
  EXPECT_EQ(other.Close(), 0);
}

TEST(RelationNavigation, AnEmptyIndexUnderRecords) {
  qlntest::TempDir dir;
  qlntest::OpenTable table(dir, {{"Name", ctString, 10}});
  TQlnRelation& rel = *table.rel;
  ASSERT_EQ(rel.CreateIndex("Name", "n", false, nullptr), 0);
  table.Append({"a"});  // written without its key
  rel.SetAccess("n.ind");
  ASSERT_EQ(rel.AccessKind, QlnRelation::IndexZgr);
  int16_t code = 0;
  rel.ErsteRecNr(true, code);
  EXPECT_EQ(code, 1);
  std::vector<int32_t> gathered;
  EXPECT_EQ(rel.RangeRecNrs(gathered), 0);
  EXPECT_TRUE(gathered.empty());
  // The search for a range bound hands on the index's own answer.
  ASSERT_EQ(rel.SetFirstInd("a"), 0);
  rel.ErsteRecNr(true, code);
  EXPECT_EQ(code, -1);
}

TEST_F(NavTable, SortedAccessIsNotServedHere) {
  rel().AccessKind = QlnRelation::SortZgr;
  int16_t code = 0;
  EXPECT_THROW(rel().ErsteRecNr(true, code), rtl::EAssertionFailed);
  EXPECT_THROW(rel().NaechsteRecNr(true, code), rtl::EAssertionFailed);
}

}  // namespace
