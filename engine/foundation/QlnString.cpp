/*
 * Maps, searches, pads, matches, compares and formats text in four shapes: 8-bit strings read as
 * Windows-1252, UTF-16 strings, byte strings with a length byte, and words with a length word in a
 * byte buffer. Case and letter decisions are made on 8-bit codes; wide characters reach the same
 * tables through AnsiCode. Many public functions are thin: they call a shared template such as
 * ReplaceAll, Compare, SkipUnit or WildcardMatch, and the short-string ones then cut the result to
 * at most 255 characters. Positions taken and answered are 1-based. SkipUnit also leaves the
 * missing character in QlnError::Missed for its caller.
 */
#include "QlnString.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QlnError.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/WinPaths.h"
#include "platform/WinClock.h"
#include "platform/WinPaths.h"

namespace QlnString {

namespace {

using uchar = unsigned char;

// char may be signed, and then 'Ä' (196) would be -60 and index a table below its start.
constexpr uchar Byte(char c) { return static_cast<uchar>(c); }

size_t ShortLen(int maxLen) { return static_cast<size_t>(std::clamp(maxLen, 0, 255)); }

void Cut(std::string& s, int maxLen) {
  if (s.size() > ShortLen(maxLen)) s.resize(ShortLen(maxLen));
}

// ---------------------------------------------------------------------------
// Fixed tables (Windows-1252)

// The upper case of names is the one the platform finds files and names by.
constexpr uchar CapsByte(uchar c) { return static_cast<uchar>(win::UpperCaseNameChar(static_cast<char>(c))); }

constexpr uchar LoByte(uchar c) {
  // The ranges leave out 215 and 223: adding 32 to the multiplication sign 215 would give the
  // division sign 247, and 'ß' has no capital in this code page. 159 pairs with 255, which is not
  // 32 away.
  if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222))
    return static_cast<uchar>(c + 32);
  return c == 159 ? 255 : c;
}

constexpr bool LetterByte(uchar c) {
  // Upper-casing first lets one range serve both cases: 'q' is tested as 'Q'. Of the codes from
  // 128 on only the four listed count as letters, so 201 does not.
  c = CapsByte(c);
  return c == '-' || (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == 196 || c == 214 || c == 220 || c == 223;
}

// The built-in comparison's base letter of a character from 128 on.
constexpr uchar FoldByte(uchar c) {
  // Case is kept, so 228 folds to 'a' and 196 to 'A'; CompareValue removes case afterwards when
  // asked. A code without an entry here, such as 215, stays itself.
  switch (c) {
    case 138: return 'S';
    case 140: return 'O';
    case 154: return 's';
    case 156: return 'o';
    case 159: return 'Y';
    case 199: return 'C';
    case 208: return 'D';
    case 209: return 'N';
    case 216: return 'O';
    case 221: return 'Y';
    case 223: return 's';
    case 231: return 'c';
    case 240: return 'd';
    case 241: return 'n';
    case 248: return 'o';
    case 253: return 'y';
    case 255: return 'y';
    default: break;
  }
  if (c >= 192 && c <= 198) return 'A';
  if (c >= 200 && c <= 203) return 'E';
  if (c >= 204 && c <= 207) return 'I';
  if (c >= 210 && c <= 214) return 'O';
  if (c >= 217 && c <= 220) return 'U';
  if (c >= 224 && c <= 230) return 'a';
  if (c >= 232 && c <= 235) return 'e';
  if (c >= 236 && c <= 239) return 'i';
  if (c >= 242 && c <= 246) return 'o';
  if (c >= 249 && c <= 252) return 'u';
  return c;
}

// OEM code page 850 to Windows-1252, characters 128..255, with the system's
// best-fit replacements (box drawing to "¦", "+", "-"; 213 to "i", 220 to
// "_", 223 to macron, 242 to "="); 255 maps to itself.
constexpr uchar kOemToAnsi[128] = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,  // 128..143
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 248, 163, 216, 215, 131,  // 144..159
    225, 237, 243, 250, 241, 209, 170, 186, 191, 174, 172, 189, 188, 161, 171, 187,  // 160..175
    166, 166, 166, 166, 166, 193, 194, 192, 169, 166, 166,  43,  43, 162, 165,  43,  // 176..191
     43,  45,  45,  43,  45,  43, 227, 195,  43,  43,  45,  45, 166,  45,  43, 164,  // 192..207
    240, 208, 202, 203, 200, 105, 205, 206, 207,  43,  43, 166,  95, 166, 204, 175,  // 208..223
    211, 223, 212, 210, 245, 213, 181, 254, 222, 218, 219, 217, 253, 221, 175, 180,  // 224..239
    173, 177,  61, 190, 182, 167, 247, 184, 176, 168, 183, 185, 179, 178, 166, 255,  // 240..255
};

// Windows-1252 to OEM code page 850, characters 128..255, with the system's
// best-fit replacements (undefined codes and "€" to "_", typographic quotes
// to "'" and '"', "…" to ".", "•" to 7, dashes to "-", "†"/"‡" to the OEM
// crosses, letters with caron and ligatures to their base letters); 255 maps
// to itself.
constexpr uchar kAnsiToOem[128] = {
     95,  95,  39, 159,  34,  46, 197, 206,  94,  37,  83,  60,  79,  95,  90,  95,  // 128..143
     95,  39,  39,  34,  34,   7,  45,  45, 126,  84, 115,  62, 111,  95, 122,  89,  // 144..159
    255, 173, 189, 156, 207, 190, 221, 245, 249, 184, 166, 174, 170, 240, 169, 238,  // 160..175
    248, 241, 253, 252, 239, 230, 244, 250, 247, 251, 167, 175, 172, 171, 243, 168,  // 176..191
    183, 181, 182, 199, 142, 143, 146, 128, 212, 144, 210, 211, 222, 214, 215, 216,  // 192..207
    209, 165, 227, 224, 226, 229, 153, 158, 157, 235, 233, 234, 154, 237, 232, 225,  // 208..223
    133, 160, 131, 198, 132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139,  // 224..239
    208, 164, 149, 162, 147, 228, 148, 246, 155, 151, 163, 150, 129, 236, 231, 255,  // 240..255
};

