// The keyed table that the multi-process table tests share: t.dat with
// Name string[16] (the ID index "t.id"), Tag string[16] and Id
// auto-increment, in a directory database or in the container db.qlnd of
// a scratch directory; sessions of the test process on it and children
// (qln_child's table commands) that have it open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "tables/QlnRelation.h"

namespace qlntest {

class SharedTableFixture : public testing::Test {
 protected:
  bool InContainer() const { return container_; }
  std::string TableName() const { return InContainer() ? "t.dat" : dir.File("t.dat"); }

  // A session of the test process on the database.
  std::unique_ptr<QlnServices::TQlnServices> Session(bool create = false) {
    auto services = std::make_unique<QlnServices::TQlnServices>(1);
    if (InContainer()) UseContainer(*services, dir.Path(), dir.File("db.qlnd"), create, 1, "PARENT");
    else UseDirectory(*services, dir.Path(), 1, "PARENT");
    return services;
  }
  // Creates the database and the table in it.
  void CreateTable() {
    auto services = Session(true);
    QlnRelation::TQlnRelation maker(services.get());
    maker.DataFile->SetFileName(TableName());
    maker.DataFile->Level = 3;
    ASSERT_EQ(maker.DataFile->AddColumn("Name", QlnDataFile::ctString, 16, 0, ""), 0);
    ASSERT_EQ(maker.DataFile->AddColumn("Tag", QlnDataFile::ctString, 16, 0, ""), 0);
    ASSERT_EQ(maker.DataFile->AddColumn("Id", QlnDataFile::ctAutoInc, 1, 0, "Name"), 0);
    ASSERT_EQ(SetIdIndex(maker, "Name"), 0);
    ASSERT_EQ(maker.NewFile(), 0);
  }
  // CreateTable, then a second index, "bytag" on Tag.
  void CreateTableWithTagIndex() {
    CreateTable();
    if (testing::Test::HasFatalFailure()) return;
    auto services = Session();
    auto r = Open(*services);
    if (testing::Test::HasFailure()) return;
    ASSERT_EQ(r->CreateIndex("Tag", "bytag", false, nullptr), 0);
    ASSERT_EQ(r->Close(), 0);
  }
  // The table opened for writing, shared, in a session of the test process.
  std::unique_ptr<QlnRelation::TQlnRelation> Open(QlnServices::TQlnServices& services) {
    auto r = std::make_unique<QlnRelation::TQlnRelation>(&services);
    r->DataFile->SetFileName(TableName());
    r->OpenMode = 0x0F;
    EXPECT_EQ(r->Open(), 0);
    return r;
  }
  // A child process with a session on the database (session id) and the
  // table open.
  std::unique_ptr<ChildProcess> Child(uint32_t id) {
    auto child = std::make_unique<ChildProcess>();
    std::string session = "tbl-session " + dir.Path() + " " + std::to_string(id) + " CHILD" + std::to_string(id);
    if (InContainer()) session += " " + dir.File("db.qlnd");
    EXPECT_EQ(child->Command(session), "ok");
    EXPECT_EQ(child->Command("tbl-open " + TableName() + " f"), "ok");
    return child;
  }

  TempDir dir;
  bool container_ = false;
};

}  // namespace qlntest
