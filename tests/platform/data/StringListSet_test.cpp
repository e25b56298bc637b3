/*
 * Checks a dataset that serves the lines of a string list as records: browsing, searching, record
 * numbers, refused changes and use behind a lookup field. ListFixture fills the list, defines the
 * field, attaches a SpyLink and then opens the set; the link's buffer count decides how many
 * records its window can hold. Values are read through the field "Line", which follows the current
 * record and, inside Window(), the link's active row.
 */
#include <gtest/gtest.h>

#include "MemDataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/StringListSet.h"

using namespace data;
using memds::SpyLink;

namespace {

// Members are destroyed in reverse order, so the link goes before the source and the source before
// the set it points to.
struct ListFixture {
  TStringListSet set{nullptr};
  TDataSource source{nullptr};
  SpyLink link;

  // The default size of 6 leaves room for the longest line used with the fixture, "green", so the
  // tests built on it see uncut text.
  explicit ListFixture(int linkBuffers, std::initializer_list<const char*> lines, int size = 6) {
    set.SetName("Colours");
    for (const char* line : lines) set.Lines().Add(line);
    set.FieldDefs().Add("Line", TFieldType::ftString, size);
    source.SetDataSet(&set);
    link.SetBufferCount(linkBuffers);
    link.SetDataSource(&source);
    set.Open();
  }
  std::string Line() { return set.FieldByName("Line")->AsString(); }
  // The lines of the link's window.
  std::vector<std::string> Window() {
    std::vector<std::string> lines;
    // Reading another row means moving the link's active record. Without putting the old one back,
    // later reads through the field would come from the wrong row.
    int saved = link.ActiveRecord();
    for (int i = 0; i < link.RecordCount(); ++i) {
      link.SetActiveRecord(i);
      lines.push_back(Line());
    }
    link.SetActiveRecord(saved);
    return lines;
  }
};

}  // namespace

TEST(StringListSet, BrowsesTheLinesInBothDirectionsWithRecordNumbers) {
  // One buffer makes the window scroll on every move, while fifty hold the three lines at once;
  // only the expected window may differ.
  for (int buffers : {1, 50}) {
    SCOPED_TRACE(buffers);
    ListFixture f(buffers, {"red", "green", "blue"});
    EXPECT_EQ(f.Line(), "red");
    EXPECT_EQ(f.set.RecNo(), 1);
    EXPECT_EQ(f.set.RecordCount(), 3);
    f.set.Next();
    EXPECT_EQ(f.Line(), "green");
    EXPECT_EQ(f.set.RecNo(), 2);
    f.set.Last();
    EXPECT_EQ(f.Line(), "blue");
    EXPECT_EQ(f.set.RecNo(), 3);
    EXPECT_TRUE(f.set.Eof());
    // From record 3 just two steps back exist, so the result is the distance really moved, -2, and
    // not the -5 asked for.
    EXPECT_EQ(f.set.MoveBy(-5), -2);
    EXPECT_TRUE(f.set.Bof());
    EXPECT_EQ(f.Line(), "red");
    std::vector<std::string> expected = buffers == 1 ? std::vector<std::string>{"red"}
                                                     : std::vector<std::string>{"red", "green", "blue"};
    EXPECT_EQ(f.Window(), expected);
    EXPECT_TRUE(f.set.Bookmark().empty());
  }
}

TEST(StringListSet, LinesAreCutToTheFieldSizeAndOtherFieldsHaveNoValue) {
  TStringListSet set(nullptr);
  set.Lines().Add("turquoise");
  set.FieldDefs().Add("Line", TFieldType::ftString, 4);
  set.FieldDefs().Add("Other", TFieldType::ftString, 10);
  set.Open();
  EXPECT_EQ(set.FieldByName("Line")->AsString(), "turq");
  EXPECT_TRUE(set.FieldByName("Other")->IsNull());
}

TEST(StringListSet, LocateFindsTheFirstWholeLineWithoutRegardToCase) {
  struct Case {
    const char* key;
    bool found;
    int recNo;
  };
  for (const Case& c : {Case{"GREEN", true, 2}, Case{"gre", false, 4}, Case{"Blue", true, 3}, Case{"", false, 4}}) {
    SCOPED_TRACE(c.key);
    ListFixture f(2, {"red", "green", "blue", "grey", "green"});
    f.set.MoveBy(3);
    EXPECT_EQ(f.set.Locate("Anything", VarFromString(c.key), 0), c.found);
    EXPECT_EQ(f.set.RecNo(), c.recNo);
    EXPECT_EQ(f.link.ActiveRecord() >= 0 && f.link.ActiveRecord() < 2, true);
  }
}

