// I/O faults swept through the operations that change a file: every
// platform call of an operation fails in turn (once, or from that call on),
// until the operation no longer reaches the fault; after each step the
// operation either succeeded or left the old state intact on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BTreeTesting.h"
#include "CompoundFileTesting.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnBlobFile.h"
#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/Discard.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

using qlntest::FailingFileApi;
using qlntest::SweepFaults;

constexpr uint8_t kSweepMode = win::fmOpenReadWrite | win::fmShareDenyNone;
constexpr uint32_t kTransfers = qlntest::fcRead | qlntest::fcWrite | qlntest::fcTruncate;

class IoFaultSweepTest : public ::testing::Test {
 public:
  IoFaultSweepTest() { fs.SetBaseDirectory(dir.Path()); }

  std::string Host(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }

  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  FailingFileApi api;
  win::ScopedFileApi useApi{&api};
  win::ManualClock clock;  // lock retries pause without waiting
  win::ScopedClock useClock{&clock};
};

// Both fault modes: one call fails, or every call from it on.
class StickyTest : public IoFaultSweepTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Faults, StickyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromThereOn" : "Once"; });

// --- memo and blob files

// The value a fresh object reads from the file on disk; "<error>" when the
// file cannot be opened or read, "<damaged>" when its check fails.
template <class TFile>
std::string ReadBack(vlFileSystem::TvlFileSystem& fs, const std::string& name, int32_t start) {
  TFile file;
  file.SetFileSystem(&fs);
  file.FileName = name;
  file.Mode = kSweepMode;
  if (file.Open() != 0) return "<error>";
  std::string s;
  const bool read = file.ReadString(start, s) == 0;
  const bool sound = file.Check() == 0 && !file.Damaged;
  QlnResult::Discard(file.Close(), "closed after the fault the test looks at");
  return !read ? "<error>" : !sound ? "<damaged>" : s;
}

// A new value written over an old one, in a file that also holds a free
// block: afterwards the new value is whole, or the old one is, with the
// header and the object's counters as they were; the file is sound.
template <class TFile>
void SweepRewrite(IoFaultSweepTest& t, FailingFileApi& api, vlFileSystem::TvlFileSystem& fs, bool sticky,
                  const std::string& name, int32_t blockSize) {
  const std::string old(700, 'o'), fresh(1900, 'n');
  const int64_t steps = SweepFaults(api, kTransfers, sticky, [&](qlntest::FaultStep& step) {
    TFile file;
    file.SetFileSystem(&fs);
    file.SetBlockSize(blockSize);
    file.FileName = name;
    file.Mode = kSweepMode;
    ASSERT_EQ(file.NewFile(), 0);
    ASSERT_EQ(file.Open(), 0);
    ASSERT_EQ(file.WriteString(0, old), 1);
    const int32_t extra = file.WriteString(0, "x");
    ASSERT_GT(extra, 1);
    ASSERT_EQ(file.DeleteChain(extra), 0);
    const int32_t freeHead = file.FreeHead, highest = file.Highest;
    const std::string headerBefore = t.Host(name).substr(0, 12);

    step.Arm();
    const int32_t start = file.WriteString(1, fresh);
    if (!step.Disarm()) {
      EXPECT_GT(start, 0);
    }
    if (start <= 0) {
      EXPECT_EQ(file.FreeHead, freeHead);
      EXPECT_EQ(file.Highest, highest);
    }
    QlnResult::Discard(file.Close(), "closed after the fault the test looks at");
    if (start > 0) {
      EXPECT_EQ(ReadBack<TFile>(fs, name, start), fresh);
    } else {
      EXPECT_EQ(ReadBack<TFile>(fs, name, 1), old);
      EXPECT_EQ(t.Host(name).substr(0, 12), headerBefore);
    }
  });
  EXPECT_GT(steps, 2);
}

TEST_P(StickyTest, MemoRewrite) {
  SweepRewrite<QlnBlobFile::TQlnMemoFile>(*this, api, fs, GetParam(), "t.mmo", QlnBlobFile::MemoBlockSize);
}

