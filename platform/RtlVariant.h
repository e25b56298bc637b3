// The run-time library's variant: a value tagged with the platform's
// variant type code. Only the kinds the engine stores are represented:
// empty, null, 16- and 32-bit integers, single and double floats, wide
// (OLE) strings and long strings.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

enum : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varOleStr = 8,
  varStrArg = 72,  // an OLE string passed by argument
  varString = 256,
};

// VType tells which member holds the value: VInteger for varSmallint and
// varInteger (a small integer is kept in 16 bits), VDouble for varSingle and
// varDouble (a single is kept at single precision), VOleStr for varOleStr
// and varStrArg, VString for varString; none for varEmpty and varNull.
struct Variant {
  uint16_t VType = varEmpty;
  int32_t VInteger = 0;
  double VDouble = 0;
  std::u16string VOleStr;
  std::string VString;
};

}  // namespace rtl
