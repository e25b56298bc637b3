// Fuzz target: the keyword condition of a full-text search. The input is a
// steering byte (bit 0: a 3-character operator text follows, taken from
// the next three bytes), then the condition. Every text must be accepted or
// refused with the parser's own codes, and a condition cut to its length
// limit must get the same answer as the whole text.
#include <string>

#include "FuzzSupport.h"
#include "sessions/QlnFullTextSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  qlnfuzz::Input in(data, size);
  std::string operators;
  if (in.Byte() & 1)
    for (int i = 0; i < 3; ++i) operators.push_back(static_cast<char>(in.Byte()));
  const std::string condition(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  const int16_t r = QlnFullTextSearch::CheckCondition(condition, "0123456789", operators);
  FUZZ_REQUIRE(r == 0 || r == QlnCode::FullTextMissingParenthesis || r == QlnCode::FullTextTextLeft,
               "a condition answered a code the parser does not have");
  const std::string cut = condition.substr(0, QlnFullTextSearch::MaxConditionLength);
  FUZZ_REQUIRE(QlnFullTextSearch::CheckCondition(cut, "0123456789", operators) == r,
               "the text beyond the length limit changed the answer");
  return 0;
}
