// The engine interface's relation and table-cursor families and its
// conversions, driven through the exported C functions over a small table
// of four records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "EngFieldSpec.h"
#include "LockFileCounter.h"
#include "ScopedHook.h"
#include "SessionFixture.h"
#include "TableDefsFixture.h"
#include "TempDir.h"
#include "foundation/QlnBTree.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::TempDir;

using qlntest::CField;

template <class T>
T At(const void* block, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}

// A session on a fresh directory with the table CUSTOMER (auto-increment
// Nr, Name, Price) of four records, opened under rel.
class EngTables : public ::testing::Test {
 protected:
  void SetUp() override {
    hdl = QlnCreateSession();
    ASSERT_GT(hdl, 0);
    ASSERT_EQ(QlnSessOpen(hdl, dir.Path().c_str(), 0), 0);
    const TQlnFieldSpec fields[] = {CField("Nr", QlnDataFile::ctAutoInc, 1, "Nr"),
                                    CField("Name", QlnDataFile::ctString, 20),
                                    CField("Price", QlnDataFile::ctFloat, 0, "", 8)};
    ASSERT_EQ(QlnSessCreateRelation(hdl, "CUSTOMER", nullptr, nullptr, 0, 3, 3, fields, 0), 0);
    rel = QlnSessOpenRelation(hdl, "CUSTOMER", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0);
    QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(rel);
    for (const auto& row : std::vector<std::vector<std::string>>{
             {"", "Miller", "1.5"}, {"", "Adams", ""}, {"", "Young", "7.25"}, {"", "Baker", "3"}})
      ASSERT_EQ(qlntest::AppendTexts(r, row), 0);
  }
  void TearDown() override {
    if (hdl > 0) {
      EXPECT_EQ(QlnSessDelete(hdl), 0);
    }
  }
  std::string Str(int16_t table, const char* field, int16_t size = 40) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
    EXPECT_EQ(QlnTableGetStr(table, field, buffer.data(), size), 0) << field;
    return buffer.data();
  }
  std::string Names(int16_t table) {
    std::string names;
    for (int16_t r = QlnTableFirst(table); r >= 0; r = static_cast<int16_t>(QlnTableMoveBy(table, 1)))
      names += Str(table, "Name") + ";";
    return names;
  }
  // The table NOTIZ (Text, KNr: a customer's number) with an index over
  // KNr, opened: its relation handle, or 0.
  int16_t MakeNotes() {
    const TQlnFieldSpec fields[] = {CField("Text", QlnDataFile::ctString, 30),
                                    CField("KNr", QlnDataFile::ctInteger, 4)};
    if (QlnSessCreateRelation(hdl, "NOTIZ", nullptr, nullptr, 0, 3, 2, fields, 0) != 0) return 0;
    const int16_t notes = QlnSessOpenRelation(hdl, "NOTIZ", nullptr, 0, 0x0F, 0);
    return notes > 0 && QlnRltnCreateIndex(notes, "knr", "KNr", 0, nullptr) == 0 ? notes : 0;
  }
  // The tables name (fields) and name+"D" (detailFields) with the index
  // "link" of definition on the second, opened: their relation handles,
  // or 0s.
  std::pair<int16_t, int16_t> MakeMasterAndDetail(const std::string& name, std::span<const TQlnFieldSpec> fields,
                                                  std::span<const TQlnFieldSpec> detailFields,
                                                  const char* definition) {
    const std::string detailName = name + "D";
    for (const auto& [table, spec] : {std::pair{name, fields}, {detailName, detailFields}})
      if (QlnSessCreateRelation(hdl, table.c_str(), nullptr, nullptr, 0, 3, static_cast<int16_t>(spec.size()),
                                spec.data(), 0) != 0)
        return {0, 0};
    const int16_t master = QlnSessOpenRelation(hdl, name.c_str(), nullptr, 0, 0x0F, 0);
    const int16_t detail = QlnSessOpenRelation(hdl, detailName.c_str(), nullptr, 0, 0x0F, 0);
    if (master <= 0 || detail <= 0 || QlnRltnCreateIndex(detail, "link", definition, 0, nullptr) != 0) return {0, 0};
    return {master, detail};
  }
  TempDir dir;
  int16_t hdl = 0;
  int16_t rel = 0;
};

TEST_F(EngTables, NamesDirectoryAndCounts) {
  char buffer[64];
  EXPECT_EQ(QlnRltnGetName(rel, buffer, 20, 0), 0);
  EXPECT_STREQ(buffer, "CUSTOMER");
  EXPECT_EQ(QlnRltnGetName(rel, buffer, 3, 0), 0);
  EXPECT_STREQ(buffer, "CUS");
  EXPECT_EQ(QlnRltnGetName(rel, buffer, 63, 1), 0);
  EXPECT_STREQ(buffer, "CUSTOMER.dat");
  EXPECT_EQ(QlnRltnGetDir(rel, buffer, 63), 0);
  EXPECT_EQ(std::filesystem::path(buffer), std::filesystem::path(dir.Path() + "/"));
  EXPECT_EQ(QlnRltnRecordCount(rel), 4);
  EXPECT_EQ(QlnRltnIsAdlRltn(rel), 1);
  EXPECT_EQ(QlnRltnGetCountTables(rel), 0);
  const int16_t a = QlnTableCreate(rel);
  const int16_t b = QlnTableCreate(rel);
  EXPECT_EQ(QlnRltnGetCountTables(rel), 2);
  EXPECT_EQ(QlnTableDelete(a), 0);
  EXPECT_EQ(QlnRltnGetCountTables(rel), 1);
  EXPECT_EQ(QlnTableDelete(b), 0);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnGetLanguage(rel, buffer), 0);
  EXPECT_LE(std::strlen(buffer), 3u);
  EXPECT_EQ(QlnRltnGetRelationTableName(rel, "Tags", buffer, 63), 0);
  EXPECT_STREQ(buffer, "Tags.rel");
}

TEST_F(EngTables, TheInfoBlockHoldsTheTablesFiguresAtTheirOffsets) {
  TRltnInfoBlock info;
  std::memset(&info, 0x5A, sizeof info);
  QlnRltnGetInfo(rel, &info);
  const QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(rel);
  const auto dataSize = static_cast<int32_t>(std::filesystem::file_size(dir.File("CUSTOMER.dat")));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), r.DataFile->Directory);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 128)), "CUSTOMER.dat");
  EXPECT_EQ(At<int32_t>(bytes, 272), dataSize);
  EXPECT_EQ(At<uint16_t>(bytes, 276), 3);
  EXPECT_EQ(At<uint16_t>(bytes, 278), r.DataFile->RecordSize);
  EXPECT_EQ(At<int32_t>(bytes, 280), dataSize / 1024);
  // The record-id index file belongs to the total.
  EXPECT_GE(At<int32_t>(bytes, 284), At<int32_t>(bytes, 280));
  int64_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().stem() == "CUSTOMER" && entry.path().extension() != ".net" && entry.path().extension() != ".mov")
      files += static_cast<int64_t>(entry.file_size());
  EXPECT_LE(At<int32_t>(bytes, 284), files / 1024 + 1);
  EXPECT_EQ(bytes[288], 1);
  EXPECT_EQ(bytes[289], 1);
  // A bad handle or a null block changes nothing.
  TRltnInfoBlock untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  QlnRltnGetInfo(0, &untouched);
  QlnRltnGetInfo(rel, nullptr);
  EXPECT_EQ(At<uint8_t>(&untouched, 0), 0x5A);
  EXPECT_EQ(At<uint8_t>(&untouched, 289), 0x5A);
}

TEST_F(EngTables, IndexesAreMadeDescribedListedAndDeleted) {
  char buffer[128];
  ASSERT_EQ(QlnRltnCreateIndex(rel, "byname", "Name", 1, nullptr), 0);
  ASSERT_EQ(QlnRltnCreateIndex(rel, "byprice", "-Price, Name", 0, nullptr), 0);
  EXPECT_EQ(QlnRltnGetIndexNames(rel, buffer, 127), 0);
  const std::string names = buffer;
  // The index files' names: the record-id index first, then by age.
  EXPECT_NE(names.find("CUSTOMER.id,byname.ind,byprice.ind"), std::string::npos) << names;
  EXPECT_EQ(names.find(' '), std::string::npos) << names;
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, "BYNAME.IND", buffer, 127, 0), 1);
  EXPECT_STREQ(buffer, "Name");
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, "byname.ind", buffer, 127, 1), 1);
  EXPECT_STREQ(buffer, "Name:20");
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, "byprice.ind", buffer, 127, 0), 0);
  EXPECT_STREQ(buffer, "-Price, Name");
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, "none", buffer, 127, 0), -16);
  std::strcpy(buffer, "x");
  EXPECT_EQ(QlnRltnGetIndexDesc(0, "byname.ind", buffer, 127, 0), -17);
  EXPECT_STREQ(buffer, "");

  // The index block: the tree's figures at their offsets.
  TIndexInfoBlock info;
  std::memset(&info, 0x5A, sizeof info);
  QlnIndexGetInfo(rel, "byname.ind", &info);
  const Qln00::TIndexFile& file =
      *QlnRelation::DF->GetRelation(rel)->IndexFiles[static_cast<size_t>(
          QlnRelation::DF->GetRelation(rel)->GetIndexNo("byname.ind"))];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), file.Name);
  EXPECT_EQ(At<uint16_t>(bytes, 144), file.BTree->KeySize() - 4);
  EXPECT_EQ(At<uint16_t>(bytes, 144), 21);  // the string's 21 bytes
  EXPECT_EQ(At<uint16_t>(bytes, 146), file.BTree->MinItems());
  EXPECT_GT(At<uint16_t>(bytes, 146), 0);
  EXPECT_EQ(At<uint16_t>(bytes, 148), file.BTree->Depth());
  EXPECT_EQ(At<int32_t>(bytes, 150), At<uint16_t>(bytes, 146) * 65534);
  EXPECT_EQ(At<uint16_t>(bytes, 154), 4096);
  // An unknown index gives an all-zero block.
  QlnIndexGetInfo(rel, "none", &info);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof info), std::vector<uint8_t>(sizeof info, 0));

  EXPECT_EQ(QlnRltnRefreshIndex(rel, "byprice.ind", nullptr), 0);
  EXPECT_EQ(QlnRltnRefreshIndex(rel, nullptr, nullptr), 0);
  EXPECT_EQ(QlnRltnRefreshIndex(rel, "none", nullptr), -16);
  EXPECT_EQ(QlnRltnDeleteIndex(rel, "none"), -16);
  EXPECT_EQ(QlnRltnDeleteIndex(rel, "byprice.ind"), 0);
  EXPECT_EQ(QlnRltnGetIndexDesc(rel, "byprice.ind", buffer, 127, 0), -16);
}

TEST_F(EngTables, IndexDefinitionsAreCheckedWithoutCreatingAnything) {
  const auto before = qlntest::Snapshot(dir.Path());
  EXPECT_EQ(QlnCheckIndexDescription(rel, "Name, -Price"), 0);
  EXPECT_GT(QlnCheckIndexDescription(rel, "Nosuch"), 0);
  EXPECT_GT(QlnCheckIndexDescription(rel, ""), 0);
  EXPECT_EQ(QlnCheckIndexDescription(0, "Name"), -17);
  EXPECT_EQ(qlntest::Snapshot(dir.Path()), before);
}

