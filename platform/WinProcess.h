// The calling process.
//
// GetCurrentProcessId is the operating system's id of this process; two
// processes running at one time have different ids. Thread-safe.
#pragma once

#include <cstdint>

namespace win {

uint32_t GetCurrentProcessId();

}  // namespace win
