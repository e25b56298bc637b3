// A database named by a relative path means the same database as its
// absolute name, in every call that takes it: opening the session, making,
// indexing, filling and reading tables through SQL, preparing a statement
// against a directory and making a table through the interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "PathPlaces.h"
#include "ScopedCurrentDirectory.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

namespace fs = std::filesystem;
using stmttest::Row;

using qlntest::PathPlace;

const PathPlace kPlaces[] = {
    {"RelativeDirectory", "db", "work/here/db", false},
    {"DotDirectory", "./db", "work/here/db", false},
    {"UpAndDownDirectory", "../x/db", "work/x/db", false},
    {"AbsoluteDirectory", "@/db", "work/here/db", false},
    {"DirectoryOutsideCurrent", "%/db", "outside/db", false},
    {"RelativeFileWithDirectory", "sub/a.qlnd", "work/here/sub/a.qlnd", true},
    {"RelativeFile", "a.qlnd", "work/here/a.qlnd", true},
    {"FileOutsideCurrent", "%/a.qlnd", "outside/a.qlnd", true},
};

class RelativePaths : public ::testing::TestWithParam<PathPlace> {
 protected:
  void SetUp() override {
    qlntest::MakePathLayout(root_);
    const PathPlace& place = GetParam();
    location_ = qlntest::PlaceLocation(place, root_);
    where_ = root_.File(place.where);
    if (place.singleFile) {
      ASSERT_EQ(QlnCreateDatabaseFile(where_.c_str(), 4096), 0);
    } else {
      fs::create_directories(where_);
    }
  }

  // Runs sql on the session, prepared against directory: the first failure
  // with the session's last error, else "".
  std::string Exec(int16_t session, const std::string& sql, const std::string& directory) {
    const int16_t s = QlnSessCreateStatement(session);
    int16_t r = QlnStmtSetSQLText(s, stmttest::Wide(sql).data());
    if (r == 0) r = QlnStmtPrepare(s, directory.c_str());
    if (r == 0) r = QlnStmtExecute(s, 0);
    if (r > 0) r = QlnTableDelete(r);
    EXPECT_EQ(QlnStmtDelete(s), 0);
    if (r == 0) return "";
    return sql + ": " + std::to_string(r) + " " + stmttest::LastErrorOf(session).second;
  }

  std::vector<Row> Select(int16_t session, const std::string& directory, bool live) {
    const int16_t s = QlnSessCreateStatement(session);
    EXPECT_EQ(QlnStmtSetSQLText(s, stmttest::Wide("SELECT Id, Name FROM t ORDER BY Id").data()), 0);
    std::vector<Row> rows;
    EXPECT_EQ(QlnStmtPrepare(s, directory.c_str()), 0) << directory << ": " << stmttest::LastErrorOf(session).second;
    const int16_t table = QlnStmtExecute(s, live ? 1 : 0);
    EXPECT_GT(table, 0) << directory << ": " << stmttest::LastErrorOf(session).second;
    if (table > 0) {
      rows = stmttest::ReadRows(table);
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
    EXPECT_EQ(QlnStmtDelete(s), 0);
    return rows;
  }

  qlntest::TempDir root_;
  std::string location_;
  std::string where_;
};

TEST_P(RelativePaths, EveryCallFindsTheSameDatabase) {
  const PathPlace& place = GetParam();
  qlntest::ScopedCurrentDirectory cwd(root_.File("work/here"));
  const int16_t session = QlnCreateSession();
  ASSERT_GT(session, 0);
  ASSERT_EQ(QlnSessOpen(session, location_.c_str(), 0), 0);
  EXPECT_EQ(QlnSessIsSingleFile(session), place.singleFile ? 1 : 0);

  EXPECT_EQ(Exec(session, "CREATE TABLE t (Id INTEGER, Name VARCHAR(10))", ""), "");
  EXPECT_EQ(Exec(session, "CREATE INDEX byname ON t (Name)", ""), "");
  EXPECT_EQ(Exec(session, "INSERT INTO t (Id, Name) VALUES (1, 'one')", ""), "");
  // A statement prepared against the database's directory as the caller
  // names it (the directory is no part of a single-file database's names).
  EXPECT_EQ(Exec(session, "INSERT INTO t (Id, Name) VALUES (2, 'two')", location_), "");
  const std::vector<Row> rows = {{"1", "one"}, {"2", "two"}};
  for (const bool live : {false, true}) {
    EXPECT_EQ(Select(session, "", live), rows) << "live " << live;
    EXPECT_EQ(Select(session, location_, live), rows) << "live " << live;
  }
  if (!place.singleFile) {
    EXPECT_EQ(Select(session, where_, false), rows);
    EXPECT_TRUE(fs::exists(where_ + "/t.dat"));
    EXPECT_FALSE(fs::exists(where_ + "/db")) << "a second resolution made a directory inside the database";
  }

  // Tables made through the interface: a bare name, and in a directory
  // database its absolute path.
  const TQlnFieldSpec fields[] = {qlntest::CField("Id", QLN_FT_INTEGER, 4)};
  EXPECT_EQ(QlnSessCreateRelation(session, "u", "", "", 0, 3, 1, fields, 0), 0)
      << stmttest::LastErrorOf(session).second;
  if (!place.singleFile) {
    const std::string absolute = where_ + "/v";
    EXPECT_EQ(QlnSessCreateRelation(session, absolute.c_str(), "", "", 0, 3, 1, fields, 0), 0)
        << stmttest::LastErrorOf(session).second;
    EXPECT_TRUE(fs::exists(where_ + "/u.dat"));
    EXPECT_TRUE(fs::exists(where_ + "/v.dat"));
    // A name that leads out of the database stays refused.
    const std::string outside = root_.File("escaped");
    EXPECT_LT(QlnSessCreateRelation(session, outside.c_str(), "", "", 0, 3, 1, fields, 0), 0);
    EXPECT_LT(QlnSessCreateRelation(session, "../escaped", "", "", 0, 3, 1, fields, 0), 0);
    EXPECT_FALSE(fs::exists(root_.File("escaped.dat")));
  }
  EXPECT_EQ(QlnSessDelete(session), 0);

  // Whatever the current directory is afterwards, the database is the one
  // its name meant when it was opened: read again from elsewhere by its
  // absolute name.
  qlntest::ScopedCurrentDirectory elsewhere(root_.Path());
  const int16_t again = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(again, where_.c_str(), 0), 0);
  EXPECT_EQ(Select(again, "", false), rows);
  EXPECT_EQ(QlnSessDelete(again), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, RelativePaths, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PathPlace>& info) { return std::string(info.param.name); });

}  // namespace
