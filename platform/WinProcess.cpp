/*
 * Asks getpid on every call, so a forked child answers its own id.
 */
#include "platform/WinProcess.h"

#include <unistd.h>

namespace win {

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace win
