/*
 * Wraps malloc and free, orders GUIDs field by field, and gives constant answers to memory and
 * stack queries.
 */
#include "QlnTools.h"

#include <cstdlib>

#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"

namespace QlnTools {

void Allocate(void*& p, uint16_t size) {
  // malloc(0) may return nullptr, which would look like running out of memory, so one byte is
  // requested instead.
  p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw rtl::EOutOfMemory("Out of memory");
}

void DeAllocate(void*& p, uint16_t) {
  std::free(p);
  p = nullptr;
}

namespace {
template <class T>
int32_t Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}
}  // namespace

int32_t CompareGuids(const rtl::TGUID& a, const rtl::TGUID& b) {
  if (int32_t c = Order(a.D1, b.D1)) return c;
  if (int32_t c = Order(a.D2, b.D2)) return c;
  if (int32_t c = Order(a.D3, b.D3)) return c;
  // Bytes 1, 2 give 513 and bytes 2, 1 give 258, so this order differs from a plain byte
  // comparison.
  auto head = [](const rtl::TGUID& g) { return static_cast<uint16_t>(g.D4[0] | g.D4[1] << 8); };
  if (int32_t c = Order(head(a), head(b))) return c;
  for (int i = 2; i < 8; ++i)
    if (int32_t c = Order(a.D4[i], b.D4[i])) return c;
  return 0;
}

int32_t MaxAvail() { return 2147483646; }

bool MemFree(int32_t) { return true; }

int32_t StackFree() { return 30000; }

void Wait(uint32_t ms) { win::Sleep(ms); }

}  // namespace QlnTools
