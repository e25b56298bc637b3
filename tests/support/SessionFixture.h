// A session on a fresh database of a test - owned by the test, or one of
// the session list as the engine interface makes them - and table files
// made for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TableRecords.h"
#include "TempDir.h"
#include "sessions/QlnResultSet.h"
#include "sessions/QlnSession.h"
#include "sessions/QlnSessionList.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace qlntest {

// One column of a table to make: name, type, size and specification.
struct TColumn {
  TColumn(std::string name, int16_t type = QlnDataFile::ctString, int32_t size = 10, std::string spec = "",  // NOLINT
          uint16_t flags = 0)
      : Name(std::move(name)), Type(type), Size(size), Spec(std::move(spec)), Flags(flags) {}
  std::string Name;
  int16_t Type;
  int32_t Size;
  std::string Spec;
  uint16_t Flags;
};

// Makes the table file name (level 3; in a directory database in its
// directory) with the columns and password through the session's services;
// an auto-increment column's specification is the ID index definition, as
// the session takes it. 0 or the first failing code.
inline int16_t MakeTable(QlnSession::TQlnSession& session, const std::string& name,
                         const std::vector<TColumn>& columns = {{"Name"}}, const std::string& password = "") {
  QlnRelation::TQlnRelation r(session.Services.get());
  r.DataFile->SetFileName(session.GetIsSingleFile() ? name : session.Location() + "/" + name);
  r.DataFile->Level = 3;
  for (const TColumn& c : columns)
    if (int16_t e = r.DataFile->AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Spec); e != 0) return e;
  for (const TColumn& c : columns)
    if (int16_t e = c.Type == QlnDataFile::ctAutoInc ? SetIdIndex(r, c.Spec) : 0; e != 0) return e;
  r.DataFile->Password = QlnString::Str10(password);
  return r.NewFile();
}

// Every file of a directory with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadHostFile(entry.path().string());
  return files;
}

// The plan of rs: relation idx of session alone.
inline void PlanOfOneTable(QlnResultSet::TQlnResultSet& rs, QlnSession::TQlnSession& session,
                           QlnServices::TQlnRltnIdx idx) {
  auto plan = std::make_unique<QlnQueryPlan::TQlnQueryExecutionPlan>(&session);
  plan->BeginBuild();
  plan->AddRelation(idx);
  plan->EndBuild();
  rs.SetQueryExecutionPlan(std::move(plan));
}

// Opens session on location (a directory, or a container file) under
// handle: the result of its Open.
inline int16_t OpenSession(QlnSession::TQlnSession& session, const std::string& location, int16_t handle = 1) {
  session.SetLocation(location);
  return session.Open(handle);
}

// A session of the session list, the way the engine interface makes them,
// for tests of code that names its session by handle. Open makes it and
// opens it on a location; it leaves the list when the object goes away, so
// it is declared after the directory it is opened on.
class SessionInList {
 public:
  SessionInList() = default;
  ~SessionInList() {
    if (handle > 0) QlnSession::Sessions->DeleteSession(handle);
  }
  SessionInList(const SessionInList&) = delete;
  SessionInList& operator=(const SessionInList&) = delete;

  // A test failure when the list gives no handle or the session does not
  // open on location.
  void Open(const std::string& location) {
    handle = QlnSession::Sessions->CreateNewSession();
    ASSERT_GT(handle, 0);
    session = QlnSession::GetSession(handle);
    ASSERT_EQ(OpenSession(*session, location, handle), 0);
  }

  int16_t handle = 0;
  QlnSession::TQlnSession* session = nullptr;
};

// A test's own session, open under handle on a fresh directory database.
class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(int16_t handle = 1) { EXPECT_EQ(OpenSession(session, dir.Path(), handle), 0); }
  QlnServices::TQlnServices& Services() { return *session.Services; }
  int16_t Open(const std::string& name, const std::string& password = "", uint16_t mode = 0x0F) {
    return session.OpenRelation(name, password, 0, mode, false, true);
  }

  TempDir dir;
  QlnSession::TQlnSession session;
};

}  // namespace qlntest
