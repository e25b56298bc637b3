// The batch move from a cursor into a table: every column kind, memos,
// blobs and wide strings, skipped and unmapped fields, progress calls,
// failures that must not read as success, and a source on the target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "foundation/QlnNet.h"
#include "platform/CodePages.h"
#include "sessions/QlnBatchMove.h"
#include "sessions/QlnBrowser.h"
#include "tables/QlnDataFile.h"

namespace qlntest {
namespace {

using namespace QlnDataFile;  // NOLINT: column type codes
using QlnBatchMove::QlnBatchMoveFromDataSet;

std::vector<std::pair<int32_t, int32_t>> progressCalls;
extern "C" int16_t Record(int32_t position, int32_t total) {
  progressCalls.emplace_back(position, total);
  return 1;  // asks to stop: the move goes on
}

class BatchMoveTest : public SessionTest {
 protected:
  static constexpr int16_t kSrc = 1, kDst = 2;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "src.dat",
                        {{"Name", ctString, 20}, {"Qty", ctInteger, 4}, {"Price", ctFloat, 8}, {"Born", ctDate, 4},
                         {"Active", ctBoolean, 1}, {"Note", ctMemo, 1}, {"Pic", ctBlob, 1}, {"Wide", ctWideString, 200},
                         {"Nr", ctInteger, 4}}),
              0);
    ASSERT_EQ(MakeTable(session, "dst.dat",
                        {{"Id", ctAutoInc, 1, "Name"}, {"Name", ctString, 20}, {"Qty", ctInteger, 4},
                         {"Price", ctFloat, 8}, {"Born", ctDate, 4}, {"Active", ctBoolean, 1}, {"Note", ctMemo, 1},
                         {"Pic", ctBlob, 1}, {"Wide", ctWideString, 200}, {"Skip", ctString, 10},
                         {"NoteFromText", ctMemo, 1}}),
              0);
    ASSERT_EQ(Open("src"), kSrc);
    ASSERT_EQ(Open("dst"), kDst);
  }
  void TearDown() override {
    for (auto& c : cursors) c->UnregisterHandle();
  }

  QlnRelation::TQlnRelation& Rel(int16_t h) { return *session.GetRelation(static_cast<QlnServices::TQlnRltnIdx>(h)); }

  std::u16string WideValue(int i) { return u"\u03A9mega-" + std::u16string(static_cast<size_t>(150 + i), u'\u00E9'); }

  void AppendSource(int i) {
    QlnRelation::TQlnRelation& r = Rel(kSrc);
    r.DataFile->NewDat();
    uint8_t* rec = r.DataFile->RecBuffer.data();
    ASSERT_EQ(r.DataFile->SetAsString(rec, 1, "name" + std::to_string(i)), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 2, std::to_string(i * 3)), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 3, std::to_string(i) + ",5"), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 4, std::to_string(i % 28 + 1) + ".02.1999"), 0);
    ASSERT_EQ(r.DataFile->SetAsString(rec, 5, i % 2 ? "Ja" : "Nein"), 0);
    ASSERT_EQ(r.WriteMemoString(nullptr, 6, "memo " + std::to_string(i) + "\r\nsecond line"), 0);
    ASSERT_EQ(r.WriteBlobData(nullptr, 7, std::string("\0\x01\xFF blob ", 9) + std::to_string(i)), 0);
    const std::u16string w = WideValue(i);
    ASSERT_TRUE(r.SetRecordField(rec, 8, 0, w.c_str(), QlnRelation::gfWideText));
    ASSERT_EQ(r.DataFile->SetAsString(rec, 9, std::to_string(i)), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }

  QlnBrowser::TQlnBrowser& Cursor(int16_t h) {
    auto c = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, static_cast<QlnServices::TQlnRltnIdx>(h));
    EXPECT_NE(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    EXPECT_EQ(c->SetColumns("", ""), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }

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
};