// Below 128 both directions keep the character, except the OEM glyphs 15, 20
// and 21, which become "¤", "¶" and "§".
uchar OemToAnsiByte(uchar c) {
  if (c >= 128) return kOemToAnsi[c - 128];
  return c == 15 ? 164 : c == 20 ? 182 : c == 21 ? 167 : c;
}

// The two directions do not undo each other for every code: OEM 179 becomes 166, and 166 goes back
// to 221.
uchar AnsiToOemByte(uchar c) { return c >= 128 ? kAnsiToOem[c - 128] : c; }

struct HtmlEntity {
  uchar code;
  const char* name;
};

constexpr HtmlEntity kHtmlEntities[] = {
    {34, "quot"},     {38, "amp"},      {60, "lt"},      {62, "gt"},       {162, "cslash"},
    {169, "copy"},    {192, "Agrave"},  {193, "Aacute"}, {194, "Acirc"},   {196, "Auml"},
    {197, "Aring"},   {198, "AElig"},   {200, "Egrave"}, {201, "Eacute"},  {202, "Ecirc"},
    {204, "Igrave"},  {205, "Iacute"},  {206, "Icirc"},  {209, "Ntilde"},  {210, "Ograve"},
    {211, "Oacute"},  {212, "Ocirc"},   {214, "Ouml"},   {216, "Oslash"},  {217, "Ugrave"},
    {218, "Uacute"},  {219, "Ucirc"},   {220, "Uuml"},   {223, "szlig"},   {224, "agrave"},
    {225, "aacute"},  {226, "acirc"},   {228, "auml"},   {229, "aring"},   {230, "aelig"},
    {232, "egrave"},  {233, "eacute"},  {234, "ecirc"},  {236, "igrave"},  {237, "iacute"},
    {238, "icirc"},   {241, "ntilde"},  {242, "ograve"}, {243, "oacute"},  {244, "ocirc"},
    {246, "ouml"},    {248, "oslash"},  {249, "ugrave"}, {250, "uacute"},  {251, "ucirc"},
    {252, "uuml"},
};

constexpr const char* kDigitWords[10] = {"zero", "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight", "nine"};

// ---------------------------------------------------------------------------
// Wide characters through the 8-bit decisions

// The Windows-1252 code of a wide character, or -1 when 1252 cannot hold it.
int AnsiCode(char16_t c) {
  if (c < 0x80) return c;
  // WideToAnsiChar answers '?' for a character without a code. A real '?' is below 0x80 and has
  // left on the line before, so here '?' means only that.
  uchar a = rtl::WideToAnsiChar(c);
  return a == '?' ? -1 : a;
}

// Applies an 8-bit mapping to a wide character that Windows-1252 holds.
template <class Map>
char16_t MapWide(char16_t c, Map map) {
  // U+0178 has code 159; LoByte makes it 255, which is U+00FF in wide form. A Greek letter such as
  // U+03B1 has no code and comes back unchanged.
  int a = AnsiCode(c);
  return a < 0 ? c : rtl::AnsiToWideChar(map(static_cast<uchar>(a)));
}

template <class Map>
void RemapBytes(std::string& s, Map map) {
  for (char& c : s) c = static_cast<char>(map(Byte(c)));
}

template <class Map>
std::string MapBytes(std::string_view s, Map map) {
  std::string out(s);
  RemapBytes(out, map);
  return out;
}

// ---------------------------------------------------------------------------
// Edits shared by the 8-bit and the wide variants

template <class Str, class Ch>
void ReplaceChar(Str& s, Ch oldChar, Ch newChar) {
  std::replace(s.begin(), s.end(), oldChar, newChar);
}

template <class Str, class Ch>
void EraseLeading(Str& s, Ch c) {
  s.erase(0, std::min(s.find_first_not_of(c), s.size()));
}

template <class Str, class Ch>
void EraseTrailing(Str& s, Ch c) {
  size_t last = s.find_last_not_of(c);
  s.erase(last == Str::npos ? 0 : last + 1);
}

template <class Str>
void Switch(Str& s) {
  // Only the first '^' divides: "ab^cd" becomes "cd^ab" and "a^b^c" becomes "b^c^a". The length
  // never changes, which SwitchStringX builds on.
  size_t caret = s.find(typename Str::value_type('^'));
  if (caret == Str::npos) return;
  s = s.substr(caret + 1) + typename Str::value_type('^') + s.substr(0, caret);
}

// Calls Found(offset) for every place from From on where Sub (not empty)
// occurs in S, left to right, while Found answers true; Overlapping: an
// occurrence may begin inside the one before. The search of Knuth, Morris
// and Pratt takes time linear in S and Sub whatever they hold, where the
// library's find compares anew from every start (quadratic for texts like
// "aaa...ab").
template <class View, class Callback>
void ForEachMatch(View s, View sub, size_t from, bool overlapping, Callback found) {
  const size_t m = sub.size();
  // The tests are ordered so that s.size() - from cannot go below zero and wrap.
  if (m == 0 || from >= s.size() || s.size() - from < m) return;
  // border[i]: the length of the longest proper prefix of sub[0..i] that is
  // also its suffix.
  std::vector<uint32_t> border(m, 0);
  // For "abab" border becomes 0, 0, 1, 2: when the character after a matched "aba" differs, the
  // search goes on with one character still matched instead of going back in s.
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && sub[i] != sub[k]) k = border[k - 1];
    if (sub[i] == sub[k]) ++k;
    border[i] = static_cast<uint32_t>(k);
  }
  size_t k = 0;
  for (size_t i = from; i < s.size(); ++i) {
    while (k > 0 && s[i] != sub[k]) k = border[k - 1];
    if (s[i] == sub[k]) ++k;
    if (k == m) {
      if (!found(i + 1 - m)) return;
      // k has to drop below m, because the next round reads sub[k]. For "aa" in "aaa" the border 1
      // finds offsets 0 and 1, a restart at 0 finds only offset 0.
      k = overlapping ? border[m - 1] : 0;
    }
  }
}

