// The statement's SELECT: live table cursors, static result sets, grouped
// queries computed into a work table, and DISTINCT.
#include <algorithm>
#include <cstring>
#include <set>

#include "expressions/QlnToken.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnVariant.h"
#include "sessions/QlnResultSet.h"
#include "sql/QlnStatement.h"

namespace QlnStatement {

using QlnCursor::TQlnCursor;
using QlnCursorColumns::TCursorColumn;
using QlnSqlCommand::TQlnSqlSelectCommand;

// The texts a SELECT is run with, in the expression language: the select
// expressions (one line each; empty for SELECT *), their labels (one line
// each, quoted, or empty), the WHERE condition, the ORDER BY and GROUP BY
// sort lists ("$col" or "-$col", joined by ",") and the HAVING condition.
struct TQlnStatement::TSelectTexts {
  std::string Columns;
  std::string Labels;
  std::u16string Where;
  std::string Order;
  std::string Group;
  std::u16string Having;
};

namespace {

// Engine error 98: Invalid index specification "%s".
constexpr int16_t EngInvalidSort = 98;

std::string Narrow(const std::u16string& text) {
  std::string s;
  for (char16_t c : text) s.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return s;
}

// A sort list as an index definition: the columns without their "$".
std::string IndexDefinition(std::string sort) {
  std::erase(sort, '$');
  return sort;
}

std::string SortText(const std::vector<std::unique_ptr<QlnSqlCommand::TSqlSortSpecification>>& specs) {
  std::string text;
  for (const auto& spec : specs) {
    if (!text.empty()) text += ',';
    text += spec->GetQlnExpression();
  }
  return text;
}

bool IsChain(uint8_t type) {
  return type == QlnDataFile::ctMemo || type == QlnDataFile::ctBlob || type == QlnDataFile::ctWideMemo;
}

// The value of column c of the cursor's current row as text: a row's
// identity for DISTINCT (null apart from every text; a memo or blob by its
// whole contents, its length first).
void AppendValue(TQlnCursor& cursor, const uint8_t* record, int32_t c, std::string& key) {
  const QlnCursorColumns::TCursorColumn* column = cursor.Columns.Column(c);
  if (column != nullptr && IsChain(column->Definition.DataType)) {
    std::string data;
    if (column->Definition.DataType == QlnDataFile::ctMemo ? cursor.GetMemo(c, data) : cursor.GetBlob(c, data))
      data.clear();
    key += '\x03' + std::to_string(data.size()) + ':' + data + '|';
    return;
  }
  char buffer[1024] = {};
  bool isSet = false;
  if (cursor.GetRecordField(record, c, QlnRelation::gfText, buffer, sizeof buffer - 1, isSet) != 0 || !isSet) {
    key += "\x01|";
    return;
  }
  key += '\x02';
  key += buffer;
  key += std::string("\0|", 2);
}

// A GROUP BY column of a grouped query's rows: its compiled reference and
// the field column of the rows that holds it (nullptr: none does).
struct TGroupValue {
  std::string Code;
  const TCursorColumn* Column = nullptr;
};

// The first field column of cursor that shows the field a compiled
// reference names; nullptr when the code is no single field or no column
// shows it.
const TCursorColumn* FieldColumn(QlnSession::TQlnSession& session, TQlnCursor& cursor, const std::string& code) {
  TQlnRltnIdx idx = 0;
  uint16_t column = 0;
  const QlnRelation::TQlnRelation* relation = session.FieldReference(code, idx, column);
  if (relation == nullptr) return nullptr;
  const uint16_t fieldNo = relation->DataFile->VRecNr(column);
  for (int32_t c = 1; c <= cursor.Columns.Count(); ++c) {
    const TCursorColumn& candidate = *cursor.Columns.Column(c);
    if (candidate.Kind == QlnCursorColumns::ckField && candidate.RltnIdx == idx && candidate.FieldNo == fieldNo &&
        QlnCursorColumns::ColumnSize(candidate.Definition) > 0)
      return &candidate;
  }
  return nullptr;
}

// Whether two column records hold the same value in a field column: a null
// only equals a null, a text is its characters, any other value its bytes.
// A null flag of the column record's own (an outer join's empty side) is
// not looked at: such a row groups as its empty record reads.
bool SameValue(const TCursorColumn& column, const uint8_t* a, const uint8_t* b) {
  const QlnDataFile::TColumnDefinition& d = column.Definition;
  const uint8_t* x = a + column.Position;
  const uint8_t* y = b + column.Position;
  const int length = QlnDataFile::ValueLength(d);
  if (QlnDataFile::HasUndefFlag(&d, 1) && !column.OwnNullFlag) {
    const bool xNull = x[length] == 0;
    const bool yNull = y[length] == 0;
    if (xNull || yNull) return xNull == yNull;
  }
  if (d.DataType == QlnDataFile::ctString) {
    const size_t n = std::min<size_t>(x[0], static_cast<size_t>(std::max(length - 1, 0)));
    return x[0] == y[0] && std::memcmp(x + 1, y + 1, n) == 0;
  }
  if (d.DataType == QlnDataFile::ctWideString && length >= 2) {
    uint16_t chars = 0;
    std::memcpy(&chars, x, sizeof chars);
    const size_t n = std::min<size_t>(size_t{chars} * 2, static_cast<size_t>(length - 2));
    return std::memcmp(x, y, 2) == 0 && std::memcmp(x + 2, y + 2, n) == 0;
  }
  return std::memcmp(x, y, static_cast<size_t>(length)) == 0;
}

bool SameVariant(const QlnVariant::TQlnVariant& a, const QlnVariant::TQlnVariant& b) {
  return a.DataType == b.DataType && a.StrValue == b.StrValue && std::memcmp(a.Value, b.Value, sizeof a.Value) == 0;
}

}  // namespace

int16_t TQlnStatement::ExecuteSelectCommand(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                            TQlnCursorType CursorType, bool Live) {
  std::unique_ptr<TQlnCursor> cursor;
  resultCursor_.reset();
  const int16_t r = RunSelect(Select, Plan, CursorType, Live, cursor);
  if (r == 0) resultCursor_ = std::move(cursor);
  return r;
}

int16_t TQlnStatement::RunSelect(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan, TQlnCursorType,
                                 bool Live, std::unique_ptr<TQlnCursor>& Result) {
  for (const auto& ref : Select.TableReferences) ref->GetQlnExpression();
  TSelectTexts texts;
  bool grouped = !Select.GroupBy.empty();
  for (size_t i = 0; i < Select.SelectExpressions.size(); ++i) {
    const TQlnSqlExpression& e = *Select.SelectExpressions[i];
    const std::string translation = Narrow(e.GetQlnExpression());
    // A column or an aggregate alone stands as it is (an aggregate column
    // must be the aggregate itself); anything else in parentheses.
    const QlnSqlExpression::TSqlFactor* single = e.SingleFactor();
    const bool bare = e.GetIsColumnName() || (single != nullptr && single->Sign == QlnSqlExpression::sfsNone &&
                                              single->GetIsFunction() && single->Function->IsAggregate());
    texts.Columns += (i > 0 ? "\n" : "") + (bare ? translation : "(" + translation + ")");
    const std::string label = i < Select.Labels.size() ? Select.Labels[i] : std::string();
    texts.Labels += (i > 0 ? "\n" : "") + (label.empty() ? std::string() : "\"" + label + "\"");
    grouped = grouped || e.GetIsAggregation();
  }
  if (Select.Where != nullptr) texts.Where = Select.Where->GetQlnExpression();
  texts.Order = SortText(Select.OrderBy);
  texts.Group = SortText(Select.GroupBy);
  if (Select.Having != nullptr) texts.Having = Select.Having->GetQlnExpression();
  std::unique_ptr<TQlnCursor> rows;
  const int16_t r = grouped ? ExecuteGroupedQuery(Select, Plan, texts, rows)
                            : ExecuteSimpleQuery(Select, Plan, texts, Live && !Select.Distinct, rows);
  if (r != 0) return r;
  if (Select.Distinct) return MakeDistinct(*rows, Result);
  Result = std::move(rows);
  return 0;
}

int16_t TQlnStatement::CompileCondition(TQlnRltnIdx RltnIdx, const std::u16string& Text, std::string& Code) {
  Code.clear();
  if (Text.empty()) return 0;
  QlnServices::TQlnServices& services = *session_->Services;
  TQlnRltnIdxSet tables = 0;
  const TQlnRltnIdx saved = session_->GetPrimaryRelation();
  session_->SetPrimaryRelation(RltnIdx);
  int16_t e = services.Coder->Transform(session_->CalcRltnHdl(RltnIdx), Code, tables, Text);
  if (e == 0) e = services.Solver->TestSelektion(Code, 0);
  session_->SetPrimaryRelation(saved);
  if (e == 0) return 0;
  if (services.LastError == 0) services.SetLastError(static_cast<int16_t>(e < 0 ? -e : e), "");
  return e;
}

void TQlnStatement::SetKeyRanges(TQlnQueryExecutionPlan& Plan, const std::string& Code) {
  if (Code.empty()) return;
  QlnServices::TQlnSolverBase& solver = *session_->Services->Solver;
  const bool savedRanges = solver.SetIndexRanges;
  const TQlnRltnIdx savedPrimary = session_->GetPrimaryRelation();
  for (TQlnRltnIdx idx : Plan.RelationVector()) {
    QlnRelation::TQlnRelation& r = *session_->GetRelation(idx);
    // The choice starts from record order with no range and leaves the
    // relation as it found it.
    const QlnCursor::TRelationLoan loan(r);
    r.ClrFilter();
    r.AccessKind = QlnRelation::NummerZgr;
    session_->SetPrimaryRelation(idx);
    uint8_t savedIndex = 0;
    QlnRelation::ZugriffsArt savedAccess = QlnRelation::NummerZgr;
    r.CheckIndexAutomatik(Code, savedIndex, savedAccess);
    if (solver.SetIndexRanges) Plan.SetFilter(idx, r.CurIndex, r.RangeStart.get(), r.RangeEnd.get());
    r.ClearIndexAutomatik(savedIndex, savedAccess);
  }
  session_->SetPrimaryRelation(savedPrimary);
  solver.SetIndexRanges = savedRanges;
}

int16_t TQlnStatement::ExecuteSimpleQuery(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                          const TSelectTexts& Texts, bool Live,
                                          std::unique_ptr<TQlnCursor>& Result) {
  const std::string tableList = Select.GetTableList();
  uint8_t slot = 0;
  TQlnRltnIdx liveIdx = 0;
  if (Live && tableList.find(',') == std::string::npos) {
    liveIdx = FindTable(tableList);
    if (liveIdx == 0) return ErrCannotOpenTable;
    if (!Texts.Order.empty()) {
      const int16_t found = session_->GetRelation(liveIdx)->FindIndex(IndexDefinition(Texts.Order));
      if (found > 0)
        slot = static_cast<uint8_t>(found);
      else
        liveIdx = 0;
    }
  }
  std::string code;
  if (CompileCondition(Plan.GetRltnIdx(0), Texts.Where, code) != 0) return ErrInvalidQuery;
  if (liveIdx != 0) {
    auto browser = std::make_unique<QlnBrowser::TQlnBrowser>(0, session_, liveIdx);
    if (const int16_t r = browser->SetColumns(Texts.Columns, Texts.Labels); r < 0) return r;
    if (!Texts.Where.empty() && browser->SetSubsetFilter(Texts.Where, 1) < 0) return ErrInvalidQuery;
    browser->SetSorting(Texts.Order);
    if (const int16_t r = browser->Open(); r < 0) return r;
    if (slot != 0 && browser->SetIndex(session_->GetRelation(liveIdx)->IndexNames[slot]) < 0) return ErrInvalidQuery;
    Result = std::move(browser);
    return 0;
  }
  auto plan = std::make_unique<TQlnQueryExecutionPlan>(Plan);
  plan->Condition = code;
  SetKeyRanges(*plan, code);
  auto rows = std::make_unique<QlnResultSet::TQlnResultSet>(0, session_);
  rows->SetQueryExecutionPlan(std::move(plan));
  if (const int16_t r = rows->SetSchema(Plan.RelationVector(), Texts.Columns, Texts.Labels, Texts.Order); r < 0)
    return r;
  if (const int16_t r = rows->Open(); r < 0) return r;
  Result = std::move(rows);
  return 0;
}

void TQlnStatement::ColumnSpecs(TQlnCursor& Source, std::vector<QlnTypes::TQlnFieldSpec>& Fields) {
  for (int32_t c = 1; c <= Source.GetCountFields(); ++c) {
    QlnTypes::TQlnFieldSpec spec;
    Source.GetFieldSpec(c, spec);
    // A work table keeps the values, not their rules: no calculation,
    // range, counter or link of the source column.
    spec.FieldNo = 0;
    spec.Flags &= QlnDataFile::cfNullable;
    // A column that reads as null in outer rows keeps its null flag.
    if (const QlnCursorColumns::TCursorColumn* column = Source.Columns.Column(c); column && column->OwnNullFlag)
      spec.Flags |= QlnDataFile::cfNullable;
    std::memset(spec.Expression, 0, sizeof spec.Expression);
    if (spec.DataType == QlnDataFile::ctAutoInc) spec.DataType = QlnDataFile::ctInteger;
    if (spec.DataType == QlnDataFile::ctLink || spec.DataType == QlnDataFile::ctRelation)
      spec.DataType = QlnDataFile::ctInteger;
    if (spec.DataType != QlnDataFile::ctEnum) std::memset(spec.Specification, 0, sizeof spec.Specification);
    Fields.push_back(spec);
  }
}

int16_t TQlnStatement::CopyColumns(TQlnCursor& Source, const uint8_t* Record, QlnRelation::TQlnRelation& Target) {
  QlnDataFile::TQlnDataFile& f = *Target.DataFile;
  for (int32_t c = 1; c <= Source.GetCountFields(); ++c) {
    const QlnCursorColumns::TCursorColumn* column = Source.Columns.Column(c);
    const int16_t at = f.GetFieldPos(static_cast<uint16_t>(c));
    if (column == nullptr || at < 0) continue;
    const uint8_t type = column->Definition.DataType;
    if (IsChain(type)) {
      // A memo or blob lives in its own table's file: the work table gets
      // a copy of its contents.
      std::string data;
      const int16_t read = type == QlnDataFile::ctMemo ? Source.GetMemo(c, data) : Source.GetBlob(c, data);
      if (read != 0) return ErrTableOperation;
      const auto field = static_cast<uint16_t>(c);
      const int16_t written = type == QlnDataFile::ctMemo ? Target.WriteMemoString(nullptr, field, data)
                                                          : Target.WriteBlobData(nullptr, field, data);
      if (written != 0) return ErrTableOperation;
      continue;
    }
    const int32_t size = std::min(QlnCursorColumns::ColumnSize(column->Definition),
                                  QlnCursorColumns::ColumnSize(f.Column(static_cast<uint16_t>(c))));
    if (size > 0 && at + size <= static_cast<int32_t>(f.RecBuffer.size()))
      std::memcpy(f.RecBuffer.data() + at, Record + column->Position, static_cast<size_t>(size));
  }
  return 0;
}

int16_t TQlnStatement::ExecuteGroupedQuery(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                           const TSelectTexts& Texts, std::unique_ptr<TQlnCursor>& Result) {
  QlnServices::TQlnServices& services = *session_->Services;
  QlnVars::TQlnVarScope scope(*services.Variables);
  // The rows sorted by their groups: the GROUP BY columns join the
  // selected ones as hidden columns of the rows (the rows sort by their own
  // columns only).
  TSelectTexts sorted = Texts;
  sorted.Order.clear();
  const auto shown = static_cast<int32_t>(Select.SelectExpressions.size());
  for (size_t k = 0; k < Select.GroupBy.size(); ++k) {
    const std::string label = "_Group" + std::to_string(k + 1);
    if (shown > 0) {
      sorted.Columns += "\n$" + Select.GroupBy[k]->ColumnName;
      sorted.Labels += "\n\"" + label + "\"";
    }
    sorted.Order += (k > 0 ? "," : "") + std::string(Select.GroupBy[k]->Ascending ? "" : "-") +
                    (shown > 0 ? label : Select.GroupBy[k]->ColumnName);
  }
  std::unique_ptr<TQlnCursor> rowsCursor;
  if (const int16_t r = ExecuteSimpleQuery(Select, Plan, sorted, false, rowsCursor); r != 0) return r;
  auto& rows = dynamic_cast<QlnResultSet::TQlnResultSet&>(*rowsCursor);
  const std::vector<TQlnRltnIdx> vector = rows.Plan()->RelationVector();
  TQlnRltnIdxSet set = 0;
  for (TQlnRltnIdx idx : vector) QlnServices::IncludeRltnIdx(set, idx);

  // The group of a row: the values of its GROUP BY columns, each compared
  // where the row's column record holds it (a field column of the same
  // field), else computed from the row's records.
  std::vector<TGroupValue> groupValues;
  for (const auto& spec : Select.GroupBy) {
    TGroupValue g;
    TQlnRltnIdxSet tables = 0;
    const std::string text = "$" + spec->ColumnName;
    if (services.Coder->Transform(session_->CalcRltnHdl(Plan.GetRltnIdx(0)), g.Code, tables,
                                  std::u16string(text.begin(), text.end())) != 0)
      return ErrInvalidQuery;
    g.Column = FieldColumn(*session_, rows, g.Code);
    groupValues.push_back(std::move(g));
  }
  std::vector<QlnTypes::TQlnFieldSpec> fields;
  ColumnSpecs(rows, fields);
  // ORDER BY names result columns, as the result set's sort does.
  for (const auto& spec : Select.OrderBy) {
    const std::string name = spec->GetQlnExpression().substr(spec->Ascending ? 1 : 2);
    if (std::none_of(fields.begin(), fields.end(), [&](const QlnTypes::TQlnFieldSpec& f) {
          return QlnString::StrCmpIAnsi(f.Name, name) == 0;
        })) {
      services.SetLastError(EngInvalidSort, name);
      return ErrInvalidQuery;
    }
  }
  QlnTypes::TQlnFieldSpec id;
  std::strcpy(id.Name, "_RecordId");
  id.DataType = QlnDataFile::ctAutoInc;
  id.Size = 1;
  const std::string order = Texts.Order.empty() ? "_RecordId" : IndexDefinition(Texts.Order);
  std::strncpy(id.Specification, order.c_str(), sizeof id.Specification - 1);
  fields.push_back(id);
  TQlnRltnIdx temp = 0;
  if (CreateTempTable(fields, temp) != 0) return ErrTableOperation;
  // From here the work table belongs to the cursor that answers the query
  // and goes with it, whatever ends the query.
  auto answer = std::make_unique<TQlnTempTableBrowser>(session_, temp);
  QlnRelation::TQlnRelation& t = *session_->GetRelation(temp);
  const TQlnRltnIdx savedPrimary = session_->GetPrimaryRelation();
  struct TRestorePrimary {
    QlnSession::TQlnSession& Session;
    TQlnRltnIdx Saved;
    ~TRestorePrimary() { Session.SetPrimaryRelation(Session.IsValidRltnIdx(Saved) ? Saved : 0); }
  } restore{*session_, savedPrimary};
  session_->SetPrimaryRelation(temp);
  std::string having;
  if (!Texts.Having.empty()) {
    TQlnRltnIdxSet tables = 0;
    if (services.Coder->Transform(session_->CalcRltnHdl(temp), having, tables, Texts.Having) != 0 ||
        services.Solver->TestSelektion(having, 0) != 0)
      return ErrInvalidHaving;
  }

  int16_t result = 0;
  if (session_->AcquireLocks(set, false) != 0) return ErrInUse;
  // The work table is written in one write access: its keys and header go
  // to the files once, at the end.
  if (t.WaitWrite() != 0) {
    session_->ReleaseLocks(set, false);
    return ErrTableOperation;
  }
  // An expression column over the tables is computed, and a memo or blob
  // copied, from the group's last row, which must then be the rows' current
  // row again; other columns come from its column record.
  bool fromLastRow = false;
  for (int32_t c = 1; c <= rows.Columns.Count(); ++c) {
    const TCursorColumn& column = *rows.Columns.Column(c);
    fromLastRow = fromLastRow || (column.Kind == QlnCursorColumns::ckExpression && column.Reads != 0) ||
                  IsChain(column.Definition.DataType);
  }
  const auto recordSize = static_cast<size_t>(std::max(rows.GetRecordSize(), 0));
  std::vector<uint8_t> record(recordSize);
  std::vector<uint8_t> last(recordSize);
  std::vector<QlnVariant::TQlnVariant> lastValues(groupValues.size());
  auto groupValue = [&](const std::string& code, QlnVariant::TQlnVariant& value) {
    int32_t pos = 1;
    uint16_t h = 0;
    services.Solver->CalcExpression(code, pos, 3, vector, value, h);
  };
  auto writeGroup = [&]() {
    QlnDataFile::TQlnDataFile& f = *t.DataFile;
    f.NewDat();
    rows.OldRecBuffer = last;
    rows.FillAggregateRecord(record.data());
    // Expressions over aggregates take the group's final values.
    for (int32_t c = 1; c <= rows.Columns.Count(); ++c)
      if (rows.Columns.Column(c)->Kind == QlnCursorColumns::ckExpression)
        QlnCursorColumns::EvaluateRowColumn(*session_, *rows.Columns.Column(c), record.data(), vector);
    if (CopyColumns(rows, record.data(), t) != 0) {
      if (result == 0) result = ErrTableOperation;
      return;
    }
    if (t.SetAutoNum() != 0) return;
    t.BerechneFormeln(nullptr, false);
    int16_t error = 0;
    uint16_t h = 0;
    if (!having.empty() && !services.Solver->X_Passt(having, 3, {}, error, h)) {
      t.DecAutoNum();
      return;
    }
    if (const int16_t e = t.AppendRec(false, 0); e != 0 && result == 0) result = ErrTableOperation;
  };
  // Whether the current row belongs to the group of the last one.
  auto sameGroup = [&]() {
    for (size_t k = 0; k < groupValues.size(); ++k) {
      const TGroupValue& g = groupValues[k];
      if (g.Column != nullptr) {
        if (!SameValue(*g.Column, rows.RecBuffer.data(), last.data())) return false;
      } else {
        QlnVariant::TQlnVariant value;
        groupValue(g.Code, value);
        if (!SameVariant(value, lastValues[k])) return false;
      }
    }
    return true;
  };
  auto noteRow = [&]() {
    std::memcpy(last.data(), rows.RecBuffer.data(), std::min(recordSize, rows.RecBuffer.size()));
    for (size_t k = 0; k < groupValues.size(); ++k)
      if (groupValues[k].Column == nullptr) groupValue(groupValues[k].Code, lastValues[k]);
  };
  if (rows.First() == 1) {
    services.Solver->ClearSummen(0, set, false);
    noteRow();
    services.Solver->CheckSummen(set);
    while (rows.MoveBy(1) >= 0) {
      if (!sameGroup()) {
        // The finished group is written on its last row.
        if (fromLastRow) rows.MoveBy(-1);
        writeGroup();
        if (fromLastRow) rows.MoveBy(1);
        services.Solver->ClearSummen(0, set, false);
      }
      noteRow();
      services.Solver->CheckSummen(set);
    }
    writeGroup();
  }
  t.Flush(true);
  if (const int16_t e = t.EndWrite(); e != 0 && result == 0) result = ErrTableOperation;
  session_->ReleaseLocks(set, false);
  rowsCursor.reset();
  if (result != 0) return result;

  std::string columns;
  const int32_t answered = shown > 0 ? shown : static_cast<int32_t>(fields.size()) - 1;
  for (int32_t c = 1; c <= answered; ++c) {
    if (c > 1) columns += '\n';
    columns += "$" + std::string(fields[static_cast<size_t>(c - 1)].Name);
  }
  if (const int16_t r = answer->SetColumns(columns, ""); r < 0) return r;
  if (const int16_t r = answer->Open(); r < 0) return r;
  if (const int16_t r = answer->SetIndex(t.IndexNames[0]); r < 0) return ErrTableOperation;
  Result = std::move(answer);
  return 0;
}

int16_t TQlnStatement::MakeDistinct(TQlnCursor& Source, std::unique_ptr<TQlnCursor>& Result) {
  std::vector<QlnTypes::TQlnFieldSpec> fields;
  ColumnSpecs(Source, fields);
  TQlnRltnIdx temp = 0;
  if (CreateTempTable(fields, temp) != 0) return ErrTableOperation;
  auto answer = std::make_unique<TQlnTempTableBrowser>(session_, temp);
  QlnRelation::TQlnRelation& t = *session_->GetRelation(temp);
  std::set<std::string> seen;
  std::vector<uint8_t> record(static_cast<size_t>(std::max(Source.GetRecordSize(), 0)));
  // One write access for all rows: keys and header go to the files once.
  if (t.WaitWrite() != 0) return ErrTableOperation;
  int16_t result = 0;
  for (int16_t r = Source.First(); result == 0 && (r == 1 || r == 0); r = Source.MoveBy(1)) {
    if (Source.GetRecord(record.data()) != 0) {
      result = QlnCursor::ErrReadFailed;
      break;
    }
    std::string key;
    for (int32_t c = 1; c <= Source.GetCountFields(); ++c) AppendValue(Source, record.data(), c, key);
    if (seen.insert(key).second) {
      t.DataFile->NewDat();
      if (CopyColumns(Source, record.data(), t) != 0 || t.AppendRec(false, 0) != 0) result = ErrTableOperation;
    }
  }
  t.Flush(true);
  if (t.EndWrite() != 0 && result == 0) result = ErrTableOperation;
  if (result != 0) return result;
  if (const int16_t r = answer->SetColumns("", ""); r < 0) return r;
  if (const int16_t r = answer->Open(); r < 0) return r;
  Result = std::move(answer);
  return 0;
}

}  // namespace QlnStatement
