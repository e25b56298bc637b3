/*
 * Exercises data::TStringList as a text container: comma, delimited and line text, name=value
 * lines, change events, sorted mode and index errors. ItemsOf and ListOf turn a list into a plain
 * vector and back, so a case can compare the whole contents at once. Items are Windows-1252 bytes,
 * which shows wherever case or order is decided. Changes run inside counted updates, so several
 * tests also require the count to be back at 0 afterwards.
 */
#include "platform/data/DbStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Items = std::vector<std::string>;

Items ItemsOf(const data::TStrings& list) {
  Items items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

// The fresh list is unsorted, so order and duplicates survive; the sorted tests rely on that
// before they switch sorting on.
data::TStringList ListOf(const Items& items) {
  data::TStringList list;
  for (const auto& item : items) list.Add(item);
  return list;
}

struct ReadCase {
  // A std::string rather than a char pointer, because one case carries a zero byte inside its
  // text.
  std::string text;
  Items items;
};

// Outside quotes, blanks and tabs part items just as commas do, and two commas enclose an empty
// item. A closing quote ends its item even with no separator after it, an unclosed one runs to the
// end, and a doubled one stands for itself. A zero byte ends the reading. Note the pair "a," and
// "a,  ": the first yields a trailing empty item, the second does not.
TEST(CommaText, ReadsByThePlatformsRules) {
  const ReadCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a\tb", {"a", "b"}},
      {"a , b", {"a", "b"}},
      {"New York,Boston", {"New", "York", "Boston"}},
      {"\"New York\",Boston", {"New York", "Boston"}},
      {"a,,b", {"a", "", "b"}},
      {" a ,, b ", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a,  ", {"a"}},
      {",a", {"", "a"}},
      {",", {"", ""}},
      {"\"\"", {""}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a,b\"", {"a,b"}},
      {"\"abc", {"abc"}},
      {"\"abc\"def", {"abc", "def"}},
      {"\"abc\" def", {"abc", "def"}},
      {std::string("a\0b,c", 5), {"a"}},
      {"\xE4pfel,\xFC\x80", {"\xE4pfel", "\xFC\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    data::TStringList list;
    // The earlier item proves that SetCommaText replaces the contents, even when the new text
    // yields no items.
    list.Add("old");
    list.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items);
  }
}

struct WriteCase {
  Items items;
  std::string text;
};

// A single empty item has to be written as a pair of quotes, since an empty text reads back as no
// items; two empty items need just the comma. Items holding a blank, tab, comma or quote are
// quoted, others stay bare.
TEST(CommaText, WritesByThePlatformsRulesAndReadsBack) {
  const WriteCase cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"New York", "Boston"}, "\"New York\",Boston"},
      {{"a", "", "b"}, "a,,b"},
      {{"a\"b"}, "\"a\"\"b\""},
      {{"a,b"}, "\"a,b\""},
      {{"a\tb"}, "\"a\tb\""},
      {{"\xE4", "x=y"}, "\xE4,x=y"},
      {{" lead", "trail "}, "\" lead\",\"trail \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    data::TStringList list = ListOf(c.items);
    EXPECT_EQ(list.CommaText(), c.text);
    data::TStringList back;
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(ItemsOf(back), c.items);
  }
}

// The quotes protect the ";" in "b;c", the blank after them still starts a new item, and the
// doubled quote gives "it's". CommaText ignores the list's own delimiter and quote, so there
// neither "b;c" nor "it's" needs quoting.
TEST(CommaText, DelimitedTextTakesTheListsDelimiterAndQuote) {
  data::TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c' d;'it''s'");
  EXPECT_EQ(ItemsOf(list), (Items{"a", "b;c", "d", "it's"}));
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';d;'it''s'");
  EXPECT_EQ(list.CommaText(), "a,b;c,d,it's");
}

