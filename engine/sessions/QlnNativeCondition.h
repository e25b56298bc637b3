// Native record tests: a query's search condition, when it is simple,
// compiled once into tests that read the record buffers directly.
//
// A query plan tests its condition on every combination of records it
// enumerates. The solver interprets the condition's token code each time
// (X_Passt, mode 3); for the common condition that is a chain of
// comparisons of stored columns with constants, that interpretation costs
// far more than the test itself. Compile turns such a condition into a
// list of tests of (record buffer, offset, decoding, operator, constant)
// and Passes answers what X_Passt in mode 3 answers on the same records:
// the same truth and the same H (the deepest relation position when the
// condition holds, else the lowest position of a failing comparison's
// tables, the position a join advances at).
//
// What compiles (anything else gives nullptr, and the caller stays with
// the solver):
// - comparisons joined by and (0x2C), each possibly under not (0x7E) and
//   in parentheses, with no or (0x5C) anywhere;
// - a comparison: operand, operator, operand, with the operators < <= =
//   <> >= > (0x80..0x85), von..bis (0x7F, 0x81), and for texts has (0x86)
//   and like (0x87); or a column alone (its truth value);
// - an operand: a column (0xB9) of an open table of the session, stored in
//   the record, of a numeric type (number, integer, small integer, byte,
//   int64, counter, date, time, date-time, truth value, enumeration, link)
//   or an 8-bit text of a table of level 2 or above; or a literal: a number
//   (0x40, 0x42, 0x43, with signs) or a text (0x41);
// - both sides numbers or both texts (the pairs the solver decides without
//   error), with at least one column in the comparison.
// The solver's rules carry over: numbers compare as doubles (a NaN makes
// every order comparison false), texts in their switched form (the parts
// around the first "^" exchanged) with the session's text comparison and
// options, a nullable column alone holds when it is not null, a column
// compared with a value compares its stored value (the SQL layer adds the
// null tests itself). Such a condition never fails with an error, so no
// error has to be reproduced.
//
// Lifetime: the compiled tests keep pointers to the session's services and
// relations and to the record buffers' owners; they are valid while those
// relations stay open and the session's text comparison options are
// unchanged (one query execution).
//
// Thread rules: those of the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/QlnSession.h"

namespace QlnNativeCondition {

using QlnServices::TQlnRltnIdx;

// The Compile calls of this process so far: a count for tests of the
// compiles a kept test spares.
[[nodiscard]] uint64_t Compiles();

class TQlnNativeCondition {
 public:
  // The tests of condition Tokens over the relations of Relations (in join
  // order, as the plan passes them to X_Passt); nullptr when the condition
  // is empty or not simple (see above). The columns of the relations of
  // MayLackRow read as the session's GetField reads them under
  // TQlnSession::SetMayLackRow: null without a current record, and a
  // column alone holds when it is not null.
  static std::unique_ptr<TQlnNativeCondition> Compile(QlnSession::TQlnSession& Session, const std::string& Tokens,
                                                      const std::vector<TQlnRltnIdx>& Relations,
                                                      QlnServices::TQlnRltnIdxSet MayLackRow = 0);

  // X_Passt (Tokens, 3, Relations) on the relations' current record
  // buffers: whether the condition holds; H as X_Passt gives it.
  bool Passes(uint16_t& H) const;
  // Whether every column the tests read is one of Record's (a relation's
  // record buffer): a condition of that relation alone.
  bool ReadsOnly(const std::vector<uint8_t>& Record) const;
  // The text literals of the tests, in a fixed order: a condition compiled
  // once with stand-in texts takes the texts of each search in their
  // places (SetText takes a text as the condition wrote it).
  size_t TextCount() const;
  const std::u16string& Text(size_t I) const;
  void SetText(size_t I, std::u16string_view Text);

  struct TOperand;
  struct TTest;
  ~TQlnNativeCondition();

 private:
  TQlnNativeCondition();
  // Whether test t holds on the current records (any form).
  bool Holds(const TTest& t) const;
  std::vector<TTest> tests_;  // by position, outermost relation first
  uint16_t deepest_ = 0;
  QlnServices::TQlnServices* services_ = nullptr;
  friend class TCompiler;
};

}  // namespace QlnNativeCondition