TEST_F(EngTables, RecordIdsLeadToTheirOneRecord) {
  EXPECT_EQ(QlnRltnGetAutoNo(rel, "3"), 3);
  EXPECT_EQ(QlnRltnGetAutoNo(rel, "99"), 0);
  const int16_t t = QlnTableCreate(rel);
  ASSERT_GT(t, 0);
  EXPECT_EQ(QlnTableGotoAutoNo(t, 2), 2);
  EXPECT_EQ(Str(t, "Name"), "Adams");
  EXPECT_EQ(QlnTableGetAutoNo(t), 2);
  EXPECT_EQ(QlnTableGotoAutoNo(t, 77), -11);
  char text[32];
  EXPECT_EQ(QlnTableGetIdInfo(t, text, 31), 0);
  EXPECT_STREQ(text, "2");
}

TEST_F(EngTables, LockFilesStayWhileAnotherSessionUsesTheTable) {
  ASSERT_TRUE(std::filesystem::exists(dir.File("CUSTOMER.net")));
  const int16_t other = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
  const int16_t otherRel = QlnSessOpenRelation(other, "CUSTOMER", nullptr, 0, 0x0F, 0);
  ASSERT_GT(otherRel, 0);
  EXPECT_EQ(QlnRltnDeleteNetFiles(rel), -47);
  EXPECT_TRUE(std::filesystem::exists(dir.File("CUSTOMER.net")));
  EXPECT_EQ(QlnRltnRecordCount(rel), 4);  // still open and usable
  EXPECT_EQ(QlnRltnClose(otherRel), 0);
  EXPECT_EQ(QlnRltnRecordCount(otherRel), -17);
  EXPECT_EQ(QlnSessDelete(other), 0);
  EXPECT_EQ(QlnRltnDeleteNetFiles(rel), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("CUSTOMER.net")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("CUSTOMER.mov")));
  EXPECT_EQ(QlnRltnRecordCount(rel), -17);  // closed
  EXPECT_TRUE(std::filesystem::exists(dir.File("CUSTOMER.dat")));
}

TEST_F(EngTables, RestructureKeepsTheHandleAndStalesItsCursors) {
  const int16_t t = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableFirst(t), 1);
  TQlnFieldSpec fields[] = {CField("Nr", QlnDataFile::ctAutoInc, 1, "Nr"), CField("Name", QlnDataFile::ctString, 30),
                            CField("City", QlnDataFile::ctString, 10)};
  fields[0].FieldNo = 1;
  fields[1].FieldNo = 2;
  EXPECT_EQ(QlnRltnRestructure(rel, nullptr, nullptr, 0, 3, 3, fields, nullptr), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 4);
  EXPECT_EQ(QlnTableFirst(t), -17);
  const int16_t u = QlnTableCreate(rel);
  EXPECT_EQ(Names(u), "Miller;Adams;Young;Baker;");
  EXPECT_EQ(QlnRltnRestructure(rel, nullptr, nullptr, 0, 3, -1, fields, nullptr), -21);
  EXPECT_EQ(QlnRltnRestructure(rel, nullptr, nullptr, 0, 3, 2, nullptr, nullptr), -21);
}

TEST_F(EngTables, CursorsWalkTheTableAndReadItsFields) {
  const int16_t t = QlnTableCreate(rel);
  ASSERT_GT(t, 0);
  EXPECT_EQ(QlnTableGetRltnHdl(t), rel);
  EXPECT_EQ(GetSessHdlFromTableHdl(t), hdl);
  EXPECT_EQ(QlnTableRecordCount(t), 4);
  EXPECT_EQ(QlnTableGetNumFields(t), 3);
  EXPECT_EQ(Names(t), "Miller;Adams;Young;Baker;");
  EXPECT_EQ(QlnTableFirst(t), 1);
  EXPECT_EQ(QlnTableMoveBy(t, -1), -11);  // widened with its sign
  EXPECT_EQ(QlnTableSetRecNo(t, 3), 3);
  EXPECT_EQ(QlnTableGetRecNo(t), 3);
  EXPECT_EQ(Str(t, "Name"), "Young");
  EXPECT_EQ(Str(t, "Name", 2), "Yo");
  EXPECT_EQ(QlnTableSetRecNo(t, 0), -11);
  EXPECT_EQ(QlnTableLast(t), 1);
  EXPECT_EQ(Str(t, "Name"), "Baker");

  // Fields of the column record.
  std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(t)));
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(QlnTableGetRecord(t, record.data()), 0);
  char text[32] = {};
  int32_t isNull = 5;
  EXPECT_EQ(QlnTableGetRecordField(t, record.data(), 2, 3, text, 31, &isNull), 0);
  EXPECT_STREQ(text, "Baker");
  EXPECT_EQ(isNull, 0);
  double price = 0;
  EXPECT_EQ(QlnTableGetRecordField(t, record.data(), 3, 2, &price, sizeof price, &isNull), 0);
  EXPECT_DOUBLE_EQ(price, 3.0);
  EXPECT_EQ(QlnTableGetRecordField(t, record.data(), 9, 3, text, 31, &isNull), -10);

  TQlnFieldSpec spec;
  EXPECT_EQ(QlnTableGetFieldSpec(t, 2, &spec), 0);
  EXPECT_STREQ(spec.Name, "Name");
  EXPECT_EQ(spec.DataType, QlnDataFile::ctString);
  EXPECT_EQ(QlnTableGetDataType(t, 3), QlnDataFile::ctFloat);
  EXPECT_EQ(QlnTableGetFieldNo(t, "Price"), 3);
  EXPECT_EQ(QlnTableGetFieldNo(t, "CUSTOMER.Price"), 0);
  EXPECT_EQ(QlnTableGetFieldNo(t, "None"), 0);
  EXPECT_EQ(QlnTableCanModify(t), 1);

  // A float column by name; null for the record without a price.
  EXPECT_EQ(QlnTableSetRecNo(t, 1), 1);
  price = 0;
  EXPECT_EQ(QlnTableGetReal(t, "Price", &price), 0);
  EXPECT_DOUBLE_EQ(price, 1.5);
  EXPECT_EQ(QlnTableSetRecNo(t, 2), 2);
  EXPECT_EQ(QlnTableGetReal(t, "Price", &price), 1);
  EXPECT_EQ(QlnTableGetReal(t, "Name", &price), -23);
  EXPECT_EQ(QlnTableGetReal(t, "1 +", &price), -7);
}

TEST_F(EngTables, CursorSlotsAreReusedLowestFirst) {
  const int16_t a = QlnTableCreate(rel);
  const int16_t b = QlnTableCreate(rel);
  const int16_t c = QlnTableCreate(rel);
  ASSERT_TRUE(a > 0 && b > a && c > b);
  EXPECT_EQ(QlnTableDelete(b), 0);
  EXPECT_EQ(QlnTableFirst(b), -101);
  EXPECT_EQ(QlnTableDelete(b), -101);
  EXPECT_EQ(QlnTableCreate(rel), b);
  const int16_t clone = QlnTableClone(a);
  EXPECT_GT(clone, c);
  EXPECT_EQ(QlnTableCreate(0), -17);
}

TEST_F(EngTables, IndexAccessAndFindingByKey) {
  ASSERT_EQ(QlnRltnCreateIndex(rel, "customer_by_name", "Name", 0, nullptr), 0);
  const int16_t t = QlnTableCreate(rel);
  EXPECT_EQ(QlnTableGetAccessIndex(t), -1);
  char text[32];
  EXPECT_EQ(QlnTableGetAccess(t, text, 31), 0);
  EXPECT_STREQ(text, "Nummer");
  EXPECT_EQ(QlnTableSetIndex(t, "none"), -16);
  EXPECT_EQ(QlnTableSetIndex(t, "customer_by_name.ind"), 0);
  EXPECT_GT(QlnTableGetAccessIndex(t), 0);
  EXPECT_EQ(QlnTableGetAccess(t, text, 31), 0);
  EXPECT_STREQ(text, "customer_by_");  // the first 12 characters
  EXPECT_EQ(QlnTableGetAccess(t, text, 4), 0);
  EXPECT_STREQ(text, "cust");
  EXPECT_EQ(Names(t), "Adams;Baker;Miller;Young;");

  uint8_t exact = 7;
  EXPECT_EQ(QlnTableFindRec(t, "customer_by_name.ind", "Miller", &exact), 1);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(QlnTableFindRec(t, "customer_by_name.ind", "C", &exact), 1);  // Baker < C < Miller
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(QlnTableFindRec(t, "customer_by_name.ind", "Zorro", &exact), -11);
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(QlnTableFindRec(t, "none", "x", &exact), -16);
  EXPECT_EQ(QlnTableFindRec(t, "customer_by_name.ind", "Miller", nullptr), 1);
  // The cursor did not move.
  EXPECT_EQ(Str(t, "Name"), "Young");
  std::vector<uint8_t> record(QlnRelation::DF->GetRelation(rel)->DataFile->RecordSize);
  ASSERT_EQ(QlnTableSetRecNo(t, 2), 2);
  EXPECT_EQ(QlnTableFindRec2(t, "customer_by_name.ind", QlnCursor::GetCursor(t)->RecBuffer.data(), &exact), 2);
  EXPECT_EQ(exact, 1);
}

// The same table with the host's files counted from the start (the counter
// learns the lock files as they open).
class EngTablesCounted : public EngTables {
 protected:
  qlntest::LockFileCounter counter;
  const win::ScopedFileApi installed{&counter};
  // No keep-alive pass while the counts are taken.
  win::ManualClock clock;
  const win::ScopedClock stopped{&clock};
};

