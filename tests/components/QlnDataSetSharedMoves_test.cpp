// Datasets on tables that another process shares: what a walk and edits
// under a table lock cost in lock-file calls (counts of the platform file
// API's calls, never times), and that the other process's changes and edit
// marks count as they always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "LockFileCounter.h"
#include "EngineCallCounter.h"
#include "QlnEngineCalls.h"
#include "QlnQuery.h"
#include "QlnTable.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::DataSetTest;
using dstest::Message;
using qlntest::ChildProcess;
using qlntest::EngineCallsMade;
using qlntest::engineCallsByName;
using qlntest::EveryCallCounted;
using qlntest::LockFileCounter;
using QlnDataSet::TQlnLockType;
using QlnDataSet::TQlnTable;

int SharedId(TQlnTable& table) { return table.FieldByName("Id")->AsInteger(); }
std::string SharedName(data::TDataSet& table) { return table.FieldByName("Name")->AsString(); }

// The ids and names from the current record on to the end (forward) or to
// the start, the current one first.
std::vector<std::pair<int, std::string>> WalkOn(TQlnTable& table, bool forward) {
  std::vector<std::pair<int, std::string>> rows;
  while (forward ? !table.Eof() : !table.Bof()) {
    rows.emplace_back(SharedId(table), SharedName(table));
    if (forward) table.Next();
    else table.Prior();
  }
  return rows;
}

// The child's reply when it has given one, else "" (without waiting).
std::string ReplyIfAny(ChildProcess& child) {
  try {
    return child.Reply("", 0);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find("does not answer") == std::string::npos) throw;
    return "";
  }
}

// The answer of the child's SELECT of one name: "ok 1 <name>".
std::string ChildName(ChildProcess& child, int id) {
  return child.Command("sql SELECT Name FROM numbers WHERE Id = " + std::to_string(id));
}

