// Records of a relation: reading, writing, appending, the record state on
// the stack, the auto-increment counter shared by sessions, and the
// transaction journal with its replay. Every session has its own file
// systems and so its own handles, which behave towards each other like
// processes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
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
    for (auto& r : relations) r->Close();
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
  r.EndWrite();
  EXPECT_EQ(r.DataFile->RecCount, 1);
  EXPECT_EQ(sessions.back()->LastError, -3);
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

// --- The transaction journal

TEST_F(RecordTest, RollBackOfAppendsRestoresTheCount) {
  Create();
  TQlnRelation& r = Open();
  Append(r, "anna");
  ASSERT_EQ(r.StartTransAktion(), 0);
  EXPECT_TRUE(r.InTransaction);
  EXPECT_EQ(Host("t.tra"), Int32Bytes(1));
  Append(r, "bob");
  Append(r, "carl");
  // Appends write no entries.
  EXPECT_EQ(Host("t.tra").size(), 4u);
  ASSERT_EQ(r.StartRollBack(), 0);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"anna"}));
  ASSERT_EQ(r.EndTransAktion(), 0);
  EXPECT_FALSE(r.InTransaction);
  EXPECT_FALSE(Exists("t.tra"));
  // The write lock went with the transaction.
  TQlnRelation& other = Open();
  EXPECT_EQ(other.WaitWrite(), 0);
  other.EndWrite();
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
    r.EndWrite();
    data = Host("t.dat");
    r.InTransaction = false;
    r.EndWrite();
    r.Close();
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
  relations.back()->Close();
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
  EXPECT_FALSE(r.InTransaction);
  EXPECT_FALSE(Exists("t.tra"));
  reader.EndRead();
  // Nothing held: the reader can write.
  EXPECT_EQ(reader.WaitWrite(), 0);
  reader.EndWrite();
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
  r.Close();
  // The committed change is never rolled back by what is left.
  EXPECT_EQ(Names(Open()), (std::vector<std::string>{"alma"}));
  EXPECT_FALSE(Exists("t.tra"));
}

}  // namespace
