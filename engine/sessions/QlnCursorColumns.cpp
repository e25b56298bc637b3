/*
 * Builds the column list of a cursor and moves values between expression results, column records
 * and callers. The list comes either from the shown fields of the given relations or from
 * expression lines that are compiled, tried once and sorted into fields, aggregates and
 * expressions. MarkAbsentRelations may then widen columns and lay the record out again, so it has
 * to run after CalcColumns and before records are filled. The Evaluate functions write computed
 * values into a record at the positions fixed here; ReadValue and Place use the same positions and
 * definitions to get them back. A change of the list takes a new version number, by which a holder
 * of derived data can tell that it is stale.
 */
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnCursorColumns.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "expressions/QlnToken.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnError.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "tables/QlnRelation.h"

namespace QlnCursorColumns {

using QlnDataFile::TColumnDefinition;
using QlnRelation::TQlnRelation;

namespace {

// Must stay above 0: MarkAbsentRelations gives a null flag just to columns whose Width is not 0.
constexpr int kExprWidth = 12;

// Strips the carriage return as well, because lines are cut at the line feed alone and a CR LF
// text leaves it at the end. A text of blanks gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The names of a names text: line feeds read as commas, quoted names keep
// their commas (their quotes are removed).
std::vector<std::string> SplitNames(std::string names) {
  // Done before the quotes are looked at, so a line feed inside a quoted name ends up as a comma
  // within that name.
  std::replace(names.begin(), names.end(), '\n', ',');
  std::vector<std::string> result;
  // Positions are 1-based here, hence the <= in the loop.
  int pos = 1;
  const int size = static_cast<int>(names.size());
  while (pos <= size) {
    std::string part;
    if (!QlnString::ExtractPartialString(names, ',', '"', pos, part, 255)) {
      part.clear();
      ++pos;  // an empty name: skip its comma
    }
    part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
    // An empty name is stored too, since names are matched to columns by index: in "A,,B" the B
    // belongs to the third column.
    result.push_back(Trim(part));
  }
  return result;
}

void SetName(TColumnDefinition& d, const std::string& name) { d.Name = QlnString::Str40(name.substr(0, 40)); }

// A definition for a computed value of type (a column type code).
TColumnDefinition ComputedDefinition(uint8_t type, int32_t storedSize) {
  TColumnDefinition d;
  d.DataType = type;
  d.Flags = QlnDataFile::cfCalculated;
  // Size holds one less than the stored bytes, the inverse of ColumnSize: 8 bytes give Size 7, 256
  // bytes give 255.
  d.Size = static_cast<uint16_t>(storedSize - 1);
  d.Width = kExprWidth;
  return d;
}

}  // namespace

int32_t ColumnSize(const TColumnDefinition& Definition) {
  // A null-flag byte is part of Size, so the result covers it: a 4-byte integer has Size 3 without
  // a flag and 4 with one, and takes 4 or 5 bytes.
  return Definition.DataType == QlnDataFile::ctRelation ? 0 : Definition.Size + 1;
}

std::string IdentifierPart(const std::string& Name) { return QlnString::LabString(Name); }

// --- The calculated-column state

void SaveFormelList(TQlnRelation& Relation, TFormelState& State) {
  QlnDataFile::TQlnDataFile& f = *Relation.DataFile;
  State.TypeFlags.clear();
  for (uint16_t c = 1; c <= f.ColumnCount; ++c) {
    // Two bytes go in for each column, type first and flags second; RestoreFormelList indexes the
    // vector by that order.
    State.TypeFlags.push_back(f.Column(c).DataType);
    State.TypeFlags.push_back(f.Column(c).Flags);
  }
  State.CalcList = f.CalcList;
  State.Saved = true;
}

void RestoreFormelList(TQlnRelation& Relation, TFormelState& State) {
  if (!State.Saved) return;
  QlnDataFile::TQlnDataFile& f = *Relation.DataFile;
  // With another number of columns the saved bytes would land on the wrong ones, so the relation
  // is left as it is. The state is dropped in either case.
  if (State.TypeFlags.size() == size_t{f.ColumnCount} * 2) {
    for (uint16_t c = 1; c <= f.ColumnCount; ++c) {
      // Column() counts from 1 but Columns from 0: column 3 is Columns[2], and its bytes are
      // TypeFlags[4] and TypeFlags[5].
      f.Columns[c - 1].DataType = State.TypeFlags[(c - 1) * 2];
      f.Columns[c - 1].Flags = State.TypeFlags[(c - 1) * 2 + 1];
    }
    f.CalcList = std::move(State.CalcList);
  }
  // Resets Saved, which turns a second restore from the same state into a no-op.
  State = TFormelState();
}

// --- The column list

const TCursorColumn* TCursorColumns::Column(int32_t colNo) const {
  // The range is tested before the subtraction, so 0 and negative numbers never reach the index.
  // Callers turn the nullptr into UnknownColumn.
  return colNo >= 1 && colNo <= Count() ? &columns_[static_cast<size_t>(colNo - 1)] : nullptr;
}

int32_t TCursorColumns::GetFieldPos(int32_t colNo) const {
  const TCursorColumn* c = Column(colNo);
  return c != nullptr ? c->Position : QlnCode::UnknownColumn;
}

int32_t TCursorColumns::GetFieldSize(int32_t colNo) const {
  const TCursorColumn* c = Column(colNo);
  return c != nullptr ? ColumnSize(c->Definition) : QlnCode::UnknownColumn;
}

int32_t TCursorColumns::GetRecordSize() const {
  if (columns_.empty()) return 0;
  // Relies on the last column ending the record. With an 8-byte column followed by a 256-byte one
  // the last Position is 8 and the record takes 264 bytes.
  return columns_.back().Position + ColumnSize(columns_.back().Definition);
}

void TCursorColumns::Clear() {
  columns_.clear();
  Changed();
}

void TCursorColumns::Changed() {
  // One counter serves all lists, which is what keeps two lists from sharing a number. It is
  // atomic so that lists changed on different threads still draw different values; the first one
  // drawn is 1, leaving 0 to a list that was never changed.
  static std::atomic<uint64_t> versions{0};
  version_ = ++versions;
}

int16_t TCursorColumns::CalcColumns(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& columns,
                                    const std::string& names, std::span<const TQlnRltnIdx> rltnIdxs) {
  // The old list goes first, even if a line fails later, and with it the null flags set by
  // MarkAbsentRelations.
  columns_.clear();
  const std::vector<std::string> nameList = SplitNames(names);
  int32_t position = 0;
  int16_t result = 0;
  if (columns.empty()) {
    for (TQlnRltnIdx idx : rltnIdxs) {
      // Zero and invalid indexes are passed over without an error; the validity test has to
      // precede GetRelation.
      TQlnRelation* r = idx != 0 && session.IsValidRltnIdx(idx) ? session.GetRelation(idx) : nullptr;
      if (r == nullptr) continue;
      QlnDataFile::TQlnDataFile& f = *r->DataFile;
      for (uint16_t c = 1; c <= f.ColumnCount; ++c) {
        if (!QlnDataFile::ShowLabel(f.Column(c))) continue;
        TCursorColumn entry;
        entry.Kind = ckField;
        entry.RltnIdx = idx;
        // Holds the visible field number, not the column number c. Place goes the other way with
        // FieldColumn.
        entry.FieldNo = f.VRecNr(c);
        entry.Definition = f.Column(c);
        entry.Position = position;
        // A column of Width 0 is listed but takes no room, so the next column gets the same
        // Position.
        if (entry.Definition.Width != 0) position += ColumnSize(entry.Definition);
        columns_.push_back(entry);
      }
    }
  } else {
    // Every relation of the cursor joins the session's set for the compile,
    // so that field names of all of them resolve.
    const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
    // Session state changed for the loop only. A failing line ends the loop through result instead
    // of returning, so the restore after it is reached.
    session.SetPrimaryRelation(rltnIdx);
    size_t start = 0;
    // The <= lets the last line through even when it is empty. For "A\nB" start runs 0, 2, 4, and
    // 4 is past the size of 3, which ends the loop.
    while (start <= columns.size() && result == 0) {
      size_t end = columns.find('\n', start);
      if (end == std::string::npos) end = columns.size();
      const std::string line = Trim(columns.substr(start, end - start)).substr(0, 255);
      // The name is picked by the number of columns made so far, not by the line number, so blank
      // lines use up no name.
      const size_t n = columns_.size();
      const std::string name = n < nameList.size() ? nameList[n] : std::string();
      if (!line.empty()) result = AddLine(session, rltnIdx, line, name, position);
      start = end + 1;
    }
    session.SetPrimaryRelation(savedPrimary);
  }
  // Runs on a complete list only; it changes names and leaves positions alone.
  if (result == 0) RenameDuplicates();
  Changed();
  return result;
}

void TCursorColumns::MarkAbsentRelations(std::span<const TQlnRltnIdx> rltnIdxs) {
  // Without such relations the list keeps its layout and also its version.
  if (rltnIdxs.empty()) return;
  QlnServices::TQlnRltnIdxSet optionalSet = 0;
  for (TQlnRltnIdx idx : rltnIdxs) QlnServices::IncludeRltnIdx(optionalSet, idx);
  int32_t position = 0;
  for (TCursorColumn& c : columns_) {
    QlnDataFile::TColumnDefinition& d = c.Definition;
    const bool optional =
        c.Kind == ckField && std::find(rltnIdxs.begin(), rltnIdxs.end(), c.RltnIdx) != rltnIdxs.end();
    // The intersection of what the code reads and what may be absent: reading relations 1 and 3
    // with 3 optional leaves 3. It is computed anew on each call, replacing the earlier value.
    if (c.Kind == ckExpression) c.NullWithout = c.Reads & optionalSet;
    // OwnNullFlag stops a repeated call from widening a column twice. Columns that have a null
    // flag already need no second one.
    if ((optional || c.NullWithout != 0) && !c.OwnNullFlag && d.Width != 0 && QlnDataFile::MayBeUndef(d.DataType) &&
        (d.Flags & QlnDataFile::cfNullable) == 0) {
      d.Flags |= QlnDataFile::cfNullable;
      // The flag becomes the last byte of the column: a 4-byte integer goes from Size 3 to 4,
      // takes 5 bytes and has its flag at offset 4. ReadValue looks for it there.
      ++d.Size;
      c.OwnNullFlag = true;
    }
    // Positions are assigned again for the whole list, as one widened column shifts those behind
    // it. A record filled under the old layout can no longer be read with this list.
    c.Position = position;
    if (c.Kind != ckField || c.Definition.Width != 0) position += ColumnSize(c.Definition);
  }
  Changed();
}

// Compiles the line, evaluates it once, then chooses the kind of column from the shape of the
// token code. The list and position are touched only at the end, so a failing line leaves both as
// they were.
int16_t TCursorColumns::AddLine(QlnSession::TQlnSession& session, TQlnRltnIdx rltnIdx, const std::string& line,
                                const std::string& name, int32_t& position) {
  QlnServices::TQlnServices& services = *session.Services;
  auto fail = [&](int16_t error, const std::string& arg) {
    services.SetLastError(error, arg);
    return QlnCode::InvalidQuery;
  };
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  const int16_t compiled =
      services.Coder->Transform(session.CalcRltnHdl(rltnIdx), code, tables, rtl::AnsiToWide(line));
  if (compiled != 0) return fail(QlnResult::ErrorNumber(compiled), QlnError::Missed.Str());
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  int32_t pos = 1;
  // A trial run without relations: it turns away lines that cannot be evaluated, and the type of
  // its value decides the definition of an expression column. The value itself is not kept.
  const int16_t evaluated = services.Solver->CalcExpression(code, pos, 0, {}, value, h);
  if (evaluated > 0) return fail(evaluated, QlnError::Missed.Str());

  TCursorColumn entry;
  // The 1-based number of the column about to be added: after two columns the next is "Column3".
  const auto number = static_cast<int32_t>(columns_.size() + 1);
  const std::string generated = "Column" + std::to_string(number);
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(code[i]); };
  TQlnRltnIdx idx = 0;
  uint16_t column = 0;
  // A line that is just a field becomes a field column, so it keeps the field's own type, size and
  // name and is read through its relation.
  if (QlnToken::SingleField(code, idx, column)) {
    TQlnRelation* r = session.FieldReference(code, idx, column);
    if (r == nullptr) return fail(14, line);
    entry.Kind = ckField;
    entry.RltnIdx = idx;
    entry.FieldNo = r->DataFile->VRecNr(column);
    entry.Definition = r->DataFile->Column(column);
  } else if (code.size() == 3 && byte(0) == QlnToken::tkVar) {
    // An aggregate: the coder keeps it in a hidden variable named by its
    // kind byte, its level byte and the token code of its argument.
    QlnVars::TQlnVariables& vars = *services.Variables;
    uint16_t varType = 0;
    std::string varName;
    // The variable number follows the token with its low byte first: bytes 34 and 12 hex give 1234
    // hex. EvaluateAggregateColumn decodes it the same way.
    vars.VarName(vars.NormVarNr(static_cast<uint16_t>(byte(1) | (byte(2) << 8))), varType, varName);
    const uint8_t kind = varName.empty() ? 0 : static_cast<uint8_t>(varName[0]);
    // The length test also protects the substr(2) below, which throws on a name shorter than two
    // characters. The kind test needs the aggregate token codes to lie between tkSum and tkZCount.
    if (varName.size() < 2 || kind < QlnToken::tkSum || kind > QlnToken::tkZCount) return fail(QlnErr::InvalidAggregate, line);
    const std::string argument = varName.substr(2);
    QlnVariant::TQlnVariant result;
    int32_t p = 1;
    const int16_t e = argument.empty() ? 0 : services.Solver->CalcExpression(argument, p, 0, {}, result, h);
    if (e > 0) return fail(e, QlnError::Missed.Str());
    const bool counting = kind == QlnToken::tkCount || kind == QlnToken::tkZCount;
    // A count takes an argument of any type; the other aggregates need one that evaluates to a
    // float.
    if (!counting && result.DataType != QlnDataFile::ctFloat) return fail(QlnErr::InvalidAggregate, line);
    entry.Kind = ckAggregate;
    entry.Code = code;
    // Maximum and minimum of one field keep the field's type and size; every
    // other aggregate is a float.
    TColumnDefinition source = ComputedDefinition(QlnDataFile::ctFloat, 8);
    if (kind == QlnToken::tkMax || kind == QlnToken::tkMin) {
      TQlnRltnIdx argumentIdx = 0;
      uint16_t argumentColumn = 0;
      const TQlnRelation* r = session.FieldReference(argument, argumentIdx, argumentColumn);
      // The maximum or minimum of an expression or of an auto-increment column falls back to the
      // float definition.
      if (r != nullptr && r->DataFile->Column(argumentColumn).DataType != QlnDataFile::ctAutoInc)
        source = r->DataFile->Column(argumentColumn);
    }
    const uint8_t type = source.DataType;
    // A group without a value has a null aggregate (a date too, not the
    // empty date).
    const bool nullable = type != QlnDataFile::ctString;
    // The value's bytes without a null flag, so that the flag is not counted twice. An integer
    // gives 4 both as nullable (Size 4) and as not nullable (Size 3 + 1); with the new flag it is
    // stored in 5 bytes.
    const int32_t value = (source.Flags & QlnDataFile::cfNullable) != 0 ? source.Size : source.Size + 1;
    entry.Definition = ComputedDefinition(type, value + (nullable ? 1 : 0));
    if (nullable) entry.Definition.Flags |= QlnDataFile::cfNullable;
    SetName(entry.Definition, generated);
  } else {
    entry.Kind = ckExpression;
    entry.Code = code;
    entry.Reads = tables;
    // A text value (the solver's STRING) takes a string column of 255
    // characters; other values keep their type.
    const auto type =
        static_cast<uint8_t>(value.DataType == QlnVars::dtString ? int{QlnDataFile::ctString} : value.DataType);
    // The 256 bytes apply to every type but float.
    entry.Definition = ComputedDefinition(type, type == QlnDataFile::ctFloat ? 8 : 256);
    SetName(entry.Definition, generated);
  }
  entry.Position = position;
  // A display name replaces the generated name and also a field's own name.
  if (!name.empty()) SetName(entry.Definition, name);
  position += ColumnSize(entry.Definition);
  columns_.push_back(entry);
  return 0;
}