// Finding by key, going to a record number and a step of a table cursor
// on a shared table: each call costs at most one look at the table (no
// read lock taken and given back), and each sees what another session
// wrote before it.
TEST_F(EngTablesCounted, FindingGoingToAndSteppingCostOneLookAtTheTableEach) {
  ASSERT_EQ(QlnRltnCreateIndex(rel, "customer_by_name", "Name", 0, nullptr), 0);
  const int16_t t = QlnTableCreate(rel);
  ASSERT_GT(t, 0);
  ASSERT_EQ(QlnTableSetIndex(t, "customer_by_name.ind"), 0);
  QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(rel);
  counter.Start();
  ASSERT_EQ(r.LockFile->ReadSharedState(), 0);
  const qlntest::LockFileCounter::TCounts look = counter.Stop();
  ASSERT_GT(look.Locks, 0) << "the table is not shared";
  ASSERT_EQ(QlnTableSetRecNo(t, 2), 2);
  const std::vector<uint8_t> adams = QlnCursor::GetCursor(t)->RecBuffer;
  uint8_t exact = 0;
  struct TCase {
    const char* Name;
    std::function<int32_t()> Call;
    int32_t Answer;
    const char* Current;  // the name of the cursor's record after the call
  };
  const std::vector<TCase> cases = {
      {"FindRec", [&] { return QlnTableFindRec(t, "customer_by_name.ind", "Miller", &exact); }, 1, "Adams"},
      {"FindRec2", [&] { return QlnTableFindRec2(t, "customer_by_name.ind", adams.data(), &exact); }, 2, "Adams"},
      {"SetRecNo", [&] { return QlnTableSetRecNo(t, 3); }, 3, "Young"},
      {"MoveBy", [&] { return QlnTableMoveBy(t, -1); }, 0, "Miller"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    counter.Start();
    EXPECT_EQ(c.Call(), c.Answer);
    const qlntest::LockFileCounter::TCounts cost = counter.Stop();
    EXPECT_LE(cost.Locks, look.Locks);
    EXPECT_LE(cost.LockFileTransfers, look.LockFileTransfers);
    EXPECT_EQ(Str(t, "Name"), c.Current);
  }
  // Another session's record is found at the next call.
  const int16_t other = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
  const int16_t otherRel = QlnSessOpenRelation(other, "CUSTOMER", nullptr, 0, 0x0F, 0);
  ASSERT_GT(otherRel, 0);
  ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(otherRel), {"", "Carter", "2"}), 0);
  EXPECT_EQ(QlnTableFindRec(t, "customer_by_name.ind", "Carter", &exact), 5);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(QlnTableSetRecNo(t, 5), 5);
  EXPECT_EQ(Str(t, "Name"), "Carter");
  EXPECT_EQ(QlnTableMoveBy(t, -1), 0);
  EXPECT_EQ(Str(t, "Name"), "Baker");
  EXPECT_EQ(QlnSessDelete(other), 0);
}

// Importing delimited text into a shared table and exporting it again cost
// the same lock-file work for 20 rows as for 2,000, with an auto-increment
// column or without: the import takes the table's write lock and the
// counter's sub-lock once, the export its read locks once, whatever the
// rows.
// Appends made the way a dataset makes them (Last, then the new record) on
// a shared table, one by one and under the write lock: the Last before
// each reads the last row alone, not a run of the rows before it that no
// step takes; under the lock the appends make no transfer or lock call of
// their own (no index header ahead of each page a split takes: it goes out
// with the pages when the lock ends). As much for 500 appends as for 50;
// every record is there, in order.
TEST_F(EngTablesCounted, AppendsReadNoRowsAheadAndUnderALockCostNoFileCallOfTheirOwn) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  const int16_t t = QlnTableCreate(notes);
  ASSERT_GT(t, 0);
  const QlnBrowser::TQlnBrowser& cursor = *QlnBrowser::GetBrowser(t);
  int records = 0;
  const auto append = [&] {
    ASSERT_EQ(QlnTableAppend(t), 0);
    ++records;
    ASSERT_EQ(QlnTableSetStr(t, "Text", ("n" + std::to_string(records)).c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(t, "KNr", std::to_string(records).c_str()), 0);
    ASSERT_EQ(QlnTableAppendConfirm(t), 0);
  };
  append();
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "under the write lock" : "one by one");
    std::vector<uint64_t> rowsAhead;
    std::vector<qlntest::LockFileCounter::TCounts> costs;
    for (const int appends : {50, 500}) {
      SCOPED_TRACE(appends);
      if (locked) {
        ASSERT_EQ(QlnTableLock(t, 2, 1), 0);
      }
      const uint64_t before = cursor.RowsReadAhead();
      counter.Start();
      for (int i = 0; i < appends; ++i) {
        ASSERT_EQ(QlnTableLast(t), 1);
        ASSERT_EQ(QlnTableGetRecNo(t), records);
        append();
        if (HasFatalFailure()) return;
      }
      costs.push_back(counter.Stop());
      rowsAhead.push_back(cursor.RowsReadAhead() - before);
      if (locked) {
        ASSERT_EQ(QlnTableUnlock(t, 2), 0);
      }
    }
    EXPECT_EQ(rowsAhead[1], rowsAhead[0]);
    if (!locked) {
      ASSERT_GT(costs[0].Locks, 0) << "the table is not shared";
      continue;
    }
    EXPECT_EQ(costs[1].Transfers, costs[0].Transfers);
    EXPECT_EQ(costs[1].Locks, costs[0].Locks);
  }
  ASSERT_EQ(QlnTableLast(t), 1);
  for (int nr = records; nr > records - 20; --nr) {
    EXPECT_EQ(Str(t, "Text"), "n" + std::to_string(nr));
    EXPECT_EQ(Str(t, "KNr"), std::to_string(nr));
    ASSERT_EQ(QlnTableMoveBy(t, -1), 0);
  }
}

TEST_F(EngTablesCounted, TextImportAndExportCostTheSameLockFileWorkForAnyNumberOfRows) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  struct TCase {
    const char* what;
    int16_t relation;
    std::string header;                 // of the file: the text column, then the number
    std::vector<int16_t> map;           // the file's column per field
    int32_t records;                    // in the table before
    std::string last;                   // the exported line's end for row 2,000
  };
  const std::vector<TCase> cases = {
      {"numbered (CUSTOMER)", rel, "Name,Price", {0, 1, 2}, 4, "\"2024\",\"n2000\",\"2000.000000000000000\""},
      {"not numbered (NOTIZ)", notes, "Text,KNr", {1, 2}, 0, "\"n2000\",\"2000\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t t = QlnTableCreate(c.relation);
    ASSERT_GT(t, 0);
    int32_t records = c.records;
    std::vector<qlntest::LockFileCounter::TCounts> imports, exports;
    for (const int rows : {20, 2000}) {
      SCOPED_TRACE(rows);
      const std::string in = dir.File("in" + std::to_string(rows) + ".csv");
      std::string text = c.header + "\r\n";
      for (int i = 1; i <= rows; ++i) text += "\"n" + std::to_string(i) + "\"," + std::to_string(i) + "\r\n";
      qlntest::WriteHostFile(in, text);
      int32_t errors = -1;
      counter.Start();
      EXPECT_EQ(QlnTableImportFromSdf(t, in.c_str(), 0, ',', '"', 1, 0, c.map.data(),
                                      static_cast<int32_t>(c.map.size()), nullptr, 0, nullptr, &errors),
                rows);
      imports.push_back(counter.Stop());
      EXPECT_EQ(errors, 0);
      records += rows;
      counter.Start();
      EXPECT_EQ(QlnTableExportToSdf(t, dir.File("out.csv").c_str(), ',', '"', 1, 0, nullptr, nullptr), records);
      exports.push_back(counter.Stop());
    }
    const std::string exported = qlntest::ReadHostFile(dir.File("out.csv"));
    EXPECT_NE(exported.find(c.last + "\n"), std::string::npos) << exported.substr(exported.size() - 100);
    // The lock calls count the test that each checked transfer of the
    // table's files makes: those grow with the bytes, a few for thousands
    // of rows.
    for (const auto& costs : {imports, exports}) {
      ASSERT_GT(costs[0].LockFileTransfers, 0) << "the table is not shared";
      EXPECT_LE(costs[1].LockFileTransfers, costs[0].LockFileTransfers);
      EXPECT_LT(costs[1].Locks - costs[0].Locks, 1980 / 100);
    }
    EXPECT_EQ(QlnTableDelete(t), 0);
  }
}

TEST_F(EngTables, CursorsOfAClosedTableOrDeletedSessionAnswerTheirCodes) {
  const int16_t t = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableFirst(t), 1);
  EXPECT_EQ(QlnRltnClose(rel), 0);
  EXPECT_EQ(QlnTableFirst(t), -17);
  EXPECT_EQ(QlnTableGetStr(t, "Name", nullptr, 0), -17);
  EXPECT_EQ(QlnRltnClose(rel), -17);
  EXPECT_EQ(QlnSessDelete(hdl), 0);
  hdl = 0;
  EXPECT_EQ(QlnTableFirst(t), -101);
  EXPECT_EQ(QlnTableDelete(t), -101);
}

TEST_F(EngTables, ContinousReadAndProtectedSectionsNest) {
  const int16_t t = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableSetRecNo(t, 3), 3);
  EXPECT_EQ(QlnTableEndContinousRead(t), -19);
  EXPECT_EQ(QlnTableStartContinousRead(t), 0);
  EXPECT_EQ(QlnTableStartContinousRead(t), -19);
  EXPECT_EQ(QlnTableFirst(t), 1);
  EXPECT_EQ(QlnTableEndContinousRead(t), 0);
  EXPECT_EQ(QlnTableGetRecNo(t), 3);
  EXPECT_EQ(QlnTableStartProtected(t), 0);
  EXPECT_EQ(QlnTableEndProtected(t), 0);
  EXPECT_EQ(QlnTableIsDirty(t), 0);
}

TEST(EngConvert, DatesAndTimesBetweenTextsAndNumbers) {
  int16_t error = 7;
  const int32_t date = DateStrToLongInt("24.12.2026 and more", &error);
  EXPECT_EQ(error, 0);
  char text[16];
  LongIntToDateStr(date, text, 15);
  EXPECT_STREQ(text, "24.12.2026");
  LongIntToDateStr(date, text, 9);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(DateStrToLongInt("31.02.2026", &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(DateStrToLongInt(nullptr, nullptr), 0);

  const int32_t time = TimeStrToLongInt("12:30:45", &error);  // five characters count
  EXPECT_EQ(error, 0);
  LongIntToTimeStr(time, text, 15);
  EXPECT_STREQ(text, "12:30");
  LongIntToTimeStr(time, text, 9);
  EXPECT_STREQ(text, "");
  TimeStrToLongInt("25:99", &error);
  EXPECT_NE(error, 0);
}

TEST(EngConvert, RealsWithTheSessionsDecimalCharacter) {
  TempDir dir;
  const int16_t s = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(s, dir.Path().c_str(), 0), 0);
  char text[32];
  EXPECT_EQ(RealToStr(s, 3.14159, 2, text, 31), 0);
  const char point = QlnSession::GetSession(s)->GetDecimalChar();
  EXPECT_EQ(std::string(text), std::string("3") + point + "14");
  EXPECT_EQ(RealToStr(s, 2.5, 0, text, 31), 0);
  EXPECT_EQ(std::string(text).find('.'), std::string::npos);
  EXPECT_EQ(RealToStr(s, 1.0, 40, text, 5), 0);
  EXPECT_EQ(std::strlen(text), 5u);
  EXPECT_EQ(RealToStr(0, 1.0, 2, text, 31), -105);
  EXPECT_EQ(QlnSessDelete(s), 0);
}

}  // namespace

namespace {

TEST_F(EngTables, TheLinkToAMasterIsDescribedFromBothEnds) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  char text[64] = "untouched";
  // No link yet: -32, the buffer as it was.
  EXPECT_EQ(QlnRltnGetMasterLink(notes, rel, text, 63), -32);
  EXPECT_STREQ(text, "untouched");

