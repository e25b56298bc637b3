/*
 * Checks index definitions, the keys built from them, and the index files that hold the keys. Most
 * tests start from a Keys object: its Vector turns a definition text into a vector, Key turns
 * column texts into a record and then a key, and Less compares two keys under that vector. The
 * index file tests hand the same vector and key order to a TIndexFile, then compare its answers
 * and the bytes it leaves in the temporary directory. A vector belongs with the table it was
 * checked against, since its parts name columns by number. The last test drives a B-tree directly,
 * without keys or tables.
 */
#include "tables/Qln00.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnTools.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

using namespace Qln00;
using namespace QlnDataFile;
using QlnRelation::TQlnRelation;

namespace {

// A plain aggregate, so the case tables can be written as braced lists. Keys gives a ctEnum column
// the fixed values a, b and c, which is why the enum cases use just these texts.
struct ColumnSpec {
  const char* Name;
  int16_t Type;
  int32_t Size;
  uint16_t Flags;
};

// A relation with the given columns (not opened: keys need only the
// structure) and records built with SetAsString.
class Keys {
 public:
  // Data and lock file systems are both rooted in the temporary directory, so the index file tests
  // can create files by bare name and find them again through dir.
  explicit Keys(const std::vector<ColumnSpec>& columns, int16_t level = 3) : services(1) {
    auto data = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    data->SetBaseDirectory(dir.Path());
    services.SetDataFileSystem(std::move(data));
    auto locks = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    locks->SetBaseDirectory(dir.Path());
    services.SetLockFileSystem(std::move(locks));
    rel = std::make_unique<TQlnRelation>(&services);
    rel->DataFile->Level = level;
    for (const ColumnSpec& c : columns)
      EXPECT_EQ(rel->DataFile->AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Type == ctEnum ? "a,b,c" : ""), 0)
          << c.Name;
  }
  // A definition that CheckIV refuses fails the test but still returns the vector, because a
  // method with a return value cannot use ASSERT. Look at the first failure reported; later ones
  // may follow from it.
  TIndexVector Vector(const std::string& definition) {
    TIndexVector v;
    EXPECT_EQ(CheckIV(*rel, definition, v), 0) << definition;
    return v;
  }
  // A record with column values (empty texts leave the field untouched).
  std::vector<uint8_t> Record(const std::vector<std::string>& values) {
    // The record starts as zero bytes, so a field left untouched holds 0, and in a nullable column
    // its flag byte of 0 reads as null. Tests use an empty text to get a null.
    std::vector<uint8_t> r(rel->DataFile->RecordSize, 0);
    for (size_t c = 0; c < values.size(); ++c) {
      if (!values[c].empty()) {
        // Column numbers count from 1 while the values count from 0, hence c + 1.
        EXPECT_EQ(rel->DataFile->SetAsString(r.data(), c + 1, values[c]), 0) << values[c];
      }
    }
    return r;
  }
  // Bytes 0 to 3 of the key take recNo and the parts follow from byte 4. The temporary record
  // lives until the end of the full expression, so its data pointer stays valid while MachIndex
  // reads it.
  TIndexInfo Key(const TIndexVector& v, const std::vector<std::string>& values, int32_t recNo) {
    TIndexInfo k;
    MachIndex(*rel, Record(values).data(), v, recNo, k);
    return k;
  }
  // Drops the distinct flag. Tests that care whether a tie was met call IndexLess themselves.
  bool Less(const TIndexInfo& a, const TIndexInfo& b, const TIndexVector& v) {
    bool distinct = true;
    return IndexLess(*rel, a, b, v, distinct);
  }

  // The declaration order matters: the constructor uses dir to set up services, and rel holds a
  // pointer to services. Members are destroyed in reverse, so rel goes first and the directory
  // last.
  qlntest::TempDir dir;
  QlnServices::TQlnServices services;
  std::unique_ptr<TQlnRelation> rel;
};

// The stored sizes are the part sizes in a vector: a string adds one length byte (20 gives 21) and
// a nullable column one flag byte (8 gives 9 for Big, 4 gives 5 for Amount). Tests rely on the
// column order, so a new column belongs at the end.
const std::vector<ColumnSpec> kTable = {
    {"Name", ctString, 20, 0},        // 1: stored 21
    {"Number", ctInteger, 0, 0},      // 2: stored 4
    {"Note", ctMemo, 0, 0},           // 3
    {"Big", ctInt64, 0, cfNullable},  // 4: stored 9
    {"Id", ctGuid, 0, 0},             // 5: stored 16
    {"Amount", ctInteger, 0, cfNullable},  // 6: stored 5
};

// Runs check on keys of one column "C" of the given column's type, size
// and flags, with its vector ascending and descending.
void ForBothDirections(const ColumnSpec& given,
                       const std::function<void(Keys& k, const TIndexVector& v, bool descending)>& check) {
  // Each direction gets its own Keys, and so its own directory and services; nothing carries over
  // from the ascending run to the descending one.
  for (const char* definition : {"C", "-C"}) {
    SCOPED_TRACE(std::string(given.Name) + " " + definition);
    // The column is renamed to match the definition, while the name given by the caller serves as
    // the label in the failure trace.
    ColumnSpec column = given;
    column.Name = "C";
    Keys k({column});
    check(k, k.Vector(definition), definition[0] == '-');
  }
}

// Runs each definition through CheckIV and, where it is accepted, through the size calculation,
// the check of stored vectors and the way back to text.
TEST(IndexDefinition, VectorsSizesAndErrors) {
  struct Case {
    const char* Definition;
    int16_t Result;
    // Each part is column number, stored size and kind. A descending part has 0x8000 added to its
    // column number, so -Number is 0x8002.
    std::vector<TIndexPart> Parts;
    // Four bytes of record number plus the part sizes: "+name : 5 , -Number" gives 4 + 6 + 4 = 14.
    uint16_t KeySize;
  };
  // The limits appear in pairs. Nine parts are accepted and ten give -60. Name:255 fills 256 bytes
  // of parts and is accepted, while Name:200 with Name:100 needs 201 + 101 = 302 and gives -11.
  const Case cases[] = {
      {"Name", 0, {{1, 21, ctString}}, 25},
      {"-Name:10", 0, {{0x8001, 11, ctString}}, 15},
      {"+name : 5 , -Number", 0, {{1, 6, ctString}, {0x8002, 4, ctInteger}}, 14},
      {"Big, Id, -Amount", 0, {{4, 9, ctInt64}, {5, 16, ctGuid}, {0x8006, 5, ctInteger}}, 34},
      {"Number:99", 0, {{2, 4, ctInteger}}, 8},  // a length on a number keeps its stored size
      {"Name:255", 0, {{1, 256, ctString}}, 260},
      {"Number, Number, Number, Number, Number, Number, Number, Number, Number", 0,
       std::vector<TIndexPart>(9, {2, 4, ctInteger}), 40},
      {"Number, Number, Number, Number, Number, Number, Number, Number, Number, Number", -60, {}, 0},
      {"Note", -44, {}, 0},
      {"Name, Note", -44, {}, 0},
      {"Nobody", -14, {}, 0},
      {"(Upper(Name))", -58, {}, 0},  // an expression needs a session's coder and solver
      {"", -41, {}, 0},
      {"Name,", -41, {}, 0},
      {"Name:x", -41, {}, 0},
      {"Name:256", -11, {}, 0},
      {"Name:200, Name:100", -11, {}, 0},
  };
  Keys k(kTable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Definition);
    // All cases share one Keys object, so an error left by the case before would otherwise be read
    // as this one's.
    k.services.LastError = 0;
    TIndexVector v;
    // Filled with a value that no expected vector holds throughout: a byte that CheckIV leaves
    // unwritten then differs from the zeros in expected.
    v.fill(0xEE);
    EXPECT_EQ(CheckIV(*k.rel, c.Definition, v), c.Result);
    EXPECT_EQ(k.services.LastError, c.Result);
    // After an error the content of the vector is left unchecked, so callers should not count on
    // it.
    if (c.Result != 0) continue;
    TIndexVector expected{};
    for (size_t i = 0; i < c.Parts.size(); ++i) SetPart(expected, static_cast<int>(i), c.Parts[i]);
    EXPECT_EQ(v, expected);
    uint16_t size = 0;
    CalcIndSize(v, size);
    EXPECT_EQ(size, c.KeySize);
    EXPECT_TRUE(IV_Okay(*k.rel, v));
    // The text with sizes gives the same vector back.
    TIndexVector again;
    // The sizes must be in the text here. Without them "-Name:10" would come back as "-Name" and
    // take the full 21 bytes instead of 11.
    EXPECT_EQ(CheckIV(*k.rel, IndDefStr(*k.rel, v, true, false), again), 0);
    EXPECT_EQ(again, v);
  }
}

