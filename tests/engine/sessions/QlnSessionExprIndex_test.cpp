// Expression indexes on tables of a session: definitions, keys kept in step
// with the records, navigation, key texts, finding an index by its
// expression, sorting marks by an expression, and stored expressions that
// never act outside themselves.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "tables/Qln00.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctFloat;
using QlnDataFile::ctMemo;
using QlnDataFile::ctString;
using QlnRelation::TKeyBuffer;
using QlnRelation::TQlnRelation;

// x in fixed-point notation: with 4 decimals the way IndFormel writes
// numbers, with 10 to store an amount exactly enough.
std::string Fixed(double x, int decimals) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, decimals).ptr;
  return std::string(digits, end);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class ExprIndex : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "artikel.dat", {{"Name", ctString, 20}, {"Amount", ctFloat, 8}, {"Note", ctMemo, 10}}),
              0);
    ASSERT_EQ(MakeTable(session, "kunden.dat", {{"Name", ctString, 20}}), 0);
    ASSERT_EQ(Open("artikel"), 1);
    ASSERT_EQ(Open("kunden"), 2);
    for (const auto& [name, amount] : std::vector<std::pair<std::string, double>>{
             {"pear", 3.5}, {"Apple", -1.25}, {"fig", 10}, {"anise", 0}, {"Banana", 2.75}})
      Append(name, amount);
  }
  TQlnRelation& Rel() { return *session.GetRelation(1); }
  QlnDataFile::TQlnDataFile& File() { return *Rel().DataFile; }
  // The record numbers of a mark list in its order.
  static std::vector<int32_t> Order(const QlnMarks::MarkList& List) {
    std::vector<int32_t> o;
    for (const QlnMarks::TMarkItem* m = List.First; m != nullptr; m = m->Next) o.push_back(m->RecNo);
    return o;
  }

  void SetRecord(const std::string& name, double amount) {
    ASSERT_EQ(File().SetAsString(File().RecBuffer.data(), 1, name), 0);
    ASSERT_EQ(File().SetAsString(File().RecBuffer.data(), 2, Fixed(amount, 10)), 0);
  }
  void Append(const std::string& name, double amount) {
    File().NewDat();
    SetRecord(name, amount);
    ASSERT_EQ(Rel().AppendRec(true, 0), 0) << Services().LastErrorText;
  }
  void Replace(int32_t recNo, const std::string& name, double amount) {
    File().CurRecNo = recNo;
    ASSERT_EQ(Rel().ReadDat(), 0);
    const std::vector<uint8_t> old = File().RecBuffer;
    SetRecord(name, amount);
    bool keysChanged = false;
    ASSERT_EQ(Rel().ReplaceRecord(old.data(), keysChanged, false, true, true, 0), 0) << Services().LastErrorText;
  }
  void Delete(int32_t recNo) {
    File().CurRecNo = recNo;
    bool notAdvanced = false;
    ASSERT_EQ(Rel().DelRec(true, true, 0, notAdvanced), 0) << Services().LastErrorText;
  }
  std::string Name(int32_t recNo) {
    EXPECT_EQ(Rel().ReadRec(recNo), 0);
    std::string s;
    File().GetAsString(File().RecBuffer.data(), 1, s, 255);
    return s;
  }
  double Amount(int32_t recNo) {
    EXPECT_EQ(Rel().ReadRec(recNo), 0);
    std::string s;
    File().GetAsString(File().RecBuffer.data(), 2, s, 255);
    for (char& c : s)
      if (c == ',') c = '.';
    return std::stod(s);
  }
  int16_t Slot(const std::string& name) { return Rel().GetIndexNo(name); }

  // Walks index slot from its first key: each key's record number and
  // IndFormel text.
  std::vector<std::pair<int32_t, std::string>> Walk(int16_t slot) {
    std::vector<std::pair<int32_t, std::string>> keys;
    Qln00::TIndexFile& index = *Rel().IndexFiles[static_cast<size_t>(slot)];
    TKeyBuffer key{};
    for (int16_t r = index.Erster_Index(key); r == 0; r = index.Naechster_Index(key)) {
      std::string text;
      Rel().IndFormel(static_cast<uint8_t>(slot), key, text);
      keys.emplace_back(Qln00::KeyRecNo(key), text);
    }
    return keys;
  }
  // Every record has exactly one key in both expression indexes, holding
  // its own value, and the keys come in the expressions' order.
  void ExpectKeysAgreeWithRecords() {
    const int32_t count = File().RecCount;
    const auto doubled = Walk(Slot("doubled.ind"));
    const auto upper = Walk(Slot("upper.ind"));
    ASSERT_EQ(static_cast<int32_t>(doubled.size()), count);
    ASSERT_EQ(static_cast<int32_t>(upper.size()), count);
    std::vector<bool> seenD(count + 1), seenU(count + 1);
    for (size_t i = 0; i < doubled.size(); ++i) {
      const auto& [recNo, text] = doubled[i];
      ASSERT_TRUE(recNo >= 1 && recNo <= count && !seenD[recNo]) << recNo;
      seenD[recNo] = true;
      EXPECT_EQ(text, Fixed(Amount(recNo) * 2, 4)) << "record " << recNo;
      if (i > 0) {
        EXPECT_LE(Amount(doubled[i - 1].first), Amount(recNo));
      }
    }
    for (size_t i = 0; i < upper.size(); ++i) {
      const auto& [recNo, text] = upper[i];
      ASSERT_TRUE(recNo >= 1 && recNo <= count && !seenU[recNo]) << recNo;
      seenU[recNo] = true;
      EXPECT_EQ(text, Upper(Name(recNo))) << "record " << recNo;
      if (i > 0) {
        EXPECT_LE(upper[i - 1].second, text);
      }
    }
  }
  void CreateBothIndexes() {
    ASSERT_EQ(Rel().CreateIndex("(Amount * 2)", "doubled", false, nullptr), 0) << Services().LastErrorText;
    ASSERT_EQ(Rel().CreateIndex("(Upper(Name))", "upper", false, nullptr), 0) << Services().LastErrorText;
  }
  // The record numbers in the order of the current access and range.
  std::vector<std::string> Visit() {
    std::vector<std::string> names;
    int16_t code = 0;
    for (int32_t r = Rel().ErsteRecNr(true, code); code == 0; r = Rel().NaechsteRecNr(true, code)) {
      names.push_back(Name(r));
      File().CurRecNo = r;
    }
    return names;
  }
};

