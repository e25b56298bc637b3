// Fuzz target: the delimited-text reader. The input is three steering bytes
// (settings: bits 0-1 the separator , ; TAB blank, bits 2-3 the quote
// character " ' none |, bit 4 a header line, bit 5 OEM text; then the line
// length and value limits) followed by the file. Reading ends with the
// rows or with ETextFileParser, nothing else; every row keeps to the
// limits and holds no zero character; and rows read from a Windows-1252
// file, written back with the same settings, read again as the same rows
// (or are refused by the writer, never written otherwise).
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PlainTextRows.h"
#include "sql/QlnExtTable.h"

namespace {

using Row = qlntest::TextRow;
using Rows = qlntest::TextRows;

using Settings = qlntest::PlainTextSettings;

// The column names and the rows; false when the reader refused the file.
bool ReadAll(const std::string& name, const Settings& s, Row& columns, Rows& rows) {
  try {
    rows = qlntest::ReadPlainText(name, s, &columns);
  } catch (const QlnExtTable::ETextFileParser&) {
    return false;
  }
  return true;
}

// False when the writer refused a value or a line.
bool WriteAll(const std::string& name, const Settings& s, const Row& columns, const Rows& rows) {
  try {
    qlntest::WritePlainText(name, s, columns, rows);
  } catch (const QlnExtTable::ETextFileParser&) {
    return false;
  }
  return true;
}

void CheckLimits(const Row& row, const Settings& s) {
  FUZZ_REQUIRE(static_cast<int64_t>(row.size()) <= s.MaxLineValues, "a row holds more values than the limit");
  for (const std::string& v : row) {
    FUZZ_REQUIRE(static_cast<int64_t>(v.size()) <= s.MaxLineLength, "a value is longer than the line limit");
    FUZZ_REQUIRE(v.find('\0') == std::string::npos, "a value holds a zero character");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  qlnfuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  static const char separators[] = {',', ';', '\t', ' '};
  static const char quotes[] = {'"', '\'', 0, '|'};
  const Settings s{separators[flags & 3],
                   quotes[(flags >> 2) & 3],
                   (flags & 16) != 0,
                   (flags & 32) != 0 ? QlnExtTable::tcsOem : QlnExtTable::tcsAnsi,
                   16 + int64_t{input.Byte()} * 16,
                   1 + input.Byte()};
  const std::string in = qlnfuzz::ScratchFile("in.txt");
  qlnfuzz::WriteFile(in, input.Rest(), input.RestSize());

  Row columns;
  Rows rows;
  if (!ReadAll(in, s, columns, rows)) return 0;
  CheckLimits(columns, s);
  for (const Row& row : rows) {
    CheckLimits(row, s);
    FUZZ_REQUIRE(row.size() >= columns.size(), "a row holds fewer values than there are columns");
  }
  if (s.CharSet == QlnExtTable::tcsOem) return 0;  // OEM best-fit letters need not convert back

  // Written back, the rows read again as they are. Rows longer than the
  // columns lose their extra values on the way (the column count stays).
  for (Row& row : rows) row.resize(columns.size());
  if (columns.empty()) return 0;  // an empty file
  const std::string out = qlnfuzz::ScratchFile("out.txt");
  if (!WriteAll(out, s, columns, rows)) return 0;
  Row columnsBack;
  Rows rowsBack;
  FUZZ_REQUIRE(ReadAll(out, s, columnsBack, rowsBack), "rows written back cannot be read");
  if (s.Header) FUZZ_REQUIRE(columnsBack == columns, "the header written back reads as other names");
  for (Row& row : rowsBack) row.resize(columns.size());
  FUZZ_REQUIRE(rowsBack == rows, "rows written back read as other rows");
  return 0;
}
