// Conditions of the engine's expression language: its literals and the
// translator of a dataset's Filter into a condition of that language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QlnComponentsExport.h"
#include "QlnDataSetFieldDefs.h"
#include "QlnDataSetTypes.h"
#include "platform/data/DbValues.h"

namespace QlnDataSet {

// The literal of the engine's expression language that reads back as value,
// a value of a field of type dataType, for conditions such as
// "$Field = <literal>" (filters, locate, lookup, detail conditions). Text a
// user typed reaches the expression language only through here:
// - texts (dtString, dtWideString, dtGuid, memos, blobs, relations,
//   dtUnknown): in double quotes, in single quotes when the text holds a
//   double quote, and when it holds both, pieces of either kind joined by
//   "+" in parentheses ('say "hi" it' + "'s"); never escaped or cut;
// - whole numbers (dtInteger, dtSmallInt, dtByte, dtAutoInc, dtLargeInt):
//   a whole number (a numeric value, or a text read as one), in decimal
//   digits with "-" for a negative one;
// - dtFloat: a number (a text read with the decimal separator of
//   data::FormatSettings() or "."), written with 15 decimals and ".";
// - dtBoolean: True or False: a boolean value; a number (true unless it
//   rounds to 0); or a text, one of the words True, Yes, Ja, 1 for true and
//   False, No, Nein, 0 for false, in any case;
// - dtDate "dd.mm.yyyy", dtTime "hh:nn", dtDateTime
//   "dd.mm.yyyy_hh:nn:ss.zzz", whatever data::FormatSettings() says: a
//   date-time value or a number (a TDateTime), or a text read by
//   data::FormatSettings() as a date, time or date-time;
// - dtEnum: the value's number (1 for the first of enumValues): the value's
//   text must be one of enumValues, the column's values as the field's
//   Specification lists them (EnumValues; compared without regard to case,
//   blanks standing for "_"); the coder gives a value's name the same
//   number, and a number cannot be taken for a built-in or a column;
// - dtLink: a whole number (the linked record's id) when the value is one,
//   else the text quoted as above.
// A value that is not one of its type raises EDatabaseError before anything
// is written: "\"<text>\" is not a valid integer." (number, boolean value,
// date, time, datetime likewise), "'<text>' is not a valid enumeration
// value.", and for a text with a null character. A null or empty value has
// no literal (EDatabaseError): a condition tests it as "not $Field".
QLN_COMPONENTS_EXPORT std::u16string ExpressionLiteral(TQlnDataType dataType, const data::Variant& value,
                                                       const std::vector<std::string>& enumValues = {});

// The values of an enumeration column as its definition's Specification
// lists them (split at ",", blanks around a value dropped; an empty piece is
// a value too, as the engine numbers them): the enumValues of
// ExpressionLiteral and the lines of an enumeration value set.
QLN_COMPONENTS_EXPORT std::vector<std::string> EnumValues(const TQlnFieldDef& def);

// A dataset's Filter is a small boolean language over field names and
// literals, translated into a condition of the engine's expression language
// by one TFilterParser, which lives for one translation:
//   expression = term ["or" expression]
//   term       = factor ["and" term]
//   factor     = ["not"] ( "(" expression ")" | operand [operator operand] )
//   operator   = "=" | ">" | "<" | "<>" | ">=" | "<=" | "has" | "like"
// Words (or, and, not, has, like, True, False) are read without regard to
// case. Tokens: blanks, carriage returns and line feeds separate them; a
// number starts with one of ",.+-" or a digit and goes on with ",." and
// digits; an operator is a run of "=<>"; a text runs from "'" to the next
// "'" ("''" stands for one quote); a name starts with a letter (a-z, A-Z,
// äöüßÄÖÜ) and goes on with letters, digits, "_" and "-"; "$" followed by
// such characters is a name as well (a field named the engine's way);
// "(" and ")" stand alone; any other character raises "Unexpected
// character in filter expression: <c>".
//
// Translation: a name becomes "$" and the name ("$" kept when written) and
// must name a field of the field definitions ("Field <name> not found.");
// True and False stay; and, or and not are written in lower case between
// blanks, a sub-expression in parentheses. Every literal is checked and
// written so that the engine reads back exactly its value (see
// ExpressionLiteral), and when the other side of one of the six
// comparisons is a field, as a value of that field's type: a text in
// single quotes (double quotes when it holds a single quote, pieces joined
// by "+" when it holds both), for a boolean field True or False, for a
// date, time or date-time field the engine's form ("dd.mm.yyyy", "hh:nn",
// "dd.mm.yyyy_hh:nn:ss.zzz", read by data::FormatSettings()), for an
// enumeration field the value's number; a number in digits with "." (15
// decimals for a float field; beside a date or date-time field a number
// stays one, which the engine reads as a day number, and a token that is
// no number, such as 1.1.2000, is read as a date). So
// Name = 'Smith' and not (Age < 30 or Active = 'yes') becomes
// $Name = 'Smith' and not ($Age < 30 or $Active = True).
//
// Errors are EDatabaseError, raised before anything reaches the engine:
// "( expected" (a missing operand), ") expected", "Unexpected token in
// filter expression: <token>" (a token left over, or one that cannot be an
// operand), "Filter expression nested too deeply" (more than
// MaxFilterNesting parentheses), "Field <name> not found." and the
// literal errors of ExpressionLiteral.
inline constexpr int MaxFilterNesting = 100;

class TFilterBooleanExpression;

// An operand: a field name, a number, a boolean constant or a text
// literal (Text keeps the token: a text literal its opening quote too).
class QLN_COMPONENTS_EXPORT TFilterFactor {
 public:
  enum TKind : uint8_t { fkFieldName, fkNumber, fkBoolean, fkString };
  TKind Kind = fkFieldName;
  std::u16string Text;
};

// One factor: a comparison (Left, with Operator and Right when there is
// one) or a sub-expression in parentheses, optionally negated.
class QLN_COMPONENTS_EXPORT TFilterBooleanFactor {
 public:
  TFilterBooleanFactor();
  ~TFilterBooleanFactor();
  bool Negated = false;
  std::unique_ptr<TFilterFactor> Left;
  std::unique_ptr<TFilterFactor> Right;
  std::u16string Operator;
  std::unique_ptr<TFilterBooleanExpression> SubExpression;
};

// Factors joined by "and" (Next: the rest of the term).
class QLN_COMPONENTS_EXPORT TFilterBooleanTerm {
 public:
  TFilterBooleanTerm();
  // Frees the chain one link after the other (a long chain of "and" needs
  // no deep recursion).
  ~TFilterBooleanTerm();
  std::unique_ptr<TFilterBooleanFactor> Factor;
  std::unique_ptr<TFilterBooleanTerm> Next;
};

// Terms joined by "or" (Next: the rest of the expression).
class QLN_COMPONENTS_EXPORT TFilterBooleanExpression {
 public:
  TFilterBooleanExpression();
  ~TFilterBooleanExpression();
  std::unique_ptr<TFilterBooleanTerm> Term;
  std::unique_ptr<TFilterBooleanExpression> Next;
};

class QLN_COMPONENTS_EXPORT TFilterParser {
 public:
  // Field names are checked, and literals converted, by fieldDefs.
  explicit TFilterParser(TQlnFieldDefs& fieldDefs);
  ~TFilterParser();
  // The condition of the engine's expression language for source; an empty
  // source gives an empty condition. Raises as above.
  std::u16string Parse(const std::u16string& source);
  // The tree of the last Parse (nullptr for an empty source).
  const TFilterBooleanExpression* Root() const { return root_.get(); }

 private:
  void NextToken();
  std::unique_ptr<TFilterBooleanExpression> Expression(int depth);
  std::unique_ptr<TFilterBooleanFactor> BooleanFactor(int depth);
  std::unique_ptr<TFilterFactor> Factor();
  bool IsWord(std::u16string_view word) const;
  std::u16string Translate(const TFilterBooleanExpression& expression) const;
  std::u16string Translate(const TFilterBooleanFactor& factor) const;
  std::u16string Operand(const TFilterFactor& factor, const TFilterFactor* other, bool compared) const;
  const TQlnFieldDef& FieldOf(const TFilterFactor& factor) const;

  TQlnFieldDefs& fieldDefs_;
  int position_ = 1;  // 1-based index of the next character of the source
  std::u16string source_;
  std::u16string token_;
  bool tokenIsName_ = false;  // token_ is a name token
  std::unique_ptr<TFilterBooleanExpression> root_;
};

}  // namespace QlnDataSet
