// A language driver for the tests of the services object. It orders texts
// backwards (so that a test can tell it from the built-in comparison),
// ignores ASCII case unless Flags bit 0 asks for it and compares S1 only over
// the length of S2 when Flags bit 1 asks for a partial comparison.
//
// Variants, chosen when the library is built:
//   QLN_DRIVER_VERSION       the answer of GetVersion (default 600)
//   QLN_DRIVER_NO_COMPARE_W  the library lacks CompareStrW
//   QLN_DRIVER_UNSUPPORTED   CompareStrL answers -2 for every pair
#include <cstdint>

#ifndef QLN_DRIVER_VERSION
#define QLN_DRIVER_VERSION 600
#endif

namespace {

template <class C>
int32_t Backwards(const C* s1, const C* s2, int32_t len1, int32_t len2, uint16_t flags) {
  const bool caseSensitive = (flags & 1) != 0;
  const bool partial = (flags & 2) != 0;
  if (partial && len1 > len2) len1 = len2;
  const int32_t n = len1 < len2 ? len1 : len2;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t a = static_cast<uint32_t>(s1[i]) & 0xFFFFu;
    uint32_t b = static_cast<uint32_t>(s2[i]) & 0xFFFFu;
    if (!caseSensitive) {
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
    }
    if (a != b) return a < b ? 1 : -1;
  }
  if (len1 == len2) return 0;
  return len1 < len2 ? 1 : -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t GetVersion() { return QLN_DRIVER_VERSION; }

__attribute__((visibility("default"))) int32_t CompareStrL(const char* s1, const char* s2,
                                                           int32_t len1, int32_t len2,
                                                           uint16_t flags) {
#ifdef QLN_DRIVER_UNSUPPORTED
  (void)s1, (void)s2, (void)len1, (void)len2, (void)flags;
  return -2;
#else
  return Backwards(reinterpret_cast<const unsigned char*>(s1),
                   reinterpret_cast<const unsigned char*>(s2), len1, len2, flags);
#endif
}

#ifndef QLN_DRIVER_NO_COMPARE_W
__attribute__((visibility("default"))) int32_t CompareStrW(const char16_t* s1, const char16_t* s2,
                                                           int32_t len1, int32_t len2,
                                                           uint16_t flags) {
  return Backwards(s1, s2, len1, len2, flags);
}
#endif
}
