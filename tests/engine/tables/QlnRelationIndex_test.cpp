// A relation's indexes: the slots and their files, opening with rebuild and
// drop, keys kept in step with records, building, creating and deleting.
// Records are written straight through the data file; the tests call the
// index maintenance the record layer calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TableSession.h"
#include "ChildProcess.h"
#include "FailingFileApi.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnError.h"
#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TKeyBuffer;
using QlnRelation::TQlnRelation;

namespace {

constexpr uint16_t kIndexWrite = 0x0F;

using Session = qlntest::DirectorySession;

uint16_t IndexU16(const std::string& bytes, size_t at) {
  uint16_t v;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// A lock function that refuses the write locks Refuse names (counted from
// 1) with -103 and takes every other lock through Lock.
Qln00::TQlnLockFunction RefuseWrites(Qln00::TQlnLockFunction Lock, std::function<bool(int)> Refuse) {
  auto writes = std::make_shared<int>(0);
  return [=](bool forWrite) -> int16_t { return forWrite && Refuse(++*writes) ? -103 : Lock(forWrite); };
}

int32_t I32(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class IndexTest : public testing::Test {
 protected:
  // Level-3 table "t.dat": 1 Name (string 10), 2 Num (integer); with
  // autoInc a third column ID (auto-increment) and the ID index on Num.
  void Create(const std::string& name = "t.dat", bool autoInc = false, int16_t level = 3, int links = 0,
              uint32_t key = 0) {
    Session s(dir.Path(), 1, 99);
    TQlnRelation r(&s.services);
    r.DataFile->SetFileName(dir.File(name));
    r.OpenMode = 0xFEFF;
    r.DataFile->Level = level;
    ASSERT_EQ(r.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    ASSERT_EQ(r.DataFile->AddColumn("Num", level == 1 ? ctSmallInt : ctInteger, 0, 0, ""), 0);
    if (autoInc) {
      ASSERT_EQ(r.DataFile->AddColumn("ID", ctAutoInc, 1, 0, "ID"), 0);
      Qln00::SetPart(r.DataFile->IDIndexVector, 0, {2, static_cast<uint16_t>(level == 1 ? 2 : 4), r.DataFile->Column(2).DataType});
    }
    for (int k = 0; k < links; ++k)
      ASSERT_EQ(r.DataFile->AddColumn("L" + std::to_string(k), ctLink, 0, 0, "other.dat"), 0);
    r.DataFile->Key = key;
    ASSERT_EQ(r.NewFile(), 0);
  }
  Session& NewSession() {
    sessions.push_back(std::make_unique<Session>(dir.Path(), static_cast<int16_t>(sessions.size() + 1),
                                                 static_cast<uint32_t>(sessions.size() + 1)));
    return *sessions.back();
  }
  std::unique_ptr<TQlnRelation> Open(const std::string& name = "t.dat", uint16_t mode = kIndexWrite, uint32_t key = 0) {
    Session& s = sessions.empty() ? NewSession() : *sessions.front();
    auto r = std::make_unique<TQlnRelation>(&s.services);
    r->DataFile->SetFileName(dir.File(name));
    r->OpenMode = mode;
    r->DataFile->Key = key;
    EXPECT_EQ(r->Open(), 0);
    return r;
  }
  // Appends a record the way the record layer does and adds its keys.
  int16_t Append(TQlnRelation& r, const std::string& name, int32_t num) {
    if (int16_t code = r.WaitWrite(); code != 0) return code;
    TQlnDataFile& f = *r.DataFile;
    f.NewDat();
    f.SetAsString(f.RecBuffer.data(), 1, name);
    f.SetInteger(f.RecBuffer.data(), 2, false, num);
    const int32_t recNo = f.RecCount + 1;
    int16_t code = f.WriteRec(recNo);
    if (code == 0) {
      f.RecCount = recNo;
      r.RecordCountChanged();
      code = f.DoPutFileSize();
    }
    if (code == 0) code = r.AddRecordToIndex();
    EXPECT_EQ(r.EndWrite(), 0);
    return code;
  }
  // Changes Num of a record; the answer of ReplaceRecordToIndex.
  bool Replace(TQlnRelation& r, int32_t recNo, int32_t num) {
    EXPECT_EQ(r.WaitWrite(), 0);
    TQlnDataFile& f = *r.DataFile;
    EXPECT_EQ(f.ReadRec(recNo), 0);
    const std::vector<uint8_t> old = f.RecBuffer;
    f.SetInteger(f.RecBuffer.data(), 2, false, num);
    EXPECT_EQ(f.WriteRec(recNo), 0);
    const bool changed = r.ReplaceRecordToIndex(old.data(), recNo);
    EXPECT_EQ(r.EndWrite(), 0);
    return changed;
  }
  // Deletes record d the way the record layer does: the last record moves
  // into its place, and so do its keys.
  void Delete(TQlnRelation& r, int32_t d) {
    ASSERT_EQ(r.WaitWrite(), 0);
    TQlnDataFile& f = *r.DataFile;
    const int32_t last = f.RecCount;
    for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot) {
      ASSERT_TRUE(r.CheckIndexOpen(slot, false));
      Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
      TKeyBuffer key{};
      ASSERT_EQ(f.ReadRec(d), 0);
      Qln00::MachIndex(r, f.RecBuffer.data(), index.Header.Vector, d, key);
      ASSERT_EQ(index.Loesche_Index(key), 0);
      if (d == last) continue;
      ASSERT_EQ(f.ReadRec(last), 0);
      Qln00::MachIndex(r, f.RecBuffer.data(), index.Header.Vector, last, key);
      ASSERT_EQ(index.Loesche_Index(key), 0);
      Qln00::SetKeyRecNo(key, d);
      ASSERT_EQ(index.Add_Index(key), 0);
    }
    ASSERT_EQ(f.ReadRec(last), 0);
    ASSERT_EQ(f.WriteRec(d), 0);
    f.RecCount = last - 1;
    r.RecordCountChanged();
    ASSERT_EQ(f.DoPutFileSize(), 0);
    EXPECT_EQ(r.EndWrite(), 0);
  }
  // The keys of a slot in index order as (first part's text, record number).
  std::vector<std::pair<std::string, int32_t>> Keys(TQlnRelation& r, int slot) {
    std::vector<std::pair<std::string, int32_t>> keys;
    EXPECT_TRUE(r.CheckIndexOpen(slot, false));
    Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
    TKeyBuffer key{};
    for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key))
      keys.emplace_back(Qln00::KeyPartText(r, key, index.Header.Vector, 0), Qln00::KeyRecNo(key));
    return keys;
  }
  // Every key of the slot is the key of its record and every record has
  // one.
  void ExpectIndexMatchesRecords(TQlnRelation& r, int slot) {
    auto keys = Keys(r, slot);
    ASSERT_EQ(static_cast<int32_t>(keys.size()), r.DataFile->RecCount);
    std::vector<bool> seen(keys.size() + 1);
    for (const auto& [text, recNo] : keys) {
      ASSERT_GE(recNo, 1);
      ASSERT_LE(recNo, r.DataFile->RecCount);
      EXPECT_FALSE(seen[static_cast<size_t>(recNo)]);
      seen[static_cast<size_t>(recNo)] = true;
      ASSERT_EQ(r.DataFile->ReadRec(recNo), 0);
      TKeyBuffer key{};
      Qln00::MachIndex(r, r.DataFile->RecBuffer.data(), r.IndexFiles[static_cast<size_t>(slot)]->Header.Vector,
                       recNo, key);
      EXPECT_EQ(Qln00::KeyPartText(r, key, r.IndexFiles[static_cast<size_t>(slot)]->Header.Vector, 0), text);
    }
  }
  std::string Host(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }
  int16_t LastError() { return sessions.front()->services.LastError; }

  qlntest::TempDir dir;
  std::vector<std::unique_ptr<Session>> sessions;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

// --- Slots and files

TEST_F(IndexTest, UserIndexFileHeaderBytes) {
  Create();
  auto r = Open();
  ASSERT_EQ(Append(*r, "a", 7), 0);
  ASSERT_EQ(r->CreateIndex("Num", "bynum", false, nullptr), 0);
  ASSERT_EQ(r->CreateIndex("Num", "unique", true, nullptr), 0);
  EXPECT_EQ(r->Close(), 0);
  const std::string file = Host("bynum.ind");
  ASSERT_GE(file.size(), 71u);
  EXPECT_EQ(IndexU16(file, 0), 512);  // page size for 8-byte keys
  EXPECT_EQ(IndexU16(file, 2), 8);    // key size
  EXPECT_EQ(IndexU16(file, 4), 10);   // item size
  EXPECT_EQ(IndexU16(file, 10), 25);  // min items
  EXPECT_EQ(IndexU16(file, 12), 50);  // max items
  // The user block at 14: the vector (Num, 4 bytes, integer), the distinct
  // flag, the key count, the key size.
  EXPECT_EQ(file.substr(14, 5), std::string("\x02\x00\x04\x00\x10", 5));
  EXPECT_EQ(file.substr(19, 45), std::string(45, '\0'));
  EXPECT_EQ(file[64], 1);
  EXPECT_EQ(I32(file, 65), 1);
  EXPECT_EQ(IndexU16(file, 69), 8);
  // A unique index carries (0, 0, 255) in vector slot 10.
  const std::string unique = Host("unique.ind");
  ASSERT_GE(unique.size(), 71u);
  EXPECT_EQ(unique.substr(14 + 45, 5), std::string("\x00\x00\x00\x00\xFF", 5));
}

TEST_F(IndexTest, SystemIndexSlotsAndFileNames) {
  struct Case {
    bool autoInc;
    int16_t level;
    const char* table;
    std::vector<std::string> names;  // slots 0..
  } cases[] = {
      {true, 3, "orders.dat", {"orders.inr", "orders.id", "orders.in1", "orders.in2"}},
      {false, 3, "orders.dat", {"", "orders.in1", "orders.in2"}},
      {true, 1, "CUSTOMERS.DAT", {"CUSTOMER.inr", "CUSTOMER.id", "CUSTOMER.in1", "CUSTOMER.in2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + std::string(c.autoInc ? " auto" : "") + " level " + std::to_string(c.level));
    qlntest::TempDir local;
    Session s(local.Path(), 1, 1);
    TQlnRelation r(&s.services);
    r.DataFile->SetFileName(local.File(c.table));
    r.DataFile->Level = c.level;
    ASSERT_EQ(r.DataFile->AddColumn("Name", ctString, 10, 0, ""), 0);
    if (c.autoInc) {
      ASSERT_EQ(r.DataFile->AddColumn("ID", ctAutoInc, 1, 0, "ID"), 0);
    }
    ASSERT_EQ(r.DataFile->AddColumn("A", ctLink, 0, 0, "a.dat"), 0);
    ASSERT_EQ(r.DataFile->AddColumn("B", ctLink, 0, 0, "b.dat"), 0);
    r.DetermineDataFileSystem();
    r.NormIndFiles();
    EXPECT_EQ(r.SysIndexCount, c.autoInc ? 3 : 2);
    EXPECT_EQ(r.IndexCount, c.names.size() - 1);
    for (size_t slot = 0; slot < c.names.size(); ++slot) {
      if (c.names[slot].empty()) {
        EXPECT_EQ(r.IndexFiles[slot], nullptr);
        continue;
      }
      ASSERT_NE(r.IndexFiles[slot], nullptr) << slot;
      EXPECT_EQ(r.IndexFiles[slot]->Name, c.names[slot]);
      EXPECT_EQ(r.IndexNames[slot], c.names[slot]);
    }
    // The link indexes hold the link column with size 4 and kind 10.
    const Qln00::TIndexPart link = Qln00::GetPart(r.IndexFiles[c.autoInc ? 3 : 2]->Header.Vector, 0);
    EXPECT_EQ(link.FieldNo, c.autoInc ? 4 : 3);
    EXPECT_EQ(link.Size, 4);
    EXPECT_EQ(link.Kind, ctLink);
  }
}

TEST_F(IndexTest, NewFileCreatesTheSystemIndexFiles) {
  Create("t.dat", true);
  for (const char* name : {"t.inr", "t.id"}) {
    SCOPED_TRACE(name);
    const std::string file = Host(name);
    ASSERT_GE(file.size(), 71u);
    EXPECT_EQ(IndexU16(file, 2), 8);
    EXPECT_EQ(I32(file, 65), 0);
  }
  auto r = Open();
  EXPECT_EQ(r->IdIndex, 1);
  for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(Append(*r, "n" + std::to_string(i), 10 - i), 0);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(Keys(*r, 1).front(), std::make_pair(std::string("7"), 3));
}

TEST_F(IndexTest, TemporaryIndexNamesAreUniquePerSessionAndRelation) {
  Create();
  Session& other = NewSession();
  auto a = Open();
  TQlnRelation b(&other.services);
  b.DataFile->SetFileName(dir.File("t.dat"));
  b.OpenMode = kIndexWrite;
  ASSERT_EQ(b.Open(), 0);
  int16_t code = 0;
  a->NewTempInd(2, code);
  ASSERT_EQ(code, 0);
  a->NewTempInd(3, code);
  ASSERT_EQ(code, 0);
  b.NewTempInd(2, code);
  ASSERT_EQ(code, 0);
  const std::string n1 = a->IndexFiles[2]->GetFileName(), n2 = a->IndexFiles[3]->GetFileName(),
                    n3 = b.IndexFiles[2]->GetFileName();
  EXPECT_NE(n1, n2);
  EXPECT_NE(n1, n3);
  EXPECT_NE(n2, n3);
  for (const std::string& n : {n1, n2, n3}) EXPECT_TRUE(QlnDataFile::IsTempIndexName(n)) << n;
  // A name whose file exists is passed over.
  qlntest::WriteHostFile(dir.File(a->IndexFiles[3]->Name), "x");
  std::string taken = a->IndexFiles[3]->Name;
  a->IndexFiles[3].reset();
  for (int i = 0; i < 3; ++i) {
    a->NewTempInd(3, code);
    EXPECT_NE(a->IndexFiles[3]->Name, taken);
  }
  EXPECT_EQ(b.Close(), 0);
  EXPECT_EQ(a->Close(), 0);
}

TEST_F(IndexTest, KeyCountMismatchIsReportedAndRebuiltUnderLock) {
  Create();
  auto r = Open();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Append(*r, "x", i), 0);
  const int16_t slot = static_cast<int16_t>(r->NewIndex("Num", "n", false, nullptr));
  ASSERT_EQ(slot, 1);
  ASSERT_EQ(r->FlushIV(slot), 0);
  EXPECT_EQ(r->Close(), 0);
  // The file claims 3 keys for a table of 5 records.
  std::string file = Host("n.ind");
  int32_t three = 3;
  std::memcpy(file.data() + 65, &three, 4);
  qlntest::WriteHostFile(dir.File("n.ind"), file);
  r = Open();
  EXPECT_EQ(r->OpenIndexFile(1, true), 0);
  EXPECT_EQ(LastError(), -13);
  EXPECT_TRUE(r->IndexFiles[1]->IsOpen);
  EXPECT_EQ(int32_t{r->IndexFiles[1]->Header.KeyCount}, 5);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(r->Close(), 0);
}

// An index that lost a key (a writer killed before its pages went out)
// stores the count of keys it holds, not the table's record count, so the
// next open sees the difference and rebuilds it.
TEST_F(IndexTest, IndexShortOfAKeyStoresItsOwnCountAndIsRebuiltAtOpen) {
  Create();
  auto r = Open();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Append(*r, "x", i), 0);
  ASSERT_EQ(r->NewIndex("Num", "n", false, nullptr), 1);
  ASSERT_EQ(r->WaitWrite(), 0);
  TKeyBuffer key{};
  ASSERT_EQ(r->DataFile->ReadRec(5), 0);
  Qln00::MachIndex(*r, r->DataFile->RecBuffer.data(), r->IndexFiles[1]->Header.Vector, 5, key);
  ASSERT_EQ(r->IndexFiles[1]->Loesche_Index(key), 0);
  ASSERT_EQ(r->FlushInd(1), 0);
  EXPECT_EQ(r->EndWrite(), 0);
  EXPECT_EQ(I32(Host("n.ind"), 65), 4);
  EXPECT_EQ(r->Close(), 0);
  r = Open();
  EXPECT_EQ(r->OpenIndexFile(1, true), 0);
  EXPECT_EQ(LastError(), -13);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(I32(Host("n.ind"), 65), 5);
  EXPECT_EQ(r->Close(), 0);
}

// A writer that died after writing an index's header but before its pages
// leaves a file shorter than the header says; the definition is whole, so
// the index is made anew from the records and keeps its place.
TEST_F(IndexTest, IndexMissingPagesIsRebuiltAtOpen) {
  Create();
  auto r = Open();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Append(*r, "x", i), 0);
  ASSERT_EQ(r->CreateIndex("Num", "n", true, nullptr), 0);
  EXPECT_EQ(r->Close(), 0);
  const std::string whole = Host("n.ind");
  ASSERT_GT(whole.size(), 3 * 512u);
  qlntest::WriteHostFile(dir.File("n.ind"), whole.substr(0, 2 * 512));
  r = Open();
  ASSERT_EQ(r->IndexCount, 1);
  ASSERT_TRUE(r->CheckIndexOpen(1, true));
  EXPECT_TRUE(r->IndexFiles[1]->Unique);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, UnreadableUserIndexIsDroppedAtTheSecondOpening) {
  for (bool whileAppending : {false, true}) {
    SCOPED_TRACE(whileAppending);
    const std::string table = whileAppending ? "u.dat" : "t.dat", a = whileAppending ? "ua" : "ta";
    Create(table);
    auto r = Open(table);
    ASSERT_EQ(r->CreateIndex("Name", a, false, nullptr), 0);
    ASSERT_EQ(r->CreateIndex("Num", "b" + a, false, nullptr), 0);
    EXPECT_EQ(r->Close(), 0);
    qlntest::WriteHostFile(dir.File(a + ".ind"), "short");  // not even a header
    r = Open(table);
    ASSERT_EQ(r->IndexCount, 2);
    EXPECT_FALSE(r->CheckIndexOpen(1, true));
    EXPECT_TRUE(r->IndexFiles[1]->Damaged);
    if (whileAppending) {
      // The index that moves into the dropped one's slot takes the key.
      ASSERT_EQ(Append(*r, "x", 3), 0);
      EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"3", 1}}));
    } else {
      EXPECT_EQ(r->OpenIndexFile(1, true), -2);
    }
    EXPECT_EQ(r->IndexCount, 1);
    EXPECT_EQ(r->IndexFiles[1]->Name, "b" + a + ".ind");
    EXPECT_EQ(r->IndexFiles[2], nullptr);
    EXPECT_EQ(r->Close(), 0);
  }
}