void TCursorColumns::RenameDuplicates() {
  for (size_t j = 0; j < columns_.size(); ++j) {
    // Whole names are compared, in upper case. A renamed column no longer matches the original, so
    // later rounds leave it alone: NAME, NAME, NAME become NAME, "NAME1 :", "NAME2 :".
    const std::string name = QlnString::ToUpper(columns_[j].Definition.Name.View());
    int counter = 0;
    for (size_t k = j + 1; k < columns_.size(); ++k) {
      if (QlnString::ToUpper(columns_[k].Definition.Name.View()) != name) continue;
      ++counter;
      SetName(columns_[k].Definition,
              IdentifierPart(columns_[k].Definition.Name.Str()) + std::to_string(counter) + " :");
    }
  }
}

int16_t TCursorColumns::FindField(QlnSession::TQlnSession& session, std::string name) const {
  if (name.empty()) return QlnCode::UnknownColumn;
  if (name[0] == '$') name.erase(0, 1);
  // Digits are taken as a column number before names are looked at, so a column named with digits
  // only is not found by that name.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More than six digits count as 0 and thus as unknown, which keeps std::stol from throwing on
    // a number too large for long.
    const long n = name.size() > 6 ? 0 : std::stol(name);
    return n >= 1 && n <= Count() ? static_cast<int16_t>(n) : QlnCode::UnknownColumn;
  }
  std::string table, field = name;
  // Split at the first dot; the data file extension is added because the table part is compared
  // with the relation's file name.
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    table = name.substr(0, dot) + std::string(QlnDataFile::DatExt);
    field = name.substr(dot + 1);
  }
  const std::string wanted = QlnString::ToUpper(field);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TCursorColumn& c = columns_[i];
    if (QlnString::ToUpper(IdentifierPart(c.Definition.Name.Str())) != wanted) continue;
    // An expression column has no relation to compare with, so it matches on the field part alone.
    if (!table.empty() && c.Kind != ckExpression) {
      const TQlnRelation* r = session.GetRelation(c.RltnIdx);
      if (r == nullptr || QlnString::StrCmpIAnsi(r->DataFile->FileName, table) != 0) continue;
    }
    return static_cast<int16_t>(i + 1);
  }
  return QlnCode::UnknownColumn;
}

