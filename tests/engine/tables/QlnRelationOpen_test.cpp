// The relation's life within one process: creating, opening, closing,
// renaming and emptying a table, and its locking. Every session has its own
// file systems and so its own handles, which behave towards each other like
// processes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScopedHook.h"
#include "TableRecords.h"
#include "TableSession.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

// Two of the modes the tests put into OpenMode. kOpenWrite opens the data file with
// fmOpenReadWrite, while mode 0 gives fmOpenRead; kExclusive is combined with it by "or" and ends
// in fmShareExclusive on a local directory only, since a directory in NetPaths stays shared.
constexpr uint16_t kOpenWrite = 0x0F;
constexpr uint16_t kExclusive = 0x100;

using Session = qlntest::DirectorySession;

class RelationTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir.File(name); }
  // The counter is raised before use, so the numbers begin at 1 and no two sessions of one test
  // share one. Create takes a number too: the first session made after one Create gets 2. The
  // handle is independent of this and stays 1 unless a test asks for another.
  std::unique_ptr<Session> NewSession(int16_t handle = 1) {
    return std::make_unique<Session>(dir.Path(), handle, static_cast<uint32_t>(++connections));
  }
  // The relation is only prepared here; the caller goes on with Open, NewFile or Rename. It works
  // on the services inside s, where its errors arrive as LastError, so the session has to outlive
  // the relation: declare the session first.
  std::unique_ptr<TQlnRelation> Relation(Session& s, const std::string& name, uint16_t mode) {
    auto r = std::make_unique<TQlnRelation>(&s.services);
    r->DataFile->SetFileName(Path(name));
    r->OpenMode = mode;
    return r;
  }
  // t.dat (with a memo column) opened for writing in s and registered as
  // relation 1, the base of derived relations.
  std::unique_ptr<TQlnRelation> OpenBase(Session& s) {
    Create("t.dat", true);
    auto base = Relation(s, "t.dat", kOpenWrite);
    // ASSERT_EQ can only stand in a function returning void, so a failed open is reported here but
    // the base is returned all the same, and the calling test runs on with a relation that is not
    // open.
    EXPECT_EQ(base->Open(), 0);
    // The index comes first because the handle under which the relation is registered depends on
    // it. DF receives a plain pointer while the caller owns the relation, so a test using this
    // helper has to call RemoveRelation before the base is destroyed.
    base->SetRltnIdx(1);
    QlnRelation::DF->SetRelation(base->GetRltnHdl(), base.get());
    return base;
  }
  // A level-3 table: a string column, optionally a memo and a blob column,
  // optionally a password.
  void Create(const std::string& name, bool memo = false, bool blob = false, const std::string& password = "") {
    auto s = NewSession();
    auto r = Relation(*s, name, 0xFEFF);
    // Level, columns and password have to be in place before NewFile, which creates the files from
    // them. A failing ASSERT_EQ leaves only this helper, not the test that called it.
    r->DataFile->Level = 3;
    ASSERT_EQ(r->DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    if (memo) {
      ASSERT_EQ(r->DataFile->AddColumn("Note", ctMemo, 0, 0, ""), 0);
    }
    if (blob) {
      ASSERT_EQ(r->DataFile->AddColumn("Pic", ctBlob, 0, 0, ""), 0);
    }
    r->DataFile->Password = password;
    ASSERT_EQ(r->NewFile(), 0);
  }
  void Append(TQlnRelation& r, int n) { ASSERT_EQ(qlntest::AppendRecords(r, n), 0); }
  // True for a directory of that name as well, since only the attributes are asked for.
  bool Exists(const std::string& name) {
    return win::GetFileAttributes(Path(name)) != win::INVALID_FILE_ATTRIBUTES;
  }
  std::string Host(const std::string& name) { return qlntest::ReadHostFile(Path(name)); }

  qlntest::TempDir dir;
  int connections = 0;
  win::ManualClock clock{1000};
  // Takes the address of clock, so it must stay declared after it: members are destroyed in
  // reverse order, and the clock in use is then put aside before the object behind it goes.
  win::ScopedClock useClock{&clock};
};

TEST_F(RelationTest, NewFileCreatesDataMemoAndBlobFiles) {
  Create("t.dat", true, true);
  EXPECT_TRUE(Exists("t.dat"));
  EXPECT_TRUE(Exists("t.mmo"));
  EXPECT_TRUE(Exists("t.blb"));
  // The blob file takes the session's block size.
  EXPECT_EQ(Host("t.blb").size(), 512u);
}

