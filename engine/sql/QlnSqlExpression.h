// The nodes of QuillonSQL values and conditions and their translation into
// the expression language.
//
// QuillonSQL has no evaluator of its own: the parser (QlnSqlParser) builds
// these trees, and GetQlnExpression writes each as expression-language text
// that the session's coder compiles and its solver evaluates. Every node
// owns its children.
//
// Shapes. An expression is a chain of terms joined by "+" or "-", a term a
// chain of factors joined by "*" or "/" (the chains are kept as lists; the
// text they translate to is the same as that of right-nested pairs), a
// factor a signed column, literal, parameter, parenthesized expression or
// function call. A search condition is an OR chain of boolean terms, a
// boolean term an AND chain of boolean factors, a boolean factor a
// (possibly negated) comparison, BETWEEN, LIKE, IS [NOT] NULL or
// parenthesized condition.
//
// Translation (the expression language ranks AND above OR and applies its
// own precedence; the pieces are joined with blanks):
// - columns as "$name" or "$table.name" (names are identifiers only, so a
//   name never carries code); a qualifier bound to a table reference is
//   written as that reference's name in the statement (TSqlQualifier), so
//   the two sides of a self join stay apart once the statement has named
//   them;
// - values by their type, and only as data: texts quoted so that no
//   content can close the quote (QuoteText); numbers, booleans, dates,
//   and times only after checking them (numbers by the number reader of
//   the token code, dates and times by the date routines); a value that
//   fails its check is written as a quoted text, which the solver then
//   meets as a text (a type mismatch, never code); a value compared with an
//   enumeration column is written as the number of the enumeration value
//   it names, never as a name;
// - NULL as "null"; a parameter without value as "null" ("" for a text
//   parameter);
// - LIKE: in a literal pattern (a literal or a parameter's value) "%"
//   becomes "*" and "_" becomes "?", the expression language's wildcards;
//   "*" and "?" in the pattern are wildcards too. A column or expression as
//   pattern is taken as it stands;
// - IS NULL is true only for a null value: for a column whose type and
//   null flag are known (after Prepare) the engine's null test of a single
//   column ("NOT $c": no value in a column that keeps a null flag, no memo
//   or blob), false for a column that keeps no null flag (a 0 or an empty
//   text is a value); for anything else "NOT (x = x)", since a comparison
//   with NULL is false;
// - a comparison with a parameter without value: "=" tests the other side
//   for NULL, "<>" for not NULL; any other operator is ESqlParser 44;
// - a comparison, BETWEEN or LIKE is true only when every operand has a
//   value: the expression language reads a missing number as 0, so each
//   column that may hold no value (a column with a null flag, a memo or
//   blob) is tested beside it, as in "$Discount AND $Discount < 5" (both
//   in the AND chain they stand in, outside parentheses, where the
//   comparison can still narrow the walk to an index range), and one with
//   NULL as an operand is "(1 = 0)", whether negated or not. Negation keeps
//   SQL's meaning: a
//   comparison with a null operand is not true and neither is its NOT, so
//   "NOT (Discount < 5)" reads "($Discount AND NOT ($Discount < 5))", and
//   NOT over AND and OR is pushed inwards to such factors. A condition
//   without such operands translates as it always has.
// A translation longer than MaxTranslation characters raises ESqlParser 60
// (SUBSTRING repeats its argument, so nesting could make it grow without
// bound).
//
// Column types are engine column type codes: literals 1 (string), 3
// (float), 5 (boolean), 255 for NULL; parameters the type given with their
// value; columns the type the column-type callback reports (0 for an
// unknown column); functions and chains as CalcColumnType says. Type errors
// and invalid date, time and timestamp literals raise ESqlParser with row 0
// and column 0. A parameter's value that is no date, time or timestamp for
// the column it is compared with raises ESqlCommand 44 (a type mismatch); a
// literal or parameter that names no value of the enumeration column it is
// compared with raises ESqlCommand 148, as INSERT refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql/QlnSqlLexer.h"