int16_t TCursorColumns::GetFieldName(int32_t colNo, std::string& name) const {
  const TCursorColumn* c = Column(colNo);
  // The caller's name stays unchanged when the column is unknown.
  if (c == nullptr) return QlnCode::UnknownColumn;
  name = IdentifierPart(c->Definition.Name.Str());
  return 0;
}

int16_t TCursorColumns::GetFieldSpec(QlnSession::TQlnSession& session, int32_t colNo,
                                     QlnTypes::TQlnFieldSpec& spec) const {
  const TCursorColumn* c = Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  // A field column whose relation is no longer valid is described from its stored definition, like
  // a computed one.
  TQlnRelation* r = c->Kind == ckField && session.IsValidRltnIdx(c->RltnIdx) ? session.GetRelation(c->RltnIdx) : nullptr;
  if (r != nullptr) {
    r->GetFieldSpec(c->FieldNo, spec);
    // The column's name replaces the relation's field name, since it may be a display name or a
    // renamed duplicate. The cut to 40 characters bounds the copy below.
    const std::string name = IdentifierPart(c->Definition.Name.Str()).substr(0, 40);
    std::memset(spec.Name, 0, sizeof spec.Name);
    std::memcpy(spec.Name, name.data(), name.size());
  } else {
    spec = QlnTypes::TQlnFieldSpec();
    QlnRelation::ColumnDefToFieldSpec(c->Definition, spec);
  }
  return 0;
}

