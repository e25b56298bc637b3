// Counts a test program's allocations from the heap: this header replaces
// the global allocation functions, so exactly one source file of a program
// includes it. Every allocation between Start and Stop counts (the aligned
// forms keep the library's pair and are not counted); one of them can be
// made to fail (FailAt), as an exhausted heap fails it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace qlntest::allocations {

inline std::atomic<bool> counting{false};
inline std::atomic<long> counted{0};
inline std::atomic<long> failing{-1};

// Counting from now on, from zero.
inline void Start() {
  counted = 0;
  counting = true;
}
// The allocations since Start; counting ends, and no allocation fails.
inline long Stop() {
  counting = false;
  failing = -1;
  return counted;
}
// The counted allocation numbered n (from 0 at Start) fails: std::bad_alloc,
// or null from the forms that throw nothing.
inline void FailAt(long n) { failing = n; }

inline void* AllocateOrNull(std::size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed) &&
      counted.fetch_add(1, std::memory_order_relaxed) == failing.load(std::memory_order_relaxed))
    return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

inline void* Allocate(std::size_t size) {
  if (void* p = AllocateOrNull(size)) return p;
  throw std::bad_alloc();
}

}  // namespace qlntest::allocations

// Every form that the plain deletes below free.
void* operator new(std::size_t size) { return qlntest::allocations::Allocate(size); }
void* operator new[](std::size_t size) { return qlntest::allocations::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return qlntest::allocations::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return qlntest::allocations::AllocateOrNull(size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