TEST_F(RelationTest, NewFileReportsAFailedBlobFile) {
  // A directory that already has the blob file's name makes creating that file fail. The data file
  // exists by then and stays, so a negative answer of NewFile does not mean that nothing was
  // created.
  ASSERT_TRUE(std::filesystem::create_directory(Path("t.blb")));  // in the way
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->DataFile->AddColumn("Pic", ctBlob, 0, 0, ""), 0);
  EXPECT_LT(r->NewFile(), 0);
  EXPECT_TRUE(Exists("t.dat"));
}

TEST_F(RelationTest, OpenSharedLogsInAndCloseLogsOut) {
  Create("t.dat", true, true);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_TRUE(r->GetActive());
  EXPECT_TRUE(r->LockFile->NetMode);
  EXPECT_TRUE(Exists("t.net"));
  EXPECT_TRUE(r->MemoFile->IsOpen());
  EXPECT_TRUE(r->BlobFile->IsOpen());
  EXPECT_EQ(r->DataFile->FileMode, win::fmOpenReadWrite | win::fmShareDenyNone);
  // Opening reads the table under a read lock of its own. A count other than 0 here would mean
  // that an open table keeps other sessions from writing until it is closed.
  EXPECT_EQ(r->LockFile->ReadCount, 0);  // the read lock of opening is given back
  EXPECT_TRUE(r->LockFile->CheckUpdates);
  EXPECT_EQ(r->Close(), 0);
  EXPECT_FALSE(r->GetActive());
  EXPECT_FALSE(r->MemoFile->IsOpen());
  EXPECT_FALSE(Exists("t.net"));
}

// Both refusals come before the session logs in, so no t.net may appear: -37 for a data file that
// does not exist, -107 for a session whose ConnectionId is 0. The same number is returned and left
// in LastError.
TEST_F(RelationTest, OpenFailuresBeforeTheLockFile) {
  Create("t.dat");
  {
    auto s = NewSession();
    auto r = Relation(*s, "missing.dat", kOpenWrite);
    EXPECT_EQ(r->Open(), -37);
    EXPECT_EQ(s->services.LastError, -37);
    EXPECT_FALSE(Exists("missing.net"));
  }
  {
    auto s = NewSession();
    s->services.ConnectionId = 0;
    auto r = Relation(*s, "t.dat", kOpenWrite);
    EXPECT_EQ(r->Open(), -107);
    EXPECT_EQ(s->services.LastError, -107);
    EXPECT_FALSE(Exists("t.net"));
    EXPECT_FALSE(r->GetActive());
  }
}

TEST_F(RelationTest, EmptyUserNameGetsAConnectionName) {
  Create("t.dat");
  auto s = NewSession();
  s->services.UserName.clear();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  const std::string name = s->services.UserName;
  // "Conn" and at least one digit make five characters, which also keeps the stoi below from
  // throwing on an empty rest. A name such as Conn7 gives 7, within 1 to 999.
  ASSERT_GE(name.size(), 5u);
  EXPECT_EQ(name.substr(0, 4), "Conn");
  int n = std::stoi(name.substr(4));
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 999);
  EXPECT_EQ(r->LockFile->UserName.Str(), name);
  EXPECT_EQ(r->Close(), 0);
}

// A directory listed in LocalPaths overrides the mode asked for: although kOpenWrite is requested,
// the data file is opened with fmOpenRead, and no login takes place, so t.net is not created.
TEST_F(RelationTest, LocalPathsOpenReadOnlyWithoutLockFile) {
  Create("t.dat");
  auto s = NewSession();
  s->services.LocalPaths = dir.Path() + "/ ";
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_TRUE(r->LockFile->LocalMode);
  EXPECT_FALSE(r->LockFile->NetMode);
  EXPECT_EQ(r->DataFile->FileMode, win::fmOpenRead | win::fmShareDenyNone);
  EXPECT_FALSE(Exists("t.net"));
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, ExclusiveOpenOnALocalDiskShutsOthersOut) {
  Create("t.dat");
  auto s1 = NewSession();
  auto r1 = Relation(*s1, "t.dat", kOpenWrite | kExclusive);
  ASSERT_EQ(r1->Open(), 0);
  EXPECT_FALSE(r1->LockFile->NetMode);
  EXPECT_EQ(r1->DataFile->FileMode, win::fmOpenReadWrite | win::fmShareExclusive);
  EXPECT_FALSE(Exists("t.net"));
  // Shared writing, reading only and exclusive use are each refused, so it does not matter what
  // the second session asks for. The casts give the braced list a single element type, which the
  // loop needs because kOpenWrite | kExclusive is an int.
  for (uint16_t mode : {uint16_t(kOpenWrite), uint16_t(0), uint16_t(kOpenWrite | kExclusive)}) {
    SCOPED_TRACE(mode);
    auto s2 = NewSession();
    auto r2 = Relation(*s2, "t.dat", mode);
    EXPECT_EQ(r2->Open(), -QlnErr::SharingViolation);
    EXPECT_EQ(s2->services.LastError, -QlnErr::SharingViolation);
    EXPECT_FALSE(r2->GetActive());
    EXPECT_EQ(r2->LockFile->NetStream, nullptr);  // the login was given back
  }
  EXPECT_EQ(r1->Close(), 0);
  // The shared sessions that were refused left no login behind.
  EXPECT_FALSE(Exists("t.net"));
}