TEST_F(IndexTest, DamagedSystemIndexIsMadeAgain) {
  Create("t.dat", true);
  qlntest::WriteHostFile(dir.File("t.id"), "short");
  auto r = Open();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Append(*r, "x", i), 0);
  EXPECT_TRUE(r->CheckIndexOpen(1, true));
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, UserIndexWhoseVectorDoesNotFitStaysClosed) {
  Create();
  auto r = Open();
  ASSERT_EQ(Append(*r, "x", 1), 0);
  ASSERT_EQ(r->CreateIndex("Num", "n", false, nullptr), 0);
  EXPECT_EQ(r->Close(), 0);
  std::string file = Host("n.ind");
  file[14] = 9;  // a column the table does not have
  qlntest::WriteHostFile(dir.File("n.ind"), file);
  r = Open();
  EXPECT_FALSE(r->CheckIndexOpen(1, true));
  EXPECT_EQ(LastError(), -28);
  // Records are still written; the index takes no key it cannot order.
  EXPECT_EQ(Append(*r, "y", 2), 0);
  EXPECT_EQ(r->IndexCount, 1);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, RelationTableIndexHoldsLinkedRecordNumbers) {
  // Table a: ID (auto-increment) and Name; the relation table r links
  // records of a by their IDs.
  Session& s = NewSession();
  {
    TQlnRelation a(&s.services);
    a.DataFile->SetFileName(dir.File("a.dat"));
    a.DataFile->Level = 3;
    ASSERT_EQ(a.DataFile->AddColumn("ID", ctAutoInc, 1, 0, "ID"), 0);
    Qln00::SetPart(a.DataFile->IDIndexVector, 0, {1, 4, ctAutoInc});
    ASSERT_EQ(a.NewFile(), 0);
    TQlnRelation rel(&s.services);
    rel.DataFile->SetFileName(dir.File("r.dat"));
    rel.DataFile->Level = 3;
    ASSERT_EQ(rel.DataFile->AddColumn("From", ctLink, 0, 0, "a.dat"), 0);
    ASSERT_EQ(rel.DataFile->AddColumn("To", ctLink, 0, 0, "a.dat"), 0);
    ASSERT_EQ(rel.NewFile(), 0);
  }
  auto a = Open("a.dat");
  a->SetRltnIdx(1);
  QlnRelation::DF->SetRelation(a->GetRltnHdl(), a.get());
  // Records 1..3 of a carry the IDs 30, 10, 20.
  for (int32_t id : {30, 10, 20}) {
    ASSERT_EQ(a->WaitWrite(), 0);
    TQlnDataFile& f = *a->DataFile;
    f.NewDat();
    f.SetRecordId(f.RecBuffer.data(), id);
    ASSERT_EQ(f.WriteRec(++f.RecCount), 0);
    a->RecordCountChanged();
    ASSERT_EQ(f.DoPutFileSize(), 0);
    ASSERT_EQ(a->AddRecordToIndex(), 0);
    EXPECT_EQ(a->EndWrite(), 0);
  }
  auto r = Open("r.dat");
  ASSERT_EQ(r->IndexCount, 2);
  for (uint16_t c : {1, 2}) r->DataFile->Columns[c - 1].LinkRltnHdl = static_cast<uint16_t>(a->GetRltnHdl());
  // (From, To) pairs; 99 is no ID of a.
  const std::pair<int32_t, int32_t> pairs[] = {{10, 20}, {30, 99}, {20, 30}};
  ASSERT_EQ(r->WaitWrite(), 0);
  TQlnDataFile& f = *r->DataFile;
  for (const auto& [from, to] : pairs) {
    f.NewDat();
    f.SetLinkValue(f.RecBuffer.data(), 1, from);
    f.SetLinkValue(f.RecBuffer.data(), 2, to);
    ASSERT_EQ(f.WriteRec(++f.RecCount), 0);
  }
  r->RecordCountChanged();
  ASSERT_EQ(f.DoPutFileSize(), 0);
  EXPECT_EQ(r->EndWrite(), 0);
  EXPECT_EQ(r->xRelIndex(3, 0), 58);
  ASSERT_EQ(r->xRelIndex(1, 0), 0);
  Qln00::TIndexFile& index = *r->IndexFiles[1];
  EXPECT_EQ(uint16_t{index.Header.KeySize}, 12);
  std::vector<std::string> keys;
  TKeyBuffer key{};
  for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key)) {
    int32_t from, to;
    std::memcpy(&from, key.data() + 4, 4);
    std::memcpy(&to, key.data() + 8, 4);
    keys.push_back(std::to_string(from) + ">" + std::to_string(to) + "@" + std::to_string(Qln00::KeyRecNo(key)));
  }
  // To as the record number of a: 20 is record 3, 30 record 1, 99 none (4).
  EXPECT_EQ(keys, (std::vector<std::string>{"10>3@1", "20>1@3", "30>4@2"}));
  EXPECT_EQ(r->Close(), 0);
  QlnRelation::DF->RemoveRelation(a->GetRltnHdl());
  EXPECT_EQ(a->Close(), 0);
}