  QlnSession::TQlnSession& session = *QlnSession::GetSession(hdl);
  session.SetFileNo(rel);
  ASSERT_EQ(session.SetStatLink("$CUSTOMER.Nr = $NOTIZ[KNr]", false), 0);
  session.CheckLinkFiles();
  EXPECT_EQ(QlnRltnGetMasterLink(notes, rel, text, 63), 0);
  EXPECT_STREQ(text, "NOTIZ[KNr]=CUSTOMER[Nr]");
  EXPECT_EQ(QlnRltnGetMasterLink(notes, rel, text, 5), 0);
  EXPECT_STREQ(text, "NOTIZ");
  // The primary table has no parent; the notes have the customers.
  EXPECT_EQ(QlnRltnGetParentRltn(rel, text, 63), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(QlnRltnGetParentRltn(notes, text, 63), rel);
  EXPECT_STREQ(text, "NOTIZ[KNr]=CUSTOMER[Nr]");
  EXPECT_EQ(QlnRltnGetParentRltn(notes, nullptr, 0), rel);
  EXPECT_EQ(QlnRltnGetLinkIndex(notes), QlnRelation::DF->GetRelation(notes)->GetIndexNo("knr.ind"));
  EXPECT_EQ(session.GetPrimaryRelation(), rel);  // made primary again
}

}  // namespace

namespace {

TEST_F(EngTables, ARelationTableCursorWalksThePairsOfOneRecord) {
  // Tags are found by name (their record-id index).
  const TQlnFieldSpec tagFields[] = {CField("Nr", QlnDataFile::ctAutoInc, 1, "Name"),
                                     CField("Name", QlnDataFile::ctString, 20)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "tag", nullptr, nullptr, 0, 3, 2, tagFields, 0), 0);
  const TQlnFieldSpec fields[] = {CField("Nr", QlnDataFile::ctAutoInc, 1, "Nr"),
                                  CField("Name", QlnDataFile::ctString, 20),
                                  CField("Tags", QlnDataFile::ctRelation, 0, "tag")};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "item", nullptr, nullptr, 0, 3, 3, fields, 0), 0);
  ASSERT_GT(QlnSessOpenRelation(hdl, "tag", nullptr, 0, 0x0F, 0), 0);
  const int16_t items = QlnSessOpenRelation(hdl, "item", nullptr, 0, 0x0F, 1);
  ASSERT_GT(items, 0);
  QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(items);
  ASSERT_EQ(qlntest::AppendTexts(r, {"", "first"}), 0);
  ASSERT_EQ(qlntest::AppendTexts(r, {"", "second"}), 0);
  // The pairs: the first item has two tags, the second one.
  for (auto [recNo, tags] : std::vector<std::pair<int32_t, const char*>>{{1, "red/blue"}, {2, "green"}}) {
    ASSERT_EQ(r.ReadRec(recNo), 0);
    r.ReplaceRel(r.FindField("Tags"), tags);
  }
  const int16_t t = QlnTableCreate(items);
  ASSERT_EQ(QlnTableSetRecNo(t, 1), 1);
  EXPECT_EQ(QlnTableCreateRelTable(t, nullptr, "Nosuch"), -10);
  EXPECT_EQ(QlnTableCreateRelTable(t, nullptr, "Name"), -17);
  const int16_t pairs = QlnTableCreateRelTable(t, nullptr, "Tags");
  ASSERT_GT(pairs, 0);
  int count = 0;
  for (int16_t step = QlnTableFirst(pairs); step >= 0; step = static_cast<int16_t>(QlnTableMoveBy(pairs, 1))) ++count;
  EXPECT_EQ(count, 2);
  ASSERT_EQ(QlnTableSetRecNo(t, 2), 2);
  std::vector<uint8_t> second = QlnCursor::GetCursor(t)->RecBuffer;
  ASSERT_EQ(QlnTableSetRecNo(t, 1), 1);
  const int16_t secondPairs = QlnTableCreateRelTable(t, second.data(), "Tags");
  ASSERT_GT(secondPairs, 0);
  count = 0;
  for (int16_t step = QlnTableFirst(secondPairs); step >= 0;
       step = static_cast<int16_t>(QlnTableMoveBy(secondPairs, 1)))
    ++count;
  EXPECT_EQ(count, 1);
  // A table without record ids.
  const TQlnFieldSpec plain = CField("A", QlnDataFile::ctString, 5);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "plain", nullptr, nullptr, 0, 3, 1, &plain, 0), 0);
  const int16_t p = QlnTableCreate(QlnSessOpenRelation(hdl, "plain", nullptr, 0, 0x0F, 0));
  EXPECT_EQ(QlnTableCreateRelTable(p, nullptr, "A"), -22);
}

}  // namespace

namespace {

TEST_F(EngTables, LinkedDetailCursorsAreMadeWhileTheMasterIsPrimary) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  QlnRelation::TQlnRelation& n = *QlnRelation::DF->GetRelation(notes);
  for (const auto& row : std::vector<std::vector<std::string>>{{"a1", "1"}, {"c3", "3"}, {"b1", "1"}})
    ASSERT_EQ(qlntest::AppendTexts(n, row), 0);
  const int16_t master = QlnTableCreate(rel);
  ASSERT_GE(QlnTableFirst(master), 0);  // customer 1
  const char* link = "$CUSTOMER.Nr = $NOTIZ[KNr]";
  QlnSession::TQlnSession& session = *QlnSession::GetSession(hdl);
  session.SetFileNo(notes);
  const int16_t detail = QlnTableCreateLinkedTable(master, notes, link, "");
  ASSERT_GT(detail, 0);
  EXPECT_EQ(session.CalcRltnHdl(session.GetPrimaryRelation()), notes);  // primary again
  EXPECT_EQ(QlnTableGetRltnHdl(detail), notes);
  // The detail shows the notes of the master's current customer.
  std::string texts;
  for (int16_t r = QlnTableFirst(detail); r >= 0; r = static_cast<int16_t>(QlnTableMoveBy(detail, 1)))
    texts += Str(detail, "Text") + ";";
  EXPECT_EQ(texts, "a1;b1;");
  // An append through the detail handle is linked to the master's record.
  ASSERT_EQ(QlnTableAppend(detail), 0);
  ASSERT_EQ(QlnTableSetStr(detail, "Text", "new"), 0);
  ASSERT_EQ(QlnTableAppendConfirm(detail), 0);
  EXPECT_EQ(QlnRltnRecordCount(notes), 4);
  EXPECT_EQ(Str(detail, "KNr"), "1");  // the master's customer number
  EXPECT_EQ(Str(detail, "Text"), "new");
  // Bad links and handles are refused.
  EXPECT_EQ(QlnTableCreateLinkedTable(master, notes, "$CUSTOMER.Nosuch = $NOTIZ[KNr]", ""), -50);
  EXPECT_EQ(QlnTableCreateLinkedTable(master, 0, link, ""), -17);
  EXPECT_EQ(QlnTableCreateLinkedTable(0, notes, link, ""), -101);
}

}  // namespace

