/*
 * Tests that components survive being written as property text and read back, and that faulty text
 * is refused without leaving traces. Fill sets up a form with nested components, collection items
 * and references; the tests write it, read the text into a fresh component and compare values or
 * the text written again. Further tests cover writing against an ancestor, error messages with
 * line numbers, clean-up after a failed read, and the stream variants. The component classes come
 * from streamtest and are registered before each test.
 */
#include "platform/data/PropertyStreams.h"

#include <gtest/gtest.h>

#include <cmath>

#include "StreamTestClasses.h"

namespace {

using streamtest::Colour;
using streamtest::TTestComponent;
using streamtest::TTestItem;

class PropertyStreams : public ::testing::Test {
 protected:
  // Runs before every test, so registering the same classes again has to be harmless.
  void SetUp() override { streamtest::RegisterTestClasses(); }
};

// Sets only the type code; the caller must then fill the member that belongs to it, such as
// VDouble for varDate. For varNull there is nothing more to fill.
rtl::Variant Var(uint16_t type) {
  rtl::Variant v;
  v.VType = type;
  return v;
}

// A form with every kind of property set away from its default.
void Fill(TTestComponent& form) {
  form.SetName("Form1");
  form.SetActive(true);
  form.SetCount(-42);
  // Needs more than 32 bits, so a value cut to an int on the way would be noticed.
  form.SetBig(int64_t{1} << 40);
  form.SetColour(Colour::Blue);
  // Bits 0 and 2 stand for the first and third names of the set, which the text shows as [opOne,
  // opThree].
  form.SetOptions(0b101);
  form.SetRatio(0.1);
  // The text has 17 characters; a length of 18 takes the literal's closing zero along as the last
  // one. The copy must therefore keep a quote, a character above 127, a line break and a zero
  // character.
  form.SetText(std::string("it's \xE4 line\r\nnext", 18));
  form.SetWide(u"\u20AC uro \u4E2D");
  form.SetPassword("secret");
  form.SetLines({"select *", "", "from 'x'"});
  form.Font()->SetFace("Courier");
  form.extra = {"one", "two"};
  auto* child = new TTestComponent(&form);
  child->SetName("Child");
  child->SetCount(7);
  auto* grandChild = new TTestComponent(child);
  grandChild->SetName("GrandChild");
  // The reference points down two levels to a component that the text defines after the form's own
  // properties, so the reader meets the name before the component exists.
  form.SetBuddy(grandChild);
  auto* item = static_cast<TTestItem*>(form.Items()->Add());
  item->SetCaption("A");
  rtl::Variant v = Var(rtl::varDate);
  v.VDouble = 45413.5;
  item->SetValue(v);
  item->SetLink(child);
  auto* item2 = static_cast<TTestItem*>(form.Items()->Add());
  item2->SetSize(3);
  // The code is 8192 + 12 = 8204, a variant array of variants. Its elements differ in kind
  // (narrow, wide and null), so each must keep its own type code.
  rtl::Variant arr = Var(rtl::varArray | rtl::varVariant);
  rtl::Variant s = Var(rtl::varString);
  s.VString = "x";
  rtl::Variant o = Var(rtl::varOleStr);
  o.VOleStr = u"\u0416";
  arr.VArray = {s, o, Var(rtl::varNull)};
  item2->SetValue(arr);
}

TEST_F(PropertyStreams, RoundTripKeepsEveryKindOfProperty) {
  TTestComponent form(nullptr);
  Fill(form);
  std::string text = data::WriteComponentText(form);
  // Only line feeds and printable ASCII may appear; other characters must be written as # codes,
  // such as #228 for 0xE4 and #8364 for U+20AC.
  for (unsigned char ch : text) ASSERT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << "a password is never written";
  EXPECT_EQ(text.find("Password"), std::string::npos);
  EXPECT_NE(text.find("Text = 'it''s '#228' line'#13#10'next'"), std::string::npos) << text;
  EXPECT_NE(text.find("Wide = #8364' uro '#20013"), std::string::npos) << text;
  EXPECT_NE(text.find("Options = [opOne, opThree]"), std::string::npos) << text;
  EXPECT_NE(text.find("Font.Face = 'Courier'"), std::string::npos) << text;
  EXPECT_EQ(text.find("Font.Height"), std::string::npos) << "a default value is not written";
  // A text set back from its non-empty default to empty is written.
  TTestComponent blank(nullptr);
  blank.Font()->SetFace("");
  TTestComponent blankCopy(nullptr);
  // The copy starts with "Arial", so if the empty face were left out of the text, the copy would
  // keep "Arial" and the check would fail.
  data::ReadComponentText(data::WriteComponentText(blank), blankCopy);
  EXPECT_EQ(blankCopy.Font()->Face(), "");
  EXPECT_NE(text.find("Value = Variant(7, 45413.5)"), std::string::npos) << text;

  TTestComponent copy(nullptr);
  data::ReadComponentText(text, copy);
  EXPECT_EQ(copy.Name(), "Form1");
  EXPECT_TRUE(copy.Active());
  EXPECT_EQ(copy.Count(), -42);
  EXPECT_EQ(copy.Big(), int64_t{1} << 40);
  EXPECT_EQ(copy.Colour_(), Colour::Blue);
  EXPECT_EQ(copy.Options(), 0b101);
  EXPECT_EQ(copy.Ratio(), 0.1);
  EXPECT_EQ(copy.Text(), form.Text());
  EXPECT_EQ(copy.Wide(), form.Wide());
  EXPECT_EQ(copy.Password(), "");
  EXPECT_EQ(copy.Lines(), form.Lines());
  EXPECT_EQ(copy.Font()->Face(), "Courier");
  EXPECT_EQ(copy.extra, form.extra);
  ASSERT_EQ(copy.ComponentCount(), 1);
  // The cast shows that the reader created the child in its real class, not as a plain TComponent.
  auto* child = dynamic_cast<TTestComponent*>(copy.Components(0));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Count(), 7);
  ASSERT_EQ(child->ComponentCount(), 1);
  EXPECT_EQ(copy.Buddy(), child->Components(0)) << "a reference to a component read later is resolved";
  ASSERT_EQ(copy.Items()->Count(), 2);
  EXPECT_EQ(copy.Items()->Item(0)->Caption(), "A");
  EXPECT_EQ(copy.Items()->Item(0)->Value().VType, rtl::varDate);
  EXPECT_EQ(copy.Items()->Item(0)->Value().VDouble, 45413.5);
  EXPECT_EQ(copy.Items()->Item(0)->Link(), child);
  // Value returns a copy; binding it to a const reference keeps that copy alive to the end of the
  // test.
  const rtl::Variant& arr = copy.Items()->Item(1)->Value();
  ASSERT_EQ(arr.VArray.size(), 3u);
  EXPECT_EQ(arr.VArray[0].VString, "x");
  EXPECT_EQ(arr.VArray[1].VOleStr, u"\u0416");
  EXPECT_EQ(arr.VArray[2].VType, rtl::varNull);
  EXPECT_EQ(data::WriteComponentText(copy), text) << "writing the copy gives the same text";
  // Loaded ran after the references were resolved, for every component read.
  EXPECT_EQ(copy.loadedLog, (std::vector<std::string>{"GrandChild"}));
  // The child has no buddy, so its one entry is just the placeholder; the length shows that Loaded
  // ran exactly once.
  EXPECT_EQ(child->loadedLog.size(), 1u);
  EXPECT_FALSE(copy.InState(data::csLoading));
  EXPECT_FALSE(child->InState(data::csReading));
  // The wrapped Text setter noted the component's state while it was called: csReading has to be
  // set during the read and, as checked above for the child, gone afterwards.
  EXPECT_TRUE(copy.sawReadingInSetter);
}

