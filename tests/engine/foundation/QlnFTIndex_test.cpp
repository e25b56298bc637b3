/*
 * Exercises the full-text index descriptors of a table, the sixteen numbered slots that hold them,
 * and the .qlf list file that stores them. Descriptors are created in the slots, saved under a
 * name derived from the data file, and loaded into an empty set of slots. Loading into slots
 * already in use is an assertion failure, whereas a missing or damaged list file simply yields no
 * descriptors.
 */
#include "foundation/QlnFTIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/RtlExceptions.h"
#include "platform/WinFiles.h"

namespace {

using QlnFTIndex::TFullTextIndex;
using QlnFTIndex::TFullTextIndexes;

TEST(FullTextIndex, AssignCopiesTheWholeDescriptor) {
  TFullTextIndex a;
  a.RelationField = "Keywords";
  a.IndexedFields = "Title, Body";
  a.KeywordTable = "words.dat";
  a.MaxFrequency = 1000;
  a.SetContraIndex({"and", "or", "the"});
  a.Options = 9;
  TFullTextIndex b;
  // The target starts with a word of its own, so the test also shows that Assign replaces the list
  // and does not add to it.
  b.SetContraIndex({"old"});
  b.Assign(a);
  EXPECT_EQ(b.RelationField, "Keywords");
  EXPECT_EQ(b.IndexedFields, "Title, Body");
  EXPECT_EQ(b.KeywordTable, "words.dat");
  EXPECT_EQ(b.MaxFrequency, 1000);
  EXPECT_EQ(b.ContraIndex, (std::vector<std::string>{"and", "or", "the"}));
  EXPECT_EQ(b.Options, 9);
  a.ContraIndex.clear();  // a copy, not shared
  EXPECT_EQ(b.ContraIndex.size(), 3u);
}

// Slots are numbered from 1 to 16 and filled in ascending order. A seventeenth request returns
// null, while asking for slot 17 is an assertion failure.
TEST(FullTextIndexes, SixteenSlots) {
  TFullTextIndexes slots;
  EXPECT_EQ(slots.GetFullTextIndexCount(), 0);
  for (int i = 1; i <= 16; ++i) {
    TFullTextIndex* d = slots.CreateNewFullTextIndex();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, slots.Slot(i));
    // Names need not be unique: eight slots share each name, so the searches below have several
    // matches to choose from.
    d->RelationField = i % 2 ? "Odd" : "Even";
  }
  EXPECT_EQ(slots.CreateNewFullTextIndex(), nullptr);
  EXPECT_EQ(slots.GetFullTextIndexCount(), 16);
  EXPECT_EQ(slots.FindFullTextIndex("Odd"), slots.Slot(1));  // the lowest slot
  EXPECT_EQ(slots.FindFullTextIndex("Even"), slots.Slot(2));
  EXPECT_EQ(slots.FindFullTextIndex("odd"), nullptr);  // case matters
  EXPECT_THROW(slots.Slot(17), rtl::EAssertionFailed);
  slots.Clear();
  EXPECT_EQ(slots.GetFullTextIndexCount(), 0);
  EXPECT_EQ(slots.Slot(1), nullptr);
}

// A file system that notes the names it is asked to open.
class NotingFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  int32_t OpenFile(const std::string& name, int32_t mode) override {
    // Noted before the call is passed on, so attempts to open a missing file are recorded too.
    opened.push_back(name);
    modes.push_back(mode);
    return TvlOSFileSystem::OpenFile(name, mode);
  }
  std::vector<std::string> opened;
  std::vector<int32_t> modes;
};

