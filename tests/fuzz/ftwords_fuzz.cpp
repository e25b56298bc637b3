// Fuzz target: full-text word extraction and the HTML conversion. The input
// is a steering byte (bit 0: HTML text; bit 1: the text is split into two
// texts at the position of the next byte, the first continuing its word),
// then the text. Every word handed over must be 1..255 characters of word
// characters or decoded entity letters, none may be a stop word, a text cut
// in two must give the words of the whole text, and the HTML conversion
// must never lengthen a text.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/CodePages.h"
#include "sessions/QlnFullTextWords.h"

namespace {

bool WordCharacter(char c, const std::string& extra) {
  return QlnFullTextWords::IsWordChar(static_cast<uint8_t>(c)) || extra.find(c) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  qlnfuzz::Input in(data, size);
  const uint8_t steer = in.Byte();
  const size_t split = in.Byte();
  const std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  const std::vector<std::string> stop = {"stop"};
  const std::string extra = "-_";
  const uint16_t options = steer & 1 ? QlnFullTextWords::ftoHtml : 0;
  std::vector<std::string> found;
  QlnFullTextWords::TWordScanner scanner(options, extra, &stop, [&](std::string_view w) {
    FUZZ_REQUIRE(!w.empty() && w.size() <= QlnFullTextWords::MaxWordLength, "a word of no or too many characters");
    FUZZ_REQUIRE(!QlnFullTextWords::IsStopWord(stop, w), "a stop word");
    for (char c : w) FUZZ_REQUIRE(WordCharacter(c, extra), "a word with a character no word has");
    found.emplace_back(w);
  });
  if ((steer & 2) && split < text.size()) {
    scanner.TakeText(std::string_view(text).substr(0, split), false);
    scanner.TakeText(std::string_view(text).substr(split), true);
    std::vector<std::string> whole;
    QlnFullTextWords::TWordScanner(options, extra, &stop, [&](std::string_view w) { whole.emplace_back(w); })
        .TakeText(text, true);
    FUZZ_REQUIRE(found == whole, "a text cut in two, the first part continuing its word, gave other words");
  } else {
    scanner.TakeText(text, true);
  }
  std::u16string wide = rtl::AnsiToWide(text);
  const size_t before = wide.size();
  QlnFullTextWords::ConvertHTMLW(wide);
  FUZZ_REQUIRE(wide.size() <= before, "the HTML conversion lengthened a text");
  return 0;
}
