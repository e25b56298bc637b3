// Field definitions and the engine's column descriptions: the definitions
// read from a table's columns and the column description of a definition.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

void ReadFieldDefs(int16_t tableHandle, TQlnFieldDefs& defs) {
  const QlnEngineCalls::TQlnEngineCalls& engine = QlnEngineCalls::Engine();
  const int16_t count = engine.QlnTableGetNumFields(tableHandle);
  if (count < 0)
    QlnDatabaseError(engine.GetSessHdlFromTableHdl(tableHandle), QlnConsts::SReadingFieldDefs, count);
  defs.Clear();
  for (int16_t i = 1; i <= count; ++i) {
    TQlnFieldSpec spec{};
    const int16_t result = engine.QlnTableGetFieldSpec(tableHandle, i, &spec);
    if (result < 0) QlnDatabaseError(engine.GetSessHdlFromTableHdl(tableHandle), QlnConsts::SReadingFieldDefs, result);
    const TQlnDataType type = GetQlnDataTypeFromEngDataType(static_cast<int16_t>(spec.DataType));
    TQlnFieldDef* def = defs.Add(TextOf(spec.Name), type, 0, false);
    def->SetFieldNo(i);
    def->SetSourceColumn(i);
    const bool calculated = (spec.Flags & 1) != 0;
    def->SetInternalCalcField(calculated);
    def->SetRequired((spec.Flags & 8) == 0);
    switch (type) {
      case TQlnDataType::dtString:
      case TQlnDataType::dtWideString:
        def->SetSize(spec.Size);
        def->SetRequired(false);
        break;
      case TQlnDataType::dtFloat:
        def->SetPrecision(spec.Size);
        break;
      case TQlnDataType::dtDate:
      case TQlnDataType::dtMemo:
      case TQlnDataType::dtBlob:
      case TQlnDataType::dtDateTime:
      case TQlnDataType::dtWideMemo:
        def->SetRequired(false);
        break;
      case TQlnDataType::dtEnum:
        def->SetSpecification(TextOf(spec.Specification));
        def->SetSize(20);
        def->SetRequired(false);
        break;
      case TQlnDataType::dtAutoInc:
        def->SetSpecification(TextOf(spec.Specification));
        def->SetAttributes(data::faReadonly);
        def->SetRequired(false);
        break;
      case TQlnDataType::dtLink:
      case TQlnDataType::dtRelation:
        def->SetSize(255);
        def->SetSpecification(TextOf(spec.Specification));
        def->SetRequired(false);
        break;
      case TQlnDataType::dtGuid:
        def->SetSize(38);
        break;
      default:
        break;
    }
    if (calculated) {
      def->SetExpression(TextOf(spec.Expression));
      def->SetAttributes(def->Attributes() | data::faReadonly);
    }
  }
}

}  // namespace QlnDataSet