// A directory in the network list is shared even when exclusive use was
// asked for: the lock file decides.
TEST_F(RelationTest, ExclusiveOpenInANetworkPathIsShared) {
  Create("t.dat");
  auto s1 = NewSession();
  s1->services.NetPaths = dir.Path() + "/ ";
  auto r1 = Relation(*s1, "t.dat", kOpenWrite | kExclusive);
  ASSERT_EQ(r1->Open(), 0);
  EXPECT_TRUE(r1->LockFile->NetMode);
  EXPECT_EQ(r1->DataFile->FileMode, win::fmOpenReadWrite | win::fmShareDenyNone);
  auto s2 = NewSession();
  auto r2 = Relation(*s2, "t.dat", kOpenWrite);
  EXPECT_EQ(r2->Open(), 0);
  // Both logins count, the one that asked for exclusive use included: 2.
  EXPECT_EQ(r2->NetUsers(), 2);
  EXPECT_EQ(r2->Close(), 0);
  EXPECT_EQ(r1->Close(), 0);
}

TEST_F(RelationTest, WrongPasswordIsFoundBeforeAnythingIsWritten) {
  Create("t.dat", false, false, "secret");
  {
    auto s = NewSession();
    auto r = Relation(*s, "t.dat", kOpenWrite);
    ASSERT_EQ(r->Open(), 0);
    Append(*r, 2);
    EXPECT_EQ(r->Close(), 0);
  }
  // A header that counts more records than the file holds would be
  // repaired by an open for writing.
  std::string bytes = Host("t.dat");
  // Byte 10 holds the record count, which is 2 after the appends. Set to 9, it gives an open for
  // writing something to repair: the refused open must leave the 9 in the file, and the accepted
  // one counts the two records really there and writes 2 back.
  bytes[10] = 9;
  qlntest::WriteHostFile(Path("t.dat"), bytes);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  r->Password = std::string("guess");
  EXPECT_EQ(r->Open(), -QlnErr::WrongKey);
  EXPECT_EQ(s->services.LastError, -QlnErr::WrongKey);
  EXPECT_EQ(Host("t.dat"), bytes);
  EXPECT_FALSE(Exists("t.net"));
  EXPECT_FALSE(r->GetActive());
  // The right password opens and repairs.
  r->Password = std::string("secret");
  // The same relation object is opened again after its refused attempt, so a failed Open has to
  // leave it in a state from which it can start over.
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->DataFile->RecCount, 2);
  EXPECT_EQ(r->Close(), 0);
  EXPECT_EQ(Host("t.dat")[10], 2);
}

// While another session has the table open, a wrong password changes
// nothing either: the lock file keeps its bytes (no record for a session
// that never got in).
TEST_F(RelationTest, WrongPasswordBesideAnOpenSessionLeavesTheLockFileAlone) {
  Create("t.dat", false, false, "secret");
  auto s1 = NewSession();
  auto r1 = Relation(*s1, "t.dat", kOpenWrite);
  r1->Password = std::string("secret");
  ASSERT_EQ(r1->Open(), 0);
  const std::string lockFile = Host("t.net");
  auto s2 = NewSession();
  auto r2 = Relation(*s2, "t.dat", kOpenWrite);
  r2->Password = std::string("guess");
  EXPECT_EQ(r2->Open(), -QlnErr::WrongKey);
  EXPECT_EQ(s2->services.LastError, -QlnErr::WrongKey);
  EXPECT_EQ(Host("t.net"), lockFile);
  EXPECT_EQ(r1->NetUsers(), 1);
  EXPECT_EQ(r1->Close(), 0);
}

TEST_F(RelationTest, FailedOpenGivesBackTheReadLockAndTheLogin) {
  Create("t.dat", true);
  // The table has a memo column, so it cannot be opened without t.mmo. The failure shows up at a
  // point where a login may already exist, which is why the lock file and its stream are checked
  // below as well as the error number.
  ASSERT_EQ(win::DeleteFile(Path("t.mmo")), true);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  EXPECT_EQ(r->Open(), -31);
  EXPECT_EQ(s->services.LastError, -31);
  EXPECT_FALSE(r->GetActive());
  EXPECT_EQ(r->LockFile->NetStream, nullptr);
  EXPECT_FALSE(Exists("t.net"));
  // Nothing holds the data file: it can be renamed away.
  EXPECT_TRUE(win::MoveFile(Path("t.dat"), Path("v.dat")));
}