// The keep-alive gets one turn per key operation of an index, not one per
// comparison of keys (a search in a tree of two levels compares many).
TEST_F(IndexTest, EveryKeyOperationGivesTheKeepAliveOneTurn) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "bynum", false, nullptr), 0);
  for (int32_t i = 1; i <= 200; ++i) ASSERT_EQ(Append(*r, "n", (i * 37) % 200), 0);
  const int slot = r->GetIndexNo("BYNUM.IND");
  ASSERT_TRUE(r->CheckIndexOpen(slot, false));
  Qln00::TIndexFile& index = *r->IndexFiles[static_cast<size_t>(slot)];
  ASSERT_EQ(index.BTree->Depth(), 2);
  int turns = 0;
  r->OnSendFiles = [&] { ++turns; };
  ASSERT_EQ(r->DataFile->ReadRec(77), 0);
  TKeyBuffer key{};
  Qln00::MachIndex(*r, r->DataFile->RecBuffer.data(), index.Header.Vector, 77, key);
  TKeyBuffer found = key;
  EXPECT_EQ(index.Suche_Index(found), 0);
  EXPECT_EQ(found, key);
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(index.Loesche_Index(key), 0);
  EXPECT_EQ(turns, 2);
  EXPECT_EQ(index.Add_Index(key), 0);
  EXPECT_EQ(turns, 3);
}