namespace {

struct TColumn {
  const char* Name;
  uint16_t Type;
  int32_t Size;
};

struct TLinkCase {
  const char* Title;
  std::vector<TColumn> Master;  // the link fields, in link order
  std::vector<TColumn> Detail;  // the same fields; a column Tag follows them
  std::vector<std::vector<std::string>> MasterRows;
  std::vector<std::vector<std::string>> DetailRows;  // the tag last
  const char* Index = nullptr;  // the detail's index; none: the fields ascending
};

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The link's equality of one field: texts whole and without regard to
// case, numbers by value, dates as written.
bool SameLinkValue(uint16_t type, const std::string& a, const std::string& b) {
  if (type == QlnDataFile::ctString) return SameText(a, b);
  if (type == QlnDataFile::ctDate) return a == b;
  return std::stol(a) == std::stol(b);
}

using QlnDataFile::ctDate;
using QlnDataFile::ctInteger;
using QlnDataFile::ctSmallInt;
using QlnDataFile::ctString;

// The link fields and rows of the cases over indexes in other directions.
const std::vector<TColumn> kNumber = {{"Num", ctInteger, 4}};
const std::vector<std::vector<std::string>> kNumbers = {{"1"}, {"2"}, {"3"}, {"-1"}};
const std::vector<std::vector<std::string>> kTaggedNumbers = {{"1", "t1"},  {"2", "t2"}, {"1", "t3"},
                                                               {"-1", "t4"}, {"1", "t5"}, {"3", "t6"}};
const std::vector<TColumn> kNameNumber = {{"Name", ctString, 10}, {"Num", ctInteger, 4}};
const std::vector<std::vector<std::string>> kNamesNumbers = {{"ab", "1"}, {"cd", "-1"}, {"AB", "-1"}, {"ef", "1"}};
const std::vector<std::vector<std::string>> kTaggedNamesNumbers = {
    {"ab", "1", "t1"},  {"AB", "1", "t2"},  {"cd", "-1", "t3"},
    {"ab", "-1", "t4"}, {"Ab", "-1", "t5"}, {"ab", "1", "t6"}};

const TLinkCase kLinkCases[] = {
    {"a shorter text on the detail side before a number",
     {{"Name", ctString, 30}, {"Num", ctInteger, 4}},
     {{"Name", ctString, 10}, {"Num", ctInteger, 4}},
     {{"ab", "-1"}, {"ab", "0"}, {"abcdefghijkl", "1"}, {"Ab", "1"}},
     {{"ab", "0", "t1"},
      {"ab", "0", "t2"},
      {"Ab", "1", "t3"},
      {"ab", "-1", "t4"},
      {"AB", "-1", "t5"},
      {"abcdefghij", "1", "t6"}}},
    {"a longer text on the detail side before a number",
     {{"Name", ctString, 10}, {"Num", ctInteger, 4}},
     {{"Name", ctString, 30}, {"Num", ctInteger, 4}},
     {{"ab", "-1"}, {"abcdefghij", "1"}, {"Ab", "1"}},
     {{"ab", "-1", "t1"}, {"abx", "-1", "t2"}, {"abcdefghijkl", "1", "t3"}, {"abcdefghij", "1", "t4"}, {"ab", "1", "t5"}}},
    {"a text alone, longer on the master side",
     {{"Name", ctString, 30}},
     {{"Name", ctString, 10}},
     {{"abcdefghijkl"}, {"abcdefghij"}, {"ab"}},
     {{"abcdefghij", "t1"}, {"ab", "t2"}, {"AB", "t3"}}},
    {"a text alone, longer on the detail side",
     {{"Name", ctString, 10}},
     {{"Name", ctString, 30}},
     {{"abcdefghij"}, {"ab"}},
     {{"abcdefghijkl", "t1"}, {"abcdefghij", "t2"}, {"ab", "t3"}, {"abc", "t4"}}},
    {"a narrower whole number on the master side before a text",
     {{"Num", ctSmallInt, 2}, {"Name", ctString, 10}},
     {{"Num", ctInteger, 4}, {"Name", ctString, 10}},
     {{"-1", "a"}, {"300", "b"}, {"0", "a"}},
     {{"-1", "a", "t1"}, {"65535", "a", "t2"}, {"300", "B", "t3"}, {"0", "a", "t4"}, {"65536", "a", "t5"}}},
    {"a wider whole number on the master side before a text",
     {{"Num", ctInteger, 4}, {"Name", ctString, 10}},
     {{"Num", ctSmallInt, 2}, {"Name", ctString, 10}},
     {{"70000", "a"}, {"4464", "a"}, {"-2", "a"}, {"-65538", "a"}},
     {{"4464", "a", "t1"}, {"-2", "a", "t2"}, {"4464", "b", "t3"}}},
    {"a number before a text of different sizes",
     {{"Num", ctInteger, 4}, {"Name", ctString, 5}},
     {{"Num", ctInteger, 4}, {"Name", ctString, 12}},
     {{"1", "abcde"}, {"2", "ab"}},
     {{"1", "abcde", "t1"}, {"1", "abcdefg", "t2"}, {"2", "abcde", "t3"}, {"2", "AB", "t4"}, {"2", "abc", "t5"}}},
    {"a date before a text",
     {{"Day", ctDate, 4}, {"Name", ctString, 20}},
     {{"Day", ctDate, 4}, {"Name", ctString, 8}},
     {{"01.02.1990", "ab"}, {"01.02.1990", "abcdefghijk"}, {"02.02.1990", "ab"}},
     {{"01.02.1990", "ab", "t1"},
      {"01.02.1990", "abcdefgh", "t2"},
      {"02.02.1990", "AB", "t3"},
      {"01.02.1990", "abc", "t4"}}},
    {"three fields",
     {{"Name", ctString, 20}, {"Num", ctSmallInt, 2}, {"Code", ctString, 4}},
     {{"Name", ctString, 6}, {"Num", ctInteger, 4}, {"Code", ctString, 10}},
     {{"ab", "1", "x"}, {"abcdefgh", "1", "x"}, {"ab", "2", "xy"}},
     {{"ab", "1", "x", "t1"},
      {"AB", "1", "X", "t2"},
      {"ab", "1", "xy", "t3"},
      {"abcdef", "1", "x", "t4"},
      {"ab", "2", "xy", "t5"},
      {"ab", "2", "x", "t6"},
      {"ab", "2", "xyz", "t7"}}},
    {"alike columns on both sides",
     {{"Name", ctString, 10}, {"Num", ctInteger, 4}},
     {{"Name", ctString, 10}, {"Num", ctInteger, 4}},
     {{"ab", "-1"}, {"ab", "0"}},
     {{"ab", "0", "t1"}, {"Ab", "-1", "t2"}, {"ab", "-1", "t3"}, {"abc", "-1", "t4"}}},
    {"a whole number, its index descending", kNumber, kNumber, kNumbers, kTaggedNumbers, "-Num"},
    {"a whole number, its index descending with the tag after it descending", kNumber, kNumber, kNumbers,
     kTaggedNumbers, "-Num,-Tag"},
    {"a whole number, the tag after it descending", kNumber, kNumber, kNumbers, kTaggedNumbers, "Num,-Tag"},
    {"a text before a number, both descending, the tag after them descending", kNameNumber, kNameNumber,
     kNamesNumbers, kTaggedNamesNumbers, "-Name,-Num,-Tag"},
    {"a text descending before a number ascending and the tag", kNameNumber, kNameNumber, kNamesNumbers,
     kTaggedNamesNumbers, "-Name,Num,Tag"},
};

// A detail linked by several fields whose columns differ between master
// and detail (text sizes, whole-number widths, a date, three fields), or
// through an index whose parts descend (the link's and one after them):
// each master record shows exactly the detail records whose values equal
// its own, against a model of the link's equality (texts whole and
// without regard to case: a master text longer than the detail's column
// finds nothing, as a detail text that only begins with the master's).
TEST_F(EngTables, ALinkOfColumnsOfOtherSizesShowsTheDetailsOfTheMastersValues) {
  const auto make = [&](const std::string& name, const std::vector<TColumn>& columns, bool tagged) -> int16_t {
    std::vector<TQlnFieldSpec> fields;
    for (const TColumn& c : columns) fields.push_back(CField(c.Name, c.Type, c.Size));
    if (tagged) fields.push_back(CField("Tag", QlnDataFile::ctString, 10));
    if (QlnSessCreateRelation(hdl, name.c_str(), nullptr, nullptr, 0, 3, static_cast<int16_t>(fields.size()),
                              fields.data(), 0) != 0)
      return 0;
    return QlnSessOpenRelation(hdl, name.c_str(), nullptr, 0, 0x0F, 0);
  };
  int n = 0;
  for (const TLinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.Title);
    const std::string masterName = "M" + std::to_string(n), detailName = "D" + std::to_string(n);
    ++n;
    const int16_t master = make(masterName, c.Master, false);
    const int16_t detail = make(detailName, c.Detail, true);
    ASSERT_GT(master, 0);
    ASSERT_GT(detail, 0);
    std::string fields;
    for (const TColumn& column : c.Detail) fields += (fields.empty() ? "" : ",") + std::string(column.Name);
    ASSERT_EQ(QlnRltnCreateIndex(detail, (detailName + "link").c_str(), c.Index != nullptr ? c.Index : fields.c_str(), 0,
                                 nullptr),
              0);
    for (const auto& row : c.MasterRows)
      ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(master), row), 0);
    for (const auto& row : c.DetailRows)
      ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(detail), row), 0);
    const std::string link = "_" + detailName + "[" + fields + "]=_" + masterName + "[" + fields + "]";
    const int16_t cursor = QlnTableCreate(master);
    ASSERT_GT(cursor, 0);
    for (size_t m = 0; m < c.MasterRows.size(); ++m) {
      ASSERT_EQ(QlnTableSetRecNo(cursor, static_cast<int32_t>(m + 1)), static_cast<int32_t>(m + 1));
      std::vector<std::string> expected;
      for (const auto& row : c.DetailRows) {
        bool same = true;
        for (size_t k = 0; k < c.Master.size(); ++k)
          same = same && SameLinkValue(c.Master[k].Type, c.MasterRows[m][k], row[k]);
        if (same) expected.push_back(row.back());
      }
      const int16_t linked = QlnTableCreateLinkedTable(cursor, detail, link.c_str(), "");
      ASSERT_GT(linked, 0);
      std::vector<std::string> shown;
      for (int16_t r = QlnTableFirst(linked); r >= 0; r = static_cast<int16_t>(QlnTableMoveBy(linked, 1)))
        shown.push_back(Str(linked, "Tag"));
      EXPECT_EQ(QlnTableDelete(linked), 0);
      std::sort(expected.begin(), expected.end());
      std::sort(shown.begin(), shown.end());
      EXPECT_EQ(shown, expected) << "master record " << m + 1;
    }
    EXPECT_EQ(QlnTableDelete(cursor), 0);
  }
}

// An append through a linked detail takes the master's values as the
// detail's columns take them, whatever their widths and sizes.
TEST_F(EngTables, AnAppendThroughALinkTakesTheMastersValuesIntoColumnsOfOtherWidths) {
  const TQlnFieldSpec masterFields[] = {CField("Num", QlnDataFile::ctSmallInt, 2), CField("Name", QlnDataFile::ctString, 30)};
  const TQlnFieldSpec detailFields[] = {CField("Num", QlnDataFile::ctInteger, 4), CField("Name", QlnDataFile::ctString, 10),
                                        CField("Tag", QlnDataFile::ctString, 10)};
  const auto [master, detail] = MakeMasterAndDetail("MW", masterFields, detailFields, "Num,Name");
  ASSERT_GT(master, 0);
  const std::vector<std::vector<std::string>> rows = {{"-1", "ab"}, {"-300", "Ab"}, {"32767", "x"}, {"0", "abcdefghij"}};
  for (const auto& row : rows) ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(master), row), 0);
  const int16_t cursor = QlnTableCreate(master);
  for (size_t m = 0; m < rows.size(); ++m) {
    SCOPED_TRACE(rows[m][0] + " " + rows[m][1]);
    ASSERT_EQ(QlnTableSetRecNo(cursor, static_cast<int32_t>(m + 1)), static_cast<int32_t>(m + 1));
    const int16_t linked = QlnTableCreateLinkedTable(cursor, detail, "_MWD[Num,Name]=_MW[Num,Name]", "");
    ASSERT_GT(linked, 0);
    ASSERT_EQ(QlnTableAppend(linked), 0);
    ASSERT_EQ(QlnTableSetStr(linked, "Tag", "new"), 0);
    ASSERT_EQ(QlnTableAppendConfirm(linked), 0);
    EXPECT_EQ(Str(linked, "Num"), rows[m][0]);
    EXPECT_EQ(Str(linked, "Name"), rows[m][1]);
    EXPECT_EQ(QlnTableDelete(linked), 0);
    // The new record is one of the master's details.
    const int16_t again = QlnTableCreateLinkedTable(cursor, detail, "_MWD[Num,Name]=_MW[Num,Name]", "");
    ASSERT_GT(again, 0);
    EXPECT_GE(QlnTableFirst(again), 0);
    EXPECT_EQ(Str(again, "Tag"), "new");
    EXPECT_EQ(QlnTableDelete(again), 0);
  }
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// A master value the detail's column cannot hold exactly would be cut into
// another master's value, and the new detail would belong to that one: the
// append is refused with the reason, nothing is opened or written. A value
// that fits goes in.
TEST_F(EngTables, AnAppendThroughALinkRefusesAMasterValueItsColumnCannotHold) {
  const TQlnFieldSpec masterFields[] = {CField("Num", QlnDataFile::ctInteger, 4), CField("Name", QlnDataFile::ctString, 30),
                                        CField("Part", QlnDataFile::ctFloat, 0, "", 8)};
  const TQlnFieldSpec detailFields[] = {CField("Num", QlnDataFile::ctSmallInt, 2), CField("Name", QlnDataFile::ctString, 10),
                                        CField("Part", QlnDataFile::ctInteger, 4), CField("Tag", QlnDataFile::ctString, 10)};
  const auto [master, detail] = MakeMasterAndDetail("MC", masterFields, detailFields, "Num,Name,Part");
  ASSERT_GT(master, 0);
  struct TCase {
    std::vector<std::string> Row;
    bool Fits;
  } const cases[] = {
      {{"1", "abcdefghij", "2"}, true},     // as long as the column
      {{"1", "abcdefghijk", "2"}, false},   // one character more
      {{"-32768", "a", "0"}, true},         // the least small integer
      {{"32768", "a", "0"}, false},         // past the greatest
      {{"-70000", "a", "0"}, false},
      {{"1", "a", "2.5"}, false},           // a fraction in a whole number
      {{"1", "a", "3000000000"}, false},    // past the detail's integer
  };
  QlnRelation::TQlnRelation& d = *QlnRelation::DF->GetRelation(detail);
  for (const TCase& k : cases) ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(master), k.Row), 0);
  // The cut values of the refused rows belong to a master of their own.
  ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(master), {"1", "abcdefghij", "2"}), 0);
  const int16_t cursor = QlnTableCreate(master);
  ASSERT_GT(cursor, 0);
  int32_t written = 0;
  for (size_t m = 0; m < std::size(cases); ++m) {
    const TCase& k = cases[m];
    SCOPED_TRACE(k.Row[0] + " " + k.Row[1] + " " + k.Row[2]);
    ASSERT_EQ(QlnTableSetRecNo(cursor, static_cast<int32_t>(m + 1)), static_cast<int32_t>(m + 1));
    const int16_t linked = QlnTableCreateLinkedTable(cursor, detail, "_MCD[Num,Name,Part]=_MC[Num,Name,Part]", "");
    ASSERT_GT(linked, 0);
    if (k.Fits) {
      ASSERT_EQ(QlnTableAppend(linked), 0);
      ASSERT_EQ(QlnTableSetStr(linked, "Tag", "new"), 0);
      ASSERT_EQ(QlnTableAppendConfirm(linked), 0);
      ++written;
      EXPECT_EQ(Str(linked, "Num"), k.Row[0]);
      EXPECT_EQ(Str(linked, "Name"), k.Row[1]);
    } else {
      EXPECT_EQ(QlnTableAppend(linked), QlnCode::Unspecified);
      int16_t error = 0;
      char text[128] = {};
      ASSERT_EQ(QlnSessGetLastError(hdl, &error, text, sizeof text), 0);
      EXPECT_EQ(std::string(text), "The master's value does not fit the linked column.");
      EXPECT_EQ(QlnTableAppendConfirm(linked), QlnCode::NotEditing);
      EXPECT_EQ(QlnTableAppendLinked(linked, cursor), QlnCode::Unspecified);
      EXPECT_EQ(QlnTableAppendConfirm(linked), QlnCode::NotEditing);
    }
    EXPECT_EQ(d.DataFile->RecCount, written);
    EXPECT_EQ(QlnTableDelete(linked), 0);
  }
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

}  // namespace

