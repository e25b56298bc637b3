// The journal of deletions inside one write access: after each deletion it
// holds a neutral entry (the count now, the record number just past it),
// which the next deletion writes over in place; the replacements of the
// access follow it; what a process killed
// inside such an access leaves, when its deletions are followed by an
// append, the deletion of the last record or the emptying of the table
// (real processes, qln_child's table commands); the deletions of an access
// that groups them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IndexAgreement.h"
#include "OpenTable.h"
#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

bool Exists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

int32_t At(const std::string& bytes, size_t pos) {
  int32_t v = 0;
  std::memcpy(&v, bytes.data() + pos, 4);
  return v;
}

// Deletes record d inside the write access the test holds: 0 or DelRec's
// code.
int16_t DeleteAt(TQlnRelation& r, int32_t d) {
  r.DataFile->CurRecNo = d;
  bool notAdvanced = false;
  return r.DelRec(false, false, 0, notAdvanced);
}

// The bytes of record recNo as the file holds them.
std::string RecordBytes(TQlnRelation& r, int32_t recNo) {
  std::vector<uint8_t> record(r.DataFile->RecordSize);
  EXPECT_EQ(r.DataFile->ReadDirect(record.data(), recNo), 0);
  return std::string(record.begin(), record.end());
}

// Inside one write access: [count][count + 1][the last deleted record's
// bytes] after each deletion, written over in place; the deletion of the
// last record moves the count and number on and keeps the bytes; an
// append empties the journal, which stays, empty, after the access, until
// the table closes.
TEST(DeletionJournalTest, EachDeletionLeavesANeutralEntryThatAnAppendEmpties) {
  qlntest::TempDir dir;
  qlntest::OpenTable t(dir, {{"Name", QlnDataFile::ctString, 16}}, true);
  for (int i = 1; i <= 8; ++i) t.Append({"r" + std::to_string(i)});
  TQlnRelation& r = *t.rel;
  const std::string journal = dir.File("t.tra");
  const size_t entry = 8 + size_t{t.File().RecordSize};
  ASSERT_EQ(r.AcquireLock(true), 0);

  const std::string third = RecordBytes(r, 3);
  ASSERT_EQ(DeleteAt(r, 3), 0);
  std::string bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), entry);
  EXPECT_EQ(At(bytes, 0), 7);
  EXPECT_EQ(At(bytes, 4), 8);
  EXPECT_EQ(bytes.substr(8), third);

  const std::string first = RecordBytes(r, 1);
  ASSERT_EQ(DeleteAt(r, 1), 0);
  bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), entry);
  EXPECT_EQ(At(bytes, 0), 6);
  EXPECT_EQ(At(bytes, 4), 7);
  EXPECT_EQ(bytes.substr(8), first);

  ASSERT_EQ(DeleteAt(r, 6), 0);  // the last record
  bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), entry);
  EXPECT_EQ(At(bytes, 0), 5);
  EXPECT_EQ(At(bytes, 4), 6);
  EXPECT_EQ(bytes.substr(8), first);

  auto& f = t.File();
  f.NewDat();
  f.SetAsString(f.RecBuffer.data(), 1, "appended");
  ASSERT_EQ(r.AppendRec(false, 0), 0);
  EXPECT_EQ(qlntest::ReadHostFile(journal), "");
  ASSERT_EQ(r.ReleaseLock(true), 0);
  // Emptied, kept for the next access until the table closes.
  EXPECT_TRUE(Exists(journal));
  EXPECT_EQ(qlntest::ReadHostFile(journal), "");
  EXPECT_EQ(qlntest::RecordNames(r), (std::vector<std::string>{"", "r7", "r2", "r8", "r4", "r5", "appended"}));
  ASSERT_EQ(r.Close(), 0);
  EXPECT_FALSE(Exists(journal));
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(qlntest::RecordNames(r), (std::vector<std::string>{"", "r7", "r2", "r8", "r4", "r5", "appended"}));
}

// Gives record n the name through ReplaceRecord: 0 or its code.
int16_t RenameAt(TQlnRelation& r, int32_t n, const std::string& name) {
  if (int16_t code = r.ReadRec(n); code != 0) return code;
  r.DataFile->CurRecNo = n;
  const std::vector<uint8_t> old = r.DataFile->RecBuffer;
  r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, name);
  bool keysChanged = false;
  return r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0);
}