TEST_P(StickyTest, BlobRewrite) {
  SweepRewrite<QlnBlobFile::TQlnBlobFile>(*this, api, fs, GetParam(), "t.blb", QlnBlobFile::MinBlockSize);
}

// Freeing a value: afterwards it is free (its blocks are reused by the next
// value, the file does not grow) or still whole.
TEST_P(StickyTest, MemoDelete) {
  const std::string old(700, 'o');
  SweepFaults(api, kTransfers, GetParam(), [&](qlntest::FaultStep& step) {
    QlnBlobFile::TQlnMemoFile memo;
    memo.SetFileSystem(&fs);
    memo.FileName = "d.mmo";
    memo.Mode = kSweepMode;
    ASSERT_EQ(memo.NewFile(), 0);
    ASSERT_EQ(memo.Open(), 0);
    ASSERT_EQ(memo.WriteString(0, old), 1);
    step.Arm();
    const int16_t r = memo.DeleteChain(1);
    if (!step.Disarm()) {
      EXPECT_EQ(r, 0);
    }
    QlnResult::Discard(memo.Close(), "closed after the fault the test looks at");
    if (r != 0) {
      EXPECT_EQ(ReadBack<QlnBlobFile::TQlnMemoFile>(fs, "d.mmo", 1), old);
      return;
    }
    QlnBlobFile::TQlnMemoFile again;
    again.SetFileSystem(&fs);
    again.FileName = "d.mmo";
    again.Mode = kSweepMode;
    ASSERT_EQ(again.Open(), 0);
    const int32_t highest = again.Highest;
    EXPECT_GT(again.WriteString(0, std::string(600, 'z')), 0);
    EXPECT_EQ(again.Highest, highest);
    EXPECT_EQ(again.Check(), 0);
    QlnResult::Discard(again.Close(), "closed after the fault the test looks at");
  });
}

// --- B-tree

using SweepKeyBytes = std::array<uint8_t, 8>;
using qlntest::btree::MemLess;

SweepKeyBytes SweepKey(uint64_t v) { return qlntest::btree::MakeKey<8>(v); }
QlnBTree::TQlnBTreeLess KeyLess() { return MemLess(8); }

// The keys of the tree file, in order, read by a fresh tree; empty with
// ok false when the file cannot be opened or walked.
std::vector<uint64_t> TreeKeys(vlFileSystem::TvlFileSystem& fs, char* user, uint16_t userSize, bool& ok) {
  QlnBTree::TQlnBTree tree(&fs);
  std::vector<uint64_t> keys;
  ok = tree.Open("t.ind", KeyLess(), user, userSize, kSweepMode) == 0;
  if (!ok) return keys;
  SweepKeyBytes k{};
  auto state = tree.FirstKey(k.data());
  while (state == QlnBTree::_success) {
    uint64_t v = 0;
    for (uint8_t b : k) v = v << 8 | b;
    keys.push_back(v);
    state = tree.NextKey(k.data());
  }
  ok = state == QlnBTree::_fault || (state == QlnBTree::_error && tree.ResultCode == 0 && keys.empty());
  QlnResult::Discard(tree.Close(user, userSize, false), "closed after the fault the test looks at");
  return keys;
}

