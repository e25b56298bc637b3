// Records of a relation: reading, writing, appending, the record state on
// the stack, the auto-increment counter shared by sessions, and the
// transaction journal with its replay. Every session has its own file
// systems and so its own handles, which behave towards each other like
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

constexpr uint16_t kWrite = 0x0F;

class RecordTest : public testing::Test {
 protected:
  // A session on the test directory (directory database, its own handles).
  void NewServices() {
    const auto n = static_cast<uint32_t>(sessions.size() + 1);
    sessions.push_back(std::make_unique<QlnServices::TQlnServices>(1));
    qlntest::UseDirectory(*sessions.back(), dir.Path(), n, "rec" + std::to_string(n));
  }
  // A new relation of a new session on t.dat.
  TQlnRelation& Table(uint16_t mode = kWrite) {
    NewServices();
    relations.push_back(std::make_unique<TQlnRelation>(sessions.back().get()));
    TQlnRelation& r = *relations.back();
    r.DataFile->SetFileName(dir.File("t.dat"));
    r.OpenMode = mode;
    return r;
  }
  // t.dat, level 3: Name string[10] and, with autoInc, Id auto-increment.
  void Create(bool autoInc = false) {
    TQlnRelation& r = Table(0xFEFF);
    r.DataFile->Level = 3;
    ASSERT_EQ(r.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    if (autoInc) {
      ASSERT_EQ(r.DataFile->AddColumn("Id", ctAutoInc, 1, 0, "Name"), 0);
      ASSERT_EQ(qlntest::SetIdIndex(r, "Name"), 0);
    }
    ASSERT_EQ(r.NewFile(), 0);
  }
  TQlnRelation& Open() {
    TQlnRelation& r = Table();
    EXPECT_EQ(r.Open(), 0);
    return r;
  }
  void SetName(TQlnRelation& r, const std::string& name) {
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, name);
  }
  std::string Name(TQlnRelation& r, int32_t recNo) {
    if (int16_t code = r.ReadRec(recNo); code != 0) return "err " + std::to_string(code);
    std::string s;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  }
  void Append(TQlnRelation& r, const std::string& name) {
    r.DataFile->NewDat();
    SetName(r, name);
    ASSERT_EQ(r.SetAutoNum(), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }
  // Rewrites record recNo with a new name.
  void Rewrite(TQlnRelation& r, int32_t recNo, const std::string& name) {
    ASSERT_EQ(r.ReadRec(recNo), 0);
    SetName(r, name);
    ASSERT_EQ(r.SchreibDat(recNo), 0);
  }
  std::vector<std::string> Names(TQlnRelation& r) {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) names.push_back(Name(r, i));
    return names;
  }
  int32_t HeaderCounter(TQlnRelation& r) {
    int32_t next = 0;
    EXPECT_EQ(r.DataFile->DoGetRecordId(next), 0);
    return next;
  }
  std::string Host(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }
  void WriteHost(const std::string& name, const std::string& bytes) { qlntest::WriteHostFile(dir.File(name), bytes); }
  bool Exists(const std::string& name) {
    return win::GetFileAttributes(dir.File(name)) != win::INVALID_FILE_ATTRIBUTES;
  }
  void TearDown() override {
    for (auto& r : relations) EXPECT_EQ(r->Close(), 0);
  }

  qlntest::TempDir dir;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  std::vector<std::unique_ptr<QlnServices::TQlnServices>> sessions;
  std::vector<std::unique_ptr<TQlnRelation>> relations;
};

std::string Int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

TEST_F(RecordTest, AppendedRecordsReadBackAndOnlyRecordsAreRead) {
  Create();
  TQlnRelation& r = Open();
  for (const char* name : {"anna", "bob", "carl"}) Append(r, name);
  EXPECT_EQ(r.DataFile->RecCount, 3);
  EXPECT_EQ(r.DataFile->CurRecNo, 3);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna", "bob", "carl"}));
  // Record 0 is no record: an empty buffer.
  ASSERT_EQ(r.ReadRec(0), 0);
  EXPECT_TRUE(r.DataFile->EmptyRec(r.DataFile->RecBuffer.data()));
  // Outside the table nothing is read, not even bytes the file still holds.
  EXPECT_EQ(r.ReadRec(4), -2);
  EXPECT_EQ(r.ReadRec(-1), -2);
  // Writing: only the records and the one after them.
  EXPECT_EQ(r.SchreibDat(5), 99);
  EXPECT_EQ(r.SchreibDat(0), 99);
  // The count reached the header: another session sees the records.
  TQlnRelation& other = Open();
  EXPECT_EQ(Names(other), (std::vector<std::string>{"anna", "bob", "carl"}));
}

