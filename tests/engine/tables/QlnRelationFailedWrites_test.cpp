// Table changes whose file calls fail: every write of an append, a
// replacement, a deletion, grouped deletions, an index build and a
// transaction end fails in turn (once; sticky: every write of the
// operation from the fault on; cut short: every write from the fault on,
// the closing of the table included). The operation answers 0 or its first failure, with the last
// error set; the failing session and a fresh one find the table as it was
// before or as the operation leaves it, never between: the record count,
// the values and memo texts, every index agreeing with the records, and no
// memo block that no record names.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "IndexAgreement.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

enum class Fault { Once, Sticky, CutShort };

// A record as the tests compare it: name, tag and memo text.
struct Row {
  std::string Name, Tag, Note;
  bool operator<(const Row& o) const { return Name < o.Name; }
  bool operator==(const Row& o) const { return Name == o.Name && Tag == o.Tag && Note == o.Note; }
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.Name << "/" << row.Tag << "/" << row.Note.size(); }

constexpr uint16_t kNameField = 1, kTagField = 2, kNoteField = 3;

// t.dat: Name string[10] (the ID index), Tag string[10] (the unique index
// "bytag"), Note memo and Id auto-increment, with three records, in a
// directory database of its own.
class FailedWritesTest : public testing::Test {
 protected:
  struct Database {
    std::unique_ptr<qlntest::TempDir> Dir = std::make_unique<qlntest::TempDir>();
    std::vector<std::unique_ptr<QlnServices::TQlnServices>> Sessions;
    // A relation of a new session on t.dat, not open.
    std::unique_ptr<TQlnRelation> Table(uint16_t mode = 0x0F) {
      Sessions.push_back(std::make_unique<QlnServices::TQlnServices>(1));
      const auto id = static_cast<uint32_t>(Sessions.size());
      qlntest::UseDirectory(*Sessions.back(), Dir->Path(), id, "s" + std::to_string(id));
      auto r = std::make_unique<TQlnRelation>(Sessions.back().get());
      r->DataFile->SetFileName(Dir->File("t.dat"));
      r->OpenMode = mode;
      return r;
    }
  };

  static std::vector<Row> Initial() {
    return {{"anna", "a", std::string(700, 'a')}, {"bob", "b", std::string(900, 'b')},
            {"carl", "c", std::string(300, 'c')}};
  }

