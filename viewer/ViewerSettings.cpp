/*
 * Keeps the viewer's settings between runs and turns recent table entries into parts, captions and
 * back. LoadSettings feeds the file's items through AppendLoaded, which keeps their order, while
 * Add puts a newly opened table on top; SaveSettings writes the list out in that order. Both ways
 * into the list use the same comparison, so duplicates are judged alike. Text is converted between
 * UTF-8 and the engine's code page only while loading and saving.
 */
#include "ViewerSettings.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/CodePages.h"
#include "platform/WinFileId.h"
#include "platform/WinPaths.h"
#include "platform/data/Fields.h"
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
  return data::SameName(text.substr(text.size() - kSingleFileExt.size()), kSingleFileExt);
}

bool IsBlank(const std::string& text) {
  // True for empty text too. The cast is needed because isspace is undefined for negative values,
  // which bytes above 127 give where char is signed.
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The file an entry names: the database file of a single-file entry, the
// table file of the other.
std::string EntryFile(const std::string& entry) {
  const TRecentEntryParts parts = SplitRecentEntry(entry);
  return parts.SingleFile ? parts.Location : entry;
}

// Entries compare without regard to case, but two files that both exist
// and differ only in case stay two entries.
bool SameEntry(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!data::SameName(a, b)) return false;
  win::FileId first, second;
  // Names differing only in case are two entries only if both files yield an id and the ids
  // differ. If either id is unavailable, or both names reach one file, they are the same entry.
  return !(win::GetFileId(EntryFile(a), first) && win::GetFileId(EntryFile(b), second)) || first == second;
}

std::vector<std::string>::const_iterator FindEntry(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return SameEntry(e, entry); });
}

}  // namespace

TRecentEntryParts SplitRecentEntry(const std::string& entry) {
  // Bars that do not follow the extension are passed over: "/d/a|b.qlnd|Parts" splits at the
  // second one, into "/d/a|b.qlnd" and "Parts".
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

// SplitRecentEntry can recover these parts only if databaseFile ends in ".qlnd".
std::string SingleFileEntry(const std::string& databaseFile, const std::string& tableName) {
  return databaseFile + "|" + tableName;
}

std::string DirectoryEntry(const std::string& location, const std::string& tableName) {
  return win::ExpandFileName(vlUtils::IncludeTrailingPathDelimiter(location) + tableName);
}

void TRecentTables::Add(const std::string& entry) {
  const auto found = FindEntry(entries_, entry);
  if (found == entries_.end()) {
    entries_.insert(entries_.begin(), entry);
  } else {
    // Moved to the top as it was written first.
    const auto at = entries_.begin() + (found - entries_.cbegin());
    // Rotating moves one entry up and keeps the order of the rest: C in A, B, C gives C, A, B.
    std::rotate(entries_.begin(), at, at + 1);
  }
  // One removal is enough, since a call adds at most one entry.
  if (entries_.size() > static_cast<size_t>(kMaxRecentTables)) entries_.pop_back();
}

void TRecentTables::AppendLoaded(const std::string& entry) {
  if (IsBlank(entry) || entries_.size() >= static_cast<size_t>(kMaxRecentTables)) return;
  if (FindEntry(entries_, entry) != entries_.end()) return;
  entries_.push_back(entry);
}

TSettings LoadSettings(const QString& fileName) {
  TSettings settings;
  gui::MemIniFile ini(fileName);
  // A missing item reads as empty and is dropped as blank, so gaps close up: Item1 and Item3 alone
  // become the first two entries.
  for (int i = 1; i <= kMaxRecentTables; ++i)
    settings.RecentTables.AppendLoaded(rtl::Utf8ToAnsi(ini.ReadString(kRecentTables, ItemKey(i), "")));
  int32_t seconds = ini.ReadInteger(kTableRefresh, kSeconds, kDefaultRefreshSeconds);
  // Zero passes, as it turns refreshing off; 86401 or -1 leaves the default of 5 in place.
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
