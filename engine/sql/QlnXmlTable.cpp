/*
 * Writes a table to disk as an XML data packet, strictly front to back. Open checks the column
 * list, turns it into XML names and field types and writes the document down to the start of the
 * row data; Post then adds one element for the current row, and Close adds the closing tags. For
 * each value, ValueText turns the stored text into UTF-8 and WriteEscaped appends it to line_, the
 * buffer that Open, Post and Close each start afresh and hand to file_. The names Open leaves in
 * xmlNames_ are indexed like columnNames_, so the column list must stay as it was until Close.
 */
#include "QlnXmlTable.h"

#include <set>

#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/RtlFiles.h"
#include "tables/QlnDataFile.h"

namespace QlnXmlTable {

namespace dt = QlnDataFile;
using QlnExtTable::ETable;

namespace {

constexpr const char* Unit = "QlnXmlTable";

bool AsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Windows-1252 letters that every edition of XML takes in names.
bool NameLetter(uint8_t c) { return AsciiLetter(c) || c == '_' || (c >= 192 && c != 215 && c != 247); }
bool NameChar(uint8_t c) { return NameLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Whether Name has the form _xHHHH_ at Pos.
bool HexFormAt(std::string_view name, size_t pos) {
  // The form takes seven characters, so the length test comes first and keeps the reads up to pos
  // + 6 inside the name.
  if (pos + 7 > name.size() || name[pos] != '_' || name[pos + 1] != 'x' || name[pos + 6] != '_') return false;
  for (size_t k = pos + 2; k < pos + 6; ++k)
    if (!HexDigit(name[k])) return false;
  return true;
}

bool StartsWithCI(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && QlnString::ToUpperL(s.substr(0, prefix.size())) == QlnString::ToUpperL(prefix);
}

// Characters start..len of S (1-based, as far as S reaches).
std::string_view Copy(std::string_view s, size_t start, size_t len) {
  // Without this test substr would throw for a start beyond the end; short or empty dates rely on
  // getting empty text here. Start must be at least 1, since 0 would wrap round in the
  // subtraction.
  if (start > s.size()) return {};
  return s.substr(start - 1, len);
}

// The type text after fieldtype=" of a column.
std::string FieldType(int32_t type, int32_t width) {
  // The result is placed inside a quote that Open has already opened and will close. Extra
  // attributes therefore close the first quote themselves and leave their own open: a string of
  // width 20 ends up as fieldtype="string" WIDTH="20".
  switch (type) {
    case dt::ctChar:
      return "string\" WIDTH=\"" + std::to_string(width > 0 ? width : 1);
    case dt::ctString:
    case dt::ctWideString:
      return "string\" WIDTH=\"" + std::to_string(width);
    case dt::ctSmallInt:
    case dt::ctByte:
      return "i2";
    case dt::ctFloat:
      return "r8";
    case dt::ctBoolean:
      return "boolean";
    case dt::ctDate:
      return "date";
    case dt::ctMemo:
    case dt::ctWideMemo:
      return "bin.hex\" SUBTYPE=\"Text";
    case dt::ctEnum:
      return "string\" WIDTH=\"40";
    case dt::ctAutoInc:
    case dt::ctLink:
    case dt::ctInteger:
      return "i4";
    case dt::ctBlob:
      return "bin.hex\" SUBTYPE=\"Binary";
    case dt::ctRelation:
      return "";
    case dt::ctTime:
      return "time";
    case dt::ctDateTime:
      return "dateTime";
    case dt::ctInt64:
      return "i8";
    default:
      rtl::Assert(false, Unit, "Unknown data type in TXmlTable.Open");
      return "";
  }
}

}  // namespace

std::string ColumnNameToXmlName(std::string_view name) {
  // Each row already carries its own RowState attribute, and XML reserves names beginning with
  // "xml". Changing the first character is enough to avoid both: "xmlData" becomes
  // "_x0078_mlData".
  const bool hexFirst = QlnString::ToUpperL(name) == "ROWSTATE" || StartsWithCI(name, "xml");
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    const bool keep =
        (i == 0 ? NameLetter(c) && !hexFirst : NameChar(c)) && !(c == '_' && i + 1 < name.size() && name[i + 1] == 'x');
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += rtl::Format("_x%.4x_", {int64_t{rtl::AnsiToWideChar(c)}});
    }
  }
  return out;
}

