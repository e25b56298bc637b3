// A detail table follows its master: which records it shows at each master
// move, in which order, its record count, its edits and appends while
// linked, another process's new details; and what a master move costs in
// cursors made and lock-file calls (counts, never times).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "LockFileCounter.h"
#include "EngineCallCounter.h"
#include "FailingFileApi.h"
#include "QlnEngineCalls.h"
#include "QlnTable.h"
#include "ScopedSetting.h"
#include "platform/ScopeExit.h"
#include "platform/WinFiles.h"
#include "platform/data/DbValues.h"
#include "tables/QlnDataFile.h"

namespace {

using dstest::DataSetTest;
using dstest::Message;
using qlntest::ChildProcess;
using qlntest::EngineCallsMade;
using qlntest::engineCallsByName;
using qlntest::EveryCallCounted;
using qlntest::LockFileCounter;
using QlnDataSet::TQlnTable;

// One detail row: its customer, sequence number and record number.
struct TOrder {
  int CustId;
  int Seq;
  int RecNo;
};

class DetailMoves : public DataSetTest {
 protected:
  // customers.dat: Id 1..5. orders.dat: CustId, Seq, Txt; customer 1 has
  // five orders, 2 none, 3 one, 4 three, 5 none; appended out of order, so
  // that record order, link order and sequence order differ.
  void CreateTables() {
    CreateNumbers("customers.dat", 5);
    Create("orders.dat", {qlntest::CField("CustId", QLN_FT_INTEGER, 0), qlntest::CField("Seq", QLN_FT_INTEGER, 0),
                          qlntest::CField("Txt", QLN_FT_STRING, 20)});
    const std::vector<std::pair<int, int>> rows = {{4, 30}, {1, 15}, {1, 11}, {3, 7},  {4, 10},
                                                   {1, 19}, {1, 12}, {4, 20}, {1, 13}};
    const int16_t cursor = Cursor("orders.dat");
    for (const auto& [custId, seq] : rows) AppendOrder(cursor, custId, seq);
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  void AppendOrder(int16_t cursor, int custId, int seq) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "CustId", std::to_string(custId).c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Seq", std::to_string(seq).c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Txt", ("o" + std::to_string(seq)).c_str()), 0);
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    orders_.push_back({custId, seq, static_cast<int>(orders_.size()) + 1});
  }
  // The orders of a customer in the order an index of CustId (and Seq when
  // bySeq) shows them: ties in record-number order.
  std::vector<int> Expected(int custId, bool bySeq) const {
    std::vector<TOrder> mine;
    for (const TOrder& o : orders_)
      if (o.CustId == custId) mine.push_back(o);
    std::stable_sort(mine.begin(), mine.end(), [&](const TOrder& a, const TOrder& b) {
      return std::tie(a.CustId, bySeq ? a.Seq : a.CustId, a.RecNo) < std::tie(b.CustId, bySeq ? b.Seq : b.CustId, b.RecNo);
    });
    std::vector<int> seqs;
    for (const TOrder& o : mine) seqs.push_back(o.Seq);
    return seqs;
  }
  // The detail's Seq values from the first to the last, and back.
  static std::vector<int> Shown(TQlnTable& detail, bool backward = false) {
    std::vector<int> seqs;
    if (backward) {
      for (detail.Last(); !detail.Bof(); detail.Prior()) seqs.insert(seqs.begin(), detail.FieldByName("Seq")->AsInteger());
    } else {
      for (detail.First(); !detail.Eof(); detail.Next()) seqs.push_back(detail.FieldByName("Seq")->AsInteger());
    }
    return seqs;
  }
  // The detail of orders over source, on index (none for empty).
  std::unique_ptr<TQlnTable> Detail(data::TDataSource& source, const std::string& index) {
    auto detail = Table("orders");
    detail->SetIndexName(index);
    detail->SetMasterSource(&source);
    detail->SetMasterFields("Id");
    detail->SetDetailFields("CustId");
    return detail;
  }
  // The customers as master, its source and the detail over it on index,
  // all open.
  struct TLinked {
    std::unique_ptr<TQlnTable> Master;
    std::unique_ptr<data::TDataSource> Source;
    std::unique_ptr<TQlnTable> Detail;
  };
  TLinked Linked(const std::string& index) {
    TLinked linked;
    linked.Master = Table("customers");
    linked.Source = std::make_unique<data::TDataSource>(nullptr);
    linked.Source->SetDataSet(linked.Master.get());
    linked.Master->Open();
    linked.Detail = Detail(*linked.Source, index);
    linked.Detail->Open();
    return linked;
  }
  // What the detail shows for the master's current customer, checked
  // against the rows, both ways, with its record count; moved says the
  // master just moved: the detail is then on the first of them.
  void CheckShown(TQlnTable& master, TQlnTable& detail, bool bySeq, bool moved = true) {
    const int custId = master.FieldByName("Id")->AsInteger();
    SCOPED_TRACE("customer " + std::to_string(custId));
    const std::vector<int> expected = Expected(custId, bySeq);
    EXPECT_EQ(detail.RecordCount(), static_cast<int>(expected.size()));
    if (moved) {
      EXPECT_EQ(detail.FieldByName("Seq")->AsInteger(), expected.empty() ? 0 : expected.front());
    }
    EXPECT_EQ(Shown(detail), expected);
    EXPECT_EQ(Shown(detail, true), expected);
    EXPECT_EQ(detail.IsEmpty(), expected.empty());
  }

  // The tables with an index of CustId named index, another process with
  // the database open, and the detail of orders over the customers.
  struct TSharedDetail {
    ChildProcess Child;
    std::unique_ptr<TQlnTable> Master;
    data::TDataSource Source{nullptr};
    std::unique_ptr<TQlnTable> Detail;
    void Sql(const std::string& text) { ASSERT_TRUE(ChildProcess::IsOk(Child.Command("sql " + text))) << text; }
  };
  std::unique_ptr<TSharedDetail> SharedDetail(const std::string& index) {
    CreateTables();
    {
      auto orders = Table("orders");
      orders->Open();
      orders->AddIndex(index, "CustId", 0);
    }
    auto shared = std::make_unique<TSharedDetail>();
    EXPECT_TRUE(ChildProcess::IsOk(shared->Child.Command("sql-open " + db_->Location())));
    shared->Master = Table("customers");
    shared->Source.SetDataSet(shared->Master.get());
    shared->Master->Open();
    shared->Detail = Detail(shared->Source, index);
    shared->Detail->Open();
    return shared;
  }

  std::vector<TOrder> orders_;
};
INSTANTIATE_TEST_SUITE_P(Kinds, DetailMoves, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

// Every master move shows the master's details in the detail's index order
// with their count: over an index of the link field alone, one with a
// further field, and one that does not start with the link field (the
// engine links those); forward, back, to the ends, by Locate.
TEST_P(DetailMoves, TheDetailShowsTheMastersRecordsInItsOrder) {
  CreateTables();
  {
    auto orders = Table("orders");
    orders->Open();
    orders->AddIndex("ByCust", "CustId", 0);
    orders->AddIndex("ByCustSeq", "CustId;Seq", 0);
    orders->AddIndex("BySeq", "Seq", 0);
  }
  struct TCase {
    const char* Index;
    bool BySeq;
  } const cases[] = {{"ByCust", false}, {"ByCustSeq", true}, {"BySeq", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    const TLinked linked = Linked(c.Index);
    TQlnTable* master = linked.Master.get();
    TQlnTable* detail = linked.Detail.get();
    for (master->First(); !master->Eof(); master->Next()) CheckShown(*master, *detail, c.BySeq);
    for (master->Last(); !master->Bof(); master->Prior()) CheckShown(*master, *detail, c.BySeq);
    for (const int id : {4, 2, 1, 3, 5, 1}) {
      ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(id), 0));
      CheckShown(*master, *detail, c.BySeq);
    }
    // The detail moved on within a master stays there when the master
    // comes back to it, and never lands on another master's record.
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(1), 0));
    detail->Last();
    master->Next();
    CheckShown(*master, *detail, c.BySeq);
    master->Prior();
    CheckShown(*master, *detail, c.BySeq);
  }
}