// A deletion changes its keys under the write lock it holds: the index
// files take no lock of their own and the keep-alive has one turn for the
// deletion, not one per key. Without a position sought (a caller that
// positions itself) nothing else gives it a turn, and no record is read
// after the deletion.
TEST_F(IndexTest, ADeletionChangesItsKeysUnderItsOwnLock) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "bynum", false, nullptr), 0);
  ASSERT_EQ(r->CreateIndex("Name", "byname", false, nullptr), 0);
  for (int32_t i = 1; i <= 6; ++i) ASSERT_EQ(Append(*r, "n" + std::to_string(i), i * 10), 0);
  int locks = 0, turns = 0;
  for (int slot = 1; slot <= 2; ++slot) {
    ASSERT_TRUE(r->CheckIndexOpen(slot, false));
    Qln00::TIndexFile& index = *r->IndexFiles[static_cast<size_t>(slot)];
    index.LockFunc = [&locks, lock = index.LockFunc](bool forWrite) {
      ++locks;
      return lock(forWrite);
    };
  }
  r->OnSendFiles = [&] { ++turns; };
  bool notAdvanced = false;
  // The last record: nothing moves.
  r->DataFile->CurRecNo = 6;
  ASSERT_EQ(r->DelRec(false, false, 0, notAdvanced, false), 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(r->DataFile->CurRecNo, 0);
  EXPECT_TRUE(notAdvanced);
  // The second: the last record moves into its place, its keys with it.
  r->DataFile->CurRecNo = 2;
  ASSERT_EQ(r->DelRec(false, false, 0, notAdvanced, false), 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(r->DataFile->CurRecNo, 0);
  EXPECT_EQ(r->DataFile->RecCount, 4);
  EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"10", 1}, {"30", 3}, {"40", 4}, {"50", 2}}));
  EXPECT_EQ(Keys(*r, 2), (std::vector<std::pair<std::string, int32_t>>{{"n1", 1}, {"n3", 3}, {"n4", 4}, {"n5", 2}}));
  ExpectIndexMatchesRecords(*r, 1);
  ExpectIndexMatchesRecords(*r, 2);
  // Positioned, the deletion stands on a record near the deleted one.
  r->DataFile->CurRecNo = 3;
  ASSERT_EQ(r->DelRec(false, false, 0, notAdvanced), 0);
  EXPECT_EQ(r->DataFile->CurRecNo, 3);
  EXPECT_EQ(r->DataFile->RecCount, 3);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, FindIndexAndGetIndexNo) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Name", "plain", false, nullptr), 0);
  ASSERT_EQ(r->CreateIndex("-Name:10", "down", false, nullptr), 0);
  EXPECT_EQ(r->FindIndex("-Name"), 2);
  EXPECT_EQ(r->FindIndex("Name:5"), 1);
  EXPECT_EQ(r->FindIndex("Num"), 0);
  EXPECT_EQ(r->FindIndex("Nothing"), -98);
  EXPECT_EQ(QlnError::Missed.Str(), "Nothing");
  EXPECT_EQ(r->GetIndexNo("DOWN.IND"), 2);
  EXPECT_EQ(r->GetIndexNo("down"), -1);
  EXPECT_EQ(r->IndCount(), 2);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, RenameWritesTheSystemIndexNamesOfTheNewName) {
  Create("t.dat", true);
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Name", "n", false, nullptr), 0);
  ASSERT_EQ(r->Rename("u.dat"), 0);
  EXPECT_EQ(r->DataFile->IndexNames, (std::vector<std::string>{"u.id", "n.ind"}));
  EXPECT_EQ(r->Close(), 0);
  r = Open("u.dat");
  EXPECT_EQ(r->IndexNames[1], "u.id");
  EXPECT_TRUE(r->CheckIndexOpen(2, true));
  EXPECT_EQ(r->Close(), 0);
}

