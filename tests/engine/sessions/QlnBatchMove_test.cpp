// The batch move from a cursor into a table: every column kind, memos,
// blobs and wide strings, skipped and unmapped fields, progress calls,
// failures that must not read as success, and a source on the target.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "ScriptedKeys.h"
#include "SessionFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/Discard.h"
#include "sessions/QlnBatchMove.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnResultSet.h"
#include "tables/QlnDataFile.h"

namespace qlntest {
namespace {

using namespace QlnDataFile;  // NOLINT: column type codes
using QlnBatchMove::QlnBatchMoveFromDataSet;

// A plain list outside the fixture, because Record is a bare function with no object to write to.
// It outlives a single test, so a test that checks it clears it before the move.
std::vector<std::pair<int32_t, int32_t>> progressCalls;
extern "C" int16_t Record(int32_t position, int32_t total) {
  progressCalls.emplace_back(position, total);
  return 1;  // asks to stop: the move goes on
}

// SetUp makes the same two empty tables for each test. AppendSource fills the source, Cursor or
// ResultSet opens a reader on it, and Text reads single fields back from either table for
// comparison.
class BatchMoveTest : public SessionTest {
 protected:
  // These handles depend on the order of the Open calls in SetUp, source first and target second,
  // which is why SetUp asserts both.
  static constexpr int16_t kSrc = 1, kDst = 2;

  void SetUp() override {
    // The order of the columns fixes the field numbers 1 to 9 that AppendSource and the maps use.
    // A column put in between shifts them all.
    ASSERT_EQ(MakeTable(session, "src.dat",
                        {{"Name", ctString, 20}, {"Qty", ctInteger, 4}, {"Price", ctFloat, 8}, {"Born", ctDate, 4},
                         {"Active", ctBoolean, 1}, {"Note", ctMemo, 1}, {"Pic", ctBlob, 1}, {"Wide", ctWideString, 200},
                         {"Nr", ctInteger, 4}}),
              0);
    // Id stands first here, so source field n has its counterpart at n + 1: Name is 1 in the
    // source and 2 in the target, Wide 8 and 9. Skip (10) and NoteFromText (11) have no
    // counterpart in the source.
    ASSERT_EQ(MakeTable(session, "dst.dat",
                        {{"Id", ctAutoInc, 1, "Name"}, {"Name", ctString, 20}, {"Qty", ctInteger, 4},
                         {"Price", ctFloat, 8}, {"Born", ctDate, 4}, {"Active", ctBoolean, 1}, {"Note", ctMemo, 1},
                         {"Pic", ctBlob, 1}, {"Wide", ctWideString, 200}, {"Skip", ctString, 10},
                         {"NoteFromText", ctMemo, 1}}),
              0);
    ASSERT_EQ(Open("src"), kSrc);
    ASSERT_EQ(Open("dst"), kDst);
  }
  // The handles are unregistered while the cursors and result sets still exist. The vectors free
  // the objects afterwards, when the fixture itself is destroyed.
  void TearDown() override {
    for (auto& c : cursors) c->UnregisterHandle();
    for (auto& r : resultSets) r->UnregisterHandle();
  }

  // The pointer is dereferenced without a check, so h must be the handle of an open table.
  QlnRelation::TQlnRelation& Rel(int16_t h) { return *session.GetRelation(static_cast<QlnServices::TQlnRltnIdx>(h)); }

  // The length changes with the row, so a value from the wrong row or a cut one is noticed: row 3
  // has 6 + 153 = 159 characters, row 30 has 186, well within the 512 that Text can take.
  std::u16string WideValue(int i) { return u"\u03A9mega-" + std::u16string(static_cast<size_t>(150 + i), u'\u00E9'); }

