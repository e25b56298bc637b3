// The engine's own string library: character classes, case, the built-in
// comparison, wildcard matching, Soundex, HTML escaping, number texts, the
// OEM/ANSI conversion and the scanning of expression text.
//
// Every character decision is made in Windows-1252. The wide variants
// (UTF-16) take a character that Windows-1252 holds, decide on its 8-bit
// code and give back the wide form of the result; every other wide
// character is left unchanged (it is no letter, has no case and no fold,
// and compares by its code).
//
// Kinds of string and their C++ form:
// - short string: std::string of at most 255 characters; a routine that
//   writes one takes MaxLen (the capacity of the caller's variable, 0..255)
//   and cuts its result to it;
// - long string: std::string of any length (Windows-1252 bytes);
// - wide string: std::u16string;
// - x-string: a byte buffer holding an unsigned 16-bit length n (little
//   endian) followed by n 16-bit characters, no terminator. The routines
//   take the whole buffer as a span and never read or write outside it: a
//   length word larger than the buffer can hold counts as the characters the
//   buffer holds;
// - zero-terminated text: char* up to the first 0;
// - dynamic short string: PDynString, a heap block of exactly 1 + length
//   bytes (length byte, then the characters); an empty pointer stands for no
//   string.
//
// Positions are 1-based. Nothing here raises for ordinary input and nothing
// depends on the machine's locale. The routines keep no state except
// RandomString, which draws from the platform's random generator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ShortString.h"
#include "platform/vlShared.h"

namespace QlnString {

// Short-string types of records and fixed-capacity fields.
using Str3 = rtl::ShortString<3>;
using Str4 = rtl::ShortString<4>;
using Str10 = rtl::ShortString<10>;
using Str20 = rtl::ShortString<20>;
using Str30 = rtl::ShortString<30>;
using Str40 = rtl::ShortString<40>;
using Str255 = rtl::ShortString<255>;

// The empty text.
inline constexpr std::string_view S_leer{};

// Options of the built-in comparison.
enum TStrCmpOption : uint8_t { scoCaseSensitive = 0, scoPartialCompare = 1 };

// A set of TStrCmpOption; Bits() is the set as flags (bit 0 case sensitive,
// bit 1 partial compare), the form language drivers receive.
class TStrCmpOptions {
 public:
  constexpr TStrCmpOptions() = default;
  constexpr TStrCmpOptions(std::initializer_list<TStrCmpOption> options) {
    for (TStrCmpOption o : options) Include(o);
  }
  static constexpr TStrCmpOptions FromBits(uint8_t bits) {
    TStrCmpOptions s;
    s.bits_ = bits & 3;
    return s;
  }
  constexpr bool Contains(TStrCmpOption o) const { return (bits_ >> o) & 1; }
  constexpr TStrCmpOptions& Include(TStrCmpOption o) {
    bits_ = static_cast<uint8_t>(bits_ | (1u << o));
    return *this;
  }
  constexpr TStrCmpOptions& Exclude(TStrCmpOption o) {
    bits_ = static_cast<uint8_t>(bits_ & ~(1u << o));
    return *this;
  }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TStrCmpOptions a, TStrCmpOptions b) = default;

 private:
  uint8_t bits_ = 0;
};

// ---------------------------------------------------------------------------
// Characters

// Upper case: "a".."z", 224..246 and 248..254 become the character 32 lower,
// 255 becomes 159; every other character stays (223 and 247 have no partner).
char Caps(char C);
// Lower case: "A".."Z", 192..214 and 216..222 become the character 32
// higher, 159 becomes 255; every other character stays.
char LoChar(char C);
char16_t CapsW(char16_t C);
char16_t LoCharW(char16_t C);

// Identifier character: after upper-casing, "-", "0".."9", "@", "A".."Z",
// "_", 196, 214, 220 or 223 (so also 228, 246 and 252).
bool Letter(char C);
bool LetterW(char16_t C);
// "0".."9".
bool Digit(char C);

