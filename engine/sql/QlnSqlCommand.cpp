/*
 * Gives parsed SQL statements what they need between parsing and execution: name resolution,
 * literal checks, parameter access and the engine's own notation for joins, sorting and indexes.
 * For SELECT, ReplaceAliases ties qualified names to their table references; later lookups use the
 * rewritten name, and the null rules use the reference. FindColumn is the shared way from a name
 * to an open relation and field number, through the statement's session. The Prepare methods build
 * on it to check and convert literals against their target columns. Parameter values reach the
 * factors through each statement's ForEachParameterFactor.
 */
#include "foundation/QlnErrorNumbers.h"
#include "sql/QlnSqlCommand.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/WinPaths.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace QlnSqlCommand {

using QlnSqlExpression::TSqlFactor;
using QlnSqlLexer::ESqlCommand;
using QlnSqlLexer::ESqlParser;

namespace {

// Empty parts are kept: "a,,b" gives three parts, "a," gives "a" and an empty one, and an empty
// text gives one empty part. Callers have to skip the empty ones.
std::vector<std::string> SplitCommas(const std::string& Text) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= Text.size()) {
    const size_t comma = Text.find(',', from);
    parts.push_back(Text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return parts;
}

// A text that does not fit is cut to Capacity - 1 bytes, and the end zero is written in either
// case. Capacity must be at least 1, since 0 - 1 wraps around to a huge size.
void CopyText(char* Dest, size_t Capacity, std::string_view Text) {
  const size_t n = std::min(Text.size(), Capacity - 1);
  std::memcpy(Dest, Text.data(), n);
  Dest[n] = '\0';
}

// The number of the value of enumeration column FieldNo of Relation that
// Name names, in any letter case; 0 for none.
uint16_t EnumValueOf(QlnRelation::TQlnRelation& Relation, uint16_t FieldNo, std::string_view Name) {
  if (Name.empty()) return 0;
  // The relation's own lookup goes first, so its answer wins over a value with a lower number that
  // matches merely without regard to case.
  if (const uint16_t exact = Relation.GetEnumValue(FieldNo, Name); exact != 0) return exact;
  std::string value;
  for (uint16_t k = 1; k <= QlnDataFile::MaxEnumValues; ++k) {
    // A number without a text is skipped and does not end the search, so values behind a gap are
    // still found.
    Relation.GetEnumString(FieldNo, k, value);
    if (!value.empty() && win::SameName(value, Name)) return k;
  }
  return 0;
}

// A text given for enumeration column FieldNo of Relation becomes the
// number of the value it names (written as a number, never as code); a
// text that names no value of the enumeration is refused with error 148
// ("%s is not a valid value"). Numbers and NULL stay as they are.
void AdaptEnumLiteral(TSqlFactor& Literal, QlnRelation::TQlnRelation& Relation, uint16_t FieldNo) {
  if (!Literal.HasValue || Literal.IsNullValue() ||
      (Literal.ColumnType != QlnDataFile::ctString && Literal.ColumnType != QlnDataFile::ctWideString))
    return;
  const std::string text = rtl::WideToAnsi(Literal.Text);
  // The text has to survive the way to ANSI and back unchanged. A character the code page lacks
  // would otherwise be replaced by a substitute, and the altered text could match a value the
  // statement never named.
  const uint16_t value = rtl::AnsiToWide(text) == Literal.Text ? EnumValueOf(Relation, FieldNo, text) : 0;
  if (value == 0) throw ESqlCommand(QlnErr::InvalidStrValue, text);
  Literal.Text = rtl::AnsiToWide(std::to_string(value));
  // With the numeric type the literal no longer passes the text test at the top, so preparing the
  // statement again leaves the number alone.
  Literal.ColumnType = QlnDataFile::ctFloat;
}

// Visits the conditions' factors of a table reference and its joins.
void ForEachOnFactor(TQlnSqlTableReference& Ref, const std::function<void(TSqlFactor&)>& Visit) {
  // Inner joins come before the condition of the join that holds them: for (a JOIN b) JOIN c, the
  // factors of the a-b condition are visited first.
  if (Ref.Left != nullptr) ForEachOnFactor(*Ref.Left, Visit);
  if (Ref.Right != nullptr) ForEachOnFactor(*Ref.Right, Visit);
  if (Ref.OnCondition != nullptr) Ref.OnCondition->ForEachFactor(Visit);
}

void ForEachValueFactor(std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                        const std::function<void(TSqlFactor&)>& Visit) {
  for (auto& v : Values) v->ForEachFactor(Visit);
}

void ForEachConditionFactor(TSqlSearchCondition* Cond, const std::function<void(TSqlFactor&)>& Visit) {
  if (Cond != nullptr) Cond->ForEachFactor(Visit);
}

}  // namespace

