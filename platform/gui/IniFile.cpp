/*
 * Keeps an ini file in memory as a list of sections, each a list of lines, and finds the program's
 * settings file. Load splits the bytes into entries and lines kept as they stand; reads and writes
 * then work on those lists through FindSection and FindKey. Text turns the lists back into bytes,
 * which UpdateFile saves. Changes that are not followed by UpdateFile are lost with the object.
 */
#include "platform/gui/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <string_view>

#include "platform/RtlExceptions.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"

namespace gui {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Decimal, or hexadecimal after "$" or "0x", with an optional sign; false
// when the text is not such a number of 32 bits.
bool ParseInteger(std::string_view text, int32_t& value) {
  text = data::Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A sign or prefix without digits, such as "-" or "0x", is no number.
  if (text.empty()) return false;
  // The limit is checked after each digit, so 64 bits cannot overflow however long the text is.
  // The decimal limit is 2147483648 to let -2147483648 through; without the minus sign that number
  // fails the range check at the end.
  int64_t magnitude = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && AsciiUpper(c) >= 'A' && AsciiUpper(c) <= 'F') digit = AsciiUpper(c) - 'A' + 10;
    else return false;
    magnitude = magnitude * base + digit;
    // Hexadecimal texts may give the bit pattern of a negative number.
    if (magnitude > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return false;
  }
  // "$FFFFFFFF" gives -1 here. After a minus sign the range check below applies: "-$80000000" is
  // accepted, "-$FFFFFFFF" is not.
  if (base == 16 && !negative) {
    value = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return true;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

}  // namespace

MemIniFile::MemIniFile(const QString& fileName) : fileName_(fileName) { Load(); }

void MemIniFile::Rename(const QString& fileName, bool reload) {
  fileName_ = fileName;
  // Without reload the sections in memory stay, and the next UpdateFile writes them under the new
  // name.
  if (reload) Load();
}

void MemIniFile::Load() {
  // Cleared before the file is opened, so that an unreadable file does not leave the old contents
  // behind.
  leading_.clear();
  sections_.clear();
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray bytes = file.readAll();
  // The views below point into bytes, which must outlive the loop; what is kept is copied into
  // strings.
  std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
  Section* current = nullptr;
  while (!text.empty()) {
    // CR LF goes as one break; without a break the rest of the text is the last line.
    size_t end = text.find_first_of("\r\n");
    std::string_view raw = text.substr(0, end);
    if (end == std::string_view::npos) text = {};
    else text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));

    std::string_view line = data::Trim(raw);
    // Text writes an empty line after each section, so keeping those read would add one more with
    // every load and save.
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name(data::Trim(line.substr(1, line.size() - 2)));
      // A section name met again continues the first section of that name. For a new one, current
      // must take the new address, since growing the vector can move the sections.
      current = FindSection(name);
      if (current == nullptr) current = &sections_.emplace_back(Section{name, {}});
      continue;
    }
    size_t equals = line.find('=');
    // The line is trimmed, so an "=" after the first character has a key before it; an empty Key
    // can therefore mark the lines kept as they stand. "Width = 10 ; px" gives key "Width" and
    // value "10 ; px".
    bool entry = line.front() != ';' && equals != std::string_view::npos && equals > 0;
    Line kept = entry ? Line{std::string(data::Trim(line.substr(0, equals))), std::string(data::Trim(line.substr(equals + 1)))}
                      : Line{std::string(), std::string(raw)};
    // Lines before the first section are kept raw, even those with "=", so FindKey does not see
    // them.
    if (current != nullptr) current->Lines.push_back(std::move(kept));
    else leading_.emplace_back(raw);
  }
}

const MemIniFile::Section* MemIniFile::FindSection(const std::string& name) const {
  for (const Section& section : sections_)
    if (data::SameName(section.Name, name)) return &section;
  return nullptr;
}

MemIniFile::Section* MemIniFile::FindSection(const std::string& name) {
  return const_cast<Section*>(static_cast<const MemIniFile*>(this)->FindSection(name));
}

const MemIniFile::Line* MemIniFile::FindKey(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const Line& line : s->Lines)
    if (!line.Key.empty() && data::SameName(line.Key, key)) return &line;
  return nullptr;
}

