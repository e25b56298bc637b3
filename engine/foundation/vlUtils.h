// General utilities: byte-range locks on platform handles, length-prefixed
// stream routines, wide and x-string routines and a precondition check.
// The routines that stand on the platform alone - path tests and directory
// creation, vlFindPosition, WStrPLCopy, ExtractPartialString and the
// synchronized object list - are the platform's (platform/vlShared.h), in
// this same namespace. Nothing here raises except where a routine says so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/RtlExceptions.h"
#include "platform/RtlStreams.h"
#include "platform/RtlVariant.h"
#include "platform/WinFiles.h"
#include "QlnString.h"
#include "platform/vlShared.h"

namespace vlUtils {

// Raised by vlPrecondition.
class EvlPreconditionFailed : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// --- Platform file handles

// Size of the open file. Raises rtl::EInOutError "Cannot determine file
// size." (with the platform's error) when it cannot be determined.
int64_t vlGetFileSize(win::Handle handle);
// Cuts or extends the file to size; false on failure (last error set).
bool vlSetFileSize(win::Handle handle, int64_t size);

// Locks bytes start .. stop - 1 for the handle (every byte lock is
// exclusive; exclusive is ignored). 1 when locked, 0 otherwise: already
// locked by another handle (last error 33) or an error (stop < start or
// start < 0: 87).
int32_t vlLockFile(win::Handle handle, int32_t start, int32_t stop, bool exclusive);
bool vlUnlockFile(win::Handle handle, int32_t start, int32_t stop, bool exclusive);

uint32_t vlGetLastError();
void vlSetLastError(uint32_t code);
// The installed clock's millisecond tick count and sleep (win::GetTickCount,
// win::Sleep).
uint32_t vlGetTickCount();
void vlSleep(uint32_t ms);

// Raises EvlPreconditionFailed with text when condition is false.
void vlPrecondition(bool condition, const std::string& text);

// --- Texts

// First 1-based position where s1 and s2 differ; the shorter length + 1
// when one is a prefix of the other (or they are equal).
int32_t FindFirstDiff(std::string_view s1, std::string_view s2);
// Last 1-based position of c in s; 0 when absent.
int32_t FindRevChar(char c, std::string_view s);
// minLen + Random(maxLen - minLen + 1) letters "a".."z" from the platform's
// random generator (minLen letters when maxLen <= minLen, none below 1).
std::string RandomString(int32_t minLen, int32_t maxLen);
// p is nullptr or the empty zero-terminated text.
bool StrEmpty(const char* p);

// "a".."z" to upper case; every other character unchanged.
char16_t UpCaseW(char16_t c);

// Zero-terminated wide texts; nullptr stands for the empty text.
// Characters before the terminator.
int32_t WStrLen(const char16_t* p);
// Copies at most maxLen characters of source and a terminator into dest
// (which holds maxLen + 1 characters); answers dest.
char16_t* WStrLCopy(char16_t* dest, const char16_t* source, int32_t maxLen);
std::u16string WStrPas(const char16_t* p);
// Ordinal comparison: -1, 0 or 1; a proper prefix is the smaller.
int32_t WStrIComp(const char16_t* a, const char16_t* b);

// X-strings (a 16-bit length followed by that many 16-bit characters, in a
// byte buffer; see QlnString). The routines QlnString has are the same here.
using QlnString::WStrWXLCopy;
using QlnString::XStrIComp;
using QlnString::XStrLen;
using QlnString::XStrPas;
using QlnString::XStrPLCopy;
// 1-based position of c among the characters of x; 0 when absent.
int32_t XFindChar(std::span<const uint8_t> x, char16_t c);
// Copies the x-string src, length word and characters, into dest (at most
// what dest holds); dest and src may be the same buffer.
void XStrCopy(std::span<uint8_t> dest, std::span<const uint8_t> src);
// Copies at most maxLen characters of src into dest as an x-string.
void XStrLCopy(std::span<uint8_t> dest, std::span<const uint8_t> src, int32_t maxLen);

// --- Stream routines (32-bit little-endian lengths). Reads raise
// rtl::EReadError when the stream ends early or holds a length that cannot
// be right (negative, or more than the stream has left).

// A zero-terminated text (nullptr: empty) as its length and characters.
void StreamWriteStr(rtl::TStream& stream, const char* p);
// Reads such a text into p, which holds capacity bytes: the characters and
// a terminating zero. A stored length of capacity or more raises
// rtl::EReadError without touching p.
void StreamReadStr(rtl::TStream& stream, char* p, size_t capacity);
void StreamWriteString(rtl::TStream& stream, std::string_view s);
std::string StreamReadString(rtl::TStream& stream);
// A wide string as its character count and 2 bytes per character.
void StreamWriteWideString(rtl::TStream& stream, std::u16string_view s);
std::u16string StreamReadWideString(rtl::TStream& stream);
// A variant as its 32-bit type code followed by: nothing (empty, null); a
// 32-bit integer (small integer, integer); an 8-byte float (single,
// double); a wide string (varOleStr, varStrArg); a long string (varString).
// Another type raises EvlPreconditionFailed "Unexpected variant type in
// StreamWriteVariant." / "... in StreamReadVariant.".
void StreamWriteVariant(rtl::TStream& stream, const rtl::Variant& value);
rtl::Variant StreamReadVariant(rtl::TStream& stream);

// Order of two date-time numbers (days since 30 December 1899 plus the
// fraction of the day) that respects negative values, whose time of day is
// the magnitude of the fraction: -1, 0 or 1.
int32_t vlCompareDateTime(double a, double b);

}  // namespace vlUtils