namespace QlnSqlExpression {

using QlnSqlLexer::TFunctionId;

// Column type codes the translation looks at.
constexpr uint8_t ctNullValue = 255;

// Longest translation of one node, in UTF-16 units.
constexpr size_t MaxTranslation = 1 << 20;

// The number of the value of an enumeration column that a name gives (any
// letter case); 0 when the name is none of them.
using TEnumValueProc = std::function<uint16_t(std::string_view Name)>;

class TSqlQualifier;

// The column-type callback: the engine column type of a column name
// ("column" or "table.column", with the table reference a qualified one
// names, nullptr when none), whether the column can read as null (it keeps
// a null flag, or its table may take no part in a row) and, for an
// enumeration column, how its values are numbered. Leaves all three
// unchanged for a column no table has.
using TColumnTypeProc = std::function<void(const std::string& ColumnName, const TSqlQualifier* Source,
                                           uint8_t& ColumnType, bool& Nullable, TEnumValueProc& EnumValue)>;

// What a qualified column refers to: a table of the FROM clause, whose name
// in the statement (its internal name or else its table name) the
// translation writes.
class TSqlQualifier {
 public:
  virtual ~TSqlQualifier() = default;
  virtual std::string QualifierName() const = 0;
};

// Text in the expression language's quotes, so that it reads back as the
// same characters whatever it holds: "..." when it holds no '"', '...' when
// it holds no "'", else %"..." with %0022 for '"' and %0025 for '%'.
std::u16string QuoteText(std::u16string_view Text);
// A value of column type Type as expression-language text (see the top).
std::u16string ValueText(std::u16string_view Text, uint8_t Type);
// A LIKE pattern as expression-language text: the SQL wildcards "%" and
// "_" become the expression language's "*" and "?", the rest is a text.
std::u16string PatternText(std::u16string_view Text);
// Whether Text is a number the expression language reads as it stands: a
// decimal number, a time or a date of digits, ".", ":" and "_".
bool IsNumberText(std::u16string_view Text);

enum TSqlFactorSign : uint8_t { sfsNone, sfsPlus, sfsMinus };

class TQlnSqlExpression;
class TSqlFunction;
class TSqlSearchCondition;

class TSqlFactor {
 public:
  TSqlFactorSign Sign = sfsNone;
  // A literal, or a parameter that currently has a value.
  bool HasValue = false;
  // The literal's text or the parameter's value.
  std::u16string Text;
  // "column" or "table.column"; empty for anything but a column.
  std::string ColumnName;
  // Empty when the factor is no parameter.
  std::string ParamName;
  std::unique_ptr<TQlnSqlExpression> SubExpression;
  std::unique_ptr<TSqlFunction> Function;
  uint8_t ColumnType = 0;
  // The column can read as null (asked with its type).
  bool Nullable = false;
  // The numbers of an enumeration column's values (asked with its type).
  TEnumValueProc EnumValue;
  TColumnTypeProc ColumnTypeProc;
  // The table reference a qualified column names; nullptr when none (not
  // owned: the command owns its references).
  const TSqlQualifier* Source = nullptr;
  // When not empty on a parameter with a value (not NULL), the translation
  // writes Mark where the value would stand and counts it in MarkWrites: a
  // statement compiles the shape of a condition once and puts each value's
  // own code into the marked places (QlnStatement).
  std::u16string Mark;
  mutable uint32_t MarkWrites = 0;
  // A parameter that is the whole pattern of a LIKE: its value is written
  // as PatternText, whatever its type.
  bool LikePattern = false;

  bool GetIsFunction() const { return Function != nullptr; }
  bool GetIsParam() const { return !ParamName.empty(); }
  // A column: no value, function, sub-expression or parameter.
  bool IsColumn() const;
  bool IsNullValue() const { return HasValue && ColumnType == ctNullValue; }
  // A parameter without value.
  bool IsUnsetParam() const { return GetIsParam() && !HasValue; }
  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  void CalcColumnType();
  // TakeValue when the factor is the parameter Name (without regard to
  // case).
  void SetParameter(std::string_view Name, const char16_t* Value, int32_t Size, uint8_t DataType);
  // The parameter's value: a zero-terminated text when Size is negative,
  // else Size raw bytes; none (an empty text) for nullptr.
  void TakeValue(const char16_t* Value, int32_t Size, uint8_t DataType);
  void ClearParameterValues();
  void GetInvolvedTables(std::set<std::string>& Tables) const;
  bool GetIsAggregation() const;
  bool GetIsColumnName() const { return IsColumn() && Sign == sfsNone; }
  // A column's translation without its sign: "$name" or "$table.name".
  std::u16string ColumnText() const;
  // Adapts a literal to a date (6), time (13) or date-time (17) column:
  // ESqlParser 137, 140 or 158 for a text that is no such value (for a
  // parameter's value ESqlCommand 44, a type mismatch); NULL and the empty
  // text stay as they are.
  void CheckDateTimeLiteral(uint8_t Type);
  // Adapts a literal compared with an enumeration column whose values
  // Values numbers (nullptr: an operand of enumeration type that is no
  // column): a text becomes the number of the value it names (ESqlCommand
  // 148 when it names none); without Values it stays a text. NULL and
  // numbers stay as they are.
  void AdaptEnumValue(const TEnumValueProc* Values);
  // Calls Visit for this factor and every factor below it.
  void ForEachFactor(const std::function<void(TSqlFactor&)>& Visit);

 private:
  // Mark, counted as written.
  const std::u16string& Marked() const;
};

class TSqlFunction {
 public:
  TFunctionId Function = QlnSqlLexer::sftNone;
  // The arguments in order: one; SUBSTRING two or three (text, start,
  // length); TRIM two (the character, then the text).
  std::vector<std::unique_ptr<TQlnSqlExpression>> Arguments;
  // COUNT(*): no argument.
  bool CountAll = false;
  uint8_t ColumnType = 0;

