#include "ViewerSettings.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/CodePages.h"
#include "platform/WinPaths.h"
#include "platform/gui/IniFile.h"
#include "platform/vlShared.h"

namespace ViewerSettings {

namespace {

constexpr const char* kRecentTables = "Recent Tables";
constexpr const char* kTableRefresh = "TableRefresh";
constexpr const char* kSeconds = "Seconds";
constexpr std::string_view kSingleFileExt = ".qlnd";

std::string ItemKey(int number) { return "Item" + std::to_string(number); }

bool EndsWithSingleFileExt(std::string_view text) {
  if (text.size() < kSingleFileExt.size()) return false;
  std::string_view tail = text.substr(text.size() - kSingleFileExt.size());
  return std::equal(tail.begin(), tail.end(), kSingleFileExt.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

TRecentEntryParts SplitRecentEntry(const std::string& entry) {
  for (size_t bar = entry.find('|'); bar != std::string::npos; bar = entry.find('|', bar + 1)) {
    if (EndsWithSingleFileExt(std::string_view(entry).substr(0, bar)))
      return {entry.substr(0, bar), entry.substr(bar + 1), true};
  }
  return {vlUtils::ExtractFilePath(entry), vlUtils::ExtractFileName(entry), false};
}

std::string RecentEntryCaption(const std::string& entry) {
  TRecentEntryParts parts = SplitRecentEntry(entry);
  return parts.TableName + ": [Location:" + parts.Location + "]";
}

std::string SingleFileEntry(const std::string& databaseFile, const std::string& tableName) {
  return databaseFile + "|" + tableName;
}

std::string DirectoryEntry(const std::string& location, const std::string& tableName) {
  return win::ExpandFileName(vlUtils::IncludeTrailingPathDelimiter(location) + tableName);
}

void TRecentTables::Add(const std::string& entry) {
  auto found = std::find(entries_.begin(), entries_.end(), entry);
  if (found != entries_.end()) entries_.erase(found);
  entries_.insert(entries_.begin(), entry);
  if (entries_.size() > static_cast<size_t>(kMaxRecentTables)) entries_.pop_back();
}

void TRecentTables::AppendLoaded(const std::string& entry) {
  if (IsBlank(entry) || entries_.size() >= static_cast<size_t>(kMaxRecentTables)) return;
  if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) return;
  entries_.push_back(entry);
}

TSettings LoadSettings(const QString& fileName) {
  TSettings settings;
  gui::MemIniFile ini(fileName);
  for (int i = 1; i <= kMaxRecentTables; ++i)
    settings.RecentTables.AppendLoaded(rtl::Utf8ToAnsi(ini.ReadString(kRecentTables, ItemKey(i), "")));
  int32_t seconds = ini.ReadInteger(kTableRefresh, kSeconds, kDefaultRefreshSeconds);
  if (seconds >= 0 && seconds <= kMaxRefreshSeconds) settings.RefreshSeconds = seconds;
  return settings;
}

void SaveSettings(const QString& fileName, const TSettings& settings) {
  gui::MemIniFile ini(fileName);
  ini.WriteInteger(kTableRefresh, kSeconds, settings.RefreshSeconds);
  const std::vector<std::string>& entries = settings.RecentTables.Entries();
  for (size_t i = 0; i < entries.size(); ++i)
    ini.WriteString(kRecentTables, ItemKey(static_cast<int>(i) + 1), rtl::AnsiToUtf8(entries[i]));
  ini.UpdateFile();
}

}  // namespace ViewerSettings