// Replacements inside one write access: the bytes each replaced record had
// before the access follow the count, once per record, or follow a
// deletion's neutral entry; a deletion settles them first (its own entry
// takes the journal), and the end of the access empties the journal, which
// closing the table deletes.
TEST(DeletionJournalTest, ReplacementsOfTheAccessFollowTheCountOncePerRecord) {
  qlntest::TempDir dir;
  qlntest::OpenTable t(dir, {{"Name", QlnDataFile::ctString, 16}}, true);
  for (int i = 1; i <= 8; ++i) t.Append({"r" + std::to_string(i)});
  TQlnRelation& r = *t.rel;
  ASSERT_EQ(r.CreateIndex("Name", "byname", false, nullptr), 0);
  const std::string journal = dir.File("t.tra");
  const size_t record = t.File().RecordSize;
  ASSERT_EQ(r.AcquireLock(true), 0);

  const std::string second = RecordBytes(r, 2), fifth = RecordBytes(r, 5);
  ASSERT_EQ(RenameAt(r, 2, "x2"), 0);
  ASSERT_EQ(RenameAt(r, 5, "x5"), 0);
  ASSERT_EQ(RenameAt(r, 2, "y2"), 0);
  // The records go out once the entries that undo them are in the journal.
  ASSERT_EQ(r.DataFile->FlushRecords(), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.dat")).find(second), std::string::npos);
  std::string bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), 4 + 2 * (4 + record));
  EXPECT_EQ(At(bytes, 0), 8);
  EXPECT_EQ(At(bytes, 4), 2);
  EXPECT_EQ(bytes.substr(8, record), second);
  EXPECT_EQ(At(bytes, 8 + record), 5);
  EXPECT_EQ(bytes.substr(12 + record), fifth);

  const std::string third = RecordBytes(r, 3);
  ASSERT_EQ(DeleteAt(r, 3), 0);
  bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), 8 + record);
  EXPECT_EQ(At(bytes, 0), 7);
  EXPECT_EQ(At(bytes, 4), 8);
  EXPECT_EQ(bytes.substr(8), third);

  const std::string first = RecordBytes(r, 1);
  ASSERT_EQ(RenameAt(r, 1, "x1"), 0);
  ASSERT_EQ(r.DataFile->FlushRecords(), 0);
  bytes = qlntest::ReadHostFile(journal);
  ASSERT_EQ(bytes.size(), 8 + record + 4 + record);
  EXPECT_EQ(At(bytes, 0), 7);
  EXPECT_EQ(At(bytes, 4), 8);
  EXPECT_EQ(bytes.substr(8, record), third);
  EXPECT_EQ(At(bytes, 8 + record), 1);
  EXPECT_EQ(bytes.substr(12 + record), first);

  ASSERT_EQ(r.ReleaseLock(true), 0);
  // Emptied, kept for the next access until the table closes.
  EXPECT_TRUE(Exists(journal));
  EXPECT_EQ(qlntest::ReadHostFile(journal), "");
  const std::vector<std::string> expected{"", "x1", "y2", "r8", "r4", "x5", "r6", "r7"};
  EXPECT_EQ(qlntest::RecordNames(r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_FALSE(Exists(journal));
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(qlntest::RecordNames(r), expected);
  qlntest::ExpectIndexesAgreeWithRecords(r);
}

// Deletions grouped in one write access (GroupDeletions) against a model of
// the table, the last record moving into each hole: the records follow the
// model after each deletion, while the data file keeps every record as the
// access found it and the journal holds the count it found; after the
// access, and after the table is opened again, the file, the count and the
// index are what the model says, and the journal is empty.
TEST(DeletionJournalTest, GroupedDeletionsFollowTheModelAndReachTheFileWhenTheAccessEnds) {
  qlntest::TempDir dir;
  qlntest::OpenTable t(dir, {{"Name", QlnDataFile::ctString, 16}}, true);
  constexpr int32_t kRecords = 60;
  for (int32_t i = 1; i <= kRecords; ++i) t.Append({"r" + std::to_string(i)});
  TQlnRelation& r = *t.rel;
  ASSERT_EQ(r.CreateIndex("Name", "byname", false, nullptr), 0);
  std::vector<std::string> model = qlntest::RecordNames(r);
  const size_t header = r.DataFile->HeaderSize;
  const std::string records = qlntest::ReadHostFile(dir.File("t.dat")).substr(header);
  ASSERT_EQ(r.AcquireLock(true), 0);
  r.GroupDeletions();
  std::mt19937 random(5);
  for (int k = 0; k < 40; ++k) {
    const int32_t count = r.DataFile->RecCount;
    // Every fourth deletion takes the last record, the others any record
    // (holes filled before among them).
    const int32_t d = k % 4 == 3 ? count : 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count));
    ASSERT_EQ(DeleteAt(r, d), 0) << k;
    model[static_cast<size_t>(d)] = model.back();
    model.pop_back();
    ASSERT_EQ(qlntest::RecordNames(r), model) << k;
  }
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.dat")).substr(header), records);
  const std::string journal = qlntest::ReadHostFile(dir.File("t.tra"));
  ASSERT_GE(journal.size(), 4u);
  EXPECT_EQ(At(journal, 0), kRecords);

  ASSERT_EQ(r.ReleaseLock(true), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.tra")), "");
  EXPECT_EQ(r.DataFile->RecCount, kRecords - 40);
  EXPECT_EQ(qlntest::RecordNames(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
  ASSERT_EQ(r.Close(), 0);
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(r.DataFile->RecCount, kRecords - 40);
  EXPECT_EQ(qlntest::RecordNames(r), model);
  qlntest::ExpectIndexesAgreeWithRecords(r);
}

// An entry longer than one page of the file cache is never written over in
// place (a kill could cut it short): the journal is emptied after each
// deletion instead, and the next entry goes into the empty file.
TEST(DeletionJournalTest, LongRecordsEmptyTheJournalAfterEachDeletion) {
  qlntest::TempDir dir;
  std::vector<qlntest::ColumnSpec> columns;
  for (int c = 1; c <= 17; ++c) columns.emplace_back("S" + std::to_string(c), QlnDataFile::ctString, 250);
  qlntest::OpenTable t(dir, columns, true);
  ASSERT_GT(8 + size_t{t.File().RecordSize}, 4096u);
  for (int i = 1; i <= 5; ++i) t.Append({"r" + std::to_string(i)});
  TQlnRelation& r = *t.rel;
  ASSERT_EQ(r.AcquireLock(true), 0);
  for (int32_t d : {2, 1}) {
    ASSERT_EQ(DeleteAt(r, d), 0);
    EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.tra")), "") << d;
  }
  ASSERT_EQ(r.ReleaseLock(true), 0);
  EXPECT_EQ(qlntest::RecordNames(r), (std::vector<std::string>{"", "r4", "r5", "r3"}));
}

// A child takes the write lock, makes its changes and is killed while it
// holds the lock, its journal left behind; the next process that opens the
// table replays it and finds exactly what the changes made, in every
// record and index.
struct KilledAccessCase {
  const char* name;
  std::vector<std::string> commands;  // after "tbl-lock 1"
  // The names of the ten records before (index 0 unused) into the names
  // expected.
  std::vector<std::string> (*expected)(std::vector<std::string>);
};

std::vector<std::string> DeletedThird(std::vector<std::string> names) {
  names[3] = names.back();
  names.pop_back();
  return names;
}

const KilledAccessCase kKilledAccessCases[] = {
    {"Deletion", {"tbl-delrec 3"}, DeletedThird},
    {"TwoDeletions",
     {"tbl-delrec 3", "tbl-delrec 1"},
     [](std::vector<std::string> names) {
       names = DeletedThird(names);
       names[1] = names.back();
       names.pop_back();
       return names;
     }},
    {"DeletionThenTransaction", {"tbl-delrec 3", "tbl-trans 0", "tbl-write 2 changed", "tbl-delrec 1"}, DeletedThird},
    {"DeletionThenAppend",
     {"tbl-delrec 3", "tbl-keyed 2 0 1"},
     [](std::vector<std::string> names) {
       names = DeletedThird(names);
       names.push_back(qlntest::KeyedName(2, 0));
       return names;
     }},
    {"DeletionThenAppendThenDeletion",
     {"tbl-delrec 3", "tbl-keyed 2 0 1", "tbl-delrec 1"},
     [](std::vector<std::string> names) {
       names = DeletedThird(names);
       names.push_back(qlntest::KeyedName(2, 0));
       names[1] = names.back();
       names.pop_back();
       return names;
     }},
    {"DeletionThenLastRecord",
     {"tbl-delrec 3", "tbl-delrec 9"},
     [](std::vector<std::string> names) {
       names = DeletedThird(names);
       names.pop_back();
       return names;
     }},
    {"DeletionThenEmptied",
     {"tbl-delrec 3", "tbl-clear"},
     [](std::vector<std::string>) { return std::vector<std::string>{""}; }},
};

class KilledDeletionAccessTest : public qlntest::SharedTableFixture,
                                 public testing::WithParamInterface<KilledAccessCase> {
 protected:
  void SetUp() override { CreateTable(); }
};

TEST_P(KilledDeletionAccessTest, NextOpenFindsWhatTheChangesMade) {
  const KilledAccessCase& c = GetParam();
  std::vector<std::string> before;
  {
    auto services = Session();
    auto r = Open(*services);
    for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(qlntest::AppendKeyed(*r, 1, i), 0);
    before = qlntest::RecordNames(*r);
    ASSERT_EQ(r->Close(), 0);
  }
  auto child = Child(2);
  ASSERT_EQ(child->Command("tbl-lock 1"), "ok");
  for (const std::string& command : c.commands) ASSERT_EQ(child->Command(command), "ok") << command;
  child->Kill();
  EXPECT_TRUE(Exists(dir.File("t.tra")));
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  auto services = Session();
  auto r = Open(*services);
  ASSERT_TRUE(r->GetActive());
  const std::vector<std::string> expected = c.expected(before);
  EXPECT_EQ(r->DataFile->RecCount, static_cast<int32_t>(expected.size()) - 1);
  EXPECT_EQ(qlntest::RecordNames(*r), expected);
  EXPECT_FALSE(Exists(dir.File("t.tra")));
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  // The table goes on: a deletion and an append.
  if (r->DataFile->RecCount > 0) {
    ASSERT_EQ(qlntest::DeleteRandomRecords(*r, 1, 1, 1), 0);
    EXPECT_EQ(r->DataFile->RecCount, static_cast<int32_t>(expected.size()) - 2);
  }
  ASSERT_EQ(qlntest::AppendKeyed(*r, 1, 10), 0);
  qlntest::ExpectIndexesAgreeWithRecords(*r);
  ASSERT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, KilledDeletionAccessTest, testing::ValuesIn(kKilledAccessCases),
                         [](const testing::TestParamInfo<KilledAccessCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
