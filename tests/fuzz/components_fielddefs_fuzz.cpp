// Fuzz target: the column descriptions a table hands the components, read
// into field definitions and written back as column descriptions. The input
// is a column count (first byte, 0..15) and the descriptions themselves
// (562 bytes each, as the engine interface lays them out; a short input is
// padded with zeros), which the engine call table serves in place of a
// table. For every input
// - reading the columns either completes or refuses with EDatabaseError (a
//   name given twice) or an internal error (an unknown column type);
// - after reading, every definition has the column's name (at most 40
//   characters), its number, and a data type that maps back to the
//   column's type code;
// - writing a definition back either refuses with EDatabaseError or gives
//   the same name and type code, and an auto-increment's specification
//   reads as an expression or a list of "$" (or "-$") fields;
// - the name rules answer 0, 1 or 2.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QlnDataSetFieldDefs.h"
#include "QlnEngineCalls.h"
#include "QlnProcs.h"
#include "platform/RtlExceptions.h"

namespace {

std::vector<TQlnFieldSpec> columns;

int16_t NumFields(int16_t) { return static_cast<int16_t>(columns.size()); }

int16_t FieldSpec(int16_t, int16_t fieldNo, TQlnFieldSpec* spec) {
  if (fieldNo < 1 || static_cast<size_t>(fieldNo) > columns.size()) return QLN_ERR_UNKNOWN_COLUMN;
  *spec = columns[static_cast<size_t>(fieldNo) - 1];
  return 0;
}

int16_t SessionOf(int16_t) { return 1; }

// Every comma-separated part is "$..." or "-$...".
bool DollarList(const std::string& text) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.rfind("$", 0) != 0 && item.rfind("-$", 0) != 0) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Input input(data, size);
  const size_t count = input.Byte() % 16;
  columns.assign(count, TQlnFieldSpec{});
  const size_t bytes = std::min(input.RestSize(), count * sizeof(TQlnFieldSpec));
  if (bytes > 0) std::memcpy(columns.data(), input.Rest(), bytes);

  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableGetNumFields = &NumFields;
  calls.QlnTableGetFieldSpec = &FieldSpec;
  calls.GetSessHdlFromTableHdl = &SessionOf;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);

  data::TFieldDefs base(nullptr);
  QlnDataSet::TQlnFieldDefs defs(nullptr, &base);
  try {
    QlnDataSet::ReadFieldDefs(1, defs);
  } catch (const data::EDatabaseError&) {
    return 0;
  } catch (const rtl::EAssertionFailed&) {
    return 0;
  }
  FUZZ_REQUIRE(defs.Count() == static_cast<int>(count), "a column was lost or added");
  for (int i = 0; i < defs.Count(); ++i) {
    const TQlnFieldSpec& column = columns[static_cast<size_t>(i)];
    QlnDataSet::TQlnFieldDef& def = *defs.Items(i);
    const std::string name(column.Name, strnlen(column.Name, sizeof column.Name));
    FUZZ_REQUIRE(def.Name() == name && def.Name().size() <= 40, "a column's name was changed");
    FUZZ_REQUIRE(def.FieldNo() == i + 1 && def.SourceColumn() == i + 1, "a column's number was changed");
    FUZZ_REQUIRE(QlnDataSet::GetEngDataTypeFromQlnDataType(def.DataTypeQln()) == column.DataType,
                 "a column's type does not map back");
    const int32_t valid = QlnProcs::IsValidQlnName(def.Name());
    FUZZ_REQUIRE(valid >= 0 && valid <= 2, "the name rules answered something else");
    TQlnFieldSpec back{};
    try {
      QlnDataSet::GetFieldSpec(def, back);
    } catch (const data::EDatabaseError&) {
      continue;
    }
    FUZZ_REQUIRE(std::string(back.Name) == name && back.DataType == column.DataType,
                 "a definition was written back as another column");
    if (back.DataType == QLN_FT_AUTOINC) {
      const std::string spec(back.Specification);
      FUZZ_REQUIRE(!spec.empty() && (spec[0] == '(' || DollarList(spec)), "an auto-increment lost its fields");
    }
  }
  return 0;
}
