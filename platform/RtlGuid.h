// The platform's GUID record: 16 bytes as the platform stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The 38-character text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// upper-case hexadecimal digits: D1, D2, D3, D4[0..1], D4[2..7].
std::string GUIDToString(const TGUID& guid);
// Reads exactly that form (hexadecimal digits of either case); false, guid
// unchanged, for any other text.
[[nodiscard]] bool TryStringToGUID(std::string_view text, TGUID& guid);

}  // namespace rtl