namespace {

TEST_F(EngTables, TheLastCursorOfATemporaryTableTakesTheTableWithIt) {
  const TQlnFieldSpec field = CField("A", QlnDataFile::ctString, 5);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "tmp", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  const int16_t temp = QlnSessOpenRelation(hdl, "tmp", nullptr, 0, 0x0F, 0);
  ASSERT_GT(temp, 0);
  QlnRelation::DF->GetRelation(temp)->TempResult = true;
  const int16_t a = QlnTableCreate(temp);
  const int16_t b = QlnTableCreate(temp);
  EXPECT_EQ(QlnTableDelete(a), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("tmp.dat")));  // b still uses it
  EXPECT_EQ(QlnTableDelete(b), 0);
  EXPECT_EQ(QlnRltnRecordCount(temp), -17);
  EXPECT_FALSE(std::filesystem::exists(dir.File("tmp.dat")));
  // An ordinary table stays.
  EXPECT_EQ(QlnTableDelete(QlnTableCreate(rel)), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 4);
}

}  // namespace

namespace {

// A range in index access bounds everything the cursor reaches: its walk,
// its record count and the record numbers it can be set to, which leave
// it where it was when they lie outside.
TEST_F(EngTables, ARangeBoundsTheWalkTheCountAndTheRecordNumbers) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  QlnRelation::TQlnRelation& n = *QlnRelation::DF->GetRelation(notes);
  const std::vector<std::vector<std::string>> rows = {{"a1", "1"}, {"c3", "3"}, {"b1", "1"}, {"d2", "2"}, {"e1", "1"}};
  for (const auto& row : rows) ASSERT_EQ(qlntest::AppendTexts(n, row), 0);
  const int16_t cursor = QlnTableCreate(notes);
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(QlnTableSetRange(cursor, "1", "1"), -15);  // record-number access
  ASSERT_EQ(QlnTableSetIndex(cursor, "knr.ind"), 0);
  struct TCase {
    const char* First;
    const char* Last;
    const char* Texts;  // in index order, ";" after each
  } const cases[] = {
      {"1", "1", "a1;b1;e1;"}, {"1", nullptr, "a1;b1;e1;"}, {"2", "3", "d2;c3;"}, {"4", "9", ""},
      {"0", "0", ""},          {"", "", "a1;b1;e1;d2;c3;"}, {nullptr, nullptr, "a1;b1;e1;d2;c3;"}, {"3", "3", "c3;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First != nullptr ? c.First : "(null)") + ".." + (c.Last != nullptr ? c.Last : "(null)"));
    ASSERT_EQ(QlnTableSetRange(cursor, c.First, c.Last), 0);
    const std::string expected = c.Texts;
    const int32_t count = static_cast<int32_t>(std::count(expected.begin(), expected.end(), ';'));
    // Placed on the first record of the range.
    const int32_t first = QlnTableGetRecNo(cursor);
    EXPECT_EQ(first == 0, count == 0);
    if (first > 0) {
      EXPECT_EQ(Str(cursor, "Text") + ";", expected.substr(0, 3));
    }
    EXPECT_EQ(QlnTableRecordCount(cursor), count);
    std::string texts;
    for (int16_t r = QlnTableFirst(cursor); r >= 0; r = static_cast<int16_t>(QlnTableMoveBy(cursor, 1)))
      texts += Str(cursor, "Text") + ";";
    EXPECT_EQ(texts, expected);
    // Every record number: taken inside the range, refused outside it
    // with the cursor left on its record.
    for (int32_t recNo = 1; recNo <= static_cast<int32_t>(rows.size()); ++recNo) {
      SCOPED_TRACE(recNo);
      if (QlnTableFirst(cursor) < 0) continue;
      const int32_t before = QlnTableGetRecNo(cursor);
      const std::string text = rows[static_cast<size_t>(recNo - 1)][0] + ";";
      const bool inside = expected.find(text) != std::string::npos;
      EXPECT_EQ(QlnTableSetRecNo(cursor, recNo), inside ? recNo : -11);
      EXPECT_EQ(QlnTableGetRecNo(cursor), inside ? recNo : before);
      EXPECT_EQ(Str(cursor, "Text") + ";", inside ? text : expected.substr(0, 3));
      EXPECT_EQ(QlnTableMoveBy(cursor, 1) >= 0 ? Str(cursor, "Text") + ";" : std::string(),
                inside ? expected.substr(expected.find(text) + 3, 3) : expected.substr(3, 3));
    }
  }
  EXPECT_EQ(QlnTableSetRange(0, "1", "1"), -101);
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// A step that copies its record (QlnTableMoveByGetRecord) answers, lands
// and copies as QlnTableMoveBy, QlnTableGetRecNo and QlnTableGetRecord one
// after the other: two cursors walk side by side, one each way, forward
// and back past both ends, in record order, in an index's order, in a
// range, in an empty range and in marks, and again after a record was
// deleted.
TEST_F(EngTables, AStepThatCopiesItsRecordMatchesTheCallsInSequence) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  QlnRelation::TQlnRelation& n = *QlnRelation::DF->GetRelation(notes);
  for (const auto& row : std::vector<std::vector<std::string>>{{"a1", "1"}, {"c3", "3"}, {"b1", "1"}, {"d2", "2"}})
    ASSERT_EQ(qlntest::AppendTexts(n, row), 0);
  const int16_t apart = QlnTableCreate(notes);
  const int16_t joined = QlnTableCreate(notes);
  ASSERT_GT(apart, 0);
  ASSERT_GT(joined, 0);
  const size_t size = static_cast<size_t>(QlnTableGetRecordSize(apart));
  const std::string condition = "KNr = 1";
  std::vector<uint16_t> ones(condition.begin(), condition.end());
  ones.push_back(0);
  struct TCase {
    const char* Access;  // an index, "Nummer" or "Markierung" (the records of KNr 1)
    const char* First;   // range bounds, null none
    const char* Last;
    int Rows;  // the rows of the path before the deletion, and after
    int RowsAfter;
  } const cases[] = {{"Nummer", nullptr, nullptr, 4, 3},
                     {"knr.ind", nullptr, nullptr, 4, 3},
                     {"knr.ind", "1", "2", 3, 3},
                     // Empty ranges above and below the keys: a
                     // step from the end a First or Last did not find
                     // lands nowhere.
                     {"knr.ind", "7", "9", 0, 0},
                     {"knr.ind", "0", "0", 0, 0},
                     {"knr.ind", "2", "2", 1, 1},
                     {"Markierung", nullptr, nullptr, 2, 2}};
  for (const bool deleted : {false, true}) {
    if (deleted) {
      // c3 goes through a third cursor: the last record moves into its
      // place.
      const int16_t third = QlnTableCreate(notes);
      ASSERT_GT(third, 0);
      ASSERT_EQ(QlnTableSetRecNo(third, 2), 2);
      ASSERT_GE(QlnTableDeleteRecord(third), 0);
      ASSERT_EQ(QlnTableDelete(third), 0);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Access) + " " + (c.First != nullptr ? c.First : "") + (deleted ? " deleted" : ""));
      for (const int16_t cursor : {apart, joined}) {
        const bool marks = std::string(c.Access) == "Markierung";
        if (marks) {
          ASSERT_EQ(QlnTableSetAccess(cursor, "Nummer", 0), 0);
          ASSERT_EQ(QlnTableUnmark(cursor), 0);
          ASSERT_EQ(QlnTableMark(cursor, ones.data(), 1, nullptr), 2);
        }
        ASSERT_EQ(c.First != nullptr || std::string(c.Access) == "knr.ind" ? QlnTableSetIndex(cursor, c.Access)
                                                                           : QlnTableSetAccess(cursor, c.Access, marks),
                  0);
        if (c.First != nullptr) {
          ASSERT_EQ(QlnTableSetRange(cursor, c.First, c.Last), 0);
        }
      }
      for (const int32_t count : {1, -1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(count > 0 ? QlnTableFirst(apart) : QlnTableLast(apart),
                  count > 0 ? QlnTableFirst(joined) : QlnTableLast(joined));
        int landedSteps = 0;
        for (int step = 0; step < 7; ++step) {
          SCOPED_TRACE(step);
          std::vector<uint8_t> sequence(size, 0xAA), together(size, 0xAA);
          int32_t recNo = -99;
          const int32_t moved = QlnTableMoveBy(apart, count);
          const int32_t landed = moved >= 0 ? QlnTableGetRecNo(apart) : -99;
          const int32_t copied = moved >= 0 ? QlnTableGetRecord(apart, sequence.data()) : moved;
          EXPECT_EQ(QlnTableMoveByGetRecord(joined, count, together.data(), &recNo), copied);
          EXPECT_EQ(recNo, landed);
          EXPECT_EQ(together, sequence);
          EXPECT_EQ(QlnTableGetRecNo(joined), QlnTableGetRecNo(apart));
          landedSteps += moved >= 0 ? 1 : 0;
        }
        EXPECT_EQ(landedSteps, std::max((deleted ? c.RowsAfter : c.Rows) - 1, 0));
      }
      for (const int16_t cursor : {apart, joined}) {
        if (c.First != nullptr) {
          ASSERT_EQ(QlnTableSetRange(cursor, nullptr, nullptr), 0);
        }
      }
    }
  }
  // Where the step lands with no buffer to copy into, it has still moved.
  ASSERT_EQ(QlnTableSetAccess(joined, "Nummer", 0), 0);
  ASSERT_EQ(QlnTableFirst(joined), 1);
  const int32_t first = QlnTableGetRecNo(joined);
  EXPECT_EQ(QlnTableMoveByGetRecord(joined, 1, nullptr, nullptr), -203);
  EXPECT_NE(QlnTableGetRecNo(joined), first);
  EXPECT_EQ(QlnTableMoveByGetRecord(0, 1, nullptr, nullptr), -101);
  EXPECT_EQ(QlnTableDelete(apart), 0);
  EXPECT_EQ(QlnTableDelete(joined), 0);
}

