// Processes that open and close one table at the same moment, over and
// over: each child (qln_child's "tbl-open-loop") waits for a start file,
// then opens and closes the table a number of times, and every open must
// succeed or wait, never fail. The table's lock files are created by the
// first process to log in and deleted by the last one to leave, so that
// openings race with the deletion and creation of the lock files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TableRecords.h"
#include "TempDir.h"

namespace qlntest {

// processes children on the table (its name as the children give it) of
// the database in dir (container: its file, else empty); each opens and
// closes it rounds times, all starting at one moment.
inline void OpenAtOnce(const TempDir& dir, const std::string& table, const std::string& container, int processes,
                       int rounds) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  const std::string go = dir.File("go");
  for (int i = 0; i < processes; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    std::string session = "tbl-session " + dir.Path() + " " + std::to_string(10 + i) + " OPEN" + std::to_string(i);
    if (!container.empty()) session += " " + container;
    ASSERT_EQ(children.back()->Command(session), "ok");
  }
  for (auto& child : children)
    child->Send("tbl-open-loop " + table + " f " + std::to_string(rounds) + " " + go);
  WriteHostFile(go, "");
  for (size_t i = 0; i < children.size(); ++i)
    EXPECT_EQ(children[i]->Reply("tbl-open-loop", 600000), "ok") << "process " << i;
}

}  // namespace qlntest