// Every character through Caps / LoChar (CapsW / LoCharW). The short forms
// cut the result to MaxLen. ToUpperW and ToLowerW map a character outside
// Windows-1252 by Unicode's simple case mapping (rtl::WideUpperChar).
std::string ToUpper(std::string_view S, int MaxLen = 255);
std::string ToLower(std::string_view S, int MaxLen = 255);
std::string ToUpperL(std::string_view S);
std::string ToLowerL(std::string_view S);
std::u16string ToUpperW(std::u16string_view S);
std::u16string ToLowerW(std::u16string_view S);

// OEM (code page 850) <-> ANSI (Windows-1252) in place, through fixed tables
// equal to the operating system's conversion with its best-fit
// replacements. The wide forms convert only characters Windows-1252 holds.
void ConvertToAnsi(std::string& S);
void ConvertToOem(std::string& S);
void ConvertToAnsiL(std::string& S);
void ConvertToOemL(std::string& S);
void ConvertToAnsiP(char* P);  // zero-terminated; nullptr is left alone
void ConvertToOemP(char* P);
void ConvertToAnsiW(std::u16string& S);
void ConvertToOemW(std::u16string& S);

// ---------------------------------------------------------------------------
// Positions and small edits

// First position of C in S; 0 when absent.
int CPos(char C, std::string_view S);
// First position of C in S; length + 1 when absent.
int nChar(char C, std::string_view S);
// CPos of ".".
int PPos(std::string_view S);
// Position of Sub in S, searching from Start (below 1 counts as 1); 0 when
// absent or Sub is empty.
int NPos(std::string_view Sub, std::string_view S, int Start);
int NPosW(std::u16string_view Sub, std::u16string_view S, int Start);
// Number of positions at which Sub occurs in S, occurrences that overlap
// included; 0 for an empty Sub. The searches take time linear in S and Sub.
int NCountW(std::u16string_view Sub, std::u16string_view S);
// First position where the strings differ; the shorter length + 1 when one
// is a prefix of the other (equal strings included).
int DiffPos(std::string_view S1, std::string_view S2);
// C occurs among the first 20 characters of S.
bool InStr(char C, std::string_view S);
// Number of characters with code 32 and up.
int l_length(std::string_view S);

// Every Old becomes New.
void ChangeChar(std::string& S, char Old, char New);
void ChangeCharW(std::u16string& S, char16_t Old, char16_t New);
// Removes leading C characters.
void SkipChar(std::string& S, int MaxLen, char C);
void SkipCharL(std::string& S, char C);
void SkipCharW(std::u16string& S, char16_t C);
// Removes trailing C characters.
void QlnTrimRight(std::string& S, int MaxLen, char C);
void QlnTrimRightL(std::string& S, char C);
void QlnTrimRightW(std::u16string& S, char16_t C);
// Removes leading and trailing blanks.
void NoBlanks(std::string& S, int MaxLen);

// N random lower-case letters "a".."z" from the platform's generator
// (win::Random); empty for N <= 0, at most 255.
std::string RandomString(int N);

// ---------------------------------------------------------------------------
// Dynamic short strings

using PDynString = std::unique_ptr<uint8_t[]>;

// P := a new dynamic copy of S (cut to 255); the block P held is freed.
void MakeDynString(std::string_view S, PDynString& P);
// P := a new dynamic short string of capacity Len (0..255): length byte Len,
// characters zero, for the caller to fill.
void CreateDynString(PDynString& P, int Len);
// A new dynamic short string of the characters From..To (1-based) of S; To
// is limited to the length of S, the range to 255 characters; empty (not
// nil) when From lies beyond S or To before From.
PDynString CreateDynAnsiStrCopy(std::string_view S, int From, int To);
// Frees P and sets it to nil.
void ForgetDynString(PDynString& P);
// S := the dynamic string P cut to MaxLen; empty for nil.
void MakeStatString(const PDynString& P, std::string& S, int MaxLen);