// A link shows, at each master move, the records the engine's own link
// shows for that master, in the same order, moving forward and back: one
// text field, and a whole number with a text (in either order, the text as
// long as the detail's or longer, over an index of both in the link's
// order, with a further field, and in the other order, which the engine
// links). The texts differ in case, in
// leading or trailing blanks, by letters beyond ASCII (Windows-1252:
// "\xD6l" is "Öl", "\xDF" is "ß"); one is empty, one begins another, one is
// longer than the detail's column holds, and some hold characters that
// patterns, key texts or field lists treat apart.
TEST_P(DetailMoves, ALinkShowsWhatTheEnginesLinkShows) {
  const std::vector<std::string> masterNames = {
      "ab", "AB", "abc", "ab ", " ab", "\xD6l", "\xF6L", "stra\xDF" "e", "strasse", "", "a*",
      "a?", "(x)", "a^b", "x;y", "abcdefghijklm", "abcdefghij", "zz", "(x", "x,y", "ab"};
  const std::vector<std::string> detailNames = {
      "abc", "ab", "Ab", " ab", "ab  ", "\xF6l", "\xD6L", "Stra\xDF" "e", "STRASSE", "", "a*", "ax", "a?",
      "(x)", "A^B", "x;y", "x", "abcdefghij", "ab", "\xD6l", "", "a", "(x", "x,y", "AB", "ab", "(X"};
  // The whole numbers beside the texts: a few values, so that a text meets
  // its equal with the same number and with another.
  // The fifth holds none.
  const auto number = [](size_t i) { return i == 4 ? std::string() : std::to_string(static_cast<int>(i % 3) - 1); };
  // Short: the name as a text of the detail's size holds it.
  Create("parents.dat", {qlntest::CField("Name", QLN_FT_STRING, 30), qlntest::CField("Num", QLN_FT_INTEGER, 0),
                         qlntest::CField("Short", QLN_FT_STRING, 10)});
  Create("kids.dat", {qlntest::CField("PName", QLN_FT_STRING, 10), qlntest::CField("Seq", QLN_FT_INTEGER, 0),
                      qlntest::CField("PNum", QLN_FT_INTEGER, 0)});
  const auto fill = [&](const std::string& table, const char* field, const char* numberField,
                        const std::vector<std::string>& names) {
    const int16_t cursor = Cursor(table);
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(QlnTableAppend(cursor), 0);
      ASSERT_EQ(QlnTableSetStr(cursor, field, names[i].c_str()), 0) << names[i];
      if (!number(i).empty()) {
        ASSERT_EQ(QlnTableSetStr(cursor, numberField, number(i).c_str()), 0);
      }
      if (table == "kids.dat") {
        ASSERT_EQ(QlnTableSetStr(cursor, "Seq", std::to_string(i + 1).c_str()), 0);
      } else {
        ASSERT_EQ(QlnTableSetStr(cursor, "Short", names[i].substr(0, 10).c_str()), 0);
      }
      ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  };
  fill("parents.dat", "Name", "Num", masterNames);
  fill("kids.dat", "PName", "PNum", detailNames);
  {
    auto kids = Table("kids");
    kids->Open();
    kids->AddIndex("KidsByName", "PName", 0);
    kids->AddIndex("KidsByNameSeq", "PName;Seq", 0);
    kids->AddIndex("KidsByNumName", "PNum;PName", 0);
    kids->AddIndex("KidsByNumNameSeq", "PNum;PName;Seq", 0);
    kids->AddIndex("KidsByNameNum", "PName;PNum", 0);
  }
  const int16_t kidsCursor = Cursor("kids.dat");
  const int16_t relation = QlnTableGetRltnHdl(kidsCursor);
  ASSERT_GT(relation, 0);
  const int16_t masterCursor = Cursor("parents.dat");
  struct TCase {
    const char* MasterFields;
    const char* DetailFields;
    const char* Index;
    bool InOrder;  // the index starts with the detail fields in their order
  } const cases[] = {
      {"Name", "PName", "KidsByName", true},
      {"Name", "PName", "KidsByNameSeq", true},
      {"Num;Name", "PNum;PName", "KidsByNumName", true},
      {"Num;Name", "PNum;PName", "KidsByNumNameSeq", true},
      {"Name;Num", "PName;PNum", "KidsByNameNum", true},
      {"Short;Num", "PName;PNum", "KidsByNameNum", true},
      {"Num;Short", "PNum;PName", "KidsByNumNameSeq", true},
      {"Num;Name", "PNum;PName", "KidsByNameNum", false},
      {"Name;Num", "PName;PNum", "KidsByNumNameSeq", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.MasterFields) + " over " + c.Index);
    std::array<char, 256> description{};
    ASSERT_GE(QlnRltnGetIndexDesc(relation, (std::string(c.Index) + ".ind").c_str(), description.data(), 255, 1), 0);
    std::string link = std::string("_kids[") + c.DetailFields + "]=_parents[" + c.MasterFields + "]";
    std::replace(link.begin(), link.end(), ';', ',');
    // What the engine's link shows for master record recNo.
    const auto linked = [&](int recNo) {
      std::vector<int> seqs;
      EXPECT_EQ(QlnTableSetRecNo(masterCursor, recNo), recNo);
      const int16_t cursor = QlnTableCreateLinkedTable(masterCursor, relation, link.c_str(), description.data());
      EXPECT_GT(cursor, 0);
      if (cursor <= 0) return seqs;
      for (int r = QlnTableFirst(cursor); r == 1; r = QlnTableMoveBy(cursor, 1) == 0 ? 1 : 0) {
        std::array<char, 16> seq{};
        EXPECT_GE(QlnTableGetStr(cursor, "Seq", seq.data(), static_cast<int16_t>(seq.size())), 0);
        seqs.push_back(std::stoi(seq.data()));
      }
      EXPECT_EQ(QlnTableDelete(cursor), 0);
      return seqs;
    };
    auto master = Table("parents");
    data::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    auto detail = Table("kids");
    detail->SetIndexName(c.Index);
    detail->SetMasterSource(&source);
    detail->SetMasterFields(c.MasterFields);
    detail->SetDetailFields(c.DetailFields);
    detail->Open();
    const int count = static_cast<int>(masterNames.size());
    const auto check = [&](int recNo) {
      SCOPED_TRACE("master \"" + masterNames[recNo - 1] + "\" " + number(recNo - 1));
      ASSERT_EQ(master->FieldByName("Name")->AsString(), masterNames[recNo - 1]);
      const std::vector<int> expected = linked(recNo);
      EXPECT_EQ(Shown(*detail), expected);
      EXPECT_EQ(Shown(*detail, true), expected);
      EXPECT_EQ(detail->RecordCount(), static_cast<int>(expected.size()));
      // A master whose values the detail's columns hold is followed by
      // the range over an index that starts with the detail fields,
      // whatever the columns' sizes: what the engine's link shows above is
      // what the range shows.
      const std::string& name = masterNames[recNo - 1];
      const std::string text = std::string(c.MasterFields).find("Short") != std::string::npos ? name.substr(0, 10) : name;
      if (c.InOrder && !text.empty() && text.size() <= 10 && !number(recNo - 1).empty()) {
        EXPECT_GT(QlnTableGetAccessIndex(detail->TableHandle()), 0);
      }
    };
    int recNo = 1;
    for (master->First(); !master->Eof(); master->Next()) check(recNo++);
    ASSERT_EQ(recNo, count + 1);
    for (master->Last(); !master->Bof(); master->Prior()) check(--recNo);
  }
  EXPECT_EQ(QlnTableDelete(masterCursor), 0);
  EXPECT_EQ(QlnTableDelete(kidsCursor), 0);
}