// CR LF, a lone LF and a lone CR each end one line. A break at the end adds no empty item, yet a
// text of one break is one empty line, while an empty text is none. Text closes the last line with
// CR LF as well.
TEST(StringListText, LinesEndWithCrLfAndSplitAtEveryLineBreak) {
  data::TStringList list;
  list.SetText("a\r\nb\nc\rd\r\n");
  EXPECT_EQ(ItemsOf(list), (Items{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetText("a\r\n\r\nb");
  EXPECT_EQ(ItemsOf(list), (Items{"a", "", "b"}));
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
  list.SetText("\n");
  EXPECT_EQ(ItemsOf(list), (Items{""}));
}

// A line is split at its first "=", so "Eq==x" has the name "Eq" and the value "=x". A line
// without "=" has an empty name and is not found by Values.
TEST(StringListValues, NamesAndValues) {
  data::TStringList list = ListOf({"Name=Smith", "City=Bonn", "plain", "Eq==x"});
  EXPECT_EQ(list.Names(0), "Name");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("city"), "Bonn");
  EXPECT_EQ(list.Values("Eq"), "=x");
  EXPECT_EQ(list.Values("plain"), "");
  EXPECT_EQ(list.ValueFromIndex(3), "=x");
  EXPECT_EQ(list.IndexOfName("NAME"), 0);
  // The whole line is rewritten with the spelling given here, so "Name" turns into "name". Further
  // down, an empty value deletes the line, and for an absent name it adds nothing.
  list.SetValues("name", "Jones");
  list.SetValues("Zip", "53111");
  list.SetValues("City", "");
  list.SetValues("Absent", "");
  EXPECT_EQ(ItemsOf(list), (Items{"name=Jones", "plain", "Eq==x", "Zip=53111"}));
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.Values("NAME"), "");
}

// The steps share one list and run in order: "Move" needs the four items left by "SetCommaText",
// and the second "Clear" needs the first. Adding or reordering a step can change what later ones
// find.
TEST(StringListEvents, OnChangeFiresOnceAtTheOutermostEndUpdate) {
  data::TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](data::TStrings& sender) {
    EXPECT_EQ(&sender, &list);
    ++changing;
  };
  list.OnChange = [&](data::TStrings&) { ++changed; };

  struct Step {
    const char* what;
    std::function<void()> run;
    int changes;
  };
  const Step steps[] = {
      {"Add", [&] { list.Add("a"); }, 1},
      {"Put", [&] { list.Put(0, "b"); }, 1},
      {"Insert", [&] { list.Insert(0, "c"); }, 1},
      {"Exchange", [&] { list.Exchange(0, 1); }, 1},
      {"Delete", [&] { list.Delete(0); }, 1},
      {"SetText", [&] { list.SetText("x\r\ny\r\nz"); }, 1},
      {"SetCommaText", [&] { list.SetCommaText("p,q,r,s"); }, 1},
      {"Move", [&] { list.Move(0, 3); }, 1},
      {"Assign", [&] {
         data::TStringList other = ListOf({"1", "2", "3"});
         list.Assign(other);
       }, 1},
      {"SetValues", [&] { list.SetValues("k", "v"); }, 1},
      {"update with changes", [&] {
         list.BeginUpdate();
         list.Add("m");
         list.Add("n");
         list.Delete(0);
         list.SetText("t");
         list.EndUpdate();
       }, 1},
      {"nested updates", [&] {
         list.BeginUpdate();
         list.BeginUpdate();
         list.Add("m");
         list.EndUpdate();
         // The inner EndUpdate must stay silent; the event is due when the count returns to 0.
         EXPECT_EQ(changed, 0);
         list.EndUpdate();
       }, 1},
      {"update without changes", [&] {
         // An update fires its events even if nothing was changed inside it.
         list.BeginUpdate();
         list.EndUpdate();
       }, 1},
      {"Clear", [&] { list.Clear(); }, 1},
      {"Clear of an empty list", [&] { list.Clear(); }, 0},
      {"EndUpdate without BeginUpdate", [&] { list.EndUpdate(); }, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    changing = changed = 0;
    step.run();
    EXPECT_EQ(changed, step.changes);
    EXPECT_EQ(changing, step.changes);
    // Also guards the step with a lone EndUpdate, which must not push the count below 0.
    EXPECT_EQ(list.UpdateCount(), 0);
  }
}

TEST(StringListSorted, KeepsOrderAndHandlesDuplicatesByMode) {
  data::TStringList list = ListOf({"b", "A", "\xE4", "a"});
  // Sorting ignores case here and keeps equal items in their former order, "A" before "a". Items
  // already present stay even if they are equal.
  list.SetSorted(true);
  EXPECT_EQ(ItemsOf(list), (Items{"A", "a", "b", "\xE4"}));

  // dupIgnore (the default) keeps the first and answers its index.
  EXPECT_EQ(list.Add("B"), 2);
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(data::TDuplicates::dupError);
  try {
    list.Add("b");
    FAIL() << "duplicate accepted";
  } catch (const data::EListError& e) {
    EXPECT_EQ(e.Message(), "String list does not allow duplicates");
  }
  list.SetDuplicates(data::TDuplicates::dupAccept);
  // An accepted duplicate goes behind its equals: "b" is at 2, so "B" lands at 3.
  EXPECT_EQ(list.Add("B"), 3);
  EXPECT_EQ(ItemsOf(list), (Items{"A", "a", "b", "B", "\xE4"}));

  int index = -1;
  // Among equal items Find answers the first, here "b" at 2. On a miss it gives the place where
  // the text would belong, which for "c" is 4.
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("c", index));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(list.IndexOf("\xC4"), 4);  // the upper case of 0xE4
  // A caller's choice of position could break the order, so both calls are refused while the list
  // is sorted.
  EXPECT_THROW(list.Insert(0, "x"), data::EListError);
  EXPECT_THROW(list.Put(0, "x"), data::EListError);
}

