/*
 * Checks the catalogue of function and operator names, the rules for identifiers and the reading
 * of 16-bit numbers from token code. FindQlnFunc turns a name into a group byte and a code byte;
 * token code holds that pair, EnglishFuncName turns it back into a name, and descriptions are
 * found by it. FuncName goes by position within a group instead, counting from 1, and AllNames
 * uses it to walk the whole catalogue. Names are single-byte strings in which an umlaut is one
 * character. Tests that need variables build their own TQlnServices and reach the variables
 * through it.
 */
#include "expressions/QlnExpression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "expressions/QlnToken.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/RtlExceptions.h"

namespace {

using namespace QlnExpression;

// A group missing here is skipped by the tests that walk the catalogue. CountsPerGroup guards
// against that: it expects 0 names for any byte value not in this list.
const std::vector<uint8_t> kGroups = {0x00, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCE, 0xCF, 0xD1};

struct Entry {
  std::string Name;
  uint8_t Group;
  uint8_t Language;
};

// Every name of the catalogue, group by group, through FuncName.
std::vector<Entry> AllNames() {
  std::vector<Entry> all;
  for (uint8_t g : kGroups)
    for (uint16_t n = 1; n <= nFuncs(g); ++n) {
      uint8_t language = 0;
      // The elements of a braced list are evaluated from left to right, so FuncName has filled
      // language before it is copied into the entry. As ordinary function arguments the order
      // would not be guaranteed.
      all.push_back({FuncName(g, n, language), g, language});
    }
  return all;
}

TEST(QlnFuncCatalogue, CountsPerGroup) {
  const std::pair<uint8_t, uint16_t> counts[] = {{0x00, 59}, {0xC8, 20}, {0xC9, 30}, {0xCA, 19}, {0xCB, 59},
                                                 {0xCC, 9},  {0xCE, 7},  {0xCF, 56}, {0xD1, 2}};
  int total = 0;
  for (const auto& [group, count] : counts) {
    EXPECT_EQ(nFuncs(group), count) << int(group);
    total += nFuncs(group);
  }
  EXPECT_EQ(total, 261);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int g = 0; g < 256; ++g)
    if (std::find(kGroups.begin(), kGroups.end(), g) == kGroups.end()) {
      EXPECT_EQ(nFuncs(uint8_t(g)), 0) << g;
    }
}

// The halving search depends on the table's order: every name must be found
// again, in any capitalisation, with the group it was listed under.
TEST(QlnFuncCatalogue, EveryNameIsFoundInAnyCase) {
  const std::vector<Entry> all = AllNames();
  ASSERT_EQ(all.size(), 261u);
  for (const Entry& e : all) {
    for (const std::string& spelling : {e.Name, QlnString::ToUpperL(e.Name), QlnString::ToLowerL(e.Name)}) {
      // 0xEE is not a group of the catalogue, so a lookup that returns true without setting the
      // group fails the comparison below.
      uint8_t group = 0xEE;
      uint8_t code = 0;
      ASSERT_TRUE(FindQlnFunc(spelling, group, code)) << spelling;
      EXPECT_EQ(group, e.Group) << spelling;
    }
  }
}

// The comparison is strict, so two names of one group that differ only in capitals fail here as
// well as names out of order. A new entry must go where StrCmpIAnsi puts it, or the halving search
// can miss it and its neighbours.
TEST(QlnFuncCatalogue, TableIsOrderedWithinEachGroup) {
  // FuncName gives a group's entries in table order, which is StrCmpIAnsi's.
  for (uint8_t g : kGroups) {
    uint8_t language = 0;
    for (uint16_t n = 2; n <= nFuncs(g); ++n)
      EXPECT_LT(QlnString::StrCmpIAnsi(FuncName(g, n - 1, language), FuncName(g, n, language)), 0)
          << int(g) << " " << n;
  }
  uint8_t language = 0;
  // Ä sorts with A, the underscore after the letters.
  EXPECT_EQ(FuncName(0x00, 1, language), "Ab");
  // With Ä ranked as A the second letters decide: b, h, l gives Ab, Ähnlich, Alles. Ranked by its
  // byte value 0xC4, Ähnlich would come after all names that start with a plain letter.
  EXPECT_EQ(FuncName(0x00, 2, language), "\xC4hnlich");
  EXPECT_EQ(FuncName(0x00, 3, language), "Alles");
  EXPECT_EQ(FuncName(0x00, 4, language), "and");
  EXPECT_EQ(FuncName(0x00, nFuncs(0x00), language), "ZSum");
  EXPECT_EQ(FuncName(0xCF, 10, language), "CreateObject");
}

