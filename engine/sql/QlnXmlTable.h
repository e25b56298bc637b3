// The XML data packet ("MyBase" format): an export target that writes the
// columns as a metadata section and each row as one element whose
// attributes are the values.
//
// Document, one line each, every line ended by rtl::sLineBreak (LF):
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0">
//     <METADATA>
//       <FIELDS>
//         <FIELD attrname="A" fieldtype="string" WIDTH="20" />   per column
//       </FIELDS>
//     </METADATA>
//     <ROWDATA>
//       <ROW RowState="4" A="x" B="5" />                         per row
//     </ROWDATA>
//   </DATAPACKET>
// (indentation: 2, 4, 6, 4, 2, 2, 4, 2 blanks, as shown). GUID columns
// (type 21) appear nowhere.
//
// Field types by column type code: 0, 1, 18 string WIDTH=<width> (a char
// column, 0, at least 1); 2, 4 i2; 3 r8; 5 boolean; 6 date; 7, 19 bin.hex
// SUBTYPE="Text"; 8 string WIDTH=40; 9, 10, 16 i4; 11 bin.hex
// SUBTYPE="Binary"; 12 an empty fieldtype; 13 time; 17 dateTime; 20 i8;
// any other code fails Open with the assertion "Unknown data type in
// TXmlTable.Open".
//
// Values, from the engine's text form the export stores: 0, 1, 7, 18 and 2,
// 4, 8, 9, 16, 20 the text; 19 the UTF-16LE bytes of a wide memo as their
// text; 3 the text with its first comma made a point; 5 "TRUE" for a text
// beginning with "T", else "FALSE"; 6 "dd.mm.yyyy" as "yyyymmdd"; 13 the
// text and ":00000"; 17 "dd.mm.yyyy hh:mm:ss,zzz" as
// "yyyymmddThh:mm:sszzz"; 10, 11, 12 empty. Every value is written in
// UTF-8 with & < > " as entities and TAB, LF, CR as character references,
// so that a parser gives the value back unchanged; a value holding any other
// character that XML 1.0 forbids (codes below 32, U+FFFE, U+FFFF) raises
// ETable instead of writing a document that is not well-formed.
//
// Column names as XML names (attrname and the row attributes): a character
// that may not stand at its place is written as "_x" + the four upper-case
// hex digits of its UTF-16 code + "_" (a blank is "_x0020_", a leading
// digit 1 "_x0031_"). Kept as they are: the letters A-Z, a-z and the
// Windows-1252 letters 192-214, 216-246, 248-255 anywhere, "_" anywhere,
// the digits, "-" and "." after the first character. An underscore
// followed by "x" is written as "_x005F_", so that every "_x" of the XML
// name begins a character in the hex form. A name that is
// "RowState" or begins with "xml", in any case, has its first character
// written in the hex form. XmlNameToColumnName reverses this; an empty
// name, and two columns of one name, fail Open with ETable.
//
// Reading a data packet is refused: Open with Writing clear raises ETable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QlnExtTable.h"

namespace QlnXmlTable {

// The XML name of a column name (both Windows-1252).
std::string ColumnNameToXmlName(std::string_view name);
// The column name of an XML name made by ColumnNameToXmlName.
std::string XmlNameToColumnName(std::string_view xmlName);

class TXmlTable : public QlnExtTable::TFileTable {
 public:
  // Closes a still open packet as Close does, not reporting a failure.
  ~TXmlTable() override;

  // Adds ".xml" to a table name without extension, creates the file and
  // writes the lines up to <ROWDATA>.
  void Open() override;
  // Writes the closing lines and closes the file; nothing when not open.
  void Close() override;
  void First() override {}
  void Next() override {}
  // Writes the current row; ETable "Cannot post in non-writing mode" (0)
  // when reading.
  void Post() override;
  // True: a packet has no rows to read.
  bool Eof() override { return true; }
  // Whole units of 8192 bytes written so far; of the file.
  [[nodiscard]] int32_t GetPosition() override;
  int32_t GetSize() override;

  // Appends Utf8 to the output with the entities and character references
  // described above; raises ETable naming the column for a forbidden
  // character.
  void WriteEscaped(std::string_view utf8, int32_t column);

 private:
  // The UTF-8 text of the value of column i of the current row.
  std::string ValueText(size_t i) const;

  QlnExtTable::TBufferedTextFile file_;
  std::vector<std::string> xmlNames_;  // the columns' XML names in UTF-8
  std::string line_;
};

}  // namespace QlnXmlTable