// A detail shows at every master move exactly the records a plain filter
// of its table on the master's values shows, in its index's order, whatever
// the direction of the index's parts: the link fields ascending or
// descending, a whole number or a text (compared without regard to case),
// one or two of them, the index with a further part after them in either
// direction. Links the range takes (when the master's values fit the
// detail's columns) and those the engine makes: an empty text, one longer
// than the detail's column, field lists with blanks, a whole number linked
// to a text column, and a link that no index of the detail begins with.
TEST_P(DetailMoves, EveryDirectionOfTheIndexShowsOnlyTheMastersRecords) {
  Create("heads.dat", {qlntest::CField("Id", QLN_FT_INTEGER, 0), qlntest::CField("Code", QLN_FT_STRING, 20),
                       qlntest::CField("Sub", QLN_FT_INTEGER, 0)});
  Create("lines.dat", {qlntest::CField("HeadId", QLN_FT_INTEGER, 0), qlntest::CField("HeadCode", QLN_FT_STRING, 10),
                       qlntest::CField("Sub", QLN_FT_INTEGER, 0), qlntest::CField("SubText", QLN_FT_STRING, 10),
                       qlntest::CField("Seq", QLN_FT_INTEGER, 0)});
  struct THead {
    int Id;
    const char* Code;
    int Sub;
  };
  // The fifth has no lines; the last two share an Id; the sixth's code is
  // longer than a line's column holds.
  const std::vector<THead> heads = {{1, "ab", 1}, {2, "cd", 2}, {3, "Ef", 1}, {4, "", 2},
                                    {5, "gh", 1}, {6, "abcdefghijkl", 1}, {1, "AB", 2}};
  std::vector<std::vector<std::string>> headRows;
  for (const THead& h : heads) headRows.push_back({std::to_string(h.Id), h.Code, std::to_string(h.Sub)});
  AppendRows("heads.dat", {"Id", "Code", "Sub"}, headRows);
  // HeadId, HeadCode, Sub, SubText (the text of Sub) and Seq, each its
  // own, below and above 0.
  AppendRows("lines.dat", {"HeadId", "HeadCode", "Sub", "SubText", "Seq"},
             {{"1", "AB", "1", "1", "5"},  {"3", "ef", "1", "1", "-2"}, {"1", "ab", "2", "2", "-7"},
              {"2", "cd", "1", "1", "3"},  {"1", "Ab", "1", "1", "-1"}, {"4", "", "2", "2", "8"},
              {"3", "EF", "2", "2", "4"},  {"1", "ab", "1", "1", "9"},  {"2", "CD", "2", "2", "-4"},
              {"4", "", "1", "1", "-6"},   {"6", "x", "1", "1", "2"},   {"3", "Ef", "1", "1", "0"},
              {"1", "aB", "2", "2", "6"},  {"7", "ab", "1", "1", "1"}});
  struct TCase {
    const char* Index;  // its fields; Descending those of them in descending order
    const char* Descending;
    const char* MasterFields;
    const char* DetailFields;
    bool Range;  // followed by the range where the master's values fit
  } const cases[] = {
      {"HeadId", "", "Id", "HeadId", true},
      {"HeadId", "HeadId", "Id", "HeadId", true},
      {"HeadId;Seq", "HeadId", "Id", "HeadId", true},
      {"HeadId;Seq", "HeadId;Seq", "Id", "HeadId", true},
      {"HeadId;Seq", "Seq", "Id", "HeadId", true},
      {"HeadCode", "", "Code", "HeadCode", true},
      {"HeadCode", "HeadCode", "Code", "HeadCode", true},
      {"HeadCode;Seq", "HeadCode", "Code", "HeadCode", true},
      {"HeadId;Sub", "HeadId", "Id;Sub", "HeadId;Sub", true},
      {"HeadId;Sub;Seq", "HeadId;Sub", "Id;Sub", "HeadId;Sub", true},
      {"HeadCode;Sub;Seq", "Sub;Seq", "Code;Sub", "HeadCode;Sub", true},
      {"HeadId;Sub;Seq", "", "Id; Sub", "HeadId; Sub", false},
      {"HeadId;Sub;Seq", "HeadId;Seq", "Id; Sub", "HeadId; Sub", false},
      {"SubText;Seq", "SubText", "Sub", "SubText", false},
      {"SubText;Seq", "SubText;Seq", "Code;Sub", "HeadCode;SubText", false},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.MasterFields) + " over " + c.Index + " descending " + c.Descending);
    // Each case's index is the table's only one.
    const std::string index = "Lines" + std::to_string(++made);
    auto lines = Table("lines");
    lines->Open();
    lines->AddIndex(index, c.Index, 0, c.Descending);
    const rtl::TScopeExit dropped([&] { lines->DeleteIndex(index); });
    auto master = Table("heads");
    data::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    auto detail = Table("lines");
    detail->SetIndexName(index);
    detail->SetMasterSource(&source);
    detail->SetMasterFields(c.MasterFields);
    detail->SetDetailFields(c.DetailFields);
    detail->Open();
    // The reference: the lines on the same index, filtered on the
    // master's values (texts equal without regard to case).
    auto filtered = Table("lines");
    filtered->SetIndexName(index);
    filtered->SetFilterOptions(data::foCaseInsensitive | data::foNoPartialCompare);
    filtered->Open();
    const size_t all = Shown(*filtered).size();
    const std::vector<std::string> masterNames = data::SplitNames(c.MasterFields);
    const std::vector<std::string> detailNames = data::SplitNames(c.DetailFields);
    ASSERT_EQ(masterNames.size(), detailNames.size());
    const auto check = [&](size_t at) {
      const THead& h = heads[at];
      SCOPED_TRACE("master " + std::to_string(h.Id) + " \"" + h.Code + "\" " + std::to_string(h.Sub));
      ASSERT_EQ(master->FieldByName("Id")->AsInteger(), h.Id);
      ASSERT_EQ(master->FieldByName("Code")->AsString(), h.Code);
      std::string filter;
      for (size_t i = 0; i < masterNames.size(); ++i) {
        const data::TField* field = master->FieldByName(masterNames[i]);
        const bool text = detail->FieldByName(detailNames[i])->DataType() == data::TFieldType::ftString;
        filter += (i == 0 ? "" : " and ") + detailNames[i] + " = " +
                  (text ? "'" + field->AsString() + "'" : field->AsString());
      }
      filtered->SetFilterText(filter);
      filtered->SetFiltered(true);
      const std::vector<int> expected = Shown(*filtered);
      // Every master's lines are a part of the table's, none has all.
      EXPECT_LT(expected.size(), all) << filter;
      EXPECT_EQ(Shown(*detail), expected) << filter;
      EXPECT_EQ(Shown(*detail, true), expected) << filter;
      EXPECT_EQ(detail->RecordCount(), static_cast<int>(expected.size()));
      // The range takes values its columns hold: a text, not empty, of at
      // most the detail's 10 characters; the engine links the others by
      // marking the master's records.
      const size_t code = std::string(h.Code).size();
      const bool textLinked = std::string(c.MasterFields).find("Code") != std::string::npos;
      const bool ranged = c.Range && (!textLinked || (code > 0 && code <= 10));
      EXPECT_EQ(QlnTableGetAccessIndex(detail->TableHandle()) > 0, ranged);
      if (!ranged) {
        EXPECT_EQ(QlnTableGetAccessIndex(detail->TableHandle()), QLN_ACCESS_MARKS);
      }
    };
    size_t at = 0;
    for (master->First(); !master->Eof(); master->Next()) check(at++);
    ASSERT_EQ(at, heads.size());
    for (master->Last(); !master->Bof(); master->Prior()) check(--at);
    for (const size_t to : {3u, 0u, 6u, 5u, 2u}) {
      master->First();
      master->MoveBy(static_cast<int>(to));
      check(to);
    }
  }
}

