// The commands of QuillonSQL: one object per statement of a text, with the
// parsed parts of the statement (tables, columns, values, conditions, sort
// lists, column definitions), the tables it reads or writes, the literal
// checks of its preparation and the passing of parameter values into its
// expressions. Also the FROM-clause items (table references with joins),
// the sort specifications of ORDER BY, GROUP BY and CREATE INDEX, alias
// replacement and the conversion of a column definition into the engine's
// field specification.
//
// The parser (QlnSqlParser) creates the commands; the statement owns,
// prepares and executes them. A command's session is not owned and may be
// nullptr (then no column has a type: every column-type question answers
// "unknown"). Column types are asked only while the command's tables are
// open in the session, that is during Prepare.
//
// Table names. A table is named by an identifier or by a string; a string
// may name a file inside the database ("sub\orders"), never one outside
// it: an absolute path, a drive, a network share or a ".." step is refused
// by the parser (error 58, see ConfinedTableName), so SQL text never
// reaches a file the database does not hold.
//
// Aliases. ReplaceAliases binds every qualified column name ("a.x") whose
// qualifier is exactly an alias of the FROM clause (or, failing that, the
// file-name part of a table name, without regard to case) to that table
// reference, and rewrites the qualifier to the table's file-name part. Only
// the whole qualifier is compared: the alias t never touches st.Name or
// t2.Name. The translation writes a bound column with the reference's name
// in the statement (its internal name once the statement gave it one, for
// example to the second side of a self join), so t1.x = t2.y compares two
// rows of the same table. The HAVING condition names result columns and is
// not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/QlnQueryPlan.h"
#include "sql/QlnSqlExpression.h"
#include "sql/QlnSqlLexer.h"
#include "tables/QlnTypes.h"

namespace QlnSession {
class TQlnSession;
}

namespace QlnSqlCommand {

using QlnSqlExpression::TQlnSqlExpression;
using QlnSqlExpression::TSqlBooleanFactor;
using QlnSqlExpression::TSqlSearchCondition;
using QlnSqlLexer::TQlnSqlType;

// The join kinds are the query plan's.
using QlnQueryPlan::TQlnJoinType;
using enum QlnQueryPlan::TQlnJoinType;

// Name (without extension ".dat", which the parser drops) when it names a
// table inside the database: not empty, no drive, no network share, no
// leading delimiter, no ".." step, no control character. Otherwise empty.
std::string ConfinedTableName(std::string_view Name);
// The file-name part of a table name: the text after the last "\" or "/".
std::string TableFileName(std::string_view Name);

class TQlnSqlColumnDefinition {
 public:
  std::string Name;
  TQlnSqlType Type = QlnSqlLexer::sqlNone;
  uint16_t Size = 0;  // CHAR, VARCHAR, WCHAR, VARWCHAR
  // The auto-increment indication, the linked table of LINK and RELATION,
  // or the comma-separated values of ENUM.
  std::string Specification;
  bool Nullable = true;

  // Name (at most 40 characters), engine column type, the size of the four
  // text types, the specification text (at most 255 characters; for
  // AUTOINC without indication the column's own name, so that the table's
  // ID index holds its numbers; its size, the first number, 1) and the flags (8 when nullable). Types
  // without arguments leave size and specification as they were.
  void GetFieldSpec(QlnTypes::TQlnFieldSpec& Spec) const;
};

class TQlnSqlTableReference : public QlnSqlExpression::TSqlQualifier {
 public:
  bool IsJoin = false;
  std::string TableName;  // as parsed: a name, or a path inside the database
  TQlnJoinType JoinType = tjtNone;
  std::unique_ptr<TQlnSqlTableReference> Left, Right;  // joins only
  std::unique_ptr<TSqlSearchCondition> OnCondition;     // joins only
  std::string Alias;         // the table name when none was given
  std::string InternalName;  // the statement's own name for it; empty until given

  // The table names of the reference, joins flattened left to right, joined
  // with ","; the aliases in the same order.
  std::string GetTableList() const;
  std::string GetTableAliasList() const;
  std::string GetInternalName() const { return InternalName.empty() ? TableName : InternalName; }
  // The file-name part of the internal name (else of the table name)
  // without its extension: the table's name in the expression language.
  std::string QualifierName() const override;
  // The join check: a table yields its internal name. A join checks its
  // left side, then its ON condition must be one "=" comparison (ESqlParser
  // 56 "=" otherwise) whose sides name one table each (ESqlParser 151).
  std::string GetQlnExpression() const;
  // The single tables of the reference, left to right.
  void Tables(std::vector<TQlnSqlTableReference*>& List);
};

class TSqlSortSpecification {
 public:
  std::string ColumnName;  // "column" or "table.column"
  bool Ascending = true;
  const QlnSqlExpression::TSqlQualifier* Source = nullptr;  // not owned

