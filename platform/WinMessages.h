// Texts of the Windows error numbers, as the system's FormatMessage gives
// them in English, for messages that name an operating-system failure.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The text of a Windows error number (see WinErrors.h), ending with a
// period; "System error <n>." for a number without a text here.
std::string SysErrorMessage(uint32_t code);

}  // namespace win
