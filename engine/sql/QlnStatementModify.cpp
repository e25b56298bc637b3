// The statement's INSERT, UPDATE and DELETE, and the assignment of column
// values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnBatchMove.h"
#include "sql/QlnStatement.h"

namespace QlnStatement {

using QlnCursor::TQlnCursor;
using QlnRelation::TQlnRelation;

namespace {

// Engine errors: no write access to the file, an unknown identifier, a
// value the column cannot take, an auto-increment column changed.

// Conditions of UPDATE and DELETE select records as a cursor's marking in
// mode 1 does, comparing texts as the session does everywhere else (as a
// SELECT's WHERE does: without regard to case unless the session says so),
// so that they touch exactly the rows the same WHERE selects.
uint16_t SelectMode(const QlnServices::TQlnServices& services) {
  uint16_t mode = QlnCursorFilter::moAdd;
  if (!services.CompareOptions.Contains(QlnString::scoCaseSensitive)) mode |= QlnCursorFilter::ModeIgnoreCase;
  if (services.CompareOptions.Contains(QlnString::scoPartialCompare)) mode |= QlnCursorFilter::ModePartial;
  return mode;
}

// The most record bytes an UPDATE keeps from its check of the values for
// its changes (as much as a write access gathers before it writes).
constexpr size_t KeptRecordBytes = QlnDataFile::TQlnDataFile::GatherLimit;

bool IsChainType(uint16_t type) {
  return type == QlnDataFile::ctMemo || type == QlnDataFile::ctBlob || type == QlnDataFile::ctWideMemo;
}

bool IsNumberType(uint16_t type) {
  return type == QlnDataFile::ctSmallInt || type == QlnDataFile::ctByte || type == QlnDataFile::ctInteger ||
         type == QlnDataFile::ctInt64 || type == QlnDataFile::ctFloat;
}

// Refuses a change the table was not opened for: 0, or QlnCode::CannotWriteRecord with
// last error 115.
int16_t CheckRight(QlnSession::TQlnSession& session, TQlnRelation& r, uint16_t right) {
  if ((r.OpenMode & right) != 0) return 0;
  session.Services->SetLastError(QlnErr::NoWriteAccess, r.DataFile->GetFileName());
  return QlnCode::CannotWriteRecord;
}

// Stores the value of parameter Param, the whole value assigned to field
// FieldNo of type DataType, into the relation's record by the column's own
// conversion, where that stores what the assignment's code would: a
// decimal number (digits and at most one point) into a number column, a
// text the session's code page holds into a text column. False (nothing
// stored) for any other value, or one the column does not take: the code
// assigns it then.
bool StoreParameter(TQlnRelation& Relation, uint16_t FieldNo, uint16_t DataType,
                    const QlnSqlExpression::TSqlFactor& Param) {
  const std::u16string& text = Param.Text;
  constexpr size_t kLongest = 15;
  if (text.empty() || text.size() > kLongest) return false;
  char ansi[kLongest + 1] = {};  // the text as the column takes it, zero-terminated
  if (IsNumberType(DataType)) {
    // A decimal number of a number parameter, which the expression language
    // reads as that number too (a second point would make it a date).
    if (!IsNumberType(Param.ColumnType)) return false;
    bool point = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c == u'.' && !point) {
        point = true;
      } else if (c < u'0' || c > u'9') {
        return false;
      }
      ansi[i] = static_cast<char>(c);
    }
    if (text.front() == u'.' || text.back() == u'.') return false;
  } else if (DataType == QlnDataFile::ctString && Param.ColumnType == QlnDataFile::ctString) {
    // Only a text that comes back from the code page as it is.
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0x80 && !rtl::IsAnsiChar(c)) return false;
      ansi[i] = static_cast<char>(c < 0x80 ? c : rtl::WideToAnsiChar(c));
    }
  } else {
    return false;
  }
  return Relation.SetRecordField(nullptr, FieldNo, 0, ansi, QlnRelation::gfText);
}

}  // namespace

// --- Column values

int16_t TQlnStatement::Evaluate(const std::u16string& Text, std::string& Code, QlnVariant::TQlnVariant& Result) {
  QlnServices::TQlnServices& services = *session_->Services;
  if (Code.empty()) {
    TQlnRltnIdxSet tables = 0;
    const int16_t hdl = session_->CalcRltnHdl(session_->GetPrimaryRelation());
    if (services.Coder->Transform(hdl, Code, tables, Text) != 0) {
      Code.clear();
      return QlnCode::InvalidQuery;
    }
  }
  int32_t pos = 1;
  uint16_t h = 0;
  return services.Solver->CalcExpression(Code, pos, 3, {}, Result, h) > 0 ? QlnCode::InvalidQuery : int16_t{0};
}

