// Operations that make or rename table files look first whether a file of
// a name is there. A look that fails (a listing that cannot be read) is
// not taken for an absent file: the operation fails with the session's
// last error set and every file stays as it was, or (a rename) it is done
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinErrors.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;
using vlFileSystem::TvlFileState;

// The files of a directory by name, each with its size.
std::vector<std::string> HostFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string() + ":" +
                    (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")));
  std::sort(files.begin(), files.end());
  return files;
}

class ExistenceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, DbKind::Directory);
    MakeTable("t", "kept", std::string(900, 'k'));
    MakeTable("s", "moved", std::string(700, 'm'));
  }

  // Table name with a memo column and one record.
  void MakeTable(const std::string& name, const std::string& value, const std::string& note) {
    const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                               qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, name.c_str(), nullptr, nullptr, 0, 3, 2, fields.data(), 0), 0)
        << db->LastError();
    const int16_t rel = QlnSessOpenRelation(db->hdl, name.c_str(), nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    const int16_t table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", value.c_str()), 0);
    ASSERT_EQ(QlnTableInitPutMemo(table, "Note"), 0);
    ASSERT_EQ(QlnTablePutMemoBlock(table, note.data(), static_cast<int32_t>(note.size())), 0);
    ASSERT_EQ(QlnTableDonePutMemo(table), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    ASSERT_EQ(QlnTableDelete(table), 0);
    ASSERT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
  }

  // The record of table name as "value|note", "" when it cannot be read.
  std::string Record(const std::string& name) {
    const int16_t rel = QlnSessOpenRelation(db->hdl, name.c_str(), nullptr, 0, 0x0F, 0);
    if (rel <= 0) return "";
    std::string record;
    const int16_t table = QlnTableCreate(rel);
    if (table > 0 && QlnTableFirst(table) == 1) {
      char value[64] = {};
      EXPECT_EQ(QlnTableGetStr(table, "Name", value, sizeof value), 0);
      std::string note(static_cast<size_t>(std::max(QlnTableInitGetMemo(table, "Note"), 0)), '\0');
      if (!note.empty()) {
        EXPECT_EQ(QlnTableGetMemoBlock(table, note.data(), static_cast<int32_t>(note.size())),
                  static_cast<int32_t>(note.size()));
        EXPECT_EQ(QlnTableDoneGetMemo(table), 0);
      }
      record = std::string(value) + "|" + note;
    }
    if (table > 0) {
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
    EXPECT_EQ(QlnSessCloseAllRelations(db->hdl), 0);
    return record;
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  const std::string kept = "kept|" + std::string(900, 'k');
  const std::string moved = "moved|" + std::string(700, 'm');
};

TEST_F(ExistenceFaults, FileStateTellsAFailedLookFromAnAbsentFile) {
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  std::filesystem::create_directory(dir.File("sub.dat"));
  const struct {
    std::string name;
    TvlFileState state;
  } cases[] = {{"t.dat", TvlFileState::Present},
               {"none.dat", TvlFileState::Absent},
               {"sub.dat", TvlFileState::Absent},
               {"nodir/t.dat", TvlFileState::Absent}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs.FileState(c.name), c.state);
    EXPECT_EQ(fs.FileExists(c.name), c.state == TvlFileState::Present);
  }
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  api.Arm(qlntest::fcFind, 0, true);
  EXPECT_EQ(fs.FileState("t.dat"), TvlFileState::Failed);
  EXPECT_EQ(fs.GetLastError(), static_cast<int32_t>(win::ERROR_READ_FAULT));
  EXPECT_EQ(fs.FileState("none.dat"), TvlFileState::Failed);
  EXPECT_FALSE(fs.FileExists("t.dat"));
  api.Disarm();
}

// Creating a table over one that a failed look did not see would replace
// it: each look of the creation failing in turn fails it, with the
// existing table whole.
TEST_F(ExistenceFaults, ATableIsNotCreatedOverOneThatMayBeThere) {
  const std::vector<std::string> files = HostFiles(dir.Path());
  const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Other", QlnDataFile::ctInteger)};
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcFind, false, [&](qlntest::FaultStep& step) {
    step.Arm();
    const int16_t r = QlnSessCreateRelation(db->hdl, "t", nullptr, nullptr, 0, 3, 1, fields.data(), 0);
    step.Disarm();
    EXPECT_LT(r, 0);
    const std::string error = db->LastError();
    EXPECT_NE(error, "0 ");
    if (r == -QlnErr::ReadError || r == -QlnErr::TableFileAlreadyExists) {
      EXPECT_NE(error.find("t.dat"), std::string::npos) << error;
    }
    EXPECT_EQ(HostFiles(dir.Path()), files);
    EXPECT_EQ(Record("t"), kept);
  });
  EXPECT_GT(faults, 0);
}

// A rename looks for the target and for each file of the table: whichever
// look fails, it is done with every file or not at all, and answers 0
// only when done (a table renamed whole that cannot be opened again under
// its new name answers that failure).
TEST_F(ExistenceFaults, ARenameIsDoneWholeOrNotAtAll) {
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int failed = 0;
  std::string from = "s", to = "u";
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcFind, false, [&](qlntest::FaultStep& step) {
    const std::vector<std::string> files = HostFiles(dir.Path());
    step.Arm();
    const int16_t r = QlnRenameDatFile(db->hdl, from.c_str(), to.c_str(), nullptr, 0);
    step.Disarm();
    if (r != 0) {
      ++failed;
      EXPECT_NE(db->LastError(), "0 ");
    }
    if (HostFiles(dir.Path()) == files) {
      EXPECT_NE(r, 0);
      EXPECT_EQ(Record(from), moved);
    } else {
      // Every file of the table under the new name, none under the old.
      std::vector<std::string> renamed;
      for (const std::string& file : files)
        renamed.push_back(file.rfind(from + ".", 0) == 0 ? to + file.substr(from.size()) : file);
      std::sort(renamed.begin(), renamed.end());
      EXPECT_EQ(HostFiles(dir.Path()), renamed) << r;
      EXPECT_EQ(Record(to), moved);
      std::swap(from, to);
    }
    EXPECT_EQ(Record("t"), kept);
  });
  EXPECT_GT(faults, 0);
  EXPECT_GT(failed, 0);
}

TEST_F(ExistenceFaults, ARenameOverATableThatMayBeThereIsRefused) {
  const std::vector<std::string> files = HostFiles(dir.Path());
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcFind, false, [&](qlntest::FaultStep& step) {
    step.Arm();
    const int16_t r = QlnRenameDatFile(db->hdl, "s", "t", nullptr, 0);
    step.Disarm();
    EXPECT_LT(r, 0);
    EXPECT_NE(db->LastError(), "0 ");
    EXPECT_EQ(HostFiles(dir.Path()), files);
    EXPECT_EQ(Record("t"), kept);
    EXPECT_EQ(Record("s"), moved);
  });
  EXPECT_GT(faults, 0);
}

}  // namespace
