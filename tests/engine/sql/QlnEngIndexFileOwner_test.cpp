// Index files of all tables of a database lie side by side in its
// directory or single-file database: a new index may not take the file that
// another table lists, whatever case its name is written in (CREATE INDEX
// refuses it with last error 22 naming the file and that table, and the
// other table's index stays whole); a file no table lists, as a failed
// build may leave, is free. QlnRltnGetIndexFileOwner answers the same
// question for the index dialog.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "TempDir.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"
#include "tables/QlnRelation.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;

class IndexFileOwner : public ::testing::TestWithParam<DbKind> {
 protected:
  // people (Id, Name) with its index byid over Name, and other (Id).
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    const std::vector<TQlnFieldSpec> peopleFields = {qlntest::FieldSpec("Id", QlnDataFile::ctInteger),
                                                     qlntest::FieldSpec("Name", QlnDataFile::ctString, 20)};
    const std::vector<TQlnFieldSpec> otherFields = {qlntest::FieldSpec("Id", QlnDataFile::ctInteger)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "people", nullptr, nullptr, 0, 3, 2, peopleFields.data(), 0), 0);
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "other", nullptr, nullptr, 0, 3, 1, otherFields.data(), 0), 0);
    people = QlnSessOpenRelation(db->hdl, "people", nullptr, 0, 0x0F, 0);
    other = QlnSessOpenRelation(db->hdl, "other", nullptr, 0, 0x0F, 0);
    ASSERT_GT(people, 0) << db->LastError();
    ASSERT_GT(other, 0) << db->LastError();
    for (const char* sql : {"INSERT INTO people VALUES (1, 'Cid')", "INSERT INTO people VALUES (2, 'Ann')",
                            "INSERT INTO people VALUES (3, 'Bob')", "INSERT INTO other VALUES (7)",
                            "INSERT INTO other VALUES (5)", "CREATE INDEX byid ON people (Name)"})
      ASSERT_EQ(db->Exec(sql), 0) << sql << ": " << db->LastError();
  }
  void TearDown() override { db.reset(); }

  // A file of the database with bytes, written past the engine's tables.
  void PutFile(const std::string& name, const std::string& bytes) {
    QlnDataFile::TQlnDataFile& file = *QlnRelation::DF->GetRelation(people)->DataFile;
    vlFileSystem::TvlFileSystem& fs = *file.FileSystem;
    const int32_t handle = fs.CreateFile(file.Directory + name);
    ASSERT_GE(handle, 0) << name;
    EXPECT_EQ(fs.FileWrite(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    fs.CloseFile(handle);
  }

  // The values of column in the order of index, through a table cursor of
  // relation rel.
  static std::vector<std::string> InIndexOrder(int16_t rel, const char* index, const char* column) {
    const int16_t table = QlnTableCreate(rel);
    if (table <= 0) return {"no cursor " + std::to_string(table)};
    std::vector<std::string> values;
    if (const int16_t set = QlnTableSetIndex(table, index); set != 0) {
      values.push_back("no index " + std::to_string(set));
    } else if (QlnTableFirst(table) == 1) {
      do {
        char text[32] = {};
        EXPECT_EQ(QlnTableGetStr(table, column, text, sizeof text), 0);
        values.emplace_back(text);
      } while (QlnTableMoveBy(table, 1) == 0 && values.size() < 100);
    }
    EXPECT_EQ(QlnTableDelete(table), 0);
    return values;
  }

  // The answer of CREATE INDEX sql, with the last error it left.
  struct TAnswer {
    int16_t code;
    int16_t error;
    std::string text;
  };
  TAnswer Create(const std::string& sql) {
    const int16_t code = db->Exec(sql);
    const auto [error, text] = stmttest::LastErrorOf(db->hdl);
    return {code, error, text};
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  int16_t people = 0;
  int16_t other = 0;
};

TEST_P(IndexFileOwner, CreateIndexRefusesTheIndexFileOfAnotherTable) {
  for (const char* sql : {"CREATE INDEX byid ON other (Id)", "CREATE INDEX BYID ON other (Id)",
                          "CREATE INDEX ById ON other (Id)"}) {
    const TAnswer answer = Create(sql);
    EXPECT_EQ(answer.code, QlnCode::InvalidIndexDefinition) << sql << ": " << answer.text;
    EXPECT_EQ(answer.error, -QlnErr::IndexAlreadyExists) << sql;
    EXPECT_EQ(answer.text.rfind("Index file already exists: \"", 0), 0u) << sql << ": " << answer.text;
    EXPECT_NE(answer.text.find(".ind\" belongs to table \"people.dat\""), std::string::npos)
        << sql << ": " << answer.text;
  }
  // The other table took nothing; people's index is whole, also for a
  // session that opens it afresh.
  char names[256] = {};
  EXPECT_EQ(QlnRltnGetIndexNames(other, names, 255), 0);
  EXPECT_STREQ(names, "");
  EXPECT_EQ(InIndexOrder(people, "byid.ind", "Name"), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(QlnRltnClose(people), 0);
  EXPECT_EQ(QlnRltnClose(other), 0);
  db.reset();
  StmtSession fresh(dir, GetParam(), true);
  const int16_t reopened = QlnSessOpenRelation(fresh.hdl, "people", nullptr, 0, 0x0F, 0);
  ASSERT_GT(reopened, 0) << fresh.LastError();
  EXPECT_EQ(InIndexOrder(reopened, "byid.ind", "Name"), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(fresh.Exec("CREATE INDEX otherid ON other (Id)"), 0) << fresh.LastError();
}

// The table's own index is refused as existing (no other table named); once
// dropped its file is free for any table, and then belongs to that one.
TEST_P(IndexFileOwner, AnIndexFileIsFreeAgainOnceItsTableDropsIt) {
  TAnswer answer = Create("CREATE INDEX byid ON people (Id)");
  EXPECT_EQ(answer.code, QlnCode::InvalidIndexDefinition);
  EXPECT_EQ(answer.error, -QlnErr::IndexAlreadyExists);
  EXPECT_EQ(answer.text, "Index file already exists");
  ASSERT_EQ(db->Exec("DROP INDEX people.byid"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX byid ON other (Id)"), 0) << db->LastError();
  EXPECT_EQ(InIndexOrder(other, "byid.ind", "Id"), (std::vector<std::string>{"5", "7"}));
  answer = Create("CREATE INDEX byid ON people (Name)");
  EXPECT_EQ(answer.code, QlnCode::InvalidIndexDefinition);
  EXPECT_EQ(answer.text, "Index file already exists: \"byid.ind\" belongs to table \"other.dat\"");
  ASSERT_EQ(db->Exec("DROP INDEX other.byid"), 0) << db->LastError();
  ASSERT_EQ(db->Exec("CREATE INDEX byid ON people (Name)"), 0) << db->LastError();
  EXPECT_EQ(InIndexOrder(people, "byid.ind", "Name"), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
}

// A file that no table lists is taken and built over; where a table of the
// database cannot be read, a file that exists may be its, and is refused.
TEST_P(IndexFileOwner, AFileNoTableListsIsTakenOneAnUnreadableTableMayListIsNot) {
  PutFile("leftover.ind", std::string(300, 'x'));
  ASSERT_EQ(db->Exec("CREATE INDEX leftover ON other (Id)"), 0) << db->LastError();
  EXPECT_EQ(InIndexOrder(other, "leftover.ind", "Id"), (std::vector<std::string>{"5", "7"}));
  PutFile("broken.dat", "xy");
  PutFile("stray.ind", std::string(300, 'x'));
  const TAnswer answer = Create("CREATE INDEX stray ON other (Id)");
  EXPECT_EQ(answer.code, QlnCode::InvalidIndexDefinition);
  EXPECT_EQ(answer.text,
            "Index file already exists: \"stray.ind\" may belong to table \"broken.dat\", which cannot be read");
  ASSERT_EQ(db->Exec("CREATE INDEX fresh ON other (Id)"), 0) << db->LastError() << ": no file, nothing to ask";
}

TEST_P(IndexFileOwner, TheCallNamesTheTableThatHasTheFile) {
  PutFile("leftover.ind", "x");
  struct Case {
    const char* table;
    const char* name;
    int16_t answer;
    const char* owner;
  };
  for (const Case& c : {Case{"people", "byid", 1, ""}, Case{"people", "BYID.IND", 1, ""},
                        Case{"other", "byid", 2, "people.dat"}, Case{"other", "ById.ind", 2, "people.dat"},
                        Case{"other", "byid.", 2, "people.dat"}, Case{"other", "free", 0, ""},
                        Case{"people", "other", 0, ""}, Case{"other", "leftover", 0, ""}, Case{"other", "a\\b", -18, ""},
                        Case{"other", "../byid", -18, ""}, Case{"other", "", -18, ""}, Case{"other", nullptr, -18, ""}}) {
    const std::string label = std::string(c.table) + " " + (c.name != nullptr ? c.name : "<null>");
    char owner[64] = "stale";
    EXPECT_EQ(QlnRltnGetIndexFileOwner(std::string(c.table) == "people" ? people : other, c.name, owner, 63), c.answer)
        << label;
    EXPECT_STREQ(owner, c.owner) << label;
  }
  char owner[4] = "abc";
  EXPECT_EQ(QlnRltnGetIndexFileOwner(other, "byid", owner, 3), 2);
  EXPECT_STREQ(owner, "peo") << "cut to the buffer";
  EXPECT_EQ(QlnRltnGetIndexFileOwner(other, "byid", nullptr, 0), 2);
  PutFile("broken.dat", "xy");
  EXPECT_EQ(QlnRltnGetIndexFileOwner(other, "leftover", owner, 3), 3);
  EXPECT_EQ(QlnRltnGetIndexFileOwner(other, "free", owner, 3), 0) << "no file: no table is read";
}

// The owner is found from its file's header: with the owning table closed
// in this process, and again while another session of this process holds it
// open shared.
TEST_P(IndexFileOwner, AClosedTableIsAskedThroughItsFile) {
  ASSERT_EQ(QlnRltnClose(people), 0);
  char owner[64] = {};
  EXPECT_EQ(QlnRltnGetIndexFileOwner(other, "byid", owner, 63), 2);
  EXPECT_STREQ(owner, "people.dat");
  TAnswer answer = Create("CREATE INDEX byid ON other (Id)");
  EXPECT_EQ(answer.text, "Index file already exists: \"byid.ind\" belongs to table \"people.dat\"");
  StmtSession second(dir, GetParam(), true);
  const int16_t held = QlnSessOpenRelation(second.hdl, "people", nullptr, 0, 0x0F, 0);
  ASSERT_GT(held, 0) << second.LastError();
  answer = Create("CREATE INDEX BYID ON other (Id)");
  EXPECT_EQ(answer.text, "Index file already exists: \"BYID.ind\" belongs to table \"people.dat\"");
  EXPECT_EQ(QlnRltnClose(held), 0);
}

INSTANTIATE_TEST_SUITE_P(Db, IndexFileOwner, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