// Where a cursor's column records keep each value (QlnTableGetFieldPlace),
// read back against the engine's field reader: the form each column type
// gets, and the value and null flag of every placed column, over real rows
// and over records of random bytes (a length byte beyond the column, any
// boolean byte, any double), for a table cursor, a level-1 table (whose
// reals and texts need the engine) and a statement's result with
// expression columns.
class EngFieldPlaces : public EngTables {
 protected:
  // What QlnTableGetRecordField gives for column fieldNo of record, and
  // what the bytes give read as place says, as comparable texts.
  static std::pair<std::string, std::string> Both(int16_t t, const std::vector<uint8_t>& record, int32_t fieldNo,
                                                  const TQlnFieldPlace& place) {
    const uint8_t* value = record.data() + place.Offset;
    const bool flaggedNull = place.NullFlag >= 0 && record[static_cast<size_t>(place.NullFlag)] == 0;
    int32_t isNull = -1;
    std::string engine, bytes;
    const auto shown = [](bool null, const std::string& v) { return (null ? "null:" : "set:") + v; };
    switch (place.Form) {
      case QLN_PLACE_UINT8:
      case QLN_PLACE_INT16:
      case QLN_PLACE_INT32: {
        int32_t read = 0;
        EXPECT_EQ(QlnTableGetRecordField(t, record.data(), fieldNo, QLN_FIELD_INTEGER, &read, sizeof read, &isNull), 0);
        const int32_t own = place.Form == QLN_PLACE_UINT8   ? value[0]
                            : place.Form == QLN_PLACE_INT16 ? At<int16_t>(value, 0)
                                                            : At<int32_t>(value, 0);
        return {shown(isNull != 0, std::to_string(read)), shown(flaggedNull, std::to_string(own))};
      }
      case QLN_PLACE_INT64: {
        int64_t read = 0;
        EXPECT_EQ(QlnTableGetRecordField(t, record.data(), fieldNo, QLN_FIELD_INT64, &read, sizeof read, &isNull), 0);
        return {shown(isNull != 0, std::to_string(read)), shown(flaggedNull, std::to_string(At<int64_t>(value, 0)))};
      }
      case QLN_PLACE_DOUBLE: {
        uint64_t read = 0;  // the double's bits
        EXPECT_EQ(QlnTableGetRecordField(t, record.data(), fieldNo, QLN_FIELD_DOUBLE, &read, sizeof read, &isNull), 0);
        return {shown(isNull != 0, std::to_string(read)), shown(flaggedNull, std::to_string(At<uint64_t>(value, 0)))};
      }
      case QLN_PLACE_SHORT_TEXT: {
        uint8_t read[256] = {};
        EXPECT_EQ(QlnTableGetRecordField(t, record.data(), fieldNo, QLN_FIELD_SHORT_STRING, read, sizeof read, &isNull), 0);
        const size_t n = std::min<size_t>(value[0], static_cast<size_t>(place.Length - 1));
        return {shown(isNull != 0, std::string(reinterpret_cast<const char*>(read + 1), read[0])),
                shown(n == 0, std::string(reinterpret_cast<const char*>(value + 1), n))};
      }
      default:
        ADD_FAILURE() << "form " << place.Form;
        return {};
    }
  }
  // The places of the cursor's columns, each checked to lie in the record.
  static std::vector<TQlnFieldPlace> Places(int16_t t) {
    const int32_t size = QlnTableGetRecordSize(t);
    std::vector<TQlnFieldPlace> places(static_cast<size_t>(QlnTableGetNumFields(t)) + 1);
    for (size_t fieldNo = 1; fieldNo < places.size(); ++fieldNo) {
      TQlnFieldPlace& place = places[fieldNo];
      std::memset(&place, 0x5A, sizeof place);
      EXPECT_EQ(QlnTableGetFieldPlace(t, static_cast<int32_t>(fieldNo), &place), 0);
      EXPECT_EQ(place.Reserved, 0);
      if (place.Form == QLN_PLACE_ASK) continue;
      EXPECT_GE(place.Offset, 0);
      EXPECT_LE(place.Offset + place.Length, size);
      EXPECT_LT(place.NullFlag, size);
    }
    return places;
  }
  // Every placed column of every row of t, then of random records.
  static void CheckRows(int16_t t, const std::vector<TQlnFieldPlace>& places) {
    std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(t)));
    int rows = 0;
    for (int32_t r = QlnTableFirst(t); r >= 0; r = QlnTableMoveBy(t, 1), ++rows) {
      ASSERT_EQ(QlnTableGetRecord(t, record.data()), 0);
      for (size_t fieldNo = 1; fieldNo < places.size(); ++fieldNo) {
        if (places[fieldNo].Form == QLN_PLACE_ASK) continue;
        const auto [engine, bytes] = Both(t, record, static_cast<int32_t>(fieldNo), places[fieldNo]);
        EXPECT_EQ(engine, bytes) << "row " << rows << ", column " << fieldNo;
      }
    }
    EXPECT_GT(rows, 0);
    uint32_t seed = 12345;
    for (int round = 0; round < 500; ++round) {
      for (uint8_t& b : record) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      for (size_t fieldNo = 1; fieldNo < places.size(); ++fieldNo) {
        if (places[fieldNo].Form == QLN_PLACE_ASK) continue;
        const auto [engine, bytes] = Both(t, record, static_cast<int32_t>(fieldNo), places[fieldNo]);
        ASSERT_EQ(engine, bytes) << "random record " << round << ", column " << fieldNo;
      }
    }
  }
};

TEST_F(EngFieldPlaces, PlacedValuesReadAsTheFieldReaderReadsThem) {
  using namespace QlnDataFile;
  const TQlnFieldSpec fields[] = {
      CField("Str", ctString, 20),       CField("Int", ctInteger, 4),        CField("IntN", ctInteger, 4, "", 8),
      CField("Small", ctSmallInt, 2),    CField("SmallN", ctSmallInt, 2, "", 8), CField("Flt", ctFloat, 0),
      CField("FltN", ctFloat, 0, "", 8), CField("Byt", ctByte, 1, "", 8),    CField("Bool", ctBoolean, 1),
      CField("BoolN", ctBoolean, 1, "", 8), CField("Big", ctInt64, 8, "", 8), CField("Dat", ctDate, 4),
      CField("Tim", ctTime, 2),          CField("Chr", ctChar, 1),           CField("Enm", ctEnum, 1, "a;b"),
      CField("Memo", ctMemo, 0),         CField("WStr", ctWideString, 10)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "PLAIN", nullptr, nullptr, 0, 3, 17, fields, 0), 0);
  const int16_t plain = QlnSessOpenRelation(hdl, "PLAIN", nullptr, 0, 0x0F, 0);
  ASSERT_GT(plain, 0);
  QlnRelation::TQlnRelation& r = *QlnRelation::DF->GetRelation(plain);
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"hello", "-2147483647", "7", "-32768", "-1", "-1.5", "2.25", "255", "True", "False", "-9223372036854775807",
            "12.03.2000", "08:30", "x", "b", "", "w"},
           {"abcdefghijklmnopqrst", "2147483647", "", "32767", "", "0", "", "0", "False", "", "9223372036854775807",
            "", "", "", "", "", ""},
           {"", "0", "0", "0", "0", "123456.75", "-0", "", "", "True", "", "", "", "", "a", "", ""}})
    ASSERT_EQ(qlntest::AppendTexts(r, row), 0);
  const int16_t t = QlnTableCreate(plain);
  ASSERT_GT(t, 0);
  const std::vector<TQlnFieldPlace> places = Places(t);
  // The forms: plain numbers and texts are placed, with a null flag where
  // the column keeps one; values that need a conversion are not.
  const std::vector<uint16_t> forms = {
      QLN_PLACE_SHORT_TEXT, QLN_PLACE_INT32, QLN_PLACE_INT32, QLN_PLACE_INT16, QLN_PLACE_INT16, QLN_PLACE_DOUBLE,
      QLN_PLACE_DOUBLE, QLN_PLACE_UINT8, QLN_PLACE_UINT8, QLN_PLACE_UINT8, QLN_PLACE_INT64, QLN_PLACE_ASK,
      QLN_PLACE_ASK, QLN_PLACE_ASK, QLN_PLACE_ASK, QLN_PLACE_ASK, QLN_PLACE_ASK};
  for (size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(places[i + 1].Form, forms[i]) << fields[i].Name;
  EXPECT_EQ(places[1].NullFlag, -1);
  EXPECT_EQ(places[2].NullFlag, -1);
  EXPECT_EQ(places[3].NullFlag, places[3].Offset + 4);
  EXPECT_EQ(places[7].NullFlag, places[7].Offset + 8);
  CheckRows(t, places);
  TQlnFieldPlace place;
  EXPECT_EQ(QlnTableGetFieldPlace(t, 18, &place), -10);
  EXPECT_EQ(QlnTableGetFieldPlace(t, 0, &place), -10);
  EXPECT_EQ(QlnTableGetFieldPlace(t, 1, nullptr), -203);
  EXPECT_EQ(QlnTableDelete(t), 0);

  // A level-1 table keeps reals and texts of its own: only integers are
  // placed.
  const TQlnFieldSpec old[] = {CField("Str", ctString, 20), CField("Flt", ctFloat, 0), CField("Int", ctSmallInt, 2)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "OLDPLAIN", nullptr, nullptr, 0, 1, 3, old, 0), 0);
  const int16_t oldRel = QlnSessOpenRelation(hdl, "OLDPLAIN", nullptr, 0, 0x0F, 0);
  ASSERT_GT(oldRel, 0);
  ASSERT_EQ(qlntest::AppendTexts(*QlnRelation::DF->GetRelation(oldRel), {"\xE4\xF6\xFC", "2.5", "-3"}), 0);
  const int16_t o = QlnTableCreate(oldRel);
  ASSERT_GT(o, 0);
  const std::vector<TQlnFieldPlace> oldPlaces = Places(o);
  EXPECT_EQ(oldPlaces[1].Form, QLN_PLACE_ASK);
  EXPECT_EQ(oldPlaces[2].Form, QLN_PLACE_ASK);
  EXPECT_EQ(oldPlaces[3].Form, QLN_PLACE_INT16);
  CheckRows(o, oldPlaces);
  EXPECT_EQ(QlnTableDelete(o), 0);

  // A statement's result: field columns and expression columns.
  const int16_t s = QlnSessCreateStatement(hdl);
  ASSERT_GT(s, 0);
  const std::u16string sql = u"SELECT Int, Int + 1 AS Nxt, Str, Str || '!' AS Loud, IntN FROM PLAIN";
  ASSERT_EQ(QlnStmtSetSQLText(s, reinterpret_cast<const uint16_t*>(sql.c_str())), 0);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  const int16_t result = QlnStmtExecute(s, 0);
  ASSERT_GT(result, 0);
  const std::vector<TQlnFieldPlace> resultPlaces = Places(result);
  EXPECT_EQ(resultPlaces[1].Form, QLN_PLACE_INT32);
  EXPECT_EQ(resultPlaces[3].Form, QLN_PLACE_SHORT_TEXT);
  EXPECT_NE(resultPlaces[2].Form, QLN_PLACE_ASK);
  EXPECT_NE(resultPlaces[4].Form, QLN_PLACE_ASK);
  CheckRows(result, resultPlaces);
  EXPECT_EQ(QlnTableDelete(result), 0);
  EXPECT_EQ(QlnStmtDelete(s), 0);
}

}  // namespace