int16_t TCursorColumns::GetBaseField(QlnSession::TQlnSession& session, int32_t colNo, std::string& tableName,
                                     std::string& fieldName) const {
  const TCursorColumn* c = Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  // Cleared before the relation is looked up, so computed columns return empty texts rather than
  // what the caller passed in.
  tableName.clear();
  fieldName.clear();
  TQlnRelation* r = c->Kind == ckField && session.IsValidRltnIdx(c->RltnIdx) ? session.GetRelation(c->RltnIdx) : nullptr;
  if (r != nullptr) {
    tableName = r->DataFile->FileName;
    fieldName = r->GetFieldName(c->FieldNo);
  }
  return 0;
}

int16_t TCursorColumns::GetEnumValue(QlnSession::TQlnSession& session, int32_t colNo, const std::string& text) const {
  const TCursorColumn* c = Column(colNo);
  TQlnRelation* r = c != nullptr && c->Kind == ckField && session.IsValidRltnIdx(c->RltnIdx)
                        ? session.GetRelation(c->RltnIdx)
                        : nullptr;
  // A column number out of range, a computed column and an invalid relation all end here with the
  // same code.
  if (r == nullptr) return QlnCode::UnknownColumn;
  return static_cast<int16_t>(r->GetEnumValue(c->FieldNo, text));
}