// A walk under one read access looks for an owed journal replay no more
// often with more records, read one by one (each its own access) or under
// the held access, and a walk under a new access sees what another
// session wrote after the last one.
TEST_F(RecordTest, WalksLookForAnOwedReplayNoMoreOftenWithMoreRecords) {
  Create();
  TQlnRelation& r = Open();
  TQlnRelation& other = Open();
  std::vector<std::string> expected;
  auto walk = [&](bool held) {
    const int64_t before = r.ReplayLooks;
    if (held) {
      EXPECT_EQ(r.WaitRead(), 0);
    }
    std::vector<std::string> names;
    for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) names.push_back(Name(r, i));
    if (held) {
      EXPECT_EQ(r.EndRead(), 0);
    }
    EXPECT_EQ(names, expected);
    return r.ReplayLooks - before;
  };
  for (const int records : {3, 40}) {
    SCOPED_TRACE(records);
    while (static_cast<int>(expected.size()) < records) {
      expected.push_back("n" + std::to_string(expected.size()));
      Append(other, expected.back());
    }
    Rewrite(other, 2, "changed" + std::to_string(records));
    expected[1] = "changed" + std::to_string(records);
    ASSERT_EQ(r.WaitRead(), 0);  // takes up the other session's count
    ASSERT_EQ(r.EndRead(), 0);
    EXPECT_EQ(walk(true), 0);
    EXPECT_EQ(walk(false), 0);
  }
}

TEST_F(RecordTest, FailedWriteOfAnAppendLeavesTheCount) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  r.DataFile->NewDat();
  SetName(r, "bob");
  ASSERT_EQ(r.WaitWrite(), 0);  // the record's write is the first one
  api.Arm(qlntest::fcWrite, 0);
  EXPECT_LT(r.AppendRec(false, 0), 0);
  api.Disarm();
  EXPECT_EQ(r.EndWrite(), 0);
  EXPECT_EQ(r.DataFile->RecCount, 1);
  EXPECT_EQ(sessions.back()->LastError, -3);
}

// Appends without a flush by one session, then with one by another: the
// record count that the second re-reads is never behind.
TEST_F(RecordTest, AppendsWithAndWithoutFlushDoNotOverwriteEachOther) {
  Create();
  TQlnRelation& a = Open();
  TQlnRelation& b = Open();
  for (const char* name : {"anna", "bob"}) {
    a.DataFile->NewDat();
    SetName(a, name);
    ASSERT_EQ(a.AppendRec(false, 0), 0);
  }
  Append(b, "carl");
  EXPECT_EQ(Names(b), (std::vector<std::string>{"anna", "bob", "carl"}));
}

TEST_F(RecordTest, PushAndPopRestoreTheRecordState) {
  Create();
  TQlnRelation& r = Open();
  for (const char* name : {"anna", "bob"}) Append(r, name);
  r.DataFile->CurRecNo = 1;
  ASSERT_EQ(r.ReadDat(), 0);
  r.AccessKind = QlnRelation::MarkZgr;
  r.CurIndex = 3;
  r.LinkIndex = 2;
  r.LinkActive = 0x1234;
  r.KeyBuffer.fill(0xAB);
  const std::vector<uint8_t> record = r.DataFile->RecBuffer;
  const QlnRelation::TKeyBuffer key = r.KeyBuffer;
  r.Push();
  r.DataFile->CurRecNo = 2;
  ASSERT_EQ(r.ReadDat(), 0);
  r.AccessKind = QlnRelation::IndexZgr;
  r.CurIndex = r.LinkIndex = 0;
  r.LinkActive = 0;
  r.KeyBuffer.fill(0);
  r.Pop();
  EXPECT_EQ(r.DataFile->CurRecNo, 1);
  EXPECT_EQ(r.DataFile->RecBuffer, record);
  EXPECT_EQ(r.AccessKind, QlnRelation::MarkZgr);
  EXPECT_EQ(r.CurIndex, 3);
  EXPECT_EQ(r.LinkIndex, 2);
  EXPECT_EQ(r.LinkActive, 0x1234);
  EXPECT_EQ(r.KeyBuffer, key);
  EXPECT_EQ(sessions.back()->Stack->GetStackPosition(), 0u);
}