TEST_F(ExprIndex, DefinitionsGiveTheVectorAndTheirTextBack) {
  const struct {
    const char* definition;
    uint16_t size;
    uint8_t kind;
    const char* text;
    const char* withSizes;
  } cases[] = {
      {"(Upper(Name))", 256, ctString, "Upper(Name)", "(Upper(Name)):255"},
      {" ( Upper(Name) ) : 10 ", 11, ctString, "Upper(Name)", "(Upper(Name)):10"},
      {"(Amount * 2)", 8, ctFloat, "Amount * 2", "(Amount * 2):8"},
      {"(Amount * 2):20", 8, ctFloat, "Amount * 2", "(Amount * 2):8"},  // a number keeps its size
      {"(Name + Str(Amount))", 256, ctString, "Name + Str(Amount)", "(Name + Str(Amount)):255"},
      {"(Length(Name) > 3)", 8, ctFloat, "Length(Name) > 3", "(Length(Name) > 3):8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    QlnDataFile::TIndexVector v{};
    ASSERT_EQ(Qln00::CheckIV(Rel(), c.definition, v), 0) << Services().LastErrorText;
    const Qln00::TIndexPart p = Qln00::GetPart(v, 0);
    EXPECT_EQ(p.FieldNo, Qln00::fnExpression);
    EXPECT_EQ(p.Size, c.size);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(Qln00::GetPart(v, 1).FieldNo, 0);
    EXPECT_EQ(Qln00::ExpressionText(v), c.text);
    EXPECT_EQ(v[10], std::string(c.text).size());
    uint16_t keySize = 0;
    Qln00::CalcIndSize(v, keySize);
    EXPECT_EQ(keySize, 4 + c.size);
    EXPECT_TRUE(Qln00::IV_Okay(Rel(), v));
    EXPECT_EQ(Qln00::IndDefStr(Rel(), v, true, false), c.withSizes);
    QlnDataFile::TIndexVector again{};
    ASSERT_EQ(Qln00::CheckIV(Rel(), c.withSizes, again), 0);
    EXPECT_EQ(again, v);
  }
}

TEST_F(ExprIndex, DefinitionsThatAreRefused) {
  const struct {
    const char* definition;
    int16_t error;
  } cases[] = {
      {"()", 41},
      {"(Name) + 1", 14},                                 // more than an expression and a length
      {"(Name):x", 14},
      {"(kunden.Name)", 36},                              // another table
      {"(Upper(Name) + 'abcdefghijklmnopqrstuvwx')", 60},  // 40 characters
      {"(NULL)", 44},                                     // neither a text nor a number
      {"(Nothing)", 50},                                  // the coder's error
      {"(Name + 1)", 44},                                 // the trial evaluation's error
      {"(Name):256", 11},
      {"kunden.Name", 36},                                // a part of another table
      {"Amount, $kunden.Name", 36},
      {"nirgends.Name", 14},                              // no open table of that name
      {"artikel.Nothing", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    Services().ErrorPos = 0;
    const std::vector<uint8_t> record = File().RecBuffer;
    QlnDataFile::TIndexVector v{};
    v.fill(7);
    EXPECT_EQ(Qln00::CheckIV(Rel(), c.definition, v), -c.error);
    EXPECT_EQ(Services().LastError, -c.error) << Services().LastErrorText;
    EXPECT_EQ(v, QlnDataFile::TIndexVector{});
    EXPECT_EQ(File().RecBuffer, record);
  }
  // A part may name its own table.
  QlnDataFile::TIndexVector own{}, plain{};
  EXPECT_EQ(Qln00::CheckIV(Rel(), "artikel.Name, -$artikel.Amount", own), 0) << Services().LastErrorText;
  EXPECT_EQ(Qln00::CheckIV(Rel(), "Name, -Amount", plain), 0);
  EXPECT_EQ(own, plain);
  // A text of 39 characters is still taken.
  QlnDataFile::TIndexVector v{};
  EXPECT_EQ(Qln00::CheckIV(Rel(), "(Upper(Name) + 'abcdefghijklmnopqrstuvw')", v), 0);
  EXPECT_EQ(v[10], 39);
}

// Stored vectors come from files: only a text or number part of its size
// whose text gives a value of its kind for the table fits.
TEST_F(ExprIndex, StoredExpressionVectorsThatFit) {
  const struct {
    uint16_t size;
    uint8_t kind;
    const char* text;
    bool fits;
  } cases[] = {
      {8, ctFloat, "Amount * 2", true},
      {21, ctString, "Upper(Name)", true},
      {6, ctFloat, "Amount * 2", false},  // the float size of level 1
      {8, QlnDataFile::ctDateTime, "Amount", false},
      {0, ctString, "Name", false},
      {8, ctFloat, "", false},
      {8, ctFloat, "Amount *", false},
      {21, ctString, "Amount * 2", false},  // a number as a text part
      {21, ctString, "kunden.Name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QlnDataFile::TIndexVector v{};
    Qln00::SetPart(v, 0, {Qln00::fnExpression, c.size, c.kind});
    v[10] = static_cast<uint8_t>(std::string(c.text).size());
    std::memcpy(v.data() + 11, c.text, v[10]);
    EXPECT_EQ(Qln00::IV_Okay(Rel(), v), c.fits);
  }
}

TEST_F(ExprIndex, KeysFollowAppendsReplacesAndDeletes) {
  CreateBothIndexes();
  ExpectKeysAgreeWithRecords();
  Append("Cherry", -7.5);
  Append("date", 100.125);
  ExpectKeysAgreeWithRecords();
  Replace(1, "Zucchini", 1.5);  // both keys change
  Replace(3, "FIG", 10);         // the upper key stays, the record changes
  Replace(2, "Apple", 50);       // only the number key changes
  ExpectKeysAgreeWithRecords();
  Delete(1);                     // the last record moves into its place
  Delete(File().RecCount);
  Delete(2);
  ExpectKeysAgreeWithRecords();
  EXPECT_EQ(File().RecCount, 4);
  // Reopened, the indexes are found again and still agree.
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("artikel"), 1);
  ExpectKeysAgreeWithRecords();
  Append("elder", -0.5);
  ExpectKeysAgreeWithRecords();
}

// A key of the record's number: the record that moves into a deleted
// one's place gets the key of its new number, not its old key with the
// new number beside it.
TEST_F(ExprIndex, AKeyOfTheRecordNumberFollowsTheMovedRecord) {
  ASSERT_EQ(Rel().CreateIndex("(RecNo(artikel))", "numbered", false, nullptr), 0) << Services().LastErrorText;
  Delete(2);  // the fifth record moves to 2
  Delete(1);  // the fourth record moves to 1
  const auto keys = Walk(Slot("numbered.ind"));
  ASSERT_EQ(keys.size(), 3u);
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto recNo = static_cast<int32_t>(i + 1);
    EXPECT_EQ(keys[i].first, recNo);
    EXPECT_EQ(keys[i].second, Fixed(recNo, 4));
  }
}

TEST_F(ExprIndex, RebuildInPlaceGivesTheSameKeys) {
  CreateBothIndexes();
  const auto before = Walk(Slot("upper.ind"));
  ASSERT_EQ(Rel().RegenIndex(nullptr), 0) << Services().LastErrorText;
  EXPECT_EQ(Walk(Slot("upper.ind")), before);
  ExpectKeysAgreeWithRecords();
}

TEST_F(ExprIndex, NavigationAndRangesThroughAnExpressionIndex) {
  CreateBothIndexes();
  Rel().SetAccess("upper.ind");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"anise", "Apple", "Banana", "fig", "pear"}));
  // Every text that begins with "A", whatever its case.
  ASSERT_EQ(Rel().SetBothInd(u"a"), 0);
  EXPECT_EQ(Visit(), (std::vector<std::string>{"anise", "Apple"}));
  Rel().SetFilter("B", "FZ");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"Banana", "fig"}));
  Rel().SetAccess("doubled.ind");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"Apple", "anise", "Banana", "pear", "fig"}));
  // Bounds of a number index are expressions of their own.
  Rel().SetFilter("0", "2 * 3");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"anise", "Banana"}));
  ASSERT_EQ(Rel().SetBothInd(u"20"), 0);
  EXPECT_EQ(Visit(), (std::vector<std::string>{"fig"}));
  int16_t code = 0;
  EXPECT_EQ(Name(Rel().ErsteRecNr(false, code)), "fig");
  // A bound that is no expression of the table is refused; the bound is
  // cleared.
  EXPECT_NE(Rel().SetFirstInd("Nothing"), 0);
  EXPECT_EQ(*Rel().RangeStart, TKeyBuffer{});
}