  // "$" and the column name, "-" in front when descending.
  std::string GetQlnExpression() const;
};

class TQlnSqlCommand {
 public:
  explicit TQlnSqlCommand(QlnSession::TQlnSession* Session) : session_(Session) {}
  virtual ~TQlnSqlCommand() = default;
  TQlnSqlCommand(const TQlnSqlCommand&) = delete;
  TQlnSqlCommand& operator=(const TQlnSqlCommand&) = delete;

  // The tables the command reads or writes, joined with ",".
  virtual std::string GetTableList() const { return TableName; }
  // Checks and adapts literals; ESqlParser (row 0, column 0) or ESqlCommand.
  virtual void Prepare() { Prepared = true; }
  // Calls Visit for every factor of the parts that take parameter values:
  // the WHERE and HAVING conditions, the value lists of INSERT and UPDATE.
  // The factors live as long as the command (a boolean factor that
  // DeleteFactor frees compares two columns and holds no parameter).
  virtual void ForEachParameterFactor(const std::function<void(QlnSqlExpression::TSqlFactor&)>& Visit) {
    (void)Visit;
  }
  void ClearParameterValues();
  // The value of every parameter Name (without regard to case): a
  // zero-terminated text when Size is negative, else Size raw bytes.
  void SetParameter(std::string_view Name, const char16_t* Value, int32_t Size, uint8_t DataType);

  // The column-type callback of the command's factors: the engine column
  // type (and null flag, and for an enumeration the numbers of its values)
  // of the first table of GetTableList open in the session that has the
  // column; a qualified name asks its table only. Unchanged when none has
  // it.
  void GetQlnColumnType(const std::string& ColumnName, uint8_t& ColumnType, bool& Nullable,
                        QlnSqlExpression::TEnumValueProc& EnumValue) const;
  // The type and null flag of a name that no table has but the command's
  // result gives (a label that HAVING names); unchanged when none.
  virtual void GetLabelType(const std::string& ColumnName, uint8_t& ColumnType, bool& Nullable) const {
    (void)ColumnName, (void)ColumnType, (void)Nullable;
  }
  // Whether the table of a column (the reference Source, else the table
  // GetQlnColumnType finds it in) may take no part in a row: the missing
  // side of an outer join, where every column of it reads as null.
  virtual bool MayLackRow(const std::string& ColumnName, const QlnSqlExpression::TSqlQualifier* Source) const {
    (void)ColumnName, (void)Source;
    return false;
  }
  // GetQlnColumnType, with a number column whose table MayLackRow as
  // nullable.
  QlnSqlExpression::TColumnTypeProc ColumnTypeProc() const;
  // The table and visible field number of a column as GetQlnColumnType
  // finds it; nullptr (FieldNo 0) when no table has it.
  QlnRelation::TQlnRelation* FindColumn(const std::string& ColumnName, uint16_t& FieldNo) const;

  QlnSession::TQlnSession* Session() const { return session_; }
  std::string TableName;
  bool Prepared = false;

 private:
  QlnSession::TQlnSession* session_;
};

class TQlnSqlSelectCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::vector<std::unique_ptr<TQlnSqlExpression>> SelectExpressions;  // none: all columns
  std::vector<std::string> Labels;  // parallel; empty text: no label
  std::vector<std::unique_ptr<TQlnSqlTableReference>> TableReferences;
  std::unique_ptr<TSqlSearchCondition> Where;
  std::vector<std::unique_ptr<TSqlSortSpecification>> OrderBy;
  std::vector<std::unique_ptr<TSqlSortSpecification>> GroupBy;
  std::unique_ptr<TSqlSearchCondition> Having;
  bool Distinct = false;

  void AddSelectExpression(std::unique_ptr<TQlnSqlExpression> Expr);
  void AddLabelToSelectExpression(const std::string& Label, const TQlnSqlExpression* Expr);
  void AddTableReference(std::unique_ptr<TQlnSqlTableReference> Ref);
  void AddOrderBySortSpecification(std::unique_ptr<TSqlSortSpecification> Spec) { OrderBy.push_back(std::move(Spec)); }
  void AddGroupBySortSpecification(std::unique_ptr<TSqlSortSpecification> Spec) { GroupBy.push_back(std::move(Spec)); }
  void SetSearchCondition(std::unique_ptr<TSqlSearchCondition> Cond) { Where = std::move(Cond); }
  void SetHavingCondition(std::unique_ptr<TSqlSearchCondition> Cond) { Having = std::move(Cond); }
  [[nodiscard]] int32_t GetTableReferenceCount() const { return static_cast<int32_t>(TableReferences.size()); }
  TQlnSqlTableReference* GetTableReferences(int32_t Index) const { return TableReferences.at(static_cast<size_t>(Index)).get(); }
  void ReplaceAliases();
  // Removes a boolean factor from WHERE, freeing WHERE when it empties.
  void DeleteFactor(const TSqlBooleanFactor* Factor);

