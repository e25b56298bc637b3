// What a change through a table handle answers when a file call fails at
// the end of its write access, on a directory and on a single-file
// database: a failure is answered only for a change that is not stored, so
// a caller that retries never stores it twice, and one that gives up
// never leaves a change it was told is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;

// The records of a table handle's table in table order, each as its name
// and the length of its note.
std::vector<std::string> Names(int16_t table) {
  std::vector<std::string> names;
  QlnTableRecalc(table);
  if (QlnTableFirst(table) != 1) return names;
  do {
    char name[64] = {};
    EXPECT_EQ(QlnTableGetStr(table, "Name", name, sizeof name), 0);
    names.push_back(std::string(name) + "/" + std::to_string(QlnTableInitGetMemo(table, "Note")));
    QlnTableDoneGetMemo(table);
  } while (QlnTableMoveBy(table, 1) == 0 && names.size() < 100);
  return names;
}

// A note long enough to take several memo blocks.
std::string EndWriteNote(int n) { return std::string(700 + 53 * static_cast<size_t>(n % 20), 'n'); }

class EndWriteFaults : public ::testing::TestWithParam<DbKind> {
 protected:
  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  int16_t rel = 0;
  int16_t table = 0;
  int16_t reader = 0;

  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    const TQlnFieldSpec fields[] = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                    qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "t", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
    OpenTable();
  }
  // Opens t with the two handles (again, after its tables were closed).
  void OpenTable() {
    rel = QlnSessOpenRelation(db->hdl, "t", nullptr, 0, 0x0F, 0);
    for (int16_t* handle : {&table, &reader}) *handle = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    ASSERT_GT(reader, 0);
  }

  int16_t Append(const std::string& name, int n) {
    EXPECT_EQ(QlnTableAppend(table), 0);
    EXPECT_EQ(QlnTableSetStr(table, "Name", name.c_str()), 0);
    PutNote(n);
    return QlnTableAppendConfirm(table);
  }
  void PutNote(int n) {
    const std::string note = EndWriteNote(n);
    EXPECT_EQ(QlnTableInitPutMemo(table, "Note"), 0);
    EXPECT_EQ(QlnTablePutMemoBlock(table, note.data(), static_cast<int32_t>(note.size())), 0);
    EXPECT_EQ(QlnTableDonePutMemo(table), 0);
  }
  std::string Expected(const std::string& name, int n) { return name + "/" + std::to_string(EndWriteNote(n).size()); }

  // What a second session reads, once this one's next lock call gave back
  // a release the lock file did not take.
  std::vector<std::string> Stored() {
    EXPECT_EQ(QlnTableLock(reader, 1, 1), 0);
    EXPECT_EQ(QlnTableUnlock(reader, 1), 0);
    StmtSession other(dir, GetParam(), true);
    const int16_t otherTable = QlnTableCreate(QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0));
    EXPECT_GT(otherTable, 0);
    std::vector<std::string> names = Names(otherTable);
    EXPECT_EQ(QlnTableDelete(otherTable), 0);
    return names;
  }
  // What this session and a second one read agree, and no record names a
  // freed memo block.
  std::vector<std::string> Shown() {
    const std::vector<std::string> now = Names(reader);
    EXPECT_GE(QlnRelation::DF->GetRelation(rel)->CheckMemos(), 0);
    EXPECT_EQ(Stored(), now);
    return now;
  }

  // Fails the calls of kinds of step's operation in turn: one at a time, or
  // with sticky every call from it on. step answers whether the operation
  // answered success. With undoable, some call was failed and some attempt
  // answered a failure; without, every attempt answered success.
  void Sweep(uint32_t kinds, bool sticky, bool undoable, const std::function<bool(qlntest::FaultStep&, int)>& step) {
    qlntest::FailingFileApi api;
    const win::ScopedFileApi installed(&api);
    int round = 0, failures = 0;
    auto attempt = [&](qlntest::FaultStep& s) {
      if (!step(s, ++round)) ++failures;
    };
    const int64_t faults = qlntest::SweepFaults(api, kinds, sticky, attempt);
    if (undoable) {
      EXPECT_GT(faults, 0);
      EXPECT_GT(failures, 0);
    } else {
      EXPECT_EQ(failures, 0);
    }
  }
};

