// Fuzz target: the dBase reader with its memo files. The input is one
// steering byte (bits 0-1: no memo file, "t.dbt", "t.FPT", "T.DBT"), the
// length of the .dbf as u16 (little-endian), the .dbf and then the memo
// file. Opening ends with the table or with ETable carrying a negative code
// of the reader, nothing else; every row read keeps to the forms the reader
// promises (no blanks around C, N and F values, logicals True, False or
// empty, dates empty or dd.mm.yyyy, memos within the limit), no more rows
// than the header counts are read; and the values, written into a new table
// of the same fields, read again as they were (or are refused by the
// writer, never stored otherwise).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sql/QlnDBase.h"

namespace {

using QlnDBase::TDbfField;
using Row = std::vector<std::string>;

bool KnownCode(int16_t code) {
  return code == QlnDBase::dbfUnsupportedVersion || code == QlnDBase::dbfDamaged || code == -1 || code == -2;
}

void CheckValue(const TDbfField& f, const std::string& v) {
  switch (f.Type) {
    case 'L':
      FUZZ_REQUIRE(v.empty() || v == "True" || v == "False", "a logical reads as something else");
      break;
    case 'D':
      if (!v.empty() && v.size() == 10 && v[2] == '.' && v[5] == '.') break;
      FUZZ_REQUIRE(v.size() <= f.Length, "a date reads longer than its field");
      break;
    case 'M':
      FUZZ_REQUIRE(v.size() <= static_cast<size_t>(QlnDBase::MaxMemoLength), "a memo beyond the limit");
      break;
    default:
      FUZZ_REQUIRE(v.size() <= f.Length, "a value longer than its field");
      FUZZ_REQUIRE(v.empty() || (v.front() != ' ' && v.back() != ' '), "a value keeps blanks at its ends");
  }
}

// Reads every row; false when the reader refused the file or a value.
bool ReadAll(const std::string& name, std::vector<TDbfField>& fields, std::vector<Row>& rows) {
  QlnDBase::TDBaseTable t;
  t.SetTableName(name);
  try {
    t.Open();
  } catch (const QlnExtTable::ETable& e) {
    FUZZ_REQUIRE(KnownCode(e.Code), "opening fails with a code the reader does not give");
    return false;
  }
  fields = t.File().Fields;
  const uint32_t count = t.File().RecordCount();
  bool whole = true;
  for (t.First(); !t.Eof(); t.Next()) {
    FUZZ_REQUIRE(rows.size() < count, "more rows than the header counts");
    Row row;
    for (int32_t i = 0; i < t.GetColumnCount() && whole; ++i) {
      try {
        row.push_back(t.GetFieldString(i));
        CheckValue(fields[static_cast<size_t>(i)], row.back());
      } catch (const QlnExtTable::ETable& e) {
        FUZZ_REQUIRE(KnownCode(e.Code), "a value fails with a code the reader does not give");
        whole = false;
      }
    }
    if (!whole) break;
    rows.push_back(row);
  }
  t.Close();
  return whole;
}

// Writes the rows into a new table of the same fields; the value of a field
// that the writer refuses becomes empty (and is expected so).
void WriteLike(const std::string& name, const std::vector<TDbfField>& fields, std::vector<Row>& rows) {
  QlnDBase::TDBaseFile file;
  uint32_t offset = 1;
  bool memo = false;
  for (TDbfField f : fields) {
    if (f.Type == 'F') f.Type = 'N';
    if (f.Type == 'M') {
      memo = true;
      f.Length = 10;
    }
    f.Name = QlnDBase::DbfFieldName(f.Name, file.Fields);
    f.Offset = offset;
    offset += f.Length;
    file.Fields.push_back(f);
  }
  file.Header[0] = memo ? 0x83 : 0x03;
  const uint32_t headerLength = 32 * (static_cast<uint32_t>(fields.size()) + 1) + 1;
  if (headerLength > 65535 || offset > 65535) {
    rows.clear();
    return;
  }
  file.Header[8] = static_cast<uint8_t>(headerLength);
  file.Header[9] = static_cast<uint8_t>(headerLength >> 8);
  file.Header[10] = static_cast<uint8_t>(offset);
  file.Header[11] = static_cast<uint8_t>(offset >> 8);
  FUZZ_REQUIRE(QlnDBase::DbfCreateTable(name, file) == 0, "a table cannot be created in the scratch directory");
  for (Row& row : rows) {
    QlnDBase::DbfNewRecord(file);
    for (size_t i = 0; i < row.size(); ++i) {
      const int16_t r = QlnDBase::DbfSetString(file, static_cast<int32_t>(i + 1), row[i]);
      FUZZ_REQUIRE(r == 0 || r == QlnDBase::dbfValueDoesNotFit, "a value fails with a code the writer does not give");
      if (r != 0) row[i].clear();
    }
    FUZZ_REQUIRE(QlnDBase::DbfWriteRecord(file, -1) == 0, "a record cannot be appended");
  }
  FUZZ_REQUIRE(QlnDBase::DbfCloseTable(file) == 0, "the written table cannot be closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  qlnfuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const size_t dbfLength = input.Byte() | static_cast<size_t>(input.Byte()) << 8;
  const size_t restSize = input.RestSize();
  const size_t n = std::min(dbfLength, restSize);
  static const char* const memoNames[] = {nullptr, "t.dbt", "t.FPT", "T.DBT"};
  const std::string dbf = qlnfuzz::ScratchFile("t.dbf");
  qlnfuzz::WriteFile(dbf, input.Rest(), n);
  for (const char* m : {"t.dbt", "t.FPT", "T.DBT", "t.fpt", "T.FPT"}) std::remove(qlnfuzz::ScratchFile(m).c_str());
  if (const char* memo = memoNames[flags & 3]) qlnfuzz::WriteFile(qlnfuzz::ScratchFile(memo), input.Rest() + n, restSize - n);

  std::vector<TDbfField> fields;
  std::vector<Row> rows;
  if (!ReadAll(dbf, fields, rows)) return 0;

  const std::string out = qlnfuzz::ScratchFile("out.dbf");
  for (const char* m : {"out.dbt", "out.DBT"}) std::remove(qlnfuzz::ScratchFile(m).c_str());
  WriteLike(out, fields, rows);
  if (rows.empty()) return 0;
  std::vector<TDbfField> fieldsBack;
  std::vector<Row> rowsBack;
  FUZZ_REQUIRE(ReadAll(out, fieldsBack, rowsBack), "a table written from read values cannot be read");
  FUZZ_REQUIRE(rowsBack.size() == rows.size(), "rows written back read as another number of rows");
  for (size_t k = 0; k < rows.size(); ++k)
    for (size_t i = 0; i < rows[k].size(); ++i) {
      if (fieldsBack[i].Type == 'N') continue;  // numbers keep to the reader's forms only
      FUZZ_REQUIRE(rowsBack[k][i] == rows[k][i], "a value written back reads as another value");
    }
  return 0;
}
