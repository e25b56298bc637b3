// The wildcard matcher ("*", "?", case-insensitive) that like and in use:
// the same answers as the table-driven matcher it replaced, over a table
// of patterns and over every short pattern and text of a small alphabet,
// and no blow-up with many stars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/QlnString.h"
#include "platform/CodePages.h"

namespace {

// The matcher as it was before: f(i, j), "the text from i matches the
// pattern from j", computed column by column from the pattern's end, one
// vector per column. Kept here only as the reference for the answers.
bool ReferenceMatchW(std::u16string_view Text, std::u16string_view Pattern) {
  if (Pattern.empty()) return true;
  const size_t n = Text.size(), m = Pattern.size();
  std::u16string text = QlnString::ToUpperW(Text), pattern = QlnString::ToUpperW(Pattern);
  std::vector<char> next(n + 1), cur(n + 1);
  next[n] = true;
  for (size_t j = m; j-- > 0;) {
    const char16_t p = pattern[j];
    cur[n] = j == m - 1 && p == u'*';
    if (p == u'*' && j == m - 1) {
      std::fill(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(n), true);
    } else if (p == u'*') {
      bool any = false;
      for (size_t i = n; i-- > 0;) cur[i] = any = any || next[i];
    } else {
      for (size_t i = 0; i < n; ++i) cur[i] = (p == u'?' || text[i] == p) && next[i + 1];
    }
    std::swap(cur, next);
  }
  return next[0];
}

// Every pattern of the table against every text of the table, as wide and
// as Windows-1252 texts.
TEST(QlnStringMatch, PatternsAnswerAsBefore) {
  const char* patterns[] = {
      "", "*", "**", "***", "?", "?*", "*?", "M*", "m*r", "M\xdc*", "*ll*", "*er", "*er*", "*er**", "M?ller",
      "?i*i*", "m*iss*ppi", "m*iss*pp", "*a*a*a", "a**b", "*s*s*s*s", "S*h", "**x", "*x**", "??", "*\xdf*",
  };
  const char* texts[] = {
      "", "M", "Miller", "miller", "M\xfcller", "Meier", "Smith", "mississippi", "aaa", "aab", "ab", "x", "xx",
      "Stra\xdf" "e", "*", "?", "a*b", "er", "MILLER*",
  };
  for (const char* pattern : patterns) {
    for (const char* text : texts) {
      const std::u16string p = rtl::AnsiToWide(pattern), t = rtl::AnsiToWide(text);
      const bool expected = ReferenceMatchW(t, p);
      EXPECT_EQ(QlnString::MatchW(t, p), expected) << text << " / " << pattern;
      EXPECT_EQ(QlnString::Match(text, pattern), expected) << text << " / " << pattern;
    }
  }
}

// Every text of up to 4 and every pattern of up to 4 characters of
// {a, B, *, ?}: a star and a question mark stand in the text as characters
// too, and the letters come in both cases.
TEST(QlnStringMatch, EveryShortPatternAnswersAsBefore) {
  const std::u16string alphabet = u"aB*?";
  const std::u16string caseless = u"Ab*?";
  std::vector<std::u16string> words{u""};
  for (size_t from = 0, length = 1; length <= 4; ++length) {
    const size_t to = words.size();
    for (size_t k = from; k < to; ++k)
      for (char16_t c : alphabet) words.push_back(words[k] + c);
    from = to;
  }
  size_t mismatches = 0;
  for (const std::u16string& pattern : words) {
    for (const std::u16string& text : words) {
      std::u16string other = text;  // the text with its letters' cases swapped
      for (char16_t& c : other) c = caseless[alphabet.find(c)];
      const bool expected = ReferenceMatchW(text, pattern);
      if (QlnString::MatchW(text, pattern) != expected || QlnString::MatchW(other, pattern) != expected ||
          QlnString::Match(rtl::WideToAnsi(text), rtl::WideToAnsi(pattern)) != expected) {
        if (++mismatches <= 10) ADD_FAILURE() << rtl::WideToAnsi(text) << " / " << rtl::WideToAnsi(pattern);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Twenty stars against ten thousand characters: a matcher that tries each
// star at every position would not end.
TEST(QlnStringMatch, ManyStarsAgainstALongText) {
  const std::u16string text(10000, u'a');
  std::u16string pattern;
  for (int k = 0; k < 20; ++k) pattern += u"*a";
  EXPECT_TRUE(QlnString::MatchW(text, pattern));
  EXPECT_FALSE(QlnString::MatchW(text, pattern + u"b"));
  EXPECT_FALSE(QlnString::MatchW(text, pattern + u"*b"));
  EXPECT_TRUE(QlnString::MatchW(text + u"b", pattern + u"*b"));
  const std::string narrow(10000, 'a');
  EXPECT_FALSE(QlnString::Match(narrow, rtl::WideToAnsi(pattern) + "*b"));
}

}  // namespace