TEST_F(ExprIndex, KeyTextsOfNumbersHaveFourDecimals) {
  ASSERT_EQ(Rel().CreateIndex("(Amount / 3)", "third", false, nullptr), 0);
  ASSERT_EQ(Rel().CreateIndex("(Upper(Name)):4", "short", false, nullptr), 0);
  Replace(1, "pear", -2.5 * 3);
  Replace(2, "Apple", 1);
  Replace(3, "fig", 1234567.891 * 3);
  Replace(4, "anise", -0.000001);
  const struct {
    int32_t recNo;
    const char* third;
    const char* shortText;
  } cases[] = {
      {1, "-2.5000", "PEAR"},
      {2, "0.3333", "APPL"},
      {3, "1234567.8910", "FIG"},
      {4, "-0.0000", "ANIS"},
      {5, "0.9167", "BANA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recNo);
    ASSERT_EQ(Rel().ReadRec(c.recNo), 0);
    std::string text;
    Rel().IndString(static_cast<uint8_t>(Slot("third.ind")), text);
    EXPECT_EQ(text, c.third);
    Rel().IndString(static_cast<uint8_t>(Slot("short.ind")), text);
    EXPECT_EQ(text, c.shortText);
  }
  // Zero has no sign; a key of no expression index has no text.
  TKeyBuffer key{};
  std::string text = "x";
  Rel().IndFormel(static_cast<uint8_t>(Slot("third.ind")), key, text);
  EXPECT_EQ(text, "0.0000");
  ASSERT_EQ(Rel().CreateIndex("Name, Amount", "plain", false, nullptr), 0);
  Rel().IndFormel(static_cast<uint8_t>(Slot("plain.ind")), key, text);
  EXPECT_EQ(text, "");
  // A field index's text is its columns'.
  ASSERT_EQ(Rel().ReadRec(2), 0);
  std::string amount;
  File().GetAsString(File().RecBuffer.data(), 2, amount, 255);
  Rel().IndString(static_cast<uint8_t>(Slot("plain.ind")), text);
  EXPECT_EQ(text, "Apple, " + amount.substr(amount.find_first_not_of(' ')));
}

// A level-1 table keeps numbers as 6-byte reals: the key part and its text
// follow.
TEST_F(ExprIndex, ALevelOneTableKeysNumbersAsSixByteReals) {
  {
    TQlnRelation r(session.Services.get());
    r.DataFile->SetFileName(dir.File("alt.dat"));
    r.DataFile->Level = 1;
    ASSERT_EQ(r.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(r.DataFile->AddColumn("Amount", ctFloat, 8, 0, ""), 0);
    ASSERT_EQ(r.NewFile(), 0);
  }
  ASSERT_EQ(Open("alt"), 3);
  TQlnRelation& old = *session.GetRelation(3);
  QlnDataFile::TQlnDataFile& f = *old.DataFile;
  for (double amount : {10.0, -2.5, 0.75}) {
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, "x"), 0);
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, Fixed(amount, 10)), 0);
    ASSERT_EQ(old.AppendRec(true, 0), 0);
  }
  ASSERT_EQ(old.CreateIndex("(Amount / 4)", "quart", false, nullptr), 0) << Services().LastErrorText;
  const int16_t slot = old.GetIndexNo("quart.ind");
  ASSERT_GT(slot, 0);
  EXPECT_EQ(Qln00::GetPart(old.IndexFiles[static_cast<size_t>(slot)]->Header.Vector, 0).Size, 6);
  std::vector<std::string> texts;
  Qln00::TIndexFile& index = *old.IndexFiles[static_cast<size_t>(slot)];
  TKeyBuffer key{};
  for (int16_t r = index.Erster_Index(key); r == 0; r = index.Naechster_Index(key)) {
    std::string text;
    old.IndFormel(static_cast<uint8_t>(slot), key, text);
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"-0.6250", "0.1875", "2.5000"}));
}