std::string XmlNameToColumnName(std::string_view xmlName) {
  std::string out;
  for (size_t i = 0; i < xmlName.size();) {
    if (HexFormAt(xmlName, i)) {
      // HexFormAt has already verified four hex digits, so stoul cannot fail and the value fits
      // char16_t. A decoded character is not examined again: the column "_x0041_" is stored as
      // "_x005F_x0041_", and here the first seven characters give "_" while the rest is copied,
      // which restores the name.
      out.push_back(static_cast<char>(rtl::WideToAnsiChar(
          static_cast<char16_t>(std::stoul(std::string(xmlName.substr(i + 2, 4)), nullptr, 16)))));
      i += 7;
    } else {
      out.push_back(xmlName[i++]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// TXmlTable

TXmlTable::~TXmlTable() {
  try {
    Close();
  } catch (...) {  // the file is closed all the same; a destructor raises nothing
  }
}

void TXmlTable::Open() {
  if (!Writing) TableError("Cannot read an XML data packet", 0);
  std::vector<std::string> fieldTypes;
  std::set<std::string> seen;
  xmlNames_.clear();
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    // The type and width lists may be shorter than the name list; a column without a type counts
    // as a string, one without a width gets 0.
    const int32_t type = i < columnTypes_.size() ? columnTypes_[i] : dt::ctString;
    const int32_t width = i < columnWidths_.size() ? columnWidths_[i] : 0;
    // GUID columns get no entry here but do get one in xmlNames_, so the two lists drift apart.
    // With columns A, a GUID and B, B has index 2 in xmlNames_ and 1 in fieldTypes, which is why
    // the FIELD loop below counts f separately.
    if (type != dt::ctGuid) fieldTypes.push_back(FieldType(type, width));
    xmlNames_.push_back(rtl::AnsiToUtf8(ColumnNameToXmlName(columnNames_[i])));
    if (columnNames_[i].empty()) TableError(rtl::Format("Column %d has no name", {int64_t(i + 1)}), 0);
    // A repeated attribute would make every row malformed. The comparison is case-sensitive, as
    // XML is, so "A" and "a" may stand side by side.
    if (type != dt::ctGuid && !seen.insert(xmlNames_.back()).second)
      TableError(rtl::Format("Duplicate column name %s", {std::string_view(columnNames_[i])}), 0);
  }
  tableName_ = QlnExtTable::NameWithExtension(tableName_, ".xml");
  if (row_.size() < columnNames_.size()) row_.resize(columnNames_.size());

  // The file is created only after the column checks, so a refused column list creates none.
  file_.Create(tableName_);
  const std::string_view nl = rtl::sLineBreak;
  line_.clear();
  line_.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>").append(nl);
  line_.append("<DATAPACKET Version=\"2.0\">").append(nl);
  line_.append("  <METADATA>").append(nl);
  line_.append("    <FIELDS>").append(nl);
  size_t f = 0;
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    if (i < columnTypes_.size() && columnTypes_[i] == dt::ctGuid) continue;
    line_.append("      <FIELD attrname=\"").append(xmlNames_[i]);
    line_.append("\" fieldtype=\"").append(fieldTypes[f++]).append("\" />").append(nl);
  }
  line_.append("    </FIELDS>").append(nl);
  line_.append("  </METADATA>").append(nl);
  line_.append("  <ROWDATA>").append(nl);
  file_.Write(line_);
}

void TXmlTable::Close() {
  // This makes a second call harmless, such as the destructor's after an explicit Close.
  if (!file_.IsOpen()) return;
  const std::string_view nl = rtl::sLineBreak;
  line_.assign("  </ROWDATA>").append(nl).append("</DATAPACKET>").append(nl);
  file_.Write(line_);
  file_.Close();
}

std::string TXmlTable::ValueText(size_t i) const {
  const std::string_view s = i < row_.size() ? std::string_view(row_[i]) : std::string_view();
  const int32_t type = i < columnTypes_.size() ? columnTypes_[i] : dt::ctString;
  switch (type) {
    case dt::ctChar:
    case dt::ctString:
    case dt::ctSmallInt:
    case dt::ctByte:
    case dt::ctMemo:
    case dt::ctEnum:
    case dt::ctAutoInc:
    case dt::ctInteger:
    case dt::ctWideString:
    case dt::ctInt64:
      return rtl::AnsiToUtf8(s);
    case dt::ctWideMemo:
      return rtl::WideToUtf8(QlnExtTable::WideValueText(s));
    case dt::ctFloat: {
      std::string text(s);
      if (const size_t comma = text.find(','); comma != std::string::npos) text[comma] = '.';
      return rtl::AnsiToUtf8(text);
    }
    case dt::ctBoolean:
      return !s.empty() && s[0] == 'T' ? "TRUE" : "FALSE";
    case dt::ctDate:
      // "24.12.2023" is cut into "2023", "12" and "24", giving "20231224"; an empty date stays
      // empty because each Copy returns nothing.
      return rtl::AnsiToUtf8(std::string(Copy(s, 7, 4)).append(Copy(s, 4, 2)).append(Copy(s, 1, 2)));
    case dt::ctTime:
      return rtl::AnsiToUtf8(std::string(s).append(":00000"));
    case dt::ctDateTime:
      // A value without its date (never set: the engine's text is the time
      // alone) is empty, as an empty date is.
      if (s.size() < 10 || s[2] != '.' || s[5] != '.') return {};
      return rtl::AnsiToUtf8(std::string(Copy(s, 7, 4))
                                 .append(Copy(s, 4, 2))
                                 .append(Copy(s, 1, 2))
                                 .append("T")
                                 .append(Copy(s, 12, 8))
                                 .append(Copy(s, 21, 3)));
    // Links, blobs and relations end here: they keep their FIELD entry and their attribute in each
    // row, but with an empty value.
    default:
      return {};
  }
}

void TXmlTable::WriteEscaped(std::string_view utf8, int32_t column) {
  // Going byte by byte is sound because the bytes of a multi-byte UTF-8 character are all 128 or
  // above and cannot match the ASCII cases.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    switch (c) {
      case '&':
        line_ += "&amp;";
        continue;
      case '<':
        line_ += "&lt;";
        continue;
      case '>':
        line_ += "&gt;";
        continue;
      case '"':
        line_ += "&quot;";
        continue;
      // A parser turns a raw tab or line break inside an attribute into a blank, so these three
      // are written as references.
      case '\t':
        line_ += "&#9;";
        continue;
      case '\n':
        line_ += "&#10;";
        continue;
      case '\r':
        line_ += "&#13;";
        continue;
      default:
        break;
    }
    // Below 32, and U+FFFE and U+FFFF (EF BF BE, EF BF BF).
    const bool nonCharacter = c == 0xEF && i + 2 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) == 0xBF &&
                              (static_cast<uint8_t>(utf8[i + 2]) & 0xFE) == 0xBE;
    if (c < 32 || nonCharacter) {
      // The lowest bit of the third byte tells the two apart: BE gives 65534, BF gives 65535.
      const int64_t code = nonCharacter ? 0xFFFE + (static_cast<uint8_t>(utf8[i + 2]) & 1) : c;
      const std::string name = column >= 0 && static_cast<size_t>(column) < columnNames_.size()
                                   ? columnNames_[static_cast<size_t>(column)]
                                   : std::string();
      // Post writes to the file only after its last value, so an error here leaves no partial row
      // behind, and the next Post starts line_ again.
      TableError(rtl::Format("Column %s holds the character #%d, which XML does not allow", {name, code}), 0);
    }
    line_.push_back(static_cast<char>(c));
  }
}

void TXmlTable::Post() {
  if (!Writing) TableError("Cannot post in non-writing mode", 0);
  if (!file_.IsOpen()) TableError("Table is not open", 0);
  line_.assign("    <ROW RowState=\"4\"");
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    // The same columns must be skipped here as in Open, or the rows would carry attributes that
    // the metadata does not declare.
    if (i < columnTypes_.size() && columnTypes_[i] == dt::ctGuid) continue;
    line_.append(" ").append(xmlNames_[i]).append("=\"");
    WriteEscaped(ValueText(i), static_cast<int32_t>(i));
    line_.append("\"");
  }
  line_.append(" />").append(rtl::sLineBreak);
  file_.Write(line_);
}

int32_t TXmlTable::GetPosition() {
  // Dividing before the cast means that only the number of units, not of bytes, has to fit 32
  // bits. Position 20000 gives 2.
  return static_cast<int32_t>(file_.FilePosition() / QlnExtTable::TBufferedTextFile::BufferSize);
}

int32_t TXmlTable::GetSize() {
  return static_cast<int32_t>(file_.FileSize() / QlnExtTable::TBufferedTextFile::BufferSize);
}

}  // namespace QlnXmlTable