// --- Keeping keys in step

TEST_F(IndexTest, AddRecordToIndexTakesBackItsKeysWhenALaterIndexFails) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "a", false, nullptr), 0);
  ASSERT_EQ(r->CreateIndex("Name", "b", false, nullptr), 0);
  ASSERT_EQ(Append(*r, "x", 1), 0);
  ASSERT_TRUE(r->CheckIndexOpen(2, false));
  r->IndexFiles[2]->LockFunc = RefuseWrites(r->IndexFiles[2]->LockFunc, [](int) { return true; });
  EXPECT_EQ(Append(*r, "y", 2), -103);
  EXPECT_EQ(LastError(), -4);
  EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"1", 1}}));
  EXPECT_EQ(int32_t{r->IndexFiles[1]->Header.KeyCount}, 1);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, ReplaceRecordToIndexNeverLosesARecord) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "a", false, nullptr), 0);
  ASSERT_EQ(Append(*r, "x", 1), 0);
  ASSERT_EQ(Append(*r, "y", 2), 0);
  r->CurIndex = 1;
  ASSERT_TRUE(r->CheckIndexOpen(1, false));
  Qln00::TIndexFile& index = *r->IndexFiles[1];
  // The deletion of the old key goes through, the insertion of the new one
  // fails: the old key is put back.
  const Qln00::TQlnLockFunction lock = index.LockFunc;
  index.LockFunc = RefuseWrites(lock, [](int write) { return write == 2; });
  EXPECT_TRUE(Replace(*r, 1, 5));
  EXPECT_EQ(LastError(), -4);
  EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"1", 1}, {"2", 2}}));
  // A deletion that fails leaves the old key and inserts nothing.
  index.LockFunc = RefuseWrites(lock, [](int) { return true; });
  Replace(*r, 2, 7);
  EXPECT_EQ(LastError(), -5);
  EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"1", 1}, {"2", 2}}));
  // A change that leaves the indexed column as it was touches no index.
  int writes = 0;
  index.LockFunc = RefuseWrites(lock, [&](int write) {
    writes = write;
    return false;
  });
  // (The records go back to what the index holds, as the record layer
  // does after a failed change.)
  ASSERT_EQ(r->WaitWrite(), 0);
  TQlnDataFile& f = *r->DataFile;
  for (int32_t recNo : {1, 2}) {
    ASSERT_EQ(f.ReadRec(recNo), 0);
    f.SetInteger(f.RecBuffer.data(), 2, false, recNo);
    ASSERT_EQ(f.WriteRec(recNo), 0);
  }
  const std::vector<uint8_t> old = f.RecBuffer;
  f.SetAsString(f.RecBuffer.data(), 1, "renamed");
  EXPECT_FALSE(r->ReplaceRecordToIndex(old.data(), 2));
  EXPECT_EQ(r->EndWrite(), 0);
  EXPECT_EQ(writes, 0);
  // Another index than the current one changes: false.
  index.LockFunc = lock;
  r->CurIndex = 0;
  EXPECT_FALSE(Replace(*r, 1, 9));
  EXPECT_EQ(Keys(*r, 1), (std::vector<std::pair<std::string, int32_t>>{{"2", 2}, {"9", 1}}));
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, DoppeltFindsAnotherRecordWithTheSameParts) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "u", true, nullptr), 0);
  ASSERT_EQ(Append(*r, "x", 4), 0);
  ASSERT_EQ(Append(*r, "y", 6), 0);
  Qln00::TIndexFile& index = *r->IndexFiles[1];
  EXPECT_TRUE(index.Unique);
  r->KeyBuffer.fill(0xAB);
  const TKeyBuffer keyBuffer = r->KeyBuffer;
  for (int32_t num : {4, 5, 6, 7}) {
    SCOPED_TRACE(num);
    TQlnDataFile& f = *r->DataFile;
    f.NewDat();
    f.SetInteger(f.RecBuffer.data(), 2, false, num);
    TKeyBuffer key{};
    Qln00::MachIndex(*r, f.RecBuffer.data(), index.Header.Vector, 3, key);
    EXPECT_EQ(r->Doppelt(1, key), num == 4 || num == 6);
    EXPECT_EQ(r->KeyBuffer, keyBuffer);
  }
  EXPECT_EQ(r->Close(), 0);
}

