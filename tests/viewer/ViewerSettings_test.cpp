// The viewer's settings file and recent-table list.
#include "ViewerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/RtlExceptions.h"

namespace {

using ViewerSettings::LoadSettings;
using ViewerSettings::RecentEntryCaption;
using ViewerSettings::SaveSettings;
using ViewerSettings::SplitRecentEntry;
using ViewerSettings::TRecentTables;
using ViewerSettings::TSettings;

using Entries = std::vector<std::string>;

class ViewerSettingsTest : public testing::Test {
 protected:
  QString Ini() const { return QString::fromStdString(dir.File("QuillonViewer.ini")); }
  TSettings Load(const std::string& text) {
    qlntest::WriteHostFile(dir.File("QuillonViewer.ini"), text);
    return LoadSettings(Ini());
  }
  qlntest::TempDir dir;
};

TEST_F(ViewerSettingsTest, BlankKeysLeaveNoGapAndDuplicatesAreDropped) {
  TSettings s = Load("[Recent Tables]\nItem1=/d/a.dat\nItem2=\nItem3=/d/t.dat\n");
  EXPECT_EQ(s.RecentTables.Entries(), (Entries{"/d/a.dat", "/d/t.dat"}));
  EXPECT_EQ(s.RefreshSeconds, 5);

  // A gap and a repeated entry: each entry once, in key order.
  s = Load("[Recent Tables]\nItem1=/d/a.dat\nItem3=/d/a.dat\nItem4=  \nItem5=/d/b.dat\n");
  EXPECT_EQ(s.RecentTables.Entries(), (Entries{"/d/a.dat", "/d/b.dat"}));
  // Keys beyond Item5 are not read.
  s = Load("[Recent Tables]\nItem6=/d/f.dat\n");
  EXPECT_TRUE(s.RecentTables.Entries().empty());
}

TEST_F(ViewerSettingsTest, RefreshSecondsAndTheirLimits) {
  struct Case {
    const char* text;
    int32_t seconds;
  };
  for (const Case& c : {Case{"", 5}, Case{"Seconds=0", 0}, Case{"Seconds=30", 30}, Case{"Seconds=abc", 5},
                        Case{"Seconds=-3", 5}, Case{"Seconds=86400", 86400}, Case{"Seconds=86401", 5},
                        Case{"Seconds=99999999999", 5}})
    EXPECT_EQ(Load(std::string("[TableRefresh]\n") + c.text + "\n").RefreshSeconds, c.seconds) << c.text;
  // A missing file: the defaults.
  EXPECT_EQ(LoadSettings(QString::fromStdString(dir.File("none.ini"))).RefreshSeconds, 5);
}

TEST_F(ViewerSettingsTest, EntriesSplitAndCaptionByTheirTextAlone) {
  struct Case {
    std::string entry, location, table, caption;
    bool singleFile;
  };
  for (const Case& c : {
           Case{"/d/db.qlnd|Orders", "/d/db.qlnd", "Orders", "Orders: [Location:/d/db.qlnd]", true},
           Case{"/d/Orders.dat", "/d/", "Orders.dat", "Orders.dat: [Location:/d/]", false},
           Case{"/d/DB.QLnd|Orders", "/d/DB.QLnd", "Orders", "Orders: [Location:/d/DB.QLnd]", true},
           // The first "|" whose left part ends in ".qlnd".
           Case{"/d/x|y.qlnd|T|U", "/d/x|y.qlnd", "T|U", "T|U: [Location:/d/x|y.qlnd]", true},
           Case{"/d/a.qlnd.bak|T", "/d/", "a.qlnd.bak|T", "a.qlnd.bak|T: [Location:/d/]", false},
           Case{"Orders.dat", "", "Orders.dat", "Orders.dat: [Location:]", false},
       }) {
    ViewerSettings::TRecentEntryParts parts = SplitRecentEntry(c.entry);
    EXPECT_EQ(parts.Location, c.location) << c.entry;
    EXPECT_EQ(parts.TableName, c.table) << c.entry;
    EXPECT_EQ(parts.SingleFile, c.singleFile) << c.entry;
    EXPECT_EQ(RecentEntryCaption(c.entry), c.caption);
  }
  EXPECT_EQ(ViewerSettings::SingleFileEntry("/d/db.qlnd", "Orders"), "/d/db.qlnd|Orders");
  EXPECT_EQ(ViewerSettings::DirectoryEntry("/d/x/", "../Orders.dat"), "/d/Orders.dat");
  EXPECT_EQ(ViewerSettings::DirectoryEntry("/d", "Orders.dat"), "/d/Orders.dat");
}

TEST_F(ViewerSettingsTest, RecentListKeepsFiveMostRecentFirst) {
  TRecentTables list;
  for (const char* t : {"/d/1.dat", "/d/2.dat", "/d/3.dat", "/d/4.dat", "/d/5.dat"}) list.Add(t);
  EXPECT_EQ(list.Entries(), (Entries{"/d/5.dat", "/d/4.dat", "/d/3.dat", "/d/2.dat", "/d/1.dat"}));
  list.Add("/d/6.dat");  // the oldest goes
  EXPECT_EQ(list.Entries(), (Entries{"/d/6.dat", "/d/5.dat", "/d/4.dat", "/d/3.dat", "/d/2.dat"}));
  list.Add("/d/3.dat");  // moves to the top
  EXPECT_EQ(list.Entries(), (Entries{"/d/3.dat", "/d/6.dat", "/d/5.dat", "/d/4.dat", "/d/2.dat"}));
  list.Add("/d/3.dat");  // at the top already
  EXPECT_EQ(list.Entries(), (Entries{"/d/3.dat", "/d/6.dat", "/d/5.dat", "/d/4.dat", "/d/2.dat"}));
}

// Entries compare without regard to case: one table reached under two
// spellings is one entry (kept as first written, moved to the top), while
// two files that both exist and differ only in case stay two entries.
TEST_F(ViewerSettingsTest, RecentEntriesCompareWithoutRegardToCaseExceptForTwoFiles) {
  qlntest::WriteHostFile(dir.File("Prices.dat"), "x");
  qlntest::WriteHostFile(dir.File("Stock.dat"), "x");
  qlntest::WriteHostFile(dir.File("STOCK.DAT"), "x");
  const std::string prices = dir.File("Prices.dat"), pricesUpper = dir.File("PRICES.DAT");
  const std::string stock = dir.File("Stock.dat"), stockUpper = dir.File("STOCK.DAT");
  TRecentTables list;
  list.Add("/d/X.dat");
  list.Add("/d/x.dat");  // neither exists: one name in two spellings
  list.Add(prices);
  list.Add("/d/x.dat");  // further down: moves to the top
  list.Add(pricesUpper);  // the platform finds Prices.dat under this name
  EXPECT_EQ(list.Entries(), (Entries{prices, "/d/X.dat"}));
  list.Add(stock);
  list.Add(stockUpper);
  EXPECT_EQ(list.Entries(), (Entries{stockUpper, stock, prices, "/d/X.dat"}));
  list.Add("/d/db.qlnd|Orders");
  list.Add("/d/DB.QLND|orders");
  EXPECT_EQ(list.Entries(), (Entries{"/d/db.qlnd|Orders", stockUpper, stock, prices, "/d/X.dat"}));
  // The same rule for the file's entries.
  TSettings loaded = Load("[Recent Tables]\nItem1=/d/a.dat\nItem2=/D/A.DAT\nItem3=" + stock + "\nItem4=" +
                          stockUpper + "\n");
  EXPECT_EQ(loaded.RecentTables.Entries(), (Entries{"/d/a.dat", stock, stockUpper}));
}

TEST_F(ViewerSettingsTest, SaveWritesUtf8AndKeepsKeysBeyondTheList) {
  qlntest::WriteHostFile(dir.File("QuillonViewer.ini"),
                         "[Recent Tables]\nItem1=/old/1.dat\nItem2=/old/2.dat\nItem3=/old/3.dat\n[Other]\nKey=1\n");
  TSettings s;
  s.RefreshSeconds = 30;
  s.RecentTables.Add("/d/\xFC" "ber.dat");  // engine text: u-umlaut in Windows-1252
  s.RecentTables.Add("/d/db.qlnd|Orders");
  SaveSettings(Ini(), s);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("QuillonViewer.ini")),
            "[Recent Tables]\r\nItem1=/d/db.qlnd|Orders\r\nItem2=/d/\xC3\xBC" "ber.dat\r\nItem3=/old/3.dat\r\n\r\n"
            "[Other]\r\nKey=1\r\n\r\n[TableRefresh]\r\nSeconds=30\r\n\r\n");
  TSettings back = LoadSettings(Ini());
  EXPECT_EQ(back.RecentTables.Entries(), (Entries{"/d/db.qlnd|Orders", "/d/\xFC" "ber.dat", "/old/3.dat"}));
  EXPECT_EQ(back.RefreshSeconds, 30);

  // A place that cannot be written: the save raises, the file stays.
  std::filesystem::create_directory(dir.File("blocked.ini"));
  EXPECT_THROW(SaveSettings(QString::fromStdString(dir.File("blocked.ini")), s), rtl::EInOutError);
}

}  // namespace
