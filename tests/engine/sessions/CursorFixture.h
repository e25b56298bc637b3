// A session with one table of items and the model of its records, for the
// cursor tests: cursors made and registered, walks along their access path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"

namespace qlntest {

// Item i (1-based record number): Name "N" and two digits of (i * 7) mod
// 23, so names repeat; Qty i mod 10; Price i * 1.5.
struct TItem {
  std::string Name;
  int32_t Qty = 0;
  double Price = 0;
};

inline TItem MakeItem(int32_t i) {
  char name[8];
  std::snprintf(name, sizeof name, "N%02d", (i * 7) % 23);
  return {name, i % 10, i * 1.5};
}

// Record numbers, as a walk or a mark list gives them.
using Numbers = std::vector<int32_t>;

// The record numbers of a mark list, in its order.
inline Numbers MarkNumbers(const QlnMarks::MarkList& list) {
  Numbers v;
  for (const QlnMarks::TMarkItem* i = list.First; i != nullptr; i = i->Next) v.push_back(i->RecNo);
  return v;
}

class CursorTest : public SessionTest {
 protected:
  static constexpr int16_t kHdl = 1;

  void SetUp() override { MakeItems(60); }
  void TearDown() override {
    for (auto& c : cursors) c->UnregisterHandle();
    cursors.clear();
  }

  // The table "items" with n items and the indexes byname (Name), byqty
  // (-Qty, Name) and byprice (Price), opened in openMode.
  void MakeItems(int32_t n, uint16_t openMode = 0x0F) {
    ASSERT_EQ(MakeTable(session, "items.dat",
                        {{"Name", QlnDataFile::ctString, 12},
                         {"Qty", QlnDataFile::ctInteger, 4},
                         {"Price", QlnDataFile::ctFloat, 8}}),
              0);
    ASSERT_EQ(Open("items", "", openMode), kHdl);
    for (int32_t i = 1; i <= n; ++i) Append(MakeItem(i));
    for (auto [definition, name] : {std::pair{"Name", "byname"}, {"-Qty, Name", "byqty"}, {"Price", "byprice"}})
      ASSERT_EQ(Rel().CreateIndex(definition, name, false, nullptr), 0) << name;
  }

  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(kHdl); }

  void Append(const TItem& item) {
    QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    f.NewDat();
    uint8_t* rec = f.RecBuffer.data();
    ASSERT_EQ(f.SetAsString(rec, 1, item.Name), 0);
    ASSERT_EQ(f.SetAsString(rec, 2, std::to_string(item.Qty)), 0);
    double price = item.Price;
    ASSERT_TRUE(Rel().SetRecordField(rec, 3, 0, &price, QlnRelation::gfDouble));
    ASSERT_EQ(Rel().AppendRec(true, 0), 0) << Services().LastErrorText;
    model.push_back(item);
  }

  // Deletes record d through the relation, as a cursor's deletion does: the
  // last record moves into its place and the cursors are told.
  void Delete(int32_t d) {
    Rel().DataFile->CurRecNo = d;
    bool notAdvanced = false;
    ASSERT_EQ(Rel().DelRec(true, true, 0, notAdvanced), 0);
    model[static_cast<size_t>(d - 1)] = model.back();
    model.pop_back();
  }

  // A registered, opened table cursor on the table.
  QlnBrowser::TQlnBrowser& NewCursor() {
    auto c = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, kHdl);
    EXPECT_NE(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }

  // The name in a cursor's record buffer.
  std::string NameOf(QlnBrowser::TQlnBrowser& c) {
    std::string s;
    Rel().DataFile->GetAsString(c.RecBuffer.data(), 1, s, 255);
    return s;
  }

  // The record numbers of a walk from First (forward) or Last (backward);
  // every record read must be the model's record of its number.
  std::vector<int32_t> Walk(QlnBrowser::TQlnBrowser& c, bool forward) {
    std::vector<int32_t> numbers;
    if ((forward ? c.First() : c.Last()) != 1) return numbers;
    do {
      numbers.push_back(c.CurRecNo);
      EXPECT_EQ(NameOf(c), model.at(static_cast<size_t>(c.CurRecNo - 1)).Name) << c.CurRecNo;
    } while (c.MoveBy(forward ? 1 : -1) == 0 && numbers.size() <= model.size() * 2);
    return numbers;
  }

  // The record numbers 1..n of the model that pass, in the order of less
  // (a strict order on items; ties by record number).
  template <class Pass, class Less>
  std::vector<int32_t> Ordered(Pass pass, Less less) const {
    std::vector<int32_t> numbers;
    for (int32_t i = 1; i <= static_cast<int32_t>(model.size()); ++i)
      if (pass(model[static_cast<size_t>(i - 1)])) numbers.push_back(i);
    std::stable_sort(numbers.begin(), numbers.end(), [&](int32_t a, int32_t b) {
      return less(model[static_cast<size_t>(a - 1)], model[static_cast<size_t>(b - 1)]);
    });
    return numbers;
  }

  std::vector<TItem> model;
  std::vector<std::unique_ptr<QlnBrowser::TQlnBrowser>> cursors;
};

inline bool ByName(const TItem& a, const TItem& b) { return a.Name < b.Name; }
inline bool ByQty(const TItem& a, const TItem& b) { return a.Qty != b.Qty ? a.Qty > b.Qty : a.Name < b.Name; }
inline bool ByPrice(const TItem& a, const TItem& b) { return a.Price < b.Price; }
inline bool All(const TItem&) { return true; }

template <class T>
std::vector<T> Reversed(std::vector<T> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace qlntest