// The extension stays: "data\kunden.dat" gives "kunden.dat". A name that ends in a separator gives
// an empty text.
std::string TableFileName(std::string_view Name) {
  const size_t slash = Name.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? Name : Name.substr(slash + 1));
}

// Returns the name unchanged if it is a relative path that cannot step out of its starting
// directory, else an empty text. "sub\kunden" passes; "sub\..\kunden", "\kunden" and "c:kunden"
// give an empty text.
std::string ConfinedTableName(std::string_view Name) {
  if (Name.empty() || Name.find(':') != std::string_view::npos || Name[0] == '\\' || Name[0] == '/') return {};
  // The cast matters where char is signed: letters above 127 would be negative there and be
  // refused as control characters.
  for (char c : Name)
    if (static_cast<unsigned char>(c) < 32) return {};
  size_t from = 0;
  // The comparison includes the end of the name so that a trailing separator is seen: "sub\"
  // leaves from at 4, equal to the size, and the empty last step is refused.
  while (from <= Name.size()) {
    const size_t end = std::min(Name.find_first_of("\\/", from), Name.size());
    const std::string_view step = Name.substr(from, end - from);
    if (step.empty() || step == "." || step == "..") return {};
    from = end + 1;
  }
  return std::string(Name);
}

// --- Column definition

void TQlnSqlColumnDefinition::GetFieldSpec(QlnTypes::TQlnFieldSpec& Spec) const {
  using namespace QlnSqlLexer;
  // The name must be copied before the switch, because an auto-increment column without a
  // specification takes Spec.Name, already cut to its field, as its own.
  CopyText(Spec.Name, sizeof Spec.Name, Name);
  Spec.DataType = SqlTypeToColumnType[Type];
  switch (Type) {
    case sqlChar: case sqlVarChar: case sqlWChar: case sqlVarWChar: Spec.Size = Size; break;
    // Without an indication the ID index is the column's own: its numbers,
    // whatever the column's place.
    // Numbers start at 1.
    case sqlAutoInc:
      CopyText(Spec.Specification, sizeof Spec.Specification, Specification.empty() ? Spec.Name : Specification);
      Spec.Size = 1;
      break;
    case sqlLink: case sqlRelation: case sqlEnum:
      CopyText(Spec.Specification, sizeof Spec.Specification, Specification);
      break;
    // Size and Specification keep what the caller passed in wherever a type does not set them, so
    // Spec should arrive cleared.
    default: break;
  }
  // Replaces all flags the caller may have set; nothing is merged.
  Spec.Flags = Nullable ? 8 : 0;
}

// --- Table reference

std::string TQlnSqlTableReference::GetTableList() const {
  // The names come left to right, joined by the comma at which FindColumn splits them again: (a
  // JOIN b) JOIN c gives "a,b,c".
  if (!IsJoin) return TableName;
  return Left->GetTableList() + "," + Right->GetTableList();
}

// A table with an empty alias still takes its place, so entry i belongs to entry i of
// GetTableList: "k,,p" for three tables of which the second has none.
std::string TQlnSqlTableReference::GetTableAliasList() const {
  if (!IsJoin) return Alias;
  return Left->GetTableAliasList() + "," + Right->GetTableAliasList();
}

