// Fuzz target: the filter translator of the dataset components. The input
// is a filter text (Windows-1252) over fields of every literal kind (text,
// integer, float, boolean, date, time, date-time, enumeration). For every
// input
// - the translation either completes or refuses with EDatabaseError;
// - a translation holds nothing the engine would read as code that the
//   filter did not name: outside its quoted texts ('...' or "...", which
//   the expression language reads to the next quote of the same kind) only
//   blanks, parentheses, comparison operators, numbers (digits with ".",
//   ":" and "_", signs), "+" between texts, the words and, or, not, has,
//   like, True and False, and "$" with the name of one of the fields;
// - translating again gives the same text.
#include <string>

#include "FuzzSupport.h"
#include "QlnFilterParser.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"

namespace {

bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'-' || c == u'\u00e4' || c == u'\u00f6' || c == u'\u00fc' || c == u'\u00df' || c == u'\u00c4' ||
         c == u'\u00d6' || c == u'\u00dc';
}

// Whether the translation reads as data and the names of fields only.
bool OnlyDataAndFields(const std::u16string& text, QlnDataSet::TQlnFieldDefs& defs) {
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\'' || c == u'"') {
      const size_t close = text.find(c, i + 1);
      if (close == std::u16string::npos) return false;  // a text the engine would run to the end
      i = close + 1;
      continue;
    }
    if (c == u'$') {
      size_t end = i + 1;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      if (defs.Find(rtl::WideToAnsi(text.substr(i + 1, end - i - 1))) == nullptr) return false;
      i = end;
      continue;
    }
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      const std::u16string word = text.substr(i, end - i);
      if (word != u"and" && word != u"or" && word != u"not" && word != u"has" && word != u"like" &&
          word != u"True" && word != u"False")
        return false;
      i = end;
      continue;
    }
    if (std::u16string_view(u" ()=<>+-.:_0123456789").find(c) == std::u16string_view::npos) return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::u16string filter = rtl::AnsiToWide(std::string(reinterpret_cast<const char*>(data), size));

  data::TFieldDefs base(nullptr);
  QlnDataSet::TQlnFieldDefs defs(nullptr, &base);
  using D = QlnDataSet::TQlnDataType;
  defs.Add("Name", D::dtString, 40, false);
  defs.Add("Age", D::dtInteger, 0, false);
  defs.Add("Score", D::dtFloat, 0, false);
  defs.Add("Active", D::dtBoolean, 0, false);
  defs.Add("Born", D::dtDate, 0, false);
  defs.Add("At", D::dtTime, 0, false);
  defs.Add("Stamp", D::dtDateTime, 0, false);
  defs.Add("Color", D::dtEnum, 0, false)->SetSpecification("red,green,,Print");
  defs.Add("W\xe4hrung", D::dtWideString, 20, false);

  std::u16string first;
  try {
    QlnDataSet::TFilterParser parser(defs);
    first = parser.Parse(filter);
  } catch (const data::EDatabaseError&) {
    return 0;
  }
  FUZZ_REQUIRE(OnlyDataAndFields(first, defs), "the translation holds code the filter did not name");
  QlnDataSet::TFilterParser again(defs);
  FUZZ_REQUIRE(again.Parse(filter) == first, "translating again gave another text");
  return 0;
}