TEST(StringListSet, RecordNumbersOutsideTheLinesGoToTheNearestLine) {
  ListFixture f(3, {"a", "b", "c", "d"});
  f.set.SetRecNoValue(3);
  EXPECT_EQ(f.Line(), "c");
  f.set.SetRecNoValue(99);
  EXPECT_EQ(f.Line(), "d");
  f.set.SetRecNoValue(-7);
  EXPECT_EQ(f.Line(), "a");
  EXPECT_EQ(f.Window(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StringListSet, RefusesEveryChangeEvenWhenNotReadOnly) {
  ListFixture f(1, {"a"});
  f.set.SetReadOnly(false);
  // The unary plus turns each lambda into a plain function pointer; as closures the three would
  // have different types and the list could not be deduced.
  for (auto change : {+[](TDataSet& ds) { ds.Edit(); }, +[](TDataSet& ds) { ds.Append(); },
                      +[](TDataSet& ds) { ds.Insert(); }}) {
    try {
      change(f.set);
      FAIL() << "change accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Colours: ") + SDataSetReadOnly);
    }
    EXPECT_EQ(f.set.State(), TDataSetState::dsBrowse);
  }
  EXPECT_THROW(f.set.FieldByName("Line")->SetAsString("b"), EDatabaseError);
  EXPECT_EQ(f.Line(), "a");
}

TEST(StringListSet, LinesRemovedWhileOpenReadAsTheEnd) {
  ListFixture f(2, {"a", "b", "c"});
  // Deleting from the end keeps the indexes valid: "b" is still at 1 once "c" is gone.
  f.set.Lines().Delete(2);
  f.set.Lines().Delete(1);
  f.set.Last();
  EXPECT_EQ(f.Line(), "a");
  EXPECT_EQ(f.set.RecordCount(), 1);
  f.set.Close();
  EXPECT_EQ(f.link.events.back(), "active");
}

TEST(StringListSet, AnEmptyListIsAnEmptyDataSet) {
  ListFixture f(5, {});
  EXPECT_TRUE(f.set.IsEmpty());
  EXPECT_TRUE(f.set.Bof());
  EXPECT_TRUE(f.set.Eof());
  // The number is 1 even without records, so RecNo cannot tell an empty set from the first line.
  EXPECT_EQ(f.set.RecNo(), 1);
  EXPECT_FALSE(f.set.Locate("", VarFromString(""), 0));
  EXPECT_TRUE(f.Window().empty());
}

TEST(StringListSet, ServesAsTheLookupDataSetOfALookupField) {
  ListFixture f(3, {"red", "green", "blue"});
  f.set.Last();
  f.link.events.clear();
  // Lookup respects case, unlike Locate, and leaves the cursor and the window where they were.
  EXPECT_EQ(VarToStr(f.set.Lookup("Line", VarFromString("green"), "Line")), "green");
  EXPECT_TRUE(VarIsNull(f.set.Lookup("Line", VarFromString("GREEN"), "Line")));
  EXPECT_EQ(f.Line(), "blue");
  EXPECT_EQ(f.set.RecNo(), 3);
  EXPECT_EQ(f.Window(), (std::vector<std::string>{"red", "green", "blue"}));
  // A lookup field over the lines, cached: the list holds every line.
  memds::TMemDataSet names;
  names.AddRow(1, "blue");
  names.AddRow(2, "pink");
  memds::AddField(names, new TIntegerField(&names), "ID", TFieldKind::fkData);
  memds::AddField(names, new TStringField(&names), "Name", TFieldKind::fkData);
  TField* known = memds::AddField(names, new TStringField(&names), "Known", TFieldKind::fkLookup);
  known->SetKeyFields("Name");
  known->SetLookupDataSet(&f.set);
  known->SetLookupKeyFields("Line");
  known->SetLookupResultField("Line");
  known->SetLookupCache(true);
  names.Open();
  EXPECT_EQ(known->AsString(), "blue");
  names.Next();
  EXPECT_TRUE(known->IsNull());
  EXPECT_EQ(known->LookupList().Count(), 3);
  EXPECT_EQ(f.set.RecNo(), 3);
}