class SharedMoves : public DataSetTest {
 protected:
  // A second process with the table open, through the engine's statements
  // and through a table cursor of its own.
  void ChildJoins(ChildProcess& child) {
    ASSERT_TRUE(ChildProcess::IsOk(child.Command("net-clock 20")));
    ASSERT_TRUE(ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
    ChildOpens(child, "numbers.dat");
  }
  // numbers.dat of rows records, open in the other process too, and a
  // table component of ours open on it.
  std::unique_ptr<TQlnTable> SharedNumbers(ChildProcess& child, int rows) {
    CreateNumbers("numbers.dat", rows);
    ChildJoins(child);
    auto own = Table("numbers");
    own->Open();
    return own;
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, SharedMoves, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

// A walk reads the rows ahead of it under its looks at the table; a change
// that another process makes meanwhile, or another dataset of this one, is
// seen at the next step all the same: a row rewritten or deleted ahead of
// the walk, one appended, in both directions, and so on a walk of a filter
// (which takes records added by others at its next evaluation only).
TEST_P(SharedMoves, ChangesAheadOfAWalkAreSeenAtItsNextStep) {
  constexpr int kRows = 300;
  ChildProcess child;
  auto own = SharedNumbers(child, kRows);
  struct TCase {
    const char* Name;
    bool Forward;
    std::function<void(int)> Change;  // given the id of the current record
    std::function<void(int, const std::vector<std::pair<int, std::string>>&)> Check;
  };
  const auto sql = [&](const std::string& text) { ASSERT_TRUE(ChildProcess::IsOk(child.Command("sql " + text))) << text; };
  const auto has = [](const std::vector<std::pair<int, std::string>>& rows, int id, const std::string& name) {
    for (const auto& row : rows)
      if (row.first == id) return row.second == name;
    return false;
  };
  const auto lacks = [](const std::vector<std::pair<int, std::string>>& rows, int id) {
    for (const auto& row : rows)
      if (row.first == id) return false;
    return true;
  };
  int appended = 1000;
  const std::vector<TCase> cases = {
      {"another process rewrites a row ahead", true,
       [&](int at) { sql("UPDATE numbers SET Name = 'far" + std::to_string(at + 3) + "' WHERE Id = " + std::to_string(at + 3)); },
       [&](int at, const auto& rows) { EXPECT_TRUE(has(rows, at + 3, "far" + std::to_string(at + 3))); }},
      {"another process rewrites a row behind", false,
       [&](int at) { sql("UPDATE numbers SET Name = 'back" + std::to_string(at - 2) + "' WHERE Id = " + std::to_string(at - 2)); },
       [&](int at, const auto& rows) { EXPECT_TRUE(has(rows, at - 2, "back" + std::to_string(at - 2))); }},
      {"another process deletes a row ahead", true,
       [&](int at) { sql("DELETE FROM numbers WHERE Id = " + std::to_string(at + 2)); },
       [&](int at, const auto& rows) { EXPECT_TRUE(lacks(rows, at + 2)); }},
      {"another process appends", true,
       [&](int) { sql("INSERT INTO numbers (Id, Name) VALUES (" + std::to_string(++appended) + ", 'new')"); },
       [&](int, const auto& rows) {
         ASSERT_FALSE(rows.empty());
         EXPECT_EQ(rows.back(), std::make_pair(appended, std::string("new")));
       }},
      {"another dataset of this process rewrites a row ahead", true,
       [&](int at) {
         auto editor = Table("numbers");
         editor->Open();
         ASSERT_TRUE(editor->Locate("Id", data::VarFromInteger(at + 4), 0));
         editor->Edit();
         editor->FieldByName("Name")->SetAsString("mine");
         editor->Post();
       },
       [&](int at, const auto& rows) { EXPECT_TRUE(has(rows, at + 4, "mine")); }},
  };
  // The first steps also under the table's write lock, held until another
  // process changes the table (which the lock keeps it from) or through
  // the walk when this process changes it.
  for (const bool locked : {false, true}) {
    for (const bool filtered : {false, true}) {
      own->SetFilterText(filtered ? "Id > 0" : "");
      own->SetFiltered(filtered);
      for (const TCase& c : cases) {
        if (filtered && std::string(c.Name) == "another process appends") continue;
        SCOPED_TRACE(std::string(c.Name) + (filtered ? ", filtered" : "") + (locked ? ", locked" : ""));
        const bool ours = std::string(c.Name).starts_with("another dataset");
        if (locked) own->LockTable(TQlnLockType::tltWriteLock);
        // Some steps first, so that the rows after the current one are read.
        if (c.Forward) {
          own->First();
          for (int i = 0; i < 40; ++i) own->Next();
        } else {
          own->Last();
          for (int i = 0; i < 40; ++i) own->Prior();
        }
        const int at = SharedId(*own);
        if (locked && !ours) own->UnlockTable(TQlnLockType::tltWriteLock);
        c.Change(at);
        if (HasFatalFailure()) return;
        c.Check(at, WalkOn(*own, c.Forward));
        if (locked && ours) own->UnlockTable(TQlnLockType::tltWriteLock);
      }
    }
  }
}

// A walk of a filter comes to the records that a walk of the whole table
// comes to and finds passing the same test, in the same order, forward
// and back, while records come and go between its steps: another process
// adds records (which a filter takes in at its next evaluation only, so
// the test leaves them out) and deletes the last of them, another dataset
// of this one deletes records ahead of both walks, a match and a record
// that does not match (a deleted record's place takes the table's last
// record: one that the other process added). Rows that are read ahead and
// the marks' positions serve the steps between the changes.
TEST_P(SharedMoves, AFilteredWalkMeetsWhatAWalkTestingEachRecordMeets) {
  constexpr int kRows = 600;
  CreateNumbers("numbers.dat", kRows);
  auto filtered = Table("numbers");
  auto whole = Table("numbers");
  auto deleter = Table("numbers");
  for (TQlnTable* t : {filtered.get(), whole.get(), deleter.get()}) t->Open();
  ChildProcess child;
  ChildJoins(child);
  filtered->SetFilterText("Name like '*3'");
  filtered->SetFiltered(true);
  const auto passes = [](TQlnTable& t) { return SharedId(t) <= kRows && SharedName(t).ends_with('3'); };
  const auto sql = [&](const std::string& text) { ASSERT_TRUE(ChildProcess::IsOk(child.Command("sql " + text))) << text; };
  // The records the other process added that stand at the table's end, in
  // their order there.
  std::vector<int> tail;
  int added = 1000;
  int steps = 0;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    const auto step = [forward](TQlnTable& t) {
      if (forward) t.Next();
      else t.Prior();
    };
    const auto atEnd = [forward](TQlnTable& t) { return forward ? t.Eof() : t.Bof(); };
    // The whole table's walk goes on to the next record passing the test.
    const auto seek = [&] {
      while (!atEnd(*whole) && !passes(*whole)) step(*whole);
    };
    if (forward) {
      filtered->First();
      whole->First();
    } else {
      filtered->Last();
      whole->Last();
    }
    seek();
    for (int i = 0; !atEnd(*filtered); ++i, ++steps) {
      ASSERT_FALSE(atEnd(*whole)) << SharedId(*filtered);
      ASSERT_EQ(SharedId(*filtered), SharedId(*whole)) << i;
      ASSERT_EQ(SharedName(*filtered), SharedName(*whole)) << i;
      ASSERT_LE(i, kRows);
      const int at = SharedId(*filtered);
      switch (i % 4) {
        case 1:
          for (int k = 0; k < 3; ++k) {
            tail.push_back(++added);
            sql("INSERT INTO numbers (Id, Name) VALUES (" + std::to_string(added) + ", 'x')");
          }
          break;
        case 2:
          if (!tail.empty()) {
            sql("DELETE FROM numbers WHERE Id = " + std::to_string(tail.back()));
            tail.pop_back();
          }
          break;
        case 3: {
          const int ahead = forward ? at + 10 * (1 + i % 3) : at - 10 * (1 + i % 3);
          for (const int id : {ahead, forward ? at + 1 : at - 1}) {
            if (tail.empty() || !deleter->Locate("Id", data::VarFromInteger(id), 0)) continue;
            deleter->Delete();
            tail.pop_back();
          }
          break;
        }
        default:
          break;
      }
      if (HasFatalFailure()) return;
      step(*filtered);
      step(*whole);
      seek();
    }
    EXPECT_TRUE(atEnd(*whole)) << SharedId(*whole);
  }
  EXPECT_GT(steps, 60);
}

// First and Last of a filtered walk stand on the first and last record of
// the filter in force: a new filter changes the walk's marks while the
// table stays as it was, and the ends read under the old marks count no
// more.
TEST_P(SharedMoves, EndsOfAFilteredWalkFollowANewFilter) {
  ChildProcess child;
  auto own = SharedNumbers(child, 300);
  own->SetFiltered(true);
  struct TCase {
    const char* Filter;
    int First;
    int Last;
  };
  const TCase cases[] = {{"Id > 100", 101, 300}, {"Id < 50", 1, 49}, {"Id > 250", 251, 300},
                         {"Id > 20 and Id < 30", 21, 29}, {"Id < 3", 1, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    own->SetFilterText(c.Filter);
    for (int round = 0; round < 2; ++round) {
      own->First();
      EXPECT_EQ(SharedId(*own), c.First);
      own->Last();
      EXPECT_EQ(SharedId(*own), c.Last);
      own->Next();
      EXPECT_TRUE(own->Eof());
      EXPECT_EQ(SharedId(*own), c.Last);
    }
  }
}

// Under a total lock this process's edits take no edit marks of their own,
// since no other process can read the table, and so begin no edit, while
// the lock stands. The marks the other process held before still stop
// them; the other process cannot begin an edit until the lock goes; and an
// edit that outlives the lock takes its mark when it is posted, and is
// refused when the other process changed the record in between.
TEST_P(SharedMoves, EditsUnderATotalLockRespectTheOtherProcesssEdits) {
  ChildProcess child;
  auto own = SharedNumbers(child, 20);
  const auto goTo = [&](int id) { ASSERT_TRUE(own->Locate("Id", data::VarFromInteger(id), 0)); };

  // The other process edits record 5 before the lock.
  ASSERT_EQ(child.Command("eng-edit 5"), "ok 0");
  own->LockTable(TQlnLockType::tltTotalLock);
  goTo(5);
  EXPECT_NE(Message([&] { own->Edit(); }).find("being edited"), std::string::npos);
  goTo(6);
  own->Edit();
  own->FieldByName("Name")->SetAsString("six");
  own->Post();
  // Under the lock the other process begins no edit.
  goTo(3);
  own->Edit();
  own->FieldByName("Name")->SetAsString("three");
  EXPECT_NE(child.Command("eng-edit 3").rfind("err", 0), std::string::npos);
  own->Post();
  own->UnlockTable(TQlnLockType::tltTotalLock);
  EXPECT_EQ(child.Command("eng-cancel"), "ok 0");
  EXPECT_EQ(ChildName(child, 6), "ok 1 six");
  EXPECT_EQ(ChildName(child, 3), "ok 1 three");
  // Now it does, from the record as posted.
  EXPECT_EQ(child.Command("eng-edit 3"), "ok 0");
  EXPECT_EQ(child.Command("eng-cancel"), "ok 0");

  struct TLate {
    const char* Name;
    bool OtherEdits;  // the other process edits and posts the record between the lock's end and the post
  };
  for (const TLate c : {TLate{"nobody touched the record", false}, TLate{"the other process changed it", true}}) {
    SCOPED_TRACE(c.Name);
    own->LockTable(TQlnLockType::tltTotalLock);
    goTo(7);
    own->Edit();
    own->FieldByName("Name")->SetAsString("ours");
    own->UnlockTable(TQlnLockType::tltTotalLock);
    if (c.OtherEdits) {
      ASSERT_EQ(child.Command("eng-edit 7"), "ok 0");
      ASSERT_EQ(child.Command("eng-set Name theirs"), "ok 0");
      ASSERT_EQ(child.Command("eng-confirm"), "ok 0");
      // Posting again does not write over the other process's change.
      for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(Message([&] { own->Post(); }).empty());
      EXPECT_EQ(ChildName(child, 7), "ok 1 theirs");
      own->Cancel();
      EXPECT_EQ(ChildName(child, 7), "ok 1 theirs");
    } else {
      own->Post();
      EXPECT_EQ(ChildName(child, 7), "ok 1 ours");
      // The mark the post took went with it.
      EXPECT_EQ(child.Command("eng-edit 7"), "ok 0");
      EXPECT_EQ(child.Command("eng-cancel"), "ok 0");
    }
  }
}

// An edit starts from the record as the other process left it, under the
// number it stands on: one the other process changed, one it deleted (no
// edit of another record then), and one it moved into the place of another
// record it deleted (the edit and its mark follow the record, whether the
// edit began before the deletion or after it). What is posted reaches that
// record alone.
TEST_P(SharedMoves, AnEditStartsFromTheRecordTheOtherProcessLeft) {
  ChildProcess child;
  auto own = SharedNumbers(child, 20);
  struct TCase {
    const char* Name;
    int Id;              // the window's record
    const char* Change;  // the other process's statement
    const char* Stored;  // the name the edit starts from; nullptr: the record is gone
    bool EditFirst;      // the edit begins before the change
  };
  const TCase cases[] = {
      {"changed", 5, "UPDATE numbers SET Name = 'theirs' WHERE Id = 5", "theirs", false},
      {"deleted", 19, "DELETE FROM numbers WHERE Id = 19", nullptr, false},
      // The last record, 20 (in 19's place since the deletion), moves.
      {"moved", 20, "DELETE FROM numbers WHERE Id = 3", "n20", false},
      {"moved while edited", 18, "DELETE FROM numbers WHERE Id = 4", "n18", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(own->Locate("Id", data::VarFromInteger(c.Id), 0));
    if (c.EditFirst) own->Edit();
    const std::string reply = child.Command(std::string("sql ") + c.Change);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    if (c.Stored == nullptr) {
      EXPECT_NE(Message([&] {
                  own->Edit();
                  own->FieldByName("Name")->SetAsString("ours");
                  own->Post();
                }).find("has been deleted"),
                std::string::npos);
      if (own->State() != data::TDataSetState::dsBrowse) own->Cancel();
      EXPECT_EQ(ChildName(child, c.Id), "ok 0");
      continue;
    }
    if (!c.EditFirst) own->Edit();
    EXPECT_EQ(SharedId(*own), c.Id);
    EXPECT_EQ(SharedName(*own), c.Stored);
    // The window's record number is the one the engine's cursor stands on.
    EXPECT_EQ(own->RecNo(), QlnTableGetRecNo(own->TableHandle()));
    own->FieldByName("Name")->SetAsString(std::string("ours") + std::to_string(c.Id));
    EXPECT_EQ(Message([&] { own->Post(); }), "(nothing raised)");
    if (own->State() != data::TDataSetState::dsBrowse) own->Cancel();
    EXPECT_EQ(SharedId(*own), c.Id);
    EXPECT_EQ(ChildName(child, c.Id), "ok 1 ours" + std::to_string(c.Id));
    // The record's mark went with the post: the other process edits it.
    ASSERT_EQ(child.Command("eng-edit " + std::to_string(own->RecNo())), "ok 0");
    EXPECT_EQ(child.Command("eng-cancel"), "ok 0");
  }
  // Every other record kept its name; the deleted ones are gone.
  own->First();
  std::vector<int> ids;
  for (const auto& [id, name] : WalkOn(*own, true)) {
    ids.push_back(id);
    const bool edited = id == 5 || id == 20 || id == 18;
    EXPECT_EQ(name, edited ? "ours" + std::to_string(id) : "n" + std::to_string(id)) << id;
  }
  std::sort(ids.begin(), ids.end());
  std::vector<int> kept;
  for (int id = 1; id <= 20; ++id)
    if (id != 3 && id != 4 && id != 19) kept.push_back(id);
  EXPECT_EQ(ids, kept);
}

// A Locate reads the table as one write of another process left it, never
// half-way through one: the other process adds 1 to every record's value
// in each of its statements, one after the other, while Locate looks for
// the value the table held last and those after it. Wherever the first
// record in the search's order holds the value sought, every other record
// holds it too, so a search that read a write half-done would land on a
// record after the first. The table is longer than one look lasts (the search
// goes on under the read semaphore), and is searched with and without an
// index on the value.
TEST_P(SharedMoves, ALocateNeverSeesAnotherProcesssWriteHalfDone) {
  constexpr int kRows = 600;
  constexpr int kUpdates = 20;
  CreateIdsWithZeros("acc.dat", kRows, "V", QLN_FT_INTEGER);
  auto table = Table("acc");
  table->Open();
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "by the index" : "without an index");
    if (indexed) {
      table->AddIndex("ByV", "V", 0);
      table->SetIndexName("ByV");
    }
    ChildProcess writer;
    ASSERT_TRUE(ChildProcess::IsOk(writer.Command("net-clock 20")));
    ASSERT_TRUE(ChildProcess::IsOk(writer.Command("sql-open " + db_->Location())));
    ASSERT_TRUE(table->Locate("Id", data::VarFromInteger(1), 0));
    int value = table->FieldByName("V")->AsInteger();
    const int last = value + kUpdates;
    writer.Send("sql-repeat " + std::to_string(kUpdates) + " UPDATE acc SET V = V + 1");
    std::string reply;
    for (int round = 1; reply.empty(); ++round) {
      // The values from the last one found on, up to the first found.
      for (int sought = value; sought <= last; ++sought) {
        if (!table->Locate("V", data::VarFromInteger(sought), 0)) continue;
        ASSERT_EQ(table->FieldByName("Id")->AsInteger(), 1) << "value " << sought;
        value = sought;
        break;
      }
      if (value == last || round % 8 == 0) reply = ReplyIfAny(writer);
    }
    EXPECT_EQ(reply, "ok " + std::to_string(kUpdates));
    ASSERT_TRUE(table->Locate("V", data::VarFromInteger(last), 0));
    EXPECT_EQ(table->FieldByName("Id")->AsInteger(), 1);
    table->SetIndexName("");
  }
}

// The lock-file calls of a walk and of edits under a total lock, on a
// directory database (a single-file database's tables are read under
// their read locks): counted from the first step on, while the clock
// stands still (no keep-alive pass).
class SharedMoveCosts : public SharedMoves {
 protected:
  // A table of numbers 1..rows (CreateNumbers) opened in the order of a new
  // index of its ids.
  std::unique_ptr<TQlnTable> OpenByIds(const std::string& name, int rows, const std::string& index) {
    CreateNumbers(name + ".dat", rows);
    return OpenIndexed(name, index, "Id");
  }

  qlntest::StillLockFileCounter still_;
  LockFileCounter& counter_ = still_.Counter;
};
INSTANTIATE_TEST_SUITE_P(Kinds, SharedMoveCosts, testing::Values(dstest::DbKind::Directory), dstest::KindName);

// Runs after each execution of a statement of the query below: another
// process's change between a query's search and its First.
std::function<void()> afterExecute;
int16_t ExecuteThenChange(int16_t statement, uint8_t live) {
  const int16_t result = QlnEngineCalls::RealEngine().QlnStmtExecute(statement, live);
  if (afterExecute) afterExecute();
  return result;
}

// A live query of a shared table with a key's condition opens under one
// look at the table: the search that marks its rows reads the first of
// them, and its First takes that row without a look of its own, so that
// an open that finds its row costs fewer lock calls than one that finds
// none (whose First looks at the table again; both open and close the
// table alike). A row that another process rewrites between the search
// and the First, or between two opens, or before a later First, comes as
// it is then.
TEST_P(SharedMoveCosts, ALiveQueryOpensUnderOneLook) {
  CreateNumbers("numbers.dat", 200);
  ChildProcess child;
  ChildJoins(child);
  EXPECT_EQ(ChildName(child, 1), "ok 1 n1");
  const auto rename = [&](int id, const std::string& name) {
    ASSERT_TRUE(ChildProcess::IsOk(
        child.Command("sql UPDATE numbers SET Name = '" + name + "' WHERE Id = " + std::to_string(id))));
  };
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnStmtExecute = &ExecuteThenChange;
  QlnEngineCalls::TScopedEngineCalls hooked(calls);
  const rtl::TScopeExit unhooked([] { afterExecute = nullptr; });
  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName("Main");
  query.SQL().SetText("SELECT Id, Name FROM numbers WHERE Id = :Id");
  query.SetRequestLive(true);
  const auto open = [&](int id) {
    query.Close();
    query.ParamByName("Id")->SetAsInteger(id);
    query.Open();
    return query.Eof() ? std::string("none") : SharedName(query);
  };
  EXPECT_EQ(open(7), "n7");
  counter_.Start();
  EXPECT_EQ(open(999), "none");
  const LockFileCounter::TCounts missed = counter_.Stop();
  for (const int id : {150, 3, 200}) {
    SCOPED_TRACE(id);
    counter_.Start();
    EXPECT_EQ(open(id), "n" + std::to_string(id));
    const LockFileCounter::TCounts found = counter_.Stop();
    EXPECT_LT(found.Locks, missed.Locks);
    EXPECT_LE(found.LockFileTransfers, missed.LockFileTransfers);
  }
  rename(3, "between opens");
  EXPECT_EQ(open(3), "between opens");
  afterExecute = [&] { rename(4, "after the search"); };
  EXPECT_EQ(open(4), "after the search");
  afterExecute = nullptr;
  rename(4, "before First");
  query.First();
  EXPECT_EQ(SharedName(query), "before First");
  EXPECT_EQ(ChildName(child, 4), "ok 1 before First");
}

// Runs after each key search of the test below: a change between a key
// search and the move to the record it found.
std::function<void()> afterFind;
int32_t FindThenChange(int16_t table, const char* index, const void* key, uint8_t* exact) {
  const int32_t result = QlnEngineCalls::RealEngine().QlnTableFindRec2(table, index, key, exact);
  if (afterFind) afterFind();
  return result;
}

// A key search of a shared table looks at it once: the search reads the
// record it found under its look, and the move to it that follows takes
// it without a look of its own, so that a FindKey that lands costs no
// more lock calls than one that finds nothing. A record that another
// process or another dataset of this one rewrites between the search and
// the move comes as it is then, and a found record outside the cursor's
// range leaves the cursor where it stands, as without the search's read.
TEST_P(SharedMoveCosts, AKeySearchLooksAtTheTableOnce) {
  auto table = OpenByIds("numbers", 200, "ByIdFind");
  ChildProcess child;
  ChildJoins(child);
  const auto rename = [&](int id, const std::string& name) {
    ASSERT_TRUE(ChildProcess::IsOk(
        child.Command("sql UPDATE numbers SET Name = '" + name + "' WHERE Id = " + std::to_string(id))));
  };
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableFindRec2 = &FindThenChange;
  QlnEngineCalls::TScopedEngineCalls hooked(calls);
  const rtl::TScopeExit unhooked([] { afterFind = nullptr; });
  const auto find = [&](int id) { return table->FindKey({data::VarFromInteger(id)}); };
  ASSERT_TRUE(find(7));
  counter_.Start();
  EXPECT_FALSE(find(999));
  const LockFileCounter::TCounts missed = counter_.Stop();
  for (const int id : {150, 3, 200, 3}) {
    SCOPED_TRACE(id);
    counter_.Start();
    ASSERT_TRUE(find(id));
    const LockFileCounter::TCounts found = counter_.Stop();
    EXPECT_EQ(SharedId(*table), id);
    EXPECT_EQ(SharedName(*table), "n" + std::to_string(id));
    EXPECT_GT(missed.Locks, 0);
    EXPECT_LE(found.Locks, missed.Locks);
    EXPECT_EQ(found.LockFileTransfers, 0);
  }
  // Changes between the search and the move.
  afterFind = [&] { rename(4, "after the search"); };
  ASSERT_TRUE(find(4));
  EXPECT_EQ(SharedName(*table), "after the search");
  auto other = Table("numbers");
  other->Open();
  afterFind = [&] {
    ASSERT_TRUE(other->Locate("Id", data::VarFromInteger(5), 0));
    other->Edit();
    other->FieldByName("Name")->SetAsString("by the other dataset");
    other->Post();
  };
  ASSERT_TRUE(find(5));
  EXPECT_EQ(SharedName(*table), "by the other dataset");
  afterFind = nullptr;
  EXPECT_EQ(ChildName(child, 5), "ok 1 by the other dataset");
  // A found record outside the range (longer than the rows its First
  // reads ahead): the move refuses it, the cursor stays, whether the
  // search read it or not.
  const int16_t handle = table->TableHandle();
  ASSERT_EQ(QlnTableSetRange(handle, "10", "120"), 0);
  ASSERT_EQ(QlnTableFirst(handle), 1);
  const int32_t before = QlnTableGetRecNo(handle);
  ASSERT_GE(before, 10);
  const int32_t key = 150;
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(handle)));
  ASSERT_EQ(QlnTableInitRecord(handle, record.data()), 0);
  ASSERT_EQ(QlnTableSetRecordField(handle, record.data(), 1, QLN_FIELD_INTEGER, &key, 0), 0);
  uint8_t exact = 0;
  ASSERT_EQ(QlnTableFindRec2(handle, table->IndexName().c_str(), record.data(), &exact), 150);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(QlnTableSetRecNo(handle, 150), QLN_ERR_NO_RECORD);
  EXPECT_EQ(QlnTableGetRecNo(handle), before);
}