// Two sessions take numbers in turn and write their records in the other
// order: the counter never goes back and no number comes twice.
TEST_F(RecordTest, AutoIncrementNumbersAreUniqueAcrossSessions) {
  Create(true);
  TQlnRelation& a = Open();
  TQlnRelation& b = Open();
  a.DataFile->NewDat();
  b.DataFile->NewDat();
  ASSERT_EQ(a.SetAutoNum(), 0);
  ASSERT_EQ(b.SetAutoNum(), 0);
  EXPECT_EQ(a.AutoNr(), 1);
  EXPECT_EQ(b.AutoNr(), 2);
  ASSERT_EQ(b.AppendRec(true, 0), 0);
  ASSERT_EQ(a.AppendRec(true, 0), 0);
  EXPECT_EQ(HeaderCounter(a), 3);
  // A number written by hand that reached the counter is passed too.
  a.DataFile->NewDat();
  a.DataFile->SetRecordId(a.DataFile->RecBuffer.data(), 3);
  ASSERT_EQ(a.AppendRec(true, 0), 0);
  EXPECT_EQ(HeaderCounter(a), 4);
  b.DataFile->NewDat();
  ASSERT_EQ(b.SetAutoNum(), 0);
  EXPECT_EQ(b.AutoNr(), 4);
  ASSERT_EQ(b.AppendRec(true, 0), 0);
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 4; ++i) ids.push_back(b.AutoLinkNummer(i));
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1, 3, 4}));
  EXPECT_EQ(b.AutoLinkNummer(9), 0);
  EXPECT_EQ(sessions.back()->LastError, -2);
  // A number given back only while it is the latest.
  a.DataFile->NewDat();
  ASSERT_EQ(a.SetAutoNum(), 0);
  b.DataFile->NewDat();
  ASSERT_EQ(b.SetAutoNum(), 0);
  ASSERT_EQ(a.DecAutoNum(), 0);
  EXPECT_EQ(HeaderCounter(a), 7);
  ASSERT_EQ(b.DecAutoNum(), 0);
  EXPECT_EQ(HeaderCounter(a), 6);
}

// The number is taken under the table's write lock (as a single-file
// database needs: a writer there holds the file while it waits for the
// counter): while another session writes, SetAutoNum waits and gives up with
// the lock's code, the counter and the caller's record untouched; inside
// the session's own write access it takes the number at once.
TEST_F(RecordTest, AutoIncrementNumberWaitsForTheWriter) {
  Create(true);
  TQlnRelation& a = Open();
  TQlnRelation& b = Open();
  ASSERT_EQ(a.WaitWrite(), 0);
  b.DataFile->NewDat();
  SetName(b, "mine");
  const std::vector<uint8_t> mine = b.DataFile->RecBuffer;
  EXPECT_EQ(b.SetAutoNum(), -103);
  EXPECT_EQ(b.DataFile->RecBuffer, mine);
  EXPECT_EQ(HeaderCounter(a), 1);
  a.DataFile->NewDat();
  ASSERT_EQ(a.SetAutoNum(), 0);
  EXPECT_EQ(a.AutoNr(), 1);
  ASSERT_EQ(a.EndWrite(), 0);
  ASSERT_EQ(b.SetAutoNum(), 0);
  EXPECT_EQ(b.AutoNr(), 2);
  EXPECT_EQ(HeaderCounter(b), 3);
  ASSERT_EQ(b.AppendRec(true, 0), 0);
  EXPECT_EQ(Name(b, 1), "mine");
}

// --- The transaction journal

TEST_F(RecordTest, RollBackOfAppendsRestoresTheCount) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  ASSERT_EQ(r.StartTransAktion(), 0);
  EXPECT_TRUE(r.InTransaction());
  EXPECT_EQ(Host("t.tra"), Int32Bytes(1));
  Append(r, "bob");
  Append(r, "carl");
  // Appends write no entries.
  EXPECT_EQ(Host("t.tra").size(), 4u);
  ASSERT_EQ(r.StartRollBack(), 0);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna"}));
  ASSERT_EQ(r.EndTransAktion(), 0);
  EXPECT_FALSE(r.InTransaction());
  EXPECT_FALSE(Exists("t.tra"));
  // The write lock went with the transaction.
  TQlnRelation& other = Open();
  EXPECT_EQ(other.WaitWrite(), 0);
  EXPECT_EQ(other.EndWrite(), 0);
  EXPECT_EQ(Names(other), (std::vector<std::string>{"anna"}));
}