namespace {

// A range given as values of the index's leading parts: each value is taken
// as its column takes it - blanks, parentheses, commas and semicolons in it
// are text, never a layout or a group - a later part left empty or not
// given takes every value, and what the index cannot take is refused with
// the range left as it was.
TEST_F(EngTables, ARangeOfValuesTakesEachValueAsItsColumnDoes) {
  const int16_t notes = MakeNotes();
  ASSERT_GT(notes, 0);
  ASSERT_EQ(QlnRltnCreateIndex(notes, "knrtext", "KNr, Text", 0, nullptr), 0);
  ASSERT_EQ(QlnRltnCreateIndex(notes, "expr", "(KNr + 1)", 0, nullptr), 0);
  QlnRelation::TQlnRelation& n = *QlnRelation::DF->GetRelation(notes);
  const std::vector<std::vector<std::string>> rows = {
      {"a b", "1"}, {" a b", "1"}, {"(x", "1"}, {"(x)", "1"}, {"x,y", "1"}, {"A B", "1"},
      {"a b", "2"}, {"x;y", "1"}, {"(x", "2"}, {"b", "1"}, {"none", ""}, {"zero", "0"}};
  for (const auto& row : rows) ASSERT_EQ(qlntest::AppendTexts(n, row), 0);
  const int16_t cursor = QlnTableCreate(notes);
  ASSERT_GT(cursor, 0);
  const char* one[] = {"1"};
  EXPECT_EQ(QlnTableSetRangeValues(cursor, 1, one, one), -15);  // record-number access
  ASSERT_EQ(QlnTableSetIndex(cursor, "knrtext.ind"), 0);
  // The texts and numbers the cursor walks, "text/number|" each.
  const auto walk = [&] {
    std::string shown;
    for (int16_t r = QlnTableFirst(cursor); r >= 0; r = static_cast<int16_t>(QlnTableMoveBy(cursor, 1)))
      shown += Str(cursor, "Text") + "/" + Str(cursor, "KNr") + "|";
    return shown;
  };
  struct TCase {
    std::vector<const char*> First;
    std::vector<const char*> Last;  // empty: none given (the same as First)
    std::string Shown;              // in index order
  } const cases[] = {
      {{"1", "a b"}, {}, "a b/1|A B/1|"},
      {{"1", " a b"}, {}, " a b/1|"},
      {{"1", "(x"}, {}, "(x/1|"},
      {{"2", "(x"}, {}, "(x/2|"},
      {{"1", "(x)"}, {}, "(x)/1|"},
      {{"1", "x,y"}, {}, "x,y/1|"},
      {{"1", "x;y"}, {}, "x;y/1|"},
      {{"1", "x"}, {}, ""},
      {{"2"}, {}, "(x/2|a b/2|"},
      {{"2", ""}, {}, "(x/2|a b/2|"},
      {{"2", nullptr}, {}, "(x/2|a b/2|"},
      {{"1", "b"}, {"2", "(x"}, "b/1|x,y/1|x;y/1|(x/2|"},
      {{"3"}, {}, ""},
      // An empty first value: the part without a value, which KNr (no
      // null flag) holds as 0.
      {{""}, {}, "none/0|zero/0|"},
      {{nullptr, "none"}, {}, "none/0|"},
      {{"0"}, {}, "none/0|zero/0|"},
  };
  for (const TCase& c : cases) {
    std::string name;
    for (const char* v : c.First) name += std::string(v != nullptr ? v : "(null)") + "|";
    SCOPED_TRACE(name);
    ASSERT_EQ(QlnTableSetRangeValues(cursor, static_cast<int16_t>(c.First.size()), c.First.data(),
                                     c.Last.empty() ? nullptr : c.Last.data()),
              0);
    const int32_t count = static_cast<int32_t>(std::count(c.Shown.begin(), c.Shown.end(), '|'));
    EXPECT_EQ(QlnTableGetRecNo(cursor) == 0, count == 0);
    EXPECT_EQ(QlnTableRecordCount(cursor), count);
    EXPECT_EQ(walk(), c.Shown);
  }
  // Refused, the range kept: more values than parts, a value a whole
  // number cannot take, more values than any index has.
  const char* kept[] = {"2"};
  ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, kept, nullptr), 0);
  const char* three[] = {"1", "a b", "x"};
  const char* notANumber[] = {"one", "a b"};
  std::vector<const char*> eleven(11, "1");
  EXPECT_EQ(QlnTableSetRangeValues(cursor, 3, three, nullptr), -15);
  EXPECT_EQ(QlnTableSetRangeValues(cursor, 2, notANumber, nullptr), -15);
  EXPECT_EQ(QlnTableSetRangeValues(cursor, 11, eleven.data(), nullptr), -15);
  EXPECT_EQ(walk(), "(x/2|a b/2|");
  // No values: no range.
  ASSERT_EQ(QlnTableSetRangeValues(cursor, 0, kept, nullptr), 0);
  EXPECT_EQ(QlnTableRecordCount(cursor), static_cast<int32_t>(rows.size()));
  ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, kept, nullptr), 0);
  ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, nullptr, nullptr), 0);
  EXPECT_EQ(QlnTableRecordCount(cursor), static_cast<int32_t>(rows.size()));
  // An expression index takes no values: they would be read as one.
  ASSERT_EQ(QlnTableSetIndex(cursor, "expr.ind"), 0);
  const char* expression[] = {"KNr"};
  EXPECT_EQ(QlnTableSetRangeValues(cursor, 1, expression, nullptr), -15);
  EXPECT_EQ(QlnTableSetRangeValues(0, 1, one, nullptr), -101);
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// A text bound longer than its column would be cut to another value, and
// the range would show the records of that one: it is refused, as a
// number beyond its column is, and the range stays as it was.
TEST_F(EngTables, ARangeOfValuesRefusesATextItsColumnWouldCut) {
  const TQlnFieldSpec fields[] = {CField("Code", QlnDataFile::ctString, 5),
                                  CField("Wide", QlnDataFile::ctWideString, 5),
                                  CField("Letter", QlnDataFile::ctChar, 1), CField("Nr", QlnDataFile::ctSmallInt, 2)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "CODES", nullptr, nullptr, 0, 3, 4, fields, 0), 0);
  const int16_t codes = QlnSessOpenRelation(hdl, "CODES", nullptr, 0, 0x0F, 0);
  ASSERT_GT(codes, 0);
  for (const char* index : {"Code", "Wide", "Letter", "Nr"})
    ASSERT_EQ(QlnRltnCreateIndex(codes, index, index, 0, nullptr), 0) << index;
  QlnRelation::TQlnRelation& c = *QlnRelation::DF->GetRelation(codes);
  for (const auto& row : std::vector<std::vector<std::string>>{{"abcde", "abcde", "a", "1"}, {"abc", "abc", "b", "2"}})
    ASSERT_EQ(qlntest::AppendTexts(c, row), 0);
  const int16_t cursor = QlnTableCreate(codes);
  ASSERT_GT(cursor, 0);
  struct TCase {
    const char* Index;
    const char* Value;
    int16_t Code;
    int32_t Count;  // the records in range after the call
  } const cases[] = {
      {"Code.ind", "abcde", 0, 1}, {"Code.ind", "abc", 0, 1},  {"Code.ind", "abcdef", -15, 2},
      {"Wide.ind", "abcde", 0, 1}, {"Wide.ind", "abcdefgh", -15, 2}, {"Letter.ind", "a", 0, 1},
      {"Letter.ind", "ab", -15, 2}, {"Nr.ind", "2", 0, 1},      {"Nr.ind", "70000", -15, 2},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.Index) + " " + k.Value);
    ASSERT_EQ(QlnTableSetIndex(cursor, k.Index), 0);
    ASSERT_EQ(QlnTableSetRangeValues(cursor, 0, nullptr, nullptr), 0);
    const char* first[] = {k.Value};
    const char* last[] = {"z"};
    EXPECT_EQ(QlnTableSetRangeValues(cursor, 1, first, nullptr), k.Code);
    EXPECT_EQ(QlnTableRecordCount(cursor), k.Count);
    // As the first bound of a wider range too.
    if (std::string(k.Index) != "Nr.ind") {
      EXPECT_EQ(QlnTableSetRangeValues(cursor, 1, first, last), k.Code);
    }
  }
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// A boolean bound is the value its column takes from the same text through
// a field's setting: the records a range of one text shows are those whose
// field that text set, for every spelling of true and false.
TEST_F(EngTables, ABooleanRangeValueIsTheValueAFieldTakesFromTheText) {
  const TQlnFieldSpec fields[] = {CField("Text", QlnDataFile::ctString, 10), CField("Flag", QlnDataFile::ctBoolean, 1)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "FLAGS", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
  const int16_t flags = QlnSessOpenRelation(hdl, "FLAGS", nullptr, 0, 0x0F, 0);
  ASSERT_GT(flags, 0);
  ASSERT_EQ(QlnRltnCreateIndex(flags, "flag", "Flag", 0, nullptr), 0);
  const int16_t cursor = QlnTableCreate(flags);
  ASSERT_GT(cursor, 0);
  const char* texts[] = {"0", "1", "true", "false", "TRUE", "FALSE", "True", "T", "F", "t", "f",
                         "yes", "no", "YES", "NO", "Ja", "Nein", "n", "y", "-1", " 0", "x"};
  // Each text sets the field of a record of its own, named by its place.
  std::vector<std::string> taken;  // what each record's field took
  for (size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Text", std::to_string(i).c_str()), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Flag", texts[i]), 0) << texts[i];
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    taken.push_back(Str(cursor, "Flag"));
  }
  ASSERT_EQ(QlnTableSetIndex(cursor, "flag.ind"), 0);
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    const char* value[] = {texts[i]};
    ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, value, nullptr), 0);
    std::vector<std::string> shown, expected;
    for (int16_t s = QlnTableFirst(cursor); s >= 0; s = static_cast<int16_t>(QlnTableMoveBy(cursor, 1)))
      shown.push_back(Str(cursor, "Text"));
    for (size_t k = 0; k < taken.size(); ++k)
      if (taken[k] == taken[i]) expected.push_back(std::to_string(k));
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
  }
  // The empty text sets no field; as a bound it is the part without a
  // value, which a boolean holds as false.
  const char* empty[] = {""};
  EXPECT_NE(QlnTableSetStr(cursor, "Flag", ""), 0);
  ASSERT_EQ(QlnTableSetRangeValues(cursor, 1, empty, nullptr), 0);
  EXPECT_EQ(QlnTableRecordCount(cursor), std::count(taken.begin(), taken.end(), "Nein"));
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

}  // namespace