std::string TQlnSqlTableReference::QualifierName() const {
  std::string name = TableFileName(GetInternalName());
  const size_t dot = name.rfind('.');
  // A dot in first place does not count as the start of an extension; cutting there would leave an
  // empty qualifier.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The pointers are borrowed from the tree and hold as long as the references live.
void TQlnSqlTableReference::Tables(std::vector<TQlnSqlTableReference*>& List) {
  if (!IsJoin) {
    List.push_back(this);
    return;
  }
  Left->Tables(List);
  Right->Tables(List);
}

std::string TQlnSqlTableReference::GetQlnExpression() const {
  if (!IsJoin) return GetInternalName();
  // The text is dropped; the call is made for the exceptions it throws when a join nested on the
  // left has an unusable condition.
  Left->GetQlnExpression();
  const TSqlBooleanFactor* f = nullptr;
  if (OnCondition != nullptr && OnCondition->Terms.size() == 1 && OnCondition->Terms[0]->Factors.size() == 1)
    f = OnCondition->Terms[0]->Factors[0].get();
  // Nested conditions are unwrapped until a plain comparison is reached. An empty one ends as null
  // and is refused below, like a missing ON condition.
  while (f != nullptr && f->Condition != nullptr)
    f = f->Condition->Terms.empty() || f->Condition->Terms[0]->Factors.empty()
            ? nullptr
            : f->Condition->Terms[0]->Factors[0].get();
  if (f == nullptr || f->Operator != "=") throw ESqlParser(QlnErr::ExpressionExpected, "=", 0, 0);
  std::set<std::string> left, right;
  f->Left->GetInvolvedTables(left);
  f->Right->GetInvolvedTables(right);
  // Each side of the equation must involve exactly one table: a.x = b.y passes, while a side that
  // collects no table or two is refused.
  if (left.size() != 1 || right.size() != 1) throw ESqlParser(QlnErr::SingleTableJoin, "", 0, 0);
  return GetInternalName();
}

std::string TSqlSortSpecification::GetQlnExpression() const {
  std::string name = ColumnName;
  // Source is set by ReplaceAliases for names with a dot, which is why the search for the dot can
  // be used unchecked; without one, substr would throw. A descending, bound kunden.Name becomes
  // "-$kunden.Name" when the internal name is "kunden".
  if (Source != nullptr) name = Source->QualifierName() + ColumnName.substr(ColumnName.find('.'));
  return (Ascending ? "$" : "-$") + name;
}

// --- Command

void TQlnSqlCommand::ClearParameterValues() {
  ForEachParameterFactor([](TSqlFactor& f) { f.ClearParameterValues(); });
}

// The value is offered to each factor the statement visits, so a parameter used in several places
// is reached in all of them.
void TQlnSqlCommand::SetParameter(std::string_view Name, const char16_t* Value, int32_t Size, uint8_t DataType) {
  ForEachParameterFactor([&](TSqlFactor& f) { f.SetParameter(Name, Value, Size, DataType); });
}

// Returns null with FieldNo 0 when the column is not found, when there is no session, or when the
// table is not known to the session as a valid relation.
QlnRelation::TQlnRelation* TQlnSqlCommand::FindColumn(const std::string& ColumnName, uint16_t& FieldNo) const {
  FieldNo = 0;
  if (session_ == nullptr || !session_->Services) return nullptr;
  const auto ask = [&](const std::string& table, const std::string& column) -> QlnRelation::TQlnRelation* {
    const QlnServices::TQlnRltnIdx idx = session_->FindRltnIdx(table);
    QlnRelation::TQlnRelation* relation = idx != 0 && session_->IsValidRltnIdx(idx) ? session_->GetRelation(idx) : nullptr;
    if (relation == nullptr || (FieldNo = relation->FindField(column)) == 0) return nullptr;
    return relation;
  };
  const size_t dot = ColumnName.find('.');
  // A qualified name is looked up in its own table alone; there is no falling back to the
  // statement's other tables.
  if (dot != std::string::npos) return ask(ColumnName.substr(0, dot), ColumnName.substr(dot + 1));
  // For a plain name the order of the table list decides: with "a,b" and the column in both, the
  // one in a is taken.
  for (const std::string& table : SplitCommas(GetTableList()))
    if (!table.empty())
      if (QlnRelation::TQlnRelation* relation = ask(TableFileName(table), ColumnName)) return relation;
  return nullptr;
}

// If neither a column nor a label settles the type, the output values stay as they came in, so the
// caller has to initialize them.
void TQlnSqlCommand::GetQlnColumnType(const std::string& ColumnName, uint8_t& ColumnType, bool& Nullable,
                                      QlnSqlExpression::TEnumValueProc& EnumValue) const {
  uint16_t field = 0;
  if (QlnRelation::TQlnRelation* relation = FindColumn(ColumnName, field)) {
    ColumnType = relation->GetDataType(field);
    Nullable = relation->GetNullable(field);
    // Asked again when used: the relation of the name then.
    if (ColumnType == QlnDataFile::ctEnum)
      EnumValue = [this, ColumnName](std::string_view name) -> uint16_t {
        // A local field number is needed because the caller's variables may be gone when this
        // runs. The command itself is captured by pointer and must outlive the function.
        uint16_t f = 0;
        QlnRelation::TQlnRelation* r = FindColumn(ColumnName, f);
        return r != nullptr ? EnumValueOf(*r, f, name) : uint16_t{0};
      };
  } else {
    // Labels are asked last, so a table column hides a label of the same name.
    GetLabelType(ColumnName, ColumnType, Nullable);
  }
}

QlnSqlExpression::TColumnTypeProc TQlnSqlCommand::ColumnTypeProc() const {
  return [this](const std::string& name, const QlnSqlExpression::TSqlQualifier* source, uint8_t& type,
                bool& nullable, QlnSqlExpression::TEnumValueProc& values) {
    GetQlnColumnType(name, type, nullable, values);
    // A column the missing side's empty record cannot give as null (a
    // number without null flag) is null there all the same, as the result
    // reads it; a text reads empty there, as before.
    if (type != 0 && !nullable && QlnDataFile::MayBeUndef(type) && MayLackRow(name, source)) nullable = true;
  };
}

// --- SELECT

void TQlnSqlSelectCommand::AddSelectExpression(std::unique_ptr<TQlnSqlExpression> Expr) {
  SelectExpressions.push_back(std::move(Expr));
  // Labels runs parallel to SelectExpressions; the empty entry keeps the indexes equal for an
  // expression without a label.
  Labels.emplace_back();
}

void TQlnSqlSelectCommand::AddLabelToSelectExpression(const std::string& Label, const TQlnSqlExpression* Expr) {
  // The expression is recognized by its address, so it must have been added before; an unknown one
  // changes nothing.
  for (size_t i = 0; i < SelectExpressions.size(); ++i)
    if (SelectExpressions[i].get() == Expr) Labels[i] = Label;
}

void TQlnSqlSelectCommand::AddTableReference(std::unique_ptr<TQlnSqlTableReference> Ref) {
  // The first FROM item gives the statement its table name. It has to be read before Ref is moved
  // away.
  if (TableReferences.empty()) TableName = Ref->TableName;
  TableReferences.push_back(std::move(Ref));
}

std::string TQlnSqlSelectCommand::GetTableList() const {
  std::string list;
  for (const auto& r : TableReferences) {
    if (!list.empty()) list += ',';
    list += r->GetTableList();
  }
  return list;
}

void TQlnSqlSelectCommand::GetLabelType(const std::string& ColumnName, uint8_t& ColumnType, bool& Nullable) const {
  for (size_t i = 0; i < Labels.size() && i < SelectExpressions.size(); ++i) {
    if (Labels[i].empty() || !win::SameName(Labels[i], ColumnName)) continue;
    const QlnSqlExpression::TSqlFactor* f = SelectExpressions[i]->SingleFactor();
    // A label gets a type here if it stands for a single aggregate other than COUNT: in SUM(x) AS
    // total, total is a float that may be null, as a sum over no rows is. Otherwise the caller's
    // values stay.
    if (f == nullptr || f->Function == nullptr || !f->Function->IsAggregate() ||
        f->Function->Function == QlnSqlLexer::sftCount)
      return;
    ColumnType = QlnDataFile::ctFloat;
    Nullable = true;
    return;
  }
}

namespace {

// The single tables of a FROM item, left to right, each with whether an
// outer join above it pads it (the side it gives empty records).
void PaddedTables(const TQlnSqlTableReference& Item, bool Padded,
                  std::vector<std::pair<const TQlnSqlTableReference*, bool>>& Tables) {
  if (!Item.IsJoin) {
    Tables.emplace_back(&Item, Padded);
    return;
  }
  // Once set, the mark holds for all tables beneath: a LEFT JOIN (b JOIN c) gives a unpadded, b
  // and c padded. A right outer join pads its left side.
  PaddedTables(*Item.Left, Padded || QlnQueryPlan::IsRightOuter(Item.JoinType), Tables);
  PaddedTables(*Item.Right, Padded || QlnQueryPlan::IsLeftOuter(Item.JoinType), Tables);
}

}  // namespace

bool TQlnSqlSelectCommand::MayLackRow(const std::string& ColumnName,
                                      const QlnSqlExpression::TSqlQualifier* Source) const {
  std::vector<std::pair<const TQlnSqlTableReference*, bool>> tables;
  for (const auto& r : TableReferences) PaddedTables(*r, false, tables);
  // A qualified name is judged by the identity of its reference, not by its table name, so the two
  // sides of a self-join can get different answers. A qualifier that was never bound matches no
  // reference and gives false.
  if (Source != nullptr || ColumnName.find('.') != std::string::npos) {
    for (const auto& [table, padded] : tables)
      if (table == Source) return padded;
    return false;
  }
  // A plain name is the column of the first table that has it.
  for (const auto& [table, padded] : tables) {
    uint16_t field = 0;
    // The name is asked for with its table in front, so that FindColumn tests this table alone and
    // not the whole list.
    if (FindColumn(TableFileName(table->TableName) + "." + ColumnName, field) != nullptr) return padded;
  }
  return false;
}

// Meant to run once: after it the aliases are gone from the names, and a second run over a
// self-join would bind both sides to the first reference.
void TQlnSqlSelectCommand::ReplaceAliases() {
  std::vector<TQlnSqlTableReference*> tables;
  for (auto& r : TableReferences) r->Tables(tables);
  // The reference a qualifier names: an alias exactly, else a table's
  // file-name part without regard to case.
  const auto find = [&tables](std::string_view qualifier) -> TQlnSqlTableReference* {
    // All aliases are tried before any table name. In FROM orders kunden, kunden k the qualifier
    // kunden therefore means orders.
    for (TQlnSqlTableReference* t : tables)
      if (t->Alias == qualifier) return t;
    for (TQlnSqlTableReference* t : tables)
      if (win::SameName(TableFileName(t->TableName), qualifier)) return t;
    return nullptr;
  };
  const auto bind = [&find](std::string& name, const QlnSqlExpression::TSqlQualifier*& source) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return;
    TQlnSqlTableReference* t = find(std::string_view(name).substr(0, dot));
    // An unknown qualifier is no error here; the name stays as written and without a source.
    if (t == nullptr) return;
    // After the rewriting, Source alone tells the sides of a self-join apart: with kunden a,
    // kunden b, both a.Nr and b.Nr become "kunden.Nr".
    source = t;
    name = TableFileName(t->TableName) + name.substr(dot);
  };
  const auto visit = [&bind](TSqlFactor& f) {
    if (f.IsColumn()) bind(f.ColumnName, f.Source);
  };
  for (auto& r : TableReferences) ForEachOnFactor(*r, visit);
  ForEachValueFactor(SelectExpressions, visit);
  if (Where != nullptr) Where->ForEachFactor(visit);
  for (auto& s : OrderBy) bind(s->ColumnName, s->Source);
  for (auto& s : GroupBy) bind(s->ColumnName, s->Source);
}

