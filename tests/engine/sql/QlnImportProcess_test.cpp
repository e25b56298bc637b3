// An import killed in the middle (a real process, SIGKILL while it stands
// in its progress callback with rows applied before and rows to come): with
// a transaction the table is as before at the next open; without one every
// record is whole, each either as before or as imported, and the indexes
// and the memo file agree with the records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "ChildProcess.h"
#include "CursorTableFixture.h"
#include "IndexAgreement.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "sql/QlnImportExport.h"

namespace {

namespace dt = QlnDataFile;
namespace ie = QlnImportExport;

constexpr int kRecords = 20;
constexpr int kFirstImported = 10;  // rows 10..19 name existing records
constexpr int kRows = 60;
constexpr int kStallCall = 30;      // (0, size) is call 1: 28 rows done before

std::string OldMemo(int i) { return "old " + std::to_string(i); }
std::string NewMemo(int i) { return "new memo " + std::to_string(i) + std::string(static_cast<size_t>(i) * 40, 'n'); }

// Name -> (Qty, Note) of every record.
using Contents = std::map<std::string, std::pair<std::string, std::string>>;

class KilledImport : public qlntest::CursorTableTest,
                     public testing::WithParamInterface<std::tuple<ie::TQlnBatchMode, bool>> {
 protected:
  Contents Read() {
    Contents c;
    QlnRelation::TQlnRelation& r = Rel();
    for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) {
      EXPECT_EQ(r.DataFile->ReadRec(n), 0);
      std::string note;
      EXPECT_EQ(r.ReadMemoString(nullptr, 3, note, 1 << 20, false), 0) << n;
      const std::string name = qlntest::ColumnText(r, 1);
      std::string qty = qlntest::ColumnText(r, 2);
      qty.erase(0, qty.find_first_not_of(' '));
      EXPECT_EQ(c.count(name), 0u) << name;
      c[name] = {qty, note};
    }
    qlntest::ExpectIndexesAgreeWithRecords(r);
    EXPECT_GE(r.CheckMemos(), 0) << "no record names a free or foreign block";
    return c;
  }
};

TEST_P(KilledImport, LeavesTheTableAsBeforeOrEveryRecordWhole) {
  const auto [mode, transaction] = GetParam();
  ASSERT_EQ(qlntest::MakeTable(*s, "items.dat", {{"Name", dt::ctString, 12}, {"Qty", dt::ctInteger, 0},
                                                 {"Note", dt::ctMemo, 0}}),
            0);
  OpenTable("items");
  ASSERT_EQ(Rel().CreateIndex("Name", "byname", true, nullptr), 0);
  for (int i = 0; i < kRecords; ++i)
    ASSERT_EQ(qlntest::AppendTexts(Rel(), {"k" + std::to_string(i), std::to_string(i), OldMemo(i)}), 0);
  const Contents before = Read();
  ASSERT_EQ(s->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(rltn), QlnSession::rfmNone), 0);
  std::string text;
  for (int i = kFirstImported; i < kFirstImported + kRows; ++i)
    text += "k" + std::to_string(i) + "," + std::to_string(i * 10) + "," + NewMemo(i) + "\n";
  qlntest::WriteHostFile(dir.File("rows.txt"), text);

  {
    qlntest::ChildProcess child;
    ASSERT_EQ(child.Command("cur-open " + dir.Path() + " items"), "ok");
    // The reply comes from inside the import's progress: rows were applied
    // and more are to come when the kill lands.
    ASSERT_EQ(child.Command("cur-import " + dir.File("rows.txt") + " " + std::to_string(mode) + " " +
                            (transaction ? "1" : "0") + " " + std::to_string(kStallCall) + " byname.ind"),
              "ok stalled");
    child.Kill();
  }

  OpenTable("items");
  const Contents after = Read();
  if (transaction || mode == ie::tbmCopy) {
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_GE(after.size(), before.size());
  EXPECT_LE(after.size(), before.size() + kStallCall - 2);
  int imported = 0;
  for (const auto& [name, value] : after) {
    const int i = std::stoi(name.substr(1));
    const bool old = value == std::make_pair(std::to_string(i), OldMemo(i));
    const bool now = value == std::make_pair(std::to_string(i * 10), NewMemo(i));
    EXPECT_TRUE(old || now) << name << " " << value.first;
    EXPECT_TRUE(i < kRecords ? old || mode == ie::tbmAppendUpdate : now) << name;
    imported += now ? 1 : 0;
  }
  for (const auto& [name, value] : before) EXPECT_EQ(after.count(name), 1u) << name;
  EXPECT_LE(imported, kStallCall - 2);
  // The replacements of the first rows are in place: the kill landed after
  // them.
  EXPECT_GE(imported, kRecords - kFirstImported);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledImport,
                         testing::Values(std::make_tuple(ie::tbmAppendUpdate, false),
                                         std::make_tuple(ie::tbmAppendUpdate, true),
                                         std::make_tuple(ie::tbmCopy, false)),
                         [](const testing::TestParamInfo<std::tuple<ie::TQlnBatchMode, bool>>& info) {
                           return std::string(std::get<0>(info.param) == ie::tbmCopy ? "Copy" : "AppendUpdate") +
                                  (std::get<1>(info.param) ? "InATransaction" : "WithoutATransaction");
                         });