// A step of a walk costs a share of one look at the table for a run of
// rows, not a look of its own: the lock-file calls of a walk over the
// whole table, forward and back, in record order and in an index's order,
// with and without a filter, are a small part of its rows at every size,
// and every row comes in its order. Each row fetched costs one engine
// call, the step that brings its record and number along.
TEST_P(SharedMoveCosts, AWalkCostsOneLookForARunOfRows) {
  for (const int rows : {1000, 4000}) {
    SCOPED_TRACE(rows);
    const std::string name = "walk" + std::to_string(rows);
    CreateNumbers(name + ".dat", rows);
    ChildProcess child;
    ASSERT_TRUE(ChildProcess::IsOk(child.Command("sql-open " + db_->Location())));
    ChildOpens(child, name + ".dat");
    auto table = Table(name);
    table->Open();
    // Index files are per database: each table's index has a name of its own.
    const std::string byNameIndex = "ByName" + std::to_string(rows);
    table->AddIndex(byNameIndex, "Name", 0);
    std::vector<std::pair<int, std::string>> byId, byName;
    for (int id = 1; id <= rows; ++id) byId.emplace_back(id, "n" + std::to_string(id));
    byName = byId;
    std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // The filter keeps the ids that end in 3: every tenth record, spread
    // over the table and over the index.
    const auto kept = [](std::vector<std::pair<int, std::string>> all) {
      std::erase_if(all, [](const auto& row) { return row.first % 10 != 3; });
      return all;
    };
    for (const bool filtered : {false, true}) {
      table->SetFilterText(filtered ? "Name like '*3'" : "");
      table->SetFiltered(filtered);
      for (const bool indexed : {false, true}) {
        table->SetIndexName(indexed ? byNameIndex : "");
        for (const bool forward : {true, false}) {
          SCOPED_TRACE(std::string(filtered ? "filtered, " : "") + (indexed ? "by name, " : "by number, ") +
                       (forward ? "forward" : "backward"));
          if (forward) table->First();
          else table->Last();
          counter_.Start();
          engineCallsByName.clear();
          std::vector<std::pair<int, std::string>> seen;
          {
            const QlnEngineCalls::TScopedEngineCalls counted(EveryCallCounted());
            seen = WalkOn(*table, forward);
          }
          const LockFileCounter::TCounts cost = counter_.Stop();
          const int64_t steps = static_cast<int64_t>(seen.size());
          EXPECT_LE(EngineCallsMade(), steps + steps / 16 + 8);
          EXPECT_EQ(engineCallsByName["QlnTableGetRecord"], 0);
          if (!forward) std::reverse(seen.begin(), seen.end());
          const auto& all = indexed ? byName : byId;
          EXPECT_EQ(seen, filtered ? kept(all) : all);
          EXPECT_LE(cost.Locks, static_cast<int64_t>(seen.size()) / (filtered ? 8 : 32));
          EXPECT_EQ(cost.LockFileTransfers, 0);
        }
      }
    }
  }
}