void TQlnSqlSelectCommand::DeleteFactor(const TSqlBooleanFactor* Factor) {
  // A null Where stands for no condition, which the other methods test for, so a condition
  // reported as used up is removed altogether.
  if (Where != nullptr && Where->DeleteFactor(Factor)) Where.reset();
}

void TQlnSqlSelectCommand::Prepare() {
  for (auto& e : SelectExpressions) e->CalcColumnType();
  if (Where != nullptr) Where->Prepare();
  if (Having != nullptr) Having->Prepare();
  // Set last, so that an exception on the way does not mark the statement as prepared.
  Prepared = true;
}

void TQlnSqlSelectCommand::ForEachParameterFactor(const std::function<void(TSqlFactor&)>& Visit) {
  ForEachConditionFactor(Where.get(), Visit);
  ForEachConditionFactor(Having.get(), Visit);
}

// --- INSERT, UPDATE, DELETE

std::string TQlnSqlInsertCommand::GetTableList() const {
  // The target table comes first, so a plain column name is looked for there before the tables of
  // the source query.
  return SourceQuery == nullptr ? TableName : TableName + "," + SourceQuery->GetTableList();
}

void TQlnSqlInsertCommand::Prepare() {
  if (SourceQuery != nullptr) SourceQuery->Prepare();
  // Without a column list the i-th value goes to the table's i-th column.
  QlnRelation::TQlnRelation* table = nullptr;
  if (QlnSession::TQlnSession* session = Session(); Columns.empty() && session != nullptr && session->Services) {
    const QlnServices::TQlnRltnIdx idx = session->FindRltnIdx(TableFileName(TableName));
    if (idx != 0 && session->IsValidRltnIdx(idx)) table = session->GetRelation(idx);
  }
  // If there is no column list and the table is not open in the session, this is 0 and no literal
  // is checked. Surplus values or targets are ignored by the loop.
  const size_t targets = table != nullptr ? table->GetFieldCount() : Columns.size();
  for (size_t i = 0; i < targets && i < Values.size(); ++i) {
    if (!Values[i]->GetIsLiteral()) continue;
    // A literal expression consists of a single factor, which is reached as the first factor of
    // the first term.
    TSqlFactor& literal = *Values[i]->First->First;
    QlnRelation::TQlnRelation* target = table;
    uint16_t field = static_cast<uint16_t>(i + 1);
    // No table here means there is a column list, so Columns[i] is within range.
    if (target == nullptr) {
      target = FindColumn(Columns[i], field);
      if (target == nullptr) throw ESqlCommand(QlnErr::UnknownIdentifier, Columns[i]);
    }
    const uint8_t type = target->GetDataType(field);
    if (type == 6 || type == 13 || type == 17) literal.CheckDateTimeLiteral(type);
    if (type == QlnDataFile::ctEnum) AdaptEnumLiteral(literal, *target, field);
  }
  Prepared = true;
}