TEST_F(RecordTest, RecordChangedTwiceRollsBackToItsFirstState) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  Append(r, "bob");
  ASSERT_EQ(r.StartTransAktion(), 0);
  Rewrite(r, 2, "bert");
  Rewrite(r, 2, "bruno");
  Rewrite(r, 1, "alma");
  const size_t entry = 4 + r.DataFile->RecordSize;
  EXPECT_EQ(Host("t.tra").size(), 4 + 3 * entry);
  EXPECT_EQ(Host("t.tra").substr(4, 4), Int32Bytes(2));
  ASSERT_EQ(r.StartRollBack(), 0);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna", "bob"}));
  // The transaction goes on with an empty journal.
  EXPECT_EQ(Host("t.tra"), Int32Bytes(2));
  Rewrite(r, 1, "ada");
  ASSERT_EQ(r.EndTransAktion(), 0);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"ada", "bob"}));
}

// A session ends inside a transaction: its journal is replayed when the
// table opens next, and only as far as it was written.
class LeftJournalTest : public RecordTest {
 protected:
  void SetUp() override {
    Create();
    TQlnRelation& r = Open();
    for (const char* name : {"anna", "bob", "carl"}) Append(r, name);
    ASSERT_EQ(r.StartTransAktion(), 0);
    Rewrite(r, 1, "alma");
    Rewrite(r, 2, "bert");
    Append(r, "dora");
    journal = Host("t.tra");
    // The data as the interrupted session left it.
    ASSERT_EQ(r.WaitWrite(), 0);
    ASSERT_EQ(r.DataFile->DoPutFileSize(), 0);
    EXPECT_EQ(r.EndWrite(), 0);
    data = Host("t.dat");
    // Each test puts the journal back as the session left it.
    ASSERT_EQ(r.EndTransAktion(), 0);
    EXPECT_EQ(r.Close(), 0);
    WriteHost("t.dat", data);
  }
  std::string journal, data;
};

TEST_F(LeftJournalTest, ReplayedAtOpen) {
  WriteHost("t.tra", journal);
  TQlnRelation& r = Open();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna", "bob", "carl"}));
  EXPECT_FALSE(Exists("t.tra"));
}

TEST_F(LeftJournalTest, ReplayedBeforeANewTransactionStarts) {
  TQlnRelation& r = Open();
  WriteHost("t.tra", journal);
  ASSERT_EQ(r.StartTransAktion(), 0);
  EXPECT_EQ(Host("t.tra"), Int32Bytes(3));
  ASSERT_EQ(r.EndTransAktion(), 0);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna", "bob", "carl"}));
}

TEST_F(LeftJournalTest, TornLastEntryIsIgnored) {
  // The second entry was being written when the session ended: its record
  // was not changed yet.
  WriteHost("t.tra", journal.substr(0, journal.size() - 5));
  TQlnRelation& r = Open();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna", "bert", "carl"}));
  EXPECT_FALSE(Exists("t.tra"));
}

TEST_F(LeftJournalTest, CountOnlyAndUnstartedJournals) {
  WriteHost("t.tra", journal.substr(0, 4));
  EXPECT_EQ(Names(Open()), (std::vector<std::string>{"alma", "bert", "carl"}));
  EXPECT_EQ(relations.back()->Close(), 0);
  WriteHost("t.dat", data);
  // Shorter than the count: the transaction had not started.
  WriteHost("t.tra", journal.substr(0, 3));
  EXPECT_EQ(Names(Open()), (std::vector<std::string>{"alma", "bert", "carl", "dora"}));
  EXPECT_FALSE(Exists("t.tra"));
}

