// The viewer's settings file and its list of recently opened tables.
//
// Settings file (the platform's ini format, platform/gui/IniFile.h; the
// texts are UTF-8):
//
//   [Recent Tables]
//   Item1=/data/shop/Orders.dat     most recent first, at most five
//   Item2=/data/stock.qlnd|Parts
//   [TableRefresh]
//   Seconds=5                       refresh interval; 0: no refreshing
//
// It lies beside the program (the program's file name with ".ini") when
// that place can be written, else in the user's configuration directory,
// subdirectory "Quillon" (gui::ProgramIniFileName).
//
// A recent entry names one table in one of two forms:
// - a table of a single-file database: the database file, "|" and the
//   table name ("/d/db.qlnd|Orders");
// - a table of a directory database: the table file's absolute path
//   ("/d/Orders.dat").
// An entry is told apart by its text alone: it is split at the first "|"
// whose left part ends in ".qlnd" (without regard to case); an entry
// without such a "|" is a table file.
//
// Entries are engine text (Windows-1252) in memory and UTF-8 in the file.
// Entries compare without regard to case (data::SameName), as the platform
// finds a file under any case of its name; only two files that both exist
// and differ in nothing but case are two entries.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace ViewerSettings {

inline constexpr int kMaxRecentTables = 5;
inline constexpr int32_t kDefaultRefreshSeconds = 5;
// Intervals beyond a day are not taken from the file.
inline constexpr int32_t kMaxRefreshSeconds = 86400;

// The parts of a recent entry: the database location and the table name
// (a table file: its directory with the trailing delimiter, and its file
// name).
struct TRecentEntryParts {
  std::string Location;
  std::string TableName;
  bool SingleFile = false;
};
TRecentEntryParts SplitRecentEntry(const std::string& entry);

// The caption of the entry's item in the Reopen menu: "%s: [Location:%s]"
// with the table part and the location part.
std::string RecentEntryCaption(const std::string& entry);

// The entry of a table of a single-file database (its file and the table
// name) and of a directory database (the table file's absolute path).
std::string SingleFileEntry(const std::string& databaseFile, const std::string& tableName);
std::string DirectoryEntry(const std::string& location, const std::string& tableName);

// The recent tables, most recent first, at most kMaxRecentTables, no two
// alike.
class TRecentTables {
 public:
  const std::vector<std::string>& Entries() const { return entries_; }
  // Puts the entry at the top (moving the listed one there, as it was
  // written, when the list has it) and drops the oldest beyond
  // kMaxRecentTables.
  void Add(const std::string& entry);
  // Appends an entry read from the file: a blank one, one already listed
  // and one beyond kMaxRecentTables are left out.
  void AppendLoaded(const std::string& entry);

 private:
  std::vector<std::string> entries_;
};

struct TSettings {
  TRecentTables RecentTables;
  int32_t RefreshSeconds = kDefaultRefreshSeconds;
};

// Reads the settings of fileName: "Item1" to "Item5" in order, the
// interval (the default for one that is missing, not a number, negative
// or beyond kMaxRefreshSeconds). A missing or unreadable file gives no
// entries and the default interval.
TSettings LoadSettings(const QString& fileName);
// Writes the interval and the entries ("Item1" ... in list order; keys
// beyond the list stay as they are). Raises rtl::EInOutError when the file
// cannot be written.
void SaveSettings(const QString& fileName, const TSettings& settings);

}  // namespace ViewerSettings