// Details edited and appended while linked: an append for the master
// joins its details, a changed order key moves the record in the order, a
// record given to another master leaves this one's and shows with the
// other's.
TEST_P(DetailMoves, EditsAndAppendsWhileLinkedShowWhereTheyBelong) {
  CreateTables();
  for (const bool bySeq : {false, true}) {
    SCOPED_TRACE(bySeq);
    const std::string index = bySeq ? "EditByCustSeq" : "EditByCust";
    {
      auto orders = Table("orders");
      orders->Open();
      orders->AddIndex(index, bySeq ? "CustId;Seq" : "CustId", 0);
    }
    auto master = Table("customers");
    data::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    auto detail = Detail(source, index);
    detail->Open();
    // Sets a field of the detail's record with sequence seq (shown for
    // the master's current customer), in the file and in the rows.
    const auto edit = [&](int seq, const char* field, int value) {
      ASSERT_TRUE(detail->Locate("Seq", data::VarFromInteger(seq), 0)) << seq;
      detail->Edit();
      detail->FieldByName(field)->SetAsInteger(value);
      detail->Post();
      for (TOrder& o : orders_)
        if (o.Seq == seq) (std::string(field) == "Seq" ? o.Seq : o.CustId) = value;
    };
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(3), 0));
    const int seq = bySeq ? 1 : 100;
    detail->Append();
    detail->FieldByName("CustId")->SetAsInteger(3);
    detail->FieldByName("Seq")->SetAsInteger(seq);
    detail->FieldByName("Txt")->SetAsString("new");
    detail->Post();
    orders_.push_back({3, seq, static_cast<int>(orders_.size()) + 1});
    CheckShown(*master, *detail, bySeq, false);
    // A new sequence number for a record of customer 1: over the index
    // with Seq it moves to the end.
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(1), 0));
    edit(11, "Seq", 111);
    CheckShown(*master, *detail, bySeq, false);
    // Customer 1's record with sequence 13 goes to customer 5.
    edit(13, "CustId", 5);
    master->Next();
    master->Prior();
    CheckShown(*master, *detail, bySeq);
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(5), 0));
    CheckShown(*master, *detail, bySeq);
    // Both back for the next round.
    edit(13, "CustId", 1);
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(1), 0));
    edit(111, "Seq", 11);
    CheckShown(*master, *detail, bySeq, false);
  }
}