// A random run of appends, replaces and deletes against a model; the index
// is checked against the model and the records after each step and after
// reopening.
TEST_F(IndexTest, RandomChangesAgreeWithAModel) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "num", false, nullptr), 0);
  std::multimap<int32_t, int32_t> model;  // value -> record number
  std::vector<int32_t> values{0};         // values[recNo]
  std::mt19937 random(15);
  auto check = [&](TQlnRelation& rel) {
    std::vector<std::pair<std::string, int32_t>> expected;
    for (int32_t v = -50; v <= 50; ++v) {
      std::vector<int32_t> recNos;
      for (auto [it, end] = model.equal_range(v); it != end; ++it) recNos.push_back(it->second);
      std::sort(recNos.begin(), recNos.end());
      for (int32_t n : recNos) expected.emplace_back(std::to_string(v), n);
    }
    ASSERT_EQ(Keys(rel, 1), expected);
    ExpectIndexMatchesRecords(rel, 1);
  };
  auto erase = [&](int32_t value, int32_t recNo) {
    for (auto [it, end] = model.equal_range(value); it != end; ++it)
      if (it->second == recNo) {
        model.erase(it);
        return;
      }
  };
  for (int step = 0; step < 300; ++step) {
    const int32_t count = static_cast<int32_t>(values.size()) - 1;
    const int action = count == 0 ? 0 : static_cast<int>(random() % 4);
    const int32_t value = static_cast<int32_t>(random() % 101) - 50;
    if (action <= 1) {
      ASSERT_EQ(Append(*r, "r", value), 0);
      values.push_back(value);
      model.emplace(value, count + 1);
    } else if (action == 2) {
      const int32_t recNo = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count));
      Replace(*r, recNo, value);
      erase(values[static_cast<size_t>(recNo)], recNo);
      model.emplace(value, recNo);
      values[static_cast<size_t>(recNo)] = value;
    } else {
      const int32_t d = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count));
      Delete(*r, d);
      erase(values[static_cast<size_t>(d)], d);
      if (d != count) {
        erase(values.back(), count);
        model.emplace(values.back(), d);
        values[static_cast<size_t>(d)] = values.back();
      }
      values.pop_back();
    }
    ASSERT_NO_FATAL_FAILURE(check(*r)) << "step " << step;
  }
  ASSERT_EQ(r->FlushIV(1), 0);
  EXPECT_EQ(r->Close(), 0);
  r = Open();
  ASSERT_TRUE(r->CheckIndexOpen(1, true));
  EXPECT_EQ(int32_t{r->IndexFiles[1]->Header.KeyCount}, static_cast<int32_t>(model.size()));
  check(*r);
  EXPECT_EQ(r->Close(), 0);
}

