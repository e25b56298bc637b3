// Whole delimited-text files as rows, through TPlainTextTable: for the
// import and export tests and the delimited-text fuzz target. Failures of
// the table (ETextFileParser, ETable, rtl::EInOutError) pass to the caller.
#pragma once

#include <string>
#include <vector>

#include "sql/QlnExtTable.h"
#include "tables/QlnDataFile.h"

namespace qlntest {

using TextRow = std::vector<std::string>;
using TextRows = std::vector<TextRow>;

struct PlainTextSettings {
  char Separator = ',';
  char Quote = '"';
  bool Header = false;
  QlnExtTable::TQlnCharSet CharSet = QlnExtTable::tcsAnsi;
  int64_t MaxLineLength = QlnExtTable::TTextFileParser::DefaultMaxLineLength;
  int32_t MaxLineValues = QlnExtTable::TTextFileParser::DefaultMaxLineValues;
};

inline void ConfigurePlainText(QlnExtTable::TPlainTextTable& t, const std::string& name, const PlainTextSettings& s,
                               bool writing) {
  t.SetTableName(name);
  t.Separator = s.Separator;
  t.Quote = s.Quote;
  t.Header = s.Header;
  t.CharSet = s.CharSet;
  t.MaxLineLength = s.MaxLineLength;
  t.MaxLineValues = s.MaxLineValues;
  t.Writing = writing;
}

// Every row that First and Next give; the column names into columns.
inline TextRows ReadPlainText(const std::string& name, const PlainTextSettings& s, TextRow* columns = nullptr) {
  QlnExtTable::TPlainTextTable t;
  ConfigurePlainText(t, name, s, false);
  t.Open();
  if (columns != nullptr) {
    columns->clear();
    for (int32_t i = 0; i < t.GetColumnCount(); ++i) columns->push_back(t.GetColumnName(i));
  }
  TextRows rows;
  for (t.First(); !t.Eof(); t.Next()) {
    TextRow row;
    for (int32_t i = 0; i < t.GetColumnCount(); ++i) row.push_back(t.GetFieldString(i));
    rows.push_back(row);
  }
  t.Close();
  return rows;
}

// Writes the columns (all of one type) and the rows.
inline void WritePlainText(const std::string& name, const PlainTextSettings& s, const TextRow& columns,
                           const TextRows& rows, int32_t type = QlnDataFile::ctString) {
  QlnExtTable::TPlainTextTable t;
  ConfigurePlainText(t, name, s, true);
  for (const std::string& c : columns) t.AddColumn(c, type, 255);
  t.Open();
  for (const TextRow& row : rows) {
    t.Append();
    for (size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int32_t>(i), row[i]);
    t.Post();
  }
  t.Close();
}

}  // namespace qlntest