void TQlnSqlInsertCommand::ForEachParameterFactor(const std::function<void(TSqlFactor&)>& Visit) {
  ForEachValueFactor(Values, Visit);
}

void TQlnSqlUpdateCommand::Prepare() {
  if (Where != nullptr) Where->Prepare();
  for (size_t i = 0; i < Columns.size() && i < Values.size(); ++i) {
    if (!Values[i]->GetIsLiteral()) continue;
    uint16_t field = 0;
    QlnRelation::TQlnRelation* target = FindColumn(Columns[i], field);
    // Unlike INSERT, a column that cannot be found is passed over here and its literal stays
    // unchecked.
    if (target == nullptr) continue;
    const uint8_t type = target->GetDataType(field);
    if (type == 6 || type == 13 || type == 17) Values[i]->First->First->CheckDateTimeLiteral(type);
    if (type == QlnDataFile::ctEnum) AdaptEnumLiteral(*Values[i]->First->First, *target, field);
  }
  Prepared = true;
}

void TQlnSqlUpdateCommand::ForEachParameterFactor(const std::function<void(TSqlFactor&)>& Visit) {
  // The condition is visited before the new values, against their order in the statement text.
  // That does not matter to SetParameter, which goes by name.
  ForEachConditionFactor(Where.get(), Visit);
  ForEachValueFactor(Values, Visit);
}

