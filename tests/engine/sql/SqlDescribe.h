// Parsing SQL text in tests, and a one-line description of each parsed
// command (its parts, expressions and conditions in their translation) that
// tables of cases compare.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "sql/QlnSqlParser.h"

namespace sqltest {

using namespace QlnSqlCommand;

// Turns SQL text into owned command objects and those into short texts that can be compared as
// strings. Parse asks the parser for the first command and then the next until it answers null;
// the session is optional. Describe finds the concrete command by trying casts, and calls Ql,
// Sorts and its overloads for table references and column definitions to fill in the parts.
// Expected texts are matched literally, so a changed space or separator here changes each case
// that contains it.
inline std::vector<std::unique_ptr<TQlnSqlCommand>> Parse(const std::string& Text,
                                                           QlnSession::TQlnSession* Session = nullptr) {
  QlnSqlParser::TSqlParser parser(rtl::AnsiToWide(Text));
  std::vector<std::unique_ptr<TQlnSqlCommand>> commands;
  for (auto c = parser.ParseFirst(Session); c != nullptr; c = parser.ParseNext(Session)) commands.push_back(std::move(c));
  return commands;
}

// Narrows the wide translation so that it can be joined with the names, which are narrow strings.
inline std::string Ql(const QlnSqlExpression::TQlnSqlExpression& E) { return rtl::WideToAnsi(E.GetQlnExpression()); }
inline std::string Ql(const QlnSqlExpression::TSqlSearchCondition& C) { return rtl::WideToAnsi(C.GetQlnExpression()); }

inline std::string Sorts(const std::vector<std::unique_ptr<TSqlSortSpecification>>& List) {
  std::string s;
  for (const auto& x : List) s += (s.empty() ? "" : ",") + x->GetQlnExpression();
  return s;
}

// Works recursively: a join puts parentheses around its two sides, so the text shows how joins
// nest, as in "(a JOIN b x ON ...)". The alias is left out when it equals the table name.
inline std::string Describe(const TQlnSqlTableReference& R) {
  if (!R.IsJoin) return R.Alias == R.TableName ? R.TableName : R.TableName + " " + R.Alias;
  // Indexed by JoinType, which must therefore lie in 0 to 4.
  static const char* kinds[] = {"", "JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  return "(" + Describe(*R.Left) + " " + kinds[R.JoinType] + " " + Describe(*R.Right) + " ON " + Ql(*R.OnCondition) + ")";
}

// The type appears as its number, and a size of 0 is left out. A column n of type 1 and size 20
// that is not nullable reads "n 1(20) NOT NULL".
inline std::string Describe(const TQlnSqlColumnDefinition& D) {
  std::string s = D.Name + " " + std::to_string(D.Type);
  if (D.Size != 0) s += "(" + std::to_string(D.Size) + ")";
  if (!D.Specification.empty()) s += " '" + D.Specification + "'";
  if (!D.Nullable) s += " NOT NULL";
  return s;
}

inline std::string Describe(const TQlnSqlCommand& C) {
  if (auto* s = dynamic_cast<const TQlnSqlSelectCommand*>(&C)) {
    std::string d = s->Distinct ? "SELECT DISTINCT " : "SELECT ";
    // An empty expression list stands for "*".
    if (s->SelectExpressions.empty()) d += "*";
    for (size_t i = 0; i < s->SelectExpressions.size(); ++i) {
      d += (i == 0 ? "" : ", ") + Ql(*s->SelectExpressions[i]);
      // Labels runs parallel to SelectExpressions and needs an entry for each, empty where there
      // is no label.
      if (!s->Labels[i].empty()) d += " AS " + s->Labels[i];
    }
    d += " FROM ";
    for (size_t i = 0; i < s->TableReferences.size(); ++i) d += (i == 0 ? "" : ", ") + Describe(*s->TableReferences[i]);
    if (s->Where) d += " WHERE " + Ql(*s->Where);
    if (!s->GroupBy.empty()) d += " GROUP " + Sorts(s->GroupBy);
    if (s->Having) d += " HAVING " + Ql(*s->Having);
    if (!s->OrderBy.empty()) d += " ORDER " + Sorts(s->OrderBy);
    return d;
  }
  if (auto* s = dynamic_cast<const TQlnSqlInsertCommand*>(&C)) {
    std::string d = "INSERT " + s->TableName;
    // The first entry opens the parenthesis and the last closes it, so an empty list adds nothing
    // and a single column gives " (a)".
    for (size_t i = 0; i < s->Columns.size(); ++i) d += (i == 0 ? " (" : ", ") + s->Columns[i] + (i + 1 == s->Columns.size() ? ")" : "");
    for (size_t i = 0; i < s->Values.size(); ++i) d += (i == 0 ? " VALUES (" : ", ") + Ql(*s->Values[i]) + (i + 1 == s->Values.size() ? ")" : "");
    if (s->SourceQuery) d += " " + Describe(*s->SourceQuery);
    return d;
  }
  if (auto* s = dynamic_cast<const TQlnSqlUpdateCommand*>(&C)) {
    std::string d = "UPDATE " + s->TableName + " SET";
    // Values is read with the index of Columns, so it must be at least as long.
    for (size_t i = 0; i < s->Columns.size(); ++i) d += (i == 0 ? " " : ", ") + s->Columns[i] + "=" + Ql(*s->Values[i]);
    if (s->Where) d += " WHERE " + Ql(*s->Where);
    return d;
  }
  if (auto* s = dynamic_cast<const TQlnSqlDeleteCommand*>(&C))
    return "DELETE " + s->TableName + (s->Where ? " WHERE " + Ql(*s->Where) : "");
  if (auto* s = dynamic_cast<const TQlnSqlCreateTableCommand*>(&C)) {
    std::string d = "CREATE TABLE " + s->TableName + " (";
    for (size_t i = 0; i < s->ColumnDefinitions.size(); ++i) d += (i == 0 ? "" : ", ") + Describe(*s->ColumnDefinitions[i]);
    return d + ")";
  }
  if (auto* s = dynamic_cast<const TQlnSqlAlterTableCommand*>(&C)) {
    std::string d = "ALTER " + s->TableName;
    for (size_t i = 0; i < s->OldColumnNames.size(); ++i) {
      // Old names and new definitions are paired by index. A null definition leaves the old name
      // alone in the brackets, "[a]"; otherwise the new column follows the arrow.
      const auto& def = s->NewDefinitions[i];
      d += " [" + s->OldColumnNames[i] + (def ? " -> " + Describe(*def) : "") + "]";
    }
    return d;
  }
  if (auto* s = dynamic_cast<const TQlnSqlCreateIndexCommand*>(&C))
    return "CREATE INDEX " + s->IndexName + " ON " + s->TableName + " (" + s->GetQlnIndexExpression() + ")";
  // One command class covers both drops; GetForIndex tells whether IndexName counts.
  if (auto* s = dynamic_cast<const TQlnSqlDropCommand*>(&C))
    return s->GetForIndex() ? "DROP INDEX " + s->TableName + "." + s->IndexName : "DROP TABLE " + s->TableName;
  // A command of another class gives a text that matches no real description, so a comparison
  // fails visibly.
  return "?";
}

// The descriptions of every command of Text, joined with " ; ".
inline std::string DescribeAll(const std::string& Text) {
  // Parses without a session. Each description has at least one character, so d is empty only
  // before the first command, and text without commands gives an empty string.
  std::string d;
  for (const auto& c : Parse(Text)) d += (d.empty() ? "" : " ; ") + Describe(*c);
  return d;
}

}  // namespace sqltest