int16_t TQlnStatement::NumberFromText(TQlnRelation& Relation, uint16_t FieldNo, const std::string& Column,
                                      const TQlnSqlExpression& Value, std::string& Code, bool Store, bool& Stored) {
  Stored = false;
  const QlnDataFile::TColumnDefinition& d = Relation.DataFile->Column(Relation.GetFieldIndex(FieldNo));
  if (!IsNumberType(d.DataType)) return 0;
  const bool wide = d.DataType == QlnDataFile::ctInt64;
  std::string text;
  if (int64_t whole = 0; wide && Value.GetIntegerValue(whole)) {
    // A whole number goes to the column as it is: the expression
    // language's assignment would take it through a double.
    text = std::to_string(whole);
  } else {
    QlnVariant::TQlnVariant value;
    if (const int16_t e = Evaluate(Value, Code, value); e != 0) return e;
    if (value.DataType == 1 || value.DataType == 18) {
      text = rtl::WideToAnsi(value.StrValue);
    } else {
      return 0;
    }
  }
  if (text.empty()) return 0;  // no value: the assignment stores it
  uint8_t scratch[16] = {};      // a number's bytes and its null flag
  const bool read = Store ? Relation.SetRecordField(nullptr, FieldNo, 0, text.c_str(), QlnRelation::gfText)
                          : Relation.WriteField(scratch, FieldNo, 0, text.c_str(), QlnRelation::gfText);
  if (read) {
    Stored = Store;
    return 0;
  }
  session_->Services->SetLastError(QlnErr::TypeMismatch, Column + " = " + rtl::WideToAnsi(Value.GetSqlExpression()));
  return QlnCode::InvalidQuery;
}

int16_t TQlnStatement::ChainValue(const TQlnSqlExpression& Value, std::optional<std::u16string>& Text) {
  Text.reset();
  // A literal or a parameter's value is the text itself (a parameter's may
  // be a blob's bytes); NULL is no text. A negative number is computed.
  if (const QlnSqlExpression::TSqlFactor* f = Value.SingleFactor(); f != nullptr && f->HasValue) {
    if (f->IsNullValue()) return 0;
    if (f->Sign != QlnSqlExpression::sfsMinus) {
      Text = f->Text;
      return 0;
    }
  }
  QlnVariant::TQlnVariant value;
  std::string code;
  if (const int16_t e = Evaluate(Value, code, value); e != 0) return e;
  switch (value.DataType) {
    case -1: case 0: return 0;
    case 1: case 18: Text = value.StrValue; return 0;
    case 3: case 16: case 20: Text = rtl::AnsiToWide(QlnVariant::QlnVariantGetLongStringValue(value)); return 0;
    default:
      // Another memo, blob or an object: no text to store.
      session_->Services->SetLastError(QlnErr::TypeMismatch, rtl::WideToAnsi(Value.GetSqlExpression()));
      return QlnCode::CannotWriteRecord;
  }
}

int16_t TQlnStatement::PrepareAssignments(const std::vector<std::string>& Columns,
                                          const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                                          std::vector<TAssignment>& Assignments) {
  Assignments.clear();
  TQlnRelation* r = session_->PrimaryRelation();
  if (r == nullptr) return QlnCode::CannotOpenTable;
  const TQlnRltnIdx primary = session_->GetPrimaryRelation();
  for (size_t i = 0; i < Columns.size(); ++i) {
    TAssignment& a = Assignments.emplace_back();
    a.Index = i;
    const auto failAtTurn = [&](int16_t Code, int16_t EngineError) {
      a.Failure = Code;
      a.FailError = EngineError;
      a.FailText = Columns[i];
    };
    // More columns than values: the first column without one is unknown.
    TQlnRltnIdx idx = 0;
    int16_t fieldNo = 0;
    if (i >= Values.size() ||
        !session_->FindField(Columns[i], QlnServices::MakeRltnIdxSetFromIdx(primary), idx, fieldNo) || fieldNo <= 0) {
      failAtTurn(QlnCode::UnknownColumn, QlnErr::UnknownIdentifier);
      break;
    }
    a.FieldNo = static_cast<uint16_t>(fieldNo);
    a.Column = r->GetFieldIndex(a.FieldNo);
    QlnTypes::TQlnFieldSpec spec;
    r->GetFieldSpec(a.FieldNo, spec);
    a.DataType = spec.DataType;
    if (a.DataType == QlnDataFile::ctAutoInc) {
      failAtTurn(QlnCode::CannotWriteRecord, QlnErr::NoAutoIncModify);
      break;
    }
    TQlnSqlExpression& value = *Values[i];
    value.ForEachFactor([&a](QlnSqlExpression::TSqlFactor& f) { a.HasParams = a.HasParams || f.GetIsParam(); });
    a.NumberColumn = IsNumberType(r->DataFile->Column(a.Column).DataType);
    a.TextCheck = a.NumberColumn && !(value.GetIsLiteral() && QlnSqlExpression::IsNumberText(value.GetLiteralValue()));
    PrepareNative(*r, value, a);
  }
  return 0;
}