// ---------------------------------------------------------------------------
// X-strings (see the top of this file)

// Sets the length word; a length the buffer cannot hold is cut to what it
// holds. A buffer of fewer than 2 bytes is left alone.
void XSetLength(std::span<uint8_t> X, uint16_t N);
// The length word (limited to the characters the buffer holds); 0 for a
// buffer of fewer than 2 bytes.
uint16_t XStrLen(std::span<const uint8_t> X);
// The x-string as a wide string; empty for an empty buffer or length 0.
std::u16string XStrPas(std::span<const uint8_t> X);
// Stores at most MaxLen characters of S (and at most 65535, and at most what
// the buffer holds) as an x-string.
void XStrPLCopy(std::span<uint8_t> X, std::u16string_view S, int MaxLen);
// Copies at most MaxLen characters of X into Dest followed by a zero
// character; Dest holds MaxLen + 1 characters. MaxLen < 0 writes nothing.
void WStrWXLCopy(char16_t* Dest, std::span<const uint8_t> X, int MaxLen);
// Ordinal comparison (-1, 0, 1) by character code; a proper prefix is the
// smaller.
int XStrIComp(std::span<const uint8_t> X1, std::span<const uint8_t> X2);

// ---------------------------------------------------------------------------
// Sorting forms and replacements

// When S contains "^": the part after the first "^", then "^", then the part
// before it (Name^First becomes First^Name); otherwise S stays.
void SwitchString(std::string& S, int MaxLen);
void SwitchStringL(std::string& S);
void SwitchStringW(std::u16string& S);
void SwitchStringX(std::span<uint8_t> X);

// Replaces every occurrence of Find by Replace, left to right, continuing
// behind each replacement; an empty Find leaves S unchanged. Time linear in
// the texts. TauschW answers false and leaves S unchanged when the result
// would hold more than MaxLen characters.
bool TauschW(std::u16string& S, std::u16string_view Find, std::u16string_view Replace,
             size_t MaxLen = SIZE_MAX);
void Tausch(std::string& S, int MaxLen, std::string_view Find, std::string_view Replace);
void TauschL(std::string& S, std::string_view Find, std::string_view Replace);

// 196/228 become "AE", 214/246 "OE", 220/252 "UE", 223 "SS"; "-" is removed.
// Only the first 10 characters of the converted text survive, then the
// result is cut to MaxLen (it forms dBase field names).
void UmlauteEliminieren(std::string& S, int MaxLen);

// Measure S by its printable characters (code 32 and up): while more than
// Width, drop the last character; then pad with Fill up to Width printable
// characters (each Fill counts as one), at the end (FormLinks) or at the
// start (FormRechts). The result is cut to 255.
void FormLinks(std::string& S, int Width, char Fill);
void FormRechts(std::string& S, int Width, char Fill);
// Long string: at most Width long gets Fill appended up to Width; a longer
// one is cut to Width.
void FormRechtsL(std::string& S, int Width, char Fill);

// ---------------------------------------------------------------------------
// Matching and comparing

// Case-insensitive wildcard match (CapsW on both sides): "?" one character,
// "*" any run. An empty pattern matches every text. When the text is used up
// the pattern must be used up too or end in exactly one "*" ("abc" does not
// match "abc**"). No copies are made; time is bounded by length(Text) *
// length(Pattern) and is close to their sum for the usual patterns.
bool MatchW(std::u16string_view Text, std::u16string_view Pattern);
bool Match(std::string_view Text, std::string_view Pattern);
bool Match1(std::string_view Text, std::string_view Pattern);
bool Match2(std::string_view Text, std::string_view Pattern);

// Soundex key: the upper-cased first character, then at most three digit
// codes; not padded. Empty for an empty S.
std::u16string Soundex(std::u16string_view S);

