// The dataset base over real tables of both database kinds: opening,
// fetching, moving through the records against a model (with a data link
// of one and of fifty rows), bookmarks, record numbers, counting under
// OnFilterRecord, two datasets on one table, another process changing
// the table while a dataset browses, a walk deleting as it goes, and a
// deletion in a range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnTable.h"
#include "platform/RtlExceptions.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;
using QlnDataSet::TOutOfTableState;

int Id(TableDataSet& dataSet) { return dataSet.FieldByName("Id")->AsInteger(); }

// All ids from the first record on.
std::vector<int> Ids(TableDataSet& dataSet) {
  std::vector<int> ids;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(Id(dataSet));
  return ids;
}

// Links walk to the master of source by Grp, when ranged, and filters it to
// the records with Pass = 1, when filtered.
void LinkAndFilter(QlnDataSet::TQlnTable& walk, data::TDataSource& source, bool ranged, bool filtered) {
  if (ranged) {
    walk.SetMasterSource(&source);
    walk.SetMasterFields("Id");
    walk.SetDetailFields("Grp");
  }
  if (filtered) {
    walk.SetFilterText("Pass = 1");
    walk.SetFiltered(true);
  }
}

class DataSetNavigation : public DataSetTest {};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetNavigation, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetNavigation, OpenDescribesTheColumnsAndCloseLetsTheCursorGo) {
  CreateNumbers("numbers.dat", 3);
  auto dataSet = DataSet("numbers.dat");
  dstest::SpyLink link;
  data::TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  link.SetDataSource(&source);
  dataSet->Open();
  EXPECT_GT(dataSet->TableHandle(), 0);
  EXPECT_EQ(dataSet->filterUpdates, 1);
  EXPECT_TRUE(dataSet->FilterValid());
  ASSERT_EQ(dataSet->Fields().Count(), 2);
  EXPECT_EQ(dataSet->FieldByName("Id")->DataType(), data::TFieldType::ftInteger);
  EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), "n1");
  EXPECT_EQ(dataSet->FieldDefsQln().Items(1)->DataTypeQln(), QlnDataSet::TQlnDataType::dtString);
  EXPECT_EQ(dataSet->RecordCount(), 3);
  EXPECT_EQ(dataSet->RecNo(), 1);
  EXPECT_TRUE(dataSet->IsSequenced());
  EXPECT_TRUE(dataSet->CanModify());
  EXPECT_EQ(db_->DataSetCount(), 1);
  EXPECT_EQ(dataSet->Version(), QlnDataSet::VersionText());
  dataSet->Refresh();
  EXPECT_EQ(dataSet->filterUpdates, 2);
  dataSet->Close();
  EXPECT_EQ(dataSet->TableHandle(), 0);
  EXPECT_EQ(db_->DataSetCount(), 0);
  EXPECT_EQ(dataSet->Fields().Count(), 0);
  // The table is closed again when no cursor uses it.
  EXPECT_EQ(QlnSessFindRltnHdl(db_->SessionHandle(), dstest::TableFile(*db_, "numbers.dat").c_str()), 0);
}

TEST_P(DataSetNavigation, TheBaseClassCannotMakeACursorAndAFailingOpenLeavesItClosed) {
  CreateNumbers("numbers.dat", 1);
  QlnDataSet::TQlnDataSet bare(nullptr);
  bare.SetDatabaseName("Main");
  EXPECT_NE(Message([&] { bare.Open(); }).find("TQlnDataSet.CreateHandle is abstract."), std::string::npos);
  EXPECT_FALSE(bare.Active());
  auto missing = DataSet("missing.dat");
  EXPECT_NE(Message([&] { missing->Open(); }).find("Opening table \"missing.dat\""), std::string::npos);
  EXPECT_FALSE(missing->Active());
  EXPECT_EQ(db_->DataSetCount(), 0);
}