void TQlnStatement::PrepareNative(TQlnRelation& Relation, const TQlnSqlExpression& Value, TAssignment& Assignment) {
  switch (Relation.DataFile->Column(Assignment.Column).DataType) {
    case QlnDataFile::ctFloat: case QlnDataFile::ctInteger: case QlnDataFile::ctSmallInt: case QlnDataFile::ctByte:
      break;
    default:
      // A 64-bit integer takes its numbers by its own conversion.
      return;
  }
  const auto isNumber = [](const QlnSqlExpression::TSqlTerm& term) {
    return term.Rest.empty() && term.First->HasValue && !term.First->IsNullValue() &&
           term.First->ColumnType == QlnDataFile::ctFloat;
  };
  const QlnSqlExpression::TSqlTerm* literal = nullptr;
  TAssignment::TNative kind = TAssignment::ntNone;
  if (Value.Rest.empty() && isNumber(*Value.First)) {
    literal = Value.First.get();
    kind = TAssignment::ntConstant;
  } else if (Value.Rest.size() == 1 && Value.First->Rest.empty() && Value.First->First->GetIsColumnName() &&
             Value.First->First->ColumnName.find('.') == std::string::npos && isNumber(*Value.Rest[0].Term) &&
             Relation.FindField(Value.First->First->ColumnName) == Assignment.FieldNo) {
    literal = Value.Rest[0].Term.get();
    kind = TAssignment::ntOffset;
  } else {
    return;
  }
  QlnVariant::TQlnVariant number;
  std::string code;
  if (Evaluate(literal->GetQlnExpression(), code, number) != 0 || number.DataType != 3 ||
      !std::isfinite(number.AsDouble()))
    return;
  Assignment.Native = kind;
  Assignment.Minus = kind == TAssignment::ntOffset && Value.Rest[0].Minus;
  Assignment.Number = number.AsDouble();
  const QlnDataFile::TQlnDataFile& file = *Relation.DataFile;
  Assignment.DoubleOffset =
      QlnDataFile::PlainDoubleOffset(Assignment.Column, file.ColumnArray(), file.Level, Assignment.DoubleNullFlag);
}

bool TQlnStatement::NativeValue(TQlnRelation& Relation, const TAssignment& Assignment, double& Value) {
  if (Assignment.Native == TAssignment::ntConstant) {
    Value = Assignment.Number;
    return true;
  }
  if (Assignment.Native != TAssignment::ntOffset) return false;
  const QlnDataFile::TQlnDataFile& file = *Relation.DataFile;
  double x = 0;
  if (Assignment.DoubleOffset >= 0) {
    if (!QlnDataFile::ReadPlainDouble(file.RecBuffer.data(), Assignment.DoubleOffset, Assignment.DoubleNullFlag, x))
      return false;
  } else if (!QlnDataFile::GetNumberData(Assignment.Column, file.RecBuffer.data(), file.ColumnArray(), file.Level,
                                         x) ||
             QlnDataFile::UnDef) {
    return false;
  }
  Value = Assignment.Minus ? x - Assignment.Number : x + Assignment.Number;
  return std::isfinite(Value);
}