// The master's edit and its post make the detail's cursor once at most
// (the edit begun shows the same records), and a cancel once: over a range
// (an index of the link field), which the same values leave where it is,
// and over an index that the engine links. The detail shows the master's
// records after each.
TEST_P(DetailMoves, AMastersEditAndPostMakeTheDetailsCursorOnce) {
  CreateTables();
  {
    auto orders = Table("orders");
    orders->Open();
    orders->AddIndex("ByCust", "CustId", 0);
    orders->AddIndex("BySeq", "Seq", 0);
  }
  struct TCase {
    const char* Index;
    bool BySeq;
    int Made;  // cursors made for an edit and its post
  } const cases[] = {{"ByCust", false, 0}, {"BySeq", true, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    const TLinked linked = Linked(c.Index);
    TQlnTable* master = linked.Master.get();
    TQlnTable* detail = linked.Detail.get();
    ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(4), 0));
    CheckShown(*master, *detail, c.BySeq);
    const auto made = [] { return engineCallsByName["QlnTableCreate"] + engineCallsByName["QlnTableCreateLinkedTable"]; };
    {
      const QlnEngineCalls::TScopedEngineCalls scoped(EveryCallCounted());
      engineCallsByName.clear();
      master->Edit();
      EXPECT_EQ(made(), 0);
      master->FieldByName("Name")->SetAsString("edited");
      master->Post();
      EXPECT_EQ(made(), c.Made);
      engineCallsByName.clear();
      master->Edit();
      master->Cancel();
      EXPECT_LE(made(), 1);
    }
    CheckShown(*master, *detail, c.BySeq, false);
    EXPECT_EQ(master->FieldByName("Name")->AsString(), "edited");
  }
}

// A detail that another process adds for the current master shows at the
// next master move, as one it deletes goes.
TEST_P(DetailMoves, AnotherProcesssDetailsShowAtTheNextMove) {
  const std::unique_ptr<TSharedDetail> shared = SharedDetail("SharedByCust");
  TQlnTable& master = *shared->Master;
  TQlnTable& detail = *shared->Detail;
  const auto sql = [&](const std::string& text) { shared->Sql(text); };
  for (const int id : {2, 3, 1}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(master.Locate("Id", data::VarFromInteger(id), 0));
    CheckShown(master, detail, false);
    sql("INSERT INTO orders (CustId, Seq, Txt) VALUES (" + std::to_string(id) + ", " + std::to_string(50 + id) + ", 'theirs')");
    orders_.push_back({id, 50 + id, static_cast<int>(orders_.size()) + 1});
    master.Next();
    master.Prior();
    CheckShown(master, detail, false);
  }
}

int rangeMoves = 0;
int16_t CountedSetRangeValues(int16_t handle, int16_t count, const char* const* first, const char* const* last) {
  ++rangeMoves;
  return QlnEngineCalls::RealEngine().QlnTableSetRangeValues(handle, count, first, last);
}

// A master event that leaves the link's values as they were (a refresh, a
// move to a master of the same value) leaves the range alone: the engine is not asked to move it. What another
// process added for that master meanwhile shows all the same; a move to
// another value moves the range.
TEST_P(DetailMoves, TheRangeStaysWhileTheMastersValuesDo) {
  const std::unique_ptr<TSharedDetail> shared = SharedDetail("SameByCust");
  TQlnTable& master = *shared->Master;
  TQlnTable& detail = *shared->Detail;
  // A sixth customer with the Id 4: a move between the two keeps the value.
  {
    auto customers = Table("customers");
    customers->Open();
    customers->Append();
    customers->FieldByName("Id")->SetAsInteger(4);
    customers->FieldByName("Name")->SetAsString("n4 again");
    customers->Post();
  }
  master.Refresh();
  struct TCase {
    const char* Name;
    int From;  // the master's Id before
    std::function<void()> Event;
    int Moves;  // range moves the event asks of the engine
  } const cases[] = {
      {"refresh", 1, [&] { master.Refresh(); }, 0},
      {"a master of the same value", 4, [&] { master.Last(); }, 0},
      {"another value", 1, [&] { master.Next(); }, 1},
  };
  int seq = 60;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(master.Locate("Id", data::VarFromInteger(c.From), 0));
    CheckShown(master, detail, false);
    shared->Sql("INSERT INTO orders (CustId, Seq, Txt) VALUES (" + std::to_string(c.From) + ", " +
                std::to_string(++seq) + ", 'theirs')");
    orders_.push_back({c.From, seq, static_cast<int>(orders_.size()) + 1});
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnTableSetRangeValues = &CountedSetRangeValues;
    const QlnEngineCalls::TScopedEngineCalls scoped(calls);
    rangeMoves = 0;
    c.Event();
    EXPECT_EQ(rangeMoves, c.Moves);
    CheckShown(master, detail, false, false);
  }
}

