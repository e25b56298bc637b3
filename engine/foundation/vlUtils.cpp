/*
 * Wraps platform file calls, handles narrow, wide and length-prefixed x-string texts, and saves
 * and restores texts and variants in a stream. Stream writers put a 32-bit count before the
 * characters, and the matching readers check that count against what is left in the stream before
 * they allocate or read. The variant pair builds on the string pairs and stores a type code first,
 * so reads must follow the order of the writes. The functions keep no state of their own; the
 * platform's last-error value carries the reason for a failed handle call.
 */
#include "vlUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinPaths.h"

namespace vlUtils {

// --- Platform file handles

int64_t vlGetFileSize(win::Handle handle) {
  int64_t size = win::GetFileSize(handle);
  if (size < 0) throw rtl::EInOutError("Cannot determine file size.", static_cast<int>(win::GetLastError()));
  return size;
}

bool vlSetFileSize(win::Handle handle, int64_t size) {
  if (size < 0) {
    win::SetLastError(win::ERROR_NEGATIVE_SEEK);
    return false;
  }
  return win::SetFileSize(handle, size);
}

namespace {
// The byte range start .. stop - 1 as offset and length; false (last error
// 87) when it is not a range.
bool ByteRange(int32_t start, int32_t stop, uint64_t& offset, uint64_t& length) {
  // An empty range (start equal to stop) passes with length 0. Checking the signs first keeps the
  // unsigned conversions below from turning a negative number into a huge offset. Start 10 and
  // stop 15 give offset 10 and length 5.
  if (start < 0 || stop < start) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  offset = static_cast<uint64_t>(start);
  length = static_cast<uint64_t>(stop) - offset;
  return true;
}
}  // namespace

int32_t vlLockFile(win::Handle handle, int32_t start, int32_t stop, bool) {
  uint64_t offset, length;
  // ByteRange fills offset and length only when it succeeds; the short-circuit keeps the unset
  // values from being read.
  return ByteRange(start, stop, offset, length) && win::LockFile(handle, offset, length) ? 1 : 0;
}

bool vlUnlockFile(win::Handle handle, int32_t start, int32_t stop, bool) {
  uint64_t offset, length;
  return ByteRange(start, stop, offset, length) && win::UnlockFile(handle, offset, length);
}

uint32_t vlGetLastError() { return win::GetLastError(); }
void vlSetLastError(uint32_t code) { win::SetLastError(code); }
uint32_t vlGetTickCount() { return win::GetTickCount(); }
void vlSleep(uint32_t ms) { win::Sleep(ms); }

void vlPrecondition(bool condition, const std::string& text) {
  if (!condition) throw EvlPreconditionFailed(text);
}

// --- Texts

int32_t FindFirstDiff(std::string_view s1, std::string_view s2) {
  // Bounding the first range by the shorter length keeps mismatch inside both texts. "abcd"
  // against "abX" stops at index 2 and answers 3.
  auto diff = std::mismatch(s1.begin(), s1.begin() + std::min(s1.size(), s2.size()), s2.begin());
  return static_cast<int32_t>(diff.first - s1.begin()) + 1;
}

int32_t FindRevChar(char c, std::string_view s) {
  size_t i = s.rfind(c);
  return i == std::string_view::npos ? 0 : static_cast<int32_t>(i) + 1;
}

std::string RandomString(int32_t minLen, int32_t maxLen) {
  // Computed in 64 bits because the difference plus one can exceed 32 bits: 0 and INT32_MAX give
  // 2^31, which is capped so that the cast below stays valid.
  const int64_t range = std::min<int64_t>(int64_t{maxLen} - minLen + 1, INT32_MAX);
  const int64_t length = minLen + int64_t{win::Random(static_cast<int32_t>(range))};
  std::string result;
  // A negative length never enters the loop, so the result is empty.
  for (int64_t i = 0; i < length; ++i) result += static_cast<char>('a' + win::Random(26));
  return result;
}

bool StrEmpty(const char* p) { return p == nullptr || *p == '\0'; }

char16_t UpCaseW(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

int32_t WStrLen(const char16_t* p) {
  int32_t n = 0;
  if (p != nullptr)
    while (p[n] != 0) ++n;
  return n;
}

// The terminator is written even when nothing is copied, so dest needs room for one character more
// than maxLen: "hello" with maxLen 3 becomes "hel" and a zero.
char16_t* WStrLCopy(char16_t* dest, const char16_t* source, int32_t maxLen) {
  int32_t n = 0;
  if (source != nullptr)
    while (n < maxLen && source[n] != 0) ++n;
  std::copy(source, source + n, dest);
  dest[n] = 0;
  return dest;
}

std::u16string WStrPas(const char16_t* p) { return std::u16string(p == nullptr ? u"" : p); }

// Compares the 16-bit units as they stand, so upper and lower case differ.
int32_t WStrIComp(const char16_t* a, const char16_t* b) {
  int32_t c = std::u16string_view(a == nullptr ? u"" : a).compare(b == nullptr ? u"" : b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// --- X-strings

int32_t XFindChar(std::span<const uint8_t> x, char16_t c) {
  size_t i = XStrPas(x).find(c);
  return i == std::u16string::npos ? 0 : static_cast<int32_t>(i) + 1;
}

// 65535 is the largest count a 16-bit length word can hold, so the limit itself cuts nothing.
void XStrCopy(std::span<uint8_t> dest, std::span<const uint8_t> src) { XStrLCopy(dest, src, 65535); }

void XStrLCopy(std::span<uint8_t> dest, std::span<const uint8_t> src, int32_t maxLen) {
  XStrPLCopy(dest, XStrPas(src), maxLen);
}

// --- Stream routines

namespace {

int32_t ReadLength(rtl::TStream& stream, int64_t bytesPerUnit) {
  int32_t n = 0;
  stream.ReadBuffer(&n, sizeof n);
  // The 64-bit unit size makes the product 64-bit, so it cannot overflow. Six wide characters need
  // 12 bytes and are refused when 10 are left, before a caller allocates for them.
  if (n < 0 || n * bytesPerUnit > stream.Size() - stream.Position())
    throw rtl::EReadError("Invalid length " + std::to_string(n) + " in stream");
  return n;
}

void WriteLength(rtl::TStream& stream, size_t n) {
  if (n > INT32_MAX) throw rtl::EWriteError("Text too long for stream");
  int32_t length = static_cast<int32_t>(n);
  stream.WriteBuffer(&length, sizeof length);
}

template <class T>
void WriteValue(rtl::TStream& stream, T value) {
  stream.WriteBuffer(&value, sizeof value);
}

template <class T>
T ReadValue(rtl::TStream& stream) {
  T value{};
  stream.ReadBuffer(&value, sizeof value);
  return value;
}

}  // namespace

void StreamWriteStr(rtl::TStream& stream, const char* p) {
  StreamWriteString(stream, p == nullptr ? "" : p);
}

void StreamReadStr(rtl::TStream& stream, char* p, size_t capacity) {
  int32_t n = ReadLength(stream, 1);
  // Equality is refused too, since the terminator needs a byte: a capacity of 8 takes at most 7
  // characters. The length has already been consumed from the stream when this raises.
  if (static_cast<size_t>(n) >= capacity)
    throw rtl::EReadError("Text of " + std::to_string(n) + " characters does not fit its buffer");
  stream.ReadBuffer(p, n);
  p[n] = '\0';
}

void StreamWriteString(rtl::TStream& stream, std::string_view s) {
  WriteLength(stream, s.size());
  stream.WriteBuffer(s.data(), static_cast<int32_t>(s.size()));
}

std::string StreamReadString(rtl::TStream& stream) {
  std::string s(static_cast<size_t>(ReadLength(stream, 1)), '\0');
  stream.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

void StreamWriteWideString(rtl::TStream& stream, std::u16string_view s) {
  // The byte count, twice the character count, must fit the 32-bit argument of WriteBuffer.
  // Testing it before WriteLength leaves the stream untouched on failure.
  if (s.size() > INT32_MAX / 2) throw rtl::EWriteError("Text too long for stream");
  WriteLength(stream, s.size());
  stream.WriteBuffer(s.data(), static_cast<int32_t>(s.size() * 2));
}

std::u16string StreamReadWideString(rtl::TStream& stream) {
  std::u16string s(static_cast<size_t>(ReadLength(stream, 2)), u'\0');
  stream.ReadBuffer(s.data(), static_cast<int32_t>(s.size() * 2));
  return s;
}

namespace {
// Writer and reader share this list, so a type added here needs a case in both switches unless it
// carries no value.
bool IsStreamedVariantType(uint32_t type) {
  switch (type) {
    case rtl::varEmpty: case rtl::varNull: case rtl::varSmallint: case rtl::varInteger:
    case rtl::varSingle: case rtl::varDouble: case rtl::varOleStr: case rtl::varStrArg:
    case rtl::varString: return true;
    default: return false;
  }
}
}  // namespace

void StreamWriteVariant(rtl::TStream& stream, const rtl::Variant& value) {
  // Checked before the type code goes out, so a refused variant leaves nothing in the stream.
  vlPrecondition(IsStreamedVariantType(value.VType), "Unexpected variant type in StreamWriteVariant.");
  WriteValue<int32_t>(stream, value.VType);
  switch (value.VType) {
    case rtl::varSmallint:
    case rtl::varInteger: WriteValue<int32_t>(stream, value.VInteger); break;
    case rtl::varSingle:
    case rtl::varDouble: WriteValue<double>(stream, value.VDouble); break;
    case rtl::varOleStr:
    case rtl::varStrArg: StreamWriteWideString(stream, value.VOleStr); break;
    case rtl::varString: StreamWriteString(stream, value.VString); break;
    default: break;  // empty and null carry no value
  }
}

rtl::Variant StreamReadVariant(rtl::TStream& stream) {
  int32_t type = ReadValue<int32_t>(stream);
  // The full 32-bit code is tested before it is narrowed to 16 bits; otherwise 65536 plus a valid
  // code would pass as that code.
  vlPrecondition(IsStreamedVariantType(static_cast<uint32_t>(type)), "Unexpected variant type in StreamReadVariant.");
  rtl::Variant value;
  value.VType = static_cast<uint16_t>(type);
  switch (value.VType) {
    // Small integers and singles are stored in the wider form and narrowed back here, so a stored
    // 70000 would come back as 4464.
    case rtl::varSmallint: value.VInteger = static_cast<int16_t>(ReadValue<int32_t>(stream)); break;
    case rtl::varInteger: value.VInteger = ReadValue<int32_t>(stream); break;
    case rtl::varSingle: value.VDouble = static_cast<float>(ReadValue<double>(stream)); break;
    case rtl::varDouble: value.VDouble = ReadValue<double>(stream); break;
    case rtl::varOleStr:
    case rtl::varStrArg: value.VOleStr = StreamReadWideString(stream); break;
    case rtl::varString: value.VString = StreamReadString(stream); break;
    default: break;
  }
  return value;
}

namespace {
// A date-time number as a point on one time line: a negative number keeps
// its whole day and counts the magnitude of its fraction forward from it.
double TimeLine(double value) {
  if (value >= 0) return value;
  double day = std::trunc(value);
  // For -1.25 the day is -1 and day - value is 0.25, giving -0.75; -1.75 gives -0.25 and so counts
  // as later.
  return day + (day - value);
}
}  // namespace

int32_t vlCompareDateTime(double a, double b) {
  double x = TimeLine(a), y = TimeLine(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace vlUtils
