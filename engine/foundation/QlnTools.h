// Memory blocks, the order of GUIDs, waiting and scope guards.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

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

// Runs Undo when the scope ends, on the normal path and when an exception
// leaves the scope. An exception of Undo propagates on the normal path; while
// another exception unwinds the scope, Undo's own is dropped so that the
// first one reaches the caller.
template <typename Undo>
class TScopeExit {
 public:
  explicit TScopeExit(Undo undo) : undo_(std::move(undo)), exceptions_(std::uncaught_exceptions()) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      undo_();
      return;
    }
    try {
      undo_();
    } catch (...) {
    }
  }

 private:
  Undo undo_;
  int exceptions_;
};

}  // namespace QlnTools