  std::string GetTableList() const override;
  // A label of a SUM, AVG, MIN or MAX: a float that is null for a group
  // without values (COUNT always counts).
  void GetLabelType(const std::string& ColumnName, uint8_t& ColumnType, bool& Nullable) const override;
  bool MayLackRow(const std::string& ColumnName, const QlnSqlExpression::TSqlQualifier* Source) const override;
  void Prepare() override;
  void ForEachParameterFactor(const std::function<void(QlnSqlExpression::TSqlFactor&)>& Visit) override;
};

class TQlnSqlInsertCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TQlnSqlExpression>> Values;
  std::unique_ptr<TQlnSqlSelectCommand> SourceQuery;

  void AddColumn(const std::string& Name) { Columns.push_back(Name); }
  void AddValue(std::unique_ptr<TQlnSqlExpression> Expr) { Values.push_back(std::move(Expr)); }
  std::string GetTableList() const override;
  // The source query first; then each named column (each column of the
  // table in order, without a column list) with a single literal:
  // ESqlCommand 50 for a column no table has, date, time and date-time
  // literals adapted.
  void Prepare() override;
  void ForEachParameterFactor(const std::function<void(QlnSqlExpression::TSqlFactor&)>& Visit) override;
};

class TQlnSqlUpdateCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TQlnSqlExpression>> Values;  // one per column
  std::unique_ptr<TSqlSearchCondition> Where;

  void AddColumn(const std::string& Name) { Columns.push_back(Name); }
  void AddExpression(std::unique_ptr<TQlnSqlExpression> Expr) { Values.push_back(std::move(Expr)); }
  // WHERE; then single literals of known date, enumeration, time and
  // date-time columns adapted (unknown columns passed over).
  void Prepare() override;
  void ForEachParameterFactor(const std::function<void(QlnSqlExpression::TSqlFactor&)>& Visit) override;
};

class TQlnSqlDeleteCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::unique_ptr<TSqlSearchCondition> Where;

  void Prepare() override;
  void ForEachParameterFactor(const std::function<void(QlnSqlExpression::TSqlFactor&)>& Visit) override;
};

class TQlnSqlCreateTableCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::vector<std::unique_ptr<TQlnSqlColumnDefinition>> ColumnDefinitions;

  void AddColumnDefinition(std::unique_ptr<TQlnSqlColumnDefinition> Def) { ColumnDefinitions.push_back(std::move(Def)); }
  [[nodiscard]] int32_t GetColumnCount() const { return static_cast<int32_t>(ColumnDefinitions.size()); }
  // Index 1-based.
  void GetFieldSpec(int32_t Index, QlnTypes::TQlnFieldSpec& Spec) const;
};

class TQlnSqlAlterTableCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  // Parallel lists: ADD has old name "" and a definition; DROP an old name
  // and no definition; MODIFY both; RENAME the old name and a definition of
  // the new name with type sqlNone.
  std::vector<std::string> OldColumnNames;
  std::vector<std::unique_ptr<TQlnSqlColumnDefinition>> NewDefinitions;

  [[nodiscard]] int32_t GetColumnCount() const { return static_cast<int32_t>(OldColumnNames.size()); }
  // Index 0-based.
  void GetFieldSpec(int32_t Index, QlnTypes::TQlnFieldSpec& Spec) const;
  std::string GetOldColumnName(int32_t Index) const { return OldColumnNames.at(static_cast<size_t>(Index)); }
  // Empty for a DROP item.
  std::string GetNewColumnName(int32_t Index) const;
  TQlnSqlType GetNewColumnType(int32_t Index) const;
};

class TQlnSqlCreateIndexCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::string IndexName;
  std::vector<std::unique_ptr<TSqlSortSpecification>> SortSpecifications;

  void AddSortSpecification(std::unique_ptr<TSqlSortSpecification> Spec) { SortSpecifications.push_back(std::move(Spec)); }
  // The index definition: the column names joined with ",", "-" in front
  // of each descending one.
  std::string GetQlnIndexExpression() const;
};

class TQlnSqlDropCommand : public TQlnSqlCommand {
 public:
  using TQlnSqlCommand::TQlnSqlCommand;
  std::string IndexName;  // empty for DROP TABLE
  bool GetForIndex() const { return !IndexName.empty(); }
};

}  // namespace QlnSqlCommand