// --- Building, creating and deleting

TEST_F(IndexTest, BuildCallsProgressForEachKeyTwice) {
  struct Case {
    int records;
    std::vector<std::pair<int32_t, int32_t>> calls;
  } cases[] = {
      {3, {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {6, 6}}},
      {0, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    const std::string name = "p" + std::to_string(c.records) + ".dat";
    Create(name);
    auto r = Open(name);
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(Append(*r, "x", i), 0);
    std::vector<std::pair<int32_t, int32_t>> calls;
    const int16_t slot = r->NewIndex("Num", "p" + std::to_string(c.records), false, [&](int32_t pos, int32_t total) {
      calls.emplace_back(pos, total);
      return int16_t{0};
    });
    ASSERT_EQ(slot, 1);
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(r->IndexFiles[1]->IsOpen);
    EXPECT_EQ(int32_t{r->IndexFiles[1]->Header.KeyCount}, c.records);
    EXPECT_EQ(r->Close(), 0);
  }
}

TEST_F(IndexTest, InterleavedInsertionOrder) {
  struct Case {
    int n, items;
    std::vector<int> order;
  } cases[] = {
      {25, 100, {}},
      {2, 7, {1, 2, 5, 6, 7, 4, 3}},
      {2, 2, {1, 2}},
      {2, 0, {}},
  };
  // With MinItems 25 a batch of 100 keys goes in as 1..25, 51..76, 50 down
  // to 26, 100 down to 77.
  for (int i = 1; i <= 25; ++i) cases[0].order.push_back(i);
  for (int i = 51; i <= 76; ++i) cases[0].order.push_back(i);
  for (int i = 50; i >= 26; --i) cases[0].order.push_back(i);
  for (int i = 100; i >= 77; --i) cases[0].order.push_back(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.items));
    int next = 0;
    std::vector<int> order;
    ASSERT_TRUE(TQlnRelation::InsertInterleaved(
        c.n, 4,
        [&](uint8_t* item) {
          if (next == c.items) return false;
          ++next;
          std::memcpy(item, &next, 4);
          return true;
        },
        [&](const uint8_t* item) {
          int v;
          std::memcpy(&v, item, 4);
          order.push_back(v);
          return true;
        }));
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(IndexTest, BuildOverManyBatchesGivesASoundIndex) {
  Create();
  auto r = Open();
  std::mt19937 random(7);
  ASSERT_EQ(r->WaitWrite(), 0);
  TQlnDataFile& f = *r->DataFile;
  const int32_t n = 12000;  // more than two batches
  for (int32_t recNo = 1; recNo <= n; ++recNo) {
    f.NewDat();
    f.SetInteger(f.RecBuffer.data(), 2, false, static_cast<int32_t>(random() % 1000));
    ASSERT_EQ(f.WriteRec(recNo), 0);
  }
  f.RecCount = n;
  r->RecordCountChanged();
  ASSERT_EQ(f.DoPutFileSize(), 0);
  EXPECT_EQ(r->EndWrite(), 0);
  // The first batch fills the empty tree, the rest go in key by key.
  r->BuildSortBytes = 5000 * 16;
  ASSERT_EQ(r->CreateIndex("Num", "n", false, nullptr), 0);
  ExpectIndexMatchesRecords(*r, 1);
  auto keys = Keys(*r, 1);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.first) != std::stoi(b.first) ? std::stoi(a.first) < std::stoi(b.first) : a.second < b.second;
  }));
  // Rebuilding in place gives the same keys.
  ASSERT_EQ(r->RegenIndex(nullptr), 0);
  EXPECT_EQ(Keys(*r, 1), keys);
  EXPECT_EQ(r->Close(), 0);
}

// A build whose writes fail from some write on (a full disk) leaves no
// index that passes for sound: a failed new index is gone, a failed rebuild
// in place is built again when the table opens next; either way the index
// holds the key of every record afterwards.
TEST_F(IndexTest, BuildFailingPartWayLeavesNoPartialIndex) {
  Create();
  {
    auto r = Open();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(Append(*r, "n" + std::to_string(i), (i * 7919) % 1009), 0);
    EXPECT_EQ(r->Close(), 0);
  }
  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "rebuild in place" : "new index");
    const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, true, [&](qlntest::FaultStep& step) {
      auto r = Open();
      if (inPlace && r->IndexCount == 0) {
        ASSERT_EQ(r->CreateIndex("Num", "n", false, nullptr), 0);
      }
      if (!inPlace && r->IndexCount == 1) {
        ASSERT_EQ(r->DelInd(1), 0);
      }
      step.Arm();
      const int16_t code = inPlace ? r->RegenIndex(nullptr) : r->CreateIndex("Num", "n", false, nullptr);
      step.Disarm();
      if (!step.Reached()) {
        EXPECT_EQ(code, 0);
      }
      EXPECT_EQ(r->Close(), 0);
      r = Open();
      // A new index whose build failed is gone; one built whose name did
      // not reach the table's header is not the table's.
      if (!inPlace && code != 0) {
        EXPECT_EQ(r->IndexCount, 0);
        EXPECT_FALSE(qlntest::ReadHostFile(dir.File("n.ind")).size());
      } else if (inPlace || r->IndexCount == 1) {
        ASSERT_EQ(r->IndexCount, 1);
        ASSERT_TRUE(r->CheckIndexOpen(1, true));
        ExpectIndexMatchesRecords(*r, 1);
      }
      EXPECT_EQ(r->Close(), 0);
    });
    EXPECT_GT(faults, 3);
  }
}

