// Field definitions and the engine's column descriptions: the definitions
// read from a table's columns and the column description of a definition.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSetErrors.h"
#include "QlnDataSetFieldDefs.h"
#include "QlnEngineCalls.h"

namespace QlnDataSet {

namespace {

// Copies text into a zero-terminated array of the engine's record, cut to
// the array's capacity.
template <size_t N>
void CopyText(char (&target)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// The text of a zero-terminated array that may lack its zero.
template <size_t N>
std::string TextOf(const char (&source)[N]) {
  return std::string(source, strnlen(source, N));
}

}  // namespace

void GetFieldSpec(const TQlnFieldDef& def, TQlnFieldSpec& spec) {
  TQlnFieldSpec made{};
  made.FieldNo = def.SourceColumn();
  CopyText(made.Name, def.Name());
  const int16_t type = GetEngDataTypeFromQlnDataType(def.DataTypeQln());
  made.DataType = static_cast<uint16_t>(type);
  if (!def.Expression().empty()) {
    made.Flags |= 1;
    CopyText(made.Expression, def.Expression());
  }
  constexpr uint8_t Nullable = 8;
  switch (type) {
    case QLN_FT_STRING:
    case QLN_FT_WIDESTRING:
      made.Size = def.Size();
      break;
    case QLN_FT_FLOAT:
      made.Size = def.Precision();
      if (!def.Required()) made.Flags |= Nullable;
      break;
    case QLN_FT_SMALLINT:
    case QLN_FT_BYTE:
    case QLN_FT_BOOLEAN:
    case QLN_FT_TIME:
    case QLN_FT_INTEGER:
    case QLN_FT_DATETIME:
    case QLN_FT_INT64:
    case QLN_FT_GUID:
      if (!def.Required()) made.Flags |= Nullable;
      break;
    case QLN_FT_DATE:
    case QLN_FT_MEMO:
    case QLN_FT_BLOB:
    case QLN_FT_WIDEMEMO:
      break;
    case QLN_FT_ENUM:
      if (def.Specification().empty()) data::DatabaseError(QlnConsts::SNoEnumValues);
      CopyText(made.Specification, def.Specification());
      break;
    case QLN_FT_AUTOINC:
      if (def.Specification().empty()) data::DatabaseError(QlnConsts::SNoAutoIncFormat);
      CopyText(made.Specification, TransformIndexSpec(def.Specification()));
      made.Size = 1;
      // For an auto-increment the flag marks a unique record id.
      if (def.Required()) made.Flags |= Nullable;
      break;
    case QLN_FT_LINK:
    case QLN_FT_RELATION:
      if (def.Specification().empty()) data::DatabaseError(QlnConsts::SNoLinkedTable);
      CopyText(made.Specification, def.Specification());
      break;
    default:
      data::DatabaseErrorFmt(QlnConsts::SDataTypeNotAvailable, {def.Name()});
  }
  spec = made;
}

namespace {

using TReadColumn = TQlnFieldDefs::TReadColumn;

TReadColumn ReadColumn(const TQlnFieldSpec& spec) {
  TReadColumn column;
  column.Name = TextOf(spec.Name);
  column.Type = GetQlnDataTypeFromEngDataType(static_cast<int16_t>(spec.DataType));
  column.Calculated = (spec.Flags & 1) != 0;
  bool required = (spec.Flags & 8) == 0;
  switch (column.Type) {
    case TQlnDataType::dtString:
    case TQlnDataType::dtWideString:
      column.Size = spec.Size;
      required = false;
      break;
    case TQlnDataType::dtFloat:
      column.Precision = spec.Size;
      break;
    case TQlnDataType::dtDate:
    case TQlnDataType::dtMemo:
    case TQlnDataType::dtBlob:
    case TQlnDataType::dtDateTime:
    case TQlnDataType::dtWideMemo:
      required = false;
      break;
    case TQlnDataType::dtEnum:
      column.Specification = TextOf(spec.Specification);
      column.Size = 20;
      required = false;
      break;
    case TQlnDataType::dtAutoInc:
      column.Specification = TextOf(spec.Specification);
      column.Attributes = data::faReadonly;
      required = false;
      break;
    case TQlnDataType::dtLink:
    case TQlnDataType::dtRelation:
      column.Size = 255;
      column.Specification = TextOf(spec.Specification);
      required = false;
      break;
    case TQlnDataType::dtGuid:
      column.Size = 38;
      break;
    default:
      break;
  }
  if (required) column.Attributes |= data::faRequired;
  if (column.Calculated) {
    column.Expression = TextOf(spec.Expression);
    column.Attributes |= data::faReadonly;
  }
  return column;
}

// Whether def is what reading column fieldNo makes of it: the same name
// (also its case), types, numbers, size, precision, attributes, expression
// and specification.
bool Holds(TQlnFieldDef& def, const TReadColumn& column, int16_t fieldNo) {
  // The base is looked up once; its plain values are read from it.
  const data::TFieldDef* base = def.FindBase();
  return base != nullptr && base->Name() == column.Name && def.DataTypeQln() == column.Type &&
         base->DataType() == GetFieldTypeFromQlnDataType(column.Type) && base->FieldNo() == fieldNo &&
         def.SourceColumn() == fieldNo && base->InternalCalcField() == column.Calculated &&
         base->Size() == column.Size && base->Precision() == column.Precision &&
         base->Attributes() == column.Attributes && def.Expression() == column.Expression &&
         def.Specification() == column.Specification;
}

void AddColumn(TQlnFieldDefs& defs, const TReadColumn& column, int16_t fieldNo) {
  TQlnFieldDef* def = defs.Add(column.Name, column.Type, column.Size, false);
  def->SetFieldNo(fieldNo);
  def->SetSourceColumn(fieldNo);
  def->SetInternalCalcField(column.Calculated);
  def->SetPrecision(column.Precision);
  def->SetAttributes(column.Attributes);
  def->SetSpecification(column.Specification);
  def->SetExpression(column.Expression);
}

}  // namespace

bool ReadFieldDefs(int16_t tableHandle, TQlnFieldDefs& defs) {
  const QlnEngineCalls::TQlnEngineCalls& engine = QlnEngineCalls::Engine();
  // Columns of the stamp read last are described as they were then.
  TQlnFieldDefs::TReadSpecs& read = defs.ReadSpecs();
  uint64_t stamp = 0;
  if (engine.QlnTableGetColumnStamp(tableHandle, &stamp) != 0) stamp = 0;
  if (stamp == 0 || stamp != read.Stamp) {
    read = {};
    const int16_t count = engine.QlnTableGetNumFields(tableHandle);
    if (count < 0)
      QlnDatabaseError(engine.GetSessHdlFromTableHdl(tableHandle), QlnConsts::SReadingFieldDefs, count);
    std::vector<TReadColumn> columns;
    columns.reserve(static_cast<size_t>(count));
    for (int16_t i = 1; i <= count; ++i) {
      TQlnFieldSpec spec{};
      const int16_t result = engine.QlnTableGetFieldSpec(tableHandle, i, &spec);
      if (result < 0)
        QlnDatabaseError(engine.GetSessHdlFromTableHdl(tableHandle), QlnConsts::SReadingFieldDefs, result);
      columns.push_back(ReadColumn(spec));
    }
    read = {stamp, std::move(columns)};
  }
  const std::vector<TReadColumn>& columns = read.Columns;
  const auto count = static_cast<int16_t>(columns.size());
  // Definitions that already say what the columns say (a dataset opened
  // again on the same columns) are kept as they are.
  bool same = defs.Count() == count;
  for (int16_t i = 1; same && i <= count; ++i) same = Holds(*defs.Items(i - 1), columns[static_cast<size_t>(i - 1)], i);
  if (same) return true;
  defs.Clear();
  for (int16_t i = 1; i <= count; ++i) AddColumn(defs, columns[static_cast<size_t>(i - 1)], i);
  return false;
}

}  // namespace QlnDataSet
