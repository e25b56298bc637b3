// Records that cross the engine interface, SQL and the dataset components.
#pragma once

#include <cstdint>
#include <vector>

namespace QlnTypes {

#pragma pack(push, 1)
// One column's definition as the layers above the tables see it (562
// bytes, texts zero-terminated Windows-1252).
struct TQlnFieldSpec {
  uint16_t FieldNo = 0;       // visible field number
  char Name[41] = {};         // the label form of the column name
  uint8_t Flags = 0;          // 1 calculated, 2 range-checked, 8 nullable
                              // (auto-increment: its ID index is unique)
  char Expression[256] = {};  // calculation text, or the range as min CR LF max
  char Specification[256] = {};  // enumeration values, ID index, linked or related table
  uint16_t DataType = 0;      // column type code; a char column is a string
  int32_t Size = 0;           // string length, decimals, first auto-increment value
};
#pragma pack(pop)
static_assert(sizeof(TQlnFieldSpec) == 562);

// One per column, in column order: a table's structure for table creation.
using TFieldSpecList = std::vector<TQlnFieldSpec>;

}  // namespace QlnTypes
