// A database the components name by a relative path, or by a directory
// outside the current one, works as its absolute name does: a table is
// made, opened and filled, and a query reads it, whether the table names a
// database component or a directory of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "QlnDataSet.h"
#include "PathPlaces.h"
#include "QlnQuery.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using QlnDataSet::TQlnDataType;

// A place, through a database component (else the table's DatabaseName
// names the directory or file itself).
struct Place {
  qlntest::PathPlace place;
  bool component;
};

// GoogleTest finds this overload through the argument's namespace and prints the place's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const Place& p, std::ostream* out) { *out << p.place.name; }

// Each row gives the case name, the location handed to the components, the path under the test
// root where the data must end up, whether it is a single file, and last whether a component is
// used. The current directory is work/here, so "../x/db" must land in work/x/db.
const Place kPlaces[] = {
    {{"ComponentOnRelativeDirectory", "db", "work/here/db", false}, true},
    {{"ComponentOnDotDirectory", "./db", "work/here/db", false}, true},
    {{"ComponentOnUpAndDownDirectory", "../x/db", "work/x/db", false}, true},
    {{"ComponentOnDirectoryOutsideCurrent", "%/db", "outside/db", false}, true},
    {{"ComponentOnRelativeFileWithDirectory", "sub/a.qlnd", "work/here/sub/a.qlnd", true}, true},
    {{"TableOnRelativeDirectory", "db", "work/here/db", false}, false},
    {{"TableOnUpAndDownDirectory", "../x/db", "work/x/db", false}, false},
    {{"TableOnDirectoryOutsideCurrent", "%/db", "outside/db", false}, false},
    {{"TableOnRelativeFileWithDirectory", "sub/a.qlnd", "work/here/sub/a.qlnd", true}, false},
};

class RelativeComponentPaths : public ::testing::TestWithParam<Place> {};

TEST_P(RelativeComponentPaths, CreateOpenAppendAndQuery) {
  const qlntest::PathPlace& place = GetParam().place;
  qlntest::TempDir root;
  qlntest::MakePathLayout(root);
  const std::string where = root.File(place.where);
  const std::string location = qlntest::PlaceLocation(place, root);
  // Relative locations resolve against work/here from here on, so nothing may be created by
  // location before this line. Declared after root, the guard is also destroyed before it.
  qlntest::ScopedCurrentDirectory cwd(root.File("work/here"));

  // Stays null when the table names the place itself. Declared ahead of the table and the query,
  // it outlives both.
  std::unique_ptr<QlnDataSet::TQlnDatabase> database;
  std::string databaseName = location;
  if (GetParam().component) {
    database = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    databaseName = "Rel";
    database->SetDatabaseName(databaseName);
    database->SetLocation(location);
    database->SetDatabaseType(place.singleFile ? QlnDataSet::TQlnDatabaseType::dbtSingleFile
                                               : QlnDataSet::TQlnDatabaseType::dbtDirectory);
    database->CreateDatabase();
    database->Open();
  } else if (place.singleFile) {
    ASSERT_EQ(QlnCreateDatabaseFile(location.c_str(), 4096), 0);
  } else {
    // Takes the relative text as it stands, so the directory is made where the current directory
    // puts it.
    fs::create_directories(location);
  }

  {
    // The block destroys the table before the query opens, so the query reads through a data set
    // of its own.
    QlnDataSet::TQlnTable table(nullptr);
    table.SetDatabaseName(databaseName);
    table.SetTableName("T");
    table.FieldDefsQln().Add("Id", TQlnDataType::dtInteger, 0, false);
    table.FieldDefsQln().Add("Name", TQlnDataType::dtString, 10, false);
    table.IndexDefs().Add("ByName", "Name", 0);
    ASSERT_NO_THROW(table.CreateTable());
    ASSERT_NO_THROW(table.Open());
    for (int i = 1; i <= 3; ++i) {
      table.Append();
      table.FieldByName("Id")->SetAsInteger(i);
      table.FieldByName("Name")->SetAsString("n" + std::to_string(i));
      ASSERT_NO_THROW(table.Post());
    }
    EXPECT_EQ(table.RecordCount(), 3);
    table.Close();
  }
  // A single-file database keeps the table inside itself, so only that file can be checked; a
  // directory must hold T.dat.
  EXPECT_TRUE(fs::exists(place.singleFile ? where : where + "/T.dat"));
  // Catches a relative path applied twice: "db" would then give work/here/db/db.
  EXPECT_FALSE(fs::exists(where + "/db"));

  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName(databaseName);
  query.SQL().SetText("SELECT Id FROM T WHERE Name = 'n2'");
  ASSERT_NO_THROW(query.Open());
  // The loop stored n1 to n3 with Ids 1 to 3, so 'n2' matches one record, with Id 2.
  EXPECT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("Id")->AsInteger(), 2);
  query.Close();
  if (database != nullptr) database->Close();
}

// The lambda turns the place's name into the test name's suffix, so names in kPlaces must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Places, RelativeComponentPaths, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.place.name); });

}  // namespace