// The first flag of IndDefStr adds the sizes, the second replaces column names by visible field
// numbers.
TEST(IndexDefinition, DefinitionTexts) {
  Keys k(kTable);
  const TIndexVector v = k.Vector("-Name:10, Number");
  // The text shows characters, not stored bytes: the string part of 11 bytes prints as 10. The
  // number part has no length byte and prints its 4 bytes.
  EXPECT_EQ(IndDefStr(*k.rel, v, true, false), "-Name:10, Number:4");
  EXPECT_EQ(IndDefStr(*k.rel, v, false, false), "-Name, Number");
  // Visible numbers: the memo column counts, so Amount is field 6.
  EXPECT_EQ(IndDefStr(*k.rel, k.Vector("Amount, -Name"), false, true), "$6, -$1");
  // An expression keeps its text inside the vector. Part 0 takes bytes 0 to 4, the slot after it
  // stays zero, byte 10 holds the text length 11 and the characters follow from byte 11.
  TIndexVector expression{};
  SetPart(expression, 0, {fnExpression, 256, ctString});
  expression[10] = 11;
  std::memcpy(expression.data() + 11, "Upper(Name)", 11);
  EXPECT_EQ(IndDefStr(*k.rel, expression, true, false), "(Upper(Name)):255");
}

// The same vector is changed step by step, and each SetPart on slot 0 replaces the part before it,
// so each check meets one fault at a time.
TEST(IndexDefinition, StoredVectorsThatDoNotFitTheTable) {
  Keys k(kTable);
  TIndexVector v{};
  EXPECT_FALSE(IV_Okay(*k.rel, v));  // no part
  SetPart(v, 0, {7, 4, ctInteger});  // no column 7
  EXPECT_FALSE(IV_Okay(*k.rel, v));
  SetPart(v, 0, {2, 4, ctString});  // kind differs from the column
  EXPECT_FALSE(IV_Okay(*k.rel, v));
  SetPart(v, 0, {0x4002, 4, ctInteger});  // a variable part
  EXPECT_FALSE(IV_Okay(*k.rel, v));
  // Both parts name a real column of the right kind; it is their sum of 300 bytes, above the 256
  // that the parts of a key may take, that makes the vector unfit.
  SetPart(v, 0, {1, 200, ctString});
  SetPart(v, 1, {1, 100, ctString});  // 300 bytes
  EXPECT_FALSE(IV_Okay(*k.rel, v));
  // Older files keep a long string as kind 11.
  TIndexVector old{};
  SetPart(old, 0, {1, 21, ctBlob});
  EXPECT_TRUE(IV_Okay(*k.rel, old));
  // GetPart does the translation, so code that reads parts through it sees an ordinary string even
  // though the part was set as ctBlob.
  EXPECT_EQ(GetPart(old, 0).Kind, ctString);
  // A unique mark is not a part.
  TIndexVector unique = k.Vector("Number");
  // Slot 9 is the tenth. A definition may have nine parts but not ten, which leaves this slot for
  // the mark.
  SetPart(unique, 9, {0, 0, kindUniqueMark});
  EXPECT_TRUE(IsUnique(unique));
  EXPECT_TRUE(IV_Okay(*k.rel, unique));
}

// With these parts the key is: bytes 0 to 3 record number, 4 the length of the name, 5 to 9 its
// characters, 10 to 13 the amount, 14 its null flag. The name and the amount lie side by side
// without padding.
TEST(IndexKey, LayoutOfAKey) {
  Keys k(kTable);
  const TIndexVector v = k.Vector("-Name:5, Amount");
  const TIndexInfo key = k.Key(v, {"Smith^John", "", "", "", "", "-2"}, 7);
  EXPECT_EQ(KeyRecNo(key), 7);
  // The name passes through SwitchString and is cut to 5 characters.
  EXPECT_EQ(key[4], 5);
  // "Smith^John" is first turned into "John^Smith" and then cut to 5 characters, which leaves
  // "John^". Cutting first would have given "Smith" without a caret.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&key[5]), 5), "John^");
  int32_t amount;
  std::memcpy(&amount, &key[10], 4);
  EXPECT_EQ(amount, -2);
  EXPECT_EQ(key[14], 1);  // the null flag says: a value
  // The tail must be zero because keys are compared as whole arrays elsewhere in these tests;
  // leftover bytes would make equal keys differ.
  for (size_t i = 15; i < key.size(); ++i) ASSERT_EQ(key[i], 0) << i;
  EXPECT_EQ(KeyPartText(*k.rel, key, v, 0), "John^");
  EXPECT_EQ(KeyPartText(*k.rel, key, v, 1), "-2");
  // The vector has parts 0 and 1. Asking for a part past the last one gives an empty text, not an
  // error.
  EXPECT_EQ(KeyPartText(*k.rel, key, v, 2), "");
  // A null field: flag 0.
  EXPECT_EQ(k.Key(v, {"x"}, 8)[14], 0);
}

// A text key holds the text after its first "^", then "^", then the text
// before it, cut to its part's size.
TEST(IndexKey, TextSwitchedAroundItsFirstCaret) {
  struct Case {
    const char* Definition;
    const char* Text;
    const char* Key;
  };
  // The switch comes before the cut: "ab^cdefgh" becomes "cdefgh^ab", of which Name:6 keeps
  // "cdefgh". For "a^b^c" just the first caret counts, so the rest "b^c" moves to the front whole.
  const Case cases[] = {
      {"Name", "no caret", "no caret"},
      {"Name", "Smith^John", "John^Smith"},
      {"Name", "^lead", "lead^"},
      {"Name", "trail^", "^trail"},
      {"Name", "^", "^"},
      {"Name", "a^b^c", "b^c^a"},
      {"Name", "", ""},
      {"Name", "12345678901234567^90", "90^12345678901234567"},
      {"Name:4", "Smith^John", "John"},
      {"Name:6", "ab^cdefgh", "cdefgh"},
  };
  Keys k(kTable);
  for (const Case& c : cases) {
    const TIndexVector v = k.Vector(c.Definition);
    const TIndexInfo key = k.Key(v, {c.Text}, 1);
    // Byte 4 is the length and the characters start at byte 5. The length must be used, since a
    // part shorter than its size is followed by zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&key[5]), key[4]), c.Key) << c.Definition << " " << c.Text;
  }
}

TEST(IndexKey, OrderOfEveryKind) {
  struct Case {
    ColumnSpec Column;
    const char* Small;
    const char* Great;
  };
  // The pairs are chosen so that a cruder comparison gets them wrong: "abc" is above "ABD" by
  // character codes, "31.12.1999" above "1.1.2000" as text, and 200 would fall below 7 if a byte
  // were read as signed.
  const Case cases[] = {
      {{"C", ctChar, 0, 0}, "a", "b"},
      {{"S", ctString, 10, 0}, "abc", "ABD"},
      {{"SI", ctSmallInt, 0, 0}, "-300", "200"},
      {{"F", ctFloat, 2, 0}, "-1.5", "0.25"},
      {{"B", ctByte, 0, 0}, "7", "200"},
      {{"L", ctBoolean, 0, 0}, "N", "J"},
      {{"D", ctDate, 0, 0}, "31.12.1999", "1.1.2000"},
      {{"E", ctEnum, 0, 0}, "a", "c"},
      {{"T", ctTime, 0, 0}, "09:30", "12:00"},
      {{"I", ctInteger, 0, 0}, "-5", "3"},
      {{"DT", ctDateTime, 0, 0}, "1.1.2000_23:00", "2.1.2000_01:00"},
      {{"W", ctWideString, 10, 0}, "abc", "ABD"},
      {{"Q", ctInt64, 0, 0}, "-9000000000", "9000000000"},
      {{"G", ctGuid, 0, 0}, "{00000000-FFFF-0000-0000-000000000000}", "{00000001-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    ForBothDirections(c.Column, [&](Keys& k, const TIndexVector& v, bool descending) {
      // The smaller value gets the greater record number. In the ascending run, an order that
      // missed the values and fell through to the record numbers would come out reversed.
      const TIndexInfo small = k.Key(v, {c.Small}, 2);
      const TIndexInfo great = k.Key(v, {c.Great}, 1);
      EXPECT_EQ(k.Less(small, great, v), !descending);
      EXPECT_EQ(k.Less(great, small, v), descending);
      EXPECT_FALSE(Gleicher_Index(*k.rel, small, great, v));
      // The way back: the key's part gives the record's text.
      std::string text;
      k.rel->DataFile->GetAsString(k.Record({c.Great}).data(), 1, text, 255);
      EXPECT_EQ(KeyPartText(*k.rel, great, v, 0), text);
    });
  }
}