// Replaces the occurrences of find left to right, each search going on
// behind the replacement; false, with s unchanged, when the result would
// hold more than maxLen characters.
template <class Str, class View>
bool ReplaceAll(Str& s, View find, View replace, size_t maxLen = SIZE_MAX) {
  // A view into s, so s may not change before out is complete.
  const View text(s);
  size_t count = 0;
  ForEachMatch(text, find, 0, false, [&count](size_t) { return ++count, true; });
  if (count == 0) return true;
  const size_t kept = text.size() - count * find.size();
  // Dividing avoids the overflow that count * replace.size() could have. With 10 characters kept,
  // a limit of 100 and a replacement of 30, (100 - 10) / 30 allows 3 occurrences and refuses 4.
  if (kept > maxLen || (!replace.empty() && count > (maxLen - kept) / replace.size())) return false;
  Str out;
  out.reserve(kept + count * replace.size());
  size_t done = 0;
  ForEachMatch(text, find, 0, false, [&](size_t at) {
    out.append(text.substr(done, at - done));
    out.append(replace);
    done = at + find.size();
    return true;
  });
  out.append(text.substr(done));
  s = std::move(out);
  return true;
}

template <class View>
int FindFrom(View sub, View s, int start) {
  int result = 0;
  // start is 1-based and a value below 1 means the beginning. Answering false stops at the first
  // match: "b" in "abcb" from 3 gives 4. An empty sub is not found and gives 0.
  ForEachMatch(s, sub, static_cast<size_t>(std::max(start, 1) - 1), false, [&result](size_t at) {
    result = static_cast<int>(at + 1);
    return false;
  });
  return result;
}

// ---------------------------------------------------------------------------
// X-string access (little-endian words inside a byte buffer)

size_t XCapacity(size_t bytes) { return bytes < 2 ? 0 : std::min<size_t>((bytes - 2) / 2, 65535); }

uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteWord(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// The length word takes bytes 0 and 1, so character 3 starts at byte 8. i has to be below XStrLen,
// as no bound is tested here.
char16_t XChar(std::span<const uint8_t> x, size_t i) { return ReadWord(x.data() + 2 + 2 * i); }

// ---------------------------------------------------------------------------
// The built-in comparison

// One side of a comparison walk.
template <class Ch>
struct CompareSide {
  const Ch* s;
  int len;
  int i = 0;
  // Index of the last accented letter that was folded; Compare looks at it only when everything
  // else is equal.
  int lastFolded = 0;
  bool secondSharpS = false;  // reading a 223 the second time
};

int CharCode(char c) { return Byte(c); }
int CharCode(char16_t c) { return AnsiCode(c); }

// The comparison value of the character at side.i and whether the walk
// stays on it (the first reading of 223, which compares as "ss").
template <class Ch>
int CompareValue(CompareSide<Ch>& side, bool caseSensitive, int lastFoldable, bool& stay) {
  Ch raw = side.s[side.i];
  int code = CharCode(raw);
  stay = false;
  if (code < 0) return 0x10000 + static_cast<int>(raw);  // no 8-bit form: after every 8-bit one
  int value;
  if (code == '^') {
    value = ' ';
  } else if (code == 223) {
    // 'ß' against "ss": the first reading gives 's' and stays, the second gives 's' and moves on,
    // so both sides end together.
    value = 's';
    stay = !side.secondSharpS;
    side.secondSharpS = stay;
  } else if (code >= 128 && code <= lastFoldable) {
    value = FoldByte(static_cast<uchar>(code));
    side.lastFolded = side.i;
  } else {
    value = code;
  }
  if (!caseSensitive && value >= 'a' && value <= 'z') value -= 32;
  return value;
}

template <class Ch>
int Compare(const Ch* s1, const Ch* s2, int len1, int len2, TStrCmpOptions options,
            int lastFoldable) {
  len1 = std::max(len1, 0);
  len2 = std::max(len2, 0);
  if (options.Contains(scoPartialCompare)) {
    bool cut = false;
    // "ab*" against "abcd": the star is dropped, len2 is cut from 4 to 2, and the result is equal.
    // Against "a" nothing is cut, and "ab" sorts after it.
    if (len1 > 0 && s1[len1 - 1] == Ch('*')) {
      --len1;
      if (len2 > len1) {
        len2 = len1;
        cut = true;
      }
    }
    // After a cut the last character of s2 is no longer its real end, so a '*' there is not a
    // wildcard.
    if (!cut && len2 > 0 && s2[len2 - 1] == Ch('*')) {
      --len2;
      len1 = std::min(len1, len2);
    }
  }
  const bool caseSensitive = options.Contains(scoCaseSensitive);
  CompareSide<Ch> a{s1, len1}, b{s2, len2};
  while (a.i < a.len && b.i < b.len) {
    // Identical characters skip CompareValue and so leave lastFolded alone; only differing places
    // count for the tie at the end.
    if (a.s[a.i] == b.s[b.i]) {
      ++a.i, ++b.i;
      a.secondSharpS = b.secondSharpS = false;
      continue;
    }
    bool stayA, stayB;
    int va = CompareValue(a, caseSensitive, lastFoldable, stayA);
    int vb = CompareValue(b, caseSensitive, lastFoldable, stayB);
    if (va != vb) return va < vb ? -1 : 1;
    if (!stayA) ++a.i;
    if (!stayB) ++b.i;
  }
  // One side has text left, and the longer one sorts after. "ß" against "s" ends here too, since
  // the first reading of 'ß' does not advance.
  if (a.i < a.len) return 1;
  if (b.i < b.len) return -1;
  // "Bär" and "Bar" are equal letter by letter; the fold at index 1 against 0 puts "Bär" second.
  return a.lastFolded == b.lastFolded ? 0 : a.lastFolded > b.lastFolded ? 1 : -1;
}

// ---------------------------------------------------------------------------

void Form(std::string& s, int width, char fill, bool atStart) {
  width = std::max(width, 0);
  int printable = l_length(s);
  // Cuts from the end, also when the fill goes to the start. Control characters met there are
  // removed without lowering the count. printable above 0 means s is not empty, so back() is
  // valid.
  while (printable > width) {
    if (Byte(s.back()) >= 32) --printable;
    s.pop_back();
  }
  size_t pad = static_cast<size_t>(width - printable);
  if (atStart)
    s.insert(0, pad, fill);
  else
    s.append(pad, fill);
  Cut(s, 255);
}

// Moves pos (1-based) behind one unit: a plain character, a '^' with the character after it, a
// quoted text, or a whole bracket group. In "(a[1])+b" position 1 becomes 7. Answers 0, 56 for a
// missing or wrong closing character, or 60 for brackets nested deeper than 100.
template <class Str>
int16_t SkipUnit(const Str& s, int& pos) {
  using Ch = typename Str::value_type;
  constexpr int kMaxLevels = 100;
  Ch expected[kMaxLevels + 1];  // expected closing characters; [0] the blank
  expected[0] = Ch(' ');
  int top = 0;
  const int len = static_cast<int>(s.size());
  int p = std::max(pos, 1);
  const auto fail = [&](Ch missing) -> int16_t {
    QlnError::Missed = std::string(1, static_cast<char>(missing));  // brackets, quotes, blank
    pos = std::min(p, len + 1);
    return 56;
  };
  do {
    // Groups still open at the end of the text report the innermost closing bracket; a start
    // behind the end reports the blank.
    if (p > len) return fail(expected[top]);
    Ch c = s[static_cast<size_t>(p - 1)];
    if (c == Ch('^')) {
      // May step past the end when '^' is the last character, which is why pos is limited to len +
      // 1 on the way out.
      p += 2;
    } else if (c == Ch('(') || c == Ch('[') || c == Ch('{')) {
      if (top == kMaxLevels) {
        pos = p;
        return 60;
      }
      expected[++top] = c == Ch('(') ? Ch(')') : c == Ch('[') ? Ch(']') : Ch('}');
      ++p;
    } else if (c == Ch('"') || c == Ch('\'')) {
      // p is the 1-based place of the quote and therefore the 0-based index behind it. Brackets
      // inside the quotes are passed over uncounted.
      size_t close = s.find(c, static_cast<size_t>(p));
      if (close == Str::npos) {
        p = len + 1;
        return fail(c);
      }
      // From 0-based to 1-based and one further: for a quoted ab that starts at position 1, close
      // is 3 and p becomes 5.
      p = static_cast<int>(close) + 2;
    } else if (c == Ch(')') || c == Ch(']') || c == Ch('}')) {
      // With no group open the expected character is the blank, which no bracket equals, so top
      // cannot fall below 0.
      if (c != expected[top]) return fail(expected[top]);
      --top;
      ++p;
    } else {
      ++p;
    }
  } while (top > 0);
  pos = std::min(p, len + 1);
  return 0;
}

// s escaped; false, with s unchanged, when the result would hold more
// than maxLen characters.
template <class Ch>
bool EscapeHtml(std::basic_string<Ch>& s, std::basic_string_view<Ch> keep, size_t maxLen = SIZE_MAX) {
  const auto escaped = [&keep](Ch c) {
    if (keep.find(c) != std::basic_string_view<Ch>::npos) return std::basic_string<Ch>(1, c);
    if constexpr (std::is_same_v<Ch, char>) return CharToHtml(c);
    else return CharToHtmlW(c);
  };
  size_t length = 0;
  for (Ch c : s)
    if ((length += escaped(c).size()) > maxLen) return false;
  std::basic_string<Ch> out;
  out.reserve(length);
  for (Ch c : s) out += escaped(c);
  s = std::move(out);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Characters

char Caps(char C) { return static_cast<char>(CapsByte(Byte(C))); }
char LoChar(char C) { return static_cast<char>(LoByte(Byte(C))); }
char16_t CapsW(char16_t C) { return MapWide(C, CapsByte); }
char16_t LoCharW(char16_t C) { return MapWide(C, LoByte); }

bool Letter(char C) { return LetterByte(Byte(C)); }

bool LetterW(char16_t C) {
  int a = AnsiCode(C);
  return a >= 0 && LetterByte(static_cast<uchar>(a));
}

bool Digit(char C) { return C >= '0' && C <= '9'; }

std::string ToUpper(std::string_view S, int MaxLen) {
  return MapBytes(S.substr(0, ShortLen(MaxLen)), CapsByte);
}
std::string ToLower(std::string_view S, int MaxLen) {
  return MapBytes(S.substr(0, ShortLen(MaxLen)), LoByte);
}
std::string ToUpperL(std::string_view S) { return MapBytes(S, CapsByte); }
std::string ToLowerL(std::string_view S) { return MapBytes(S, LoByte); }
// Characters of Windows-1252 keep the engine's own mapping (expression
// index keys are made with it); every other one takes Unicode's.
std::u16string ToUpperW(std::u16string_view S) {
  std::u16string out(S);
  for (char16_t& c : out) c = AnsiCode(c) >= 0 ? MapWide(c, CapsByte) : rtl::WideUpperChar(c);
  return out;
}
std::u16string ToLowerW(std::u16string_view S) {
  std::u16string out(S);
  for (char16_t& c : out) c = AnsiCode(c) >= 0 ? MapWide(c, LoByte) : rtl::WideLowerChar(c);
  return out;
}

void ConvertToAnsi(std::string& S) { ConvertToAnsiL(S); }
void ConvertToOem(std::string& S) { ConvertToOemL(S); }
void ConvertToAnsiL(std::string& S) { RemapBytes(S, OemToAnsiByte); }
void ConvertToOemL(std::string& S) { RemapBytes(S, AnsiToOemByte); }

// Neither table holds a 0, so the terminator stays where it was. A null pointer is left alone.
void ConvertToAnsiP(char* P) {
  for (; P != nullptr && *P != '\0'; ++P) *P = static_cast<char>(OemToAnsiByte(Byte(*P)));
}

void ConvertToOemP(char* P) {
  for (; P != nullptr && *P != '\0'; ++P) *P = static_cast<char>(AnsiToOemByte(Byte(*P)));
}

// The characters stand for OEM bytes that were widened as Windows-1252: U+201E has code 132, which
// as an OEM byte is 'ä'.
void ConvertToAnsiW(std::u16string& S) {
  for (char16_t& c : S) c = MapWide(c, OemToAnsiByte);
}
void ConvertToOemW(std::u16string& S) {
  for (char16_t& c : S) c = MapWide(c, AnsiToOemByte);
}

// ---------------------------------------------------------------------------
// Positions and small edits

int CPos(char C, std::string_view S) {
  size_t at = S.find(C);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

// Without a hit the answer is one past the end, so nChar - 1 is the length of the part before C in
// both cases.
int nChar(char C, std::string_view S) {
  size_t at = S.find(C);
  return static_cast<int>((at == std::string_view::npos ? S.size() : at) + 1);
}

int PPos(std::string_view S) { return CPos('.', S); }

int NPos(std::string_view Sub, std::string_view S, int Start) { return FindFrom(Sub, S, Start); }
int NPosW(std::u16string_view Sub, std::u16string_view S, int Start) {
  return FindFrom(Sub, S, Start);
}

int NCountW(std::u16string_view Sub, std::u16string_view S) {
  int count = 0;
  // Overlapping places count: "aa" lies in "aaaa" 3 times.
  ForEachMatch(S, Sub, 0, true, [&count](size_t) { return ++count, true; });
  return count;
}

// 1-based place of the first difference: "abc" and "abd" give 3. If one text begins with the
// other, it is one past the shorter.
int DiffPos(std::string_view S1, std::string_view S2) {
  size_t n = std::min(S1.size(), S2.size());
  size_t i = 0;
  while (i < n && S1[i] == S2[i]) ++i;
  return static_cast<int>(i + 1);
}

bool InStr(char C, std::string_view S) { return S.substr(0, 20).find(C) != std::string_view::npos; }

int l_length(std::string_view S) {
  return static_cast<int>(std::count_if(S.begin(), S.end(), [](char c) { return Byte(c) >= 32; }));
}

void ChangeChar(std::string& S, char Old, char New) { ReplaceChar(S, Old, New); }
void ChangeCharW(std::u16string& S, char16_t Old, char16_t New) { ReplaceChar(S, Old, New); }

// Stripping comes before the cut, so leading characters do not use up the limit: "xxabc" without
// 'x' and with 3 gives "abc".
void SkipChar(std::string& S, int MaxLen, char C) {
  EraseLeading(S, C);
  Cut(S, MaxLen);
}
void SkipCharL(std::string& S, char C) { EraseLeading(S, C); }
void SkipCharW(std::u16string& S, char16_t C) { EraseLeading(S, C); }

void QlnTrimRight(std::string& S, int MaxLen, char C) {
  EraseTrailing(S, C);
  Cut(S, MaxLen);
}
void QlnTrimRightL(std::string& S, char C) { EraseTrailing(S, C); }
void QlnTrimRightW(std::u16string& S, char16_t C) { EraseTrailing(S, C); }

void NoBlanks(std::string& S, int MaxLen) {
  EraseLeading(S, ' ');
  EraseTrailing(S, ' ');
  // The cut comes last and may leave a blank at the end: "ab cd" with 3 keeps "ab" and the blank.
  Cut(S, MaxLen);
}

std::string RandomString(int N) {
  std::string s(ShortLen(N), ' ');
  for (char& c : s) c = static_cast<char>('a' + win::Random(26));
  return s;
}

// ---------------------------------------------------------------------------
// Dynamic short strings

void MakeDynString(std::string_view S, PDynString& P) {
  // The first byte holds the length, so the block has up to 256 bytes and no terminator.
  size_t len = std::min<size_t>(S.size(), 255);
  P = std::make_unique<uint8_t[]>(len + 1);
  P[0] = static_cast<uint8_t>(len);
  if (len > 0) std::memcpy(P.get() + 1, S.data(), len);
}

void CreateDynString(PDynString& P, int Len) {
  size_t len = ShortLen(Len);
  P = std::make_unique<uint8_t[]>(len + 1);  // zero-filled
  P[0] = static_cast<uint8_t>(len);
}

PDynString CreateDynAnsiStrCopy(std::string_view S, int From, int To) {
  // From and To are 1-based and both included: 2 to 4 of "abcdef" is "bcd". To is limited to the
  // size, so a From behind the end is above it and gives an empty string instead of a substr out
  // of range.
  size_t from = static_cast<size_t>(std::max(From, 1));
  size_t to = std::min(static_cast<size_t>(std::max(To, 0)), S.size());
  PDynString p;
  MakeDynString(from > to ? std::string_view() : S.substr(from - 1, to - from + 1), p);
  return p;
}

void ForgetDynString(PDynString& P) { P.reset(); }

void MakeStatString(const PDynString& P, std::string& S, int MaxLen) {
  if (P == nullptr) {
    S.clear();
    return;
  }
  S.assign(reinterpret_cast<const char*>(P.get() + 1), std::min<size_t>(P[0], ShortLen(MaxLen)));
}

// ---------------------------------------------------------------------------
// X-strings

void XSetLength(std::span<uint8_t> X, uint16_t N) {
  if (X.size() < 2) return;
  // Only the length word changes. Characters that a longer length brings in are whatever the
  // buffer holds there.
  WriteWord(X.data(), static_cast<uint16_t>(std::min<size_t>(N, XCapacity(X.size()))));
}

uint16_t XStrLen(std::span<const uint8_t> X) {
  if (X.size() < 2) return 0;
  // The stored length is limited by the buffer: 10 bytes have room for 4 characters, so a stored
  // 100 answers 4. The loops that call XChar rely on this bound.
  return static_cast<uint16_t>(std::min<size_t>(ReadWord(X.data()), XCapacity(X.size())));
}

std::u16string XStrPas(std::span<const uint8_t> X) {
  std::u16string s(XStrLen(X), u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = XChar(X, i);
  return s;
}

void XStrPLCopy(std::span<uint8_t> X, std::u16string_view S, int MaxLen) {
  if (X.size() < 2) return;
  size_t n = std::min({S.size(), static_cast<size_t>(std::max(MaxLen, 0)), XCapacity(X.size())});
  for (size_t i = 0; i < n; ++i) WriteWord(X.data() + 2 + 2 * i, S[i]);
  WriteWord(X.data(), static_cast<uint16_t>(n));
}

void WStrWXLCopy(char16_t* Dest, std::span<const uint8_t> X, int MaxLen) {
  // Dest needs room for MaxLen + 1 characters, as the terminator comes on top. A negative MaxLen
  // writes nothing, not even that.
  if (Dest == nullptr || MaxLen < 0) return;
  size_t n = std::min<size_t>(XStrLen(X), static_cast<size_t>(MaxLen));
  for (size_t i = 0; i < n; ++i) Dest[i] = XChar(X, i);
  Dest[n] = u'\0';
}

int XStrIComp(std::span<const uint8_t> X1, std::span<const uint8_t> X2) {
  size_t n1 = XStrLen(X1), n2 = XStrLen(X2);
  // Compares code units as they stand, without folding case; if one text begins with the other,
  // the shorter comes first.
  for (size_t i = 0; i < std::min(n1, n2); ++i) {
    char16_t a = XChar(X1, i), b = XChar(X2, i);
    if (a != b) return a < b ? -1 : 1;
  }
  return n1 == n2 ? 0 : n1 < n2 ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Sorting forms and replacements

void SwitchString(std::string& S, int MaxLen) {
  Switch(S);
  Cut(S, MaxLen);
}
void SwitchStringL(std::string& S) { Switch(S); }
void SwitchStringW(std::u16string& S) { Switch(S); }

void SwitchStringX(std::span<uint8_t> X) {
  std::u16string s = XStrPas(X);
  Switch(s);  // same length: the characters are rewritten in place
  for (size_t i = 0; i < s.size(); ++i) WriteWord(X.data() + 2 + 2 * i, s[i]);
}

bool TauschW(std::u16string& S, std::u16string_view Find, std::u16string_view Replace, size_t MaxLen) {
  return ReplaceAll(S, Find, Replace, MaxLen);
}

// Windows-1252 and its wide form correspond one to one, so replacing in the
// 8-bit text is the same as replacing in its wide form.
void Tausch(std::string& S, int MaxLen, std::string_view Find, std::string_view Replace) {
  // Replaces everything first and cuts afterwards, where TauschW refuses a result that is too
  // long.
  ReplaceAll(S, Find, Replace);
  Cut(S, MaxLen);
}

void TauschL(std::string& S, std::string_view Find, std::string_view Replace) {
  ReplaceAll(S, Find, Replace);
}

// "Käse-Brötchen" grows to "KAEseBrOEtchen" without its hyphen and ends as "KAEseBrOEt". Both
// cases of an umlaut give capitals.
void UmlauteEliminieren(std::string& S, int MaxLen) {
  std::string out;
  for (char c : S) {
    switch (Byte(c)) {
      case 196: case 228: out += "AE"; break;
      case 214: case 246: out += "OE"; break;
      case 220: case 252: out += "UE"; break;
      case 223: out += "SS"; break;
      case '-': break;
      default: out += c; break;
    }
  }
  Cut(out, 10);  // collected in a string of 10 characters
  Cut(out, MaxLen);
  S = std::move(out);
}

void FormLinks(std::string& S, int Width, char Fill) { Form(S, Width, Fill, false); }
void FormRechts(std::string& S, int Width, char Fill) { Form(S, Width, Fill, true); }

void FormRechtsL(std::string& S, int Width, char Fill) {
  // The fill goes behind the text, unlike in FormRechts. Every character counts toward the width,
  // control characters too, and there is no limit of 255.
  size_t width = static_cast<size_t>(std::max(Width, 0));
  if (S.size() <= width)
    S.append(width - S.size(), Fill);
  else
    S.resize(width);
}

// ---------------------------------------------------------------------------
// Matching and comparing

namespace {

// The wildcard match of MatchW over Text and Pattern, both given as their
// length and a function that yields the upper-cased character at an index.
// Text and pattern are walked once; on a mismatch after a "*" the walk
// resumes one character further behind that "*" (the last one seen), so the
// time is bounded by n * m and usually close to n + m, whatever the number
// of stars. A run of two or more stars at the pattern's end must match at
// least one character (it reads as "?*"): "abc" does not match "abc**".
template <class TextAt, class PatternAt>
bool WildcardMatch(size_t n, TextAt text, size_t m, PatternAt pattern) {
  if (m == 0) return true;
  size_t stars = 0;
  while (stars < m && pattern(m - 1 - stars) == u'*') ++stars;
  const size_t plain = m - stars;  // the pattern before its final stars
  // A final run of two or more stars is read as two places, '?' and '*': "abc***" has plain 3 and
  // m 5. p answers those two; the real pattern is not changed.
  if (stars >= 2) m = plain + 2;
  const auto p = [&](size_t j) -> char16_t {
    if (j < plain || stars < 2) return pattern(j);
    return j == plain ? u'?' : u'*';
  };
  constexpr size_t none = static_cast<size_t>(-1);
  size_t i = 0, j = 0, star = none, resume = 0;
  while (i < n) {
    const char16_t c = j < m ? p(j) : 0;
    if (j < m && c == u'*') {
      star = j++;
      resume = i;
    } else if (j < m && (c == u'?' || c == text(i))) {
      ++i;
      ++j;
    } else if (star != none) {
      // "aab" with "*ab": after the first 'a' the 'b' meets a second 'a', so j returns to 1 and i
      // to 1, one character further than before, and the rest matches.
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (j < m && p(j) == u'*') ++j;
  return j == m;
}

}  // namespace

bool MatchW(std::u16string_view Text, std::u16string_view Pattern) {
  return WildcardMatch(
      Text.size(), [&](size_t i) { return CapsW(Text[i]); }, Pattern.size(),
      [&](size_t j) { return CapsW(Pattern[j]); });
}

bool Match(std::string_view Text, std::string_view Pattern) {
  const auto caps = [](char c) { return CapsW(rtl::AnsiToWideChar(static_cast<unsigned char>(c))); };
  return WildcardMatch(
      Text.size(), [&](size_t i) { return caps(Text[i]); }, Pattern.size(), [&](size_t j) { return caps(Pattern[j]); });
}
bool Match1(std::string_view Text, std::string_view Pattern) { return Match(Text, Pattern); }
bool Match2(std::string_view Text, std::string_view Pattern) { return Match(Text, Pattern); }

std::u16string Soundex(std::u16string_view S) {
  std::u16string key;
  if (S.empty()) return key;
  // The code of the first letter is not remembered, so "Pfosten" gives "P123": 'f' adds 1 though
  // 'P' has the same code.
  key += CapsW(S[0]);
  char16_t previous = 0;  // code of the previous character, 0 for none
  for (size_t i = 1; i < S.size() && key.size() < 4; ++i) {
    char16_t code = 0;
    switch (CapsW(S[i])) {
      case u'B': case u'F': case u'P': case u'V': code = u'1'; break;
      case u'C': case u'G': case u'K': case u'Q': case u'S': case u'X': case u'Z': code = u'2'; break;
      case u'D': case u'T': code = u'3'; break;
      case u'L': code = u'4'; break;
      case u'M': case u'N': code = u'5'; break;
      case u'R': code = u'6'; break;
      default: break;
    }
    // A code directly repeated counts once, and a character without a code ends the run: "Kanne"
    // gives "K5", "Banane" gives "B55". Short keys are not filled up to 4 characters.
    if (code != 0 && code != previous) key += code;
    previous = code;
  }
  return key;
}

int StrCmpL(const char* S1, const char* S2, int Len1, int Len2, TStrCmpOptions Options) {
  return Compare(S1, S2, Len1, Len2, Options, 255);
}

// Folding stops at 254 here, so 'ÿ' (255) keeps its own value, while StrCmpL treats it as 'y'.
int StrCmpU(const char16_t* S1, const char16_t* S2, int Len1, int Len2, TStrCmpOptions Options) {
  return Compare(S1, S2, Len1, Len2, Options, 254);
}

// A '*' at the end of either text works as a wildcard in this and the next two functions.
int StrCmpAnsi(std::string_view S1, std::string_view S2) {
  return StrCmpL(S1.data(), S2.data(), static_cast<int>(S1.size()), static_cast<int>(S2.size()),
                 {scoCaseSensitive, scoPartialCompare});
}

int StrCmpIAnsi(std::string_view S1, std::string_view S2) {
  return StrCmpL(S1.data(), S2.data(), static_cast<int>(S1.size()), static_cast<int>(S2.size()),
                 {scoPartialCompare});
}

int StrCmpIOem(std::string_view S1, std::string_view S2) {
  return StrCmpIAnsi(MapBytes(S1, OemToAnsiByte), MapBytes(S2, OemToAnsiByte));
}

// ---------------------------------------------------------------------------
// HTML

std::string CharToHtml(char C) {
  const uchar c = Byte(C);
  // A name wins over a number: 228 becomes the entity auml, 128 has no name and becomes a
  // reference to the number 128, and 'a' stays. The number is the Windows-1252 code.
  for (const HtmlEntity& e : kHtmlEntities)
    if (e.code == c) return std::string("&") + e.name + ";";
  if (c >= 128) return "&#" + rtl::IntToStr(c) + ";";
  return std::string(1, C);
}

std::u16string CharToHtmlW(char16_t C) {
  int a = AnsiCode(C);
  if (a < 0) return std::u16string(1, C);
  return rtl::AnsiToWide(CharToHtml(static_cast<char>(a)));
}

int ToHTMLW(std::u16string& S, std::u16string_view Keep, size_t MaxLen) {
  return EscapeHtml(S, Keep, MaxLen) ? 0 : -1;
}

int ToHTML(std::string& S, std::string_view Keep) {
  EscapeHtml(S, Keep);
  Cut(S, 255);
  return 0;
}

int ToHTMLL(std::string& S, std::string_view Keep) {
  EscapeHtml(S, Keep);
  return 0;
}

// ---------------------------------------------------------------------------
// Numbers as text

std::string StrForm(double X, uint16_t Width, uint16_t Decimals, char ThousandSep, char Fill,
                    char DecimalChar) {
  Decimals = std::min<uint16_t>(Decimals, 11);
  Width = std::min<uint16_t>(Width, 80);
  std::string s = rtl::FloatToStrFixed(X, Decimals);
  size_t point = s.find('.');
  if (point != std::string::npos) s[point] = DecimalChar;
  if (ThousandSep != '\0') {
    // p: 1-based position of the decimal character (length + 1 without one)
    size_t p = (point == std::string::npos ? s.size() : point) + 1;
    // Separators go in from the right, so places further left stay valid. "1234567.89" has p 8: p
    // 5 gives "1234,567.89", p 2 gives "1,234,567.89". For "-123.00" the character before p 2 is
    // the sign, so nothing is inserted.
    while (p > 4) {
      p -= 3;
      if (Digit(s[p - 2])) s.insert(p - 1, 1, ThousandSep);
    }
  }
  // FormRechts would cut a longer number, so it is called only for a shorter one.
  if (Fill != '\0' && l_length(s) < Width) FormRechts(s, Width, Fill);
  Cut(s, 255);
  return s;
}

std::string RealStr(double X) {
  // Infinity and NaN have no digits before a point to count, so they leave before the steps below.
  if (!std::isfinite(X)) return rtl::FloatToStr(X);
  std::string s;
  if (X == std::trunc(X)) {
    s = rtl::FloatToStrFixed(X, 0);
  } else {
    s = rtl::FloatToStrFixed(X, 11);
    // whole counts the digits before the point, without the sign; whole and decimals together make
    // 10. For 1234.5 whole is 4, so 6 decimals give "1234.500000", stripped to "1234.5".
    int whole = static_cast<int>(s.find('.')) - (s[0] == '-' ? 1 : 0);
    s = rtl::FloatToStrFixed(X, std::max(10 - whole, 0));
    // With 10 or more digits before the point there are no decimals, and stripping would remove
    // zeros that count, as in 12345678900.
    if (s.find('.') != std::string::npos) EraseTrailing(s, '0');
  }
  // A whole number of more than 255 digits has no short-string form that
  // keeps its value: scientific notation does.
  if (s.size() > 255) s = rtl::FloatToStr(X);
  return s;
}

namespace {

// QlnFloatToStr's text in text; answers its length.
size_t FloatText(double X, char (&text)[rtl::FixedTextRoom]) {
  return std::min<size_t>(rtl::FloatToFixedChars(X, 15, text), 255);
}

}  // namespace

std::string QlnFloatToStr(double X) {
  char text[rtl::FixedTextRoom];
  return std::string(text, FloatText(X, text));
}

void QlnFloatToPChar(char* Dest, int MaxLen, double X) {
  if (Dest == nullptr || MaxLen <= 0) return;
  char text[rtl::FixedTextRoom];
  // MaxLen includes the terminator, so at most MaxLen - 1 characters are copied.
  const size_t n = std::min(FloatText(X, text), static_cast<size_t>(MaxLen - 1));
  std::memcpy(Dest, text, n);
  Dest[n] = '\0';
}

std::string NumToStr(int16_t N, uint16_t Width) {
  std::string s = rtl::IntToStr(N);
  size_t width = std::min<uint16_t>(Width, 10);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string ZahlString(int32_t N) {
  // Widened before abs, since -2147483648 has no positive 32-bit form. The sign is dropped: -305
  // gives "three*zero*five".
  std::string digits = rtl::IntToStr(std::abs(static_cast<int64_t>(N)));
  std::string words;
  for (char d : digits) {
    if (!words.empty()) words += '*';
    words += kDigitWords[d - '0'];
  }
  return words;
}

// ---------------------------------------------------------------------------
// Expression text

int16_t SkipForm(std::string_view S, int& Pos) { return SkipUnit(S, Pos); }
int16_t SkipFormW(std::u16string_view S, int& Pos) { return SkipUnit(S, Pos); }

std::string LabString(std::string_view S) {
  // Reads the leading run of label characters within 40: "abc_ + 1" stops at the blank and loses
  // its final '_', which leaves "abc".
  S = S.substr(0, 40);
  size_t n = 0;
  while (n < S.size() && (Letter(S[n]) || S[n] == '.')) ++n;
  std::string label(S.substr(0, n));
  EraseTrailing(label, '_');
  return label;
}

bool InPath(std::string_view Paths, std::string_view Dir, bool AllowAuto, bool IsNetDrive) {
  const auto separator = [](char c) { return c == ' ' || c == ',' || c == ';'; };
  size_t i = 0;
  while (i + 1 < Paths.size()) {  // the scan position (1-based) is below the length
    size_t j = i;
    while (j < Paths.size() && !separator(Paths[j])) ++j;
    std::string_view element = Paths.substr(i, j - i);
    // Every Dir starts with an empty element, so two separators in a row must not count. An
    // element covers the directories below it: "C:\DATA" accepts "C:\DATA\SUB". The comparison
    // respects case.
    if (!element.empty() &&
        (Dir.starts_with(element) || (AllowAuto && IsNetDrive && element == "AUTO")))
      return true;
    i = j + 1;
  }
  return false;
}

bool IsNet(std::string_view Path) {
  std::string root(Path.substr(0, win::DrivePartLength(Path)));
  // GetDriveType expects a root path with its closing backslash, as in "C:\".
  root += '\\';
  return win::GetDriveType(root) == win::DRIVE_REMOTE;
}

}  // namespace QlnString