std::string MemIniFile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
  const Line* line = FindKey(section, key);
  // An entry with nothing after "=" answers the empty text, not the default.
  return line != nullptr ? line->Text : defaultValue;
}

int32_t MemIniFile::ReadInteger(const std::string& section, const std::string& key,
                                int32_t defaultValue) const {
  const Line* line = FindKey(section, key);
  int32_t value;
  return line != nullptr && ParseInteger(line->Text, value) ? value : defaultValue;
}

bool MemIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void MemIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string_view k = data::Trim(key);
  // Checked before anything changes, so a refused call leaves the contents alone. The empty key is
  // tested first because front needs a character. A key "a=b" would read back as key "a"; a value
  // may hold "=", since Load splits at the first one.
  if (k.empty() || k.size() != key.size() || HasLineBreak(key) || key.find('=') != std::string::npos ||
      key.front() == '[' || key.front() == ';' || HasLineBreak(section) ||
      section.find(']') != std::string::npos || HasLineBreak(value))
    throw rtl::EConvertError("Invalid ini file entry [" + section + "] " + key);
  Section* s = FindSection(section);
  if (s == nullptr) s = &sections_.emplace_back(Section{std::string(data::Trim(section)), {}});
  for (Line& line : s->Lines) {
    if (!line.Key.empty() && data::SameName(line.Key, key)) {
      // The entry keeps its place and the spelling of its key. The value is trimmed as Load would
      // trim it, so it reads the same before and after a save.
      line.Text = std::string(data::Trim(value));
      return;
    }
  }
  s->Lines.push_back(Line{key, std::string(data::Trim(value))});
}

void MemIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void MemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool MemIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool MemIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != nullptr;
}

void MemIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  auto at = std::find_if(s->Lines.begin(), s->Lines.end(),
                         [&](const Line& line) { return !line.Key.empty() && data::SameName(line.Key, key); });
  if (at != s->Lines.end()) s->Lines.erase(at);
}

void MemIniFile::EraseSection(const std::string& section) {
  sections_.erase(std::remove_if(sections_.begin(), sections_.end(),
                                 [&](const Section& s) { return data::SameName(s.Name, section); }),
                  sections_.end());
}

std::vector<std::string> MemIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names.push_back(section.Name);
  return names;
}

std::vector<std::string> MemIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const Line& line : s->Lines)
      if (!line.Key.empty()) keys.push_back(line.Key);
  return keys;
}

std::string MemIniFile::Text() const {
  std::string text;
  for (const std::string& line : leading_) text += line + "\r\n";
  for (const Section& section : sections_) {
    text += "[" + section.Name + "]\r\n";
    for (const Line& line : section.Lines)
      text += (line.Key.empty() ? line.Text : line.Key + "=" + line.Text) + "\r\n";
    text += "\r\n";
  }
  return text;
}

void MemIniFile::UpdateFile() const {
  std::string text = Text();
  QSaveFile file(fileName_);
  QString directory = QFileInfo(fileName_).absolutePath();
  // The steps stop at the first failure. QSaveFile replaces the target only in commit and drops
  // what was written otherwise. Text mode is left off so that CR LF goes out unchanged on every
  // platform.
  bool written = QDir().mkpath(directory) && file.open(QIODevice::WriteOnly) &&
                 file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                 file.commit();
  if (!written)
    throw rtl::EInOutError("Cannot create file \"" + ToAnsi(fileName_) + "\". " + ToAnsi(file.errorString()));
}

QString ProgramIniFileName(const QString& exeName) {
  QFileInfo program(exeName);
  QString name = program.fileName();
  // Only the part after the last point goes: "tool.v2.exe" becomes "tool.v2.ini", and "tool"
  // becomes "tool.ini".
  qsizetype dot = name.lastIndexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  name += QStringLiteral(".ini");
  QFileInfo beside(program.absoluteDir(), name);
  QFileInfo directory(program.absolutePath());
  // The directory must be writable even when the file exists, because QSaveFile first creates a
  // temporary file beside it.
  if (directory.isWritable() && (!beside.exists() || beside.isWritable())) return beside.absoluteFilePath();
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath(QStringLiteral("Quillon/") + name);
}

}  // namespace gui