// An import into a table with an auto-increment column killed in the
// middle, while it holds the counter's sub-lock (it takes it once for the
// whole import): the next session gets the table and the counter, and
// numbers its record past every number the import gave; every number
// stays unique.
class KilledNumberedImport : public qlntest::CursorTableTest {};

TEST_F(KilledNumberedImport, TheNextSessionNumbersPastTheImportedRecords) {
  ASSERT_EQ(qlntest::MakeTable(*s, "numbered.dat", {{"Id", dt::ctAutoInc, 1, "Id"}, {"Name", dt::ctString, 12}}), 0);
  OpenTable("numbered");
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(qlntest::AppendTexts(Rel(), {"", name}), 0);
  ASSERT_EQ(s->CloseRelation(QlnRelation::TRelationList::GetRltnIdx(rltn), QlnSession::rfmNone), 0);
  std::string text;
  for (int i = 0; i < kRows; ++i) text += "0,n" + std::to_string(i) + "\n";
  qlntest::WriteHostFile(dir.File("numbered.txt"), text);
  {
    qlntest::ChildProcess child;
    ASSERT_EQ(child.Command("cur-open " + dir.Path() + " numbered"), "ok");
    ASSERT_EQ(child.Command("cur-import " + dir.File("numbered.txt") + " 0 0 " + std::to_string(kStallCall)),
              "ok stalled");
    child.Kill();
  }
  // The killed import held the table's write semaphore and the counter's
  // sub-lock: the lock file's state block says so.
  const std::string state = qlntest::ReadHostFile(dir.File("numbered.net"));
  ASSERT_GE(state.size(), 15u);
  EXPECT_EQ(static_cast<int8_t>(state[5]), -1) << "the semaphore is not held for writing";
  EXPECT_EQ(state[13], 1) << "the auto-increment sub-lock is not held";
  OpenTable("numbered");
  QlnRelation::TQlnRelation& r = Rel();
  const int32_t before = r.DataFile->RecCount;
  // The kill landed with rows imported and rows to come.
  EXPECT_GT(before, 3);
  EXPECT_LT(before, 3 + kRows);
  ASSERT_EQ(qlntest::AppendTexts(r, {"", "after"}), 0);
  ASSERT_EQ(r.DataFile->RecCount, before + 1);
  std::map<int32_t, std::string> names;  // by number
  for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) {
    ASSERT_EQ(r.DataFile->ReadRec(n), 0);
    int32_t id = 0;
    ASSERT_EQ(r.DataFile->GetRecordId(r.DataFile->RecBuffer.data(), id), 4);
    EXPECT_TRUE(names.emplace(id, qlntest::ColumnText(r, 2)).second) << "number " << id << " twice";
  }
  EXPECT_EQ(names.rbegin()->second, "after");
  EXPECT_EQ(names.size(), static_cast<size_t>(before + 1));
}

}  // namespace
