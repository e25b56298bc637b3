// Texts that Windows-1252 cannot hold: Reconvert writes them so that they
// compile back to the same token code, and the %"..." form that it uses
// reads as the text it stands for.
#include <gtest/gtest.h>

#include <string>

#include "ExprFixture.h"
#include "expressions/QlnToken.h"

namespace {

using exprtest::Expr;

std::string Quoted(const std::u16string& Text) {
  std::string code;
  EXPECT_TRUE(QlnToken::AppendString(code, Text));
  return code;
}

TEST_F(Expr, ReconvertedWideTextsCompileToTheSameCode) {
  const std::u16string texts[] = {
      u"\u03a9mega",              // Greek
      u"\u65e5\u672c",            // CJK
      u"100% \u03a9",             // a percent sign beside such a character
      u"\U0001F600",              // a pair of surrogates
      u"it's \"quoted\"",         // both quotes
      u"'\"%",
      u"a\u20acb",                // the euro sign: Windows-1252 has it
      u"%",
      u"\u0081",                  // a code 1252 leaves undefined
      u"",
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(rtl::WideToUtf8(text));
    // Alone, joined to another text, in parentheses.
    const std::string literal = Quoted(text);
    const std::string forms[] = {literal, Quoted(u"x") + "+" + literal, "(" + literal + ")"};
    for (const std::string& code : forms) {
      uint16_t textPos = 0;
      const std::string back = coder->Reconvert(code, 1, 0, textPos);
      int16_t r = 0;
      EXPECT_EQ(Compile(back, &r), code) << back;
      EXPECT_EQ(r, 0) << back;
    }
    uint16_t type = 0;
    ASSERT_EQ(solver->Solve(literal, type), 0);
    EXPECT_EQ(solver->Result.StrValue, text);
  }
  uint16_t textPos = 0;
  EXPECT_EQ(coder->Reconvert(Quoted(u"\u03a9 50%"), 1, 0, textPos), "%\"%03A9 50%0025\"");
  EXPECT_EQ(coder->Reconvert(Quoted(u"50%"), 1, 0, textPos), "\"50%\"");  // a plain text stays plain
}

TEST_F(Expr, AnEscapedTextReadsAsTheTextItStandsFor) {
  EXPECT_EQ(Text("%'x%0041y'"), "xAy");
  EXPECT_EQ(Text("%\"%0027%0022\" + 'z'"), "'\"z");
  EXPECT_EQ(Text("%'%00e4'"), "\xe4");  // lower-case digits too
  EXPECT_EQ(Text("%''"), "");
  const struct {
    const char* text;
    int16_t error;
  } refused[] = {
      {"%'a%12'", -45},    // fewer than four digits
      {"%'a%12zz'", -45},
      {"%'a%'", -45},
      {"%'abc", -56},      // not closed
      {"% 'a'", -45},      // a percent sign alone is no character of the language
      {"1 % 2", -45},
  };
  for (const auto& c : refused) {
    int16_t r = 0;
    Compile(c.text, &r);
    EXPECT_EQ(r, c.error) << c.text;
  }
}

}  // namespace