// Edits posted under a total lock, one record after the other, cost no
// lock-file call of their own: as many calls for 200 records as for 50,
// while the other process keeps the table open.
TEST_P(SharedMoveCosts, EditsUnderATotalLockCostNoLockCallPerRecord) {
  ChildProcess child;
  auto table = SharedNumbers(child, 200);
  // The other process's statements have the table open from here on: the
  // lock file holds as many sessions for both runs.
  EXPECT_EQ(ChildName(child, 1), "ok 1 n1");
  std::vector<LockFileCounter::TCounts> costs;
  for (const int edits : {50, 200}) {
    SCOPED_TRACE(edits);
    table->LockTable(TQlnLockType::tltTotalLock);
    table->First();
    counter_.Start();
    for (int i = 0; i < edits; ++i, table->Next()) {
      table->Edit();
      table->FieldByName("Name")->SetAsString("e" + std::to_string(edits) + "_" + std::to_string(i + 1));
      table->Post();
    }
    costs.push_back(counter_.Stop());
    table->UnlockTable(TQlnLockType::tltTotalLock);
    EXPECT_EQ(ChildName(child, edits), "ok 1 e" + std::to_string(edits) + "_" + std::to_string(edits));
    EXPECT_EQ(ChildName(child, 1), "ok 1 e" + std::to_string(edits) + "_1");
  }
  EXPECT_EQ(costs[1].Locks, costs[0].Locks);
  EXPECT_EQ(costs[1].LockFileTransfers, costs[0].LockFileTransfers);
}