TEST_F(LeftJournalTest, JournalThatDoesNotFitReplaysNothing) {
  const size_t entry = journal.size() / 2;
  struct Case {
    const char* Name;
    std::string Journal;
  };
  std::string badRecord = journal;
  badRecord.replace(4 + entry, 4, Int32Bytes(99));  // the second entry
  const Case cases[] = {
      {"count beyond the file", Int32Bytes(50) + journal.substr(4)},
      {"negative count", Int32Bytes(-1) + journal.substr(4)},
      {"record beyond the file", badRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteHost("t.tra", c.Journal);
    TQlnRelation& r = Table();
    EXPECT_EQ(r.Open(), -1);
    EXPECT_EQ(sessions.back()->LastError, -1);
    EXPECT_EQ(Host("t.dat"), data);
    EXPECT_EQ(Host("t.tra"), c.Journal);
  }
}

TEST_F(RecordTest, StartTransAktionNeedsTheWriteLock) {
  Create();
  TQlnRelation& r = Open();
  TQlnRelation& reader = Open();
  ASSERT_EQ(reader.WaitRead(), 0);
  EXPECT_EQ(r.StartTransAktion(), -103);
  EXPECT_FALSE(r.InTransaction());
  EXPECT_FALSE(Exists("t.tra"));
  EXPECT_EQ(reader.EndRead(), 0);
  // Nothing held: the reader can write.
  EXPECT_EQ(reader.WaitWrite(), 0);
  EXPECT_EQ(reader.EndWrite(), 0);
}

TEST_F(RecordTest, JournalThatCannotBeCreatedStartsNoTransaction) {
  Create();
  TQlnRelation& r = Open();
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  api.Arm(qlntest::fcOpen, 0);
  EXPECT_LT(r.StartTransAktion(), 0);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  EXPECT_FALSE(r.InTransaction());
  EXPECT_EQ(sessions.back()->LastError, -3);
  TQlnRelation& other = Open();
  EXPECT_EQ(other.WaitWrite(), 0);
  EXPECT_EQ(other.EndWrite(), 0);
}

TEST_F(RecordTest, RecordIsNotChangedWhenItsBeforeImageCannotBeKept) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  ASSERT_EQ(r.StartTransAktion(), 0);
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  ASSERT_EQ(r.ReadRec(1), 0);
  SetName(r, "alma");
  api.Arm(qlntest::fcWrite, 0);  // the journal's write
  EXPECT_LT(r.SchreibDat(1), 0);
  api.Disarm();
  EXPECT_EQ(Name(r, 1), "anna");
  ASSERT_EQ(r.EndTransAktion(), 0);
}

TEST_F(RecordTest, JournalThatCannotBeDeletedIsEmptied) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  ASSERT_EQ(r.StartTransAktion(), 0);
  Rewrite(r, 1, "alma");
  {
    qlntest::FailingFileApi api;
    win::ScopedFileApi useApi(&api);
    api.Arm(qlntest::fcDelete, 0);
    ASSERT_EQ(r.EndTransAktion(), 0);
  }
  EXPECT_EQ(r.Close(), 0);
  // The committed change is never rolled back by what is left.
  EXPECT_EQ(Names(Open()), (std::vector<std::string>{"alma"}));
  EXPECT_FALSE(Exists("t.tra"));
}

}  // namespace

// --- Keys, deletion and rewriting

// t.dat with a unique index on Name ("byname") and records r1..rn.
class KeyedTest : public RecordTest {
 protected:
  void SetUp() override {
    Create();
    r = &Open();
    ASSERT_EQ(r->CreateIndex("Name", "byname", true, nullptr), 0);
    slot = static_cast<uint8_t>(r->IndexCount);
    for (int i = 1; i <= 5; ++i) Append(*r, "r" + std::to_string(i));
  }
  // The index's keys in order as (name, record number).
  std::vector<std::pair<std::string, int32_t>> Keys() {
    std::vector<std::pair<std::string, int32_t>> keys;
    Qln00::TIndexFile& file = *r->IndexFiles[slot];
    QlnRelation::TKeyBuffer key{};
    for (int16_t code = file.Erster_Index(key); code == 0; code = file.Naechster_Index(key))
      keys.emplace_back(std::string(reinterpret_cast<const char*>(key.data() + 5), key[4]), Qln00::KeyRecNo(key));
    return keys;
  }
  // Every record has exactly its key.
  void ExpectKeysAgree() {
    std::vector<std::pair<std::string, int32_t>> expected;
    for (int32_t i = 1; i <= r->DataFile->RecCount; ++i) expected.emplace_back(Name(*r, i), i);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Keys(), expected);
  }
  std::vector<std::pair<std::string, int32_t>> RecordKeys(std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, int32_t>> keys;
    int32_t n = 0;
    for (const char* name : names) keys.emplace_back(name, ++n);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  TQlnRelation* r = nullptr;
  uint8_t slot = 0;
};