TEST_P(DataSetNavigation, AnEmptyTableEndsAtOnce) {
  CreateNumbers("empty.dat", 0);
  auto dataSet = DataSet("empty.dat");
  dataSet->Open();
  EXPECT_TRUE(dataSet->Eof());
  EXPECT_TRUE(dataSet->Bof());
  EXPECT_TRUE(dataSet->IsEmpty());
  EXPECT_EQ(dataSet->OutOfTableState(), TOutOfTableState::ootEOT);
  EXPECT_EQ(dataSet->RecordCount(), 0);
  EXPECT_EQ(dataSet->RecNo(), 0);
  dataSet->Last();
  EXPECT_TRUE(dataSet->Bof());
}

// Random moves, each checked against a model of the records: the active
// record, Bof and Eof, and every row the link's window shows.
class DataSetWindow : public DataSetTest {
 protected:
  void Walk(int bufferCount) {
    constexpr int Count = 137;
    CreateNumbers("numbers.dat", Count);
    auto dataSet = DataSet("numbers.dat");
    data::TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    dstest::SpyLink link;
    link.SetBufferCount(bufferCount);
    link.SetDataSource(&source);
    dataSet->Open();
    ASSERT_EQ(dataSet->BufferCount(), bufferCount);
    int pos = 0;
    bool bof = true, eof = false;
    std::mt19937 random(4711 + bufferCount);
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(random() % 6);
      std::string what;
      bool flags = true;
      if (op == 0) {
        dataSet->First();
        pos = 0, bof = true, eof = false;
        what = "First";
      } else if (op == 1) {
        dataSet->Last();
        pos = Count - 1, bof = false, eof = true;
        what = "Last";
      } else if (op <= 3) {
        const int distance = static_cast<int>(random() % 121) - 60;
        if (distance == 0) continue;
        const int moved = dataSet->MoveBy(distance);
        const int expected = distance > 0 ? std::min(distance, Count - 1 - pos) : -std::min(-distance, pos);
        EXPECT_EQ(moved, expected);
        pos += expected;
        bof = distance < 0 && expected != distance;
        eof = distance > 0 && expected != distance;
        what = "MoveBy " + std::to_string(distance);
      } else if (op == 4) {
        const int recNo = 1 + static_cast<int>(random() % Count);
        dataSet->SetRecNoValue(recNo);
        pos = recNo - 1;
        flags = false;
        what = "RecNo " + std::to_string(recNo);
      } else {
        const data::TBookmark mark = dataSet->Bookmark();
        const int markPos = pos;
        dataSet->MoveBy(static_cast<int>(random() % 40) - 20);
        dataSet->GotoBookmark(mark);
        pos = markPos;
        flags = false;
        what = "Bookmark";
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(Id(*dataSet), pos + 1);
      EXPECT_EQ(dataSet->RecNo(), pos + 1);
      if (flags) {
        EXPECT_EQ(dataSet->Bof(), bof);
        EXPECT_EQ(dataSet->Eof(), eof);
      }
      // The rows of the link's window are consecutive records around the
      // active one.
      const int active = link.ActiveRecord();
      const int rows = link.RecordCount();
      ASSERT_EQ(rows, std::min(bufferCount, Count));
      for (int row = 0; row < rows; ++row) {
        link.SetActiveRecord(row);
        ASSERT_EQ(Id(*dataSet), pos + 1 + row - active) << "row " << row;
      }
      link.SetActiveRecord(active);
    }
    EXPECT_FALSE(link.events.empty());
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetWindow, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetWindow, OneRowFollowsTheModel) { Walk(1); }
TEST_P(DataSetWindow, FiftyRowsFollowTheModel) { Walk(50); }

TEST_P(DataSetNavigation, RecordNumbersAndBookmarks) {
  CreateNumbers("numbers.dat", 10);
  auto dataSet = DataSet("numbers.dat");
  dataSet->Open();
  EXPECT_EQ(Message([&] { dataSet->SetRecNoValue(99); }), "Record 99 not found");
  EXPECT_EQ(Id(*dataSet), 1);
  dataSet->SetRecNoValue(3);
  const data::TBookmark third = dataSet->Bookmark();
  dataSet->SetRecNoValue(7);
  const data::TBookmark seventh = dataSet->Bookmark();
  // Negative when the first bookmark's record comes first.
  EXPECT_LT(dataSet->CompareBookmarks(third.data(), seventh.data()), 0);
  EXPECT_GT(dataSet->CompareBookmarks(seventh.data(), third.data()), 0);
  EXPECT_EQ(dataSet->CompareBookmarks(third.data(), third.data()), 0);
  EXPECT_TRUE(dataSet->BookmarkValid(third.data()));
  // Valid asks without moving the dataset.
  EXPECT_EQ(Id(*dataSet), 7);
  dataSet->Next();
  EXPECT_EQ(Id(*dataSet), 8);
  dataSet->GotoBookmark(third);
  EXPECT_EQ(Id(*dataSet), 3);
  // Deleting the last record: a bookmark of it is no longer valid.
  dataSet->Last();
  const data::TBookmark last = dataSet->Bookmark();
  dataSet->Delete();
  EXPECT_FALSE(dataSet->BookmarkValid(last.data()));
  EXPECT_EQ(dataSet->RecordCount(), 9);
}

TEST_P(DataSetNavigation, CountingUnderOnFilterRecordPutsTheCursorBack) {
  CreateNumbers("numbers.dat", 20);
  auto dataSet = DataSet("numbers.dat");
  dataSet->Open();
  dataSet->SetOnFilterRecord([](data::TDataSet& ds, bool& accept) { accept = ds.FieldByName("Id")->AsInteger() % 3 == 0; });
  dataSet->SetFiltered(true);
  EXPECT_EQ(Ids(*dataSet), (std::vector<int>{3, 6, 9, 12, 15, 18}));
  dataSet->First();
  dataSet->Next();
  EXPECT_EQ(Id(*dataSet), 6);
  EXPECT_EQ(dataSet->RecordCount(), 6);
  EXPECT_EQ(Id(*dataSet), 6);
  dataSet->Next();
  EXPECT_EQ(Id(*dataSet), 9);
  dataSet->Prior();
  dataSet->Prior();
  EXPECT_EQ(Id(*dataSet), 3);
  // At the end as well: the after-last state is put back.
  dataSet->Last();
  EXPECT_EQ(dataSet->RecordCount(), 6);
  dataSet->Next();
  EXPECT_TRUE(dataSet->Eof());
  EXPECT_EQ(Id(*dataSet), 18);
  dataSet->SetFiltered(false);
  EXPECT_EQ(dataSet->RecordCount(), 20);
}

TEST_P(DataSetNavigation, TwoDatasetsOnOneTableFollowEachOthersDeletions) {
  CreateNumbers("numbers.dat", 6);
  auto viewer = DataSet("numbers.dat");
  auto editor = DataSet("numbers.dat");
  viewer->Open();
  editor->Open();
  // The viewer shows record 2; the editor deletes it.
  viewer->SetRecNoValue(2);
  editor->SetRecNoValue(2);
  editor->Delete();
  EXPECT_EQ(Message([&] { viewer->Edit(); }), "This record has been deleted");
  EXPECT_EQ(Message([&] { viewer->Delete(); }), "This record has been deleted");
  EXPECT_EQ(viewer->State(), data::TDataSetState::dsBrowse);
  // The last record (6) moved into the deleted one's place. A viewer
  // showing the record that moves next (5, now the last) follows it,
  // record number and bookmark.
  viewer->Last();
  ASSERT_EQ(Id(*viewer), 5);
  EXPECT_EQ(viewer->RecNo(), 5);
  const data::TBookmark mark = viewer->Bookmark();
  editor->SetRecNoValue(3);
  editor->Delete();
  EXPECT_EQ(viewer->RecNo(), 3);
  EXPECT_EQ(Id(*viewer), 5);
  const data::TBookmark moved = viewer->Bookmark();
  EXPECT_GT(viewer->CompareBookmarks(mark.data(), moved.data()), 0);
  viewer->Edit();
  EXPECT_EQ(Id(*viewer), 5);
  viewer->FieldByName("Name")->SetAsString("five");
  viewer->Post();
  editor->Refresh();
  editor->SetRecNoValue(3);
  EXPECT_EQ(Id(*editor), 5);
  EXPECT_EQ(editor->FieldByName("Name")->AsString(), "five");
  std::vector<int> ids = Ids(*editor);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 5, 6}));
}