  // Every value follows from i, so a test can work out what row i holds without keeping a copy. A
  // failed ASSERT in here leaves this helper but not the test that called it.
  void AppendSource(int i) {
    QlnRelation::TQlnRelation& r = Rel(kSrc);
    r.DataFile->NewDat();
    // This points into the file's own record buffer, from which AppendRec, given no record, takes
    // the new row at the end.
    uint8_t* rec = r.DataFile->RecBuffer.data();
    ASSERT_EQ(r.DataFile->SetAsString(rec, 1, "name" + std::to_string(i)), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 2, std::to_string(i * 3)), 0);
    // The decimal sign is a comma: row 3 has the price "3,5".
    ASSERT_EQ(r.DataFile->SetAsString(rec, 3, std::to_string(i) + ",5"), 0);
    // The remainder keeps the day between 1 and 28, so it exists in February 1999 for any row: i =
    // 28 gives day 1, i = 30 gives day 3.
    ASSERT_EQ(r.DataFile->SetAsString(rec, 4, std::to_string(i % 28 + 1) + ".02.1999"), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 5, i % 2 ? "Ja" : "Nein"), 0);
    ASSERT_EQ(r.WriteMemoString(nullptr, 6, "memo " + std::to_string(i) + "\r\nsecond line"), 0);
    // The length 9 is given because the text begins with a zero byte; without it the string would
    // end there and be empty. The bytes 0, 1 and 255 show that a blob is not treated as text.
    ASSERT_EQ(r.WriteBlobData(nullptr, 7, std::string("\0\x01\xFF blob ", 9) + std::to_string(i)), 0);
    const std::u16string w = WideValue(i);
    ASSERT_TRUE(r.SetRecordField(rec, 8, 0, w.c_str(), QlnRelation::gfWideText));
    ASSERT_EQ(r.DataFile->SetAsString(rec, 9, std::to_string(i)), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }

  // The checks are EXPECT because ASSERT needs a function that returns nothing. The vector holds
  // pointers, so the reference returned stays good when later calls add more cursors.
  QlnBrowser::TQlnBrowser& Cursor(int16_t h) {
    auto c = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, static_cast<QlnServices::TQlnRltnIdx>(h));
    EXPECT_NE(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    EXPECT_EQ(c->SetColumns("", ""), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }

  // An open result set over table h alone.
  QlnResultSet::TQlnResultSet& ResultSet(int16_t h, const std::string& columns, const std::string& names,
                                         const std::string& sort) {
    // Columns are separated by line breaks and their names by commas, in the same order. A minus
    // before a sort name turns the order round, and an empty sort asks for none.
    auto rs = std::make_unique<QlnResultSet::TQlnResultSet>(0, &session);
    auto plan = std::make_unique<QlnQueryPlan::TQlnQueryExecutionPlan>(&session);
    plan->BeginBuild();
    plan->AddRelation(static_cast<QlnServices::TQlnRltnIdx>(h));
    plan->EndBuild();
    // The plan now belongs to the result set; the local pointer is empty from here on, so
    // relations have to be added before this line.
    rs->SetQueryExecutionPlan(std::move(plan));
    EXPECT_EQ(rs->SetSchema({}, columns, names, sort), 0);
    EXPECT_NE(rs->RegisterHandle(), 0);
    EXPECT_EQ(rs->Open(), 0);
    resultSets.push_back(std::move(rs));
    return *resultSets.back();
  }

  // The record is read by its number into a local buffer, so the file's RecBuffer, where a test
  // may be building a row, is not used. The field's type then decides how its value becomes text.
  std::string Text(int16_t h, int32_t recNo, uint16_t field) {
    QlnRelation::TQlnRelation& r = Rel(h);
    std::vector<uint8_t> rec(r.DataFile->RecordSize);
    QlnRelation::TKeyBuffer key{};
    EXPECT_EQ(r.ReadDirect(recNo, rec.data(), key, 0, QlnRelation::NummerZgr), 0);
    std::string s;
    if (r.GetDataType(field) == ctMemo) {
      EXPECT_EQ(r.ReadMemoString(rec.data(), field, s, 100000, false), 0);
    } else if (r.GetDataType(field) == ctBlob) {
      EXPECT_EQ(r.ReadBlobData(rec.data(), field, s), 0);
    } else if (r.GetDataType(field) == ctWideString) {
      // The buffer starts as zeros, so a short value ends properly. The size handed over is in
      // bytes, 1024 for 512 characters.
      char16_t w[512] = {};
      int32_t notNull = 0;
      EXPECT_TRUE(r.GetRecordField(rec.data(), field, notNull, sizeof w, w, QlnRelation::gfWideText));
      s = rtl::WideToUtf8(w);
    } else {
      r.DataFile->GetAsString(rec.data(), field, s, 255);
    }
    return s;
  }

  // Target fields: Id, Name, Qty, Price, Born, Active, Note, Pic, Wide,
  // Skip, NoteFromText.
  const std::vector<int16_t> map = {9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1};
  std::vector<std::unique_ptr<QlnBrowser::TQlnBrowser>> cursors;
  std::vector<std::unique_ptr<QlnResultSet::TQlnResultSet>> resultSets;
};

// The map has one entry per target field, holding the number of the source column or 0 for none:
// its second entry, 1, sends source Name to target Name.
TEST_F(BatchMoveTest, EveryColumnKindArrivesAndTheAutoNumberIsNew) {
  for (int i = 1; i <= 12; ++i) AppendSource(i);
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  // This cursor takes no part in the move. It stands on the target to show that cursors already
  // open there are marked Dirty.
  QlnBrowser::TQlnBrowser& other = Cursor(kDst);
  // The move has no argument for its target: it appends to the session's current file, so the
  // target has to be selected before each move.
  session.SetFileNo(session.CalcRltnHdl(kDst));
  progressCalls.clear();
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "ignored", map, 1, false, Record), 12);
  // Twelve rows bring two calls, one at the start with position 0 of 12 and one at the end as 100
  // of 100.
  EXPECT_EQ((progressCalls), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {100, 100}}));
  EXPECT_TRUE(other.Dirty);
  ASSERT_EQ(Rel(kDst).DataFile->RecCount, 12);
  for (int32_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(Text(kDst, i, 1), std::to_string(i));  // a new number, not the mapped one
    for (uint16_t f = 2; f <= 9; ++f) EXPECT_EQ(Text(kDst, i, f), Text(kSrc, i, static_cast<uint16_t>(f - 1))) << f;
    EXPECT_EQ(Text(kDst, i, 10), "");
    EXPECT_EQ(Text(kDst, i, 11), "") << "a memo from a text column stays empty";
  }
  // The loop above compares two reads, which would also agree if both were empty. This ties row 3
  // to the value that was written.
  EXPECT_EQ(Text(kDst, 3, 9), rtl::WideToUtf8(WideValue(3)));
}