// Edits by key at random under a total lock, the table opened afresh: its
// records come from the file a block at a time once the record cache has
// grown to the table, not one read each; every record takes its edit.
TEST_P(SharedMoveCosts, EditsByKeyAtRandomReadTheTableABlockAtATime) {
  constexpr int rows = 4000;
  auto table = OpenByIds("bykey", rows, "ByIdKey");
  table->LockTable(TQlnLockType::tltTotalLock);
  counter_.Start();
  for (int i = 0; i < rows; ++i) {
    const int id = i * 1009 % rows + 1;
    ASSERT_TRUE(table->FindKey({data::VarFromInteger(id)})) << id;
    table->Edit();
    table->FieldByName("Name")->SetAsString("k" + std::to_string(id));
    table->Post();
  }
  const LockFileCounter::TCounts cost = counter_.Stop();
  table->UnlockTable(TQlnLockType::tltTotalLock);
  // One read per record would be rows reads; the cache grows to the table
  // within the first fifth of them.
  EXPECT_LT(cost.Reads, rows / 4);
  table->SetIndexName("");
  table->First();
  std::vector<std::pair<int, std::string>> expected;
  for (int id = 1; id <= rows; ++id) expected.emplace_back(id, "k" + std::to_string(id));
  EXPECT_EQ(WalkOn(*table, true), expected);
}