int16_t TQlnStatement::CheckAssignments(const std::vector<std::string>& Columns,
                                        const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                                        std::vector<TAssignment>& Assignments) {
  TQlnRelation* r = session_->PrimaryRelation();
  if (r == nullptr) return QlnCode::CannotOpenTable;
  for (TAssignment& a : Assignments) {
    if (a.Failure != 0 || !a.TextCheck) continue;
    // A native value is a number.
    if (double number = 0; NativeValue(*r, a, number)) continue;
    bool stored = false;
    if (const int16_t e = NumberFromText(*r, a.FieldNo, Columns[a.Index], *Values[a.Index], a.ValueCode, false, stored);
        e != 0)
      return e;
  }
  return 0;
}

int16_t TQlnStatement::RunAssignments(const std::vector<std::string>& Columns,
                                      const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values,
                                      std::vector<TAssignment>& Assignments) {
  TQlnRelation* r = session_->PrimaryRelation();
  if (r == nullptr) return QlnCode::CannotOpenTable;
  QlnServices::TQlnServices& services = *session_->Services;
  for (TAssignment& a : Assignments) {
    if (a.Failure != 0) {
      services.SetLastError(a.FailError, a.FailText);
      return a.Failure;
    }
    if (double number = 0; NativeValue(*r, a, number)) {
      // Stored as a value: the column's null flag is cleared.
      QlnDataFile::TQlnDataFile& file = *r->DataFile;
      if (a.DoubleOffset >= 0) {
        QlnDataFile::WritePlainDouble(file.RecBuffer.data(), a.DoubleOffset, a.DoubleNullFlag, number, false);
      } else {
        QlnDataFile::PutNumberData(a.Column, file.RecBuffer.data(), file.ColumnArray(), number, false, file.Level);
      }
      continue;
    }
    TQlnSqlExpression& value = *Values[a.Index];
    if (IsChainType(a.DataType)) {
      std::optional<std::u16string> text;
      if (const int16_t e = ChainValue(value, text); e != 0) return e;
      int16_t e = 0;
      if (a.DataType == QlnDataFile::ctMemo)
        e = r->WriteMemoString(nullptr, a.FieldNo, rtl::WideToAnsi(text.value_or(u"")));
      else if (a.DataType == QlnDataFile::ctBlob)  // a value's text follows one zero character
        e = r->WriteBlobDataWide(nullptr, a.FieldNo, text ? std::u16string(1, u'\0') + *text : std::u16string());
      else
        e = r->WriteBlobDataWide(nullptr, a.FieldNo, text.value_or(u""));
      if (e != 0) return QlnCode::CannotWriteRecord;
      continue;
    }
    // A value that is one parameter goes into the column as it is where
    // the column's conversion stores what the code would, else into the
    // assignment's code in place.
    if (const QlnSqlExpression::TSqlFactor* param = a.HasParams ? value.SingleFactor() : nullptr;
        param != nullptr && param->GetIsParam() && param->HasValue && !param->IsNullValue() &&
        param->Sign == QlnSqlExpression::sfsNone && StoreParameter(*r, a.FieldNo, a.DataType, *param))
      continue;
    if (QlnSqlExpression::TSqlFactor* param = a.HasParams ? value.SingleFactor() : nullptr;
        a.Code.empty() && param != nullptr && param->GetIsParam() && param->HasValue && !param->IsNullValue() &&
        param->Sign == QlnSqlExpression::sfsNone && BoundAssignment(a, value, *param, a.Code))
      a.NumberValue = static_cast<uint8_t>(a.Code[a.Before.size()]) != QlnToken::tkString;
    // A text for a number column, and an integer literal for a 64-bit
    // one, go in by the column's own conversion; the assignment stores the
    // rest (a number that is no text among them).
    if (a.NumberColumn && !(a.NumberValue && a.DataType != QlnDataFile::ctInt64)) {
      bool stored = false;
      if (const int16_t e = NumberFromText(*r, a.FieldNo, Columns[a.Index], value, a.ValueCode, true, stored); e != 0)
        return e;
      if (stored) continue;
    }
    if (a.Code.empty()) {
      const std::u16string assignment =
          u"$" + rtl::AnsiToWide(std::to_string(a.FieldNo)) + u":= " + value.GetQlnExpression();
      TQlnRltnIdxSet tables = 0;
      if (services.Coder->Transform(session_->CalcRltnHdl(session_->GetPrimaryRelation()), a.Code, tables,
                                    assignment) != 0) {
        a.Code.clear();
        return QlnCode::InvalidQuery;
      }
    }
    int32_t pos = 1;
    QlnVariant::TOldValueBuffer result;
    uint16_t type = 0;
    if (services.Solver->Berechne(a.Code, pos, 3, result, type) > 0) return QlnCode::InvalidQuery;
  }
  return 0;
}