// A change of the tree written out with Flush (a split or a merge over
// several pages): afterwards the file holds the keys before or the keys
// after, in order, and nothing else.
void SweepTreeChange(FailingFileApi& api, vlFileSystem::TvlFileSystem& fs, bool sticky, bool insert) {
  char user[4] = {'u', 's', 'e', 'r'};
  constexpr uint64_t Count = 24;  // 64-byte pages hold 3 to 6 keys: three levels, splits and merges
  const int64_t steps = SweepFaults(api, kTransfers, sticky, [&](qlntest::FaultStep& step) {
    std::vector<uint64_t> before;
    {
      QlnBTree::TQlnBTree tree(&fs);
      ASSERT_EQ(tree.NewFile("t.ind", 64, KeyLess(), user, sizeof user, kSweepMode, 8), 0);
      for (uint64_t v = 1; v <= Count; ++v) {
        ASSERT_EQ(tree.InsertKey(SweepKey(v * 10).data()), QlnBTree::_success);
        before.push_back(v * 10);
      }
      ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    }
    std::vector<uint64_t> after = before;
    if (insert) {
      after.insert(after.begin() + 12, 125);
    } else {
      after.erase(after.begin() + 3);
    }
    QlnBTree::TQlnBTree tree(&fs);
    ASSERT_EQ(tree.Open("t.ind", KeyLess(), user, sizeof user, kSweepMode), 0);
    step.Arm();
    const bool changed =
        (insert ? tree.InsertKey(SweepKey(125).data()) : tree.DeleteKey(SweepKey(40).data())) == QlnBTree::_success &&
        tree.Flush(user, sizeof user, 0) == 0;
    const bool reached = step.Disarm();
    if (!reached) {
      EXPECT_TRUE(changed);
    }
    QlnResult::Discard(tree.Close(user, sizeof user, false), "closed after the fault the test looks at");
    bool ok = false;
    const std::vector<uint64_t> keys = TreeKeys(fs, user, sizeof user, ok);
    EXPECT_TRUE(ok);
    if (changed) {
      EXPECT_EQ(keys, after);
    } else {
      EXPECT_TRUE(keys == before || keys == after) << "a failed change left " << keys.size() << " keys";
    }
  });
  EXPECT_GT(steps, 3);
}

TEST_P(StickyTest, BTreeInsertWithSplits) { SweepTreeChange(api, fs, GetParam(), true); }

TEST_P(StickyTest, BTreeDeleteWithMerges) { SweepTreeChange(api, fs, GetParam(), false); }

// --- the operating system's file system: copy and rename

// A copy that fails leaves no target behind; one that succeeds is whole.
// The sticky form leaves deletions alone: a copy whose discarding fails too
// cannot remove what it wrote.
TEST_P(StickyTest, CopyFile) {
  const std::string data(10000, 'c');
  qlntest::WriteHostFile(dir.File("source.dat"), data);
  const uint32_t kinds = qlntest::fcAnyCall & ~(GetParam() ? qlntest::fcDelete : 0u);
  const int64_t steps = SweepFaults(api, kinds, GetParam(), [&](qlntest::FaultStep& step) {
    rtl::Discard(win::DeleteFile(dir.File("target.dat")), "not there after a copy that failed");
    step.Arm();
    const bool copied = fs.CopyFile("source.dat", "target.dat");
    if (!step.Disarm()) {
      EXPECT_TRUE(copied);
    }
    if (copied) {
      EXPECT_EQ(Host("target.dat"), data);
    } else {
      EXPECT_EQ(win::GetFileAttributes(dir.File("target.dat")), win::INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(Host("source.dat"), data);
  });
  EXPECT_GT(steps, 5);
}

TEST_P(StickyTest, RenameFile) {
  SweepFaults(api, qlntest::fcAnyCall, GetParam(), [&](qlntest::FaultStep& step) {
    rtl::Discard(win::DeleteFile(dir.File("new.dat")), "not there after a rename that failed");
    qlntest::WriteHostFile(dir.File("old.dat"), "kept");
    step.Arm();
    const bool renamed = fs.RenameFile("old.dat", "new.dat");
    if (!step.Disarm()) {
      EXPECT_TRUE(renamed);
    }
    EXPECT_EQ(Host(renamed ? "new.dat" : "old.dat"), "kept");
    EXPECT_EQ(win::GetFileAttributes(dir.File(renamed ? "old.dat" : "new.dat")), win::INVALID_FILE_ATTRIBUTES);
  });
}

// --- containers: each change and its commit

using vlCompoundFile::TvlCompoundFile;
// The files of a container's root directory and their contents.
using ContainerState = std::map<std::string, std::string>;

// The findings of a check of the container file.
std::vector<std::string> CheckContainer(const std::string& path) {
  TvlCompoundFile cf;
  cf.SetFileName(path);
  std::vector<std::string> findings;
  cf.PerformCheck([&](const std::string& text) { findings.push_back(text); });
  return findings;
}

// What a new opener reads: every file of the root with its contents.
ContainerState ReadContainer(const std::string& path) {
  TvlCompoundFile cf;
  cf.SetFileName(path);
  cf.Open();
  std::vector<std::string> names;
  vlFileSystem::TvlFindFileRec rec;
  if (cf.FindFirstFile("*", 0, rec)) {
    do names.push_back(rec.Name);
    while (cf.FindNextFile(rec));
  }
  cf.FindFileClose(rec);
  ContainerState state;
  for (const std::string& name : names) {
    const int32_t h = cf.OpenFile(name, 0);
    std::string data(static_cast<size_t>(std::max<int64_t>(cf.GetFileSize(h), 0)), '\0');
    const int32_t n = cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size()));
    cf.CloseFile(h);
    state[name] = n == static_cast<int32_t>(data.size()) ? data : "<unreadable>";
  }
  cf.Close();
  return state;
}