void TQlnSqlDeleteCommand::Prepare() {
  if (Where != nullptr) Where->Prepare();
  Prepared = true;
}

void TQlnSqlDeleteCommand::ForEachParameterFactor(const std::function<void(TSqlFactor&)>& Visit) {
  ForEachConditionFactor(Where.get(), Visit);
}

// --- DDL

void TQlnSqlCreateTableCommand::GetFieldSpec(int32_t Index, QlnTypes::TQlnFieldSpec& Spec) const {
  // Index counts from 1; 0 or a number past the end makes at() throw.
  ColumnDefinitions.at(static_cast<size_t>(Index - 1))->GetFieldSpec(Spec);
}

void TQlnSqlAlterTableCommand::GetFieldSpec(int32_t Index, QlnTypes::TQlnFieldSpec& Spec) const {
  // Index counts from 0 here, unlike in CREATE TABLE. An entry may be null, and Spec then stays as
  // the caller passed it.
  const auto& def = NewDefinitions.at(static_cast<size_t>(Index));
  if (def != nullptr) def->GetFieldSpec(Spec);
}

std::string TQlnSqlAlterTableCommand::GetNewColumnName(int32_t Index) const {
  const auto& def = NewDefinitions.at(static_cast<size_t>(Index));
  return def == nullptr ? std::string() : def->Name;
}

TQlnSqlType TQlnSqlAlterTableCommand::GetNewColumnType(int32_t Index) const {
  const auto& def = NewDefinitions.at(static_cast<size_t>(Index));
  return def == nullptr ? QlnSqlLexer::sqlNone : def->Type;
}

// Columns keep the order of the statement, and a minus marks a descending one: Name ascending and
// Datum descending give "Name,-Datum". There is no "$" as in the sort specification's own
// expression.
std::string TQlnSqlCreateIndexCommand::GetQlnIndexExpression() const {
  std::string text;
  for (const auto& s : SortSpecifications) {
    if (!text.empty()) text += ',';
    if (!s->Ascending) text += '-';
    text += s->ColumnName;
  }
  return text;
}

}  // namespace QlnSqlCommand