TEST(QlnFuncCatalogue, Lookups) {
  struct Case {
    const char* name;
    bool found;
    uint8_t group;
    uint8_t code;
  } cases[] = {
      {"Abs", true, 0xCA, 0x01},
      {"aBS", true, 0xCA, 0x01},
      {"\xC4hnlich", true, 0x00, 0x88},  // Ähnlich
      {"\xE4HNLICH", true, 0x00, 0x88},  // ähnlich in capitals but the umlaut
      {"Gr\xF6\xDF" "er", true, 0x00, 0x85},
      {"similar", true, 0x00, 0x88},
      {"Tag", true, 0xC8, 0x01},
      {"Day", true, 0xC8, 0x01},
      {"DateStr", true, 0xC8, 0x05},
      {"Today", true, 0xCF, 0x21},
      {"C_Form", true, 0x00, 0x58},
      {"CreateObject", true, 0xCF, 0x52},
      {"TimeToDateTime", true, 0xC8, 0x0E},  // 14 characters
      {"TimeToDateTimeX", false, 0, 0},       // 15: never found
      {"Frobnicate", false, 0, 0},
      {"", false, 0, 0},
      {"Abs ", false, 0, 0},
      {"Ab*", false, 0, 0},  // no wildcards
      {"*", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t group = 0xEE;
    uint8_t code = 0xEE;
    EXPECT_EQ(FindQlnFunc(c.name, group, code), c.found) << c.name;
    // For a name that is not found, the test makes no demand on what group and code hold
    // afterwards.
    if (!c.found) continue;
    EXPECT_EQ(group, c.group) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

TEST(QlnFuncCatalogue, GermanSynonymsGiveTheirEnglishCodes) {
  // The literals are split after \xDF because a hex escape takes in all hex digits that follow: in
  // "\xDFer" the e would become part of the number. Sub, XWert and Mean are synonyms in the pairs
  // below but not in this set, so sharing a code with another name does not make an entry
  // langGerman.
  const std::set<std::string> expected = {
      "und",  "oder",  "Nicht",  "von",     "Kleiner", "bis",     "ist",  "ungleich",     "Ab",   "Gr\xF6\xDF" "er",
      "Enth\xE4lt", "Hat", "wie", "\xC4hnlich", "Alles", "EsGibt", "Tag", "Monat",        "Jahr", "Stunde",
      "Sekunde", "Gro\xDF", "L\xE4nge", "Klein", "RecNr",  "IndNr",   "LabelNr", "Wert", "Links", "Rechts"};
  std::set<std::string> german;
  for (const Entry& e : AllNames())
    if (e.Language == langGerman) {
      german.insert(e.Name);
    } else {
      EXPECT_EQ(e.Language, langEnglish) << e.Name;
    }
  EXPECT_EQ(german, expected);

  // A synonym compiles to exactly the bytes of its English name.
  const std::pair<const char*, const char*> pairs[] = {
      {"und", "and"},         {"oder", "Or"},       {"Nicht", "Not"},         {"Kleiner", "Less"},
      {"bis", "upto"},        {"ist", "Equal"},     {"ungleich", "Not_Equal"}, {"Ab", "From"},
      {"Hat", "Has"},         {"Enth\xE4lt", "Has"}, {"wie", "Like"},          {"EsGibt", "Exists"},
      {"Sub", "Exists"},      {"Tag", "Day"},       {"Gro\xDF", "Upper"},        {"Links", "LeftStr"},
      {"Wert", "Calc"},       {"RecNr", "RecNo"},   {"XWert", "Choice"},      {"Mean", "Avg"}};
  for (const auto& [synonym, english] : pairs) {
    // The two pairs start out different, so lookups that returned true but wrote nothing could not
    // pass as equal.
    uint8_t g1 = 0, c1 = 0, g2 = 1, c2 = 1;
    ASSERT_TRUE(FindQlnFunc(english, g2, c2)) << english;
    ASSERT_TRUE(FindQlnFunc(synonym, g1, c1)) << synonym;
    EXPECT_EQ(g1, g2) << synonym;
    EXPECT_EQ(c1, c2) << synonym;
  }
}

TEST(QlnFuncCatalogue, FuncNameBeyondTheGroupIsEmpty) {
  uint8_t language = 77;
  EXPECT_EQ(FuncName(0xD1, 1, language), "Bold");
  EXPECT_EQ(language, langEnglish);
  // The first call changed language to langEnglish; setting it to 77 again shows that a position
  // past the group's end leaves it untouched. 0xD1 has two names, so 3 is the first such position.
  language = 77;
  EXPECT_EQ(FuncName(0xD1, 3, language), "");
  EXPECT_EQ(language, 77);
  EXPECT_EQ(FuncName(0xD1, 0, language), "");
  EXPECT_EQ(FuncName(0x42, 1, language), "");
}

// Where names share a code, the first English one in table order is given: 0xF4 belongs to Avg and
// Mean and writes back as Avg. Tag comes with Day under 0xC8 0x01 but is German, so Day is given.
// A pair without a name gives an empty string.
TEST(QlnFuncCatalogue, CodesWriteBackAsTheFirstEnglishName) {
  struct Case {
    uint8_t group;
    uint8_t code;
    const char* name;
  } cases[] = {
      {0xC8, 0x01, "Day"},    {0x00, 0xDA, "Exists"},      {0x00, 0xF4, "Avg"},
      {0xCF, 0x09, "FileNo"}, {0xC8, 0x0D, "MilliSecond"}, {0xCF, 0x1B, "NTimes"},
      {0x00, 0x86, "Has"},    {0x00, 0x2C, "and"},         {0x00, 0xD5, "Choice"},
      {0x00, 0x7F, ""},       {0x00, 0xD3, ""},            {0xC8, 0x7F, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EnglishFuncName(c.group, c.code), c.name) << c.name;
}

TEST(QlnFuncCatalogue, Descriptions) {
  EXPECT_EQ(FindQlnFuncDescription(0xC8, 0x0A), -1);  // Hour
  EXPECT_EQ(FindQlnFuncDescription(0xCF, 0x52), -1);  // CreateObject
  EXPECT_EQ(FindQlnFuncDescription(0x42, 0x01), -1);

  const int16_t from = FindQlnFuncDescription(0x00, 0x84);
  // The getters throw for an index below 1, so the test stops here if the search returned -1.
  ASSERT_GE(from, 1);
  EXPECT_EQ(GetQlnFuncText(from), "Operator to test if left argument is greater or equal to right argument.");
  EXPECT_EQ(GetQlnFuncSort(from), fsOperator);

  // The description belongs to the code, not to the spelling: Tag gets the text of Day, and ACCESS
  // is found in capitals. An empty text is not a failure, as von shows with result 0. Hour is in
  // the catalogue but has no description, and its result is the same Unspecified as for an unknown
  // name.
  struct Case {
    const char* name;
    int16_t result;
    uint8_t sort;
    const char* signature;
    uint8_t minParams;
    const char* text;
  } cases[] = {
      {"Abs", 0, fsFunction, "R R", 1, "Removes the sign from a number."},
      {"ACCESS", 0, fsProcedure, "X T S", 1, "Sets the access order of a table."},
      {"Tag", 0, fsFunction, "", 0, "Returns the day of a given date value."},
      {"Alles", 0, fsOperator, "", 0, "Unknown"},
      {"von", 0, fsOperator, "", 0, ""},
      {"HL", 0, fsProcedure, "", 0, ""},
      {"ClrArray", 0, fsProcedure, "", 0, "Sets all array entries to 0 or \"\"."},
      {"Length", 0, fsFunction, "", 0, "Returns the lengh of a string."},
      {"Mean", 0, fsFunction, "", 0, ""},
      {"Hour", QlnCode::Unspecified, 0, "", 0, ""},
      {"Millisekunde", QlnCode::Unspecified, 0, "", 0, ""},
      {"CreateObject", QlnCode::Unspecified, 0, "", 0, ""},
      {"NoSuchFunction", QlnCode::Unspecified, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    TQlnFuncDescription d;
    EXPECT_EQ(DescribeQlnFunc(c.name, d), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(d.Sort, c.sort) << c.name;
    EXPECT_EQ(d.Signature, c.signature) << c.name;
    EXPECT_EQ(d.MinParams, c.minParams) << c.name;
    EXPECT_EQ(d.Text, c.text) << c.name;
  }

  // Valid indexes run from 1 to QlnFuncDescriptionCount inclusive; the tests take the values just
  // outside both ends and the last one inside.
  EXPECT_THROW(GetQlnFuncText(0), rtl::EAssertionFailed);
  EXPECT_THROW(GetQlnFuncSort(QlnFuncDescriptionCount + 1), rtl::EAssertionFailed);
  EXPECT_NO_THROW(GetQlnFuncSignature(QlnFuncDescriptionCount));
}

TEST(QlnFuncCatalogue, EveryEntryWithAKindHasADescription) {
  // Only the pairs of Hour, Minute, Second, MilliSecond and CreateObject have
  // none.
  std::set<std::string> without;
  for (const Entry& e : AllNames()) {
    uint8_t group = 0, code = 0;
    ASSERT_TRUE(FindQlnFunc(e.Name, group, code));
    // The search goes by group and code, so a synonym lacks a description exactly when its English
    // name does. That is why Stunde appears beside Hour in the expected set.
    if (FindQlnFuncDescription(group, code) < 0) without.insert(e.Name);
  }
  EXPECT_EQ(without, (std::set<std::string>{"Hour", "Stunde", "Minute", "Second", "Sekunde", "MilliSecond",
                                            "Millisekunde", "CreateObject"}));
}

// A name starts with a letter, goes on with letters, digits, "-" or "_", and has at most 40
// characters. MakeValidIdentifier replaces each unfitting character by "_" and keeps the length.
// Its result can still be invalid: "9lives" becomes "_lives", which starts with "_", and neither
// the empty name nor one of 41 characters is changed.
TEST(QlnIdentifier, ValidAndMadeValid) {
  struct Case {
    std::string name;
    bool valid;
    std::string made;
  } cases[] = {
      {"Amount", true, "Amount"},
      {"a", true, "a"},
      {"Z9-_x", true, "Z9-_x"},
      {"\xC4rger", true, "\xC4rger"},        // Ärger
      {"\xFC" "ber", true, "\xFC" "ber"},    // über
      {"\xDF" "tr", true, "\xDF" "tr"},      // ß first
      {"Stra\xDF" "e", true, "Stra\xDF" "e"},
      {"9lives", false, "_lives"},
      {"_x", false, "_x"},                   // "_" may not start a name, and stays
      {"-x", false, "_x"},
      {"a b", false, "a_b"},
      {"a.b", false, "a_b"},
      {"a@b", false, "a_b"},
      {"\xE9t\xE9", false, "_t_"},           // été: é is not in the alphabet
      {"", false, ""},
      {std::string(40, 'x'), true, std::string(40, 'x')},
      {std::string(41, 'x'), false, std::string(41, 'x')},  // never shortened
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidIdentifier(c.name), c.valid) << c.name;
    EXPECT_EQ(MakeValidIdentifier(c.name), c.made) << c.name;
  }
}

// The store's definitions of "today" and "now" are DateStr(Today) and
// TimeStr(Now) in token code; the bytes must be those the catalogue gives.
TEST(QlnFuncCatalogue, VariableStoreDefinitionsMatchTheCatalogue) {
  // Builds the six bytes of outer(inner). With the codes from the Lookups test, DateStr(Today) is
  // C8 05, the opening token, CF 21, the closing token. The checks are EXPECT because ASSERT
  // returns without a value, which a lambda returning a string does not allow.
  const auto call = [](const char* outer, const char* inner) {
    uint8_t g1 = 0, c1 = 0, g2 = 0, c2 = 0;
    EXPECT_TRUE(FindQlnFunc(outer, g1, c1));
    EXPECT_TRUE(FindQlnFunc(inner, g2, c2));
    return std::string{char(g1), char(c1), char(QlnToken::tkOpen), char(g2), char(c2), char(QlnToken::tkClose)};
  };
  QlnServices::TQlnServices services(1);
  QlnVars::TQlnVariables& vars = *services.Variables;
  for (const auto& [name, expected] : {std::pair{"today", call("DateStr", "Today")},
                                       std::pair{"now", call("TimeStr", "Now")}}) {
    // The cast gives null for a variable of another class, and the ASSERT below then ends the test
    // before v is used.
    const auto* v = dynamic_cast<const QlnVars::TQlnSingleVariable*>(vars.VarGetVariable(vars.SysVarNr(name)));
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->Tokens(), expected) << name;
  }
}

class GetVarWordTest : public testing::Test {
 protected:
  // Must be declared before vars: members are initialised in the order of declaration, and vars
  // refers to an object reached through services.
  QlnServices::TQlnServices services{1};
  QlnVars::TQlnVariables& vars = *services.Variables;

  uint16_t NewReal(const std::string& name, double value) {
    const uint16_t no = vars.NewVariable(name, false, false, false, false, QlnVars::dtReal, 0, nullptr);
    vars.VarSetValue(no, QlnVars::dtReal, value, 0);
    return no;
  }
  // The number follows the token with its low byte first: 400 is 0x0190 and is written as 90 01.
  static std::string VarToken(uint16_t no) {
    return std::string{char(QlnToken::tkVar), char(no & 0xFF), char(no >> 8)};
  }
};

TEST_F(GetVarWordTest, ReadsNumbersAndRealVariables) {
  const uint16_t half = NewReal("half", 6.5);
  const uint16_t big = NewReal("big", 1e9);
  const uint16_t negative = NewReal("neg", -3);
  const uint16_t text = vars.NewVariable("s", false, false, false, false, QlnVars::dtString, 0, nullptr);
  // Positions count from 1. After token 0x43 the value is one byte, after 0x42 two bytes with the
  // low one first, so 00 01 reads as 256 and the position moves from 2 to 5. Error 41 leaves the
  // position where it was; error 44 still steps over the three bytes of the variable token. The
  // value is 0 with either error. The second code is given its length because it contains a zero
  // byte.
  struct Case {
    std::string code;
    int32_t pos;
    uint16_t value;
    int16_t error;
    int32_t after;
  } cases[] = {
      {"\x43\x07\x29", 1, 7, 0, 3},
      {std::string("\x29\x42\x00\x01", 4), 2, 256, 0, 5},
      {VarToken(half) + ")", 1, 6, 0, 4},     // ties to even
      {VarToken(big) + ")", 1, 65535, 0, 4},  // held to 16 bits
      {VarToken(negative) + ")", 1, 0, 0, 4},
      {VarToken(text) + ")", 1, 0, 44, 4},    // not a REAL
      {VarToken(400) + ")", 1, 0, 44, 4},     // no such variable
      {"\x43", 1, 0, 41, 1},                  // at the last byte
      {"\x43\x07", 3, 0, 41, 3},              // beyond the code
      {"\x42\x01", 1, 0, 41, 1},              // cut off
      {"\xFF\x01", 1, 0, 41, 1},
      {"\x2A\x01\x02", 1, 0, 41, 1},          // no number token
  };
  for (const Case& c : cases) {
    // GetVarWord moves the position it is given, so it works on a copy and the constant table
    // stays as it is.
    int32_t pos = c.pos;
    int16_t error = 0;
    EXPECT_EQ(GetVarWord(c.code, pos, error, vars), c.value) << testing::PrintToString(c.code);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.code);
    EXPECT_EQ(pos, c.after) << testing::PrintToString(c.code);
  }
}

}  // namespace