// Names and sizes, for messages.
std::string Describe(const ContainerState& state) {
  std::string text;
  for (const auto& [name, data] : state) text += (text.empty() ? "" : ", ") + name + " (" + std::to_string(data.size()) + ")";
  return "{" + text + "}";
}

// One call of a change: run answers whether it succeeded (handle is the
// change's open file), apply makes from the state before the call the state
// it leaves when it succeeds.
struct ContainerCall {
  std::function<bool(TvlCompoundFile&, int32_t& handle)> run;
  std::function<void(ContainerState&)> apply;
};

constexpr int32_t kContainerPage = 2048;

// A change of a container made under the write lock and committed: every
// platform call of the lock, the change and the commit (or, commitOnly, of
// the commit alone) fails in turn. Afterwards the container is sound, and a
// new opener reads the state after the last call that succeeded when the
// commit was not reported failed, else the state before the change. Only a
// change that did not reach its fault must have succeeded whole.
void SweepContainerChange(FailingFileApi& api, const std::string& path, bool sticky, bool commitOnly,
                          const std::vector<ContainerCall>& calls) {
  const ContainerState old{{"old.dat", qlntest::Pattern(3 * kContainerPage + 100)},
                           {"keep.dat", qlntest::Pattern(kContainerPage / 2, 2)}};
  ContainerState changed = old;
  for (const ContainerCall& call : calls) call.apply(changed);
  const int64_t steps = SweepFaults(api, qlntest::fcAnyCall, sticky, [&](qlntest::FaultStep& step) {
    TvlCompoundFile cf;
    cf.SetPageSize(kContainerPage);
    cf.SetFileName(path);
    cf.NewFile();
    cf.Open();
    for (const auto& [name, data] : old) {
      const int32_t h = cf.CreateFile(name);
      ASSERT_EQ(cf.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
      cf.CloseFile(h);
    }
    cf.Close();
    cf.Open();

    if (!commitOnly) step.Arm();
    ContainerState acknowledged = old;
    bool done = false;
    if (cf.LockFile(0, 0, 0, true) == vlFileSystem::TvlLockResult::Locked) {
      int32_t handle = -1;
      size_t made = 0;
      while (made < calls.size() && calls[made].run(cf, handle)) calls[made++].apply(acknowledged);
      done = made == calls.size();
      if (handle >= 32) cf.CloseFile(handle);
      if (commitOnly) step.Arm();
      cf.UnlockFile(0, 0, 0, true);
      cf.Acquire();  // the commit, as the thread makes it
      cf.CommitPass();
      cf.Release();
    }
    const bool reached = step.Disarm();
    bool committed = true;
    try {
      cf.Close();
    } catch (const vlCompoundFile::EvlCompoundFileError&) {
      committed = false;  // the report of the failed commit
    }
    if (!reached) {
      EXPECT_TRUE(done && committed);
    }
    EXPECT_EQ(CheckContainer(path), std::vector<std::string>{"Checking of compound file completed."});
    const ContainerState now = ReadContainer(path);
    EXPECT_TRUE(now == (committed ? acknowledged : old))
        << (done ? "changed" : "failed") << (committed ? ", committed" : ", commit failed") << "; "
        << (now == old ? "the old state" : now == changed ? "the new state" : "neither state") << " stands: "
        << Describe(now) << ", expected " << Describe(committed ? acknowledged : old);
  });
  // At least the pages and the journal's commit.
  EXPECT_GE(steps, 2);
}

// Which calls fail: once or from there on; those of the lock, the change
// and the commit, or those of the commit alone.
struct SweepMode {
  bool sticky;
  bool commitOnly;
};

class ContainerSweepTest : public IoFaultSweepTest, public ::testing::WithParamInterface<SweepMode> {
 protected:
  void Sweep(const std::vector<ContainerCall>& calls) {
    SweepContainerChange(api, path, GetParam().sticky, GetParam().commitOnly, calls);
  }
  std::string path = dir.File("sweep.qlnd");
};

std::string ModeName(const ::testing::TestParamInfo<SweepMode>& info) {
  return std::string(info.param.sticky ? "FromThereOn" : "Once") + (info.param.commitOnly ? "InTheCommit" : "");
}

INSTANTIATE_TEST_SUITE_P(Faults, ContainerSweepTest,
                         ::testing::Values(SweepMode{false, true}, SweepMode{true, true}, SweepMode{true, false}),
                         ModeName);
// One failed call while a change runs (a page that the cache writes before
// the commit, or reads for the journal): the change fails and the write
// access is undone as a whole, changes before it included, which Close
// reports as a failed commit.
INSTANTIATE_TEST_SUITE_P(FailedChange, ContainerSweepTest, ::testing::Values(SweepMode{false, false}), ModeName);

// A new file of two and a half pages.
TEST_P(ContainerSweepTest, CreateFile) {
  const std::string data = qlntest::Pattern(5 * kContainerPage / 2, 3);
  Sweep({{[](TvlCompoundFile& cf, int32_t& h) { return (h = cf.CreateFile("new.dat")) >= 32; },
         [](ContainerState& s) { s["new.dat"] = ""; }},
        {[&](TvlCompoundFile& cf, int32_t& h) {
           return cf.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size())) ==
                  static_cast<int32_t>(data.size());
         },
         [&](ContainerState& s) { s["new.dat"] = data; }}});
}