// The entry that opened a batch of moves once the batch is closed.
const std::string kClosed(8, '\xff');

TEST_F(KeyedTest, DeletingTheFirstOfFiveMovesTheLast) {
  QlnMarks::SetMark(r->Marks, 5);
  QlnMarks::SetMark(r->Marks, 1);
  const std::string movBefore = Host("t.mov");
  ASSERT_EQ(r->ReadRec(5), 0);
  const std::vector<uint8_t> fifth = r->DataFile->RecBuffer;
  r->DataFile->CurRecNo = 1;
  bool notAdvanced = false;
  ASSERT_EQ(r->DelRec(true, true, 0, notAdvanced), 0);
  EXPECT_EQ(r->DataFile->RecCount, 4);
  // Record 5's bytes now stand at 1.
  const std::string dat = Host("t.dat");
  const size_t at = static_cast<size_t>(r->DataFile->HeaderSize);
  EXPECT_EQ(dat.substr(at, r->DataFile->RecordSize), std::string(fifth.begin(), fifth.end()));
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r5", "r2", "r3", "r4"}));
  EXPECT_EQ(Keys(), RecordKeys({"r5", "r2", "r3", "r4"}));
  // The mark of 5 is a mark of 1; the mark of the deleted record is gone.
  EXPECT_EQ(r->Marks.Count, 1);
  EXPECT_TRUE(QlnMarks::TestMark(r->Marks, 1));
  // Its move, in a batch of its own, closed.
  EXPECT_EQ(Host("t.mov"), movBefore + kClosed + std::string("\x01\x00\x00\x00\x05\x00\x00\x00", 8));
  EXPECT_EQ(r->LockFile->MovPosition, static_cast<int32_t>(Host("t.mov").size()));
  // The position is the record that now follows the hole.
  EXPECT_EQ(r->DataFile->CurRecNo, 1);
}

TEST_F(KeyedTest, DeletingTheLastMovesNothing) {
  const std::string movBefore = Host("t.mov");
  r->DataFile->CurRecNo = 5;
  bool notAdvanced = false;
  ASSERT_EQ(r->DelRec(true, true, 0, notAdvanced), 0);
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
  ExpectKeysAgree();
  EXPECT_EQ(Host("t.mov"), movBefore + kClosed + std::string("\x05\x00\x00\x00\x05\x00\x00\x00", 8));
  EXPECT_EQ(r->DataFile->CurRecNo, 4);
  EXPECT_TRUE(notAdvanced);
  // Another session follows.
  TQlnRelation& other = Open();
  EXPECT_EQ(Names(other), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
}

TEST_F(KeyedTest, DuplicatesAreRefusedBeforeAnythingIsWritten) {
  const std::string dat = Host("t.dat");
  r->DataFile->NewDat();
  SetName(*r, "r2");
  EXPECT_EQ(r->AppendRec(true, 0), 30);
  EXPECT_EQ(sessions.back()->LastError, -30);
  EXPECT_EQ(sessions.back()->ErrorPos, slot);
  EXPECT_EQ(r->DataFile->RecCount, 5);
  // A rewrite into another record's key.
  r->DataFile->CurRecNo = 4;
  ASSERT_EQ(r->ReadDat(), 0);
  const std::vector<uint8_t> old = r->DataFile->RecBuffer;
  SetName(*r, "r2");
  bool keysChanged = true;
  EXPECT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, true, true, 0), 30);
  EXPECT_FALSE(keysChanged);
  EXPECT_EQ(Host("t.dat"), dat);
  ExpectKeysAgree();
  // Its own key is no duplicate; an unchanged record takes no lock at all.
  SetName(*r, "r4");
  EXPECT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, true, true, 0), 0);
  SetName(*r, "z4");
  ASSERT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, true, true, 0), 0);
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r1", "r2", "r3", "z4", "r5"}));
  ExpectKeysAgree();
}

