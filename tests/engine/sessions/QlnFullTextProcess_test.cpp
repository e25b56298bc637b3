// Full-text indexes between processes (qln_child's session commands): a
// search while another process builds finds the index outdated, never half
// written; a build killed part-way leaves tables that the next build
// rewrites and that are searched correctly afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FailingFileApi.h"
#include "FullTextFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

class FullTextProcess : public qlntest::FullTextTest {
 protected:
  void SetUp() override {
    OpenDatabase(false);
    AppendAll(qlntest::MakeCorpus(11, 120));
    ASSERT_EQ(Create(), 0);
    expectedLinks = links;
  }
  // A child with the database and its full-text tables open.
  std::unique_ptr<qlntest::ChildProcess> Child() {
    auto c = std::make_unique<qlntest::ChildProcess>();
    EXPECT_EQ(c->Command("sess-open " + dir.Path()), "ok");
    EXPECT_EQ(c->Command("sess-ft-tables"), "ok");
    return c;
  }
  void ExpectSearchesAsTheModel() {
    for (const char* word : {"alpha", "M\xFCller", "omega", "zeta"})
      EXPECT_EQ(Search(word), Expected(qlntest::Has(word))) << word;
    EXPECT_EQ(Search("bet*,-delta"), Expected([](const std::set<std::string>& s) {
                return qlntest::Matches("bet*")(s) && !qlntest::Has("delta")(s);
              }));
  }
  // The definition as the list file on disk has it.
  bool StoredAsBuilt() {
    QlnFTIndex::TFullTextIndexes stored;
    stored.LoadFullTextFile(*Docs().DataFile->FileSystem, Docs().DataFile->GetFileName());
    const QlnFTIndex::TFullTextIndex* d = stored.FindFullTextIndex("Words");
    return d != nullptr && d->Built;
  }

  int32_t expectedLinks = 0;
  // Waits for the locks of a killed process pass at once.
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

TEST_F(FullTextProcess, ASearchWhileAnotherProcessBuildsFindsTheIndexOutdated) {
  auto builder = Child();
  auto searcher = Child();
  const std::string count = "ok " + std::to_string(Expected(qlntest::Has("alpha")).size());
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), count);

  builder->Send("sess-ft-build 60 " + dir.File("go"));
  ASSERT_EQ(builder->Reply("sess-ft-build"), "ok stalled");
  // Half way through the records: the relation table was emptied and is
  // being filled again.
  EXPECT_FALSE(StoredAsBuilt());
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), "err -205");
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});

  qlntest::WriteHostFile(dir.File("go"), "");
  EXPECT_EQ(builder->Reply("sess-ft-build"), "ok " + std::to_string(expectedLinks));
  EXPECT_TRUE(StoredAsBuilt());
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), count);
  ExpectSearchesAsTheModel();
}

TEST_F(FullTextProcess, ABuildKilledPartWayIsBuiltAgain) {
  for (int32_t position : {1, 60, 119, 121}) {  // 121: the links are written, the keywords not
    auto builder = Child();
    builder->Send("sess-ft-build " + std::to_string(position) + " " + dir.File("never"));
    ASSERT_EQ(builder->Reply("sess-ft-build"), "ok stalled") << position;
    builder->Kill();
    // The kill landed inside the build: the list says so.
    EXPECT_FALSE(StoredAsBuilt()) << position;
    EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated}) << position;

    // Another process builds it again, and searches it.
    auto next = Child();
    EXPECT_EQ(next->Command("sess-ft-build 0 -"), "ok " + std::to_string(expectedLinks)) << position;
    EXPECT_EQ(next->Command("sess-ft-search alpha"),
              "ok " + std::to_string(Expected(qlntest::Has("alpha")).size()));
    next.reset();
    ExpectSearchesAsTheModel();
  }
  // And this process too, with its own definition.
  auto builder = Child();
  builder->Send("sess-ft-build 30 " + dir.File("never"));
  ASSERT_EQ(builder->Reply("sess-ft-build"), "ok stalled");
  builder->Kill();
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(links, expectedLinks);
  ExpectSearchesAsTheModel();
}

// Another process keeps the definitions' list it read only while the
// table shows no change: a deletion, a build, an append and the indexing
// of the appended record here are each seen at its next search there.
TEST_F(FullTextProcess, AnotherProcessSeesEachChangeOfTheDefinitions) {
  auto searcher = Child();
  auto alpha = [&] { return "ok " + std::to_string(Expected(qlntest::Has("alpha")).size()); };
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), alpha());
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), alpha());
  Delete(1);
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), "err -205");
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), alpha());
  qlntest::TDoc doc;
  doc.Title = "alpha";
  Append(doc);
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), "err -205");
  QlnFullTextBuild::TScanParams p;
  ASSERT_EQ(QlnFullTextBuild::CompileColumns(session, docs, "Title, Body", p.Columns), 0);
  const int32_t n = Docs().DataFile->RecCount;
  ASSERT_EQ(Docs().ReadRec(n), 0);
  Docs().DataFile->CurRecNo = n;
  ASSERT_EQ(QlnFullTextBuild::ScanRecNew(session, docs, rel, kw, p), 0);
  EXPECT_EQ(searcher->Command("sess-ft-search alpha"), alpha());
}

// A write that fails part-way through a build: the build answers an error
// (or, when the failure was absorbed, a whole index), gives back every
// lock (another process write-locks all three tables at once) and leaves
// no half-written index marked as built.
TEST_F(FullTextProcess, AFailedWriteReleasesTheLocks) {
  qlntest::FailingFileApi failing;
  win::ScopedFileApi use(&failing);
  auto other = Child();
  for (int64_t failAt : {0, 3, 40, 400, 4000}) {
    failing.Arm(qlntest::fcWrite, failAt);
    const int16_t r = Create();
    failing.Disarm();
    if (r != 0) {
      EXPECT_FALSE(StoredAsBuilt()) << failAt;
    }
    if (StoredAsBuilt()) ExpectSearchesAsTheModel();
    EXPECT_EQ(other->Command("sess-lock 14 1"), "ok") << failAt << " " << r;
    EXPECT_EQ(other->Command("sess-unlock 14 1"), "ok");
    ASSERT_EQ(Create(), 0) << failAt;
    ExpectSearchesAsTheModel();
  }
}

}  // namespace
