// Random sequences of dataset operations compared, step by step, with a
// plain model of a list and a current position.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MemDataSet.h"

using namespace data;
using memds::SpyLink;
using memds::TMemDataSet;

namespace {

// The expected state. ids and names run in parallel, one entry for each record the filter lets
// through, and cur is an index into them, or -1 when there are none.
struct Model {
  std::vector<int> ids;
  std::vector<std::string> names;
  int cur = -1;
  bool bof = true, eof = true;
  int n() const { return static_cast<int>(ids.size()); }
  // With records left, both flags drop even when cur is on the first or last one. First, Last or a
  // move past an end sets them again.
  void Settle() {  // after a re-read of the window around the cursor
    if (n() == 0) {
      cur = -1;
      bof = eof = true;
    } else {
      bof = eof = false;
    }
  }
};

// Keeps one dataset and one Model in step. The constructor fills both, Step applies a random
// operation to both and answers the events it should cause, and Check compares state, rows,
// windows and events. Two links of different or equal size watch the same dataset, so the smaller
// one sees a part of the larger window.
class ModelRun {
 public:
  // filtered: the records whose ID is a multiple of 3 are hidden by
  // OnFilterRecord; new records always pass.
  ModelRun(uint32_t seed, int narrow, int wide, bool filtered = false) : rng_(seed), filtered_(filtered) {
    ds_.SetName("Model");
    if (filtered_) {
      ds_.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() % 3 != 0; });
      ds_.SetFiltered(true);
    }
    // Wide windows also start with more rows than they show.
    int rows = static_cast<int>(rng_() % 8) + (wide >= 50 && rng_() % 2 != 0 ? 55 : 0);
    // Takes IDs without NewId, so a filtered run stores hidden rows as well: of IDs 1 to 7 the
    // model gets 1, 2, 4, 5 and 7.
    for (int i = 0; i < rows; ++i) AddBoth(nextId_++, "n" + std::to_string(i));
    source_.SetDataSet(&ds_);
    links_[0].SetBufferCount(narrow);
    links_[1].SetBufferCount(wide);
    for (auto& link : links_) link.SetDataSource(&source_);
    ds_.Open();
    m_.cur = m_.n() > 0 ? 0 : -1;
    m_.bof = true;
    m_.eof = m_.n() == 0;
    // The events of attaching and opening belong to no step. The windows start at the first row
    // here, which matches the zeros in firstRow_.
    for (auto& link : links_) link.events.clear();
  }

  void Run(int steps) {
    for (step_ = 0; step_ < steps; ++step_) {
      std::vector<std::string> expected = Step();
      Check(expected);
      // Once the two sides differ, later steps would only repeat the failure, so the first report
      // is the useful one.
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  bool Visible(int id) const { return !filtered_ || id % 3 != 0; }
  // Skips IDs the filter would hide. In a filtered run with nextId_ at 9, the next three calls
  // give 10, 11 and 13.
  int NewId() {
    while (!Visible(nextId_)) ++nextId_;
    return nextId_++;
  }
  void AddBoth(int id, const std::string& name) {
    ds_.AddRow(id, name);
    if (!Visible(id)) return;
    m_.ids.push_back(id);
    m_.names.push_back(name);
  }
  TField& F(const char* name) { return *ds_.FieldByName(name); }

  // One random operation on both; answers the events the links expect
  // ("move" stands for either a change or a scroll).
  std::vector<std::string> Step() {
    // Of the values 0 to 15, 11 has no case of its own and ends in the default, Refresh.
    int op = static_cast<int>(rng_() % 16);
    switch (op) {
      case 0:
        op_ = "First";
        ds_.First();
        m_.cur = m_.n() > 0 ? 0 : -1;
        m_.bof = true;
        m_.eof = m_.n() == 0;
        return {"check", "changed"};
      case 1:
        op_ = "Last";
        ds_.Last();
        m_.cur = m_.n() - 1;
        m_.eof = true;
        m_.bof = m_.n() == 0;
        return {"check", "changed"};
      case 2:
      case 3: {
        int by = static_cast<int>(rng_() % 11) - 5;
        op_ = "MoveBy " + std::to_string(by);
        int moved = ds_.MoveBy(by);
        int expectedMoved = 0;
        std::vector<std::string> events{"check"};
        // A step of zero, or one towards an end whose flag is already set, moves nothing and gives
        // no event beyond the check.
        if (by != 0 && !(by > 0 && m_.eof) && !(by < 0 && m_.bof)) {
          m_.bof = m_.eof = false;
          int target = m_.cur + by;
          // The overshoot is cut off and sets the flag. With 4 records, cur 2 and by 3, the target
          // 5 becomes 3, eof is set and the move counts as 1. Landing exactly on the last record
          // leaves eof false.
          if (target > m_.n() - 1) {
            target = m_.n() - 1;
            m_.eof = true;
          }
          if (target < 0) {
            target = 0;
            m_.bof = true;
          }
          if (m_.n() == 0) {
            target = -1;
            m_.bof = m_.eof = true;
          }
          expectedMoved = target - m_.cur;
          m_.cur = target;
          events.push_back("move");
        }
        EXPECT_EQ(moved, expectedMoved) << Where();
        return events;
      }
      case 4:
      case 5: {
        bool append = op == 5;
        bool post = rng_() % 3 != 0;
        int id = NewId();
        op_ = std::string(append ? "Append" : "Insert") + (post ? "+Post" : "+Cancel");
        if (append) ds_.Append();
        else ds_.Insert();
        F("ID").SetAsInteger(id);
        F("Name").SetAsString("new" + std::to_string(id));
        std::vector<std::string> events{"check", "editing", "changed", "record:ID", "record:Name"};
        if (post) {
          ds_.Post();
          // An insert goes in before the current record, an append after the last. With 3 records
          // and cur 1 that is position 1 or 3; in an empty list cur is -1 and is raised to 0.
          int at = append ? m_.n() : std::max(m_.cur, 0);
          m_.ids.insert(m_.ids.begin() + at, id);
          m_.names.insert(m_.names.begin() + at, "new" + std::to_string(id));
          m_.cur = at;
          events.insert(events.end(), {"update", "check", "editing", "changed"});
        } else {
          // A cancelled insert returns to the record it started from, so cur stays as it was.
          ds_.Cancel();
          // A cancelled append comes back on the last record.
          if (append) m_.cur = m_.n() - 1;
          events.insert(events.end(), {"check", "editing", "changed"});
        }
        m_.Settle();
        return events;
      }
      case 6: {
        if (m_.n() == 0) return Nothing();
        bool post = rng_() % 3 != 0;
        op_ = post ? "Edit+Post" : "Edit+Cancel";
        std::string name = "e" + std::to_string(step_);
        ds_.Edit();
        F("Name").SetAsString(name);
        // Edit keeps the window's rows, so the links are told of a changed record, where Insert
        // and Append report a changed dataset.
        std::vector<std::string> events{"check", "editing", "record", "record:Name"};
        if (post) {
          ds_.Post();
          m_.names[static_cast<size_t>(m_.cur)] = name;
          events.insert(events.end(), {"update", "check", "editing", "changed"});
        } else {
          ds_.Cancel();
          events.insert(events.end(), {"check", "editing", "changed"});
        }
        m_.Settle();
        return events;
      }
      case 7: {
        if (m_.n() == 0) return Nothing();
        op_ = "Delete";
        ds_.Delete();
        m_.ids.erase(m_.ids.begin() + m_.cur);
        m_.names.erase(m_.names.begin() + m_.cur);
        // The record after the deleted one becomes current. Deleting the last of 3 gives min(2, 1)
        // = 1, and deleting the only one gives min(0, -1) = -1.
        m_.cur = std::min(m_.cur, m_.n() - 1);
        m_.Settle();
        return {"check", "changed"};
      }
      case 8: {
        op_ = "Bookmark";
        TBookmark mark = ds_.Bookmark();
        EXPECT_EQ(mark.empty(), m_.n() == 0) << Where();
        // Stored with the ID, not the position, because later inserts and deletes shift positions.
        if (!mark.empty()) marks_.emplace_back(mark, m_.ids[static_cast<size_t>(m_.cur)]);
        return {};
      }
      case 9: {
        if (marks_.empty()) return Nothing();
        auto [mark, id] = marks_[rng_() % marks_.size()];
        auto it = std::find(m_.ids.begin(), m_.ids.end(), id);
        if (it == m_.ids.end()) return Nothing();  // deleted since
        op_ = "GotoBookmark";
        ds_.GotoBookmark(mark);
        m_.cur = static_cast<int>(it - m_.ids.begin());
        m_.Settle();
        return {"check", "changed"};
      }
      case 12: {
        // The wide link changes its size: the window follows the largest
        // link both ways.
        static constexpr int kSizes[] = {1, 2, 5, 50};
        int size = kSizes[rng_() % 4];
        op_ = "Resize " + std::to_string(size);
        int before = ds_.BufferCount();
        links_[1].SetBufferCount(size);
        EXPECT_EQ(ds_.BufferCount(), std::max(links_[0].BufferCount(), size)) << Where();
        // Both links hear of a resize only if the larger of the two sizes changes. Sizes 1 and 50
        // going to 1 and 5 do that; sizes 2 and 2 going to 2 and 1 do not.
        return ds_.BufferCount() != before ? std::vector<std::string>{"changed"} : std::vector<std::string>{};
      }
      case 13: {
        // An ID that may be hidden, deleted or never used.
        int id = static_cast<int>(rng_() % static_cast<uint32_t>(nextId_ + 2));
        op_ = "Locate " + std::to_string(id);
        bool found = ds_.Locate("ID", VarFromInteger(id), 0);
        auto it = std::find(m_.ids.begin(), m_.ids.end(), id);
        EXPECT_EQ(found, it != m_.ids.end()) << Where();
        // A failed search leaves the position and both flags alone, so Settle is not called.
        if (!found) return {"check"};
        m_.cur = static_cast<int>(it - m_.ids.begin());
        m_.Settle();
        return {"check", "changed"};
      }
      case 14: {
        bool forward = rng_() % 2 != 0;
        op_ = forward ? "FindNext" : "FindPrior";
        bool found = forward ? ds_.FindNext() : ds_.FindPrior();
        int target = m_.cur + (forward ? 1 : -1);
        // Unlike MoveBy, a search beyond an end does not set bof or eof. A successful one clears
        // both, even when it lands on the last record.
        bool exists = m_.n() > 0 && target >= 0 && target < m_.n();
        EXPECT_EQ(found, exists) << Where();
        if (!found) return {"check"};
        m_.cur = target;
        m_.Settle();
        return {"check", "changed"};
      }
      case 15: {
        // Draws from 0 to nextId_ + 1. IDs start at 1 and nextId_ is not used yet, so 0 and the
        // two highest values match no row.
        int id = static_cast<int>(rng_() % static_cast<uint32_t>(nextId_ + 2));
        op_ = "Lookup " + std::to_string(id);
        rtl::Variant name = ds_.Lookup("ID", VarFromInteger(id), "Name");
        auto it = std::find(m_.ids.begin(), m_.ids.end(), id);
        if (it == m_.ids.end()) {
          EXPECT_TRUE(VarIsNull(name)) << Where();
        } else {
          EXPECT_EQ(VarToStr(name), m_.names[static_cast<size_t>(it - m_.ids.begin())]) << Where();
        }
        // Lookup reads a value from another record without moving, so the model stays unchanged
        // and no link hears of a new position.
        return {"check"};
      }
      case 10:
        op_ = "Resync";
        // Resync re-reads around the dataset's cursor, which is therefore put on the current
        // record first. An empty dataset has no record to go to.
        if (!ds_.IsEmpty()) UpdatePos();
        ResyncCenter();
        m_.Settle();
        return {"changed"};
      default:
        op_ = "Refresh";
        ds_.Refresh();
        m_.Settle();
        return {"check", "changed"};
    }
  }
  // For a drawn operation that lacks its record or bookmark. Check still runs afterwards and
  // expects no events.
  std::vector<std::string> Nothing() {
    op_ = "nothing";
    return {};
  }
  struct Access : TMemDataSet {
    using TDataSet::Resync;
    using TDataSet::UpdateCursorPos;
  };
  void UpdatePos() { static_cast<Access&>(static_cast<TMemDataSet&>(ds_)).UpdateCursorPos(); }
  // The mode may change where the window lies around the current record. Check accepts either
  // place because it takes the first row from the window itself.
  void ResyncCenter() { ds_.Resync(rng_() % 2 ? rmCenter : 0); }

  std::string Where() const { return "seed step " + std::to_string(step_) + " after " + op_; }

  // An ASSERT leaves just this function, so Run has to ask for failures after the call.
  void Check(const std::vector<std::string>& expected) {
    ASSERT_EQ(ds_.State(), TDataSetState::dsBrowse) << Where();
    EXPECT_EQ(ds_.Bof(), m_.bof) << Where();
    EXPECT_EQ(ds_.Eof(), m_.eof) << Where();
    EXPECT_EQ(ds_.IsEmpty(), m_.n() == 0) << Where();
    // The record number counts every stored row, hidden ones included.
    int recNo = -1;
    // Counts from 1, and stays -1 with no visible record. With stored IDs 1 to 4 and 3 hidden, ID
    // 4 is at cur 2 but has record number 4.
    for (size_t i = 0; m_.n() > 0 && i < ds_.rows.size(); ++i)
      if (ds_.rows[i].id == m_.ids[static_cast<size_t>(m_.cur)]) recNo = static_cast<int>(i) + 1;
    EXPECT_EQ(ds_.RecNo(), recNo) << Where();
    std::vector<int> storedIds;
    std::vector<std::string> storedNames;
    for (const auto& row : ds_.rows) {
      if (!Visible(row.id)) continue;
      storedIds.push_back(row.id);
      storedNames.push_back(row.name);
    }
    // Must hold before going on, since the lines below use cur as an index into the model's lists.
    ASSERT_EQ(storedIds, m_.ids) << Where();
    EXPECT_EQ(storedNames, m_.names) << Where();
    if (m_.n() > 0) {
      EXPECT_EQ(ds_.FieldByName("ID")->AsInteger(), m_.ids[static_cast<size_t>(m_.cur)]) << Where();
      EXPECT_EQ(ds_.FieldByName("Name")->AsString(), m_.names[static_cast<size_t>(m_.cur)]) << Where();
    } else {
      EXPECT_TRUE(ds_.FieldByName("ID")->IsNull()) << Where();
    }
    EXPECT_EQ(ds_.WindowRecordCount(), std::min(ds_.BufferCount(), m_.n())) << Where();
    for (auto& link : links_) {
      // The window: a run of the list of min(BufferCount, n) rows with the
      // current record at the active row.
      std::vector<int> window = link.WindowIds();
      ASSERT_EQ(static_cast<int>(window.size()), std::min(link.BufferCount(), m_.n())) << Where();
      if (m_.n() > 0) {
        // IDs are unique, so the first one fixes where the window starts in the model.
        auto start = std::find(m_.ids.begin(), m_.ids.end(), window[0]);
        ASSERT_NE(start, m_.ids.end()) << Where();
        int first = static_cast<int>(start - m_.ids.begin());
        // Keeps the comparison below from running past the end of the model's list.
        ASSERT_LE(first + static_cast<int>(window.size()), m_.n()) << Where();
        EXPECT_TRUE(std::equal(window.begin(), window.end(), start)) << Where();
        // A window that starts at row 3 with active row 2 must have row 5 as the current one.
        EXPECT_EQ(first + link.ActiveRecord(), m_.cur) << Where();
        CheckEvents(link, expected, first);
      } else {
        CheckEvents(link, expected, 0);
      }
    }
  }

  void CheckEvents(SpyLink& link, const std::vector<std::string>& expected, int first) {
    // The link is recognised by its address, to pick its entry in firstRow_.
    int index = &link == &links_[0] ? 0 : 1;
    std::vector<std::string> got;
    // Takes the events out, so the next step starts with an empty list.
    got.swap(link.events);
    ASSERT_EQ(got.size(), expected.size()) << Where() << " link " << index << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      if (expected[i] != "move") {
        EXPECT_EQ(got[i], expected[i]) << Where();
        continue;
      }
      // A scroll tells how far the link's window moved.
      if (got[i] != "changed") {
        ASSERT_EQ(got[i].rfind("scrolled:", 0), 0u) << Where() << ": " << got[i];
        // The number follows the 9 characters of the prefix. A window whose first row went from 3
        // to 5 must report 2, and one that went back reports a negative number.
        EXPECT_EQ(std::stoi(got[i].substr(9)), first - firstRow_[index]) << Where();
      }
    }
    // Updated after steps without a scroll too, because the next distance is measured from here.
    firstRow_[index] = first;
  }

  std::mt19937 rng_;
  bool filtered_;
  // Declared before the source and the links, so it is destroyed after them.
  TMemDataSet ds_;
  TDataSource source_{nullptr};
  SpyLink links_[2];
  Model m_;
  int nextId_ = 1;
  int step_ = 0;
  int firstRow_[2] = {0, 0};
  std::string op_;
  std::vector<std::pair<TBookmark, int>> marks_;
};

}  // namespace