// An edit of a record found by key under a total lock costs a few engine
// calls of its own, as many for each of 200 edits as for each of 50: the
// search, the edit and the post each take the record the cursor has just
// read, without another look at the table, whether the cursor may write is
// asked once, the edit takes the number of the record it starts from from
// the window, and the key's and the field's values go into their records
// in place once the engine has taken one of each column. The other process
// then reads every edit.
TEST_P(SharedMoveCosts, AnEditByKeyCostsAFewEngineCalls) {
  constexpr int rows = 400;
  auto table = OpenByIds("numbers", rows, "ByIdCalls");
  ChildProcess child;
  ChildJoins(child);
  data::TField* name = table->FieldByName("Name");
  // The fields' places in the record, and whether the cursor may write,
  // are asked once, here, and the engine takes a key and a name.
  ASSERT_EQ(table->FieldByName("Id")->AsInteger(), 1);
  ASSERT_EQ(name->AsString(), "n1");
  ASSERT_TRUE(table->CanModify());
  std::vector<std::string> names(rows + 1);
  for (int id = 1; id <= rows; ++id) names[static_cast<size_t>(id)] = "n" + std::to_string(id);
  ASSERT_TRUE(table->FindKey({data::VarFromInteger(1)}));
  table->Edit();
  name->SetAsString(names[1]);
  table->Post();
  std::vector<int> calls;
  for (const int edits : {50, 200}) {
    SCOPED_TRACE(edits);
    table->LockTable(TQlnLockType::tltTotalLock);
    {
      const QlnEngineCalls::TScopedEngineCalls scoped(EveryCallCounted());
      engineCallsByName.clear();
      for (int i = 0; i < edits; ++i) {
        const int id = (i * 37 + edits) % rows + 1;
        ASSERT_TRUE(table->FindKey({data::VarFromInteger(id)})) << id;
        ASSERT_EQ(name->AsString(), names[static_cast<size_t>(id)]);
        table->Edit();
        names[static_cast<size_t>(id)] += "e";
        name->SetAsString(names[static_cast<size_t>(id)]);
        table->Post();
        ASSERT_EQ(table->FieldByName("Id")->AsInteger(), id);
        ASSERT_EQ(name->AsString(), names[static_cast<size_t>(id)]);
      }
    }
    const int total = EngineCallsMade();
    calls.push_back(total);
    // No look at the table beyond the search's and the record number's
    // own, and no question whose answer the cursor keeps: the record
    // number only after the post, which may have moved the cursor.
    EXPECT_EQ(engineCallsByName["QlnTableMoveBy"], 0);
    EXPECT_EQ(engineCallsByName["QlnTableCanModify"], 0);
    EXPECT_EQ(engineCallsByName["QlnTableGetRecNo"], edits);
    EXPECT_EQ(engineCallsByName["QlnTableSetRecordField"], 0);
    EXPECT_LE(total, 9 * edits);
    table->UnlockTable(TQlnLockType::tltTotalLock);
  }
  EXPECT_EQ(calls[1] * 50, calls[0] * 200);
  for (const int id : {1, 38, 88, 400}) {
    EXPECT_EQ(ChildName(child, id), "ok 1 " + names[static_cast<size_t>(id)]) << id;
  }
}

}  // namespace