TEST_F(PropertyStreams, FloatsReadBackExactly) {
  // These values are easily lost in text: 0.1 has no exact binary form, 5e-324 is the smallest
  // positive double, and the last one lies beyond the range in which doubles hold every integer.
  const double values[] = {0.1, -2.5, 1e300, 5e-324, 3.0, std::nan(""), INFINITY, -INFINITY, 123456789012345678.0};
  for (double v : values) {
    SCOPED_TRACE(v);
    TTestComponent a(nullptr);
    a.SetRatio(v);
    TTestComponent b(nullptr);
    data::ReadComponentText(data::WriteComponentText(a), b);
    // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(v))
      EXPECT_TRUE(std::isnan(b.Ratio()));
    else
      EXPECT_EQ(b.Ratio(), v);
  }
}

TEST_F(PropertyStreams, AncestorDecidesWhatIsWrittenAndTheExtraPropertysRule) {
  TTestComponent ancestor(nullptr);
  Fill(ancestor);
  TTestComponent form(nullptr);
  Fill(form);
  // Form and ancestor were filled separately, so their items link to different component objects.
  // That Items is still left out shows that links are not compared by address.
  std::string same = data::WriteComponentText(form, &ancestor);
  EXPECT_EQ(same.find("Count"), std::string::npos) << same;
  EXPECT_EQ(same.find("Extra"), std::string::npos) << same;
  EXPECT_EQ(same.find("Items"), std::string::npos) << same;
  form.SetCount(1);
  form.extra = {"one"};
  // Size goes from 3 to 4 in the second item only, yet this makes the whole collection differ and
  // it is written.
  static_cast<TTestItem*>(form.Items()->Items(1))->SetSize(4);
  std::string changed = data::WriteComponentText(form, &ancestor);
  EXPECT_NE(changed.find("Count = 1"), std::string::npos) << changed;
  EXPECT_NE(changed.find("Extra = ('one')"), std::string::npos) << changed;
  EXPECT_NE(changed.find("Items = <"), std::string::npos) << changed;
  // Without an ancestor an empty extra property is not written.
  TTestComponent bare(nullptr);
  EXPECT_EQ(data::WriteComponentText(bare).find("Extra"), std::string::npos);
}

