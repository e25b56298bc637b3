// Fuzz target: the viewer's settings loader. The input is the whole
// settings file (QuillonViewer.ini). For every input
// - loading completes;
// - the recent list holds at most its five entries, none blank, no two
//   alike, and the refresh interval lies between 0 and a day;
// - every entry splits into a location and a table name that join back to
//   it (a single-file entry) or lie inside it (a table file);
// - saving what was loaded and loading it again gives the same settings.
#include <QString>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "ViewerSettings.h"

namespace {

bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Settings files are small; the loader reads the whole file once.
  if (size > 65536) return 0;
  static const std::string file = qlnfuzz::ScratchFile("QuillonViewer.ini");
  static const std::string copy = qlnfuzz::ScratchFile("Saved.ini");
  qlnfuzz::WriteFile(file, data, size);

  using namespace ViewerSettings;
  const TSettings loaded = LoadSettings(QString::fromStdString(file));
  const std::vector<std::string>& entries = loaded.RecentTables.Entries();
  FUZZ_REQUIRE(entries.size() <= static_cast<size_t>(kMaxRecentTables), "more recent entries than the list holds");
  FUZZ_REQUIRE(loaded.RefreshSeconds >= 0 && loaded.RefreshSeconds <= kMaxRefreshSeconds,
               "a refresh interval outside its limits");
  for (size_t i = 0; i < entries.size(); ++i) {
    FUZZ_REQUIRE(!Blank(entries[i]), "a blank recent entry");
    FUZZ_REQUIRE(std::count(entries.begin(), entries.end(), entries[i]) == 1, "a recent entry listed twice");
    const TRecentEntryParts parts = SplitRecentEntry(entries[i]);
    if (parts.SingleFile)
      FUZZ_REQUIRE(SingleFileEntry(parts.Location, parts.TableName) == entries[i], "a single-file entry split wrongly");
    else
      FUZZ_REQUIRE(parts.Location + parts.TableName == entries[i], "a table file split wrongly");
    FUZZ_REQUIRE(!RecentEntryCaption(entries[i]).empty(), "an empty menu caption");
  }

  // Saving keeps keys beyond the list: each input saves into a new file.
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  SaveSettings(QString::fromStdString(copy), loaded);
  const TSettings again = LoadSettings(QString::fromStdString(copy));
  FUZZ_REQUIRE(again.RecentTables.Entries() == entries, "the saved recent list reads back otherwise");
  FUZZ_REQUIRE(again.RefreshSeconds == loaded.RefreshSeconds, "the saved interval reads back otherwise");
  return 0;
}