// A rewrite that fails at any write leaves the record and its keys as they
// were, or both changed: never a key of a record that is not on disk.
TEST_F(KeyedTest, FailedRewritesKeepRecordAndKeysTogether) {
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  bool reached = true;
  for (int64_t failAt = 0; reached; ++failAt) {
    SCOPED_TRACE(failAt);
    r->DataFile->CurRecNo = 2;
    ASSERT_EQ(r->ReadDat(), 0);
    const std::vector<uint8_t> old = r->DataFile->RecBuffer;
    const std::string before = Name(*r, 2), after = before == "r2" ? "q2" : "r2";
    r->DataFile->RecBuffer = old;
    SetName(*r, after);
    ASSERT_EQ(r->WaitWrite(), 0);
    api.Arm(qlntest::fcWrite, failAt);
    bool keysChanged = false;
    const int16_t code = r->ReplaceRecord(old.data(), keysChanged, false, false, false, 0);
    reached = api.Fired();
    api.Disarm();
    EXPECT_EQ(r->EndWrite(), 0);
    r->DataFile->ClrCache();
    EXPECT_EQ(Name(*r, 2), code == 0 ? after : before) << code;
    ExpectKeysAgree();
  }
}

// The new key cannot go into the index: the old record goes back to disk
// with its old key.
TEST_F(KeyedTest, RewriteWhoseKeyCannotBeInsertedIsUndone) {
  Qln00::TIndexFile& file = *r->IndexFiles[slot];
  int writeLocks = 0;
  file.LockFunc = [&](bool forWrite) -> int16_t {
    if (forWrite && ++writeLocks == 2) return -103;  // the insertion's
    return r->AcquireLock(forWrite);
  };
  r->DataFile->CurRecNo = 3;
  ASSERT_EQ(r->ReadDat(), 0);
  const std::vector<uint8_t> old = r->DataFile->RecBuffer;
  SetName(*r, "q3");
  bool keysChanged = true;
  EXPECT_EQ(r->ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 4);
  EXPECT_FALSE(keysChanged);
  EXPECT_EQ(sessions.back()->LastError, -4);
  r->DataFile->ClrCache();
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  ExpectKeysAgree();
}

TEST_F(KeyedTest, DeletingInATransactionRollsBack) {
  ASSERT_EQ(r->StartTransAktion(), 0);
  for (int32_t d : {2, 1}) {
    r->DataFile->CurRecNo = d;
    bool notAdvanced = false;
    ASSERT_EQ(r->DelRec(true, false, 0, notAdvanced), 0);
  }
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r4", "r5", "r3"}));
  // The slot of a deleted record is written again.
  Append(*r, "new");
  ASSERT_EQ(r->StartRollBack(), 0);
  ASSERT_EQ(r->EndTransAktion(), 0);
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  ExpectKeysAgree();
}

// --- Chains of deleted records