TEST_F(ExprIndex, IndexNummerComparesTheExpressionsCode) {
  CreateBothIndexes();
  const auto vectorOf = [&](const std::string& definition) {
    QlnDataFile::TIndexVector v{};
    EXPECT_EQ(Qln00::CheckIV(Rel(), definition, v), 0) << definition;
    return v;
  };
  // Written differently, compiled the same.
  EXPECT_EQ(Rel().IndexNummer(vectorOf("(Amount*2)"), true, false), Slot("doubled.ind"));
  EXPECT_EQ(Rel().IndexNummer(vectorOf("(upper( name ))"), false, false), Slot("upper.ind"));
  EXPECT_EQ(Rel().FindIndex("(UPPER(Name))"), Slot("upper.ind"));
  // Another expression of the same kind and size is another index.
  const QlnDataFile::TIndexVector tripled = vectorOf("(Amount * 3)");
  EXPECT_EQ(Rel().IndexNummer(tripled, true, false), -1);
  EXPECT_EQ(Rel().IndexNummer(vectorOf("(Lower(Name))"), false, false), -1);
  EXPECT_EQ(Rel().FindIndex("(Lower(Name))"), 0);
  // Asked to, a temporary index on the expression is made and used.
  const uint16_t count = Rel().IndexCount;
  const int16_t slot = Rel().IndexNummer(tripled, true, true);
  ASSERT_EQ(slot, count + 1);
  EXPECT_EQ(Rel().IndexNummer(tripled, true, false), slot);
  std::vector<int32_t> order;
  for (const auto& [recNo, text] : Walk(slot)) order.push_back(recNo);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 5, 1, 3}));
}