// Keys copied from a record's bytes are the keys MachIndex makes, for every
// kind a key holds as its bytes, nullable or not, null or not, ascending
// and descending, among other parts and cut by the part's size; texts,
// expressions and linked record numbers are not copied.
TEST(IndexKey, PlainCopiesMakeTheKeysMachIndexMakes) {
  // Makes the same key twice, through MachIndex and by copying bytes, and compares the whole
  // arrays. Record number 0 is used because CopyKeyParts writes the parts and leaves the first
  // four bytes of the zeroed key alone.
  const auto same = [](Keys& k, const TIndexVector& v, const std::vector<std::string>& values) {
    const std::optional<std::vector<TKeyCopy>> copies = PlainKeyCopies(*k.rel, v);
    // PlainKeyCopies answers with no value when a part cannot be copied. The ASSERT leaves just
    // this lambda, before the empty optional would be dereferenced.
    ASSERT_TRUE(copies.has_value());
    const TIndexInfo made = k.Key(v, values, 0);
    TIndexInfo copied{};
    CopyKeyParts(*copies, k.Record(values).data(), copied.data() + 4);
    EXPECT_EQ(copied, made);
  };
  const std::pair<ColumnSpec, const char*> kinds[] = {
      {{"C", ctChar, 0, 0}, "a"},           {{"SI", ctSmallInt, 0, 0}, "-300"},
      {{"F", ctFloat, 2, 0}, "-1.5"},       {{"B", ctByte, 0, 0}, "200"},
      {{"L", ctBoolean, 0, 0}, "J"},        {{"D", ctDate, 0, 0}, "31.12.1999"},
      {{"E", ctEnum, 0, 0}, "c"},           {{"T", ctTime, 0, 0}, "09:30"},
      {{"I", ctInteger, 0, 0}, "-5"},       {{"DT", ctDateTime, 0, 0}, "1.1.2000_23:00"},
      {{"Q", ctInt64, 0, 0}, "-9000000000"}, {{"G", ctGuid, 0, 0}, "{00000001-0000-0000-0000-000000000000}"},
  };
  for (const auto& [column, value] : kinds) {
    for (const uint16_t flags : {uint16_t{0}, uint16_t{cfNullable}}) {
      ColumnSpec c = column;
      c.Flags = flags;
      ForBothDirections(c, [&](Keys& k, const TIndexVector& v, bool) {
        same(k, v, {value});
        // An empty text leaves the record at zero bytes. That is the null case for the nullable
        // variant and plain zeros for the other.
        same(k, v, {""});
      });
    }
  }
  Keys k(kTable);
  for (const char* definition : {"Number, -Big, Amount", "Amount, Id", "Big:4, Number", "Id, Amount:4"}) {
    SCOPED_TRACE(definition);
    const TIndexVector v = k.Vector(definition);
    same(k, v, {"", "7", "", "-12", "{00000001-0000-0000-0000-000000000000}", "40"});
    same(k, v, {"", "-7", "", "", "", ""});
  }
  // One text part is enough to rule out copying for the whole vector, even when the other part is
  // a number, because a text is switched around its caret on its way into the key.
  for (const char* definition : {"Name", "Number, Name:5"}) {
    SCOPED_TRACE(definition);
    EXPECT_FALSE(PlainKeyCopies(*k.rel, k.Vector(definition)).has_value());
  }
}

// Keys of one index vector made in turns from the records of two tables
// whose columns lie at other places are each the key made part by part
// (as for a file without maps): what MachIndex keeps of the last vector
// it met belongs to that table's maps.
TEST(IndexKey, KeysOfOneVectorFromTwoTablesInTurns) {
  // X is a small integer here and a 64-bit integer in the other table, so Y and Z start at
  // different offsets in the two records. Their column numbers, sizes and kinds agree, and so do
  // the vectors.
  Keys narrow({{"X", ctSmallInt, 0, 0}, {"Y", ctInteger, 0, cfNullable}, {"Z", ctFloat, 2, 0}});
  Keys wide({{"X", ctInt64, 0, 0}, {"Y", ctInteger, 0, cfNullable}, {"Z", ctFloat, 2, 0}});
  const std::vector<std::vector<std::string>> rows = {{"1", "7", "0.5"}, {"2", "", "-3"}, {"3", "-40", "12.25"}};
  for (const char* definition : {"Y", "Z, -Y", "Y, Z"}) {
    SCOPED_TRACE(definition);
    const TIndexVector v = narrow.Vector(definition);
    // The test depends on this equality: with different vectors, positions kept for one table
    // could not be mistaken for those of the other.
    ASSERT_EQ(v, wide.Vector(definition));
    // Made part by part before the files have their maps.
    std::vector<TIndexInfo> expected;
    // The expected keys alternate, narrow at 2 * i and wide at 2 * i + 1, and the loop below reads
    // them by the same rule.
    for (const auto& row : rows) {
      expected.push_back(narrow.Key(v, row, 5));
      expected.push_back(wide.Key(v, row, 5));
    }
    narrow.rel->DataFile->InitBufferMap();
    wide.rel->DataFile->InitBufferMap();
    // Each key follows one made for the other table. Had MachIndex reused the positions of the
    // last vector without regard to the table, Y would be read from the wrong place and the key
    // would differ.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(narrow.Key(v, rows[i], 5), expected[2 * i]) << i;
        EXPECT_EQ(wide.Key(v, rows[i], 5), expected[2 * i + 1]) << i;
      }
    }
    // The maps are removed so that the expected keys of the next definition are again made without
    // them.
    narrow.rel->DataFile->ExitBufferMap();
    wide.rel->DataFile->ExitBufferMap();
  }
}