TEST_P(DataSetNavigation, AMoveNotificationWithANegativeNumberChangesNothing) {
  CreateNumbers("numbers.dat", 2);
  auto dataSet = DataSet("numbers.dat");
  dataSet->Open();
  EXPECT_NE(Message([&] { dataSet->Changed(1, -1); }).find("Unexpected parameter RecNo2 in TQlnDataSet.Changed"),
            std::string::npos);
  EXPECT_EQ(dataSet->RecNo(), 1);
  dataSet->Edit();
  dataSet->Cancel();
}

TEST_P(DataSetNavigation, AnotherProcessDeletesAndAppendsWhileADatasetBrowses) {
  CreateNumbers("numbers.dat", 40);
  auto dataSet = DataSet("numbers.dat");
  dataSet->Open();
  qlntest::ChildProcess child;
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
  std::set<int> expected;
  for (int id = 1; id <= 40; ++id) expected.insert(id);
  int next = 41;
  std::mt19937 random(99);
  for (int round = 0; round < 12; ++round) {
    // Browse a while, then the other process deletes one record and appends
    // two.
    for (int i = 0; i < 5 && !dataSet->Eof(); ++i) dataSet->Next();
    const int victim = *std::next(expected.begin(), static_cast<long>(random() % expected.size()));
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(
        child.Command("sql DELETE FROM numbers WHERE Id = " + std::to_string(victim))));
    expected.erase(victim);
    for (int k = 0; k < 2; ++k, ++next) {
      ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql INSERT INTO numbers (Id, Name) VALUES (" +
                                                            std::to_string(next) + ", 'c" + std::to_string(next) + "')")));
      expected.insert(next);
    }
    // Reading on goes on without failing; what the dataset shows after a
    // refresh is the table as the other process left it.
    for (int i = 0; i < 3; ++i) dataSet->Prior();
    db_->RefreshDataSets();
    std::vector<int> ids = Ids(*dataSet);
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), expected) << "round " << round;
    EXPECT_EQ(ids.size(), expected.size());
    EXPECT_EQ(dataSet->RecordCount(), static_cast<int>(expected.size()));
    dataSet->SetRecNoValue(1 + static_cast<int>(random() % expected.size()));
  }
}