void EvaluateColumn(QlnServices::TQlnSolverBase& solver, const TCursorColumn& column, uint8_t* record,
                    QlnServices::TQlnRelationVector relations) {
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  int32_t pos = 1;
  uint8_t* at = record + column.Position;
  // Clearing comes first so that each early return below leaves zeros, which read as null where
  // the column has a null flag.
  std::memset(at, 0, static_cast<size_t>(ColumnSize(column.Definition)));
  if (solver.CalcExpression(column.Code, pos, 3, relations, value, h) > 0) return;
  if (column.Definition.DataType == QlnDataFile::ctFloat) {
    // A float column whose expression gave some other type gets the number 0.
    const double d = value.DataType == QlnDataFile::ctFloat ? value.AsDouble() : 0;
    QlnRelation::GenericToField(&d, false, QlnRelation::gfDouble, at, column.Definition, 3);
  } else if (value.DataType == QlnDataFile::ctFloat || value.DataType == QlnDataFile::ctInteger ||
             value.DataType == QlnDataFile::ctInt64) {
    // A number for a column of another type (the maximum of an integer
    // column): converted as a number, never as the text it does not have.
    const double d = value.DataType == QlnDataFile::ctFloat     ? value.AsDouble()
                     : value.DataType == QlnDataFile::ctInteger ? value.AsInt32()
                                                                : static_cast<double>(value.AsInt64());
    const uint8_t type = column.Definition.DataType;
    // Dates, times and date-times (the maximum of such a column) are the
    // expression language's numbers of them: a day number, minutes of the
    // day, the engine date-time number; stored in the column's own form.
    if (type == QlnDataFile::ctDate || type == QlnDataFile::ctTime) {
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // too. It must come before the rounding to a 32-bit integer.
      if (!(d >= 0 && d < INT32_MAX)) return;
      const int32_t n = QlnMath::RROUND(d);
      // A time is limited to 16 bits; a larger number leaves the cleared bytes.
      if (type == QlnDataFile::ctTime && n > 0xFFFF) return;
      const int32_t stored = type == QlnDataFile::ctDate ? QlnDate::TageInDatum(n) : n;
      QlnRelation::GenericToField(&stored, false, type == QlnDataFile::ctDate ? QlnRelation::gfNative
                                                                              : QlnRelation::gfInteger,
                                  at, column.Definition, 3);
      return;
    }
    if (type == QlnDataFile::ctDateTime) {
      const QlnDate::TQlnTimeStamp stamp = QlnDate::QlnDateTimeToQlnTimeStamp(d);
      QlnRelation::GenericToField(&stamp, false, QlnRelation::gfNative, at, column.Definition, 3);
      return;
    }
    if (type == QlnDataFile::ctSmallInt || type == QlnDataFile::ctEnum || type == QlnDataFile::ctLink) {
      // These columns take no double: a whole number goes in as an
      // integer (their own range checks apply), anything else stays null.
      if (!(d > INT32_MIN - 0.5 && d < INT32_MAX + 0.5)) return;
      const int32_t i = QlnMath::RROUND(d);
      // For example 40000 leaves a small integer column at zeros instead of being cut to 16 bits.
      if (type == QlnDataFile::ctSmallInt && (i < INT16_MIN || i > INT16_MAX)) return;
      QlnRelation::GenericToField(&i, false, QlnRelation::gfInteger, at, column.Definition, 3);
      return;
    }
    QlnRelation::GenericToField(&d, false, QlnRelation::gfDouble, at, column.Definition, 3);
  } else {
    // 255 characters are the most a computed text column of 256 bytes is made for.
    const std::string text = rtl::WideToAnsi(value.StrValue).substr(0, 255);
    QlnRelation::GenericToField(text.c_str(), false, QlnRelation::gfText, at, column.Definition, 3);
  }
}