  void AddArgument(std::unique_ptr<TQlnSqlExpression> Expr) { Arguments.push_back(std::move(Expr)); }
  int GetCountArgumentsExpected() const { return 1; }
  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  void CalcColumnType();
  bool IsAggregate() const;
};

class TSqlTerm {
 public:
  struct TRest {
    bool Multiply;  // "*", else "/"
    std::unique_ptr<TSqlFactor> Factor;
  };
  std::unique_ptr<TSqlFactor> First;
  std::vector<TRest> Rest;
  uint8_t ColumnType = 0;

  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  // The factor's type; every factor joined by "*" or "/" must have the same
  // type (ESqlParser 44 otherwise).
  void CalcColumnType();
  bool GetIsAggregation() const { return First->GetIsAggregation(); }
  bool GetIsColumnName() const { return Rest.empty() && First->GetIsColumnName(); }
  bool GetIsLiteral() const { return Rest.empty() && First->HasValue; }
};

class TQlnSqlExpression {
 public:
  struct TRest {
    bool Minus;  // "-", else "+"
    std::unique_ptr<TSqlTerm> Term;
  };
  std::unique_ptr<TSqlTerm> First;
  std::vector<TRest> Rest;
  uint8_t ColumnType = 0;

  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  // The first term's type; "+" and "-" mix types freely.
  void CalcColumnType();
  // The qualifiers of its columns, sorted, joined with ",".
  std::string GetInvolvedTables() const;
  void GetInvolvedTables(std::set<std::string>& Tables) const;
  bool GetIsAggregation() const { return First->GetIsAggregation(); }
  bool GetIsColumnName() const { return Rest.empty() && First->GetIsColumnName(); }
  bool GetIsLiteral() const { return Rest.empty() && First->GetIsLiteral(); }
  std::u16string GetLiteralValue() const { return GetIsLiteral() ? First->First->Text : std::u16string(); }
  // Whether the expression is one whole number that fits 64 bits: an
  // integer literal or a parameter's numeric value of digits, with its
  // sign. Value is exact then (the translation would take the number
  // through a double); unchanged otherwise.
  [[nodiscard]] bool GetIntegerValue(int64_t& Value) const;
  // The factor when the expression is one factor alone; else nullptr.
  TSqlFactor* SingleFactor() const;
  void ForEachFactor(const std::function<void(TSqlFactor&)>& Visit);
};

class TSqlBooleanFactor {
 public:
  bool Negated = false;
  std::unique_ptr<TQlnSqlExpression> Left;
  // "=", ">=", "<=", ">", "<", "<>", "LIKE", "BETWEEN", "IS NULL" or
  // "IS NOT NULL".
  std::string Operator;
  // The right operand, or the upper bound of BETWEEN.
  std::unique_ptr<TQlnSqlExpression> Right;
  std::unique_ptr<TQlnSqlExpression> Lower;  // BETWEEN only
  // A parenthesized condition; when set, the other fields are unused.
  std::unique_ptr<TSqlSearchCondition> Condition;

  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  // The text that holds exactly when the factor is true (Truth) or exactly
  // when it is false in SQL's sense: a comparison, BETWEEN or LIKE with a
  // null operand is neither, and so is its negation (see the top).
  std::u16string Translate(bool Truth) const;
  // Whether the factor can be neither true nor false: an operand of a
  // comparison, BETWEEN or LIKE is a column that may hold no value, or
  // NULL.
  bool MayBeUnknown() const;
  // Column types of the operands, then literal adaptation (CheckDateTime-
  // Literal) of every single-literal operand to a date, enumeration, time
  // or date-time operand.
  void Prepare();
  void ForEachFactor(const std::function<void(TSqlFactor&)>& Visit);

 private:
  // The translation of the factor without its negation.
  std::u16string Predicate() const;
  // The tests that every operand value is there: the null test of each
  // column that may hold no value, or only the test that is never true
  // when NULL is an operand; none for IS [NOT] NULL and a comparison with
  // a parameter without value.
  std::vector<std::u16string> ValueTests() const;
};

class TSqlBooleanTerm {
 public:
  std::vector<std::unique_ptr<TSqlBooleanFactor>> Factors;  // joined by AND

  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  // As TSqlBooleanFactor::Translate.
  std::u16string Translate(bool Truth) const;
  bool MayBeUnknown() const;
  void Prepare();
  // Removes and frees Factor: true when the chain became empty.
  [[nodiscard]] bool DeleteFactor(const TSqlBooleanFactor* Factor);
  void ForEachFactor(const std::function<void(TSqlFactor&)>& Visit);
};

class TSqlSearchCondition {
 public:
  std::vector<std::unique_ptr<TSqlBooleanTerm>> Terms;  // joined by OR

  std::u16string GetQlnExpression() const;
  std::u16string GetSqlExpression() const;
  // As TSqlBooleanFactor::Translate.
  std::u16string Translate(bool Truth) const;
  bool MayBeUnknown() const;
  void Prepare();
  // Removes and frees Factor from the first OR branch that holds it (a
  // branch left empty goes too): true when the condition became empty.
  [[nodiscard]] bool DeleteFactor(const TSqlBooleanFactor* Factor);
  void ForEachFactor(const std::function<void(TSqlFactor&)>& Visit);
};

}  // namespace QlnSqlExpression