// Three pages written over the last two of a file and beyond its end.
TEST_P(ContainerSweepTest, WriteFile) {
  const std::string patch = qlntest::Pattern(3 * kContainerPage, 4);
  const int64_t at = 2 * kContainerPage + 10;
  Sweep({{[](TvlCompoundFile& cf, int32_t& h) { return (h = cf.OpenFile("old.dat", 0)) >= 32; },
         [](ContainerState&) {}},
        {[&](TvlCompoundFile& cf, int32_t& h) {
           return cf.FileWrite(h, at, patch.data(), static_cast<int32_t>(patch.size())) ==
                  static_cast<int32_t>(patch.size());
         },
         [&](ContainerState& s) {
           std::string& data = s["old.dat"];
           data.resize(std::max(data.size(), static_cast<size_t>(at) + patch.size()), '\0');
           data.replace(static_cast<size_t>(at), patch.size(), patch);
         }}});
}

// A new file of whole pages written in pieces that follow each other (they
// wait in memory as one run), read back halfway (which writes the run).
TEST_P(ContainerSweepTest, AppendWholePages) {
  constexpr int32_t Piece = 4 * kContainerPage;
  const std::string data = qlntest::Pattern(8 * Piece, 5);
  std::vector<ContainerCall> calls{{[](TvlCompoundFile& cf, int32_t& h) { return (h = cf.CreateFile("new.dat")) >= 32; },
                                    [](ContainerState& s) { s["new.dat"] = ""; }}};
  for (int32_t k = 0; k < 8; ++k) {
    const int64_t at = int64_t{k} * Piece;
    calls.push_back({[&data, at](TvlCompoundFile& cf, int32_t& h) {
                       return cf.FileWrite(h, at, data.data() + at, Piece) == Piece;
                     },
                     [&data, at](ContainerState& s) { s["new.dat"] = data.substr(0, static_cast<size_t>(at + Piece)); }});
    if (k == 4)
      calls.push_back({[&data](TvlCompoundFile& cf, int32_t& h) {
                         std::string back(Piece, '\0');
                         return cf.FileRead(h, Piece, back.data(), Piece) == Piece &&
                                back == data.substr(Piece, Piece);
                       },
                       [](ContainerState&) {}});
  }
  Sweep(calls);
}

