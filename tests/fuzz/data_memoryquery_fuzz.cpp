// Fuzz target: the text of an in-memory query of the data-access framework.
// The input is the query's SQL text. For every text
// - the table name it gives is empty or one word without blanks or ";",
//   and "SELECT * FROM <name>" gives that name again;
// - opening a memory query on it either reads the rows of that table of
//   the store or raises EDatabaseError (no table, another text), never
//   anything else.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "MemoryTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const std::string table = data::MemoryQueryTableName(sql);
  if (!table.empty()) {
    for (char c : table)
      FUZZ_REQUIRE(c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n', "a table name with a separator");
    FUZZ_REQUIRE(data::MemoryQueryTableName("SELECT * FROM " + table) == table, "the name does not read again");
  }

  static const bool stored = [] {
    data::TMemoryTableData& rows =
        data::TMemoryStore::CreateTable("Db", "Orders", {{"ID", data::TFieldType::ftInteger, 0, false}});
    rows.AddRow({data::VarFromInteger(1)});
    return true;
  }();
  (void)stored;
  data::TMemoryQuery query(nullptr);
  query.SetDatabaseName("Db");
  query.SQL().SetText(sql);
  try {
    query.Open();
    FUZZ_REQUIRE(data::MemoryQueryTableName(query.SQL().Text()) != "", "a query opened on another text");
    FUZZ_REQUIRE(query.RecordCount() == 1, "the rows of another table");
  } catch (const data::EDatabaseError&) {
    FUZZ_REQUIRE(!query.Active(), "a failed open left the query open");
  }
  return 0;
}