TEST_F(BatchMoveTest, AnEmptySourceOrAnEmptyMapAppendsAsAsked) {
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  QlnBrowser::TQlnBrowser& other = Cursor(kDst);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  // No rows is a success with the count 0, also with a transaction asked for, and the cursor on
  // the target does not become Dirty.
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, true, nullptr), 0);
  EXPECT_FALSE(other.Dirty);
  for (int i = 1; i <= 3; ++i) AppendSource(i);
  // Eleven zeros, one for each target field: nothing is copied, yet each source row still appends
  // a record, with an empty name and a number of its own.
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", std::vector<int16_t>(11, 0), 1, false, nullptr), 3);
  EXPECT_EQ(Text(kDst, 3, 2), "");
  EXPECT_EQ(Text(kDst, 3, 1), "3");
}

// A long operation tests the break flag only: a Ctrl+U waiting neither
// stops the move nor is taken from the keys.
TEST_F(BatchMoveTest, AKeyWaitingDoesNotStopTheMove) {
  // Declared before the move so that the scripted keys are in place while it runs.
  qlntest::ScriptedKeys keys;
  keys.waiting = {'U'};
  keys.controlDown = true;
  for (int i = 1; i <= 3; ++i) AppendSource(i);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(Cursor(kSrc), "", std::vector<int16_t>(11, 0), 1, false, nullptr), 3);
  EXPECT_EQ(keys.waiting.size(), 1u);
}

TEST_F(BatchMoveTest, AFailedAppendFailsTheMoveAndATransactionTakesItBack) {
  // The third argument makes the index unique, so the second "name2", the sixth source row, is
  // refused after five good ones.
  ASSERT_EQ(Rel(kDst).CreateIndex("Name", "dstname", true, nullptr), 0);
  for (int i = 1; i <= 5; ++i) AppendSource(i);
  AppendSource(2);  // a duplicate name
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  // With the transaction flag set, the five rows appended before the refusal are taken back and
  // the target is empty again.
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, true, nullptr), QlnCode::CannotWriteRecord);
  EXPECT_EQ(Services().LastError, -30);
  EXPECT_EQ(Rel(kDst).DataFile->RecCount, 0);
  // The same cursor serves again, though the failed move left it partway: the move starts from the
  // first row, as the five records show. Without a transaction they stay.
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, false, nullptr), QlnCode::CannotWriteRecord);
  EXPECT_EQ(Rel(kDst).DataFile->RecCount, 5);
  // The write lock is free again: another session's lock file grants it.
  EXPECT_EQ(Rel(kDst).WaitWrite(), 0);
  EXPECT_EQ(Rel(kDst).EndWrite(), 0);
}