  static void Set(TQlnRelation& r, const Row& row) {
    ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), kNameField, row.Name), 0);
    ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), kTagField, row.Tag), 0);
    ASSERT_EQ(r.WriteMemoString(nullptr, kNoteField, row.Note), 0);
  }

  static void Make(Database& db) {
    auto maker = db.Table(0xFEFF);
    maker->DataFile->Level = 3;
    ASSERT_EQ(maker->DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(maker->DataFile->AddColumn("Tag", ctString, 10, 0, ""), 0);
    ASSERT_EQ(maker->DataFile->AddColumn("Note", ctMemo, 0, 0, ""), 0);
    ASSERT_EQ(maker->DataFile->AddColumn("Id", ctAutoInc, 1, 0, "Name"), 0);
    ASSERT_EQ(qlntest::SetIdIndex(*maker, "Name"), 0);
    ASSERT_EQ(maker->NewFile(), 0);
    auto r = db.Table();
    ASSERT_EQ(r->Open(), 0);
    ASSERT_EQ(r->CreateIndex("Tag", "bytag", true, nullptr), 0);
    for (const Row& row : Initial()) {
      r->DataFile->NewDat();
      Set(*r, row);
      ASSERT_EQ(r->SetAutoNum(), 0);
      ASSERT_EQ(r->AppendRec(true, 0), 0);
    }
    ASSERT_EQ(r->Close(), 0);
  }

  // Replaces records 2 and 3 with first and second inside one write
  // access that stays open.
  static void ReplaceTwoInOneAccess(TQlnRelation& r, const Row& first, const Row& second) {
    ASSERT_EQ(r.AcquireLock(true), 0);
    for (int32_t recNo : {2, 3}) {
      r.DataFile->CurRecNo = recNo;
      ASSERT_EQ(r.ReadDat(), 0);
      const std::vector<uint8_t> old = r.DataFile->RecBuffer;
      Set(r, recNo == 2 ? first : second);
      bool keysChanged = false;
      ASSERT_EQ(r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 0);
    }
  }

  // An access with records 2 and 3 replaced by first and second, ended
  // while writes fail from the step's call on (still armed on return):
  // the table, the answer of the end, its journal's name and whether it
  // was left.
  struct FailedEnd {
    std::unique_ptr<TQlnRelation> r;
    int16_t code = 0;
    std::string journal;
    bool left = false;
  };
  static FailedEnd EndTwoReplacementsFailing(Database& db, qlntest::FaultStep& step, const Row& first,
                                             const Row& second) {
    FailedEnd end;
    end.r = db.Table();
    EXPECT_EQ(end.r->Open(), 0);
    ReplaceTwoInOneAccess(*end.r, first, second);
    step.Arm();
    end.code = QlnResult::ErrorNumber(end.r->ReleaseLock(true));
    const std::string data = end.r->DataFile->GetFileName();
    end.journal = data.substr(0, data.rfind('.')) + ".tra";
    end.left = end.code != 0 && end.r->DataFile->FileSystem->FileExists(end.journal);
    return end;
  }

  // The records in name order.
  static std::vector<Row> Rows(TQlnRelation& r) {
    std::vector<Row> rows;
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) {
      Row row;
      EXPECT_EQ(r.ReadRec(i), 0);
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), kNameField, row.Name, 255);
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), kTagField, row.Tag, 255);
      EXPECT_EQ(r.ReadMemoString(nullptr, kNoteField, row.Note, 100000, false), 0);
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The table holds before or after (after when the operation answered
  // 0), or on a failure between when given, every index agrees and no memo
  // block is lost (except where a cut short run could not write the
  // freeing of a chain it had written).
  static void ExpectOldOrNew(TQlnRelation& r, std::vector<Row> before, std::vector<Row> after, int16_t code,
                             bool leakAllowed, std::vector<Row> between = {}) {
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::sort(between.begin(), between.end());
    const std::vector<Row> rows = Rows(r);
    if (code == 0) EXPECT_EQ(rows, after);
    else EXPECT_TRUE(rows == before || rows == after || (!between.empty() && rows == between))
        << testing::PrintToString(rows);
    qlntest::ExpectIndexesAgreeWithRecords(r);
    const int16_t memos = r.CheckMemos();
    if (leakAllowed) EXPECT_TRUE(memos == 0 || memos == 1) << memos;
    else EXPECT_EQ(memos, 0);
  }

  // One sweep: operation(r) changes the open table (arming happens
  // around it) and answers its code; after is what it leaves.
  // chainsMayLeak: a failure while the operation frees memo chains may
  // leave blocks that no record names (never a record naming a free one),
  // whatever the operation answered.
  // between: what a failure may also leave, when not empty (a part of the
  // operation done).
  // closes: the operation closes the table; a new session opens it after.
  template <class Operation>
  void Sweep(Fault fault, const std::vector<Row>& after, Operation operation, bool chainsMayLeak = false,
             bool negativeWrites = false, const std::vector<Row>& between = {}, bool closes = false) {
    int16_t failures = 0;
    const int64_t steps = qlntest::SweepFaults(api, qlntest::fcWrite, fault != Fault::Once, [&](qlntest::FaultStep& step) {
      Database db;
      Make(db);
      if (testing::Test::HasFatalFailure()) return;
      auto r = db.Table();
      ASSERT_EQ(r->Open(), 0);
      QlnServices::TQlnServices& session = *db.Sessions.back();
      session.LastError = 0;
      int16_t code = 0;
      operation(*r, step, code);
      if (fault == Fault::CutShort) {
        // Every write fails from the fault on, the closing's too, and the
        // session's handles go as a process's would.
        QlnResult::Discard(r->Close(), "closed after the fault the test looks at");
        r.reset();
        step.Disarm();
      } else {
        step.Disarm();
        if (closes) {
          r = db.Table();
          ASSERT_EQ(r->Open(), 0);
        }
        if (code != 0) {
          r->FreeNewChains();
          ++failures;
        }
        // Every failure sets the last error, but an append's refused write
        // lock (-47). An append answers a failed write with the write's
        // negative code; the others answer positive engine errors.
        if (code != 0 && code != -47) {
          EXPECT_NE(session.LastError, 0) << code;
        }
        if (!negativeWrites) {
          EXPECT_GE(code, 0);
        }
        // A change whose undo could not be written either (every write
        // failing) left its journal: this session's next access puts the
        // table back from it, and it reads what a fresh session reads.
        // A chain whose freeing failed after the change was stored stays
        // as unused space, and the answer is the change's: success too.
        ExpectOldOrNew(*r, Initial(), after, code, chainsMayLeak, between);
        EXPECT_EQ(r->Close(), 0);
      }
      auto fresh = db.Table();
      ASSERT_EQ(fresh->Open(), 0);
      // A cut short run may have answered 0 before its close failed.
      ExpectOldOrNew(*fresh, Initial(), after, fault == Fault::CutShort ? 1 : code,
                     fault == Fault::CutShort || chainsMayLeak, between);
      EXPECT_EQ(fresh->Close(), 0);
    });
    EXPECT_GT(steps, 0);
    // A single write that fails at a close is made again by the close's
    // later steps: only a disk that stays full fails it.
    if (fault == Fault::Sticky || (fault == Fault::Once && !closes)) {
      EXPECT_GT(failures, 0);
    }
  }

  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi{&api};
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

class FailedWritesEveryFaultTest : public FailedWritesTest, public testing::WithParamInterface<Fault> {
 protected:
  // Appends rows inside one write access that stays open; the first count
  // goes out at once, the others are kept back until the access ends.
  static void AppendInOneAccess(TQlnRelation& r, const std::vector<Row>& rows) {
    ASSERT_EQ(r.AcquireLock(true), 0);
    for (const Row& row : rows) {
      r.DataFile->NewDat();
      Set(r, row);
      ASSERT_EQ(r.SetAutoNum(), 0);
      ASSERT_EQ(r.AppendRec(false, 0), 0);
    }
  }
};

TEST_P(FailedWritesEveryFaultTest, AppendWithAnIdAUniqueIndexAndAMemo) {
  const Row added{"dora", "d", std::string(1200, 'd')};
  std::vector<Row> after = Initial();
  after.push_back(added);
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    r.DataFile->NewDat();
    Set(r, added);
    ASSERT_EQ(r.SetAutoNum(), 0);
    step.Arm();
    code = r.AppendRec(true, 0);
  }, false, true);
}