TEST_F(ExprIndex, MarksSortByAnExpression) {
  QlnMarks::MarkList list;
  for (int32_t r : {1, 2, 3, 4, 5}) ASSERT_EQ(QlnMarks::SetMark(list, r), 0);
  const auto order = [&] { return Order(list); };
  ASSERT_EQ(Rel().DoSortMarkList("(0 - Amount)", list), 0) << Services().LastErrorText;
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 5, 4, 2}));
  ASSERT_EQ(Rel().DoSortMarkList("(Upper(Name))", list), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{4, 2, 5, 3, 1}));
  ASSERT_EQ(Rel().DoSortMarkList("(Length(Name))", list), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2, 4, 5}));  // equal lengths by record number
  // A definition that does not check leaves the list as it was.
  EXPECT_EQ(Rel().DoSortMarkList("(Nothing)", list), 98);
  EXPECT_EQ(Services().LastError, -98);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2, 4, 5}));
  QlnMarks::DeleteMarks(list);
}

TEST_F(ExprIndex, MarksSortByAVariable) {
  QlnMarks::MarkList list;
  for (int32_t r : {1, 2, 3, 4, 5}) ASSERT_EQ(QlnMarks::SetMark(list, r), 0);
  const auto order = [&] { return Order(list); };
  session.SetFileNo(1);  // definitions are compiled for the primary table
  QlnServices::TQlnRltnIdxSet tables = 0;
  int16_t error = 0;
  ASSERT_NE(Services().Coder->InitDef("neg = 0 - Amount", tables, error), 0);
  ASSERT_EQ(error, 0) << Services().LastErrorText;
  ASSERT_NE(Services().Coder->InitDef("up = Upper(Name)", tables, error), 0);
  ASSERT_EQ(error, 0) << Services().LastErrorText;
  // A definition is computed for each marked record.
  ASSERT_EQ(Rel().DoSortMarkList("neg", list), 0) << Services().LastErrorText;
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 5, 4, 2}));
  ASSERT_EQ(Rel().DoSortMarkList("-neg", list), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{2, 4, 5, 1, 3}));
  ASSERT_EQ(Rel().DoSortMarkList("up:3, -Amount", list), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{4, 2, 5, 3, 1}));
  // A variable of one value for every record leaves the record numbers.
  int32_t pos = 1;
  Services().Coder->DefineVars(0, "same : REAL", pos, false, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(Rel().DoSortMarkList("same", list), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  QlnMarks::DeleteMarks(list);
  // The vector: the variable's number with bit 14, its kind, its name back.
  QlnDataFile::TIndexVector v{};
  ASSERT_EQ(Qln00::CheckIV(Rel(), "-neg, up:10", v), 0);
  const Qln00::TIndexPart first = Qln00::GetPart(v, 0), second = Qln00::GetPart(v, 1);
  EXPECT_EQ(first.FieldNo, Services().Variables->VarNr("neg") | Qln00::fnVariable | Qln00::fnDescending);
  EXPECT_EQ(first.Kind, QlnDataFile::ctFloat);
  EXPECT_EQ(first.Size, 8);
  EXPECT_EQ(second.Kind, QlnDataFile::ctString);
  EXPECT_EQ(second.Size, 11);
  EXPECT_EQ(Qln00::IndDefStr(Rel(), v, true, false), "-neg:8, up:10");
  EXPECT_FALSE(Qln00::IV_Okay(Rel(), v));
  // An index file keeps no variable part.
  const int before = Rel().IndexCount;
  EXPECT_LT(Rel().CreateIndex("neg", "byvar", false, nullptr), 0);
  EXPECT_EQ(Rel().IndexCount, before);
}

// A unique expression index whose text reaches into the unique mark's slot
// keeps its whole text, also when the build met duplicates.
TEST_F(ExprIndex, ALongUniqueExpressionKeepsItsText) {
  Append("Fig", 1);
  const std::string definition = "(Upper(Name) + 'abcdefghijklmnopqrstuvw')";
  EXPECT_EQ(Rel().CreateIndex(definition, "long", true, nullptr), 1);
  EXPECT_EQ(Services().LastError, -30);
  QlnDataFile::TIndexVector v = Rel().IndexFiles[static_cast<size_t>(Slot("long.ind"))]->Header.Vector;
  EXPECT_EQ(Qln00::IndDefStr(Rel(), v, false, false), definition);
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  ASSERT_EQ(Open("artikel"), 1);
  v = Rel().IndexFiles[static_cast<size_t>(Slot("long.ind"))]->Header.Vector;
  EXPECT_EQ(Qln00::IndDefStr(Rel(), v, false, false), definition);
  EXPECT_EQ(Walk(Slot("long.ind")).size(), 6u);
}

// An index file is outside input: a stored expression that does not
// compile makes the index unusable (error 28), never the table.
TEST_F(ExprIndex, ADamagedStoredExpressionIsRefused) {
  CreateBothIndexes();
  const int16_t upper = Slot("upper.ind");
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  const std::string path = dir.File("upper.ind");
  std::string bytes = qlntest::ReadHostFile(path);
  // The header block starts at 14; the text's characters at its byte 11.
  ASSERT_EQ(bytes.substr(14 + 11, 11), "Upper(Name)");
  bytes.replace(14 + 11, 11, "Upper(Na)e(");
  qlntest::WriteHostFile(path, bytes);
  ASSERT_EQ(Open("artikel"), 1);
  EXPECT_FALSE(Rel().CheckIndexOpen(upper, false));
  EXPECT_EQ(Services().LastError, -28) << Services().LastErrorText;
  // The table reads on through its other index; an append is refused as
  // long as an index cannot take its key, and the file is left alone.
  Rel().SetAccess("doubled.ind");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"Apple", "anise", "Banana", "pear", "fig"}));
  File().NewDat();
  SetRecord("kiwi", 4);
  EXPECT_EQ(Rel().AppendRec(true, 0), 95);
  EXPECT_EQ(qlntest::ReadHostFile(path), bytes);
  // Deleting the damaged index mends the table.
  ASSERT_EQ(Rel().DelInd(static_cast<uint8_t>(upper)), 0);
  Append("kiwi", 4);
  Rel().SetAccess("doubled.ind");
  EXPECT_EQ(Visit(), (std::vector<std::string>{"Apple", "anise", "Banana", "pear", "kiwi", "fig"}));
}