TEST_F(BatchMoveTest, ASourceOnTheTargetCopiesItsRowsOnce) {
  for (int i = 1; i <= 4; ++i) AppendSource(i);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(Cursor(kSrc), "", map, 1, false, nullptr), 4);
  QlnBrowser::TQlnBrowser& self = Cursor(kDst);
  // In the order of the names, where every copy would come right after its original.
  ASSERT_EQ(Rel(kDst).CreateIndex("Name", "dstname", false, nullptr), 0);
  // The index on the names is not unique, since the copies repeat them. Each copy joins the order
  // being walked, so a walk that followed the live index would meet its own copies.
  ASSERT_EQ(self.SetIndex("dstname.ind"), 0);
  const std::vector<int16_t> same = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(QlnBatchMoveFromDataSet(self, "", same, 1, false, nullptr), 4);
  ASSERT_EQ(Rel(kDst).DataFile->RecCount, 8);
  // The originals keep records 1 to 4 and the copies follow as 5 to 8 in the order of the names,
  // so record 5 holds "name1".
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(Text(kDst, 4 + i, 2), "name" + std::to_string(i));
}

TEST_F(BatchMoveTest, ASourceThatCannotBeReadIsAFailureNotACount) {
  for (int i = 1; i <= 3; ++i) AppendSource(i);
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  // The table is closed beneath an open cursor, which now refers to a handle that no longer leads
  // to a relation.
  ASSERT_EQ(session.CloseRelation(kSrc, QlnSession::rfmNone), 0);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  // The answer has to be the error code: a 0 would look like an empty source moved successfully.
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, false, nullptr), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(Rel(kDst).DataFile->RecCount, 0);
}

// Columns whose values pass as texts: each value read back from the target
// is the source's, and no value comes back empty.
TEST_F(BatchMoveTest, TimeDateTimeInt64EnumGuidAndSmallIntValuesArrive) {
  struct TCase {
    TColumn Column;
    std::vector<std::string> Values;
  };
  // Each case is one column with three values, one per row, mostly from the ends of its range and
  // the middle, such as -32768, 7 and 32767, or a leap day. A new case also needs another entry in
  // the map passed to the move, and the row loops count on exactly three values.
  const std::vector<TCase> cases = {
      {{"T", ctTime, 0}, {"00:00:01", "12:34:56", "23:59:59"}},
      {{"DT", ctDateTime, 0}, {"01.01.1900 00:00:00", "29.02.2000 13:45:10", "31.12.2099 23:59:59"}},
      {{"Big", ctInt64, 0}, {"-9223372036854775807", "0", "9223372036854775807"}},
      {{"Color", ctEnum, 0, "Red,Green,Blue"}, {"Red", "Green", "Blue"}},
      {{"G", ctGuid, 0},
       {"{00000000-0000-0000-0000-000000000001}", "{0123ABCD-4567-89EF-0123-456789ABCDEF}",
        "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE}"}},
      {{"Small", ctSmallInt, 2}, {"-32768", "7", "32767"}},
  };
  std::vector<TColumn> columns;
  for (const TCase& c : cases) columns.push_back(c.Column);
  ASSERT_EQ(MakeTable(session, "typed.dat", columns), 0);
  ASSERT_EQ(MakeTable(session, "typedcopy.dat", columns), 0);
  const int16_t src = Open("typed"), dst = Open("typedcopy");
  ASSERT_GT(src, 0);
  ASSERT_GT(dst, 0);
  QlnDataFile::TQlnDataFile& f = *Rel(src).DataFile;
  for (size_t row = 0; row < 3; ++row) {
    f.NewDat();
    for (size_t i = 0; i < cases.size(); ++i)
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), static_cast<uint16_t>(i + 1), cases[i].Values[row]), 0)
          << cases[i].Column.Name << " " << cases[i].Values[row];
    ASSERT_EQ(Rel(src).AppendRec(true, 0), 0);
  }
  session.SetFileNo(session.CalcRltnHdl(static_cast<QlnServices::TQlnRltnIdx>(dst)));
  EXPECT_EQ(QlnBatchMoveFromDataSet(Cursor(src), "", {1, 2, 3, 4, 5, 6}, 1, false, nullptr), 3);
  ASSERT_EQ(Rel(dst).DataFile->RecCount, 3);
  for (int32_t recNo = 1; recNo <= 3; ++recNo)
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto field = static_cast<uint16_t>(i + 1);
      const std::string source = Text(src, recNo, field);
      // Without this check a value lost on both sides would pass, because two empty texts are
      // equal.
      EXPECT_NE(source, "") << cases[i].Column.Name << " row " << recNo;
      EXPECT_EQ(Text(dst, recNo, field), source) << cases[i].Column.Name << " row " << recNo;
    }
}