TEST(DataSetModel, RandomOperationsMatchTheModelWithOneRowLinks) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A seed fixes the whole run, so a failing one can be repeated by itself.
    ModelRun(seed, 1, 1).Run(300);
    // A failure stays set for the whole test, and the remaining seeds would stop after one step.
    if (HasFailure()) return;
  }
}

TEST(DataSetModel, RandomOperationsMatchTheModelWithOneAndFiftyRowLinks) {
  for (uint32_t seed = 100; seed <= 140; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A run may start with 55 or more rows, so that even the large window has to scroll.
    ModelRun(seed, 1, 50).Run(300);
    if (HasFailure()) return;
  }
}

TEST(DataSetModel, RandomOperationsMatchTheModelWithSmallWindows) {
  for (uint32_t seed = 200; seed <= 240; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Both windows are short but differ in size, so the smaller link can sit at various offsets
    // inside the larger one.
    ModelRun(seed, 2, 4).Run(300);
    if (HasFailure()) return;
  }
}

TEST(DataSetModel, RandomOperationsMatchTheModelThroughAFilter) {
  for (uint32_t seed = 300; seed <= 340; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Odd seeds show up to 50 rows and even ones 3, so hidden rows are met both inside a long
    // window and at the edges of a short one.
    ModelRun(seed, 1, seed % 2 != 0 ? 50 : 3, true).Run(300);
    if (HasFailure()) return;
  }
}