class ChainTest : public RecordTest {
 protected:
  void SetUp() override {
    TQlnRelation& maker = Table(0xFEFF);
    maker.DataFile->Level = 3;
    ASSERT_EQ(maker.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(maker.DataFile->AddColumn("Note", ctMemo, 0, 0, ""), 0);
    ASSERT_EQ(maker.DataFile->AddColumn("Pic", ctBlob, 0, 0, ""), 0);
    ASSERT_EQ(maker.DataFile->AddColumn("Wide", ctWideMemo, 0, 0, ""), 0);
    ASSERT_EQ(maker.NewFile(), 0);
    r = &Open();
    for (const char* name : {"anna", "bob"}) {
      r->DataFile->NewDat();
      SetName(*r, name);
      ASSERT_EQ(r->WriteMemoString(nullptr, 2, std::string(600, 'm')), 0);
      ASSERT_EQ(r->WriteBlobData(nullptr, 3, std::string(700, 'b')), 0);
      ASSERT_EQ(r->WriteBlobDataWide(nullptr, 4, std::u16string(300, u'w')), 0);
      ASSERT_EQ(r->AppendRec(true, 0), 0);
    }
  }
  int32_t Block(int32_t recNo, uint16_t field) {
    EXPECT_EQ(r->ReadRec(recNo), 0);
    int32_t block = 0;
    r->DataFile->GetBlockIdx(r->DataFile->RecBuffer.data(), field, block);
    return block;
  }
  void Delete(int32_t recNo) {
    r->DataFile->CurRecNo = recNo;
    bool notAdvanced = false;
    ASSERT_EQ(r->DelRec(true, false, 0, notAdvanced), 0);
  }
  TQlnRelation* r = nullptr;
};

TEST_F(ChainTest, DeletionFreesMemoBlobAndWideMemoChains) {
  const int32_t memo = Block(2, 2), blob = Block(2, 3), wide = Block(2, 4);
  ASSERT_NE(memo, 0);
  ASSERT_NE(wide, 0);
  Delete(2);
  // Freed chains head the free chains.
  EXPECT_EQ(r->MemoFile->FreeHead, memo);
  EXPECT_TRUE(r->BlobFile->FreeHead == blob || r->BlobFile->FreeHead == wide);
  std::string data;
  // The blob file gives both chains back: a blob of both sizes fits
  // without growing the file.
  const int32_t highest = r->BlobFile->Highest;
  r->DataFile->NewDat();
  ASSERT_EQ(r->WriteBlobData(nullptr, 3, std::string(1300, 'x')), 0);
  EXPECT_EQ(r->BlobFile->Highest, highest);
  EXPECT_EQ(r->CheckMemos(), 0);
}

TEST_F(ChainTest, ChainsOfATransactionAreFreedOnlyWhenItEnds) {
  const int32_t memo = Block(1, 2);
  ASSERT_EQ(r->StartTransAktion(), 0);
  const int32_t freeHead = r->MemoFile->FreeHead;
  Delete(1);
  EXPECT_EQ(r->MemoFile->FreeHead, freeHead);
  ASSERT_EQ(r->StartRollBack(), 0);
  // The record is back, and so is its memo.
  std::string text;
  ASSERT_EQ(r->ReadRec(1), 0);
  ASSERT_EQ(r->ReadMemoString(nullptr, 2, text, 1000, false), 0);
  EXPECT_EQ(text, std::string(600, 'm'));
  Delete(1);
  ASSERT_EQ(r->EndTransAktion(), 0);
  EXPECT_EQ(r->MemoFile->FreeHead, memo);
  EXPECT_EQ(r->CheckMemos(), 0);
}

// In a single-file database the journal lives inside the container, beside
// the table.
TEST(RecordContainerTest, JournalLivesInTheContainer) {
  qlntest::TempDir dir;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  QlnServices::TQlnServices services(1);
  auto locks = std::make_unique<vlFileSystem::TvlOSFileSystem>();
  locks->SetBaseDirectory(dir.Path());
  services.SetLockFileSystem(std::move(locks));
  services.ConnectionId = 1;
  services.UserName = "one";
  auto container = std::make_unique<vlCompoundFile::TvlCompoundFile>();
  container->SetFileName(dir.File("db.qlnd"));
  container->NewFile();
  container->Open();
  vlCompoundFile::TvlCompoundFile& fs = *container;
  services.SetDatabaseType(QlnServices::dbtSingleFile);
  services.SetDataFileSystem(std::move(container));
  {
    TQlnRelation maker(&services);
    maker.DataFile->SetFileName("t.dat");
    maker.DataFile->Level = 3;
    ASSERT_EQ(maker.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(maker.NewFile(), 0);
  }
  TQlnRelation r(&services);
  r.DataFile->SetFileName("t.dat");
  r.OpenMode = kWrite;
  ASSERT_EQ(r.Open(), 0);
  auto& f = *r.DataFile;
  f.NewDat();
  f.SetAsString(f.RecBuffer.data(), 1, "anna");
  ASSERT_EQ(r.AppendRec(true, 0), 0);
  ASSERT_EQ(r.StartTransAktion(), 0);
  EXPECT_TRUE(fs.FileExists(r.DataFile->Directory + "t.tra"));
  EXPECT_EQ(win::GetFileAttributes(dir.File("t.tra")), win::INVALID_FILE_ATTRIBUTES);
  f.SetAsString(f.RecBuffer.data(), 1, "alma");
  ASSERT_EQ(r.SchreibDat(1), 0);
  ASSERT_EQ(r.StartRollBack(), 0);
  ASSERT_EQ(r.EndTransAktion(), 0);
  EXPECT_FALSE(fs.FileExists(r.DataFile->Directory + "t.tra"));
  ASSERT_EQ(r.ReadRec(1), 0);
  std::string name;
  f.GetAsString(f.RecBuffer.data(), 1, name, 255);
  EXPECT_EQ(name, "anna");
  EXPECT_EQ(r.Close(), 0);
}