// A walk that deletes some of the records it meets goes on from the record
// that follows each deleted one and meets every other record once, in its
// order, against a model of the table: in record order (the last record
// moves into the hole and is met there), in an index's order (the record
// moved into the deleted one's number is not the next one there), with a
// filter, over a master's range of the index, and over a range with a
// filter (the filter's marks cover the whole table: only those in the range
// are met). Another cursor or another process deleting the record that
// follows takes it out of the walk, the rest in their order.
TEST_P(DataSetNavigation, AWalkDeletingAsItGoesMeetsEveryOtherRecordOnce) {
  constexpr int kRows = 40;
  struct TRow {
    int Id, Key, Grp, Pass;
  };
  enum class TBy { Walk, Cursor, Process };
  struct TCase {
    const char* Name;
    bool Indexed, Filtered, Ranged;
    TBy By;
  } const cases[] = {
      {"record order", false, false, false, TBy::Walk},
      {"record order, filtered", false, true, false, TBy::Walk},
      {"index order", true, false, false, TBy::Walk},
      {"index order, filtered", true, true, false, TBy::Walk},
      {"a range", true, false, true, TBy::Walk},
      {"a range, filtered", true, true, true, TBy::Walk},
      {"record order, filtered, another cursor deleting", false, true, false, TBy::Cursor},
      {"a range, filtered, another cursor deleting", true, true, true, TBy::Cursor},
      {"record order, filtered, another process deleting", false, true, false, TBy::Process},
      {"a range, filtered, another process deleting", true, true, true, TBy::Process},
  };
  CreateNumbers("groups.dat", 3);
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "walk" + std::to_string(++made);
    Create(name + ".dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Key", QLN_FT_INTEGER, 0),
                           CField("Grp", QLN_FT_INTEGER, 0), CField("Pass", QLN_FT_INTEGER, 0)});
    // The rows in record order; Key a permutation of the ids.
    std::vector<TRow> slots;
    {
      const int16_t cursor = Cursor(name + ".dat");
      for (int id = 1; id <= kRows; ++id) {
        const TRow row{id, id * 17 % 41, id % 4 + 1, id * 7 % 5 != 0 ? 1 : 0};
        ASSERT_EQ(QlnTableAppend(cursor), 0);
        for (const auto& [field, value] : {std::pair{"Id", row.Id}, {"Key", row.Key}, {"Grp", row.Grp}, {"Pass", row.Pass}})
          ASSERT_EQ(QlnTableSetStr(cursor, field, std::to_string(value).c_str()), 0);
        ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
        slots.push_back(row);
      }
      ASSERT_EQ(QlnTableDelete(cursor), 0);
    }
    auto groups = Table("groups");
    data::TDataSource source(nullptr);
    source.SetDataSet(groups.get());
    groups->Open();
    ASSERT_TRUE(groups->Locate("Id", data::VarFromInteger(2), 0));
    auto walk = Table(name);
    if (c.Indexed) {
      walk->Open();
      // Index names are the database's: each table has its own.
      walk->AddIndex("ByGrpKey" + name, "Grp;Key", 0);
      walk->AddIndex("ByKey" + name, "Key", 0);
      walk->Close();
      walk->SetIndexName((c.Ranged ? "ByGrpKey" : "ByKey") + name);
    }
    LinkAndFilter(*walk, source, c.Ranged, c.Filtered);
    walk->Open();
    auto other = Table(name);
    qlntest::ChildProcess child;
    if (c.By == TBy::Cursor) other->Open();
    if (c.By == TBy::Process) {
      ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
    }
    const auto placeOf = [&](size_t slot) { return c.Indexed ? slots[slot].Key : static_cast<int>(slot); };
    const auto slotOf = [&](int rowId) {
      return static_cast<size_t>(
          std::find_if(slots.begin(), slots.end(), [&](const TRow& r) { return r.Id == rowId; }) - slots.begin());
    };
    // The rows the walk shows, in its order: each with its place.
    const auto shown = [&] {
      std::vector<std::pair<int, int>> rows;  // (place, id)
      for (size_t slot = 0; slot < slots.size(); ++slot) {
        const TRow& row = slots[slot];
        if ((c.Ranged && row.Grp != 2) || (c.Filtered && row.Pass != 1)) continue;
        rows.emplace_back(placeOf(slot), row.Id);
      }
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    // The deletion, in the model: the last record moves into the hole.
    const auto remove = [&](size_t slot) {
      slots[slot] = slots.back();
      slots.pop_back();
    };
    // The walk stands on the first row shown from place on (after it when
    // past), at its end when there is none.
    const auto expectAt = [&](int place, bool past, int after) {
      const std::vector<std::pair<int, int>> rows = shown();
      const auto next = past ? std::upper_bound(rows.begin(), rows.end(), std::pair{place, kRows + 1})
                             : std::lower_bound(rows.begin(), rows.end(), std::pair{place, 0});
      if (next == rows.end()) return walk->Eof() || (walk->Next(), walk->Eof());
      EXPECT_FALSE(walk->Eof()) << "after " << after;
      EXPECT_EQ(walk->FieldByName("Id")->AsInteger(), next->second) << "after " << after;
      return !walk->Eof() && walk->FieldByName("Id")->AsInteger() == next->second;
    };
    const auto id = [&] { return walk->FieldByName("Id")->AsInteger(); };
    std::vector<int> expected;
    for (const auto& [place, rowId] : shown()) expected.push_back(rowId);
    std::vector<int> met;
    std::vector<int> deleted;
    walk->First();
    ASSERT_TRUE(expectAt(-1, false, 0));
    for (int steps = 0; !walk->Eof() && steps <= kRows; ++steps) {
      const int at = id();
      met.push_back(at);
      const size_t slot = slotOf(at);
      ASSERT_LT(slot, slots.size());
      const int place = placeOf(slot);
      if (at % 3 != 0) {
        walk->Next();
        ASSERT_TRUE(expectAt(place, true, at));
        continue;
      }
      if (c.By == TBy::Walk) {
        remove(slot);
        deleted.push_back(at);
        walk->Delete();
        ASSERT_TRUE(expectAt(place, false, at));
        continue;
      }
      // The other one deletes the record that follows in the walk.
      const std::vector<std::pair<int, int>> rows = shown();
      const auto next = std::upper_bound(rows.begin(), rows.end(), std::pair{place, kRows + 1});
      if (next != rows.end()) {
        const int victim = next->second;
        if (c.By == TBy::Cursor) {
          ASSERT_TRUE(other->Locate("Id", data::VarFromInteger(victim), 0));
          other->Delete();
        } else {
          ASSERT_TRUE(qlntest::ChildProcess::IsOk(
              child.Command("sql DELETE FROM " + name + " WHERE Id = " + std::to_string(victim))));
        }
        remove(slotOf(victim));
        deleted.push_back(victim);
        expected.erase(std::find(expected.begin(), expected.end(), victim));
      }
      walk->Next();
      ASSERT_TRUE(expectAt(placeOf(slotOf(at)), true, at));
    }
    // Every record the walk showed at the start was met once (a moved
    // record where it moved to), but those the others deleted before.
    std::vector<int> sortedMet = met, sortedExpected = expected;
    std::sort(sortedMet.begin(), sortedMet.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedMet, sortedExpected);
    EXPECT_EQ(walk->RecordCount(), static_cast<int>(shown().size()));
    EXPECT_FALSE(deleted.empty());
    walk->Close();
  }
}

}  // namespace