TEST(FullTextIndexes, ListFileBesideTheDataFile) {
  qlntest::TempDir dir;
  NotingFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  TFullTextIndexes slots;

  // The extension is replaced and the directory kept, so sub\orders.dat leads to sub\orders.qlf.
  EXPECT_EQ(slots.LoadFullTextFile(fs, "sub\\orders.dat"), 0);  // no such file: no error
  EXPECT_EQ(fs.opened, std::vector<std::string>{"sub\\orders.qlf"});
  EXPECT_EQ(fs.modes, std::vector<int32_t>{0x40});

  // Saving creates an empty file in the file system's base directory.
  EXPECT_EQ(slots.SaveFullTextFile(fs, "sub\\orders.dat"), 0);
  EXPECT_EQ(win::GetFileAttributes(dir.File("orders.qlf")) & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  win::Handle h = win::FileOpen(dir.File("orders.qlf"), 0x40);
  ASSERT_GE(h, 0);
  EXPECT_EQ(win::GetFileSize(h), 0);
  // The handle must be closed here, as an open one could make the later DeleteFile fail for the
  // wrong reason.
  EXPECT_TRUE(win::FileClose(h));

  EXPECT_EQ(slots.LoadFullTextFile(fs, "orders.dat"), 0);
  EXPECT_EQ(slots.GetFullTextIndexCount(), 0);  // loading creates no descriptor
  EXPECT_TRUE(win::DeleteFile(dir.File("orders.qlf")));  // and closed the file again

  slots.CreateNewFullTextIndex();
  // Loading demands empty slots, and the one descriptor created above is enough to make it throw.
  EXPECT_THROW(slots.LoadFullTextFile(fs, "orders.dat"), rtl::EAssertionFailed);
}

TEST(FullTextIndexes, ListFileKeepsTheDescriptors) {
  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  TFullTextIndexes slots;
  slots.CreateNewFullTextIndex();  // slot 1 stays empty in the end
  TFullTextIndex* d = slots.CreateNewFullTextIndex();
  d->RelationField = "Words";
  d->IndexedFields = "Title, Body";
  d->ExtraWordChars = "0123456789";
  // The values from here on sit at awkward edges: a negative number, a word with a byte beyond
  // ASCII, options with bit 15 set, and the largest 32-bit integer.
  d->MaxFrequency = -7;
  d->SetContraIndex({"and", "\xE4rger"});
  d->Options = 0x8009;
  d->Built = true;
  d->BuiltRecordCount = 120;
  d->BuiltNextRecordId = 2147483647;
  slots.Slot(1)->RelationField = "gone";
  // Plays no part in the round trip; it is kept for the last check, where a rejected Parse must
  // leave its descriptor alone.
  TFullTextIndexes other;
  other.CreateNewFullTextIndex()->RelationField = "x";
  ASSERT_EQ(slots.SaveFullTextFile(fs, "t.dat"), 0);
  TFullTextIndexes loaded;
  ASSERT_EQ(loaded.LoadFullTextFile(fs, "t.dat"), 0);
  ASSERT_EQ(loaded.GetFullTextIndexCount(), 2);
  // The descriptor must come back in slot 2, because slot numbers have to survive saving as well
  // as the fields.
  const TFullTextIndex* l = loaded.Slot(2);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->RelationField, "Words");
  EXPECT_EQ(l->IndexedFields, "Title, Body");
  EXPECT_EQ(l->ExtraWordChars, "0123456789");
  EXPECT_EQ(l->MaxFrequency, -7);
  EXPECT_EQ(l->ContraIndex, (std::vector<std::string>{"and", "\xE4rger"}));
  EXPECT_EQ(l->Options, 0x8009);
  EXPECT_TRUE(l->Built);
  EXPECT_EQ(l->BuiltRecordCount, 120);
  EXPECT_EQ(l->BuiltNextRecordId, 2147483647);
  EXPECT_EQ(loaded.Slot(1)->RelationField, "gone");

  // A damaged file gives no descriptor at all; the bytes stay on disk.
  const std::string bytes = slots.Serialize();
  // Cuts the data after one byte, after five, and just before the last byte. Even the nearly
  // complete file must not deliver its intact first descriptor.
  for (size_t cut : {size_t{1}, size_t{5}, bytes.size() - 1}) {
    qlntest::WriteHostFile(dir.File("t.qlf"), bytes.substr(0, cut));
    TFullTextIndexes damaged;
    EXPECT_EQ(damaged.LoadFullTextFile(fs, "t.dat"), 0);
    EXPECT_EQ(damaged.GetFullTextIndexCount(), 0) << cut;
  }
  qlntest::WriteHostFile(dir.File("t.qlf"), bytes + "x");
  // A surplus byte counts as damage too, so Parse has to check that the data ends where the last
  // descriptor does.
  EXPECT_FALSE(other.Parse(bytes + "x"));
  EXPECT_EQ(other.FindFullTextIndex("x"), other.Slot(1));  // untouched
}

}  // namespace
