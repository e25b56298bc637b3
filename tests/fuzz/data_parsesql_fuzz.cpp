// Fuzz target: ParseSQL of the data-access framework. The input is an SQL
// text, read once as Windows-1252 text and once widened. For every text
// - every parameter found is a colon at its position followed by its name,
//   a name that starts with a name-start character and ends where the name
//   characters end, in increasing positions;
// - the wide text gives the same parameters.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/CodePages.h"
#include "platform/data/ParseSql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  const auto narrow = data::ParseSQL(sql);
  size_t after = 0;
  for (const auto& ref : narrow) {
    FUZZ_REQUIRE(ref.Position >= after && ref.Position < sql.size(), "a parameter position out of order");
    FUZZ_REQUIRE(sql[ref.Position] == ':', "a parameter that is no colon");
    FUZZ_REQUIRE(!ref.Name.empty() && sql.substr(ref.Position + 1, ref.Name.size()) == ref.Name,
                 "a parameter name that is not the text after its colon");
    FUZZ_REQUIRE(data::IsSqlNameStart(static_cast<unsigned char>(ref.Name[0])), "a name with a bad start");
    const size_t end = ref.Position + 1 + ref.Name.size();
    FUZZ_REQUIRE(end == sql.size() || !data::IsSqlNamePart(static_cast<unsigned char>(sql[end])),
                 "a name cut short");
    after = end;
  }
  const std::u16string wide = rtl::AnsiToWide(sql);
  const auto widened = data::ParseSQL(std::u16string_view(wide));
  FUZZ_REQUIRE(widened.size() == narrow.size(), "the wide text gives other parameters");
  for (size_t i = 0; i < narrow.size(); ++i)
    FUZZ_REQUIRE(widened[i].Position == narrow[i].Position && widened[i].Name == rtl::AnsiToWide(narrow[i].Name),
                 "the wide text gives other parameters");
  return 0;
}