// The built-in comparison (-1, 0, 1) used when a session has no language
// driver: characters from 128 on fold to their base letter, 223 compares as
// "ss", "^" as a blank; among texts that fold equal, the one whose last
// folded character stands further right is the greater. With
// scoPartialCompare a trailing "*" of either text turns the other into a
// prefix test.
int StrCmpL(const char* S1, const char* S2, int Len1, int Len2, TStrCmpOptions Options);
// The same on 16-bit characters; characters Windows-1252 does not hold
// compare by their code, after every character it holds.
int StrCmpU(const char16_t* S1, const char16_t* S2, int Len1, int Len2,
            TStrCmpOptions Options);
// StrCmpL with both options / with scoPartialCompare only.
int StrCmpAnsi(std::string_view S1, std::string_view S2);
int StrCmpIAnsi(std::string_view S1, std::string_view S2);
// StrCmpIAnsi of the ANSI forms of two OEM texts.
int StrCmpIOem(std::string_view S1, std::string_view S2);

// ---------------------------------------------------------------------------
// HTML

// "&name;" for a character of the entity table, "&#code;" for any other
// character from 128 on, the character itself otherwise (at most 10).
std::string CharToHtml(char C);
std::u16string CharToHtmlW(char16_t C);
// S := its characters escaped, except those that occur in Keep. Result 0;
// ToHTMLW answers -1 and leaves S unchanged when the result would hold more
// than MaxLen characters.
int ToHTMLW(std::u16string& S, std::u16string_view Keep, size_t MaxLen = SIZE_MAX);
int ToHTML(std::string& S, std::string_view Keep);  // cut to 255
int ToHTMLL(std::string& S, std::string_view Keep);

// ---------------------------------------------------------------------------
// Numbers as text ("." or the given decimal character; never the locale's)

// X with Decimals (at most 11) decimals, DecimalChar in place of "." when
// Decimals > 0, ThousandSep (0: none) between groups of three integer
// digits, right-aligned with Fill to Width (at most 80; Fill 0: no fill).
std::string StrForm(double X, uint16_t Width, uint16_t Decimals, char ThousandSep, char Fill,
                    char DecimalChar);
// The shortest text for X: a whole number as an integer text; otherwise
// 10 significant digits at most, trailing zeros of the decimals removed.
std::string RealStr(double X);
// X in fixed notation with 15 decimals.
std::string QlnFloatToStr(double X);
// The same text into Dest, which holds MaxLen bytes including the
// terminating zero (cut to MaxLen - 1 characters); MaxLen <= 0 writes
// nothing.
void QlnFloatToPChar(char* Dest, int MaxLen, double X);
// The decimal text of N followed by blanks up to Width (at most 10).
std::string NumToStr(int16_t N, uint16_t Width);
// The digit words of |N| joined by "*" ("one*two*three"); 0 gives "zero".
std::string ZahlString(int32_t N);

// ---------------------------------------------------------------------------
// Expression text

// Skips the bracketed or quoted unit that starts at Pos: 0 with Pos behind
// it (at most length + 1); 56 with QlnError::Missed := the closing character
// that was expected when the unit is not closed; 60 when brackets nest
// deeper than 100 levels (Pos at the bracket that was one too many).
int16_t SkipForm(std::string_view S, int& Pos);
int16_t SkipFormW(std::u16string_view S, int& Pos);
// ExtractPartialString: the platform's (platform/vlShared.h).
using vlUtils::ExtractPartialString;
// The leading run of Letter characters and "." of S (cut to 40), trailing
// "_" removed.
std::string LabString(std::string_view S);
// Paths split at blanks, commas and semicolons: true when an element is a
// prefix of Dir, or with AllowAuto and IsNetDrive an element is exactly
// "AUTO"; case counts. An element that starts at the last character of
// Paths is not examined (so a one-character list never matches).
bool InPath(std::string_view Paths, std::string_view Dir, bool AllowAuto, bool IsNetDrive);
// The drive of Path is a network drive.
bool IsNet(std::string_view Path);

}  // namespace QlnString