// On a directory: a single-file database commits at the end of the access
// as a whole, where a failure undoes every step before it. A second
// session keeps the table open, so that it is shared through its lock
// file, whose calls fail in turn too.
class DirectoryEndWriteFaults : public EndWriteFaults {
 protected:
  void SetUp() override {
    EndWriteFaults::SetUp();
    peer = std::make_unique<StmtSession>(dir, GetParam(), true);
    ASSERT_GT(QlnSessOpenRelation(peer->hdl, "t", nullptr, 0, 0x0F, 0), 0);
  }
  std::unique_ptr<StmtSession> peer;
};

TEST_P(DirectoryEndWriteFaults, ADeletionAnsweredAsFailedLeftTheRecord) {
  Sweep(qlntest::fcRead | qlntest::fcWrite, false, true, [&](qlntest::FaultStep& step, int round) {
    EXPECT_EQ(Append("d" + std::to_string(round), round), 0);
    EXPECT_EQ(Append("k" + std::to_string(round), round + 1), 0);
    const std::vector<std::string> before = Shown();
    EXPECT_EQ(QlnTableFirst(table), 1);
    std::vector<std::string> after(before.begin() + 1, before.end());
    // The last record moves into the hole.
    if (!after.empty()) after.insert(after.begin(), after.back()), after.pop_back();
    step.Arm();
    const int16_t r = QlnTableDeleteRecord(table);
    step.Disarm();
    const std::vector<std::string> now = Shown();
    if (r >= 0) {
      EXPECT_EQ(now, after) << "answered " << r;
      return true;
    }
    EXPECT_EQ(now, before) << "answered " << r << ": " << db->LastError();
    return false;
  });
}

TEST_P(DirectoryEndWriteFaults, AnEditAnsweredAsFailedIsNotStoredAndItsRetryStoresIt) {
  ASSERT_EQ(Append("e0", 0), 0);
  Sweep(qlntest::fcRead | qlntest::fcWrite, false, true, [&](qlntest::FaultStep& step, int round) {
    const std::vector<std::string> before = Shown();
    const std::string name = "e" + std::to_string(round);
    const std::vector<std::string> after = {Expected(name, round)};
    EXPECT_EQ(QlnTableFirst(table), 1);
    EXPECT_EQ(QlnTableEdit(table), 0);
    EXPECT_EQ(QlnTableSetStr(table, "Name", name.c_str()), 0);
    PutNote(round);
    step.Arm();
    const int16_t r = QlnTableEditConfirm(table);
    step.Disarm();
    if (r == 0) {
      EXPECT_EQ(Shown(), after);
      return true;
    }
    EXPECT_EQ(Shown(), before) << "answered " << r << ": " << db->LastError();
    // The edit stays open: the retry stores it.
    EXPECT_EQ(QlnTableEditConfirm(table), 0) << db->LastError();
    EXPECT_EQ(Shown(), after);
    return false;
  });
}

