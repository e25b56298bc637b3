/*
 * Follows a collection through the IDs and indexes of its items and through the update notices it
 * records. An ID stays with its item while the index changes with moves and deletions. Notices are
 * held back while BeginUpdate calls are open, and Assign relies on the same grouping. A collection
 * is reached through a component that owns it, so the owner must outlive its use.
 */
#include "platform/data/Collections.h"

#include <gtest/gtest.h>

#include "StreamTestClasses.h"

namespace {

using streamtest::TTestCollection;
using streamtest::TTestComponent;
using streamtest::TTestItem;

std::vector<int> Ids(const TTestCollection& c) {
  std::vector<int> ids;
  for (int i = 0; i < c.Count(); ++i) ids.push_back(c.Items(i)->ID());
  return ids;
}

TEST(Collections, IdsAreNeverGivenTwice) {
  TTestComponent owner(nullptr);
  TTestCollection& c = *owner.Items();
  for (int i = 0; i < 3; ++i) c.Add();
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 1, 2}));
  c.Delete(1);
  c.Add();
  // Deleting index 1 removed ID 1, and the next item takes 3 from the counter instead of filling
  // the gap.
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 2, 3}));
  c.Clear();
  c.Add();
  EXPECT_EQ(Ids(c), (std::vector<int>{4}));
  // Clear empties the list but keeps the counter: IDs 0 to 3 were used, the new item took 4, and 5
  // is next.
  EXPECT_EQ(c.NextID(), 5);
  EXPECT_EQ(c.FindItemID(4), c.Items(0));
  EXPECT_EQ(c.FindItemID(0), nullptr);
  delete c.Items(0);  // an item deleted on its own leaves the collection
  EXPECT_EQ(c.Count(), 0);
}

struct MoveCase {
  int from;
  int to;
  std::vector<int> ids;
};

TEST(Collections, SettingIndexMovesTheOthers) {
  const MoveCase cases[] = {
      {0, 3, {1, 2, 3, 0}}, {3, 0, {3, 0, 1, 2}}, {1, 2, {0, 2, 1, 3}}, {2, 2, {0, 1, 2, 3}},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.from * 10 + m.to);
    TTestComponent owner(nullptr);
    TTestCollection& c = *owner.Items();
    for (int i = 0; i < 4; ++i) c.Add();
    c.Items(m.from)->SetIndex(m.to);
    EXPECT_EQ(Ids(c), m.ids);
    // In a fresh collection ID and index start out equal, so the ID m.from still finds the moved
    // item.
    EXPECT_EQ(c.FindItemID(m.from)->Index(), m.to);
  }
  TTestComponent owner(nullptr);
  owner.Items()->Add();
  EXPECT_THROW(owner.Items()->Items(0)->SetIndex(1), rtl::EListError);
  EXPECT_THROW(owner.Items()->Items(1), rtl::EListError);
  TTestItem* inserted = static_cast<TTestItem*>(owner.Items()->Insert(0));
  EXPECT_EQ(inserted->Index(), 0);
  EXPECT_EQ(inserted->ID(), 1);
}

TEST(Collections, UpdatesAreDeferredToTheOutermostEndUpdate) {
  TTestComponent owner(nullptr);
  TTestCollection& c = *owner.Items();
  auto* item = static_cast<TTestItem*>(c.Add());
  item->SetCaption("x");  // an item's own change names the item
  // The -1 comes from Add and stands for the whole collection.
  EXPECT_EQ(c.updates, (std::vector<int>{-1, 0}));
  c.updates.clear();
  c.BeginUpdate();
  c.BeginUpdate();
  c.Add();
  item->SetCaption("y");
  c.Delete(0);
  c.EndUpdate();
  EXPECT_TRUE(c.updates.empty());
  c.EndUpdate();
  // Three changes inside two nested updates end as a single whole-collection notice, and the inner
  // EndUpdate sends nothing.
  EXPECT_EQ(c.updates, (std::vector<int>{-1}));
}

TEST(Collections, DisplayNameNamePathAndAssign) {
  TTestComponent owner(nullptr);
  owner.SetName("Grid1");
  TTestCollection& c = *owner.Items();
  auto* item = static_cast<TTestItem*>(c.Add());
  EXPECT_EQ(item->DisplayName(), "TTestItem");
  item->SetCaption("First");
  item->SetSize(7);
  EXPECT_EQ(item->DisplayName(), "First");
  c.Add();
  EXPECT_EQ(c.Items(1)->GetNamePath(), "Grid1.Items[1]");

  TTestComponent copy(nullptr);
  copy.Items()->Add();
  copy.Items()->updates.clear();
  copy.Items()->Assign(&c);
  ASSERT_EQ(copy.Items()->Count(), 2);
  EXPECT_EQ(copy.Items()->Item(0)->Caption(), "First");
  EXPECT_EQ(copy.Items()->Item(0)->Size(), 7);
  // The copy drops its own item with ID 0 and numbers the new ones from its own counter, so the
  // source's IDs 0 and 1 are not taken over.
  EXPECT_EQ(Ids(*copy.Items()), (std::vector<int>{1, 2}));
  EXPECT_EQ(copy.Items()->updates, (std::vector<int>{-1}));  // one update for the whole copy
}

}  // namespace