// A short range is read whole at the master move; First, the step past its
// last record and a move to a record number are then answered from it while
// the table stays as it was. A change that another process, or another
// dataset of this one, makes meanwhile is seen all the same, without a
// master move.
TEST_P(DetailMoves, ChangesToTheShownDetailsAreSeenWithoutAMasterMove) {
  const std::unique_ptr<TSharedDetail> shared = SharedDetail("RunByCust");
  TQlnTable* master = shared->Master.get();
  TQlnTable* detail = shared->Detail.get();
  const auto sql = [&](const std::string& text) { shared->Sql(text); };
  const auto orderOf = [&](int seq) {
    return std::find_if(orders_.begin(), orders_.end(), [&](const TOrder& o) { return o.Seq == seq; });
  };
  // A deletion moves the last record into the freed slot.
  const auto deleted = [&](int seq) {
    const int recNo = orderOf(seq)->RecNo;
    orders_.erase(orderOf(seq));
    for (TOrder& o : orders_)
      if (o.RecNo == static_cast<int>(orders_.size()) + 1) o.RecNo = recNo;
  };
  const auto recNoOf = [&](int seq) { return orderOf(seq)->RecNo; };
  struct TCase {
    const char* Name;
    std::function<void()> Before;  // the detail read before the change
    std::function<void()> Change;
    std::function<void()> Check;   // what the detail shows after it
  };
  // From the first on to the last shown, not past it.
  const auto toLast = [&] {
    detail->First();
    for (size_t i = 1; i < Expected(4, false).size(); ++i) detail->Next();
  };
  // Another process gives the customer the record of sequence seq, which
  // the detail, read from its first (or last) record, refused by its
  // number before.
  const auto given = [&](const char* name, bool fromLast, int seq) {
    return TCase{name,
                 [&, fromLast, seq] {
                   if (fromLast) {
                     detail->Last();
                   } else {
                     detail->First();
                   }
                   EXPECT_FALSE(Message([&] { detail->SetRecNoValue(recNoOf(seq)); }).empty());
                 },
                 [&, seq] {
                   sql("UPDATE orders SET CustId = 4 WHERE Seq = " + std::to_string(seq));
                   orderOf(seq)->CustId = 4;
                 },
                 [&, seq] {
                   detail->SetRecNoValue(recNoOf(seq));
                   EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), seq);
                 }};
  };
  const std::vector<TCase> cases = {
      {"another process appends one past the last shown", toLast,
       [&] {
         sql("INSERT INTO orders (CustId, Seq, Txt) VALUES (4, 40, 'theirs')");
         orders_.push_back({4, 40, static_cast<int>(orders_.size()) + 1});
       },
       [&] {
         detail->Next();
         ASSERT_FALSE(detail->Eof());
         EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), 40);
       }},
      {"another process deletes the first", [&] { detail->First(); },
       [&] {
         sql("DELETE FROM orders WHERE Seq = 30");
         deleted(30);
       },
       [&] {
         detail->First();
         EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), Expected(4, false).front());
       }},
      given("another process gives the customer another's record", false, 19),
      {"another process deletes the last", [&] { detail->Last(); },
       [&] {
         const int last = Expected(4, false).back();
         sql("DELETE FROM orders WHERE Seq = " + std::to_string(last));
         deleted(last);
       },
       [&] {
         detail->Last();
         EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), Expected(4, false).back());
       }},
      given("another process gives the customer another's record, read from the last", true, 12),
      {"another dataset of this process appends one", toLast,
       [&] {
         auto other = Table("orders");
         other->Open();
         other->Append();
         other->FieldByName("CustId")->SetAsInteger(4);
         other->FieldByName("Seq")->SetAsInteger(41);
         other->Post();
         orders_.push_back({4, 41, static_cast<int>(orders_.size()) + 1});
       },
       [&] {
         detail->First();
         EXPECT_EQ(Shown(*detail), Expected(4, false));
       }},
  };
  ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(4), 0));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Before();
    c.Change();
    if (HasFatalFailure()) return;
    c.Check();
    CheckShown(*master, *detail, false, false);
  }
}

// A database open exclusively: no other process can write its tables, so
// what a detail read at a master move holds until this session writes. Each
// write of this session through another dataset or cursor of the table
// (appends, edits, deletions, the table's last record going) is seen at the
// detail's next move, First, Last, step or move to a record number.
class ExclusiveDetailMoves : public DetailMoves {
 protected:
  void SetUp() override {
    DetailMoves::SetUp();
    db_->Close();
    db_->SetExclusive(true);
    db_->Open();
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, ExclusiveDetailMoves,
                         testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container), dstest::KindName);

