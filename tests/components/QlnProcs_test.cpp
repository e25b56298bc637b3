// Identifier rules, data-type names, the comparison of a column's stored and
// edited definitions and the one-line description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "QlnDataSetFieldDefs.h"
#include "QlnProcs.h"

namespace {

using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;
using QlnDataSet::TQlnFieldDefs;

// The expected codes show the contract of IsValidQlnName: 0 accepts, 1 rejects the length (empty,
// or 40 characters and more, so 39 is the longest accepted), 2 rejects a character, either a wrong
// first one or a wrong later one.
TEST(QlnProcsNames, TheIdentifierTable) {
  // Some literals are split after \xDF because a hex escape takes in every hex digit that follows:
  // "\xDFe" would be read as one oversized character, not as sharp s and e.
  const std::pair<std::string, int32_t> cases[] = {
      {std::string(39, 'a'), 0},
      {std::string(40, 'a'), 1},
      {"", 1},
      {"Stra\xDF" "e", 0},          // sharp s inside a name
      {"\xDF" "a", 2},              // ... but not first
      {"1a", 2},
      {"_a", 2},
      {"-a", 2},
      {"a b", 2},
      {"a.b", 2},
      {"\xC4pfel", 0},              // an umlaut may start a name
      {"a1_-\xDF\xE4\xF6\xFC\xC4\xD6\xDC", 0},
      {"a\xE9", 2},                 // e acute is no identifier letter
      {"Z", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(QlnProcs::IsValidQlnName(name), expected) << name;
}

// Runs both predicates over all 256 byte values and compares the accepted sets whole, so a byte
// wrongly let in fails the test just as a missing one does.
TEST(QlnProcsNames, TheCharacterClassesOverEveryByte) {
  std::string first;
  std::string further;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    // Bytes are collected in ascending unsigned order, which is the order the expected strings
    // must have too.
    if (!QlnProcs::IsInvalidQlnIdentFirstChar(static_cast<char>(c))) first += static_cast<char>(c);
    if (!QlnProcs::IsInvalidQlnIdentChar(static_cast<char>(c))) further += static_cast<char>(c);
  }
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\xC4\xD6\xDC\xE4\xF6\xFC";
  std::string sortedLetters = letters;
  // Where char is signed, a plain comparison would sort the umlauts (0x80 and above) before 'A',
  // hence the casts.
  std::sort(sortedLetters.begin(), sortedLetters.end(),
            [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  EXPECT_EQ(first, sortedLetters);
  // Further characters are the 58 letters plus ten digits, underscore, hyphen and sharp s.
  // Appended at the end they are out of order, since '-' sorts before the digits and '_' between
  // 'Z' and 'a', so this string needs the sort.
  std::string expectedFurther = letters + "0123456789_-\xDF";
  std::sort(expectedFurther.begin(), expectedFurther.end(),
            [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  EXPECT_EQ(further, expectedFurther);
}

// The position of a name in the table is the numeric value of its type, so the order here must
// follow the enumeration.
TEST(QlnProcsNames, DataTypeNames) {
  const char* names[] = {"Unknown", "String",   "Integer",  "SmallInt",   "Float",    "Byte",     "Boolean",
                         "Date",    "Memo",     "Enumeration", "AutoInc", "Link",     "Blob",     "Time",
                         "Relation", "DateTime", "WideString", "WideMemo", "LargeInt", "GUID"};
  // Stops the test when a type is added without a name here.
  ASSERT_EQ(std::size(names), static_cast<size_t>(QlnDataSet::QlnDataTypeCount));
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(QlnProcs::GetDataTypeName(static_cast<TQlnDataType>(i)), names[i]);
  // 20 is the first value past the table; it and 255 fall back to the name of type 0.
  EXPECT_EQ(QlnProcs::GetDataTypeName(static_cast<TQlnDataType>(20)), "Unknown");
  EXPECT_EQ(QlnProcs::GetDataTypeName(static_cast<TQlnDataType>(255)), "Unknown");
}

// Two definitions of one column: the stored (a) and the edited (b).
class QlnProcsDefinitions : public testing::Test {
 protected:
  // Adds the column under a fixed name; a test that compares names sets its own afterwards. The
  // tests that loop don't use the returned reference after clearing the list.
  TQlnFieldDef& Make(TQlnFieldDefs& defs, TQlnDataType type, int size, const std::string& spec, bool required) {
    TQlnFieldDef* def = defs.Add("Column", type, size, required);
    def->SetSpecification(spec);
    return *def;
  }
  // Declared before the lists that take their addresses, so they are constructed first and
  // destroyed last.
  data::TFieldDefs baseA_{nullptr}, baseB_{nullptr};
  TQlnFieldDefs a_{nullptr, &baseA_}, b_{nullptr, &baseB_};
};

// Zero means no difference. Names differ even by case (-6), then come type (-2) and size: -1 if
// the edited one is smaller, 1 if larger. A changed specification gives -5 for enumerations, -7
// for AutoInc, -4 for links and relations and -100 for an integer; a changed required flag gives
// -3, or -8 for AutoInc.
TEST_F(QlnProcsDefinitions, TheFirstDifferenceDecides) {
  using enum TQlnDataType;
  struct Side {
    const char* name;
    TQlnDataType type;
    int size;
    const char* spec;
    bool required;
  };
  struct Case {
    Side a, b;
    int32_t expected;
  };
  // Enumeration values compare without regard to case: "red,green" against "RED,GREEN" passes as
  // equal, so only the required flag is left to report, as -3. In the 20 against 30 row the size
  // hides both a new specification and a new flag.
  const Case cases[] = {
      {{"Name", dtString, 20, "", false}, {"Name", dtString, 20, "", false}, 0},
      {{"Name", dtString, 20, "", false}, {"name", dtString, 20, "", false}, -6},
      // The name wins over every later difference.
      {{"Name", dtString, 20, "", false}, {"Other", dtInteger, 5, "x", true}, -6},
      {{"Name", dtString, 20, "", false}, {"Name", dtWideString, 20, "", false}, -2},
      {{"Name", dtString, 20, "", false}, {"Name", dtString, 10, "", false}, -1},
      {{"Name", dtString, 20, "", false}, {"Name", dtString, 30, "x", true}, 1},
      {{"C", dtEnum, 20, "red,green", false}, {"C", dtEnum, 20, "red,blue", false}, -5},
      {{"C", dtEnum, 20, "red,green", false}, {"C", dtEnum, 20, "RED,GREEN", true}, -3},
      {{"Id", dtAutoInc, 0, "$Id", true}, {"Id", dtAutoInc, 0, "$Name", true}, -7},
      {{"Id", dtAutoInc, 0, "$Id", true}, {"Id", dtAutoInc, 0, "$Id", false}, -8},
      {{"L", dtLink, 255, "customers", false}, {"L", dtLink, 255, "orders", false}, -4},
      {{"R", dtRelation, 255, "customers", false}, {"R", dtRelation, 255, "orders", false}, -4},
      {{"N", dtInteger, 0, "a", false}, {"N", dtInteger, 0, "b", false}, -100},
      {{"N", dtInteger, 0, "", false}, {"N", dtInteger, 0, "", true}, -3},
  };
  for (const Case& c : cases) {
    TQlnFieldDef& a = Make(a_, c.a.type, c.a.size, c.a.spec, c.a.required);
    a.SetName(c.a.name);
    TQlnFieldDef& b = Make(b_, c.b.type, c.b.size, c.b.spec, c.b.required);
    b.SetName(c.b.name);
    EXPECT_EQ(QlnProcs::QlnCompareFieldDefs(a, b), c.expected) << c.a.name << " / " << c.b.name;
    // Both lists are fixture members shared by all rows, and each row adds its column under the
    // same initial name, so they must be empty again.
    a_.Clear();
    b_.Clear();
  }
}

// A result of 0 therefore doesn't prove two definitions identical: precision 2 against 4 and an
// expression on one side only go unreported.
TEST_F(QlnProcsDefinitions, PrecisionAndExpressionAreNotCompared) {
  TQlnFieldDef& a = Make(a_, TQlnDataType::dtFloat, 0, "", false);
  TQlnFieldDef& b = Make(b_, TQlnDataType::dtFloat, 0, "", false);
  a.SetPrecision(2);
  b.SetPrecision(4);
  b.SetExpression("$X*2");
  EXPECT_EQ(QlnProcs::QlnCompareFieldDefs(a, b), 0);
}

// The text is the type name, then details for some types, then " U" if the column is not required.
// Only String shows its size; WideString and GUID don't, even though they are given one.
TEST_F(QlnProcsDefinitions, Descriptions) {
  using enum TQlnDataType;
  struct Case {
    TQlnDataType type;
    int size;
    const char* spec;
    bool required;
    const char* expected;
  };
  // A link or relation whose specification starts with "@" is described as Self, whatever follows:
  // "@customers" gives the same text as "@".
  const Case cases[] = {
      {dtString, 20, "", false, "String with 20 characters U"},
      {dtString, 1, "", true, "String with 1 characters"},
      {dtWideString, 5, "", true, "WideString"},
      {dtInteger, 0, "", true, "Integer"},
      {dtSmallInt, 0, "", false, "SmallInt U"},
      {dtFloat, 0, "", true, "Float"},
      {dtByte, 0, "", true, "Byte"},
      {dtBoolean, 0, "", false, "Boolean U"},
      {dtDate, 0, "", true, "Date"},
      {dtMemo, 0, "", false, "Memo U"},
      {dtEnum, 20, "a,b", true, "Enumeration from a,b"},
      {dtEnum, 20, "red,green", false, "Enumeration from red,green U"},
      {dtAutoInc, 0, "$Id", true, "AutoInc"},
      {dtAutoInc, 0, "$Id", false, "AutoInc U"},
      {dtLink, 255, "@", true, "Link to Self"},
      {dtLink, 255, "@customers", false, "Link to Self U"},
      {dtLink, 255, "customers", true, "Link to customers"},
      {dtLink, 255, "customers", false, "Link to customers U"},
      {dtBlob, 0, "", true, "Blob"},
      {dtTime, 0, "", false, "Time U"},
      {dtRelation, 255, "@", false, "Relation with Self U"},
      {dtRelation, 255, "orders", true, "Relation with orders"},
      {dtDateTime, 0, "", true, "DateTime"},
      {dtWideMemo, 0, "", true, "WideMemo"},
      {dtLargeInt, 0, "", false, "LargeInt U"},
      {dtGuid, 38, "", true, "GUID"},
      {dtUnknown, 0, "", true, "Unknown"},
  };
  for (const Case& c : cases) {
    TQlnFieldDef& def = Make(a_, c.type, c.size, c.spec, c.required);
    // Two column numbers with one expected text show that the number doesn't enter the
    // description.
    for (int32_t column : {1, 7}) {
      // Starts non-empty to show that the old content is replaced, not appended to.
      std::string text = "old";
      // The return value is the length of the text, for example 4 for "GUID" and 6 for "Time U".
      EXPECT_EQ(QlnProcs::QlnGetFieldDescription(column, def, text), static_cast<int16_t>(std::strlen(c.expected)))
          << c.expected;
      EXPECT_EQ(text, c.expected);
    }
    a_.Clear();
  }
}

}  // namespace