struct BadText {
  const char* text;
  const char* message;
};

TEST_F(PropertyStreams, FaultyTextsRaiseWithTheirLine) {
  const BadText cases[] = {
      {"", "Line 1: 'object' expected"},
      {"object X: TTestComponent\n  Count = 'a'\nend", "Line 2: Integer expected"},
      {"object X: TTestComponent\n  Count = 99999999999\nend", "Line 2: Integer out of range"},
      {"object X: TTestComponent\n  Nothing = 1\nend", "Line 2: Property Nothing does not exist"},
      {"object X: TTestComponent\n  Colour = clPink\nend", "Line 2: Invalid value clPink for property Colour"},
      {"object X: TTestComponent\n  Options = [opOne, opFour]\nend", "Line 2: Invalid value opFour for property Options"},
      {"object X: TTestComponent\n  Text = 'open\nend", "Line 2: Unterminated text"},
      {"object X: TTestComponent\n  Text = #256\nend", "Line 2: Character code above 255 in a narrow text"},
      {"object X: TTestComponent\n  Text = #99999999\nend", "Line 2: Invalid character code"},
      {"object X: TTestComponent\n  Buddy = Nobody\nend", "Line 2: Component Nobody not found"},
      {"object X: TTestComponent\n  object Y: TNoSuchClass\n  end\nend", "Line 2: Class TNoSuchClass not found"},
      {"object X: TOther\nend", "Line 1: Class TOther does not fit a TTestComponent"},
      {"object X: TTestComponent\nend\nobject", "Line 3: End of text expected"},
      {"object X: TTestComponent\n  Items = <item Value = Variant(99, 1) end>\nend", "Line 2: Unknown variant type 99"},
      {"object X: TTestComponent\n  Items = <item Value = Variant(17, 256) end>\nend", "Line 2: Variant value out of range"},
      {"object X: TTestComponent\n  Font = 1\nend", "Line 2: Property Font takes no value of its own"},
      {"object X: TTestComponent\n  Count = 1 ~\nend", "Line 2: Invalid character #126"},
      {"object X: TTestComponent\n  Items = <item\n", "Line 3: Unexpected end of text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestComponent form(nullptr);
    try {
      data::ReadComponentText(c.text, form);
      FAIL() << "accepted";
    } catch (const data::EPropertyStreamError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Whatever the fault, the form must own no half-read component and must have left the loading
    // and reading states.
    EXPECT_EQ(form.ComponentCount(), 0);
    EXPECT_FALSE(form.InState(data::csLoading));
    EXPECT_FALSE(form.InState(data::csReading));
  }
}

// Nested objects and nested variant arrays are separate ways to go deep, so both are tried with
// 200 levels. Each must end in the stream's own exception, and no component created on the way
// down may remain.
TEST_F(PropertyStreams, DeepNestingIsRefused) {
  std::string deep = "object X: TTestComponent\n";
  for (int i = 0; i < 200; ++i) deep += "object : TTestComponent\n";
  TTestComponent form(nullptr);
  EXPECT_THROW(data::ReadComponentText(deep, form), data::EPropertyStreamError);
  EXPECT_EQ(form.ComponentCount(), 0);
  std::string array = "object X: TTestComponent Items = <item Value = ";
  // 8204 is varArray | varVariant, so every step opens another array inside the one before.
  for (int i = 0; i < 200; ++i) array += "Variant(8204, (";
  EXPECT_THROW(data::ReadComponentText(array, form), data::EPropertyStreamError);
}

TEST_F(PropertyStreams, AFailedReadRemovesWhatItCreatedAndKeepsWhatExisted) {
  TTestComponent form(nullptr);
  auto* kept = new TTestComponent(&form);
  kept->SetName("Kept");
  // Kept already exists and is matched by its name, while New1 and New2 are created by the read.
  // The fault comes after all of them, when there is something to remove.
  std::string text =
      "object Form1: TTestComponent\n"
      "  object Kept: TTestComponent\n    Count = 5\n  end\n"
      "  object New1: TTestComponent\n    object New2: TTestComponent\n    end\n  end\n"
      "  Buddy = Missing\n"  // properties after the components: a syntax fault
      "end";
  EXPECT_THROW(data::ReadComponentText(text, form), data::EPropertyStreamError);
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), kept);
  // Only created components are undone; a value already set on an existing component stays.
  EXPECT_EQ(kept->Count(), 5);
  EXPECT_FALSE(kept->InState(data::csLoading));
}

