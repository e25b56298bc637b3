// Fuzz target: the expression coder. The input is expression text
// (Windows-1252). Compiling it either fails with an engine error number and
// a position inside the text (or just behind it), or gives token code that
// the solver runs, checking (mode 0) and evaluating (mode 3) without action
// permission, within its error numbers and without storing anything while
// checking; and the text of code that the checking run accepts (the forms
// expressions are written in: the coder itself takes any sequence of
// tokens), written back by Reconvert, compiles again to the same code
// wherever Reconvert promises it: not for Choice (written
// as "XVAL"), numbers that name nothing ("!undef!") and texts cut at 255
// characters; the text never holds a NUL (it passes as a C string at the
// engine interface). Reconvert writes a number token as its shortest text (at
// most 10 significant digits; a date or time literal as its day or minute
// number), which may compile to another number form or a rounded value:
// where the second code differs, it must at least write back to the same
// text.
#include <cstdio>
#include <string>

#include "ExprFuzz.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Longer texts than any expression field holds only slow the search down.
  if (size > 4096) return 0;
  qlnfuzz::Scratch();
  qlnfuzz::ExprSession session;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string code;
  int32_t pos = 1;
  const int16_t r = session.Compile(text, code, pos);
  if (r != 0) {
    FUZZ_REQUIRE(r < 0 && -r <= QlnError::MaxMsg, "a compile error outside the engine's numbers");
    FUZZ_REQUIRE(pos >= 1 && pos <= static_cast<int32_t>(size) + 1, "a compile error position outside the text");
    return 0;
  }

  uint16_t textPos = 0;
  const std::string back = session.coder->Reconvert(code, 1, 0, textPos);
  FUZZ_REQUIRE(back.size() <= 255, "Reconvert wrote more than 255 characters");
  FUZZ_REQUIRE(back.find('\0') == std::string::npos, "Reconvert wrote a NUL, which ends the text as a C string");
  const int16_t checked = session.CheckAndRun(code);
  if (checked <= 0 && back.size() < 255 && back.find("XVAL") == std::string::npos && back.find("!undef!") == std::string::npos) {
    std::string again;
    const int16_t r2 = session.Compile(back, again, pos);
    if (r2 != 0) std::fprintf(stderr, "text: %s\nback: %s\nerror %d at %d\n", text.c_str(), back.c_str(), -r2, pos);
    FUZZ_REQUIRE(r2 == 0, "the reconverted text does not compile");
    const std::string backAgain = again == code ? back : session.coder->Reconvert(again, 1, 0, textPos);
    if (backAgain != back) std::fprintf(stderr, "text: %s\nback: %s\nthen: %s\n", text.c_str(), back.c_str(), backAgain.c_str());
    FUZZ_REQUIRE(backAgain == back, "the reconverted text compiles to other code");
  }
  return 0;
}
