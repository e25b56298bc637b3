// Memory blocks, the order of GUIDs and waiting.
#pragma once

#include <cstdint>

#include "platform/RtlGuid.h"

namespace QlnTools {

// p := a new block of size bytes (raises rtl::EOutOfMemory when none can
// be had). DeAllocate frees a block of Allocate (nothing for nullptr) and
// sets p to nullptr.
void Allocate(void*& p, uint16_t size);
void DeAllocate(void*& p, uint16_t size);

// Order of GUIDs for index keys: D1, then D2, then D3 (unsigned), then the
// first two bytes of D4 as an unsigned 16-bit little-endian number, then
// the remaining six bytes of D4 in order (unsigned). -1 when a is smaller,
// 0 when equal, 1 when greater.
int32_t CompareGuids(const rtl::TGUID& a, const rtl::TGUID& b);

// Memory and stack are not counted: fixed answers that let every check pass.
int32_t MaxAvail();  // 2147483646
bool MemFree(int32_t n);  // true
int32_t StackFree();  // 30000

// Sleeps ms milliseconds on the installed clock (win::Sleep).
void Wait(uint32_t ms);

}  // namespace QlnTools