// Fails the reads of the source's data file (opened while it is installed)
// from the armed call on.
class SourceReadFaults : public FailingFileApi {
 public:
  win::Handle Open(std::string_view name, uint32_t mode) override { return Note(name, FailingFileApi::Open(name, mode)); }
  // Reads on other handles go past FailingFileApi straight to the system, so those of the target
  // neither use up the armed count nor fail.
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override {
    return source_.count(h) != 0 ? FailingFileApi::ReadAt(h, pos, buffer, count, checked)
                                 : win::SystemFileApi::ReadAt(h, pos, buffer, count, checked);
  }
  int32_t Read(win::Handle h, void* buffer, int32_t count) override {
    return source_.count(h) != 0 ? FailingFileApi::Read(h, buffer, count) : win::SystemFileApi::Read(h, buffer, count);
  }

 private:
  // The last seven characters are compared without regard to case, so the folder before the name
  // does not matter. The size test comes first because substr would throw on a shorter name.
  win::Handle Note(std::string_view name, win::Handle h) {
    const std::string s(name);
    if (s.size() >= 7 && QlnString::StrCmpIAnsi(s.substr(s.size() - 7), "src.dat") == 0) source_.insert(h);
    return h;
  }
  std::set<win::Handle> source_;
};

// The source's records become unreadable at each of its reads in turn,
// through a table cursor and through a result set: a move that met the
// failure answers a negative code, never a count, and the records appended
// before it stay (no transaction); some moves fail after appending.
TEST_F(BatchMoveTest, ASourceReadFailingMidWalkFailsTheMove) {
  constexpr int kRows = 30;
  for (int i = 1; i <= kRows; ++i) AppendSource(i);
  SourceReadFaults api;
  win::ScopedFileApi installed(&api);
  // SetUp opened the table before this file interface was installed, so its handle is unknown to
  // it. Closing and opening again sends the Open through Note, and the table must come back under
  // the same handle.
  ASSERT_EQ(session.CloseRelation(kSrc, QlnSession::rfmAll), 0);
  ASSERT_EQ(Open("src"), kSrc);
  // Nr comes first here, so the map below, which takes source column 1 into the target's Name,
  // copies Nr from the result set but Name from the table cursor.
  QlnResultSet::TQlnResultSet& rs = ResultSet(kSrc, "$src.Nr\n$src.Name", "Nr,Name", "-Nr");
  for (QlnCursor::TQlnCursor* source : {static_cast<QlnCursor::TQlnCursor*>(&Cursor(kSrc)),
                                        static_cast<QlnCursor::TQlnCursor*>(&rs)}) {
    SCOPED_TRACE(source == &rs ? "result set" : "table cursor");
    int midWalk = 0;
    SweepFaults(api, fcRead, true, [&](FaultStep& step) {
      // Nothing the source read before serves: every row is read again.
      Rel(kSrc).DataFile->ClrCache();
      // Armed after the cache is emptied and just before the move, so the reads counted are those
      // of the move.
      step.Arm();
      // Rows from earlier steps stay in the target, so each step counts from where it found the
      // table.
      const int32_t before = Rel(kDst).DataFile->RecCount;
      session.SetFileNo(session.CalcRltnHdl(kDst));
      const int32_t result =
          QlnBatchMoveFromDataSet(*source, "", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false, nullptr);
      const bool reached = step.Disarm();
      const int32_t appended = Rel(kDst).DataFile->RecCount - before;
      // The armed read lay beyond the last one the move made, so no failure occurred and all 30
      // rows must have arrived.
      if (!reached) {
        EXPECT_EQ(result, kRows);
        EXPECT_EQ(appended, kRows);
        return;
      }
      EXPECT_LT(result, 0) << "appended " << appended;
      EXPECT_LT(appended, kRows);
      if (appended > 0) ++midWalk;
    });
    // Guards the test itself: if each failure came before the first append, the checks above would
    // pass without a move ever having broken off partway.
    EXPECT_GT(midWalk, 0);
  }
}

