/*
 * Tests TvlObjectList, a list of pointers that by default frees the items it drops. Counted keeps
 * the number of living objects, so a freed item shows as a lower count.
 */
#include "platform/vlDelCompat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vlDelCompat::TvlObjectList;

struct Counted {
  static inline int live = 0;
  Counted() { ++live; }
  ~Counted() { --live; }
};

TEST(ObjectList, SlotsMayBeEmptyAndOverwritingFreesTheItem) {
  Counted::live = 0;
  {
    TvlObjectList<Counted> list;
    list.SetCount(4);  // four empty slots
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetItem(3), nullptr);
    list.SetItem(1, new Counted);
    list.SetItem(2, new Counted);
    // Null can be searched for like an item; slot 0 is the first empty one.
    EXPECT_EQ(list.IndexOf(nullptr), 0);
    list.SetItem(1, new Counted);  // frees the one there
    EXPECT_EQ(Counted::live, 2);
    list.SetItem(1, list.GetItem(1));  // the same item stays
    EXPECT_EQ(Counted::live, 2);
    list.SetItem(2, nullptr);  // clearing a slot frees it
    EXPECT_EQ(Counted::live, 1);
    list.SetItem(3, new Counted);
    list.SetCount(2);  // cut off: freed
    EXPECT_EQ(Counted::live, 1);
    list.Add(new Counted);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(ObjectList, IndexErrors) {
  TvlObjectList<Counted> list;
  list.Add(nullptr);
  // With one item only index 0 is valid, so these are the nearest bad ones on each side. Insert
  // also accepts the count itself, here 1, and appends.
  for (int32_t bad : {-1, 1}) {
    try {
      list.GetItem(bad);
      FAIL() << bad;
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(list.Insert(2, nullptr), rtl::EListError);
  EXPECT_THROW(list.Delete(1), rtl::EListError);
  EXPECT_THROW(list.SetItem(1, nullptr), rtl::EListError);
  EXPECT_THROW(list.SetCount(-1), rtl::EListError);
  list.Insert(1, nullptr);
  EXPECT_EQ(list.GetCount(), 2);
  // This address is no Counted and serves only as a pointer that the list does not hold.
  EXPECT_EQ(list.Remove(reinterpret_cast<Counted*>(&list)), -1);
  EXPECT_EQ(list.Extract(reinterpret_cast<Counted*>(&list)), nullptr);
}

TEST(ObjectList, NotOwningLeavesItemsAlone) {
  Counted::live = 0;
  Counted a, b;
  {
    TvlObjectList<Counted> list(false);
    list.Add(&a);
    list.Add(&b);
    // a and b live on the stack, so overwriting, deleting, clearing and destroying the list must
    // all leave them alone.
    list.SetItem(0, nullptr);
    list.Delete(0);
    list.Clear();
    list.Add(&a);
  }
  EXPECT_EQ(Counted::live, 2);
}

}  // namespace