// An index expression from a file runs without effects outside the
// expression, even while the solver acts for the program that changes the
// table.
TEST_F(ExprIndex, AStoredExpressionNeverActs) {
  ASSERT_EQ(MakeTable(session, "kopien.dat", {{"Src", ctString, 200}, {"Dst", ctString, 200}}), 0);
  ASSERT_EQ(Open("kopien"), 3);
  TQlnRelation& copies = *session.GetRelation(3);
  QlnDataFile::TQlnDataFile& f = *copies.DataFile;
  qlntest::WriteHostFile(dir.File("source.txt"), "data");
  const std::string target = dir.File("target.txt");
  const auto append = [&](const std::string& dst) {
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, dir.File("source.txt")), 0);
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, dst), 0);
    ASSERT_EQ(copies.AppendRec(true, 0), 0);
  };
  auto& solver = static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver);
  {
    QlnSolver::ActionScope acting(solver, true);
    append(target);
    ASSERT_EQ(copies.CreateIndex("(CopyFile(Src, Dst))", "copy", false, nullptr), 0) << Services().LastErrorText;
    append(target);
    f.CurRecNo = 1;
    ASSERT_EQ(copies.ReadDat(), 0);
    const std::vector<uint8_t> old = f.RecBuffer;
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, target + "2"), 0);
    bool keysChanged = false;
    ASSERT_EQ(copies.ReplaceRecord(old.data(), keysChanged, false, true, true, 0), 0);
    QlnMarks::MarkList list;
    ASSERT_EQ(QlnMarks::SetMark(list, 1), 0);
    ASSERT_EQ(QlnMarks::SetMark(list, 2), 0);
    ASSERT_EQ(copies.DoSortMarkList("(CopyFile(Src, Dst))", list), 0);
    QlnMarks::DeleteMarks(list);
    EXPECT_TRUE(solver.AllowActions);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target + "2"));
  // The same expression run by the program acts.
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(3, code, tables, u"CopyFile(Src, Dst)"), 0);
  ASSERT_EQ(copies.ReadRec(1), 0);
  QlnSolver::ActionScope acting(solver, true);
  uint16_t type = 0;
  ASSERT_EQ(solver.Solve(code, type), 0);
  EXPECT_TRUE(std::filesystem::exists(target + "2"));
}

}  // namespace