bool TQlnStatement::BoundAssignment(TAssignment& a, TQlnSqlExpression& Value, QlnSqlExpression::TSqlFactor& Param,
                                    std::string& Code) {
  const TQlnRltnIdx idx = session_->GetPrimaryRelation();
  std::string literal;
  if (!LiteralCode(idx, Param, literal)) return false;
  const std::u16string target = u"$" + rtl::AnsiToWide(std::to_string(a.FieldNo)) + u":= ";
  if (a.BoundType != Param.ColumnType) {
    a.BoundType = Param.ColumnType;
    a.Bound = false;
    // The assignment with the value marked at two lengths, and with the
    // value itself.
    std::string code[3];
    bool made = true;
    for (int variant = 0; variant < 3 && made; ++variant) {
      Param.Mark = variant < 2 ? QlnSqlExpression::QuoteText(MarkValue(0, variant)) : std::u16string();
      Param.MarkWrites = 0;
      made = Transform(idx, target + Value.GetQlnExpression(), code[variant]) == 0 &&
             Param.MarkWrites == (variant < 2 ? 1u : 0u);
    }
    Param.Mark.clear();
    const std::string mark = MarkCode(0, 0);
    const size_t at = made ? code[0].find(mark) : std::string::npos;
    if (at == std::string::npos || code[0].find(mark, at + 1) != std::string::npos) return false;
    a.Before = code[0].substr(0, at);
    a.After = code[0].substr(at + mark.size());
    a.Bound = a.Before + MarkCode(0, 1) + a.After == code[1] && a.Before + literal + a.After == code[2];
  }
  if (!a.Bound) return false;
  Code = a.Before + literal + a.After;
  return true;
}

int16_t TQlnStatement::AssignColumnValues(int16_t SessionHandle, const std::vector<std::string>& Columns,
                                          const std::vector<std::unique_ptr<TQlnSqlExpression>>& Values) {
  if (SessionHandle != session_->GetHandle()) return QlnCode::CannotOpenTable;
  std::vector<TAssignment> assignments;
  if (const int16_t e = PrepareAssignments(Columns, Values, assignments); e != 0) return e;
  return RunAssignments(Columns, Values, assignments);
}

// --- INSERT

bool TQlnStatement::InsertKept(const TInsertPreparation& Kept) const {
  if (Kept.RltnIdx == 0 || !session_->IsValidRltnIdx(Kept.RltnIdx)) return false;
  const QlnDataFile::TQlnDataFile& f = *session_->GetRelation(Kept.RltnIdx)->DataFile;
  return Kept.Generation == session_->SlotGeneration(Kept.RltnIdx) && Kept.RecordSize == f.RecordSize &&
         Kept.ColumnCount == f.ColumnCount;
}

