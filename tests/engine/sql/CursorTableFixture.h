// A session on a temporary directory database and a table cursor on one of
// its tables, for the tests of the export and import engines.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "SessionFixture.h"
#include "TempDir.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace qlntest {

class CursorTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(listed.Open(dir.Path()));
    handle = listed.handle;
    s = listed.session;
  }
  void TearDown() override { cursor.reset(); }
  QlnRelation::TQlnRelation& Rel() { return *QlnRelation::DF->GetRelation(rltn); }
  // Opens the table with every right.
  void OpenTable(const std::string& table) {
    rltn = s->OpenRelation(table, "", 0, 0x0F, false, true);
    ASSERT_GT(rltn, 0);
  }
  // A cursor on every column of the open table.
  void OpenCursor() {
    cursor = std::make_unique<QlnBrowser::TQlnBrowser>(0, s, QlnRelation::TRelationList::GetRltnIdx(rltn));
    tableHdl = cursor->RegisterHandle();
    ASSERT_GT(tableHdl, 0);
    ASSERT_EQ(cursor->CalcColumns("", "", {cursor->RltnIdx}), 0);
    ASSERT_EQ(cursor->Open(), 0);
  }

  TempDir dir;
  SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* s = nullptr;
  int16_t rltn = 0;
  std::unique_ptr<QlnBrowser::TQlnBrowser> cursor;
  int16_t tableHdl = 0;
};

}  // namespace qlntest