TEST_P(ExclusiveDetailMoves, ThisSessionsWritesAreSeenAtTheNextMove) {
  CreateTables();
  {
    auto orders = Table("orders");
    orders->Open();
    orders->AddIndex("MineByCust", "CustId", 0);
  }
  auto master = Table("customers");
  data::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  master->Open();
  auto detail = Detail(source, "MineByCust");
  detail->Open();
  auto other = Table("orders");
  other->Open();
  const int16_t cursor = Cursor("orders.dat");
  const auto orderOf = [&](int seq) {
    return std::find_if(orders_.begin(), orders_.end(), [&](const TOrder& o) { return o.Seq == seq; });
  };
  // The other dataset stands on the record of sequence seq.
  const auto onOther = [&](int seq) { ASSERT_TRUE(other->Locate("Seq", data::VarFromInteger(seq), 0)) << seq; };
  // A deletion moves the last record into the freed slot.
  const auto deleted = [&](int seq) {
    const int recNo = orderOf(seq)->RecNo;
    orders_.erase(orderOf(seq));
    for (TOrder& o : orders_)
      if (o.RecNo == static_cast<int>(orders_.size()) + 1) o.RecNo = recNo;
  };
  const auto viaCursor = [&](int seq, const char* field, const std::string& value) {
    ASSERT_EQ(QlnTableSetRecNo(cursor, orderOf(seq)->RecNo), orderOf(seq)->RecNo);
    ASSERT_EQ(QlnTableEdit(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, field, value.c_str()), 0);
    ASSERT_EQ(QlnTableEditConfirm(cursor), 0);
  };
  // Reads the shown details through and comes back to the first (or the
  // last), so that what the move read is all taken up and held.
  const auto readThrough = [&](bool fromLast) {
    (void)Shown(*detail, fromLast);
    if (fromLast) {
      detail->Last();
    } else {
      detail->First();
    }
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"another dataset appends one",
       [&] {
         other->Append();
         other->FieldByName("CustId")->SetAsInteger(4);
         other->FieldByName("Seq")->SetAsInteger(41);
         other->Post();
         orders_.push_back({4, 41, static_cast<int>(orders_.size()) + 1});
       }},
      {"another dataset changes the first one's number",
       [&] {
         onOther(30);
         other->Edit();
         other->FieldByName("Seq")->SetAsInteger(31);
         other->Post();
         orderOf(30)->Seq = 31;
       }},
      {"another cursor deletes the table's last record",
       [&] {
         const int last = static_cast<int>(orders_.size());
         ASSERT_EQ(orders_.back().CustId, 4);
         ASSERT_EQ(QlnTableSetRecNo(cursor, last), last);
         ASSERT_GE(QlnTableDeleteRecord(cursor), 0);
         orders_.pop_back();
       }},
      {"another cursor gives the customer another's record",
       [&] {
         viaCursor(19, "CustId", "4");
         orderOf(19)->CustId = 4;
       }},
      {"another cursor takes a record away",
       [&] {
         viaCursor(10, "CustId", "2");
         orderOf(10)->CustId = 2;
       }},
      {"another dataset deletes the first",
       [&] {
         onOther(31);
         other->Delete();
         deleted(31);
       }},
      {"another dataset appends two, the first for another customer",
       [&] {
         for (const auto& [custId, seq] : {std::pair{1, 42}, std::pair{4, 43}}) {
           other->Append();
           other->FieldByName("CustId")->SetAsInteger(custId);
           other->FieldByName("Seq")->SetAsInteger(seq);
           other->Post();
           orders_.push_back({custId, seq, static_cast<int>(orders_.size()) + 1});
         }
       }},
  };
  ASSERT_TRUE(master->Locate("Id", data::VarFromInteger(4), 0));
  // The first look at the detail after each change goes by turns: First,
  // Last, steps from the first, a move to each record number it shows.
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const size_t look = i % 4;
    master->Next();
    master->Prior();
    readThrough(look == 1);
    c.Change();
    if (HasFatalFailure()) return;
    const std::vector<int> expected = Expected(4, false);
    switch (look) {
      case 0:
        detail->First();
        EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), expected.empty() ? 0 : expected.front());
        break;
      case 1:
        detail->Last();
        EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), expected.empty() ? 0 : expected.back());
        break;
      case 2:
        EXPECT_EQ(Shown(*detail), expected);
        break;
      default:
        for (const TOrder& o : orders_) {
          if (o.CustId != 4) continue;
          detail->SetRecNoValue(o.RecNo);
          EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), o.Seq) << o.RecNo;
        }
    }
    CheckShown(*master, *detail, false, false);
  }
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// A master move costs no more for more details, over a whole-number link,
// a text link and a link of both: no cursor is made for it, the components
// call the engine as often, it takes no read lock in the lock file, and it
// looks at the detail's table at most twice, the lock-file calls of as many moves being equal for
// about 100 and about 1,000 details per master; a short range (about 10)
// is read whole at the move, so that reading it through, and from the first
// again, looks at the table no more. Another process keeps the tables open
// (a directory database, the clock standing still: no keep-alive pass).
class DetailMoveCosts : public DetailMoves {
 protected:
  // details<suffix>, opened in the order of its index ByMaster<suffix> and
  // linked to the master that source shows.
  std::unique_ptr<QlnDataSet::TQlnTable> LinkedDetail(const std::string& suffix, data::TDataSource& source,
                                                      const std::string& masterFields,
                                                      const std::string& detailFields) {
    auto detail = Table("details" + suffix);
    detail->SetIndexName("ByMaster" + suffix);
    detail->SetMasterSource(&source);
    detail->SetMasterFields(masterFields);
    detail->SetDetailFields(detailFields);
    detail->Open();
    return detail;
  }
  qlntest::StillLockFileCounter still_;
  LockFileCounter& counter_ = still_.Counter;
};
INSTANTIATE_TEST_SUITE_P(Kinds, DetailMoveCosts, testing::Values(dstest::DbKind::Directory), dstest::KindName);

// A detail linked by two fields whose table is larger than its record cache
// may grow: a walk over every master's details, each master's records a
// stride apart and next to the next master's, reads the table's blocks
// from the file, not each detail record on its own, at any number of
// details to a master.
TEST_P(DetailMoveCosts, AWalkOfDetailsLargerThanTheRecordCacheReadsBlocksNotRecords) {
  constexpr int kMasters = 128;
  for (const int perMaster : {10, 30}) {
    SCOPED_TRACE(perMaster);
    const int details = kMasters * perMaster;
    const std::string suffix = std::to_string(perMaster);
    CreateNumbers("masters" + suffix + ".dat", kMasters);
    Create("details" + suffix + ".dat",
           {qlntest::CField("MasterId", QLN_FT_INTEGER, 0), qlntest::CField("MasterName", QLN_FT_STRING, 30),
            qlntest::CField("Seq", QLN_FT_INTEGER, 0), qlntest::CField("Txt", QLN_FT_STRING, 30)});
    auto writer = Table("details" + suffix);
    writer->Open();
    // A record cache that holds about half the table at most, from before
    // the first record is written; at that size the homes of one master's
    // records lie more than a block apart.
    const qlntest::ScopedSetting<size_t> limit(
        QlnDataFile::TQlnDataFile::RecordCacheLimit, QlnDataFile::TQlnDataFile::SetRecordCacheLimit,
        static_cast<size_t>(QlnTableGetRecordSize(writer->TableHandle())) * (details / 2 + 61));
    writer->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    for (int i = 0; i < details; ++i) {
      writer->Append();
      writer->FieldByName("MasterId")->SetAsInteger(i % kMasters + 1);
      writer->FieldByName("MasterName")->SetAsString("n" + std::to_string(i % kMasters + 1));
      writer->FieldByName("Seq")->SetAsInteger(i);
      writer->FieldByName("Txt")->SetAsString("text " + std::to_string(i));
      writer->Post();
    }
    writer->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    writer->AddIndex("ByMaster" + suffix, "MasterId;MasterName", 0);
    writer.reset();
    auto master = Table("masters" + suffix);
    data::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    auto detail = LinkedDetail(suffix, source, "Id;Name", "MasterId;MasterName");
    qlntest::FailingFileApi api;
    const win::ScopedFileApi scoped(&api);
    for (int walk = 0; walk < 2; ++walk) {
      SCOPED_TRACE(walk);
      api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
      int rows = 0;
      for (master->First(); !master->Eof(); master->Next()) {
        const int id = master->FieldByName("Id")->AsInteger();
        int seq = id - 1;
        for (detail->First(); !detail->Eof(); detail->Next(), ++rows, seq += kMasters) {
          EXPECT_EQ(detail->FieldByName("Seq")->AsInteger(), seq);
          EXPECT_EQ(detail->FieldByName("Txt")->AsString(), "text " + std::to_string(seq));
        }
        EXPECT_EQ(seq, id - 1 + perMaster * kMasters) << "the details of master " << id;
      }
      const int64_t reads = api.Counted();
      api.Disarm();
      EXPECT_EQ(rows, details);
      // Blocks of about 4 KB hold more than fifty of these records: with
      // the index's pages and the first reads of each run, fewer reads
      // than a tenth of the rows at any size; one read per row before.
      EXPECT_LT(reads, details / 10);
    }
  }
}

