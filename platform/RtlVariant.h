// The run-time library's variant: a value tagged with the platform's
// variant type code. The engine stores the kinds empty, null, 16- and
// 32-bit integers, single and double floats, wide (OLE) strings and long
// strings; the data-access framework (platform/data/DbValues.h, which also
// converts between kinds) uses the others as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

// The platform's type codes, exactly.
enum : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,   // signed 16-bit
  varInteger = 3,    // signed 32-bit
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,   // fixed point, 4 decimals
  varDate = 7,       // TDateTime
  varOleStr = 8,     // wide (UTF-16) string
  varBoolean = 11,
  varVariant = 12,   // element type of a variant array
  varShortInt = 16,  // signed 8-bit
  varByte = 17,      // unsigned 8-bit
  varWord = 18,      // unsigned 16-bit
  varLongWord = 19,  // unsigned 32-bit
  varInt64 = 20,
  varStrArg = 72,    // an OLE string passed by argument
  varString = 256,   // narrow (Windows-1252) string
  varArray = 0x2000,  // flag: an array of the element type in the low bits
};

// VType tells which member holds the value:
// - VInteger: varSmallint, varInteger, varShortInt, varByte, varWord (each
//   kept in its own range), varBoolean (0 false, -1 true);
// - VInt64: varInt64, varLongWord, varCurrency (the amount times 10000);
// - VDouble: varSingle (kept at single precision), varDouble, varDate;
// - VOleStr: varOleStr and varStrArg; VString: varString;
// - VArray: varArray | varVariant, the elements with index 0 first;
// - none: varEmpty and varNull.
struct Variant {
  uint16_t VType = varEmpty;
  int32_t VInteger = 0;
  double VDouble = 0;
  std::u16string VOleStr;
  std::string VString;
  int64_t VInt64 = 0;
  std::vector<Variant> VArray;
};

}  // namespace rtl