TEST_F(PropertyStreams, ACollectionReadTwiceDropsReferencesOfItsFormerItems) {
  TTestComponent form(nullptr);
  std::string text =
      "object F: TTestComponent\n"
      "  Items = <item Link = Later end>\n"
      "  Items = <item Caption = 'b' end>\n"
      "  object Later: TTestComponent\n  end\n"
      "end";
  // The first item's link to Later is still waiting when the second Items replaces that item. The
  // waiting reference must go with it, or resolving it at the end would write to a destroyed item.
  data::ReadComponentText(text, form);
  ASSERT_EQ(form.Items()->Count(), 1);
  EXPECT_EQ(form.Items()->Item(0)->Caption(), "b");
  EXPECT_EQ(form.Items()->Item(0)->Link(), nullptr);
}

TEST_F(PropertyStreams, StreamFormsReadWhatTheyWrote) {
  TTestComponent form(nullptr);
  Fill(form);
  rtl::TMemoryStream stream;
  data::WriteComponentToStream(stream, form);
  // Writing leaves the position at the end, so without going back the read would find nothing.
  stream.SetPosition(0);
  TTestComponent copy(nullptr);
  data::ReadComponentFromStream(stream, copy);
  EXPECT_EQ(data::WriteComponentText(copy), data::WriteComponentText(form));
}

}  // namespace
