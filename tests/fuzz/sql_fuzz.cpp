// Fuzz target: the SQL parser and the translation into the expression
// language. The input is SQL text (Windows-1252). It is parsed in a session
// that has one table open (people: texts, numbers, a nullable number,
// date, time, timestamp, enumeration, boolean and memo columns); then
// - a syntax error carries an engine error number the parser raises and a
//   row and column inside the text (or just behind its end);
// - every command is prepared (type errors and invalid date, time and
//   timestamp literals are errors of row 0, column 0; an INSERT of a column
//   that no table has is ESqlCommand 50), and every expression, condition,
//   join and sort specification it holds is translated, once without
//   parameter values and once for each type with the input itself as the
//   value of every parameter; each translation is compiled by the session's
//   coder, which must accept it or name an unknown identifier (50: a name
//   of the text that no column has) - never a syntax error, an invalid
//   number or anything the text did not say.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QlnError.h"
#include "platform/CodePages.h"
#include "sessions/QlnSession.h"
#include "sql/QlnSqlParser.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

using namespace QlnSqlCommand;
using QlnSqlExpression::TQlnSqlExpression;
using QlnSqlExpression::TSqlSearchCondition;
using QlnSqlLexer::ESqlCommand;
using QlnSqlLexer::ESqlParser;

// The directory holding people.dat, made once per process.
const std::string& Database() {
  static const std::string dir = [] {
    const std::string d = qlnfuzz::Scratch();
    QlnSession::TQlnSession session;
    session.SetLocation(d);
    FUZZ_REQUIRE(session.Open(1) == 0, "the scratch database does not open");
    QlnRelation::TQlnRelation r(session.Services.get());
    r.DataFile->SetFileName(d + "/people.dat");
    r.DataFile->Level = 3;
    const struct {
      const char* name;
      int16_t type;
      int32_t size;
      const char* spec;
      uint16_t flags;
    } columns[] = {
        {"Name", QlnDataFile::ctString, 20, "", 0},        {"Age", QlnDataFile::ctInteger, 4, "", 0},
        {"Price", QlnDataFile::ctFloat, 8, "", 0},         {"Bonus", QlnDataFile::ctFloat, 8, "", QlnDataFile::cfNullable},
        {"Born", QlnDataFile::ctDate, 4, "", 0},           {"Start", QlnDataFile::ctTime, 2, "", 0},
        {"Stamp", QlnDataFile::ctDateTime, 8, "", 0},      {"Color", QlnDataFile::ctEnum, 0, "Red,Green,Blue", 0},
        {"Active", QlnDataFile::ctBoolean, 1, "", 0},      {"Notes", QlnDataFile::ctMemo, 1, "", 0},
    };
    for (const auto& c : columns)
      FUZZ_REQUIRE(r.DataFile->AddColumn(c.name, c.type, c.size, c.flags, c.spec) == 0, "a column was refused");
    FUZZ_REQUIRE(r.NewFile() == 0, "the table was not made");
    return d;
  }();
  return dir;
}

bool OneOf(int16_t e, std::initializer_list<int16_t> list) {
  for (int16_t x : list)
    if (x == e) return true;
  return false;
}

// The 1-based index of row and column in Text; 0 when they name no place.
size_t Place(const std::u16string& Text, int32_t Row, int32_t Column) {
  if (Row < 1 || Column < 1) return 0;
  size_t start = 0;
  for (int32_t r = 1; r < Row; ++r) {
    const size_t lf = Text.find(u'\n', start);
    if (lf == std::u16string::npos) return 0;
    start = lf + 1;
  }
  const size_t lineEnd = std::min(Text.find(u'\n', start), Text.size());
  const size_t place = start + static_cast<size_t>(Column);
  return place <= lineEnd + 1 ? place : 0;
}

class TChecker {
 public:
  explicit TChecker(QlnSession::TQlnSession& S) : s_(S) {}

  // Compiles a translation; the coder accepts it or names an unknown name.
  void Compile(const std::u16string& Text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const int16_t r = s_.Services->Coder->Transform(1, code, tables, Text);
    if (r != 0 && r != -50)
      std::fprintf(stderr, "translation: %s\nerror %d: %s\n", rtl::WideToAnsi(Text).c_str(), -r,
                   s_.Services->LastErrorText.c_str());
    FUZZ_REQUIRE(r == 0 || r == -50, "the coder refused a translation");
  }

  // Translates and compiles Translate(); ESqlParser only as a type error
  // of row 0 (a comparison with a parameter without value) or an
  // over-long translation.
  template <class F>
  void Translate(F Translate) {
    try {
      Compile(Translate());
    } catch (const ESqlParser& e) {
      FUZZ_REQUIRE(e.Row == 0 && e.Column == 0 && (e.ErrorId == 44 || e.ErrorId == 60),
                   "a translation failed otherwise than with a type error");
    }
  }

