// The QuillonSQL parser: hand-written recursive descent over the tokens of
// QlnSqlLexer, one routine per rule, turning each statement of a text into
// one command (QlnSqlCommand) with its expression and condition trees
// (QlnSqlExpression).
//
// Grammar (keywords in capitals, "?" optional, "{ }" repeated):
//   text        := statement { ";" statement } ";"?
//   statement   := SELECT select | INSERT insert | UPDATE update
//                | DELETE delete | DROP drop | CREATE (TABLE create-table
//                | INDEX create-index) | ALTER TABLE alter-table
//   select      := DISTINCT? ("*" | expr (AS alias)? {"," expr (AS alias)?})
//                  FROM table-ref {"," table-ref} (WHERE cond)?
//                  (GROUP BY sort {"," sort})? (HAVING cond)?
//                  (ORDER BY sort {"," sort})?
//   insert      := INTO table ("(" ident {"," ident} ")")?
//                  (VALUES "(" expr {"," expr} ")" | SELECT select)
//   update      := table SET ident "=" expr {"," ident "=" expr} (WHERE cond)?
//   delete      := FROM table (WHERE cond)?
//   drop        := TABLE ident | INDEX ident "." ident
//   create-table:= ident "(" {column-def ("," | ")")} ")"
//   create-index:= ident ON ident "(" {sort ","?} ")"
//   alter-table := name {ADD COLUMN? column-def | DROP COLUMN? ident
//                  | MODIFY COLUMN? ident column-def
//                  | RENAME COLUMN? ident TO ident}
//   table-ref   := ("(" table-ref ")" | table-name AS? alias?)
//                  {join-kind JOIN table-name AS? alias? ON cond}
//   sort        := ident ("." ident)? (ASC | DESC)?
//   cond        := bool-term (OR cond)?; bool-term := bool-factor (AND bool-term)?
//   bool-factor := NOT? ("(" cond ")" | expr (IS NOT? NULL
//                  | BETWEEN expr AND expr | comparison expr))
//   expr        := term (("+" | "-" | "||") expr)?; term := factor (("*" | "/") term)?
//   factor      := ("+" | "-")? ("(" expr ")" | parameter | NULL | number
//                  | string | TRUE | FALSE | function | ident ("." ident)?)
// A "(" at the start of a boolean factor always opens a condition.
//
// Names that reach the expression language are identifiers only: after "."
// in a column or a sort specification, in sort specifications, as SET and
// INSERT columns and as labels a string or any other token is a syntax
// error. Numbers are checked when read (error 46 for a number the
// expression language cannot read, such as 1.2.3.4 or 1.). Table names
// given as strings must lie inside the database (error 58, see
// QlnSqlCommand::ConfinedTableName), the linked tables of LINK and
// RELATION columns too. Parentheses and function calls nest at most
// MaxNesting deep (error 60, Expression too complex), so that no text
// makes the parser or the expression language recurse without bound; a
// join of more than MaxTables tables is error 94 (Cannot open more than 62
// tables per session).
//
// Errors: ESqlParser at the first token that does not fit, with its row and
// column; no recovery. Commands returned before the error stay valid and
// belong to the caller; the partly built command is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sql/QlnSqlCommand.h"
#include "sql/QlnSqlExpression.h"
#include "sql/QlnSqlLexer.h"

namespace QlnSqlParser {

using QlnSqlCommand::TQlnSqlCommand;
using QlnSqlExpression::TQlnSqlExpression;
using QlnSqlExpression::TSqlBooleanFactor;
using QlnSqlExpression::TSqlBooleanTerm;
using QlnSqlExpression::TSqlFactor;
using QlnSqlExpression::TSqlSearchCondition;
using QlnSqlLexer::ESqlParser;

// Deepest nesting of parentheses and function calls.
constexpr int MaxNesting = 20;
// Most tables of one join (a session holds at most 62 tables).
constexpr int MaxTables = 62;

class TSqlParser : public QlnSqlLexer::TSqlLexer {
 public:
  // Takes the whole SQL text.
  explicit TSqlParser(std::u16string Text = {}) { SetSource(std::move(Text)); }

  // Reads the first token and parses the first statement. Session is handed
  // to the command (not owned; may be nullptr).
  std::unique_ptr<TQlnSqlCommand> ParseFirst(QlnSession::TQlnSession* Session);
  // The next statement's command; nullptr at the end of the text.
  std::unique_ptr<TQlnSqlCommand> ParseNext(QlnSession::TQlnSession* Session);
  // One factor of a value text.
  std::unique_ptr<TSqlFactor> ParseParameter();

  std::unique_ptr<TQlnSqlCommand> ParseStatement(QlnSession::TQlnSession* Session);
  std::unique_ptr<QlnSqlCommand::TQlnSqlSelectCommand> ParseSelect(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseInsert(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseUpdate(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseDelete(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseDrop(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseCreateTable(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseCreateIndex(QlnSession::TQlnSession* Session);
  std::unique_ptr<TQlnSqlCommand> ParseAlterTable(QlnSession::TQlnSession* Session);
  std::unique_ptr<QlnSqlCommand::TQlnSqlColumnDefinition> ParseColumnDefinition();
  std::unique_ptr<QlnSqlCommand::TQlnSqlTableReference> ParseTableReference();
  std::string ParseTableName();
  std::string ParseTableOrColumnAlias();
  std::unique_ptr<QlnSqlCommand::TSqlSortSpecification> ParseSortSpecification();
  std::unique_ptr<TSqlSearchCondition> ParseSearchCondition();
  std::unique_ptr<TSqlBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TSqlBooleanFactor> ParseBooleanFactor();
  std::unique_ptr<TQlnSqlExpression> ParseExpression();
  std::unique_ptr<QlnSqlExpression::TSqlTerm> ParseTerm();
  std::unique_ptr<TSqlFactor> ParseFactor();
  std::unique_ptr<QlnSqlExpression::TSqlFunction> ParseFunction();
  std::unique_ptr<QlnSqlExpression::TSqlFunction> ParseFunctionExtract();
  std::unique_ptr<QlnSqlExpression::TSqlFunction> ParseFunctionSubString();
  std::unique_ptr<QlnSqlExpression::TSqlFunction> ParseFunctionTrim();

 private:
  class TNesting;
  // The current token as an identifier (else error 56 "<identifier>"),
  // which is then read.
  std::string Identifier();
  // A table named by an identifier or a string (error 58 otherwise, and
  // for a string naming a place outside the database), taken as it stands.
  std::string StatementTable();

  // Bound to the command being parsed; every factor copies it.
  QlnSqlExpression::TColumnTypeProc columnType_;
  int nesting_ = 0;
};

}  // namespace QlnSqlParser