// A record appended under a write lock taken through QlnTableLock is
// committed when the lock goes: by QlnTableUnlock, by freeing the handle
// that holds it, or by closing the session's tables. Every write call from
// the k-th on fails (a disk that stays full): the answer is a failure
// exactly when the record is not stored. A release of the lock that the
// lock file cannot take is no such failure: it is given back at the
// session's next lock call. On a directory the record is stored before
// the lock goes, so every answer is success.
TEST_P(EndWriteFaults, AWriteLockThatGoesAnswersFailureOnlyForChangesUndone) {
  struct Case {
    const char* name;
    std::function<int16_t(int16_t handle)> end;
  };
  const std::vector<Case> cases = {
      {"unlock", [](int16_t handle) { return QlnTableUnlock(handle, 2); }},
      {"handle freed", [](int16_t handle) { return QlnTableDelete(handle); }},
      {"tables closed", [&](int16_t) { return QlnSessCloseAllRelations(db->hdl); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sweep(qlntest::fcWrite, true, GetParam() == DbKind::Container, [&](qlntest::FaultStep& step, int round) {
      const std::vector<std::string> before = Stored();
      const int16_t handle = QlnTableCreate(rel);
      EXPECT_GT(handle, 0);
      EXPECT_EQ(QlnTableLock(handle, 2, 0), 0);
      const std::string added = "u" + std::to_string(round);
      EXPECT_EQ(QlnTableAppend(handle), 0);
      EXPECT_EQ(QlnTableSetStr(handle, "Name", added.c_str()), 0);
      EXPECT_EQ(QlnTableAppendConfirm(handle), 0);
      std::vector<std::string> after = before;
      after.push_back(added + "/0");
      step.Arm();
      const int16_t r = c.end(handle);
      step.Disarm();
      if (QlnRltnGetCountTables(rel) < 0) {
        OpenTable();
      } else if (std::string(c.name) == "unlock") {
        EXPECT_EQ(QlnTableDelete(handle), 0);
      }
      const std::vector<std::string> now = Stored();
      if (r != 0) {
        EXPECT_EQ(r, -25);
      }
      EXPECT_EQ(now, r == 0 ? after : before);
      return r == 0;
    });
  }
}

// A record written by the expression language's WriteRec is committed
// when the built-in's write access ends: every write call from the k-th on
// fails, and the run answers a failure exactly when no record was added.
TEST_P(EndWriteFaults, AWriteRecAnsweredAsDoneAddedItsRecord) {
  ASSERT_EQ(Append("w0", 0), 0);
  std::vector<uint8_t> tokens(4096);
  ASSERT_EQ(QlnTableTokenize(table, tokens.data(), stmttest::Wide("WriteRec(t, 1000)").data(),
                             static_cast<int32_t>(tokens.size())),
            0)
      << db->LastError();
  Sweep(qlntest::fcWrite, true, true, [&](qlntest::FaultStep& step, int) {
    const size_t before = Stored().size();
    uint16_t result[64] = {};
    step.Arm();
    const int16_t r = QlnTableSolve(table, result, tokens.data(), 63, 0);
    step.Disarm();
    const size_t now = Stored().size();
    if (r != 0) {
      EXPECT_EQ(r, -7);
    }
    EXPECT_EQ(now, r == 0 ? before + 1 : before) << db->LastError();
    return r == 0;
  });
}

// Emptying the table: every write call from the k-th on fails. An answer
// of success left no record, as a second session reads too (the commit
// that undid the emptying was answered as success); a failure answers
// -100 with the last error, and a retry empties the table.
TEST_P(EndWriteFaults, EmptyingAnsweredAsDoneLeftNoRecord) {
  Sweep(qlntest::fcWrite, true, true, [&](qlntest::FaultStep& step, int round) {
    EXPECT_EQ(Append("e" + std::to_string(round), round), 0);
    step.Arm();
    const int16_t r = QlnTableEmpty(table);
    step.Disarm();
    if (r != 0) {
      EXPECT_EQ(r, -100);
      EXPECT_NE(db->LastError().rfind("0 ", 0), 0u) << "no last error";
      // The next lock call gives back a release the lock file still owes.
      EXPECT_EQ(QlnTableLock(reader, 1, 1), 0);
      EXPECT_EQ(QlnTableUnlock(reader, 1), 0);
      EXPECT_EQ(QlnTableEmpty(table), 0) << db->LastError();
    }
    EXPECT_EQ(Stored(), std::vector<std::string>{});
    return r == 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Both, EndWriteFaults, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Directory, DirectoryEndWriteFaults, ::testing::Values(DbKind::Directory),
                         stmttest::KindName);

}  // namespace