// A result set over the target table is a source on the target too: its
// rows are copied once.
TEST_F(BatchMoveTest, AResultSetOnTheTargetCopiesItsRowsOnce) {
  for (int i = 1; i <= 4; ++i) AppendSource(i);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(Cursor(kSrc), "", map, 1, false, nullptr), 4);
  QlnResultSet::TQlnResultSet& rs = ResultSet(kDst, "$dst.Name\n$dst.Qty", "Name,Qty", "-Name");
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(rs, "", {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false, nullptr), 4);
  ASSERT_EQ(Rel(kDst).DataFile->RecCount, 8);
  for (int32_t i = 1; i <= 4; ++i) {
    // The rows are read in falling order of the names, so the first copy, record 5, is "name4"
    // with the quantity 12 and record 8 is "name1" with 3.
    EXPECT_EQ(Text(kDst, 4 + i, 2), "name" + std::to_string(5 - i));
    EXPECT_EQ(Text(kDst, 4 + i, 3), std::to_string((5 - i) * 3));
  }
}

// A number with a fraction goes from one such column to another as it is,
// from a table and from a result set alike: a text of it would keep 15
// decimals and lose the small values and the digits of large ones.
TEST_F(BatchMoveTest, NumbersWithAFractionArriveExactly) {
  const std::vector<double> values = {1.0 / 3.0, 1.5e-20, -2.718281828459045e300, 123456789.12345678, 0.1};
  QlnRelation::TQlnRelation& r = Rel(kSrc);
  for (double x : values) {
    r.DataFile->NewDat();
    // Set as a double and not through a text, so the source holds the exact value to begin with.
    ASSERT_TRUE(r.SetRecordField(r.DataFile->RecBuffer.data(), 3, 0, &x, QlnRelation::gfDouble));
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }
  // Reads the target's Price, field 4, as a double; Text would turn it into characters and could
  // hide a lost digit.
  const auto stored = [&](int32_t recNo) {
    QlnRelation::TQlnRelation& d = Rel(kDst);
    std::vector<uint8_t> rec(d.DataFile->RecordSize);
    QlnRelation::TKeyBuffer key{};
    EXPECT_EQ(d.ReadDirect(recNo, rec.data(), key, 0, QlnRelation::NummerZgr), 0);
    double x = 0;
    int32_t notNull = 0;
    EXPECT_TRUE(d.GetRecordField(rec.data(), 4, notNull, sizeof x, &x, QlnRelation::gfDouble));
    return x;
  };
  const std::vector<int16_t> price = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  session.SetFileNo(session.CalcRltnHdl(kDst));
  ASSERT_EQ(QlnBatchMoveFromDataSet(Cursor(kSrc), "", price, 1, false, nullptr), 5);
  QlnResultSet::TQlnResultSet& rs = ResultSet(kSrc, "$src.Price", "Price", "");
  session.SetFileNo(session.CalcRltnHdl(kDst));
  ASSERT_EQ(QlnBatchMoveFromDataSet(rs, "", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1, false, nullptr), 5);
  // The target holds both moves one after the other: records 1 to 5 come from the table and 6 to
  // 10 from the result set. The comparison is for equality, with no tolerance.
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(stored(i + 1), values[static_cast<size_t>(i)]) << "from the table, " << i;
    EXPECT_EQ(stored(i + 6), values[static_cast<size_t>(i)]) << "from the result set, " << i;
  }
}

TEST_F(BatchMoveTest, AnUnknownModeIsRefusedBeforeAnythingIsTouched) {
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  try {
    // Mode 2 is the unknown one; the other tests use 1. A transaction is asked for, so that the
    // checks at the end can tell that none was begun.
    rtl::Discard(QlnBatchMoveFromDataSet(src, "", map, 2, true, nullptr), "it throws before it answers");
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown mode in QlnBatchMoveFromDataSet"), std::string::npos);
  }
  // The refusal must come before the move changes the target's lock file settings or opens a
  // transaction, since the exception leaves the function at once.
  EXPECT_TRUE(Rel(kDst).LockFile->CheckUpdates);
  EXPECT_FALSE(Rel(kDst).InTransaction());
}

}  // namespace
}  // namespace qlntest