// Refused by the data file after the read lock and the login were taken.
TEST_F(RelationTest, ShortMemoReferencesAreRefusedAndEverythingGivenBack) {
  Create("t.dat", true);
  std::string bytes = Host("t.dat");
  const size_t size = 695 + 54 + 43;  // the memo column's size word
  // The offset is 695 + 54 + 43 = 792. Checking for the old value 3 first stops the test if the
  // header's layout ever changes, instead of altering some unrelated byte and passing for the
  // wrong reason.
  ASSERT_EQ(bytes[size], 3);
  bytes[size] = 1;
  qlntest::WriteHostFile(Path("t.dat"), bytes);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  EXPECT_EQ(r->Open(), -QlnErr::ReadError);
  EXPECT_EQ(s->services.LastError, -QlnErr::ReadError);
  EXPECT_FALSE(r->GetActive());
  EXPECT_EQ(r->LockFile->NetStream, nullptr);
  EXPECT_FALSE(Exists("t.net"));
  EXPECT_EQ(Host("t.dat"), bytes);
}

TEST_F(RelationTest, IndexNamesWithPathPartsAreRefused) {
  Create("t.dat");
  qlntest::WriteHostFile(dir.File("victim.$$1"), "keep");
  // The names cover both kinds of slash, a parent and a sub directory, a drive letter, and two
  // dots alone or inside a name. Each pass replaces the whole list, so the valid t.in1 stands
  // beside exactly one refused name.
  for (const char* name : {"..\\victim.$$1", "../victim.$$1", "sub\\x.in1", "c:x.in1", "..", "a..b"}) {
    SCOPED_TRACE(name);
    {
      // The names are written through a data file of its own, without a relation: WriteIndexNames
      // accepts them, and the refusal has to come from the relation's Open. The file is closed
      // before the session opens the table.
      TQlnDataFile f;
      vlFileSystem::TvlOSFileSystem fs;
      f.FileSystem = &fs;
      f.FileMode = win::fmOpenReadWrite | win::fmShareDenyNone;
      f.SetFileName(Path("t.dat"));
      ASSERT_EQ(f.Open(), 0);
      f.IndexNames = {"t.in1", name};
      ASSERT_EQ(f.WriteIndexNames(), 0);
      EXPECT_EQ(f.Close(), 0);
    }
    auto s = NewSession();
    auto r = Relation(*s, "t.dat", kOpenWrite);
    EXPECT_EQ(r->Open(), -QlnErr::ReadError);
    EXPECT_FALSE(r->GetActive());
    EXPECT_FALSE(Exists("t.net"));
  }
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("victim.$$1")), "keep");
}

TEST_F(RelationTest, CloseRemovesTemporaryIndexesOfItsOwnDirectoryOnly) {
  Create("t.dat");
  {
    TQlnDataFile f;
    vlFileSystem::TvlOSFileSystem fs;
    f.FileSystem = &fs;
    f.FileMode = win::fmOpenReadWrite | win::fmShareDenyNone;
    f.SetFileName(Path("t.dat"));
    ASSERT_EQ(f.Open(), 0);
    f.IndexNames = {"t.in1", "t.$$2", "t.in3"};
    ASSERT_EQ(f.WriteIndexNames(), 0);
    EXPECT_EQ(f.Close(), 0);
  }
  for (const char* file : {"t.in1", "t.$$2", "t.in3"}) qlntest::WriteHostFile(dir.File(file), "index");
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  // The three files hold only the word "index", yet Open answers 0 and counts all three names: it
  // does not depend on their content here.
  EXPECT_EQ(r->IndexCount, 3);
  EXPECT_EQ(r->IdIndex, 0);  // only a table with an auto-increment column has one
  EXPECT_EQ(r->Close(), 0);
  EXPECT_TRUE(Exists("t.in1"));
  EXPECT_FALSE(Exists("t.$$2"));
  EXPECT_TRUE(Exists("t.in3"));
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->IndexCount, 2);
  // The relation numbers its indexes from 1, unlike the vector written above. With t.$$2 removed
  // from the list, t.in3 moves up from number 3 to number 2.
  EXPECT_EQ(r->IndexNames[2], "t.in3");
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, CloseCutsOnlyAfterItsOwnChangeOfTheRecordCount) {
  Create("t.dat");
  std::string bytes = Host("t.dat") + std::string(7, 'x');  // not a whole record
  qlntest::WriteHostFile(Path("t.dat"), bytes);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->Close(), 0);
  // A session that changed no record leaves the seven odd bytes at the end alone. After its own
  // append, Close cuts the file to exactly the header and one record, and the seven bytes are
  // gone.
  EXPECT_EQ(Host("t.dat"), bytes);
  ASSERT_EQ(r->Open(), 0);
  Append(*r, 1);
  const size_t size = static_cast<size_t>(r->DataFile->HeaderSize + r->DataFile->RecordSize);
  EXPECT_EQ(r->Close(), 0);
  EXPECT_EQ(Host("t.dat").size(), size);
}