// A Locate looks at the shared table once: it reads the record it found
// under the look of its search and takes it into the dataset's window
// without another, so that one that lands costs no more lock-file calls
// than one that finds nothing, on an index and without one; it lands on
// the record another process sees there, and a later read of the window
// looks at the table again. The search itself takes no semaphore: it
// writes nothing to the lock file, and as many lock calls find a record
// at the start of the table as at its end (a walk of the whole table
// turns its look into the read semaphore once, not a call per row).
TEST_P(SharedMoveCosts, ALocateLooksAtTheTableOnce) {
  ChildProcess child;
  auto table = SharedNumbers(child, 200);
  table->AddIndex("ByName", "Name", 0);
  EXPECT_EQ(ChildName(child, 1), "ok 1 n1");
  for (const char* field : {"Name", "Id"}) {
    SCOPED_TRACE(field);
    const bool byName = std::string(field) == "Name";
    const auto locate = [&](int id) {
      return table->Locate(field, byName ? data::VarFromString("n" + std::to_string(id)) : data::VarFromInteger(id), 0);
    };
    table->First();
    counter_.Start();
    EXPECT_FALSE(locate(999));
    const LockFileCounter::TCounts missed = counter_.Stop();
    counter_.Start();
    EXPECT_TRUE(locate(150));
    const LockFileCounter::TCounts found = counter_.Stop();
    EXPECT_EQ(SharedId(*table), 150);
    EXPECT_EQ(ChildName(child, 150), "ok 1 " + SharedName(*table));
    counter_.Start();
    table->Resync(data::rmExact | data::rmCenter);
    const LockFileCounter::TCounts window = counter_.Stop();
    EXPECT_EQ(SharedId(*table), 150);
    EXPECT_GT(missed.Locks, 0);
    EXPECT_LE(found.Locks, missed.Locks);
    EXPECT_LE(found.LockFileTransfers, missed.LockFileTransfers);
    EXPECT_GT(window.Locks, 0);
    EXPECT_EQ(found.LockFileTransfers, 0);
    counter_.Start();
    EXPECT_TRUE(locate(1));
    const LockFileCounter::TCounts first = counter_.Stop();
    EXPECT_EQ(SharedId(*table), 1);
    EXPECT_EQ(first.LockFileTransfers, 0);
    EXPECT_LE(first.Locks, 4);
    EXPECT_LE(found.Locks, first.Locks + 4);
  }
}