// Whole pages written over in pieces (moved to pages that were free or new,
// the old ones freed at the commit), read back halfway (which writes the
// pieces that wait), and a deletion that frees pages the same access must
// not take for the moved ones.
TEST_P(ContainerSweepTest, WriteWholePagesOver) {
  const std::string data = qlntest::Pattern(3 * kContainerPage, 6);
  auto writeAt = [&data](int64_t at, int32_t count) {
    return ContainerCall{[&data, at, count](TvlCompoundFile& cf, int32_t& h) {
                           return cf.FileWrite(h, at, data.data() + at, count) == count;
                         },
                         [&data, at, count](ContainerState& s) {
                           s["old.dat"].replace(static_cast<size_t>(at), static_cast<size_t>(count), data, at, count);
                         }};
  };
  Sweep({{[](TvlCompoundFile& cf, int32_t& h) { return (h = cf.OpenFile("old.dat", 0)) >= 32; },
          [](ContainerState&) {}},
         writeAt(kContainerPage, 2 * kContainerPage),
         {[&data](TvlCompoundFile& cf, int32_t& h) {
            std::string back(kContainerPage, '\0');
            return cf.FileRead(h, kContainerPage, back.data(), kContainerPage) == kContainerPage &&
                   back == data.substr(kContainerPage, kContainerPage);
          },
          [](ContainerState&) {}},
         {[](TvlCompoundFile& cf, int32_t&) { return cf.DeleteFile("keep.dat"); },
          [](ContainerState& s) { s.erase("keep.dat"); }},
         writeAt(0, kContainerPage)});
}

TEST_P(ContainerSweepTest, RenameFile) {
  Sweep({{[](TvlCompoundFile& cf, int32_t&) { return cf.RenameFile("old.dat", "renamed.dat"); },
         [](ContainerState& s) {
           s["renamed.dat"] = s["old.dat"];
           s.erase("old.dat");
         }}});
}

// The journal of a write access records the container's length to cut it
// back to after a crash; when the length cannot be learnt there is no write
// access, and the container stays as it was.
TEST_F(IoFaultSweepTest, ContainerWriteAccessNeedsTheFileLength) {
  const std::string path = dir.File("length.qlnd");
  TvlCompoundFile cf;
  cf.SetPageSize(kContainerPage);
  cf.SetFileName(path);
  cf.NewFile();
  cf.Open();
  const std::string before = Host("length.qlnd");
  api.Arm(qlntest::fcSize, 0, true);
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), vlFileSystem::TvlLockResult::Error);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  EXPECT_EQ(Host("length.qlnd"), before);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), vlFileSystem::TvlLockResult::Locked);
  const int32_t h = cf.CreateFile("after.dat");
  EXPECT_GE(h, 32);
  cf.CloseFile(h);
  cf.UnlockFile(0, 0, 0, true);
  cf.Close();
  EXPECT_EQ(ReadContainer(path), (ContainerState{{"after.dat", ""}}));
}

TEST_P(ContainerSweepTest, DeleteFile) {
  Sweep({{[](TvlCompoundFile& cf, int32_t&) { return cf.DeleteFile("old.dat"); },
         [](ContainerState& s) { s.erase("old.dat"); }}});
}

}  // namespace
