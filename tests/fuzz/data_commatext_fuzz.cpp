// Fuzz target: the text forms of the framework's string lists. The input is
// read as comma text and as line text. For every text
// - reading never fails;
// - the comma text written from the items reads back into the same items,
//   and so does the line text.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/data/DbStrings.h"

namespace {

bool SameItems(const data::TStrings& a, const data::TStrings& b) { return a.Equals(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  data::TStringList list;
  list.SetCommaText(text);
  data::TStringList back;
  back.SetCommaText(list.CommaText());
  FUZZ_REQUIRE(SameItems(list, back), "comma text written from a list reads back otherwise");

  list.SetText(text);
  back.SetText(list.Text());
  FUZZ_REQUIRE(SameItems(list, back), "line text written from a list reads back otherwise");
  // The items of line text as comma text.
  data::TStringList again;
  again.SetCommaText(list.CommaText());
  bool hasNul = false;
  for (int i = 0; i < list.Count(); ++i) hasNul = hasNul || list.Get(i).find('\0') != std::string::npos;
  if (!hasNul) FUZZ_REQUIRE(SameItems(list, again), "lines written as comma text read back otherwise");
  return 0;
}