TEST_F(BatchMoveTest, EveryColumnKindArrivesAndTheAutoNumberIsNew) {
  for (int i = 1; i <= 12; ++i) AppendSource(i);
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  QlnBrowser::TQlnBrowser& other = Cursor(kDst);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  progressCalls.clear();
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "ignored", map, 1, false, Record), 12);
  EXPECT_EQ((progressCalls), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {100, 100}}));
  EXPECT_TRUE(other.Dirty);
  ASSERT_EQ(Rel(kDst).DataFile->RecCount, 12);
  for (int32_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(Text(kDst, i, 1), std::to_string(i));  // a new number, not the mapped one
    for (uint16_t f = 2; f <= 9; ++f) EXPECT_EQ(Text(kDst, i, f), Text(kSrc, i, static_cast<uint16_t>(f - 1))) << f;
    EXPECT_EQ(Text(kDst, i, 10), "");
    EXPECT_EQ(Text(kDst, i, 11), "") << "a memo from a text column stays empty";
  }
  EXPECT_EQ(Text(kDst, 3, 9), rtl::WideToUtf8(WideValue(3)));
}

TEST_F(BatchMoveTest, AnEmptySourceOrAnEmptyMapAppendsAsAsked) {
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  QlnBrowser::TQlnBrowser& other = Cursor(kDst);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, true, nullptr), 0);
  EXPECT_FALSE(other.Dirty);
  for (int i = 1; i <= 3; ++i) AppendSource(i);
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", std::vector<int16_t>(11, 0), 1, false, nullptr), 3);
  EXPECT_EQ(Text(kDst, 3, 2), "");
  EXPECT_EQ(Text(kDst, 3, 1), "3");
}

TEST_F(BatchMoveTest, AFailedAppendFailsTheMoveAndATransactionTakesItBack) {
  ASSERT_EQ(Rel(kDst).CreateIndex("Name", "dstname", true, nullptr), 0);
  for (int i = 1; i <= 5; ++i) AppendSource(i);
  AppendSource(2);  // a duplicate name
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, true, nullptr), QlnBatchMove::ErrAppendFailed);
  EXPECT_EQ(Services().LastError, -30);
  EXPECT_EQ(Rel(kDst).DataFile->RecCount, 0);
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, false, nullptr), QlnBatchMove::ErrAppendFailed);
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
  ASSERT_EQ(self.SetIndex("dstname.ind"), 0);
  const std::vector<int16_t> same = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(QlnBatchMoveFromDataSet(self, "", same, 1, false, nullptr), 4);
  ASSERT_EQ(Rel(kDst).DataFile->RecCount, 8);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(Text(kDst, 4 + i, 2), "name" + std::to_string(i));
}

TEST_F(BatchMoveTest, ASourceThatCannotBeReadIsAFailureNotACount) {
  for (int i = 1; i <= 3; ++i) AppendSource(i);
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  ASSERT_EQ(session.CloseRelation(kSrc, QlnSession::rfmNone), 0);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  EXPECT_EQ(QlnBatchMoveFromDataSet(src, "", map, 1, false, nullptr), QlnCursor::ErrStale);
  EXPECT_EQ(Rel(kDst).DataFile->RecCount, 0);
}

TEST_F(BatchMoveTest, AnUnknownModeIsRefusedBeforeAnythingIsTouched) {
  QlnBrowser::TQlnBrowser& src = Cursor(kSrc);
  session.SetFileNo(session.CalcRltnHdl(kDst));
  try {
    QlnBatchMoveFromDataSet(src, "", map, 2, true, nullptr);
    FAIL();
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown mode in QlnBatchMoveFromDataSet"), std::string::npos);
  }
  EXPECT_TRUE(Rel(kDst).LockFile->CheckUpdates);
  EXPECT_FALSE(Rel(kDst).InTransaction());
}

}  // namespace
}  // namespace qlntest