// A leading word is a 64-bit number that stands for the start of a key's order. Where two keys
// have words and the words differ, comparing them must answer as IndexLess does; equal words
// decide nothing.
TEST(IndexKey, LeadingWordsOrderKeysAsTheKeyOrder) {
  struct Case {
    ColumnSpec Column;
    std::vector<const char*> Values;
    bool Partial;       // the session compares partially
    bool Words;         // every value gives a word
  };
  // The texts include pairs such as "abcdefgh" and "ABCDEFGHa", which agree in their first 8
  // characters apart from case, so that equal words with different keys occur too.
  const Case cases[] = {
      {{"S", ctString, 12, 0},
       {"", "a", "A", "ab", "aB", "abcdefgh", "ABCDEFGHa", "abcdefghB", "abcdefgh\xE4", "zz", "abc*",
        "ABD", "a b", "A~", "a0", "ss"},
       false, true},
      {{"S", ctString, 12, 0}, {"abc*", "abc", "abd", "ab*", "b"}, true, false},
      {{"S", ctString, 12, 0}, {"b^c", "b c", "abcdefgh^", "\xE4rger", "Arger", "s\xDF", "ssss", "a"}, false, false},
      {{"C", ctChar, 0, 0}, {"a", "b", "Z", "0"}, false, true},
      {{"SI", ctSmallInt, 0, 0}, {"-32768", "-300", "-1", "0", "1", "200", "32767"}, false, true},
      {{"F", ctFloat, 2, 0}, {"-1e10", "-1.5", "-0", "0", "0.25", "3", "1e10"}, false, true},
      {{"B", ctByte, 0, 0}, {"0", "7", "200", "255"}, false, true},
      {{"L", ctBoolean, 0, 0}, {"N", "J"}, false, true},
      {{"D", ctDate, 0, 0}, {"1.1.1900", "31.12.1999", "1.1.2000"}, false, true},
      {{"E", ctEnum, 0, 0}, {"a", "b", "c"}, false, true},
      {{"T", ctTime, 0, 0}, {"00:00", "09:30", "12:00"}, false, true},
      {{"I", ctInteger, 0, cfNullable}, {"-2147483647", "-5", "0", "3", "2147483647", ""}, false, true},
      {{"DT", ctDateTime, 0, 0}, {"1.1.2000_01:00", "1.1.2000_23:00", "2.1.2000_01:00", "1.1.1990_23:59"}, false, true},
      {{"Q", ctInt64, 0, 0}, {"-9000000000", "-1", "0", "9000000000"}, false, true},
      {{"W", ctWideString, 10, 0}, {"abc", "ABD"}, false, false},
      {{"G", ctGuid, 0, 0}, {"{00000000-FFFF-0000-0000-000000000000}", "{00000001-0000-0000-0000-000000000000}"}, false,
       false},
  };
  for (const Case& c : cases) {
    for (const char* definition : {"C", "-C"}) {
      SCOPED_TRACE(std::string(c.Column.Name) + " " + definition + (c.Partial ? " partial" : ""));
      ColumnSpec column = c.Column;
      column.Name = "C";
      Keys k({column});
      if (c.Partial) k.services.CompareOptions = {QlnString::scoPartialCompare};
      const TIndexVector v = k.Vector(definition);
      std::vector<TIndexInfo> keys;
      std::vector<uint64_t> words;
      std::vector<bool> given;
      for (size_t i = 0; i < c.Values.size(); ++i) {
        keys.push_back(k.Key(v, {c.Values[i]}, static_cast<int32_t>(c.Values.size() - i)));
        uint64_t w = 0;
        // LeadingWord answers false when a key has no usable word. The word is then left out of
        // the comparison below, whatever it holds.
        given.push_back(LeadingWord(*k.rel, keys.back().data(), v, w));
        words.push_back(w);
        if (c.Words) {
          EXPECT_TRUE(given.back()) << c.Values[i];
        }
      }
      if (!c.Words) {
        // In these cases some value must be refused a word. A function that gave words to all of
        // them would pass the order check by luck at best.
        EXPECT_NE(std::count(given.begin(), given.end(), false), 0);
      }
      int decided = 0;
      for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j) {
          // Equal words are skipped, since the rest of the key has to decide there. Skipping also
          // covers a key compared with itself.
          if (!given[i] || !given[j] || words[i] == words[j]) continue;
          ++decided;
          EXPECT_EQ(words[i] < words[j], k.Less(keys[i], keys[j], v)) << c.Values[i] << " / " << c.Values[j];
        }
      if (c.Column.Type != ctWideString && c.Column.Type != ctGuid) {
        // Guards against an empty test: without it, a LeadingWord that gave the same word for all
        // values would compare nothing and pass. Wide strings and GUIDs are exempt, as they may
        // give no words at all.
        EXPECT_GT(decided, 0);
      }
    }
  }
  // No parts: the record numbers.
  Keys k(kTable);
  // An all-zero vector has no parts, so the order rests on the record numbers alone. They are
  // signed: -3 must come before 7 although the words are unsigned, so a plain cast of the number
  // would fail here.
  const TIndexVector none{};
  TIndexInfo a{}, b{};
  SetKeyRecNo(a, -3);
  SetKeyRecNo(b, 7);
  uint64_t wa = 0, wb = 0;
  ASSERT_TRUE(LeadingWord(*k.rel, a.data(), none, wa));
  ASSERT_TRUE(LeadingWord(*k.rel, b.data(), none, wb));
  EXPECT_LT(wa, wb);
  EXPECT_TRUE(k.Less(a, b, none));
}

// A whole word holds the complete order of a key, with the record number as the last step, so
// comparing two words can replace IndexLess entirely.
TEST(IndexKey, WholeWordsOrderKeysAsTheKeyOrderRecordNumbersIncluded) {
  struct Case {
    ColumnSpec Column;
    std::vector<const char*> Values;  // each in keys of two record numbers
  };
  const Case cases[] = {
      {{"C", ctChar, 0, 0}, {"a", "b", "Z", "0"}},
      {{"SI", ctSmallInt, 0, cfNullable}, {"-32768", "-1", "0", "", "200", "32767"}},
      {{"B", ctByte, 0, 0}, {"0", "7", "255"}},
      {{"L", ctBoolean, 0, 0}, {"N", "J"}},
      {{"D", ctDate, 0, cfNullable}, {"1.1.1900", "", "31.12.1999"}},
      {{"E", ctEnum, 0, 0}, {"a", "b", "c"}},
      {{"T", ctTime, 0, 0}, {"00:00", "12:00"}},
      {{"I", ctInteger, 0, cfNullable}, {"-2147483647", "-5", "0", "", "3", "2147483647"}},
  };
  for (const Case& c : cases) {
    ForBothDirections(c.Column, [&](Keys& k, const TIndexVector& v, bool) {
      std::vector<TIndexInfo> keys;
      std::vector<uint64_t> words;
      // The record numbers are given out of order and include the greatest 32-bit one, so the word
      // must leave room for it and still put the value first.
      for (const int32_t recNo : {7, 0x7FFFFFFF, 1})
        for (const char* value : c.Values) {
          keys.push_back(k.Key(v, {value}, recNo));
          uint64_t w = 0;
          EXPECT_TRUE(WholeKeyWord(*k.rel, keys.back().data(), v, w)) << value << " " << recNo;
          words.push_back(w);
        }
      // No pair is skipped here, unlike with leading words. Two different keys with equal words
      // would fail in one of the two directions, and a key against itself must give false on both
      // sides.
      for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j)
          EXPECT_EQ(words[i] < words[j], k.Less(keys[i], keys[j], v)) << i << " / " << j;
    });
  }
  // Keys whose order one word cannot hold.
  Keys k({{"I", ctInteger, 0, cfNullable}, {"F", ctFloat, 2, 0}, {"S", ctString, 10, 0}, {"Q", ctInt64, 0, 0}});
  uint64_t w = 0;
  // A float or a 64-bit integer fills 64 bits by itself and leaves no room for the record number;
  // the ten-character text and the two-part key need even more.
  for (const char* definition : {"F", "S", "Q", "I, F"}) {
    const TIndexVector v = k.Vector(definition);
    EXPECT_FALSE(WholeKeyWord(*k.rel, k.Key(v, {"1", "2", "x", "3"}, 1).data(), v, w)) << definition;
  }
  // This part just fits: 32 bits of value, 1 of null flag and 31 of a record number that is not
  // negative make 64. The two refusals below each break one of these assumptions.
  const TIndexVector v = k.Vector("I");
  TIndexInfo key = k.Key(v, {"5"}, 1);
  ASSERT_TRUE(WholeKeyWord(*k.rel, key.data(), v, w));
  SetKeyRecNo(key, -1);
  EXPECT_FALSE(WholeKeyWord(*k.rel, key.data(), v, w));
  // The record number is put right again, so that the refusal below can come from the flag alone.
  SetKeyRecNo(key, 1);
  // Four bytes of record number and four of integer put the flag at byte 8.
  key[4 + 4] = 2;  // a null flag neither 0 nor 1
  EXPECT_FALSE(WholeKeyWord(*k.rel, key.data(), v, w));
}

