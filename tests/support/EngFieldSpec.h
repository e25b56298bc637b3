// A column specification as callers of the engine interface fill it.
#pragma once

#include <cstring>

#include "sql/quillon.h"

namespace qlntest {

inline TQlnFieldSpec CField(const char* name, uint16_t type, int32_t size, const char* spec = "",
                            uint8_t flags = 0) {
  TQlnFieldSpec f;
  std::memset(&f, 0, sizeof f);
  std::strcpy(f.Name, name);
  std::strcpy(f.Specification, spec);
  f.DataType = type;
  f.Size = size;
  f.Flags = flags;
  return f;
}

}  // namespace qlntest
