// The in-memory ini file, with the platform's ini format.
//
// File format (Windows-1252 text; lines end with CR LF when written, any of
// CR LF, LF or CR when read):
//
//   [Section]
//   Key=Value
//
// - A line whose trimmed text starts with "[" and ends with "]" opens the
//   section named by the trimmed text between them.
// - In a section, a line with "=" is an entry: the key is the trimmed text
//   before the first "=", the value the trimmed text after it, taken as it
//   stands (no quoting, no escaping). Other lines (comments, empty lines
//   excepted) are kept in place and written back unchanged.
// - Section and key names compare without regard to ASCII letter case; the
//   first entry of a key counts. Sections are written in the order they
//   were met or added, each followed by an empty line.
// - Booleans are written as 1 and 0; read, any integer other than 0 is true.
//   Integers are decimal, or hexadecimal after "$" or "0x".
//
// The whole file is read when the object is made (a missing or unreadable
// file gives an empty one) and written only by UpdateFile, atomically: a
// failed write leaves the file as it was. File names are host paths.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace gui {

class MemIniFile {
 public:
  explicit MemIniFile(const QString& fileName);

  const QString& FileName() const { return fileName_; }
  // Another file for the next UpdateFile; its contents are read when
  // reload is set.
  void Rename(const QString& fileName, bool reload);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // defaultValue when the key is missing or its value is not an integer of
  // 32 bits.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

  // Names and values the format cannot hold (a line break anywhere, "=" or
  // a leading "[" or ";" in a key, "]" in a section name, an empty key)
  // raise rtl::EConvertError, so that nothing written reads back as
  // something else.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // its keys

  // The file's text as UpdateFile writes it.
  std::string Text() const;
  // Writes the file, creating its directory when missing. Raises
  // rtl::EInOutError "Cannot create file "<name>". <reason>" on failure.
  void UpdateFile() const;

 private:
  struct Line {
    std::string Key;   // empty: a line kept as it stands
    std::string Text;  // the value, or the whole line
  };
  struct Section {
    std::string Name;
    std::vector<Line> Lines;
  };

  void Load();
  const Section* FindSection(const std::string& name) const;
  Section* FindSection(const std::string& name);
  const Line* FindKey(const std::string& section, const std::string& key) const;

  QString fileName_;
  std::vector<std::string> leading_;  // lines before the first section
  std::vector<Section> sections_;
};

// The settings file of a program: its own path with the extension replaced
// by ".ini" when that file can be written there; otherwise the same file
// name in the user's configuration directory, subdirectory "Quillon".
QString ProgramIniFileName(const QString& exeName);

}  // namespace gui