// Covers the direction of 64-bit values, the place of nulls, and what IndexLess and Gleicher_Index
// do when all parts are equal.
TEST(IndexKey, DescendingInt64AndNullsAndTies) {
  Keys k(kTable);
  const TIndexVector desc = k.Vector("-Big");
  const TIndexInfo five = k.Key(desc, {"", "", "", "5"}, 1);
  const TIndexInfo three = k.Key(desc, {"", "", "", "3"}, 2);
  const TIndexInfo minus = k.Key(desc, {"", "", "", "-1"}, 3);
  EXPECT_TRUE(k.Less(five, three, desc));
  EXPECT_TRUE(k.Less(three, minus, desc));
  EXPECT_FALSE(k.Less(minus, five, desc));

  // A field never set (zero bytes, flag null) lies between -1 and 0.
  for (const char* definition : {"Amount", "-Amount"}) {
    SCOPED_TRACE(definition);
    const TIndexVector v = k.Vector(definition);
    const TIndexInfo m1 = k.Key(v, {"", "", "", "", "", "-1"}, 1);
    // The null key has the same value bytes as zero, so its flag of 0 against 1 places it just
    // below zero. A descending part turns the flag's order round together with the value's.
    const TIndexInfo null = k.Key(v, {}, 2);
    const TIndexInfo zero = k.Key(v, {"", "", "", "", "", "0"}, 3);
    if (definition[0] == '-') {
      EXPECT_TRUE(k.Less(zero, null, v));
      EXPECT_TRUE(k.Less(null, m1, v));
    } else {
      EXPECT_TRUE(k.Less(m1, null, v));
      EXPECT_TRUE(k.Less(null, zero, v));
    }
  }

  // Equal parts (strings without regard to case): the record number
  // decides and Distinct is cleared; differing parts leave it alone.
  const TIndexVector name = k.Vector("Name");
  const TIndexInfo a = k.Key(name, {"smith"}, 4);
  const TIndexInfo b = k.Key(name, {"SMITH"}, 9);
  // IndexLess clears the flag on a tie but does not set it, so it has to be true before each call
  // whose answer is checked.
  bool distinct = true;
  EXPECT_TRUE(IndexLess(*k.rel, a, b, name, distinct));
  EXPECT_FALSE(distinct);
  distinct = true;
  EXPECT_FALSE(IndexLess(*k.rel, b, a, name, distinct));
  EXPECT_FALSE(distinct);
  distinct = true;
  // "smith" against "Smithe" differs in the part, so record number 1 on the right does not matter
  // although it is below 4.
  EXPECT_TRUE(IndexLess(*k.rel, a, k.Key(name, {"Smithe"}, 1), name, distinct));
  EXPECT_TRUE(distinct);
  EXPECT_TRUE(Gleicher_Index(*k.rel, a, b, name));
  TIndexInfo noRecord = b;
  // Equal parts are not enough for Gleicher_Index: with record number 0 in one key it answers
  // false, whereas 4 and 9 above count as equal.
  SetKeyRecNo(noRecord, 0);
  EXPECT_FALSE(Gleicher_Index(*k.rel, a, noRecord, name));
}

// An index of one part is compared in that part's own way, chosen once for
// the vector; the same part followed by another one equal in every key is
// compared part by part. Both must order values, nulls, texts without
// regard to case and descending parts alike, ties by the record number.
TEST(IndexKey, OnePartKeysOrderAsThePartAmongOthers) {
  struct Case {
    ColumnSpec Column;
    int16_t Level;
    // Values in ascending order with their ranks (equal ranks: equal
    // parts); "" leaves the field unset (null when the column may be).
    std::vector<std::pair<const char*, int>> Values;
  };
  const Case cases[] = {
      {{"S", ctString, 10, 0}, 3,
       {{"", 0}, {"a", 1}, {"A", 1}, {"a b", 2}, {"ab", 3}, {"aB", 3}, {"abc", 4}, {"abcdefgh", 5}, {"ABCDEFGHa", 6},
        {"abcdefghB", 7}, {"b", 8}}},
      {{"S", ctString, 10, 0}, 1, {{"", 0}, {"a", 1}, {"A", 1}, {"b", 2}, {"Zz", 3}}},
      {{"W", ctWideString, 10, 0}, 3, {{"", 0}, {"abc", 1}, {"ABC", 1}, {"ABD", 2}}},
      {{"C", ctChar, 0, 0}, 3, {{"a", 0}, {"b", 1}}},
      {{"SI", ctSmallInt, 0, cfNullable}, 3, {{"-32768", 0}, {"-1", 1}, {"", 2}, {"0", 3}, {"32767", 4}}},
      {{"I", ctInteger, 0, cfNullable}, 3, {{"-2147483647", 0}, {"-1", 1}, {"", 2}, {"0", 3}, {"7", 4}, {"2147483647", 5}}},
      {{"I", ctInteger, 0, 0}, 3, {{"-5", 0}, {"0", 1}, {"3", 2}}},
      {{"Q", ctInt64, 0, cfNullable}, 3, {{"-9000000000", 0}, {"-1", 1}, {"", 2}, {"0", 3}, {"9000000000", 4}}},
      {{"F", ctFloat, 2, 0}, 3, {{"-1e10", 0}, {"-1.5", 1}, {"-0", 2}, {"0", 2}, {"0.25", 3}, {"1e10", 4}}},
      {{"F", ctFloat, 2, 0}, 1, {{"-1.5", 0}, {"0", 1}, {"0.25", 2}, {"3", 3}}},
      {{"B", ctByte, 0, 0}, 3, {{"0", 0}, {"7", 1}, {"255", 2}}},
      {{"L", ctBoolean, 0, 0}, 3, {{"N", 0}, {"J", 1}}},
      {{"D", ctDate, 0, 0}, 3, {{"1.1.1900", 0}, {"31.12.1999", 1}, {"1.1.2000", 2}}},
      {{"T", ctTime, 0, 0}, 3, {{"00:00", 0}, {"09:30", 1}, {"12:00", 2}}},
      {{"DT", ctDateTime, 0, 0}, 3, {{"1.1.1990_23:59", 0}, {"1.1.2000_01:00", 1}, {"1.1.2000_23:00", 2}, {"2.1.2000_01:00", 3}}},
      {{"G", ctGuid, 0, 0}, 3,
       {{"{00000000-FFFF-0000-0000-000000000000}", 0}, {"{00000001-0000-0000-0000-000000000000}", 1}}},
  };
  for (const Case& c : cases) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Column.Name) + (descending ? " descending" : "") + " level " +
                   std::to_string(c.Level));
      ColumnSpec column = c.Column;
      column.Name = "C";
      // The second column is "42" in each record, so it adds a part to the vector without changing
      // the order. The two vectors must therefore give the same answers.
      Keys k({column, {"K", ctString, 4, 0}}, c.Level);
      const TIndexVector one = k.Vector(descending ? "-C" : "C");
      const TIndexVector two = k.Vector(descending ? "-C, K" : "C, K");
      // Record numbers run against the values, so that ties show.
      const auto recNo = [&](size_t i) { return static_cast<int32_t>(c.Values.size() - i); };
      std::vector<TIndexInfo> oneKeys, twoKeys;
      for (size_t i = 0; i < c.Values.size(); ++i) {
        oneKeys.push_back(k.Key(one, {c.Values[i].first, "42"}, recNo(i)));
        twoKeys.push_back(k.Key(two, {c.Values[i].first, "42"}, recNo(i)));
      }
      for (size_t i = 0; i < c.Values.size(); ++i)
        for (size_t j = 0; j < c.Values.size(); ++j) {
          const int ri = c.Values[i].second, rj = c.Values[j].second;
          // Ranks decide first and turn with the direction; a tie goes to the lower record number
          // in both directions. In the first case "a" has number 10 and "A" number 9, so "A" comes
          // first, ascending and descending alike.
          const bool expected = ri != rj ? (ri < rj) != descending : recNo(i) < recNo(j);
          bool oneDistinct = true, twoDistinct = true;
          EXPECT_EQ(IndexLess(*k.rel, oneKeys[i], oneKeys[j], one, oneDistinct), expected)
              << c.Values[i].first << " / " << c.Values[j].first;
          EXPECT_EQ(IndexLess(*k.rel, twoKeys[i], twoKeys[j], two, twoDistinct), expected)
              << c.Values[i].first << " / " << c.Values[j].first;
          // The flag must survive exactly when the parts differ. A key compared with itself counts
          // as a tie and clears it.
          EXPECT_EQ(oneDistinct, ri != rj);
          EXPECT_EQ(twoDistinct, ri != rj);
        }
    }
  }
}

TEST(IndexKey, EveryComparisonCallsTheKeepAlive) {
  Keys k(kTable);
  int calls = 0;
  // The counter is set before the vector and the keys are made, so the single call expected below
  // also shows that making them does not trigger it.
  k.rel->OnSendFiles = [&] { ++calls; };
  const TIndexVector v = k.Vector("Number");
  k.Less(k.Key(v, {"", "1"}, 1), k.Key(v, {"", "2"}, 2), v);
  EXPECT_EQ(calls, 1);
}

