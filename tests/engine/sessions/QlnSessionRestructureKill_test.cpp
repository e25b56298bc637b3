// A restructuring process killed at random moments (real processes): the
// table opens afterwards with the old or the new structure, whole, and a
// reader meanwhile sees one of them. The long version: restructure_stress.
// A restructure of a table with relation tables killed while it builds or
// moves them leaves them all old or all new with the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "EmptyContainer.h"
#include "RestructureKillRound.h"
#include "RestructureRounds.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "foundation/QlnFile.h"

namespace {

TEST(RestructureKill, AKilledRestructureLeavesTheOldOrTheNewTable) {
  qlntest::restructure::KillFigures figures;
  qlntest::restructure::RunKillRounds(5, 400, 20261215, figures);
  for (const std::string& problem : figures.problems) ADD_FAILURE() << problem;
  RecordProperty("MidOperation", figures.midOperation);
  RecordProperty("NewStructure", figures.newStructure);
  EXPECT_EQ(figures.rounds, 5);
  EXPECT_EQ(figures.kills, 4);
  // The kills came while the restructure ran.
  EXPECT_GE(figures.midOperation, 1);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A restructure of a table with a relation table, killed (real processes)
// while it builds its relation tables (one built, the next not yet: the
// journal not commited) or while it moves them into place (the journal
// commited, the table's files moved, the relation tables not yet): the
// kill is shown to have landed there by what the files hold before
// anything recovers them. The next open undoes or finishes the whole
// restructure: the table and its relation tables are all old or all new,
// and nothing temporary is left.
struct RelKill {
  bool container;
  const char* point;
};

using qlntest::ChildProcess;

class RestructureRelationKill : public ::testing::TestWithParam<RelKill> {};

TEST_P(RestructureRelationKill, TheTableAndItsRelationTablesAreAllOldOrAllNew) {
  const bool container = GetParam().container;
  const std::string point = GetParam().point;
  qlntest::TempDir dir;
  std::string location = dir.Path();
  if (container) {
    location = dir.File("db.qlnd");
    qlntest::MakeEmptyContainer(location);
  }
  {
    ChildProcess maker;
    ASSERT_EQ(maker.Command("rs-open " + location), "ok");
    ASSERT_EQ(maker.Command("rs-make-rel art 6 5"), "ok");
  }
  ChildProcess alter;
  ASSERT_EQ(alter.Command("rs-open " + location), "ok");
  const std::string held = dir.File("held");
  alter.Send("rs-alter-rel art 1 " + point + " " + held);
  const auto start = std::chrono::steady_clock::now();
  while (!fs::exists(held) && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(fs::exists(held)) << alter.Reply("rs-alter-rel", 1000);
  // Where the restructure stands, as the files show it.
  std::set<std::string> temporary;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().filename().string()[0] == '~') temporary.insert(entry.path().filename().string());
  // Beside a container the journal's name begins with the container's.
  const std::string journal = qlntest::ReadHostFile(dir.File(container ? "db.qlnd.art.rsj" : "art.rsj"));
  const bool commited = journal.size() >= 7 && journal.substr(journal.size() - 7) == "commit\n";
  alter.Kill();
  if (point == "build") {
    EXPECT_FALSE(commited) << journal;
    EXPECT_NE(journal.find(".rel\n"), std::string::npos) << journal;
    // The first relation table is built beside the old one.
    if (!container) {
      EXPECT_TRUE(std::any_of(temporary.begin(), temporary.end(), [](const std::string& n) {
        return QlnFile::TestExt(n, ".rel");
      })) << ::testing::PrintToString(temporary);
    }
  } else {
    EXPECT_TRUE(commited) << journal;
    // The table is in place, its relation tables are not.
    QlnSession::TQlnSession look;
    ASSERT_EQ(qlntest::OpenSession(look, location, 3), 0);
    vlFileSystem::TvlFileSystem& files = *look.Services->DataFileSystem;
    const std::string prefix = container ? "" : dir.Path() + "/";
    EXPECT_TRUE(files.FileExists(prefix + "Tags.rel"));
    EXPECT_FALSE(files.FileExists(prefix + "Labels.rel"));
    if (!container) {
      EXPECT_FALSE(std::any_of(temporary.begin(), temporary.end(), [](const std::string& n) {
        return QlnFile::TestExt(n, ".dat");
      })) << ::testing::PrintToString(temporary);
    }
    EXPECT_EQ(look.Close(), 0);
  }
  QlnSession::TQlnSession after;
  ASSERT_EQ(qlntest::OpenSession(after, location, 4), 0);
  int structure = -1;
  EXPECT_EQ(qlntest::restructure::CheckRelTables(after, "art", 6, 5, structure), "");
  EXPECT_EQ(structure, point == "build" ? 0 : 1);
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name[0] == '~' || QlnFile::TestExt(name, ".rsj")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Points, RestructureRelationKill,
                         ::testing::Values(RelKill{false, "build"}, RelKill{false, "move"}, RelKill{true, "build"},
                                           RelKill{true, "move"}),
                         [](const ::testing::TestParamInfo<RelKill>& info) {
                           return std::string(info.param.container ? "Container" : "Directory") +
                                  (std::string(info.param.point) == "build" ? "Building" : "Moving");
                         });

}  // namespace