TEST_F(RelationTest, ReadOnlyOpenNeverWrites) {
  Create("t.dat", true);
  auto s = NewSession();
  {
    auto w = Relation(*s, "t.dat", kOpenWrite);
    ASSERT_EQ(w->Open(), 0);
    Append(*w, 3);
    EXPECT_EQ(w->Close(), 0);
  }
  std::string bytes = Host("t.dat");
  bytes[10] = 7;  // more records than the file holds; an open for writing would repair it
  qlntest::WriteHostFile(Path("t.dat"), bytes);
  const std::string memo = Host("t.mmo");
  auto r = Relation(*s, "t.dat", 0);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->DataFile->FileMode, win::fmOpenRead | win::fmShareDenyNone);
  EXPECT_EQ(r->DataFile->RecCount, 3);
  // Reports a changed count, after which a session open for writing would bring the file into line
  // at Close. Here the header has to keep its 7 although RecCount is 3 in memory, and the memo
  // file has to keep its bytes.
  r->RecordCountChanged();
  EXPECT_EQ(r->Close(), 0);
  EXPECT_EQ(Host("t.dat"), bytes);
  EXPECT_EQ(Host("t.mmo"), memo);
}

TEST_F(RelationTest, RenameMovesEveryFileOrNone) {
  Create("t.dat", true, true);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  ASSERT_EQ(r->Rename("u.dat"), 0);
  EXPECT_TRUE(r->GetActive());
  EXPECT_EQ(r->DataFile->FileName, "u.dat");
  for (const char* f : {"u.dat", "u.mmo", "u.blb"}) EXPECT_TRUE(Exists(f)) << f;
  for (const char* f : {"t.dat", "t.mmo", "t.blb"}) EXPECT_FALSE(Exists(f)) << f;
  // A file in the way of the blob file: nothing is renamed.
  qlntest::WriteHostFile(dir.File("v.blb"), "in the way");
  // Only the blob file's new name is taken, but the data and memo files must also be found under
  // their old names afterwards. The relation stays open as u.dat, so a refused rename needs no
  // reopening.
  EXPECT_EQ(r->Rename("v.dat"), -3);
  EXPECT_EQ(s->services.LastError, -3);
  EXPECT_TRUE(r->GetActive());
  EXPECT_EQ(r->DataFile->FileName, "u.dat");
  for (const char* f : {"u.dat", "u.mmo", "u.blb"}) EXPECT_TRUE(Exists(f)) << f;
  for (const char* f : {"v.dat", "v.mmo"}) EXPECT_FALSE(Exists(f)) << f;
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, RenameOfAClosedTableOpensItUnderTheNewName) {
  Create("t.dat", true);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Rename("u.dat"), 0);
  EXPECT_TRUE(r->GetActive());
  EXPECT_TRUE(Exists("u.mmo"));
  EXPECT_FALSE(Exists("t.dat"));
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, EmptyAndClearDat) {
  Create("t.dat", true);
  auto s = NewSession();
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_TRUE(r->Empty());
  Append(*r, 3);
  EXPECT_FALSE(r->Empty());
  // Empty answers for the current kind of access, not for the table: the three records are still
  // there, but with access by marks and no mark set there is nothing to visit.
  r->AccessKind = QlnRelation::MarkZgr;
  EXPECT_TRUE(r->Empty());  // no marks
  r->AccessKind = QlnRelation::NummerZgr;
  int emptied = 0, dirty = 0;
  {
    // RelationEmptied is shared by all relations and the hook refers to a local counter, so it is
    // set for this block only.
    const qlntest::ScopedHook hook(QlnRelation::RelationEmptied,
                                   QlnRelation::TRelationEmptiedProc([&](int16_t) { ++emptied; }));
    r->SetDirtyBrowsersProc = [&](int16_t, uint8_t, int16_t) { ++dirty; };
    EXPECT_EQ(r->ClearDat(), 0);
  }
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(dirty, 1);
  EXPECT_EQ(r->DataFile->RecCount, 0);
  EXPECT_TRUE(r->MemoFile->IsOpen());
  EXPECT_EQ(static_cast<int32_t>(Host("t.dat").size()), r->DataFile->HeaderSize);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, LockSetsOnlyForRegisteredRelations) {
  Create("t.dat");
  auto s = NewSession(2);
  auto r = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  // Not registered yet (relation index 0, handle 256 in session 2): the
  // lock is taken, no set entry is made.
  ASSERT_EQ(r->WaitRead(), 0);
  EXPECT_EQ(r->LockFile->ReadCount, 1);
  EXPECT_EQ(s->services.ReadLockSet, 0u);
  EXPECT_EQ(r->EndRead(), 0);
  r->SetRltnIdx(3);
  ASSERT_EQ(r->AcquireLock(false), 0);
  // The set has one bit for each relation index: index 3 gives 1 << 3 = 8. The write lock is then
  // taken on top of the read lock and recorded in a set of its own, and the two are released one
  // by one until both sets are 0.
  EXPECT_EQ(s->services.ReadLockSet, uint64_t{1} << 3);
  ASSERT_EQ(r->AcquireLock(true), 0);
  EXPECT_EQ(s->services.WriteLockSet, uint64_t{1} << 3);
  EXPECT_EQ(r->ReleaseLock(true), 0);
  EXPECT_EQ(r->ReleaseLock(false), 0);
  EXPECT_EQ(s->services.ReadLockSet | s->services.WriteLockSet, 0u);
  // The lock file's keep-alive request reaches the session's sender only
  // when one was filled in; its errors become the session's last error.
  r->LockFile->OnSendFiles();
  int sent = 0;
  r->OnSendFiles = [&] { ++sent; };
  r->LockFile->OnSendFiles();
  EXPECT_EQ(sent, 1);
  r->LockFile->OnError(-103, "t.dat");
  EXPECT_EQ(s->services.LastError, -103);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(RelationTest, ValidAccessNeedsAnOpenRelationAndOneOfItsColumns) {
  auto s = NewSession();
  auto base = OpenBase(*s);  // two columns
  const int16_t h = base->GetRltnHdl();
  EXPECT_TRUE(QlnRelation::ValidAccess(h, 1));
  EXPECT_TRUE(QlnRelation::ValidAccess(h, 2));
  // Columns count from 1, so for two columns 0 and 3 are the first numbers outside. The two calls
  // after that use handles under which this test registered no relation.
  EXPECT_FALSE(QlnRelation::ValidAccess(h, 0));
  EXPECT_FALSE(QlnRelation::ValidAccess(h, 3));
  EXPECT_FALSE(QlnRelation::ValidAccess(h + 1, 1));
  EXPECT_FALSE(QlnRelation::ValidAccess(0, 1));
  EXPECT_EQ(base->Close(), 0);
  // The base is closed but still registered, so this refusal comes from its state and not from a
  // missing entry. The entry is removed only afterwards.
  EXPECT_FALSE(QlnRelation::ValidAccess(h, 1));
  QlnRelation::DF->RemoveRelation(h);
}

TEST_F(RelationTest, DerivedRelationSharesItsBasesLockAndFiles) {
  auto s = NewSession();
  auto base = OpenBase(*s);
  // Set so that the check below can tell a fresh start from a copy: the view begins with access by
  // record number whatever its base uses.
  base->AccessKind = QlnRelation::MarkZgr;
  auto view = std::make_unique<TQlnRelation>(*base, &s->services);
  EXPECT_EQ(view->BaseRltn, 1);
  EXPECT_EQ(view->AccessKind, QlnRelation::NummerZgr);
  EXPECT_EQ(view->LockFile, base->LockFile);
  EXPECT_EQ(view->MemoFile, base->MemoFile);
  // Open is an assertion failure in two cases: for a view, which is opened by OpenVirtual on its
  // base's data file, and for a relation that is open already.
  EXPECT_THROW(view->Open(), rtl::EAssertionFailed);
  EXPECT_THROW(base->Open(), rtl::EAssertionFailed);
  ASSERT_EQ(view->DataFile->OpenVirtual(*base->DataFile), 0);
  ASSERT_EQ(view->WaitWrite(), 0);
  EXPECT_EQ(base->LockFile->WriteCount, 1);
  // The lock taken through the view is given back through the base. Both use one lock file object,
  // so there is a single count, which goes from 0 to 1 and back.
  EXPECT_EQ(base->EndWrite(), 0);
  EXPECT_EQ(base->LockFile->WriteCount, 0);
  // Closing the view removes its temporary indexes and leaves the base open.
  qlntest::WriteHostFile(dir.File("v1.$$$"), "x");
  qlntest::WriteHostFile(dir.File("v2.$$$"), "x");
  view->IndexNames[1] = "v1.$$$";
  view->IndexNames[2] = "v2.$$$";
  view->IndexCount = 2;
  EXPECT_EQ(view->Close(), 0);
  EXPECT_FALSE(Exists("v1.$$$"));
  EXPECT_FALSE(Exists("v2.$$$"));
  EXPECT_TRUE(base->GetActive());
  EXPECT_TRUE(base->MemoFile->IsOpen());
  EXPECT_TRUE(Exists("t.net"));
  // The view works on its base's lock and memo file objects, so it is destroyed before the base is
  // closed.
  view.reset();
  QlnRelation::DF->RemoveRelation(1);
  EXPECT_EQ(base->Close(), 0);
}

// A view made before or during its base's transaction follows the base's
// state, not the one it found when it was made.
TEST_F(RelationTest, DerivedRelationSeesItsBasesTransaction) {
  auto s = NewSession();
  auto base = OpenBase(*s);
  auto before = std::make_unique<TQlnRelation>(*base, &s->services);
  ASSERT_EQ(base->StartTransAktion(), 0);
  auto during = std::make_unique<TQlnRelation>(*base, &s->services);
  EXPECT_TRUE(before->InTransaction());
  EXPECT_TRUE(during->InTransaction());
  // Ended through a view, not through the base that started it. All three relations have to report
  // the end, which works only if the state is kept in one place.
  ASSERT_EQ(during->EndTransAktion(), 0);
  EXPECT_FALSE(base->InTransaction());
  EXPECT_FALSE(before->InTransaction());
  EXPECT_FALSE(during->InTransaction());
  before.reset();
  during.reset();
  QlnRelation::DF->RemoveRelation(1);
  EXPECT_EQ(base->Close(), 0);
}

TEST_F(RelationTest, StructureCopyMakesANewTableAtAnotherLevel) {
  Create("t.dat", true);
  auto s = NewSession();
  auto source = Relation(*s, "t.dat", kOpenWrite);
  ASSERT_EQ(source->Open(), 0);
  // Takes over the columns of the level-3 source but none of its records, and gives the new table
  // level 2. The copy still needs its own file name before NewFile.
  TQlnRelation copy(*source, 2, &s->services);
  copy.DataFile->SetFileName(Path("c.dat"));
  copy.OpenMode = 0xFEFF;
  ASSERT_EQ(copy.NewFile(), 0);
  EXPECT_EQ(source->Close(), 0);
  auto r = Relation(*s, "c.dat", kOpenWrite);
  ASSERT_EQ(r->Open(), 0);
  EXPECT_EQ(r->DataFile->Level, 2);
  EXPECT_EQ(r->DataFile->ColumnCount, 2);
  EXPECT_TRUE(r->MemoFile->IsOpen());
  EXPECT_EQ(r->Close(), 0);
}

// Two sessions with the table open for writing.
class TwoSessionsTest : public RelationTest {
 protected:
  void SetUp() override {
    Create("t.dat");
    s1 = NewSession();
    s2 = NewSession();
    a = Relation(*s1, "t.dat", kOpenWrite);
    b = Relation(*s2, "t.dat", kOpenWrite);
    ASSERT_EQ(a->Open(), 0);
    ASSERT_EQ(b->Open(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(a->Close(), 0);
    EXPECT_EQ(b->Close(), 0);
  }
  std::unique_ptr<Session> s1, s2;
  // Declared after the sessions so that the relations are destroyed before the services they work
  // on.
  std::unique_ptr<TQlnRelation> a, b;
};

TEST_F(TwoSessionsTest, ClearDatIsRefusedWhileAnotherSessionReads) {
  Append(*a, 2);
  ASSERT_EQ(b->WaitRead(), 0);
  // The refusal has to come before anything is cut: with b reading, both records are still counted
  // afterwards.
  EXPECT_EQ(a->ClearDat(), 103);  // an engine error number, as every change answers
  EXPECT_EQ(a->DataFile->RecCount, 2);
  EXPECT_EQ(b->EndRead(), 0);
}

// A change of the record count reaches the lock file before the write lock
// goes, and the other session takes it over.
TEST_F(TwoSessionsTest, OtherSessionsTakeOverTheRecordCount) {
  Append(*a, 2);
  // A session does not notice another's append by itself; its count stays 0 until it looks.
  // CheckUpdate answers 1 when it took something over and 0 when there was nothing new.
  EXPECT_EQ(b->DataFile->RecCount, 0);
  EXPECT_EQ(b->CheckUpdate(), 1);
  EXPECT_EQ(b->DataFile->RecCount, 2);
  EXPECT_EQ(b->CheckUpdate(), 0);
  // Taking a lock reports the change as well.
  Append(*a, 1);
  ASSERT_EQ(b->WaitRead(), 0);
  EXPECT_EQ(b->DataFile->RecCount, 3);
  EXPECT_EQ(b->EndRead(), 0);
}

// Another session deleted record d and moved the last record m into its
// place; this session replays the move file.
class MoveReplayTest : public TwoSessionsTest {
 protected:
  void SetUp() override {
    TwoSessionsTest::SetUp();
    Append(*a, 4);
    // Brings b up to the four records, so that the next CheckUpdate of a test replays only that
    // test's deletion. The relation index set next is the one expected in the hook's handle, in
    // SetDirtyBrowsersProc and in InUpdateFile.
    b->CheckUpdate();
    b->SetRltnIdx(1);
  }
  void Delete(int32_t d) { ASSERT_EQ(qlntest::DeleteRecord(*a, d), 0); }
};

TEST_F(MoveReplayTest, PositionFollowsTheMove) {
  struct Case {
    const char* Name;
    int32_t Current, Deleted, Expected;
  };
  const Case cases[] = {
      {"moved record becomes the deleted number", 4, 2, 2},
      {"deleted record: the next one", 2, 2, 3},
      {"deleted last record: the previous one", 4, 4, 3},
      {"other record stays", 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    b->DataFile->CurRecNo = c.Current;
    std::vector<std::pair<int32_t, int32_t>> replaced;
    {
      const qlntest::ScopedHook hook(QlnRelation::ReplaceMarks,
                                     QlnRelation::TReplaceMarksProc([&](int16_t h, int32_t d, int32_t m) {
                                       EXPECT_EQ(h, b->GetRltnHdl());
                                       replaced.emplace_back(d, m);
                                     }));
      Delete(c.Deleted);
      // The replay happens here, not in Delete, so the hook has to be still in place. It must be
      // called exactly once, with the deleted number and 4, the last record; deleting record 4
      // itself gives the pair 4 and 4.
      EXPECT_EQ(b->CheckUpdate(), 1);
    }
    EXPECT_EQ(b->DataFile->CurRecNo, c.Expected);
    EXPECT_EQ(b->DataFile->RecCount, 3);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0], std::make_pair(c.Deleted, int32_t{4}));
    // Back to four records for the next case.
    Append(*a, 1);
    b->CheckUpdate();
  }
}

TEST_F(MoveReplayTest, MarksFollowTheMove) {
  // With access by marks, "next" means the next mark and not the next number. The same deletion of
  // the current record 2 leads to record 3 under access by number.
  b->AccessKind = QlnRelation::MarkZgr;
  for (int32_t m : {1, 2, 4}) QlnMarks::SetMark(b->Marks, m);
  b->DataFile->CurRecNo = 2;
  Delete(2);
  b->CheckUpdate();
  // 2 is gone, 4 now stands at 2; the position moved to the next mark,
  // which is the moved record under its new number.
  EXPECT_EQ(b->Marks.Count, 2);
  EXPECT_TRUE(QlnMarks::TestMark(b->Marks, 1));
  EXPECT_TRUE(QlnMarks::TestMark(b->Marks, 2));
  EXPECT_FALSE(QlnMarks::TestMark(b->Marks, 4));
  EXPECT_EQ(b->DataFile->CurRecNo, 2);
}

TEST_F(MoveReplayTest, UpdateFileDoesNotReenter) {
  int dirty = 0;
  b->SetDirtyBrowsersProc = [&](int16_t, uint8_t idx, int16_t cursor) {
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(cursor, 0);
    ++dirty;
  };
  s2->services.InUpdateFile[1] = true;
  // With the flag set for relation index 1 the call has to return at once: neither 99 nor 1 is
  // taken over, nothing is reported, and RecCount stays 4. The second call, with the flag cleared,
  // reports once and leaves the flag cleared again.
  b->UpdateFile(99, 1, 0);
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(b->DataFile->RecCount, 4);
  s2->services.InUpdateFile[1] = false;
  b->UpdateFile(b->LockFile->LastUpdateCounter, 4, 0);
  EXPECT_EQ(dirty, 1);
  EXPECT_FALSE(s2->services.InUpdateFile[1]);
}

TEST_F(MoveReplayTest, IndexCreatedElsewhereIsPickedUp) {
  ASSERT_EQ(a->WaitWrite(), 0);
  // Only the name is recorded, in the data file and in a's own list, which starts at 1; no index
  // file is made. FlushNet announces the change while the write lock is still held, so b finds it
  // at its next CheckUpdate.
  a->DataFile->IndexNames = {"t.in1"};
  ASSERT_EQ(a->DataFile->WriteIndexNames(), 0);
  a->IndexNames[1] = "t.in1";
  a->IndexCount = 1;
  EXPECT_EQ(a->FlushNet(), 0);
  ASSERT_EQ(a->EndWrite(), 0);
  EXPECT_EQ(b->CheckUpdate(), 1);
  EXPECT_EQ(b->IndexCount, 1);
  EXPECT_EQ(b->IndexNames[1], "t.in1");
}

}  // namespace