// Each assignment brings a duplicate, which fails with dupError. The list must then hold its
// former items, with the update closed and a single change event sent.
TEST(StringListSorted, AWholeAssignmentThatFailsKeepsTheFormerItems) {
  data::TStringList list = ListOf({"x", "y"});
  list.SetSorted(true);
  list.SetDuplicates(data::TDuplicates::dupError);
  int changed = 0;
  list.OnChange = [&](data::TStrings&) { ++changed; };
  const std::function<void()> assignments[] = {
      [&] { list.SetCommaText("b,a,B"); },
      [&] { list.SetText("b\r\na\r\nb"); },
      [&] { list.Assign(ListOf({"q", "q"})); },
  };
  for (const auto& assign : assignments) {
    changed = 0;
    EXPECT_THROW(assign(), data::EListError);
    EXPECT_EQ(ItemsOf(list), (Items{"x", "y"}));
    EXPECT_EQ(list.UpdateCount(), 0);
    EXPECT_EQ(changed, 1);
  }
  list.Add("z");
  // The last round left the count at 1, so 2 means that this Add fired at once and no update was
  // still open.
  EXPECT_EQ(changed, 2);
}

// The guard closes its update when it leaves scope, whether normally or through an exception.
TEST(StringListEvents, UpdateGuardEndsTheUpdateAlsoOnAnException) {
  data::TStringList list;
  bool failEvent = false;
  int changed = 0;
  list.OnChange = [&](data::TStrings&) {
    // Counted before the throw, so that a failing event is included in the final count of 3, one
    // for each guarded update.
    ++changed;
    if (failEvent) throw rtl::Exception("event failed");
  };
  try {
    data::TStrings::TUpdate update(list);
    list.Add("a");
    throw rtl::EConvertError("work failed");
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "work failed");
  }
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changed, 1);

  // The event's own failure goes on when nothing else is under way ...
  failEvent = true;
  EXPECT_THROW(
      {
        data::TStrings::TUpdate update(list);
        list.Add("b");
      },
      rtl::Exception);
  EXPECT_EQ(list.UpdateCount(), 0);
  // ... and gives way to an exception that is.
  try {
    // The event throws again while the first exception is unwinding the stack. The guard has to
    // hold it back, since an exception leaving a destructor at that point would terminate the
    // program.
    data::TStrings::TUpdate update(list);
    throw rtl::EConvertError("work failed");
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "work failed");
  }
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changed, 3);
}

// By byte value 0x80 would come before 0xFF; by code point U+00FF comes before U+20AC, and the
// expected order follows the latter.
TEST(StringListSorted, ComparesWindows1252ByCodePoint) {
  // 0x80 is the euro sign (U+20AC), 0xFF is y with diaeresis (U+00FF).
  data::TStringList list = ListOf({"\x80", "\xFF", "z"});
  list.SetCaseSensitive(true);
  list.SetSorted(true);
  EXPECT_EQ(ItemsOf(list), (Items{"z", "\xFF", "\x80"}));
}

// The message carries the index that was passed, and the list must be unchanged after the failed
// calls.
TEST(StringListErrors, IndexOutOfBoundsNamesTheIndex) {
  data::TStringList list = ListOf({"a"});
  const std::function<void()> misuses[] = {
      [&] { (void)list.Get(1); },  [&] { (void)list.Get(-1); }, [&] { list.Put(1, "x"); },
      [&] { list.Delete(1); },      [&] { list.Insert(2, "x"); }, [&] { list.Exchange(0, 1); },
      [&] { list.Move(0, 1); },
  };
  for (const auto& misuse : misuses) {
    try {
      misuse();
      ADD_FAILURE() << "no error";
    } catch (const data::EListError& e) {
      EXPECT_TRUE(e.Message() == "List index out of bounds (1)" || e.Message() == "List index out of bounds (-1)" ||
                  e.Message() == "List index out of bounds (2)")
          << e.Message();
    }
  }
  EXPECT_EQ(ItemsOf(list), (Items{"a"}));
}

// Equals compares exactly even while IndexOf on the same list ignores case, so "Y" and "y" differ
// for one and match for the other.
TEST(StringListCompare, EqualsIsExactIndexOfFollowsCase) {
  data::TStringList a = ListOf({"x", "Y"});
  data::TStringList b = ListOf({"x", "y"});
  EXPECT_FALSE(a.Equals(b));
  EXPECT_EQ(a.IndexOf("y"), 1);
  a.SetCaseSensitive(true);
  EXPECT_EQ(a.IndexOf("y"), -1);
  b.Put(1, "Y");
  EXPECT_TRUE(a.Equals(b));
}

}  // namespace
