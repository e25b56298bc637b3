// Word scanners: small readers that take a piece out of a text at a moving
// 1-based position and advance the position past what they read.
//
// Text kinds: short strings (std::string of at most 255 characters, 16-bit
// position), 8-bit strings (32-bit position) and UTF-16 strings (32-bit
// position); the path readers take a 16-bit position for every kind and
// stop at position 65535. Word characters are those of QlnString::Letter /
// LetterW (after upper-casing: A-Z, digits, "-", "_", "@", the German
// umlauts and sharp s); blanks are the space and the tab. No reader reads a
// sign, and none fails except ExtractWord. A position before the text
// counts as position 1 and one beyond it reads nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QlnParse {

// Advance over spaces and tabs.
void Skip(std::string_view Text, uint16_t& Pos);
void SkipL(std::string_view Text, int32_t& Pos);
void SkipW(std::u16string_view Text, int32_t& Pos);

// Skips blanks. A single or double quote there: the text up to the next
// equal quote (not included), the position left on that closing quote (or
// beyond the text when there is none). Otherwise the run of word
// characters, full stops and Extra (0: none), from which trailing
// characters that are not word characters are dropped; the position stays
// after the whole run. Word is cut to 255 characters.
void NextWord(std::string_view Text, char Extra, int32_t& Pos, std::string& Word);
void NextWordW(std::u16string_view Text, char16_t Extra, int32_t& Pos, std::u16string& Word);

// Skips blanks; the run of word characters and Extra (0: none), trailing
// characters that are not word characters dropped.
void NextIdentifier(std::string_view Text, char Extra, int32_t& Pos, std::string& Word);
void NextIdentifierW(std::u16string_view Text, char16_t Extra, int32_t& Pos, std::u16string& Word);

// Skips blanks; the run of word characters, colons and backslashes (a full
// stop ends it).
void ScanPath(std::string_view Text, uint16_t& Pos, std::string& Path);
void ScanPathW(std::u16string_view Text, uint16_t& Pos, std::u16string& Path);

// Decimal digits: each is added (Value * 10 + digit) only while Value is
// below 6500, so Value never exceeds 64999; later digits are read and
// ignored.
void LiesWord(std::string_view Text, uint16_t& Pos, uint16_t& Value);
void LiesWordL(std::string_view Text, int32_t& Pos, uint16_t& Value);
// Decimal digits into a signed 32-bit Value; a number beyond 2147483647
// gives 2147483647 (its further digits are read and ignored).
void LiesInt32(std::string_view Text, uint16_t& Pos, int32_t& Value);
void LiesInt32L(std::string_view Text, int32_t& Pos, int32_t& Value);

// The number token of token code at Pos: 0x43 and one byte (Pos + 2), 0x42
// and a 16-bit little-endian word (Pos + 3). At the last byte or beyond: 0,
// Error unchanged. Another byte there, or a token cut off by the end of the
// code: 0 and Error 41, Pos unchanged.
uint16_t ExtractWord(std::string_view Code, int32_t& Pos, int16_t& Error);

// The word (NextWord without extra character) after the first "(" of Text;
// empty when there is none.
void NameExtrakt(std::string_view Text, std::string& Name);

void ExtractShortString(std::string_view Source, std::string& Text);

}  // namespace QlnParse