  void Expression(const TQlnSqlExpression& E) {
    Translate([&] { return E.GetQlnExpression(); });
    Translate([&] { return E.GetSqlExpression(); });
  }
  void Condition(const TSqlSearchCondition* C) {
    if (C != nullptr) Translate([&] { return C->GetQlnExpression(); });
  }
  void Sorts(const std::vector<std::unique_ptr<TSqlSortSpecification>>& List) {
    for (const auto& s : List) Compile(rtl::AnsiToWide(s->GetQlnExpression()));
  }
  void Reference(const TQlnSqlTableReference& R) {
    if (R.Left != nullptr) Reference(*R.Left);
    if (R.Right != nullptr) Reference(*R.Right);
    Condition(R.OnCondition.get());
    try {
      R.GetQlnExpression();
    } catch (const ESqlParser& e) {
      FUZZ_REQUIRE(e.Row == 0 && (e.ErrorId == 56 || e.ErrorId == 151), "the join check failed otherwise");
    }
  }

  void Command(const TQlnSqlCommand& C) {
    if (auto* s = dynamic_cast<const TQlnSqlSelectCommand*>(&C)) {
      for (const auto& e : s->SelectExpressions) Expression(*e);
      for (const auto& r : s->TableReferences) Reference(*r);
      Condition(s->Where.get());
      Condition(s->Having.get());
      Sorts(s->OrderBy);
      Sorts(s->GroupBy);
    } else if (auto* i = dynamic_cast<const TQlnSqlInsertCommand*>(&C)) {
      for (const auto& v : i->Values) Expression(*v);
      if (i->SourceQuery != nullptr) Command(*i->SourceQuery);
    } else if (auto* u = dynamic_cast<const TQlnSqlUpdateCommand*>(&C)) {
      for (const auto& v : u->Values) Expression(*v);
      Condition(u->Where.get());
    } else if (auto* d = dynamic_cast<const TQlnSqlDeleteCommand*>(&C)) {
      Condition(d->Where.get());
    }
  }

 private:
  QlnSession::TQlnSession& s_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string& dir = Database();
  QlnSession::TQlnSession session;
  session.SetLocation(dir);
  FUZZ_REQUIRE(session.Open(1) == 0, "the database does not open");
  FUZZ_REQUIRE(session.OpenRelation("people", "", 0, 0x0F, false, true) > 0, "the table does not open");
  session.SetFileNo(1);

  const std::u16string text = rtl::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::unique_ptr<TQlnSqlCommand>> commands;
  QlnSqlParser::TSqlParser parser(text);
  try {
    for (auto c = parser.ParseFirst(&session); c != nullptr; c = parser.ParseNext(&session)) commands.push_back(std::move(c));
  } catch (const ESqlParser& e) {
    FUZZ_REQUIRE(OneOf(e.ErrorId, {45, 46, 50, 56, 58, 60, 94, 150}), "a syntax error outside the parser's numbers");
    if (Place(text, e.Row, e.Column) == 0)
      std::fprintf(stderr, "row %d column %d: %s\n", e.Row, e.Column, e.what());
    FUZZ_REQUIRE(Place(text, e.Row, e.Column) != 0, "a syntax error outside the text");
  }

  // The parameters the text names.
  std::set<std::string> names;
  {
    QlnSqlParser::TSqlParser lexer(text);
    try {
      for (lexer.ReadNextToken(); lexer.Token() != QlnSqlLexer::sqltEndOfStatement; lexer.ReadNextToken())
        if (lexer.Token() == QlnSqlLexer::sqltParameter) names.insert(lexer.TokenAnsi());
    } catch (const ESqlParser&) {
    }
  }

  TChecker check(session);
  for (auto& c : commands) {
    bool prepared = true;
    try {
      c->Prepare();
    } catch (const ESqlParser& e) {
      FUZZ_REQUIRE(e.Row == 0 && e.Column == 0 && OneOf(e.ErrorId, {44, 60, 137, 140, 158}),
                   "preparing failed otherwise than with a type or literal error");
      prepared = false;
    } catch (const ESqlCommand& e) {
      FUZZ_REQUIRE(e.ErrorId == 50, "preparing failed otherwise than with an unknown column");
      prepared = false;
    }
    check.Command(*c);
    if (!prepared) continue;
    for (uint8_t type : {1, 3, 5, 6, 8, 11, 13, 16, 17, 255}) {
      for (const std::string& n : names)
        c->SetParameter(n, text.c_str(), type == 11 ? static_cast<int32_t>(text.size() * 2 + 1) : -1, type);
      check.Command(*c);
    }
    c->ClearParameterValues();
  }
  return 0;
}
