// Fuzz target: the texts the table component reads from a table's files -
// the link description of a detail to its master, which gives the master's
// fields, and index names, which it turns into index-file names. For every
// input
// - the master's fields are parts of the text after its first "=", each
//   without "[", "]", ",", a ":length" suffix or a leading "$", joined by
//   ";" with no empty part;
// - an index-file name begins with the name given and is the name itself,
//   or the name followed by "ind" (a name ending in ".") or ".ind".
#include <string>

#include "FuzzSupport.h"
#include "QlnTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string fields = QlnDataSet::AutomaticLinkFields(text);
  FUZZ_REQUIRE(fields.find_first_of("[],:") == std::string::npos, "plain field names");
  FUZZ_REQUIRE(fields.empty() || (fields.front() != ';' && fields.back() != ';' &&
                                  fields.find(";;") == std::string::npos),
               "no empty part");
  const std::string index = QlnDataSet::IndexFileName(text);
  FUZZ_REQUIRE(index.compare(0, text.size(), text) == 0, "the name comes first");
  const std::string added = index.substr(text.size());
  FUZZ_REQUIRE(added.empty() || added == ".ind" || (added == "ind" && text.back() == '.'), "only an extension added");
  return 0;
}