TEST_P(DetailMoveCosts, AMasterMoveMakesNoCursorAndCostsNoMoreForMoreDetails) {
  constexpr int kMasters = 8;
  constexpr int kMoves = 2 * kMasters;
  // Linked by the whole-number Id, by the text Name ("n1", ...), and by
  // both, in either order.
  enum TLink { Whole, Text, Both, BothTextFirst };
  for (const TLink link : {Whole, Text, Both, BothTextFirst}) {
    const bool text = link == Text;
    SCOPED_TRACE(link == Whole ? "whole-number link" : text ? "text link" : "link of two fields");
    std::vector<LockFileCounter::TCounts> costs;
    std::vector<int> calls;
    for (const int perMaster : {10, 100, 1000}) {
      SCOPED_TRACE(perMaster);
      const std::string suffix = std::string(link == Whole ? "" : text ? "t" : link == Both ? "b" : "bt") + std::to_string(perMaster);
      CreateNumbers("masters" + suffix + ".dat", kMasters);
      Create("details" + suffix + ".dat",
             {text ? qlntest::CField("MasterId", QLN_FT_STRING, 10) : qlntest::CField("MasterId", QLN_FT_INTEGER, 0),
              qlntest::CField("Seq", QLN_FT_INTEGER, 0), qlntest::CField("MasterName", QLN_FT_STRING, 30)});
      {
        auto details = Table("details" + suffix);
        details->Open();
        details->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
        for (int i = 0; i < kMasters * perMaster; ++i) {
          details->Append();
          if (text) {
            details->FieldByName("MasterId")->SetAsString("n" + std::to_string(i % kMasters + 1));
          } else {
            details->FieldByName("MasterId")->SetAsInteger(i % kMasters + 1);
          }
          details->FieldByName("Seq")->SetAsInteger(i);
          details->FieldByName("MasterName")->SetAsString("n" + std::to_string(i % kMasters + 1));
          details->Post();
        }
        details->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
        details->AddIndex("ByMaster" + suffix,
                          link == Both            ? "MasterId;MasterName"
                          : link == BothTextFirst ? "MasterName;MasterId"
                                                  : "MasterId",
                          0);
      }
      ChildProcess child;
      ASSERT_TRUE(ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
      ChildOpens(child, "details" + suffix + ".dat");
      ChildOpens(child, "masters" + suffix + ".dat");
      auto master = Table("masters" + suffix);
      data::TDataSource source(nullptr);
      source.SetDataSet(master.get());
      master->Open();
      auto detail =
          LinkedDetail(suffix, source, link == Whole ? "Id" : text ? "Name" : link == Both ? "Id;Name" : "Name;Id",
                       link == Both ? "MasterId;MasterName" : link == BothTextFirst ? "MasterName;MasterId" : "MasterId");
      const QlnEngineCalls::TScopedEngineCalls scoped(EveryCallCounted());
      engineCallsByName.clear();
      std::vector<int> firsts;
      counter_.Start();
      for (int move = 0; move < kMoves; ++move) {
        if (move % kMasters == 0) master->First();
        else master->Next();
        firsts.push_back(detail->FieldByName("Seq")->AsInteger());
      }
      costs.push_back(counter_.Stop());
      calls.push_back(EngineCallsMade());
      // No read lock is taken in the file, and a look (a lock and an unlock
      // of its first byte) at most twice a move.
      EXPECT_EQ(costs.back().LockFileTransfers, 0);
      EXPECT_LE(costs.back().Locks, 2 * 2 * kMoves);
      // The details read through after a move, and the first again.
      master->First();
      counter_.Start();
      const std::vector<int> shown = Shown(*detail);
      detail->First();
      const LockFileCounter::TCounts reread = counter_.Stop();
      EXPECT_EQ(shown.size(), static_cast<size_t>(perMaster));
      EXPECT_EQ(reread.LockFileTransfers, 0);
      if (perMaster == 10) {
        EXPECT_EQ(reread.Locks, 0);
      }
      EXPECT_EQ(engineCallsByName["QlnTableCreate"] + engineCallsByName["QlnTableCreateLinkedTable"], 0);
      // Each master's first detail: the first record appended for it.
      for (int move = 0; move < kMoves; ++move) EXPECT_EQ(firsts[move], move % kMasters) << move;
      EXPECT_EQ(detail->RecordCount(), perMaster);
    }
    EXPECT_EQ(costs[2].Locks, costs[1].Locks);
    EXPECT_LE(costs[0].Locks, costs[1].Locks);
    EXPECT_GT(costs[0].Locks, 0);
    // The components ask the engine as often for any count of details.
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_EQ(calls[2], calls[0]);
    EXPECT_GT(calls[0], 0);
  }
}

}  // namespace
