// The platform's GUID record: 16 bytes as the platform stores them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl {

#pragma pack(push, 1)
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};
#pragma pack(pop)

static_assert(sizeof(TGUID) == 16);
static_assert(offsetof(TGUID, D2) == 4 && offsetof(TGUID, D3) == 6 && offsetof(TGUID, D4) == 8);

}  // namespace rtl
