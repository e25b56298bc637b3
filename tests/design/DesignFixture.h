// Support of the design dialogs' tests: the scripted dialog service, a
// temporary directory, and databases of both kinds with tables made through
// the engine interface (a password where asked).
#pragma once

#include "DbKind.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "GuiTest.h"
#include "QlnDatabase.h"
#include "TempDir.h"
#include "platform/vlShared.h"

namespace designtest {

using qlntest::DbKind;

inline std::string KindName(const testing::TestParamInfo<DbKind>& info) {
  return info.param == DbKind::Directory ? "Directory" : "Container";
}

class DesignTest : public qlntest::GuiTest {
 protected:
  qlntest::TempDir dir;
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};

  // A connected database component named name of kind at a new location
  // in the temporary directory, with the tables given (one integer column
  // each; password for all of them when not empty).
  std::unique_ptr<QlnDataSet::TQlnDatabase> MakeDatabase(const std::string& name, DbKind kind,
                                                          const std::vector<std::string>& tables,
                                                          const char* password = "") {
    auto db = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db->SetDatabaseName(name);
    db->SetDatabaseType(kind == DbKind::Directory ? QlnDataSet::TQlnDatabaseType::dbtDirectory
                                                  : QlnDataSet::TQlnDatabaseType::dbtSingleFile);
    db->SetLocation(kind == DbKind::Directory ? dir.File(name) : dir.File(name + ".qlnd"));
    db->CreateDatabase();
    db->Open();
    for (const std::string& table : tables) {
      const TQlnFieldSpec column = qlntest::CField("ID", QLN_FT_INTEGER, 0);
      const std::string tableDir = db->GetTableDirectory();
      const std::string file = tableDir.empty() ? table : vlUtils::IncludeTrailingPathDelimiter(tableDir) + table;
      EXPECT_EQ(QlnSessCreateRelation(db->SessionHandle(), file.c_str(), "", password, 0, 3, 1, &column, 0), 0)
          << table;
    }
    return db;
  }
};

using qlntest::Script;

}  // namespace designtest