TEST_P(FailedWritesEveryFaultTest, ReplacementOfNameTagAndMemo) {
  const Row changed{"bert", "e", std::string(1500, 'e')};
  std::vector<Row> after = Initial();
  after[1] = changed;
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    r.DataFile->CurRecNo = 2;
    ASSERT_EQ(r.ReadDat(), 0);
    const std::vector<uint8_t> old = r.DataFile->RecBuffer;
    Set(r, changed);
    step.Arm();
    bool keysChanged = false;
    code = r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0);
  }, true);
}

// Two replacements inside one write access, whose end writes their keys
// and lets the journal go: both stay, or both are undone.
TEST_P(FailedWritesEveryFaultTest, EndOfAnAccessWithTwoReplacements) {
  const Row first{"bert", "e", std::string(1500, 'e')}, second{"carl", "f", std::string(200, 'f')};
  std::vector<Row> after = Initial();
  after[1] = first;
  after[2] = second;
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    ReplaceTwoInOneAccess(r, first, second);
    step.Arm();
    // A lock file that cannot be written answers its negative code.
    code = QlnResult::ErrorNumber(r.ReleaseLock(true));
  }, true);
}

TEST_P(FailedWritesEveryFaultTest, DeletionOfARecordWithAMemo) {
  std::vector<Row> after = Initial();
  after.erase(after.begin());
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    r.DataFile->CurRecNo = 1;
    bool notAdvanced = false;
    step.Arm();
    code = r.DelRec(true, true, 0, notAdvanced);
  }, true);
}

