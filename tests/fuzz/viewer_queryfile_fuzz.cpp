// Fuzz target: the viewer's query files. The input is the whole file. For
// every input
// - reading and splitting off the location line complete (a file within
//   the size limit is read whole);
// - the location line is taken only from the top, and the location holds
//   no line end;
// - writing what was read and reading it again gives the same location
//   and the same statement lines.
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "EditSQLFrm.h"
#include "FuzzSupport.h"
#include "platform/data/DbStrings.h"

namespace {

std::vector<std::string> Lines(const data::TStrings& strings) {
  std::vector<std::string> lines;
  for (int i = 0; i < strings.Count(); ++i) lines.push_back(strings.Get(i));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Query files are statements a person wrote; the reader's own limit is
  // tested by the viewer's tests, not here.
  if (size > 65536) return 0;
  static const std::string file = qlnfuzz::ScratchFile("query.sql");
  static const std::string copy = qlnfuzz::ScratchFile("saved.sql");
  qlnfuzz::WriteFile(file, data, size);

  const std::string text = EditSQLFrm::ReadQueryFile(QString::fromStdString(file));
  FUZZ_REQUIRE(text.size() == size, "the file was not read whole");
  data::TStringList sql;
  sql.SetText(text);
  const int lineCount = sql.Count();
  std::string location;
  const bool hadLocation = EditSQLFrm::TakeLocationLine(sql, location);
  FUZZ_REQUIRE(sql.Count() == lineCount - (hadLocation ? 1 : 0), "the location line was not the only line taken");
  FUZZ_REQUIRE(location.find_first_of("\r\n") == std::string::npos, "a location with a line end");

  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  EditSQLFrm::WriteQueryFile(QString::fromStdString(copy), location, sql);
  data::TStringList again;
  again.SetText(EditSQLFrm::ReadQueryFile(QString::fromStdString(copy)));
  std::string locationAgain;
  FUZZ_REQUIRE(EditSQLFrm::TakeLocationLine(again, locationAgain), "a written file without its location line");
  FUZZ_REQUIRE(locationAgain == location, "the written location reads back otherwise");
  FUZZ_REQUIRE(Lines(again) == Lines(sql), "the written statement reads back otherwise");
  return 0;
}