TEST_F(IndexTest, BuildReadsScrambledRecordsLikeReadRec) {
  constexpr uint32_t key = 0x5A17C3;
  Create("t.dat", false, 3, 0, key);
  auto r = Open("t.dat", kIndexWrite, key);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(Append(*r, "n" + std::to_string(i * 7919 % 3000), i), 0);
  ASSERT_EQ(r->CreateIndex("Name", "name", false, nullptr), 0);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(Keys(*r, 1).front().first, "n0");
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, CreateIndexUniqueOverDuplicatesDropsTheUniqueMark) {
  Create();
  auto r = Open();
  ASSERT_EQ(Append(*r, "a", 1), 0);
  ASSERT_EQ(Append(*r, "b", 2), 0);
  ASSERT_EQ(Append(*r, "c", 1), 0);
  EXPECT_EQ(r->CreateIndex("Num", "u", true, nullptr), 1);
  EXPECT_EQ(LastError(), -30);
  Qln00::TIndexFile& index = *r->IndexFiles[1];
  EXPECT_FALSE(index.Unique);
  EXPECT_FALSE(Qln00::IsUnique(index.Header.Vector));
  EXPECT_EQ(Host("u.ind").substr(14 + 45, 5), std::string(5, '\0'));
  // A third equal value is taken.
  ASSERT_EQ(Append(*r, "d", 1), 0);
  ExpectIndexMatchesRecords(*r, 1);
  EXPECT_EQ(r->Close(), 0);
  r = Open();
  ASSERT_TRUE(r->CheckIndexOpen(1, true));
  EXPECT_FALSE(r->IndexFiles[1]->Unique);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, NewIndexRefusals) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Num", "n", false, nullptr), 0);
  struct Case {
    const char* definition;
    const char* name;
    int16_t error;
  } cases[] = {
      {"Name", "n", -22},           // the file name exists
      {"Name", "n.ind", -22},
      {"Name", "..\\x", -34},       // never a path
      {"Name", "sub/x", -34},
      {"Nothing", "x", -14},        // reported by the definition check
      {"Name, Name, Name, Name, Name, Name, Name, Name, Name, Name", "x", -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r->CreateIndex(c.definition, c.name, false, nullptr), -18);
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(r->IndexCount, 1);
  }
  for (int i = 2; i <= 15; ++i) ASSERT_EQ(r->CreateIndex("Name", "i" + std::to_string(i), false, nullptr), 0);
  EXPECT_EQ(r->CreateIndex("Name", "sixteen", false, nullptr), -18);
  EXPECT_EQ(LastError(), -67);
  EXPECT_EQ(r->Close(), 0);
  auto readOnly = Open("t.dat", 0);
  EXPECT_EQ(readOnly->CreateIndex("Name", "x", false, nullptr), -18);
  EXPECT_EQ(LastError(), -149);
  EXPECT_EQ(readOnly->Close(), 0);
}

TEST_F(IndexTest, DelIndDeletesOnlyUserIndexes) {
  Create("t.dat", true);
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Name", "a", false, nullptr), 0);
  ASSERT_EQ(r->CreateIndex("Num", "b", false, nullptr), 0);
  ASSERT_EQ(r->IndexCount, 3);
  EXPECT_EQ(r->DelInd(1), -34);  // the ".id" index
  EXPECT_EQ(LastError(), -34);
  std::vector<std::pair<uint8_t, uint16_t>> deleted;
  sessions.front()->services.IndexDeletedProc = [&](int16_t, QlnServices::TQlnRltnIdx rltnIdx, uint16_t slot) {
    deleted.emplace_back(rltnIdx, slot);
  };
  EXPECT_EQ(r->DelInd(2), 0);
  EXPECT_EQ(deleted.size(), 1u);
  EXPECT_FALSE(qlntest::ReadHostFile(dir.File("a.ind")).size());
  EXPECT_EQ(r->IndexCount, 2);
  EXPECT_EQ(r->IndexFiles[2]->Name, "b.ind");
  EXPECT_EQ(r->DataFile->IndexNames, (std::vector<std::string>{"t.id", "b.ind"}));
  sessions.front()->services.CanDeleteIndexProc = [](int16_t, QlnServices::TQlnRltnIdx, uint16_t, bool& may) { may = false; };
  EXPECT_EQ(r->DelInd(2), -116);
  EXPECT_EQ(r->Close(), 0);
}

TEST_F(IndexTest, ClearDatEmptiesEveryIndex) {
  Create("t.dat", true);
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("Name", "a", false, nullptr), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Append(*r, "x" + std::to_string(i), i), 0);
  ASSERT_EQ(r->ClearDat(), 0);
  for (int slot = 0; slot <= r->IndexCount; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(Keys(*r, slot).empty());
    EXPECT_EQ(int32_t{r->IndexFiles[static_cast<size_t>(slot)]->Header.KeyCount}, 0);
  }
  EXPECT_EQ(r->Close(), 0);
}

// --- Between processes

TEST_F(IndexTest, AnotherProcessesKeysReachTheIndexAndTemporaryNamesDiffer) {
  Create();
  auto r = Open();
  ASSERT_EQ(r->CreateIndex("-Name", "down", false, nullptr), 0);
  ASSERT_EQ(qlntest::AppendIndexedRecords(*r, 2), 0);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("net-clock 20"), "ok");
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 7 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("t.dat") + " f"), "ok");
  EXPECT_EQ(child.Command("tbl-index-order 1"), "ok r2,r1");
  ASSERT_EQ(child.Command("tbl-append-indexed 2"), "ok");
  EXPECT_EQ(r->CheckUpdate(), 1);
  EXPECT_EQ(qlntest::IndexOrder(*r, 1), "r4,r3,r2,r1");
  ASSERT_EQ(qlntest::AppendIndexedRecords(*r, 1), 0);
  EXPECT_EQ(child.Command("tbl-update").substr(0, 6), "ok 1 5");
  EXPECT_EQ(child.Command("tbl-index-order 1"), "ok r5,r4,r3,r2,r1");
  // Temporary indexes of the two processes lie in the shared table's
  // directory under names of their own.
  const std::string theirs = child.Command("tbl-temp-index 2");
  int16_t code = 0;
  r->NewTempInd(2, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(theirs.substr(0, 3), "ok ");
  EXPECT_NE(theirs.substr(3), r->IndexFiles[2]->GetFileName());
  EXPECT_EQ(child.Command("tbl-close"), "ok");
  EXPECT_EQ(r->Close(), 0);
}

}  // namespace