namespace {

// A deletion in a walk over a range of an index (with or without a
// filter's marks, which cover the whole table) or over a filter's marks
// alone leaves the walk on the record that followed the deleted one, on the
// new last one when it was the last, and on none when nothing is left to
// walk: the engine's cursor and a dataset alike, in both directions of the
// index, at the first, a middle and the last record and in a range of one.
TEST_P(DataSetNavigation, ADeletionInARangeLeavesTheWalkOnItsNeighbour) {
  constexpr int kRows = 20;
  struct TRow {
    int Id, Key, Grp, Pass;
  };
  enum class TAt { First, Middle, Last, Alone };
  struct TWalk {
    const char* Name;
    bool Ranged, Filtered;
  } const walks[] = {{"a range", true, false}, {"a range, filtered", true, true}, {"filtered", false, true}};
  struct TPlace {
    const char* Name;
    TAt At;
  } const places[] = {{"first", TAt::First}, {"middle", TAt::Middle}, {"last", TAt::Last}, {"alone", TAt::Alone}};
  // Key a permutation of the ids; group 9 holds record 5 alone.
  std::vector<TRow> rows;
  for (int id = 1; id <= kRows; ++id) rows.push_back({id, id * 7 % 23, id == 5 ? 9 : id % 3, id % 4 != 3 ? 1 : 0});
  CreateNumbers("groups.dat", 9);
  int made = 0;
  // A table of the rows with an index on Grp;Key (Key descending when
  // asked): its name and the index's.
  const auto make = [&](bool descending) {
    const std::string name = "del" + std::to_string(++made);
    Create(name + ".dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Key", QLN_FT_INTEGER, 0),
                           CField("Grp", QLN_FT_INTEGER, 0), CField("Pass", QLN_FT_INTEGER, 0)});
    const int16_t cursor = Cursor(name + ".dat");
    for (const TRow& row : rows) {
      EXPECT_EQ(QlnTableAppend(cursor), 0);
      for (const auto& [field, value] : {std::pair{"Id", row.Id}, {"Key", row.Key}, {"Grp", row.Grp}, {"Pass", row.Pass}})
        EXPECT_EQ(QlnTableSetStr(cursor, field, std::to_string(value).c_str()), 0);
      EXPECT_EQ(QlnTableAppendConfirm(cursor), 0);
    }
    EXPECT_EQ(QlnTableDelete(cursor), 0);
    auto table = Table(name);
    table->AddIndex("ByGrpKey" + name, "Grp;Key", 0, descending ? "Key" : "");
    return std::pair{name, "ByGrpKey" + name};
  };
  const auto idOf = [](int16_t cursor) {
    char text[16] = {};
    return QlnTableGetStr(cursor, "Id", text, sizeof text) == 0 ? std::atoi(text) : -1;
  };
  for (const bool descending : {false, true}) {
    for (const TWalk& w : walks) {
      for (const TPlace& p : places) {
        if (p.At == TAt::Alone && !w.Ranged) continue;
        SCOPED_TRACE(std::string(descending ? "descending, " : "ascending, ") + w.Name + ", " + p.Name);
        const int group = p.At == TAt::Alone ? 9 : 2;
        // The ids the walk shows, in its order.
        std::vector<std::pair<std::pair<int, int>, int>> order;
        for (const TRow& row : rows)
          if ((!w.Ranged || row.Grp == group) && (!w.Filtered || row.Pass == 1))
            order.push_back({{row.Grp, descending ? -row.Key : row.Key}, row.Id});
        std::sort(order.begin(), order.end());
        std::vector<int> shown;
        for (const auto& entry : order) shown.push_back(entry.second);
        ASSERT_GE(shown.size(), p.At == TAt::Alone ? 1U : 3U);
        const size_t at = p.At == TAt::First ? 0 : p.At == TAt::Middle ? shown.size() / 2 : shown.size() - 1;
        const int victim = shown[at];
        std::vector<int> left = shown;
        left.erase(left.begin() + static_cast<long>(at));
        // Where the walk stands after the deletion: the one that followed,
        // else the new last; nothing when none is left.
        const std::vector<int> fromThere(left.begin() + static_cast<long>(std::min(at, left.empty() ? 0 : left.size() - 1)),
                                         left.end());

        // The engine's cursor.
        {
          const auto [name, index] = make(descending);
          const int16_t cursor = Cursor(name + ".dat");
          ASSERT_EQ(QlnTableSetIndex(cursor, (index + ".ind").c_str()), 0);
          const std::string value = std::to_string(group);
          const char* bound[] = {value.c_str()};
          if (w.Ranged) {
            ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, bound, nullptr), 0);
          }
          const std::u16string filter = u"Pass = 1";
          if (w.Filtered) {
            ASSERT_EQ(QlnTableSetFilter(cursor, reinterpret_cast<const uint16_t*>(filter.c_str()), 1), 0);
            ASSERT_EQ(QlnTableActivateFilter(cursor, 1), 0);
          }
          ASSERT_EQ(QlnTableFirst(cursor), 1);
          for (size_t k = 0; k < at; ++k) ASSERT_GE(QlnTableMoveBy(cursor, 1), 0);
          ASSERT_EQ(idOf(cursor), victim);
          ASSERT_GE(QlnTableDeleteRecord(cursor), 0);
          std::vector<int> walked;
          if (QlnTableGetRecNo(cursor) > 0)
            for (walked.push_back(idOf(cursor)); QlnTableMoveBy(cursor, 1) >= 0;) walked.push_back(idOf(cursor));
          EXPECT_EQ(walked, fromThere) << "the engine's cursor";
          ASSERT_EQ(QlnTableDelete(cursor), 0);
        }

        // A dataset over a master's range, or filtered.
        {
          const auto [name, index] = make(descending);
          auto groups = Table("groups");
          data::TDataSource source(nullptr);
          source.SetDataSet(groups.get());
          groups->Open();
          ASSERT_TRUE(groups->Locate("Id", data::VarFromInteger(group), 0));
          auto walk = Table(name);
          walk->SetIndexName(index);
          LinkAndFilter(*walk, source, w.Ranged, w.Filtered);
          walk->Open();
          ASSERT_TRUE(walk->Locate("Id", data::VarFromInteger(victim), 0));
          walk->Delete();
          const auto walkOn = [&] {
            std::vector<int> ids;
            for (; !walk->Eof(); walk->Next()) ids.push_back(walk->FieldByName("Id")->AsInteger());
            return ids;
          };
          EXPECT_EQ(walkOn(), fromThere) << "the dataset";
          walk->First();
          EXPECT_EQ(walkOn(), left);
          walk->Close();
        }
      }
    }
  }
}

}  // namespace