int16_t TQlnStatement::ExecuteInsertCommand(QlnSqlCommand::TQlnSqlInsertCommand& Insert,
                                            TQlnQueryExecutionPlan* Plan) {
  // Executed again, an INSERT of values finds its table in the slot where
  // it found it before, while that holds: no look-up by name.
  const auto earlier = Insert.SourceQuery == nullptr ? inserts_.find(&Insert) : inserts_.end();
  const bool same = earlier != inserts_.end() && InsertKept(earlier->second);
  const TQlnRltnIdx idx = same ? earlier->second.RltnIdx : FindTable(Insert.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  TQlnRelation& r = *session_->GetRelation(idx);
  if (const int16_t e = CheckRight(*session_, r, QlnCursor::PermInsert); e != 0) return e;
  QlnServices::TQlnServices& services = *session_->Services;
  const uint16_t fieldCount = r.GetFieldCount();

  if (Insert.SourceQuery != nullptr) {
    rtl::Assert(Plan != nullptr, "QlnStatement", "An INSERT ... SELECT without plan");
    std::unique_ptr<TQlnCursor> source;
    if (const int16_t e = RunSelect(*Insert.SourceQuery, *Plan, tctStatic, false, source); e != 0) return e;
    const int32_t n = source->GetCountFields();
    // Source column i fills the i-th column of the INSERT's list (of the
    // table without one).
    std::vector<uint16_t> targets;
    if (Insert.Columns.empty()) {
      for (int32_t i = 1; i <= std::min<int32_t>(n, fieldCount); ++i) targets.push_back(static_cast<uint16_t>(i));
    } else {
      if (static_cast<int32_t>(Insert.Columns.size()) != n) {
        services.SetLastError(QlnErr::ValueListTooLong, Insert.TableName);
        return QlnCode::InvalidQuery;
      }
      for (const std::string& column : Insert.Columns) {
        TQlnRltnIdx found = 0;
        int16_t fieldNo = 0;
        if (!session_->FindField(column, QlnServices::MakeRltnIdxSetFromIdx(idx), found, fieldNo) || fieldNo <= 0) {
          services.SetLastError(QlnErr::UnknownIdentifier, column);
          return QlnCode::UnknownColumn;
        }
        targets.push_back(static_cast<uint16_t>(fieldNo));
      }
    }
    std::vector<int16_t> map(fieldCount, 0);
    for (size_t i = 0; i < targets.size(); ++i) {
      QlnTypes::TQlnFieldSpec target, from;
      r.GetFieldSpec(targets[i], target);
      QlnResult::Discard(source->GetFieldSpec(static_cast<int32_t>(i + 1), from), "every column 1..count of a live cursor has one");
      // The move carries memos and blobs only from columns of their kind:
      // anything else would arrive as nothing.
      if (IsChainType(target.DataType) && target.DataType != from.DataType) {
        services.SetLastError(QlnErr::TypeMismatch, target.Name);
        return QlnCode::CannotWriteRecord;
      }
      map[targets[i] - 1u] = static_cast<int16_t>(i + 1);
    }
    const QlnEng::TPrimaryScope primary(*session_, idx);
    const int32_t moved = QlnBatchMove::QlnBatchMoveFromDataSet(*source, "", map, QlnBatchMove::ModeAppend, false, {});
    if (moved < 0) return static_cast<int16_t>(moved);
    rowsAffected_ += moved;
    return 0;
  }

  const QlnEng::TPrimaryScope primary(*session_, idx);
  const QlnSolver::ActionScope actions(QlnEng::SolverOf(*session_), true);
  // The columns and assignments of an earlier run, while the table is the
  // same; the codes that hold a parameter's value are made anew.
  TInsertPreparation& kept = same ? earlier->second : inserts_[&Insert];
  if (!same) {
    kept = TInsertPreparation();
    kept.Columns = Insert.Columns;
    if (kept.Columns.empty())
      for (uint16_t f = 1; f <= fieldCount && kept.Columns.size() < Insert.Values.size(); ++f) {
        QlnTypes::TQlnFieldSpec spec;
        r.GetFieldSpec(f, spec);
        kept.Columns.emplace_back(spec.Name);
      }
    if (const int16_t e = PrepareAssignments(kept.Columns, Insert.Values, kept.Assignments); e != 0) {
      inserts_.erase(&Insert);
      return e;
    }
    // A parameter's value of this run is no constant of the next.
    for (TAssignment& a : kept.Assignments)
      if (a.HasParams) a.Native = TAssignment::ntNone;
    kept.RltnIdx = idx;
    kept.Generation = session_->SlotGeneration(idx);
    kept.RecordSize = r.DataFile->RecordSize;
    kept.ColumnCount = r.DataFile->ColumnCount;
  } else {
    for (TAssignment& a : kept.Assignments)
      if (a.HasParams) {
        a.Code.clear();
        a.ValueCode.clear();
        a.NumberValue = false;
      }
  }
  r.DataFile->NewDat();
  if (const int16_t e = r.SetAutoNum(); e != 0) return QlnCode::CannotWriteRecord;
  int16_t result = RunAssignments(kept.Columns, Insert.Values, kept.Assignments);
  // Calculated columns read the record as it is stored: every value in.
  if (result == 0 && r.BerechneFormeln(nullptr, false) != 0) result = QlnCode::InvalidQuery;
  // Inside the caller's write access (a held table lock) the record count
  // and the keys go out once, when that access ends, as a cursor's appends
  // do; on its own the record is flushed at once.
  const bool outer = r.InWriteAccess();
  if (result == 0 && r.AppendRec(!outer, 0) != 0) result = QlnCode::InvalidQuery;
  if (result == 0 && outer) r.NotifyChange(0);
  if (result != 0) {
    r.FreeNewChains();  // the memos and blobs written for the record go with it
    r.DecAutoNum();
    return result;
  }
  ++rowsAffected_;
  return 0;
}

// --- UPDATE

int16_t TQlnStatement::ExecuteUpdateCommand(QlnSqlCommand::TQlnSqlUpdateCommand& Update) {
  const TQlnRltnIdx idx = FindTable(Update.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  TQlnRelation& r = *session_->GetRelation(idx);
  if (const int16_t e = CheckRight(*session_, r, QlnCursor::PermChange); e != 0) return e;
  const std::u16string where = Update.Where != nullptr ? Update.Where->GetQlnExpression() : std::u16string();
  std::string code;
  if (CompileCondition(idx, where, code) != 0) return QlnCode::InvalidExpression;
  // Inside the caller's write access (a held table lock) the count and the
  // indexes go out once, when that access ends.
  const bool outer = r.InWriteAccess();
  if (r.WaitWrite() != 0) return QlnCode::NotNow;
  // On its own the statement changes every record it selects or none: a
  // failure half-way (a duplicate key, a value, a record another session
  // edits, an exception) puts back the records changed before it when the
  // access ends, from the access's journal, indexes and all. Inside the
  // caller's write access or transaction the changes before a failure
  // stay, for the caller to keep or roll back.
  if (!outer) r.GroupDeletions();
  const auto undo = [&] {
    if (!outer) QlnResult::Discard(r.UndoGroupedDeletions(), "a transaction or a view keeps what was changed");
  };
  // The access ends however the change ends (an allocation may fail in its
  // middle): one left standing would keep every other session out.
  bool ended = false;
  const rtl::TScopeExit endWrite([&] {
    if (ended) return;
    undo();
    QlnResult::Discard(r.EndWrite(), QlnResult::EarlierFailure);
  });

  // The records to change are known before the first changes: a change
  // never brings a record back into the walk, however it moves its keys.
  // A condition with a native test is tested as each candidate is read for
  // its change, which reads each record once.
  std::vector<int32_t> records;
  std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> test;
  {
    QlnBrowser::TQlnBrowser finder(0, session_, idx);
    if (finder.Open() < 0) return QlnCode::InvalidQuery;
    if (where.empty()) {
      for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) records.push_back(n);
    } else if (finder.SelectRecords(where, SelectMode(*session_->Services), records, &test) < 0) {
      return QlnCode::InvalidExpression;
    }
    finder.Close();
  }

  int16_t result = 0;
  int32_t changed = 0;
  {
    const QlnEng::TPrimaryScope primary(*session_, idx);
    const QlnSolver::ActionScope actions(QlnEng::SolverOf(*session_), true);
    const int16_t rltnHdl = session_->CalcRltnHdl(idx);
    // Reads record recNo into the record buffer: whether it is there and
    // passes the condition.
    const auto readSelected = [&](int32_t recNo) {
      r.DataFile->CurRecNo = recNo;
      if (r.ReadRec(recNo) != 0) return false;  // gone meanwhile
      if (test == nullptr) return true;
      uint16_t h = 0;
      return test->Passes(h);
    };
    std::vector<TAssignment> assignments;
    result = PrepareAssignments(Update.Columns, Update.Values, assignments);
    // A literal or native value changes no byte but its column's and
    // computes nothing that could change another record.
    const bool plainValues =
        result == 0 && std::all_of(assignments.begin(), assignments.end(), [&](const TAssignment& a) {
          return a.Failure == 0 && !IsChainType(a.DataType) &&
                 (a.Native != TAssignment::ntNone || Update.Values[a.Index]->GetIsLiteral());
        });
    // Every value that may be a text for a number column is checked against
    // every record before the first record changes: a value that the column
    // cannot take stops the UPDATE with nothing written. With plain values
    // the records it read serve the changes (up to KeptRecordBytes of
    // them): under the statement's write access only its own changes touch
    // the table, each record once.
    const size_t size = r.DataFile->RecordSize;
    std::vector<uint8_t> kept;
    if (result == 0 && std::any_of(assignments.begin(), assignments.end(),
                                   [](const TAssignment& a) { return a.TextCheck && a.Failure == 0; })) {
      const bool keep = plainValues && records.size() <= KeptRecordBytes / std::max<size_t>(size, 1);
      if (keep) kept.reserve(records.size() * size);
      size_t selected = 0;
      for (const int32_t recNo : records) {
        if (!readSelected(recNo)) continue;
        records[selected++] = recNo;
        if (keep) kept.insert(kept.end(), r.DataFile->RecBuffer.begin(), r.DataFile->RecBuffer.begin() + size);
        if (result = CheckAssignments(Update.Columns, Update.Values, assignments); result != 0) break;
      }
      records.resize(selected);
      test.reset();  // the records left are the selected ones
    }
    if (result != 0) records.clear();
    // Whether a key reads one of the columns plain values change is known
    // once for all records.
    bool keysKept = false;
    if (plainValues) {
      std::vector<uint16_t> columns;
      for (const TAssignment& a : assignments) columns.push_back(a.Column);
      keysKept = !r.KeysMayChange(columns);
    }
    std::vector<uint8_t> old;
    for (size_t i = 0; i < records.size(); ++i) {
      const int32_t recNo = records[i];
      const uint8_t* before = nullptr;
      if (!kept.empty()) {
        before = kept.data() + i * size;
        r.DataFile->CurRecNo = recNo;
        std::memcpy(r.DataFile->RecBuffer.data(), before, size);
      } else if (readSelected(recNo)) {
        old = r.DataFile->RecBuffer;
        before = old.data();
      } else {
        continue;
      }
      // A record another session edits stays as it is. The statement takes
      // no edit mark of its own: its write access keeps every other writer
      // out, and a session that marks the record meanwhile reads it only
      // after the access.
      if (QlnEng::DoCheckLocalEdit(0, rltnHdl, recNo) || r.TestEditLock() != 0) {
        result = QlnCode::NotNow;
        break;
      }
      result = RunAssignments(Update.Columns, Update.Values, assignments);
      if (result == 0) {
        bool keysChanged = false;
        // Inside the statement's write access: the indexes, the count and
        // the cursors are seen to once, at its end.
        if (r.ReplaceRecord(before, keysChanged, true, false, false, 0, keysKept) != 0)
          result = QlnCode::CannotWriteRecord;
        else
          ++changed;
      }
      if (result != 0) break;
    }
    if (!outer && r.FlushChecked(true) != 0 && result == 0) result = QlnCode::CannotWriteRecord;
    if (result != 0) undo();
  }
  // An access that could not be committed (the container undid it, say)
  // changed nothing.
  ended = true;
  if (r.EndWrite() != 0 && result == 0) result = QlnCode::CannotWriteRecord;
  QlnCursor::DoSetDirtyBrowsers(session_->GetHandle(), idx, 0);
  if (result == 0) rowsAffected_ += changed;
  return result;
}

// --- DELETE

int16_t TQlnStatement::ExecuteDeleteCommand(QlnSqlCommand::TQlnSqlDeleteCommand& Delete) {
  const TQlnRltnIdx idx = FindTable(Delete.TableName);
  if (idx == 0) return QlnCode::CannotOpenTable;
  TQlnRelation& r = *session_->GetRelation(idx);
  if (Delete.Where == nullptr) {
    if (const int16_t e = CheckRight(*session_, r, QlnCursor::PermDelete); e != 0) return e;
    const int32_t count = std::max(r.DataFile->RecCount, 0);
    if (const int16_t e = r.ClearDat(); e != 0) {
      session_->Services->SetLastError(QlnResult::ErrorNumber(e), r.DataFile->GetFileName());
      return QlnCode::SqlExecute;
    }
    rowsAffected_ += count;
    return 0;
  }
  QlnBrowser::TQlnBrowser browser(0, session_, idx);
  if (const int16_t e = browser.Open(); e < 0) return e;
  std::vector<int32_t> records;
  const int32_t selected =
      browser.SelectRecords(Delete.Where->GetQlnExpression(), SelectMode(*session_->Services), records, nullptr);
  if (selected < 0) return static_cast<int16_t>(selected);
  if (selected == 0) return 0;
  // The highest record number goes first: each deletion moves the table's
  // last record into its hole, which is then never a record still to go,
  // so no record moves only to be deleted later, and the records at the
  // table's end go without any move.
  QlnMarks::DeleteMarks(browser.FilterMarks);
  for (auto n = records.rbegin(); n != records.rend(); ++n)
    if (QlnMarks::SetMark(browser.FilterMarks, *n) != 0) return QlnCode::InvalidQuery;
  // Registered, the cursor's marks follow the records that deletions move.
  if (browser.RegisterHandle() == 0) return QlnCode::OutOfMemory;
  const int16_t result = browser.DeleteMarkedRecords({}, 0);
  browser.UnregisterHandle();
  browser.Close();
  if (result < 0) return result;
  rowsAffected_ += static_cast<int32_t>(records.size());
  return 0;
}

}  // namespace QlnStatement
