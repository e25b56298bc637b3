// Character sets: Windows-1252 ("ANSI") for engine text, UTF-16 for wide
// text, UTF-8 for the host (file names, terminal, GUI).
//
// Conversions are fixed tables, independent of the machine's locale:
// - ANSI -> wide: the Windows-1252 table; the five codes 1252 leaves
//   undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same code point, as
//   Windows does, so every byte survives a round trip.
// - wide -> ANSI: the inverse table; any other character becomes "?".
// - UTF-8 <-> UTF-16 are exact; invalid UTF-8 sequences become U+FFFD.
// OEM text (code page 850) is converted by the engine's own OEM/ANSI tables.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

char16_t AnsiToWideChar(unsigned char c);
// "?" for characters Windows-1252 cannot hold.
unsigned char WideToAnsiChar(char16_t c);
// Whether WideToAnsiChar keeps c.
bool IsAnsiChar(char16_t c);

// Unicode's simple case mappings of one UTF-16 code unit (the same on every
// machine); a unit without one, a surrogate half, or one whose mapping lies
// outside the basic plane stays as it is.
char16_t WideUpperChar(char16_t c);
char16_t WideLowerChar(char16_t c);

std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);
// WideToAnsi of the count UTF-16 code units stored at units (in the
// machine's byte order, at any alignment), at most room characters of it
// written to out, taking nothing from the heap: their number.
size_t WideUnitsToAnsi(const void* units, size_t count, char* out, size_t room);

std::string AnsiToUtf8(std::string_view s);
std::string Utf8ToAnsi(std::string_view s);

std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);

}  // namespace rtl