// Two deletions grouped in one write access, as a cursor deletes its marks
// (the second takes the record that the first moved into the hole): both
// stay, with their memo chains freed, or both are undone, or the second
// fails alone and the first stays.
TEST_P(FailedWritesEveryFaultTest, GroupedDeletionsOfRecordsWithMemos) {
  const std::vector<Row> after{Initial()[1]}, firstOnly{Initial()[1], Initial()[2]};
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    ASSERT_EQ(r.AcquireLock(true), 0);
    r.GroupDeletions();
    step.Arm();
    for (int k = 0; k < 2 && code == 0; ++k) {
      r.DataFile->CurRecNo = 1;
      bool notAdvanced = false;
      code = r.DelRec(false, true, 0, notAdvanced);
    }
    // A lock file that cannot be written answers its negative code.
    if (const int16_t ended = QlnResult::ErrorNumber(r.ReleaseLock(true)); code == 0) code = ended;
  }, true, false, firstOnly);
}

// Two appends inside one write access: the first count goes out at once,
// the second is kept back until the access ends. Both stay, or the first
// alone (the one the header counts: this session takes that count, and
// the second's keys leave the indexes), or neither. The access ends by
// releasing its lock, or by closing the table inside it: the close writes
// what the access kept back, and answers a failure when the table does not
// hold both.
TEST_P(FailedWritesEveryFaultTest, EndOfAnAccessWithTwoAppends) {
  const Row first{"dora", "d", std::string(1200, 'd')}, second{"emil", "e", std::string(100, 'e')};
  std::vector<Row> after = Initial(), firstOnly = Initial();
  firstOnly.push_back(first);
  after.push_back(first);
  after.push_back(second);
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "the table closed inside the access" : "the lock released");
    Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
      AppendInOneAccess(r, {first, second});
      step.Arm();
      code = QlnResult::ErrorNumber(closes ? r.Close() : r.ReleaseLock(true));
    }, true, false, firstOnly, closes);
  }
}

// A new index: built whole and agreeing with the records, or not there;
// the records stay as they are.
TEST_P(FailedWritesEveryFaultTest, IndexBuild) {
  Sweep(GetParam(), Initial(), [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    step.Arm();
    // Its failures are negative (see CreateIndex).
    code = QlnResult::ErrorNumber(r.CreateIndex("Name", "byname", false, nullptr));
  });
}

// The end of a transaction that deleted a record with a memo: the journal
// goes, then the record's chain.
TEST_P(FailedWritesEveryFaultTest, TransactionEnd) {
  std::vector<Row> after = Initial();
  after.erase(after.begin());
  Sweep(GetParam(), after, [&](TQlnRelation& r, qlntest::FaultStep& step, int16_t& code) {
    ASSERT_EQ(r.StartTransAktion(), 0);
    r.DataFile->CurRecNo = 1;
    bool notAdvanced = false;
    ASSERT_EQ(r.DelRec(true, true, 0, notAdvanced), 0);
    step.Arm();
    code = QlnResult::ErrorNumber(r.EndTransAktion());
  }, true);
}