void EvaluateRowColumn(QlnSession::TQlnSession& session, const TCursorColumn& column, uint8_t* record,
                       QlnServices::TQlnRelationVector relations) {
  // The expression is evaluated even if a relation is absent, because it may give a value such as
  // 0 from an empty record; the loop below then overwrites that value.
  EvaluateColumn(*session.Services->Solver, column, record, relations);
  if (column.NullWithout == 0) return;
  for (TQlnRltnIdx idx = 1; idx <= QlnRelation::MaxRltnIdx; ++idx) {
    if (!QlnServices::InSetRltnIdx(idx, column.NullWithout)) continue;
    const TQlnRelation* r = session.GetRelation(idx);
    // One absent relation is enough to make the column null, so the search ends at the first.
    if (r == nullptr || r->DataFile->CurRecNo == 0) {
      // Clears the whole column, with the null flag in its last byte.
      std::memset(record + column.Position, 0, static_cast<size_t>(ColumnSize(column.Definition)));
      return;
    }
  }
}

void EvaluateAggregateColumn(QlnSession::TQlnSession& session, const TCursorColumn& column, uint8_t* record,
                             QlnServices::TQlnRelationVector relations) {
  EvaluateColumn(*session.Services->Solver, column, record, relations);
  // AddLine makes aggregate code of exactly three bytes: the variable token and the two bytes of
  // the variable's number. Other code keeps the value just evaluated.
  if (column.Code.size() != 3) return;
  const QlnVars::TQlnVariables& vars = *session.Services->Variables;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(column.Code[i]); };
  const auto number = static_cast<uint16_t>(byte(1) | (byte(2) << 8));
  const auto* v = dynamic_cast<const QlnVars::TQlnDefVariable*>(vars.VarGetVariable(vars.NormVarNr(number)));
  // A variable that has taken in a value keeps its result.
  if (v == nullptr || v->Name.empty() || v->Computed != 0) return;
  const auto kind = static_cast<uint8_t>(v->Name[0]);
  // A count of nothing is a real 0 and must not turn into null.
  if (kind == QlnToken::tkCount || kind == QlnToken::tkZCount) return;
  std::memset(record + column.Position, 0, static_cast<size_t>(ColumnSize(column.Definition)));
}