// The text gives just the leading part. What the missing Number is filled with depends on the mode
// and on the function, and the tests below read it directly from the key.
TEST(IndexKey, RangeKeysFromTexts) {
  Keys k(kTable);
  const TIndexVector v = k.Vector("Name, Number");
  TIndexInfo first, last;
  ASSERT_EQ(StringToIndex(*k.rel, v, "Smith", FirstKeyMode, ',', first), 0);
  ASSERT_EQ(StringToIndex(*k.rel, v, "Smith", LastKeyMode, ',', last), 0);
  // The record numbers 1 and 0x7FFFFFFF close the range on ties: a record whose parts all equal
  // the bound still falls between them.
  EXPECT_EQ(KeyRecNo(first), 1);
  EXPECT_EQ(KeyRecNo(last), 0x7FFFFFFF);
  int32_t number;
  // Number starts after the 4 bytes of record number and the 21 of Name.
  std::memcpy(&number, &last[4 + 21], 4);
  EXPECT_EQ(number, 2147483647);
  std::memcpy(&number, &first[4 + 21], 4);
  EXPECT_EQ(number, 0);  // an exact lookup's key: the piece stays empty
  // A range's start: the least integer, below a negative value.
  TIndexInfo start;
  ASSERT_EQ(RangeBoundKey(*k.rel, v, "Smith", true, ',', start), 0);
  EXPECT_EQ(KeyRecNo(start), 1);
  std::memcpy(&number, &start[4 + 21], 4);
  EXPECT_EQ(number, std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(k.Less(start, k.Key(v, {"smith", "-77"}, 5), v));
  // The key for an exact lookup holds 0 for Number, so a record with -77 sorts before it. Used as
  // the start of a range it would miss that record, which is what RangeBoundKey avoids.
  EXPECT_FALSE(k.Less(first, k.Key(v, {"smith", "-77"}, 5), v));
  // The end is that of StringToIndex.
  TIndexInfo end;
  ASSERT_EQ(RangeBoundKey(*k.rel, v, "Smith", false, ',', end), 0);
  EXPECT_EQ(end, last);
  const TIndexInfo record = k.Key(v, {"smith", "77"}, 5);
  EXPECT_TRUE(k.Less(first, record, v));
  EXPECT_TRUE(k.Less(record, last, v));
  EXPECT_FALSE(k.Less(k.Key(v, {"Smithers", "1"}, 6), last, v));

  // Pieces: blanks, a parenthesised piece holding the separator.
  TIndexInfo both;
  // The comma inside the parentheses does not split the text, the parentheses stay in the value
  // and outer blanks are dropped. A mode other than the first and last ones, here 3, becomes the
  // key's record number.
  ASSERT_EQ(StringToIndex(*k.rel, v, "(a,b) ,  12 ", 3, ',', both), 0);
  EXPECT_EQ(both, k.Key(v, {"(a,b)", "12"}, 3));
  // A piece that is not a number: the conversion's code, a cleared key.
  EXPECT_LT(StringToIndex(*k.rel, v, "x, twelve", 1, ',', both), 0);
  // The key still held the result of the call before, and the piece "x" was usable, so the zeros
  // show that a failure clears the whole key instead of leaving half of it.
  EXPECT_EQ(both, TIndexInfo{});
}

// Every kind has a greatest value: an upper range key is above the record
// with the largest value the column holds.
TEST(IndexKey, GreatestValueOfEveryKind) {
  // Level is last and has a default, so a case names it just when it differs from 3. At level 1 a
  // float is stored in another form and needs a greatest value of its own.
  struct Case {
    ColumnSpec Column;
    const char* Largest;
    int16_t Level = 3;
  };
  const Case cases[] = {
      {{"C", ctChar, 0, 0}, "\xFD"},
      {{"S", ctString, 10, 0}, "\xFD\xFD\xFD\xFD\xFD\xFD\xFD\xFD\xFD\xFD"},
      {{"SI", ctSmallInt, 0, 0}, "32767"},
      {{"F", ctFloat, 2, 0}, "1e300"},
      {{"B", ctByte, 0, 0}, "255"},
      {{"L", ctBoolean, 0, 0}, "J"},
      {{"D", ctDate, 0, 0}, "31.12.9999"},
      {{"E", ctEnum, 0, 0}, "c"},
      {{"T", ctTime, 0, 0}, "23:59"},
      {{"I", ctInteger, 0, 0}, "2147483647"},
      {{"DT", ctDateTime, 0, 0}, "31.12.9999_23:59:59"},
      {{"W", ctWideString, 10, 0}, "\xFE\xFE\xFE"},
      {{"Q", ctInt64, 0, 0}, "9223372036854775807"},
      {{"G", ctGuid, 0, 0}, "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {{"N", ctInteger, 0, cfNullable}, "2147483647"},
      {{"NF", ctFloat, 2, cfNullable}, "1e300"},
      {{"ND", ctDate, 0, cfNullable}, "31.12.9999"},
      {{"F6", ctFloat, 2, 0}, "1e38", 1},
  };
  for (const Case& c : cases) {
    for (const char* definition : {"First, C", "First, -C"}) {
      SCOPED_TRACE(std::string(c.Column.Name) + " " + definition);
      ColumnSpec column = c.Column;
      column.Name = "C";
      Keys k({{"First", c.Level == 1 ? ctSmallInt : ctInteger, 0, 0}, column}, c.Level);
      const TIndexVector v = k.Vector(definition);
      const bool descending = std::string(definition).find('-') != std::string::npos;
      TIndexInfo bound;
      // The greatest value of a descending part comes first in key order, so it is the first-key
      // mode that fills it in there and the last-key mode for an ascending part.
      ASSERT_EQ(StringToIndex(*k.rel, v, "1", descending ? FirstKeyMode : LastKeyMode, ',', bound), 0);
      // Record number 5 lies between those of the bounds, 1 and 0x7FFFFFFF. Where the largest
      // value equals the fill, as with 2147483647, the parts tie and the record number keeps the
      // record on the right side.
      const TIndexInfo record = k.Key(v, {"1", c.Largest}, 5);
      EXPECT_EQ(k.Less(record, bound, v), !descending);
    }
  }
}

// Every kind has a least value: a lower range key on a leading part is
// below every record with that leading value, negative values, the least
// value the column holds and nulls included.
TEST(IndexKey, LeastValueOfEveryKind) {
  struct Case {
    ColumnSpec Column;
    std::vector<const char*> Smallest;  // "" a field never set (null)
  };
  const Case cases[] = {
      {{"C", ctChar, 0, 0}, {"\x01", ""}},
      {{"S", ctString, 10, 0}, {"a", ""}},
      {{"SI", ctSmallInt, 0, 0}, {"-32768", "-1", "0"}},
      {{"F", ctFloat, 2, 0}, {"-1e300", "-0.5", "0"}},
      {{"B", ctByte, 0, 0}, {"0"}},
      {{"L", ctBoolean, 0, 0}, {"N"}},
      {{"D", ctDate, 0, 0}, {"1.1.100", "31.12.1899", ""}},
      {{"E", ctEnum, 0, 0}, {"a", ""}},
      {{"T", ctTime, 0, 0}, {"00:00", "00:01"}},
      {{"I", ctInteger, 0, 0}, {"-2147483647", "-1", "0"}},
      {{"DT", ctDateTime, 0, 0}, {"1.1.100_00:00", "31.12.1899_23:00", ""}},
      {{"W", ctWideString, 10, 0}, {"a", ""}},
      {{"Q", ctInt64, 0, 0}, {"-9223372036854775808", "-1"}},
      {{"G", ctGuid, 0, 0}, {"{00000000-0000-0000-0000-000000000000}", ""}},
      {{"N", ctInteger, 0, cfNullable}, {"-2147483647", "-7", "", "0"}},
      {{"NQ", ctInt64, 0, cfNullable}, {"-9223372036854775808", "", "0"}},
      {{"NF", ctFloat, 2, cfNullable}, {"-1e300", "", "0"}},
  };
  for (const Case& c : cases) {
    // The mixed directions matter: each missing part must be filled by its own direction, and with
    // three parts a wrong fill in C shows even when Last is right.
    for (const char* definition : {"First, C", "First, -C", "First, C, Last", "First, -C, -Last"}) {
      SCOPED_TRACE(std::string(c.Column.Name) + " " + definition);
      ColumnSpec column = c.Column;
      column.Name = "C";
      Keys k({{"First", ctInteger, 0, 0}, column, {"Last", ctInteger, 0, cfNullable}});
      const TIndexVector v = k.Vector(definition);
      // The range of the leading value 1: first <= record <= last in key
      // order, whichever way the later parts go.
      TIndexInfo first, last;
      ASSERT_EQ(RangeBoundKey(*k.rel, v, "1", true, ',', first), 0);
      ASSERT_EQ(RangeBoundKey(*k.rel, v, "1", false, ',', last), 0);
      // Starts above 1, the record number of the lower bound. A record holding the least value
      // itself, such as byte 0, ties with the bound in its parts and must still come after it.
      int32_t recNo = 2;
      for (const char* value : c.Smallest) {
        for (const char* later : {"-5", ""}) {
          SCOPED_TRACE(std::string(value) + " / " + later);
          const TIndexInfo record = k.Key(v, {"1", value, later}, recNo++);
          EXPECT_TRUE(k.Less(first, record, v));
          EXPECT_TRUE(k.Less(record, last, v));
          // Neighbouring leading values stay outside.
          EXPECT_TRUE(k.Less(k.Key(v, {"0", value, later}, 9), first, v));
          EXPECT_TRUE(k.Less(last, k.Key(v, {"2", value, later}, 9), v));
        }
      }
    }
  }
}

// Vectors come from files: parts beyond the key's 256 bytes, part sizes
// smaller than their values and unknown kinds neither read nor write
// outside the key and order consistently.
TEST(IndexKey, DamagedVectorsStayInsideTheKey) {
  // The first two parts take 250 + 2 = 252 of the 256 bytes for parts. The 16-byte GUID no longer
  // fits, and the parts from there on take no part in key or order.
  Keys k(kTable);
  TIndexVector v{};
  SetPart(v, 0, {1, 250, ctString});
  SetPart(v, 1, {4, 2, ctInt64});      // smaller than an int64
  SetPart(v, 2, {5, 16, ctGuid});      // beyond the 256 bytes: ignored
  SetPart(v, 3, {0x4001, 8, 99});      // never reached
  const TIndexInfo a = k.Key(v, {"a", "", "", "5"}, 1);
  const TIndexInfo b = k.Key(v, {"a", "", "", "6"}, 2);
  // Exactly one of the two must come first. Which one is left open, because 2 bytes cannot hold
  // the whole 64-bit value; what counts is that the order does not contradict itself.
  EXPECT_NE(k.Less(a, b, v), k.Less(b, a, v));
  TIndexVector unknown{};
  SetPart(unknown, 0, {2, 4, 99});
  const TIndexInfo c = k.Key(unknown, {"", "1"}, 1);
  const TIndexInfo d = k.Key(unknown, {"", "2"}, 2);
  EXPECT_NE(k.Less(c, d, unknown), k.Less(d, c, unknown));
  TIndexInfo key;
  // The greatest-value mode has no fill to offer for an unknown kind, yet the text is taken
  // without an error code.
  EXPECT_EQ(StringToIndex(*k.rel, unknown, "1", LastKeyMode, ',', key), 0);
}

// --- Index files

uint16_t U16(const std::string& bytes, size_t at) {
  // Low byte first: the bytes 0 and 2 give 512. The casts to uint8_t keep a byte above 127 from
  // being widened as a negative char.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// An index file of the Keys relation, relative to the table directory.
struct IndexFile {
  // Sets up the file object without touching the disk; a test then calls Erzeuge_Index to create
  // the file or Open_Index to open it. The Keys object must outlive this one, since the file
  // system and the key order come from it.
  IndexFile(Keys& k, const std::string& definition, bool unique = false)
      : keys(k), file(k.services.DataFileSystem.get()) {
    file.Level = 3;
    file.Mode = win::fmOpenReadWrite | win::fmShareDenyNone;
    EXPECT_TRUE(file.SetName("People", ".ind"));
    file.Compare = KeyOrder(*k.rel);
    file.Header.Vector = k.Vector(definition);
    file.Unique = unique;
  }
  // Reads the file from disk past the open TIndexFile, so a test has to close or flush the index
  // first to see its latest state.
  std::string Bytes() { return qlntest::ReadHostFile(keys.dir.File(file.Name)); }
  Keys& keys;
  TIndexFile file;
};

TEST(IndexFile, HeaderBytesOfANewIndex) {
  Keys k(kTable);
  IndexFile f(k, "Number");
  ASSERT_EQ(f.file.Erzeuge_Index(k.services.IndexPageSize), 0);
  ASSERT_EQ(f.file.Schliesse_Index(true), 0);
  const std::string b = f.Bytes();
  ASSERT_EQ(b.size(), 512u);  // the header page of an empty tree
  EXPECT_EQ(U16(b, 0), 512);  // page size
  EXPECT_EQ(U16(b, 2), 8);    // key size
  EXPECT_EQ(U16(b, 4), 10);   // item size
  EXPECT_EQ(U16(b, 10), 25);  // min items
  EXPECT_EQ(U16(b, 12), 50);  // max items
  // The user block at 14: the vector, distinct 1, key count 0, key size 8.
  std::string block(57, '\0');
  // The first slot of the vector: column number at 0, size at 2, kind at 4. Ten slots of 5 bytes
  // end at 50, where the distinct flag stands, followed by four bytes of key count and two of key
  // size.
  block[0] = 2;  // Number
  block[2] = 4;
  block[4] = ctInteger;
  block[50] = 1;
  block[55] = 8;
  EXPECT_EQ(b.substr(14, 57), block);
  // The requested page size is an upper limit rather than the result: an 8-byte key brings 8192
  // down to 1024, while for a 12-byte key 4096 stands.
  EXPECT_EQ(IndexPageSize(8, 8192), 1024);
  EXPECT_EQ(IndexPageSize(12, 4096), 4096);
}

TEST(IndexFile, UniqueMark) {
  Keys k(kTable);
  IndexFile f(k, "Name", true);
  ASSERT_EQ(f.file.Erzeuge_Index(4096), 0);
  ASSERT_EQ(f.file.Schliesse_Index(true), 0);
  // Slot 9 of the vector starts at 9 * 5 = 45 and its last byte is the kind. The explicit length 5
  // is needed because the literal begins with zero characters.
  EXPECT_EQ(f.Bytes().substr(14 + 45, 5), std::string("\0\0\0\0\xFF", 5));
  // Reset by hand, so that the true found after opening can come from nothing but the mark in the
  // file.
  f.file.Unique = false;
  ASSERT_EQ(f.file.Open_Index(), 0);
  EXPECT_TRUE(f.file.Unique);
  // The unary plus hands the macro a value instead of a reference to the header field. 25 is 4
  // bytes of record number plus the 21 of Name.
  EXPECT_EQ(+f.file.Header.KeySize, 25);
}

// Follows one index through its life. Results are 0 for done, 1 for a key that is already there,
// not there or past the end, and -1 for the first key of an empty index.
TEST(IndexFile, KeysCountsAndTheDistinctFlag) {
  Keys k(kTable);
  IndexFile f(k, "Number");
  ASSERT_EQ(f.file.Erzeuge_Index(4096), 0);
  TIndexInfo key{};
  EXPECT_EQ(f.file.Erster_Index(key), -1);  // empty
  for (int r = 1; r <= 3; ++r) {
    key = k.Key(f.file.Header.Vector, {"", std::to_string(10 * r)}, r);
    ASSERT_EQ(f.file.Add_Index(key), 0);
  }
  EXPECT_EQ(+f.file.Header.KeyCount, 3);
  EXPECT_EQ(+f.file.Header.Distinct, 1);
  EXPECT_EQ(f.file.Add_Index(key), 1);  // already there
  EXPECT_EQ(+f.file.Header.KeyCount, 3);
  // The value 20 already belongs to record 2. With another record number it is a new key, so it is
  // accepted and counted, but it ends the state in which all values differ.
  key = k.Key(f.file.Header.Vector, {"", "20"}, 9);
  ASSERT_EQ(f.file.Add_Index_Reg(key), 0);
  EXPECT_EQ(+f.file.Header.Distinct, 0);
  EXPECT_EQ(+f.file.Header.KeyCount, 4);
  ASSERT_EQ(f.file.Loesche_Index(key), 0);
  EXPECT_EQ(+f.file.Header.KeyCount, 3);
  EXPECT_EQ(f.file.Loesche_Index(key), 1);
  // A search finds the first key not below a range start.
  ASSERT_EQ(StringToIndex(*k.rel, f.file.Header.Vector, "15", FirstKeyMode, ',', key), 0);
  ASSERT_EQ(f.file.Suche_Index(key), 0);
  EXPECT_EQ(KeyRecNo(key), 2);
  ASSERT_EQ(f.file.Naechster_Index(key), 0);
  EXPECT_EQ(KeyRecNo(key), 3);
  EXPECT_EQ(f.file.Naechster_Index(key), 1);
  // Writes the header while the file stays open, so the bytes read next show the flush and not the
  // close.
  ASSERT_EQ(f.file.Flush(false), 0);
  const std::string b = f.Bytes();
  // The flag is still 0 although the second key with 20 was deleted above: deleting does not bring
  // it back to 1.
  EXPECT_EQ(b[14 + 50], 0);
  EXPECT_EQ(b[14 + 51], 3);
  ASSERT_EQ(f.file.Schliesse_Index(true), 0);
  ASSERT_EQ(f.file.Open_Index(), 0);
  EXPECT_EQ(+f.file.Header.KeyCount, 3);
  ASSERT_EQ(f.file.Letzter_Index(key), 0);
  EXPECT_EQ(KeyRecNo(key), 3);
}

TEST(IndexFile, LocksAroundEveryKeyOperation) {
  Keys k(kTable);
  IndexFile f(k, "Number");
  std::string calls;
  // An upper-case letter records a lock taken and a lower-case one its release, W for writing and
  // R for reading. The expected string shows each lock released before the next one is asked for.
  f.file.LockFunc = [&](bool w) { calls += w ? "W" : "R"; return int16_t{0}; };
  f.file.UnlockFunc = [&](bool w) { calls += w ? "w" : "r"; return int16_t{0}; };
  ASSERT_EQ(f.file.Erzeuge_Index(4096), 0);
  TIndexInfo key = k.Key(f.file.Header.Vector, {"", "1"}, 1);
  ASSERT_EQ(f.file.Add_Index(key), 0);
  ASSERT_EQ(f.file.Suche_Index(key), 0);
  key = k.Key(f.file.Header.Vector, {"", "2"}, 2);
  ASSERT_EQ(f.file.Add_Index_Reg(key), 0);
  ASSERT_EQ(f.file.Loesche_Index(key), 0);
  EXPECT_EQ(calls, "WwRrRrWw");
  // From here no lock can be had. The code of the lock function must reach the caller unchanged,
  // from a search as well as from opening, while closing still succeeds.
  f.file.LockFunc = [](bool) { return int16_t{-103}; };
  EXPECT_EQ(f.file.Suche_Index(key), -103);
  ASSERT_EQ(f.file.Schliesse_Index(true), 0);
  EXPECT_EQ(f.file.Open_Index(), -103);
}

// The header block is outside input: a vector, key size or tree key size
// that disagree refuse the file (13) before a key is compared.
TEST(IndexFile, HeadersThatDoNotFitAreRefused) {
  struct Case {
    const char* Name;
    size_t At;  // file offset
    uint8_t Value;
  };
  // Each case changes one byte of a sound file whose vector needs 4 + 4 = 8 bytes. A part size of
  // 5 would need 9, and a key size of 12 or 4 no longer agrees with the parts.
  const Case cases[] = {
      {"key size in the block", 14 + 55, 12},
      {"part size in the vector", 14 + 2, 200},
      {"part size one larger", 14 + 2, 5},
      {"key size in the block below the parts", 14 + 55, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Keys k(kTable);
    IndexFile f(k, "Number");
    ASSERT_EQ(f.file.Erzeuge_Index(4096), 0);
    // Closed before the bytes are read and written back, so the file is complete on disk and not
    // held open while it is changed.
    ASSERT_EQ(f.file.Schliesse_Index(true), 0);
    std::string b = f.Bytes();
    b[c.At] = static_cast<char>(c.Value);
    qlntest::WriteHostFile(k.dir.File(f.file.Name), b);
    int16_t reported = 0;
    f.file.ErrorFunc = [&](int16_t code, const std::string&) { reported = code; };
    // The caller gets the code negated, while ErrorFunc receives it as positive 13.
    EXPECT_EQ(f.file.Open_Index(), -13);
    EXPECT_EQ(reported, 13);
    EXPECT_FALSE(f.file.IsOpen);
    TIndexInfo key{};
    // After the refusal the object stays usable in a limited way: a key operation reports -1
    // instead of reaching into a tree that was not opened.
    EXPECT_EQ(f.file.Erster_Index(key), -1);
  }
  Keys k(kTable);
  // No file was created for this one. Opening fails with a negative code and also sets Damaged, so
  // a missing index can be told by the same flag.
  IndexFile missing(k, "Number");
  EXPECT_LT(missing.file.Open_Index(), 0);
  EXPECT_TRUE(missing.file.Damaged);
}

TEST(IndexFile, FileNames) {
  struct Case {
    const char* Base;
    const char* Extension;
    int Level;
    const char* Name;
  };
  // Directory and old extension are dropped first, then the base is cut: to 8 characters at level
  // 1 and to 40 at level 3. At level 2 the nine characters of CUSTOMERS remain.
  const Case cases[] = {
      {"C:\\data\\CUSTOMERS.DAT", ".inr", 1, "CUSTOMER.inr"},
      {"CUSTOMERS", ".inr", 1, "CUSTOMER.inr"},
      {"Orders", ".ind", 1, "Orders.ind"},
      {"CUSTOMERS", ".inr", 2, "CUSTOMERS.inr"},
      {"CUSTOMERS", ".id", 3, "CUSTOMERS.id"},
      {"A123456789B123456789C123456789D123456789E12345", ".in1", 3, "A123456789B123456789C123456789D123456789.in1"},
  };
  for (const Case& c : cases) EXPECT_EQ(IndexFileName(c.Base, c.Extension, c.Level), c.Name) << c.Base;
  // Never a path.
  Keys k(kTable);
  TIndexFile f(k.services.DataFileSystem.get());
  f.Level = 3;
  ASSERT_TRUE(f.SetName("ByName", ".ind"));
  for (const char* unsafe : {"..\\outside", "sub/name", "C:name", ".."}) {
    EXPECT_FALSE(f.SetName(unsafe, ".ind")) << unsafe;
    // A refused name leaves the one set before in place, so after a false the object still refers
    // to its former file.
    EXPECT_EQ(f.Name, "ByName.ind");
  }
}

}  // namespace

// The page buffers of the open trees go only when memory is short.
TEST(Qln00Memory, CheckMemReleasesTheTreesOnlyWhenMemoryIsShort) {
  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  QlnBTree::TQlnBTree tree(&fs);
  uint8_t user[4]{};
  // A byte comparison gives the numeric order because the keys below are written with the highest
  // byte first. Written low byte first, numbers above 255 would sort wrongly.
  const QlnBTree::TQlnBTreeLess less = [](const void* a, const void* b, void*, bool&) {
    return std::memcmp(a, b, 4) < 0;
  };
  ASSERT_EQ(tree.NewFile("t.ind", 512, less, user, sizeof user, win::fmOpenReadWrite | win::fmShareDenyNone, 4), 0);
  for (uint32_t v = 1; v <= 200; ++v) {
    const uint8_t key[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v)};
    ASSERT_EQ(tree.InsertKey(key), QlnBTree::_success);
  }
  // The tree is not passed in: CheckMem finds the open trees by itself. Asking for exactly what is
  // available does not count as short, one byte more does.
  CheckMem(QlnTools::MaxAvail());
  EXPECT_FALSE(tree.CacheReleased());
  CheckMem(QlnTools::MaxAvail() + 1);
  EXPECT_TRUE(tree.CacheReleased());
  // Closing must still succeed after the buffers were released, so the release may not lose what
  // the tree needs to finish its file.
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
}