// The end of an access with two replacements on a disk that stays full,
// at every write: where it leaves its journal (neither settled nor
// replayed), the failing session answers failures while the replay still
// cannot be written, then replays it at its next access and reads the
// table as it was, once: a record another session adds afterwards stays.
TEST_F(FailedWritesTest, AJournalLeftIsReplayedAtTheFailingSessionsNextAccess) {
  const Row first{"bert", "e", std::string(1500, 'e')}, second{"carl", "f", std::string(200, 'f')};
  const Row added{"dora", "d", std::string(100, 'd')};
  int journalsLeft = 0;
  qlntest::SweepFaults(api, qlntest::fcWrite, true, [&](qlntest::FaultStep& step) {
    Database db;
    Make(db);
    if (testing::Test::HasFatalFailure()) return;
    auto [r, code, journal, left] = EndTwoReplacementsFailing(db, step, first, second);
    if (left) {
      ++journalsLeft;
      // The replay cannot be written yet: every read and lock fails.
      EXPECT_NE(r->ReadRec(1), 0);
      EXPECT_NE(r->WaitRead(), 0);
      EXPECT_NE(r->WaitWrite(), 0);
    }
    step.Disarm();
    if (code != 0) r->FreeNewChains();
    if (!left) {
      std::vector<Row> after = Initial();
      after[1] = first;
      after[2] = second;
      ExpectOldOrNew(*r, Initial(), after, code, true);
    } else {
      // Its lock's release is owed: the failing session's next access
      // comes first, and replays the journal.
      ExpectOldOrNew(*r, Initial(), Initial(), 0, true);
      // Once only: what another session stores afterwards stays.
      auto other = db.Table();
      ASSERT_EQ(other->Open(), 0);
      other->DataFile->NewDat();
      Set(*other, added);
      ASSERT_EQ(other->SetAutoNum(), 0);
      ASSERT_EQ(other->AppendRec(true, 0), 0);
      ASSERT_EQ(other->Close(), 0);
      std::vector<Row> expected = Initial();
      expected.push_back(added);
      ExpectOldOrNew(*r, expected, expected, 0, true);
    }
    EXPECT_EQ(r->Close(), 0);
  });
  EXPECT_GT(journalsLeft, 0);
}

// The same journal left, and the failing session's next access taken by
// a single attempt (CheckWrite, Check1Write, as emptying the table or
// deleting marked records take it): the attempt replays the journal before
// it answers, so that the access starts on the table as it was, and the
// table reads so afterwards.
TEST_F(FailedWritesTest, AJournalLeftIsReplayedByASingleAttemptAtTheWriteLock) {
  const Row first{"bert", "e", std::string(1500, 'e')}, second{"carl", "f", std::string(200, 'f')};
  const std::vector<std::pair<const char*, bool (TQlnRelation::*)()>> attempts = {
      {"CheckWrite", &TQlnRelation::CheckWrite}, {"Check1Write", &TQlnRelation::Check1Write}};
  for (const auto& [name, attempt] : attempts) {
    SCOPED_TRACE(name);
    int journalsLeft = 0;
    qlntest::SweepFaults(api, qlntest::fcWrite, true, [&](qlntest::FaultStep& step) {
      Database db;
      Make(db);
      if (testing::Test::HasFatalFailure()) return;
      auto [r, code, journal, left] = EndTwoReplacementsFailing(db, step, first, second);
      step.Disarm();
      if (code != 0) r->FreeNewChains();
      if (left) {
        ++journalsLeft;
        ASSERT_TRUE(((*r).*attempt)()) << "the write lock after the replay";
        EXPECT_FALSE(r->DataFile->FileSystem->FileExists(journal)) << "replayed before the access starts";
        EXPECT_EQ(r->ReleaseLock(true), 0);
        ExpectOldOrNew(*r, Initial(), Initial(), 0, true);
      }
      EXPECT_EQ(r->Close(), 0);
    });
    EXPECT_GT(journalsLeft, 0);
  }
}

// One suite a kind of fault, so that the three run side by side.
std::string FailedWritesFaultName(const testing::TestParamInfo<Fault>& info) {
  return info.param == Fault::Once ? "Once" : info.param == Fault::Sticky ? "Sticky" : "CutShort";
}
INSTANTIATE_TEST_SUITE_P(Once, FailedWritesEveryFaultTest, testing::Values(Fault::Once), FailedWritesFaultName);
INSTANTIATE_TEST_SUITE_P(Sticky, FailedWritesEveryFaultTest, testing::Values(Fault::Sticky), FailedWritesFaultName);
INSTANTIATE_TEST_SUITE_P(CutShort, FailedWritesEveryFaultTest, testing::Values(Fault::CutShort), FailedWritesFaultName);

}  // namespace
