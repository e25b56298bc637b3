// The key order an index file keeps: decoded once, it must follow every
// change of the file's vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "OpenTable.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"

using namespace Qln00;
using QlnDataFile::ctFloat;
using QlnDataFile::ctInteger;
using QlnDataFile::ctString;

namespace {

TEST(IndexKeyOrder, FollowsTheVectorOfItsIndexFile) {
  struct Case {
    const char* Definition;
    std::vector<int32_t> RecNosInOrder;
  };
  // Records 1..4: (Name, Number).
  const std::vector<std::vector<std::string>> records = {{"b", "2"}, {"A", "-7"}, {"a", "5"}, {"B", "0"}};
  const Case cases[] = {
      {"Number", {2, 4, 1, 3}},
      {"-Number", {3, 1, 4, 2}},
      {"Name, -Number", {3, 2, 1, 4}},  // names without regard to case
      {"-Name:1, Number", {4, 1, 2, 3}},
  };
  qlntest::TempDir dir;
  qlntest::OpenTable t(dir, {{"Name", ctString, 10}, {"Number", ctInteger}}, true);
  TIndexFile file(t.services.DataFileSystem.get());
  file.Level = 3;
  file.Mode = win::fmOpenReadWrite | win::fmShareDenyNone;
  ASSERT_TRUE(file.SetName("order", ".ind"));
  // One comparison function for every vector the file gets.
  file.Compare = KeyOrder(*t.rel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Definition);
    ASSERT_EQ(CheckIV(*t.rel, c.Definition, file.Header.Vector), 0);
    ASSERT_EQ(file.Erzeuge_Index(t.services.IndexPageSize), 0);
    for (size_t i = 0; i < records.size(); ++i) {
      std::vector<uint8_t> record(t.File().RecordSize, 0);
      for (uint16_t column = 1; column <= 2; ++column)
        ASSERT_EQ(t.File().SetAsString(record.data(), column, records[i][column - 1u]), 0);
      TIndexInfo key{};
      MachIndex(*t.rel, record.data(), file.Header.Vector, static_cast<int32_t>(i + 1), key);
      ASSERT_EQ(file.Add_Index(key), 0);
    }
    std::vector<int32_t> order;
    TIndexInfo key{};
    for (int16_t r = file.Erster_Index(key); r == 0; r = file.Naechster_Index(key)) order.push_back(KeyRecNo(key));
    EXPECT_EQ(order, c.RecNosInOrder);
    ASSERT_EQ(file.Schliesse_Index(true), 0);
  }
}

// One vector, two table levels: a level-1 float part is a 6-byte real
// followed by the null flag, a level-3 one a double. Comparisons that
// alternate between the levels take each level's order.
TEST(IndexKeyOrder, TheSameVectorOrdersByTheLevelOfItsTable) {
  qlntest::TempDir dir;
  QlnServices::TQlnServices services(1);
  qlntest::UseDirectory(services, dir.Path(), 7, "tester");
  QlnRelation::TQlnRelation level1(&services), level3(&services);
  level1.DataFile->Level = 1;
  level3.DataFile->Level = 3;
  TIndexVector v{};
  SetPart(v, 0, {1, 8, ctFloat});
  // The doubles 1 and 2: their first six bytes are 0, their last two differ.
  TIndexInfo one{}, two{};
  const double d1 = 1, d2 = 2;
  std::memcpy(one.data() + 4, &d1, 8);
  std::memcpy(two.data() + 4, &d2, 8);
  SetKeyRecNo(one, 2);
  SetKeyRecNo(two, 1);
  for (int round = 0; round < 2; ++round) {
    bool distinct = true;
    EXPECT_TRUE(IndexLess(level3, one, two, v, distinct));
    // Level 1: equal reals (0), then the byte after them as the null flag.
    EXPECT_FALSE(IndexLess(level1, one, two, v, distinct));
    EXPECT_TRUE(IndexLess(level1, two, one, v, distinct));
    EXPECT_TRUE(distinct);
  }
}