int16_t TCursorColumns::ReadValue(QlnSession::TQlnSession& session, const uint8_t* record, int32_t colNo,
                                  uint16_t mode, void* dest, int32_t destSize, bool& isSet) const {
  const TCursorColumn* c = Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (record == nullptr || dest == nullptr || destSize <= 0) return QlnCode::Unspecified;
  if (c->Kind == ckField) {
    QlnRelation::TQlnRelation* owner = session.IsValidRltnIdx(c->RltnIdx) ? session.GetRelation(c->RltnIdx) : nullptr;
    int32_t notNull = 0;
    if (owner == nullptr || !owner->ReadField(record + c->Position, c->FieldNo, notNull, destSize, dest, mode))
      return QlnCode::Unspecified;
    // Both sources have to agree: the relation's reader judges the value, while the extra flag
    // byte, unknown to the relation, tells of an absent row. At Position 10 with 5 bytes the flag
    // is byte 14. On a failure isSet is not written.
    isSet = notNull != 0 && (!c->OwnNullFlag || record[c->Position + ColumnSize(c->Definition) - 1] != 0);
    return 0;
  }
  bool isNull = false;
  // The level 3 has to match the one EvaluateColumn passes when it stores the value.
  if (!QlnRelation::FieldToGeneric(record + c->Position, c->Definition, 3, dest, destSize, isNull, mode))
    return QlnCode::Unspecified;
  isSet = !isNull;
  return 0;
}

