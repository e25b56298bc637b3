/*
 * Exercises ownership, naming, notification and the property tables of components. A component
 * made with an owner is destroyed by it, unless it is deleted earlier and leaves the list by
 * itself. News of a destroyed component travels two ways, through the shared owner and through
 * FreeNotification, and the tests separate the two. Property tables are looked up by name and
 * chained from a class to its base.
 */
#include "platform/data/Components.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "StreamTestClasses.h"

namespace {

using data::TComponent;
using streamtest::TTestComponent;

TEST(Components, OwnerDestroysItsComponentsAndNamesAreUniqueWithoutRegardToCase) {
  auto form = std::make_unique<TComponent>(nullptr);
  auto* a = new TTestComponent(form.get());
  auto* b = new TTestComponent(form.get());
  a->SetName("Table1");
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(b->ComponentIndex(), 1);
  EXPECT_EQ(form->FindComponent("TABLE1"), a);
  try {
    b->SetName("table1");
    FAIL() << "duplicate accepted";
  } catch (const data::EComponentError& e) {
    // The message quotes the name as it was asked for, not the spelling already held by the other
    // component.
    EXPECT_STREQ(e.what(), "A component named table1 already exists");
  }
  a->SetName("TABLE1");  // renaming itself in another case is fine
  // The last name starts with a byte outside ASCII; the hex escape ends before the p, which is no
  // hex digit.
  const char* invalid[] = {"1abc", "a-b", "a b", "\xC4pfel"};
  for (const char* name : invalid) {
    SCOPED_TRACE(name);
    try {
      b->SetName(name);
      FAIL();
    } catch (const data::EComponentError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + name + "' is not a valid component name");
    }
  }
  // The rejected names left no trace: b is still unnamed, and an empty name is allowed.
  EXPECT_EQ(b->Name(), "");
  delete a;  // leaves its owner's list
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->Components(0), b);
  form.reset();  // and b with it: ASan reports a leak or a double free otherwise
}

TEST(Components, DestroyedComponentIsRemovedFromWatchersAndSiblings) {
  TComponent form(nullptr);
  auto* table = new TTestComponent(&form);
  auto* source = new TTestComponent(&form);
  TTestComponent outsider(nullptr);
  table->SetBuddy(source);     // a sibling: told through the owner
  outsider.SetBuddy(source);   // not a sibling: told through FreeNotification
  delete source;
  EXPECT_EQ(table->Buddy(), nullptr);
  EXPECT_EQ(outsider.Buddy(), nullptr);
  // The watcher going first leaves no dangling entry behind.
  auto* other = new TTestComponent(&form);
  {
    TTestComponent watcher(nullptr);
    watcher.SetBuddy(other);
  }
  // The watcher is gone by now, so a registration it left behind would make this delete call into
  // a dead object.
  delete other;
}

// Records whether its buddy was let go before it was destroyed.
class TWatcher : public TTestComponent {
 public:
  TWatcher(TComponent* owner, bool* clean) : TTestComponent(owner), clean_(clean) {}
  // Runs before the base destructor, so Buddy still shows what the notifications left. The flag
  // belongs to the caller and must outlive the watcher.
  ~TWatcher() override { *clean_ = Buddy() == nullptr; }

 private:
  bool* clean_;
};

TEST(Components, AnOwnerDestroyingItsComponentsTellsTheRest) {
  bool clean = false;
  {
    TComponent form(nullptr);
    auto* watcher = new TWatcher(&form, &clean);
    auto* source = new TTestComponent(&form);  // destroyed first: it is last
    watcher->SetBuddy(source);
    // Without this, the direct notice could clear the buddy too, and the test would pass even if
    // the owner told nobody.
    source->RemoveFreeNotification(watcher);  // only the owner's news is left
  }
  EXPECT_TRUE(clean);
}

TEST(Components, DesigningReachesOwnedComponentsAndLoadedClearsLoading) {
  TComponent form(nullptr);
  auto* child = new TTestComponent(&form);
  form.SetDesigning(true);
  EXPECT_TRUE(child->InState(data::csDesigning));
  form.SetDesigning(false);
  EXPECT_FALSE(child->InState(data::csDesigning));
  child->SetStreamState(data::csLoading, true);
  // Loaded is called by hand here, in the place of the reader that would end the loading.
  child->Loaded();
  EXPECT_FALSE(child->InState(data::csLoading));
}

TEST(Components, AssignWithoutAKnownPairRaises) {
  TComponent a(nullptr);
  TTestComponent b(nullptr);
  try {
    a.Assign(&b);
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TTestComponent to a TComponent");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const rtl::EConvertError& e) {
    // A null source is reported as nil instead of being read for its class name.
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TComponent");
  }
}

TEST(Components, PropertyTableExtendsItsBase) {
  const auto& info = TTestComponent::StaticClass();
  auto all = info.AllProps();
  // Stops the test here if the list is too short for the indexing below.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0]->Name, "Name");  // the base's first
  EXPECT_EQ(all[1]->Name, "Tag");
  // Lookup ignores case and reaches the base's properties, while the base does not see those added
  // by a derived class.
  EXPECT_NE(info.FindProp("tag"), nullptr);
  EXPECT_NE(info.FindProp("RATIO"), nullptr);
  EXPECT_EQ(data::TComponent::StaticClass().FindProp("Ratio"), nullptr);
  EXPECT_TRUE(info.InheritsFrom(data::TPersistent::StaticClass()));
  EXPECT_FALSE(data::TComponent::StaticClass().InheritsFrom(info));
  TTestComponent c(nullptr);
  info.FindProp("Count")->SetOrd(c, 42);
  EXPECT_EQ(c.Count(), 42);
}

TEST(Components, ARedeclaredPropertyIsListedOnceInItsNewPlace) {
  // Built by hand with the existing class as its base, so nothing needs to be registered for it.
  data::TClassInfo derived("TDerivedTestComponent", &TTestComponent::StaticClass());
  data::TPropInfo tag;
  tag.Name = "TAG";
  tag.Stored = [](const data::TPersistent&) { return false; };
  derived.Props.push_back(tag);
  const auto all = derived.AllProps();
  EXPECT_EQ(all.size(), TTestComponent::StaticClass().AllProps().size());
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const data::TPropInfo* p) { return p->Name == "Tag"; }), 0);
  // Compares addresses: the list points at the entry inside derived.Props, so derived must stay
  // alive and its Props must not grow while the list is in use.
  EXPECT_EQ(all.back(), &derived.Props[0]);
  EXPECT_EQ(derived.FindProp("Tag"), &derived.Props[0]);
}

}  // namespace
