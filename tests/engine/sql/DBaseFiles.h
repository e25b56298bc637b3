// dBase files for the tests: engine column lists to write and raw files
// as other writers make them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"
#include "sql/QlnDBase.h"
#include "tables/QlnDataFile.h"

namespace qlntest {

struct DbfColumn {
  std::string name;
  int16_t type;
  int32_t size;
  std::string spec;
};

using DbfRow = std::vector<std::string>;

// An unopened table structure with these columns.
inline std::unique_ptr<QlnDataFile::TQlnDataFile> DbfStructure(const std::vector<DbfColumn>& columns) {
  auto t = std::make_unique<QlnDataFile::TQlnDataFile>();
  t->Level = 3;
  for (const DbfColumn& c : columns) t->AddColumn(c.name, c.type, c.size, 0, c.spec);
  return t;
}

// Writes the rows through TDBaseTable.
inline void WriteDbf(const std::string& path, const std::vector<DbfColumn>& columns, const std::vector<DbfRow>& rows) {
  auto structure = DbfStructure(columns);
  QlnDBase::TDBaseTable t;
  t.SetTableName(path);
  t.CopyStructure(*structure);
  t.Writing = true;
  t.Open();
  for (const DbfRow& row : rows) {
    t.Append();
    for (size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int32_t>(i), row[i]);
    t.Post();
  }
  t.Close();
}

// Reads every row through TDBaseTable.
inline std::vector<DbfRow> ReadDbf(const std::string& path) {
  QlnDBase::TDBaseTable t;
  t.SetTableName(path);
  t.Open();
  std::vector<DbfRow> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    DbfRow row;
    for (int32_t i = 0; i < t.GetColumnCount(); ++i) row.push_back(t.GetFieldString(i));
    rows.push_back(row);
  }
  t.Close();
  return rows;
}

struct RawField {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

// The bytes of a .dbf: version, fields, records (deletion flag and field
// bytes each); spare bytes follow the 0Dh terminator inside the header.
inline std::string RawDbf(uint8_t version, const std::vector<RawField>& fields, const std::vector<std::string>& records,
                          size_t spare = 0) {
  const size_t headerLength = 32 * (fields.size() + 1) + 1 + spare;
  size_t recordLength = 1;
  for (const RawField& f : fields) recordLength += f.length;
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<char>(records.size() >> (8 * k));
  h[8] = static_cast<char>(headerLength & 0xFF);
  h[9] = static_cast<char>(headerLength >> 8);
  h[10] = static_cast<char>(recordLength & 0xFF);
  h[11] = static_cast<char>(recordLength >> 8);
  for (const RawField& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    h += d;
  }
  h += '\r';
  h += std::string(spare, '\x55');
  for (const std::string& r : records) h += r;
  h += '\x1a';
  return h;
}

}  // namespace qlntest