namespace {

// The form of a value of the definition at the level, and the value bytes
// that form takes (0: any number, a text).
std::pair<TPlaceForm, int> PlainForm(const TColumnDefinition& d, int level) {
  // The byte count serves Place as a cross-check against the length in the definition. Types
  // without a case, dates among them, have to go through ReadValue.
  switch (d.DataType) {
    case QlnDataFile::ctByte:
    case QlnDataFile::ctBoolean:
      return {pfUInt8, 1};
    case QlnDataFile::ctSmallInt:
      return {pfInt16, 2};
    case QlnDataFile::ctInteger:
    case QlnDataFile::ctAutoInc:
      return {pfInt32, 4};
    case QlnDataFile::ctInt64:
      return {pfInt64, 8};
    // A level-1 table keeps 6-byte reals and texts of its own code page.
    case QlnDataFile::ctFloat:
      return level == 1 ? std::pair{pfAsk, 0} : std::pair{pfDouble, 8};
    case QlnDataFile::ctString:
      return level == 1 ? std::pair{pfAsk, 0} : std::pair{pfShortText, 0};
    default:
      return {pfAsk, 0};
  }
}

}  // namespace

int16_t TCursorColumns::Place(QlnSession::TQlnSession& session, int32_t colNo, TFieldPlace& place) const {
  const TCursorColumn* c = Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  // Form starts as pfAsk, so each early return of 0 below sends the caller to ReadValue.
  place = TFieldPlace{};
  place.Offset = c->Position;
  // ReadValue reads a field column with its relation's column as it is
  // now, any other column with the column's own definition.
  const TColumnDefinition* d = &c->Definition;
  int level = 3;
  if (c->Kind == ckField) {
    const TQlnRelation* owner = session.IsValidRltnIdx(c->RltnIdx) ? session.GetRelation(c->RltnIdx) : nullptr;
    const uint16_t column = owner != nullptr ? owner->FieldColumn(c->FieldNo) : 0;
    // With an own null flag the relation's definition no longer describes all bytes of the column,
    // so no plain form is promised.
    if (column == 0 || c->OwnNullFlag) return 0;
    d = &owner->DataFile->Column(column);
    level = owner->DataFile->Level;
    // The relation's column can change after the list was built, for instance through
    // RestoreFormelList. A different size or type would then be read wrongly from the bytes.
    if (d->Size != c->Definition.Size || d->DataType != c->Definition.DataType) return 0;
  } else if (c->Kind != ckExpression) {
    return 0;
  }
  const auto [form, bytes] = PlainForm(*d, level);
  const int length = QlnDataFile::ValueLength(*d);
  // An integer column, for example, must have a value length of exactly 4; a text just needs at
  // least 1.
  if (form == pfAsk || length < 1 || (bytes != 0 && length != bytes)) return 0;
  place.Length = length;
  // The flag directly follows the value: at Position 20 with a length of 4 it is byte 24.
  place.NullFlag = QlnDataFile::HasUndefFlag(d, 1) ? c->Position + length : -1;
  place.Form = form;
  return 0;
}

}  // namespace QlnCursorColumns