// Text keys compared by their first characters where those decide: the
// index file's order (prepared once per operation) and IndexLess must
// answer as the full comparison of the texts, then the record numbers.
TEST(IndexKeyOrder, TextKeysOrderAsTheFullTextComparison) {
  struct Case {
    int32_t Size;  // of the column: parts shorter and longer than 8 characters
    const char* Definition;
    bool Partial;  // the session compares partially
  };
  const Case cases[] = {
      {20, "Name", false}, {20, "-Name", false}, {6, "Name", false},
      {6, "-Name", false}, {20, "Name", true},   {4, "Name", true},
  };
  // Characters that the first-character words order, those they must leave
  // to the full comparison (0 is not in a text), and common beginnings, so
  // that texts tie on their first 8 characters too.
  const std::string alphabet = "aAbBzZ09 ~*^\xE4\xDF";
  const char* beginnings[] = {"", "abcdefgh", "ABCDEFGH", "aaa"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Definition) + " " + std::to_string(c.Size) + (c.Partial ? " partial" : ""));
    qlntest::TempDir dir;
    qlntest::OpenTable t(dir, {{"Name", ctString, c.Size}}, true);
    if (c.Partial) t.services.CompareOptions = {QlnString::scoPartialCompare};
    TIndexFile file(t.services.DataFileSystem.get());
    file.Level = 3;
    file.Mode = win::fmOpenReadWrite | win::fmShareDenyNone;
    ASSERT_TRUE(file.SetName("text", ".ind"));
    file.Compare = KeyOrder(*t.rel);
    ASSERT_EQ(CheckIV(*t.rel, c.Definition, file.Header.Vector), 0);
    ASSERT_EQ(file.Erzeuge_Index(t.services.IndexPageSize), 0);
    const TIndexPart part = GetPart(file.Header.Vector, 0);
    const bool descending = c.Definition[0] == '-';
    std::mt19937 random(static_cast<uint32_t>(c.Size));
    std::vector<TIndexInfo> keys;
    for (int32_t recNo = 1; recNo <= 600; ++recNo) {
      std::string text = beginnings[random() % 4];
      for (size_t n = random() % 5; n > 0; --n) text += alphabet[random() % alphabet.size()];
      text.resize(std::min<size_t>(text.size(), static_cast<size_t>(c.Size)));
      std::vector<uint8_t> record(t.File().RecordSize, 0);
      ASSERT_EQ(t.File().SetAsString(record.data(), 1, text), 0);
      TIndexInfo key{};
      MachIndex(*t.rel, record.data(), file.Header.Vector, recNo, key);
      keys.push_back(key);
      if (!c.Partial) {
        ASSERT_EQ(file.Add_Index(key), 0);
      }
    }
    auto before = [&](const TIndexInfo& a, const TIndexInfo& b) {
      int32_t r = IstGleich(*t.rel, a.data() + 4, b.data() + 4, part.Size, part.Kind);
      if (descending) r = -r;
      return r != 0 ? r < 0 : KeyRecNo(a) < KeyRecNo(b);
    };
    // A partial comparison is no order over texts ending in "*": pairs only.
    if (!c.Partial) {
      std::vector<TIndexInfo> sorted = keys;
      std::sort(sorted.begin(), sorted.end(), before);
      std::vector<TIndexInfo> walked;
      TIndexInfo key{};
      for (int16_t r = file.Erster_Index(key); r == 0; r = file.Naechster_Index(key)) walked.push_back(key);
      ASSERT_EQ(walked.size(), sorted.size());
      for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(KeyRecNo(walked[i]), KeyRecNo(sorted[i])) << i;
    }
    for (size_t i = 0; i < 150; ++i)
      for (size_t j = 0; j < 150; ++j) {
        bool distinct = true;
        EXPECT_EQ(IndexLess(*t.rel, keys[i], keys[j], file.Header.Vector, distinct), before(keys[i], keys[j]))
            << KeyRecNo(keys[i]) << " / " << KeyRecNo(keys[j]);
      }
    ASSERT_EQ(file.Schliesse_Index(true), 0);
  }
}

}  // namespace
