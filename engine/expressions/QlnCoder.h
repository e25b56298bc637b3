// The coder: compiles expression text into token code (QlnToken) and turns
// token code back into text.
//
// One TQlnCoreCoder exists per session, owned by its services object. It
// reads the text once, left to right: it reads a token, resolves it and
// appends its bytes; precedence and statements are left to the solver. It
// collects the set of tables the expression refers to, creates the
// variables that definitions, declarations and aggregates need, and runs the
// session's solver at compile time in checking mode (mode 0) for
// definitions, Choice and NLoop; checking runs never store anything.
//
// Names are resolved in this order: NULL; an external function (none while
// no external-call list exists); a variable holding an object (then its
// members); a registered function; a built-in of the catalogue; a value of
// the enumeration column just referred to; a variable; a job; a column or
// link path; a table; a value of any enumeration column; True, Ja, False,
// Nein; otherwise error 50. Tables, columns and enumeration values come
// from the session through QlnExprTables (none without it).
//
// Errors: a compile stops at the first error; the result is the negated
// engine error number, recorded with the text and the 1-based position with
// the services' SetErrorPos; QlnError::Missed holds the message argument.
// Numbers: 20 module not found, 44 unknown type, 45 invalid character, 46
// invalid number, 50 unknown identifier, 51 no font, 53 too many
// variables, 54 "=" missing, 56 something expected (Missed: the character),
// 60 too complex (a path of more than 16 steps, an argument of more than
// 255 bytes of code where a short block must hold it, brackets nested too
// deep), 71 duplicate identifier, 89 variable expected, 127 array too large,
// 137 invalid date, 140 invalid time.
//
// Reconvert writes token code back as text that compiles to the same code
// for the forms expressions are written in: argument blocks in
// parentheses, aggregates with their name, variables, jobs and columns by
// name; "!undef!" for a number that names nothing any more. A string
// literal is written with every character it holds, control characters
// and tabs included, so that it reads back as the same value; one that
// holds characters Windows-1252 lacks, or both quotes, is written as
// %"..." with %hhhh (four hexadecimal digits) for each such character, for
// '"' and for '%', a form the coder reads back. Texts are cut to 255
// characters.
//
// Thread rules: the engine's (QlnServices.h): one thread at a time (the
// coder has no locks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QlnExprTables.h"
#include "expressions/Qln02.h"
#include "foundation/QlnServices.h"

namespace QlnCoder {

// The texts the coders of this process compiled (Transform): read by the
// tests that guard how often a search compiles its condition.
[[nodiscard]] uint64_t TransformRuns();

using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

class TQlnCoreCoder : public Qln02::TQlnCoder {
 public:
  // Services: the session's, which must outlive the coder; its Variables
  // are used, and its Solver for the compile-time runs (it must be set
  // before anything is compiled that needs one: definitions, Choice,
  // NLoop). Tables: the session's tables, nullptr for none; not owned.
  TQlnCoreCoder(QlnServices::TQlnServices& Services, QlnExprTables::TQlnExprTables* Tables);

  int16_t SessionHandle() const;

  // Set by the caller of a nested compile of a set literal after a
  // comparison with an enumeration column; read at the start of a compile,
  // cleared at its end.
  bool EnumContext = false;

  bool IstGleicheFormel(int16_t RltnHdl, const std::string& A, const std::string& B) override;
  [[nodiscard]] int16_t CheckExpression(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                          std::u16string_view Text, int32_t& Pos) override;
  [[nodiscard]] uint16_t InitDef(const std::string& Def, TQlnRltnIdxSet& Tables, int16_t& Error) override;
  void SplitVarStr(const std::string& Text, QlnServices::SourceVarRec& Rec) override;
  [[nodiscard]] int16_t Transform(int16_t RltnHdl, std::string& Code, TQlnRltnIdxSet& Tables,
                    std::u16string_view Text) override;
  std::string Reconvert(const std::string& Code, uint16_t StartPos, uint16_t LimitPos,
                        uint16_t& TextPos) override;
  void SetReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos,
                    bool Force) override;
  void TestReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos) override;
  void DefineVars(uint16_t JobNo, const std::string& Text, int32_t& Pos, bool Parameters,
                  int16_t& Error) override;
  // The number of the external function registered under exactly Name
  // (QlnExtCalls::ExternalCalls); -1 when none.
  [[nodiscard]] int16_t FindExternalCall(std::string_view Name) override;
  // The process-wide external call list (QlnExtCalls::ExternalCalls):
  // whether external function No is registered, and its attributes (name,
  // signature, result type; false, Attributes untouched, when it is not).
  static bool IsValidExtCall(uint16_t No);
  [[nodiscard]] static bool GetExtCallAttributes(uint16_t No, Qln02::TMemberAttributes& Attributes);

  // The enumeration column of table RltnIdx (columns in order) that has the
  // value Name: Column 0 when none.
  void CheckSelStr(TQlnRltnIdx RltnIdx, uint16_t& Column, const std::string& Name, uint16_t& Value);

  // Nested compiles (set literals, arguments, definitions) deeper than this
  // end with error 60.
  static constexpr int MaxNesting = 64;

 private:
  class TCompile;
  friend class TCompile;
  class TReconvert;

  QlnServices::TQlnServices& services_;
  QlnExprTables::TQlnExprTables* tables_;
  TQlnRltnIdx enumTable_ = 0;
  uint16_t enumColumn_ = 0;
  int16_t objectClass_ = 0;
  bool insideSet_ = false;
  uint16_t varScope_ = 0;  // the job new variables are attached to
  int nesting_ = 0;
};

}  // namespace QlnCoder
