/*
 * Drives a dataset held in memory through its life: opening, moving, editing, filtering, linking
 * to data sources and closing, and checks the order of the calls and events as well as the
 * results. Most tests build a Fixture of records with the IDs 10, 20, 30 and so on and a link that
 * shows a window of them. The dataset logs the internal calls it receives in calls, and the link
 * logs its notices in events, so tests clear these lists just before the step they look at.
 * Failures are provoked by handlers that raise, by small subclasses or by failPost, and the state,
 * the rows and the window are then compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "MemDataSet.h"
#include "platform/Discard.h"
#include "platform/data/DbConsts.h"
#include "platform/data/PropertyStreams.h"

using namespace data;
using memds::SpyLink;
using memds::TMemDataSet;
using memds::AddField;
using memds::ErrorOf;
using memds::Fixture;

// Opening gets the cursor, opens it, enters dsBrowse and only then calls AfterOpen and
// AfterScroll. The link hears a single "active" and no "changed", and finds its window filled by
// then.
TEST(DataSetProtocol, OpenCallsInOrderAndFillsTheWindowFromTheFirstRecord) {
  Fixture f(5, 3);
  std::vector<std::string> order;
  f.ds.BeforeOpen = [&](TDataSet&) { order.push_back("BeforeOpen"); };
  f.ds.AfterOpen = [&](TDataSet& ds) {
    order.push_back("AfterOpen");
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  };
  f.ds.AfterScroll = [&](TDataSet&) { order.push_back("AfterScroll"); };
  f.ds.Open();
  EXPECT_EQ(f.ds.calls, (std::vector<std::string>{"OpenCursor(false)", "InternalOpen"}));
  EXPECT_EQ(order, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_TRUE(f.ds.Active());
  EXPECT_TRUE(f.ds.Bof());
  EXPECT_FALSE(f.ds.Eof());
  EXPECT_EQ(f.ds.Fields().Count(), 2);
  EXPECT_TRUE(f.ds.DefaultFields());
  // The dataset keeps as many record buffers as its link asks for, here 3 of the 5 records.
  EXPECT_EQ(f.ds.BufferCount(), 3);
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(f.link.events, (std::vector<std::string>{"active"}));
  f.ds.Close();
  EXPECT_FALSE(f.ds.Active());
  // The two fields were made by the open and go with the close. Persistent fields would stay.
  EXPECT_EQ(f.ds.Fields().Count(), 0);
  EXPECT_EQ(f.link.events.back(), "active");
}

TEST(DataSetProtocol, FieldDefinitionsOfAClosedDataSetComeFromAnInformationOnlyOpen) {
  TMemDataSet ds;
  // Reads the definitions with a cursor opened for information only: OpenCursor gets true and
  // InternalOpen is not called, so the dataset never becomes active.
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_EQ(ds.calls, (std::vector<std::string>{"OpenCursor(true)"}));
  EXPECT_FALSE(ds.Active());
}

TEST(DataSetProtocol, AFailingOpenLeavesTheDataSetClosedAndReopenable) {
  struct Failing : TMemDataSet {
    bool fail = true;
    // Fails after the cursor has been opened, when the record buffers are made. The open then has
    // to undo its earlier steps, which is why InternalClose is the last call in the log.
    data::TRecordBuffer AllocRecordBuffer() override {
      if (fail) throw rtl::EOutOfMemory("Out of memory");
      return TMemDataSet::AllocRecordBuffer();
    }
  } ds;
  ds.AddRow(1, "a");
  EXPECT_THROW(ds.Open(), rtl::EOutOfMemory);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
  EXPECT_EQ(ds.calls.back(), "InternalClose");
  ds.fail = false;
  ds.Open();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
}

// The new record is prepared in order: InternalInitRecord, InternalInsert, then OnNewRecord with
// the state already dsInsert. Inserted while 20 is active, ID 15 is stored between 10 and 20, at
// index 1, and has RecNo 2.
TEST(DataSetEditing, InsertInitialisesTheRecordBeforeInternalInsertAndPostsBeforeTheActiveRecord) {
  Fixture f(3);
  f.ds.Open();
  f.ds.Next();
  f.ds.calls.clear();
  bool newRecordSeen = false;
  f.ds.OnNewRecord = [&](TDataSet& ds) {
    newRecordSeen = true;
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    ds.FieldByName("Name")->SetAsString("Default");
  };
  f.ds.Insert();
  EXPECT_TRUE(newRecordSeen);
  EXPECT_EQ(f.ds.calls, (std::vector<std::string>{"InternalInitRecord", "InternalInsert"}));
  EXPECT_FALSE(f.ds.Modified());  // values of OnNewRecord do not count
  f.ds.FieldByName("ID")->SetAsInteger(15);
  // The first value set after Insert has returned marks the record as modified. Until then it
  // counts as untouched, although it already holds the name Default.
  EXPECT_TRUE(f.ds.Modified());
  f.ds.Post();
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(f.Id(), 15);
  EXPECT_EQ(f.ds.RecNo(), 2);
  ASSERT_EQ(f.ds.rows.size(), 4u);
  EXPECT_EQ(f.ds.rows[1].id, 15);
  EXPECT_EQ(f.ds.rows[1].name, "Default");
}

TEST(DataSetEditing, EditPutsTheCursorOnTheActiveRecordFirst) {
  Fixture f(4, 4);
  f.ds.Open();
  f.ds.MoveBy(2);
  // Reading the window's rows moves the cursor elsewhere.
  (void)f.link.WindowIds();
  f.ds.calls.clear();
  f.ds.Edit();
  // The number is the cursor's position, counted from 0, at the moment of the call. The active
  // record is the third, so it must be 2 again although reading the window has moved the cursor;
  // otherwise the post would change another row.
  EXPECT_EQ(f.ds.calls, (std::vector<std::string>{"InternalEdit:2"}));
  f.ds.FieldByName("Name")->SetAsString("Changed");
  f.ds.Post();
  EXPECT_EQ(f.ds.rows[2].name, "Changed");
  EXPECT_EQ(f.ds.FieldByName("Name")->AsString(), "Changed");
}

TEST(DataSetEditing, AFailingPostKeepsTheEditAndItsValues) {
  Fixture f(2);
  f.ds.Open();
  f.ds.Edit();
  f.ds.FieldByName("Name")->SetAsString("Kept");
  // Makes one post fail and is used up by it, so the second Post below goes through without a
  // reset.
  f.ds.failPost = "Disk full";
  EXPECT_THROW(f.ds.Post(), EDatabaseError);
  EXPECT_EQ(f.ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(f.ds.FieldByName("Name")->AsString(), "Kept");
  EXPECT_EQ(f.ds.rows[0].name, "Row1");
  f.ds.Post();
  EXPECT_EQ(f.ds.rows[0].name, "Kept");
}

// The check comes before anything is stored and leaves the insert open, so that the user can fill
// in the ID. Cancel then drops the new record and returns to 10.
TEST(DataSetEditing, ARequiredFieldLeftEmptyIsRefusedAtPost) {
  Fixture f(1);
  f.ds.Open();
  f.ds.Append();
  f.ds.FieldByName("Name")->SetAsString("No id");
  try {
    f.ds.Post();
    FAIL() << "post accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "People: Field 'ID' must have a value");
  }
  EXPECT_EQ(f.ds.State(), TDataSetState::dsInsert);
  EXPECT_EQ(f.ds.rows.size(), 1u);
  f.ds.Cancel();
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(f.Id(), 10);
}

// The handler gets the error with the dataset's name in front and answers through its last
// argument. daFail lets the error go on to the caller, daAbort raises EAbort in its place, and
// daRetry posts again, which succeeds because failPost works once. Without a successful retry the
// dataset stays in dsEdit.
TEST(DataSetEditing, ErrorEventsAnswerFailAbortOrRetry) {
  struct Case {
    TDataAction action;
    bool throwsDatabaseError;
    bool throwsAbort;
    bool posted;
  };
  for (const Case& c : {Case{TDataAction::daFail, true, false, false}, Case{TDataAction::daAbort, false, true, false},
                        Case{TDataAction::daRetry, false, false, true}}) {
    Fixture f(1);
    f.ds.Open();
    f.ds.Edit();
    f.ds.FieldByName("Name")->SetAsString("X");
    f.ds.failPost = "Locked";
    std::string seen;
    f.ds.OnPostError = [&](TDataSet&, const rtl::Exception& e, TDataAction& action) {
      seen = e.what();
      action = c.action;
    };
    bool databaseError = false, aborted = false;
    try {
      f.ds.Post();
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EDatabaseError&) {
      databaseError = true;
    }
    EXPECT_EQ(seen, "People: Locked");
    EXPECT_EQ(databaseError, c.throwsDatabaseError);
    EXPECT_EQ(aborted, c.throwsAbort);
    EXPECT_EQ(f.ds.rows[0].name == "X", c.posted);
    EXPECT_EQ(f.ds.State(), c.posted ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
  }
}

// Both methods take the values in field order and store the record in one step, without
// InternalPost. InsertRecord puts it before the active record 20, at index 1; AppendRecord puts it
// at the end, and each makes its record the active one.
TEST(DataSetEditing, AppendAndInsertRecordGoThroughInternalAddRecord) {
  Fixture f(2);
  f.ds.Open();
  f.ds.Next();
  f.ds.calls.clear();
  f.ds.InsertRecord({VarFromInteger(15), VarFromString("Middle")});
  f.ds.AppendRecord({VarFromInteger(99), VarFromString("End")});
  EXPECT_EQ(std::count(f.ds.calls.begin(), f.ds.calls.end(), "InternalAddRecord"), 2);
  EXPECT_EQ(std::count(f.ds.calls.begin(), f.ds.calls.end(), "InternalPost"), 0);
  ASSERT_EQ(f.ds.rows.size(), 4u);
  EXPECT_EQ(f.ds.rows[1].id, 15);
  EXPECT_EQ(f.ds.rows[3].id, 99);
  EXPECT_EQ(f.Id(), 99);
  // A refused record adds nothing and leaves browse.
  EXPECT_THROW(f.ds.AppendRecord({VarNull(), VarFromString("No id")}), EDatabaseError);
  EXPECT_EQ(f.ds.rows.size(), 4u);
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
}

// With no record after the deleted one, the one before it becomes active. When the last record
// goes, Bof and Eof are both true, fields read as null, and a further Delete raises.
TEST(DataSetEditing, DeleteOfTheLastRecordLandsOnTheNewLastAndEmptiesAtTheEnd) {
  Fixture f(2);
  f.ds.Open();
  f.ds.Last();
  f.ds.Delete();
  EXPECT_EQ(f.Id(), 10);
  f.ds.Delete();
  EXPECT_TRUE(f.ds.IsEmpty());
  EXPECT_TRUE(f.ds.Bof());
  EXPECT_TRUE(f.ds.Eof());
  EXPECT_THROW(f.ds.Delete(), EDatabaseError);
  EXPECT_TRUE(f.ds.FieldByName("ID")->IsNull());
}

TEST(DataSetEditing, ClosedAndReadOnlyDataSetsRefuseWithClearMessages) {
  struct ReadOnly : TMemDataSet {
    // The dataset asks this before it enters an edit, so the refusal comes from Edit itself and
    // the state never leaves dsBrowse.
    bool GetCanModify() override { return false; }
  } ro;
  ro.SetName("Fixed");
  ro.AddRow(1, "a");
  try {
    ro.First();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Fixed: ") + SDataSetClosed);
  }
  ro.Open();
  try {
    ro.Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Fixed: ") + SDataSetReadOnly);
  }
  EXPECT_EQ(ro.State(), TDataSetState::dsBrowse);
}

TEST(DataSetLinks, DisabledControlsGetOneChangeWhenEnabledAgainOnEveryPath) {
  Fixture f(5);
  f.ds.Open();
  f.link.events.clear();
  try {
    // Enables the controls again in its destructor, so this also happens while the exception
    // leaves the block. The two moves reach the link as one "changed" at that moment.
    TControlsDisabler disabler(f.ds);
    f.ds.Next();
    f.ds.Next();
    EXPECT_TRUE(f.ds.ControlsDisabled());
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(f.ds.ControlsDisabled());
  // The check of browse mode still goes out: it collects pending edits.
  EXPECT_EQ(f.link.events, (std::vector<std::string>{"check", "check", "changed"}));
  EXPECT_EQ(f.Id(), 30);
}

// A link that drives another dataset makes it depend on the dataset of the link's source.
// SetDataSet follows these dependencies and refuses a dataset that would lead back to itself.
TEST(DataSetLinks, CircularLinksAreRefused) {
  struct DetailLink : TDataLink {
    TDataSet* detail = nullptr;
    TDataSet* LinkedDataSet() const override { return detail; }
  };
  TMemDataSet a, b;
  TDataSource sa(nullptr), sb(nullptr);
  sa.SetDataSet(&a);
  // a -> b through a link on a's source that drives b.
  DetailLink ab;
  ab.detail = &b;
  ab.SetDataSource(&sa);
  // b -> a: b's source with a link driving a closes the circle.
  DetailLink ba;
  ba.detail = &a;
  ba.SetDataSource(&sb);
  // The links exist already and only this assignment would close the circle, so it raises and
  // leaves the source without a dataset.
  EXPECT_THROW(sb.SetDataSet(&b), EDatabaseError);
  EXPECT_EQ(sb.DataSet(), nullptr);
  // A link that drives its own source's dataset.
  DetailLink self;
  self.detail = &a;
  TDataSource s2(nullptr);
  self.SetDataSource(&s2);
  EXPECT_THROW(s2.SetDataSet(&a), EDatabaseError);
}

// All links share one set of buffers, as large as the largest link needs. A link's rows and its
// ActiveRecord are counted within its own window, so the narrow link still shows two rows with 60
// among them after the buffers have grown to 6.
TEST(DataSetLinks, TheWindowGrowsWithTheLargestLinkAndKeepsTheActiveRecord) {
  Fixture f(10, 2);
  f.ds.Open();
  f.ds.MoveBy(5);
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{50, 60}));
  SpyLink wide;
  wide.SetBufferCount(6);
  wide.SetDataSource(&f.source);
  EXPECT_EQ(f.ds.BufferCount(), 6);
  EXPECT_EQ(f.Id(), 60);
  std::vector<int> ids = wide.WindowIds();
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[static_cast<size_t>(wide.ActiveRecord())], 60);
  EXPECT_EQ(f.link.WindowIds()[static_cast<size_t>(f.link.ActiveRecord())], 60);
}

TEST(DataSetLocate, FindsTheFirstMatchOrStaysOnTheFormerRecord) {
  struct Case {
    const char* fields;
    rtl::Variant key;
    uint8_t options;
    bool found;
    int id;
  };
  const Case cases[] = {
      {"ID", VarFromInteger(30), 0, true, 30},
      {"Name", VarFromString("row2"), 0, false, 40},
      {"Name", VarFromString("row2"), loCaseInsensitive, true, 20},
      {"Name", VarFromString("Row"), loPartialKey, true, 10},
      {"ID;Name", VarArrayOf({VarFromInteger(50), VarFromString("Row5")}), 0, true, 50},
      {"ID;Name", VarArrayOf({VarFromInteger(50), VarFromString("Row4")}), 0, false, 40},
  };
  // Runs the whole table twice, because a miss has to return to the former record whether or not
  // the dataset has bookmarks to go back by.
  for (bool bookmarks : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.fields) + (bookmarks ? " with bookmarks" : " without"));
      struct NoBookmarks : TMemDataSet {
        void InternalOpen() override {
          TMemDataSet::InternalOpen();
          // Set after the inherited open so that it overrides the size chosen there; 0 means no
          // bookmarks.
          SetBookmarkSize(0);
        }
      };
      std::unique_ptr<TMemDataSet> ds = bookmarks ? std::make_unique<TMemDataSet>() : std::make_unique<NoBookmarks>();
      for (int i = 1; i <= 5; ++i) ds->AddRow(i * 10, "Row" + std::to_string(i));
      ds->Open();
      // Starts on 40, the fourth record. "Row" with loPartialKey fits every name and must give 10,
      // so the search begins at the first record and not at the current one.
      ds->MoveBy(3);
      EXPECT_EQ(ds->Locate(c.fields, c.key, c.options), c.found);
      EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), c.id);
    }
  }
  TMemDataSet ds;
  ds.Open();
  // An unknown field raises even when there is no record to compare; an empty dataset does not
  // simply answer false.
  EXPECT_THROW(rtl::Discard(ds.Locate("Missing", VarFromInteger(1), 0), "it raises before answering"), EDatabaseError);
}

TEST(DataSetFields, PersistentAndCalculatedFieldsAreBoundAtOpenAndCalculatedPerRecord) {
  TMemDataSet ds;
  ds.SetName("People");
  for (int i = 1; i <= 3; ++i) ds.AddRow(i, "Row" + std::to_string(i));
  // Made before the open, in an order of their own.
  auto* name = new TStringField(&ds);
  name->SetFieldName("Name");
  ds.Fields().Add(name);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(TFieldKind::fkCalculated);
  ds.Fields().Add(twice);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  ds.Fields().Add(id);
  int calculations = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calculations;
    EXPECT_EQ(d.State(), TDataSetState::dsCalcFields);
    d.FieldByName("Twice")->SetAsInteger(2 * d.FieldByName("ID")->AsInteger());
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  // FieldNo is the place of the column in the dataset and not that of the field in the list: ID
  // was added last but is column 1, and Name was added first but is column 2.
  EXPECT_EQ(id->FieldNo(), 1);
  EXPECT_EQ(name->FieldNo(), 2);
  EXPECT_EQ(twice->AsInteger(), 2);
  ds.Last();
  EXPECT_EQ(twice->AsInteger(), 6);
  EXPECT_EQ(name->AsString(), "Row3");
  // Only a lower bound: how often values are worked out depends on how many rows the window reads.
  EXPECT_GE(calculations, 2);
  // A calculated field is not written outside the calculation.
  ds.Edit();
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError);
  ds.Cancel();
  ds.Close();
  // The fields stay with the dataset.
  EXPECT_EQ(ds.Fields().Count(), 3);
}

// The open binds each persistent field to a column by name and then compares the types. Either
// failure leaves the dataset closed.
TEST(DataSetFields, APersistentFieldWithoutAColumnOrOfAnotherTypeFailsTheOpen) {
  struct Case {
    const char* name;
    bool integer;
    const char* message;
  };
  for (const Case& c : {Case{"Missing", true, "People: Field 'Missing' not found"},
                        Case{"Name", true, "People: Type mismatch for field 'Name', expecting: ftInteger actual: ftString"}}) {
    TMemDataSet ds;
    ds.SetName("People");
    // The cast gives the conditional expression a common type; pointers to the two field classes
    // do not convert to each other.
    TField* field = c.integer ? static_cast<TField*>(new TIntegerField(&ds)) : new TStringField(&ds);
    field->SetFieldName(c.name);
    ds.Fields().Add(field);
    try {
      ds.Open();
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(ds.Active());
  }
}

// Disabling the source makes its links inactive although the dataset stays open. The move and the
// edit made meanwhile send them nothing, and once enabled again the link finds the dataset on
// record 2.
TEST(DataSetLinks, ADisabledSourceOrADestroyedDataSetMakesLinksInactive) {
  TDataSource source(nullptr);
  SpyLink link;
  link.SetDataSource(&source);
  {
    TMemDataSet ds;
    ds.AddRow(1, "a");
    ds.AddRow(2, "b");
    source.SetDataSet(&ds);
    ds.Open();
    EXPECT_TRUE(link.Active());
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    ds.Next();
    ds.Edit();
    // One "active" for the open and one for the disabling: the event tells of a change either way,
    // and the link has to ask Active for the new value.
    EXPECT_EQ(link.events, (std::vector<std::string>{"active", "active"}));
    ds.Cancel();
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(link.DataSet()->FieldByName("ID")->AsInteger(), 2);
  }
  // The dataset left its block and was destroyed while attached. The source must have let go of
  // it, as it would otherwise keep a dangling pointer.
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(DataSetFilters, OnFilterRecordHidesRecordsWhileFilteredAndSeesThemInTheFilterState) {
  Fixture f(10, 3);
  f.ds.Open();
  f.ds.MoveBy(4);
  std::vector<TDataSetState> states;
  f.ds.SetOnFilterRecord([&](TDataSet& ds, bool& accept) {
    states.push_back(ds.State());
    accept = ds.FieldByName("ID")->AsInteger() % 30 == 0;
  });
  EXPECT_EQ(f.Id(), 50);  // not filtered yet
  f.link.events.clear();
  f.ds.SetFiltered(true);
  // Turning the filter on reads the window from the start, so the former record 50 is lost even as
  // a position. Setting the handler alone, with Filtered off, had moved nothing.
  EXPECT_EQ(f.Id(), 30);  // back to the first record that passes
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{30, 60, 90}));
  EXPECT_EQ(f.link.events, (std::vector<std::string>{"check", "changed"}));
  // Needed before the next check, since all_of is true for an empty list and would pass if the
  // handler had never run.
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](TDataSetState s) { return s == TDataSetState::dsFilter; }));
  f.ds.Last();
  EXPECT_EQ(f.Id(), 90);
  // MoveBy counts records that pass the filter and returns how far it really got: from 90 only 60
  // and 30 lie before, so -5 becomes -2.
  EXPECT_EQ(f.ds.MoveBy(-5), -2);
  EXPECT_EQ(f.Id(), 30);
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  // A handler that fails is raised from the re-reading and leaves the
  // dataset browsing.
  EXPECT_THROW(f.ds.SetOnFilterRecord([](TDataSet&, bool&) { throw EDatabaseError("Bad filter"); }),
               EDatabaseError);
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  f.ds.SetFiltered(false);
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{10, 20, 30}));
}

// The bookmark was taken on 30 and the filter then hides that record. GotoBookmark reports it as
// not found and settles on the next one that passes, 40, with all three rows of the window filled
// and 30 not among them.
TEST(DataSetLinks, AGoneBookmarkIsRefusedAndTheWindowStaysWhole) {
  Fixture f(6, 3);
  f.ds.Open();
  f.ds.MoveBy(2);
  TBookmark mark = f.ds.Bookmark();
  f.ds.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() != 30; });
  f.ds.SetFiltered(true);
  try {
    f.ds.GotoBookmark(mark);
    FAIL() << "went to a hidden record";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("People: ") + SRecordNotFound);
  }
  EXPECT_EQ(f.Id(), 40);
  std::vector<int> window = f.link.WindowIds();
  EXPECT_EQ(window.size(), 3u);
  EXPECT_EQ(std::count(window.begin(), window.end(), 30), 0);
}

// The detail is tied to its master by a filter that compares each line with the master's current
// ID, and by a link that makes the detail read again when the master moves.
TEST(DataSetMasterDetail, TheDetailFollowsItsMasterThroughTheMasterLink) {
  TMemDataSet master;
  master.SetName("Orders");
  for (int i = 1; i <= 3; ++i) master.AddRow(i, "Order" + std::to_string(i));
  TMemDataSet detail;
  detail.SetName("Lines");
  // A line's name holds its order's ID.
  for (int i = 1; i <= 6; ++i) detail.AddRow(100 + i, std::to_string((i + 1) / 2 == 3 ? 3 : (i % 2) + 1));
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(&master);
  TMasterDataLink link(&detail);
  link.SetFieldNames("ID");
  std::vector<std::string> log;
  link.OnMasterChange = [&] {
    log.push_back("change");
    // Going to the first record reads the detail's window anew, and the filter then sees the
    // master's new ID. The detail may still be closed here, and First would raise on a closed
    // dataset.
    if (detail.Active()) detail.First();
  };
  link.OnMasterDisable = [&] { log.push_back("disable"); };
  link.SetDataSource(&masterSource);
  detail.SetOnFilterRecord([&](TDataSet& ds, bool& accept) {
    // The detail is opened before the master, so the filter first has to ask whether the master is
    // active; until then it accepts no line.
    accept = master.Active() && ds.FieldByName("Name")->AsString() == master.FieldByName("ID")->AsString();
  });
  detail.SetFiltered(true);
  detail.Open();
  master.Open();
  // The field names were set while the master was closed. They are turned into fields when it
  // opens.
  ASSERT_EQ(link.Fields().size(), 1u);
  EXPECT_EQ(link.Fields()[0], master.FieldByName("ID"));
  auto lineIds = [&] {
    std::vector<int> ids;
    for (detail.First(); !detail.Eof(); detail.Next()) ids.push_back(detail.FieldByName("ID")->AsInteger());
    return ids;
  };
  EXPECT_EQ(lineIds(), (std::vector<int>{102, 104}));
  master.Next();
  EXPECT_EQ(lineIds(), (std::vector<int>{101, 103}));
  // An edit of the detail is posted before the master moves.
  detail.First();
  detail.Edit();
  detail.FieldByName("ID")->SetAsInteger(111);
  master.Next();
  EXPECT_EQ(detail.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(detail.rows[0].id, 111);
  EXPECT_EQ(lineIds(), (std::vector<int>{105, 106}));
  master.Close();
  EXPECT_EQ(log.back(), "disable");
  // An unknown master field is refused when the master opens.
  link.SetFieldNames("ID;Missing");
  // The link looks up its field names during the open, so a wrong name fails the master's open and
  // leaves both it and the link inactive.
  EXPECT_THROW(master.Open(), EDatabaseError);
  EXPECT_FALSE(master.Active());
  EXPECT_FALSE(link.Active());
}

namespace {

// A dataset that shows its states and buffers to the tests.
struct KeyedDataSet : TMemDataSet {
  using TDataSet::ActiveBuffer;
  using TDataSet::CalcBuffer;
  using TDataSet::EnterKeyState;
  using TDataSet::FilterBuffer;
  using TDataSet::GetStateBuffer;
  using TDataSet::KeyBuffer;
  using TDataSet::RestoreState;
  using TDataSet::SetFilterBuffer;
  using TDataSet::SetTempState;
};

// An empty condition makes a constraint that is skipped; an empty message makes the post build its
// own text from the condition.
TCheckConstraint* AddConstraint(TDataSet& ds, const std::string& condition, const std::string& message) {
  TCheckConstraint* constraint = ds.Constraints().Add();
  constraint->SetCustomConstraint(condition);
  constraint->SetErrorMessage(message);
  return constraint;
}

}  // namespace

// Constraints are checked in the order they were added, before InternalPost, and the first one not
// met ends the check. With ID -1 and an empty name both conditions fail, yet only the message
// about the ID is given.
TEST(DataSetConstraints, TheFirstConstraintNotMetRefusesThePostAndKeepsTheEdit) {
  Fixture f(2);
  // Gives the condition text a meaning for the test dataset: the function under that key is run,
  // and nothing parses the text.
  f.ds.conditions["ID > 0"] = [](TMemDataSet& ds) { return ds.FieldByName("ID")->AsInteger() > 0; };
  f.ds.conditions["Name <> ''"] = [](TMemDataSet& ds) { return !ds.FieldByName("Name")->AsString().empty(); };
  AddConstraint(f.ds, "", "never checked");
  AddConstraint(f.ds, "ID > 0", "An ID must be positive");
  AddConstraint(f.ds, "Name <> ''", "");
  f.ds.Open();
  struct Case {
    int id;
    const char* name;
    const char* message;  // nullptr: posted
  };
  // The case that posts has to stay last: it changes the first row's ID to 5, while the refused
  // cases expect to find 10 there.
  for (const Case& c : {Case{-1, "x", "An ID must be positive"}, Case{-1, "", "An ID must be positive"},
                        Case{5, "", "Record does not meet the constraint Name <> ''"}, Case{5, "Five", nullptr}}) {
    SCOPED_TRACE(c.message ? c.message : "posted");
    f.ds.Edit();
    f.ds.FieldByName("ID")->SetAsInteger(c.id);
    f.ds.FieldByName("Name")->SetAsString(c.name);
    f.ds.calls.clear();
    std::string seen;
    f.ds.OnPostError = [&](TDataSet&, const rtl::Exception& e, TDataAction&) { seen = e.what(); };
    EXPECT_EQ(ErrorOf([&] { f.ds.Post(); }), c.message ? c.message : "");
    if (c.message == nullptr) {
      EXPECT_EQ(f.ds.calls, (std::vector<std::string>{"EvaluateConstraint:ID > 0", "EvaluateConstraint:Name <> ''",
                                                      "InternalPost"}));
      EXPECT_EQ(f.ds.rows[0].id, 5);
      continue;
    }
    EXPECT_EQ(seen, c.message);  // the post's error event saw it
    EXPECT_EQ(f.ds.State(), TDataSetState::dsEdit);
    EXPECT_EQ(f.ds.FieldByName("ID")->AsInteger(), c.id);
    EXPECT_EQ(f.ds.rows[0].id, 10);
    EXPECT_EQ(std::count(f.ds.calls.begin(), f.ds.calls.end(), "InternalPost"), 0);
    f.ds.Cancel();
  }
  // Records added in one step meet them too.
  EXPECT_THROW(f.ds.AppendRecord({VarFromInteger(-3), VarFromString("Neg")}), EDatabaseError);
  EXPECT_EQ(f.ds.rows.size(), 2u);
  EXPECT_EQ(f.ds.State(), TDataSetState::dsBrowse);
  f.ds.AppendRecord({VarFromInteger(3), VarFromString("Pos")});
  EXPECT_EQ(f.ds.rows.size(), 3u);
}

TEST(DataSetConstraints, ADataSetThatCannotEvaluateThemRefusesToPost) {
  struct Plain : TMemDataSet {
    // Goes past the evaluation of TMemDataSet to that of the base class, which raises. A
    // constraint that cannot be checked thus stops the post instead of being taken as met.
    bool EvaluateConstraint(const TCheckConstraint& c) override { return TDataSet::EvaluateConstraint(c); }
  } ds;
  ds.SetName("People");
  ds.AddRow(1, "a");
  AddConstraint(ds, "ID > 0", "");
  ds.Open();
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("b");
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "People: Constraint ID > 0 cannot be checked by this dataset");
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.rows[0].name, "a");
}

// ID is required and still null at Post. For an ftAutoInc field that is accepted, as the value
// comes from the store, while another required field would be refused.
TEST(DataSetEditing, AnAutoIncrementFieldMayBeLeftToTheStoreEvenWhenRequired) {
  TMemDataSet ds;
  ds.idType = TFieldType::ftAutoInc;
  ds.Open();
  ASSERT_TRUE(ds.FieldByName("ID")->Required());
  ds.Append();
  ds.FieldByName("Name")->SetAsString("New");
  ds.Post();
  EXPECT_EQ(ds.rows.size(), 1u);
}

// In dsSetKey the fields read and write a separate key buffer, so the record on screen is not
// touched. The argument of EnterKeyState says whether that buffer is cleared first (true) or keeps
// the values entered before (false).
TEST(DataSetKeyState, KeyValuesGoToTheKeyBufferAndPostOrCancelLeaveIt) {
  KeyedDataSet ds;
  ds.SetName("People");
  ds.AddRow(10, "Row1");
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  SpyLink link;
  link.SetDataSource(&source);
  ds.Open();
  link.events.clear();
  ds.EnterKeyState(true);
  EXPECT_EQ(ds.State(), TDataSetState::dsSetKey);
  EXPECT_EQ(link.events, (std::vector<std::string>{"check", "editing", "changed"}));
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  ds.FieldByName("ID")->SetAsInteger(77);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 77);
  link.events.clear();
  ds.Post();
  // Post first sends "update", so that links hand over values not yet written; Cancel, further
  // down, does not. Both then leave the key state with the same three events.
  EXPECT_EQ(link.events, (std::vector<std::string>{"update", "check", "editing", "changed"}));
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);  // the record is untouched
  EXPECT_EQ(ds.rows[0].id, 10);
  // Keeping the key, changing it, cancelling: the key stays as entered.
  ds.EnterKeyState(false);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 77);
  ds.FieldByName("Name")->SetAsString("Key");
  link.events.clear();
  ds.Cancel();
  EXPECT_EQ(link.events, (std::vector<std::string>{"check", "editing", "changed"}));
  ds.EnterKeyState(false);
  // Cancel ended the key state but did not take back the name: there is no copy of the former key
  // to return to.
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Key");
  // A move leaves the key state like a post.
  ds.Next();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.EnterKeyState(true);
  EXPECT_TRUE(ds.FieldByName("Name")->IsNull());
  ds.Close();
  EXPECT_EQ(ds.KeyBuffer(), nullptr);
}

// GetStateBuffer picks the buffer by the state alone, so a temporary change of state is enough to
// make the fields work on the key, the calculated values or the record being filtered.
TEST(DataSetKeyState, EachStateReadsAndWritesTheBufferItsRoleNeeds) {
  KeyedDataSet ds;
  ds.AddRow(1, "a");
  ds.Open();
  // Entering the key state and leaving it again makes the key buffer, so that the table below
  // compares against a real address.
  ds.EnterKeyState(true);
  ds.Cancel();
  uint8_t filterRecord[64] = {};
  ds.SetFilterBuffer(filterRecord);
  struct Case {
    TDataSetState state;
    TRecordBuffer expected;
  };
  const Case cases[] = {
      {TDataSetState::dsBrowse, ds.ActiveBuffer()},   {TDataSetState::dsBlockRead, ds.ActiveBuffer()},
      {TDataSetState::dsEdit, ds.ActiveBuffer()},     {TDataSetState::dsInsert, ds.ActiveBuffer()},
      {TDataSetState::dsNewValue, ds.ActiveBuffer()}, {TDataSetState::dsSetKey, ds.KeyBuffer()},
      {TDataSetState::dsCalcFields, ds.CalcBuffer()}, {TDataSetState::dsInternalCalc, ds.CalcBuffer()},
      {TDataSetState::dsFilter, filterRecord},        {TDataSetState::dsOldValue, nullptr},
      {TDataSetState::dsCurValue, nullptr},           {TDataSetState::dsInactive, nullptr},
  };
  std::set<TRecordBuffer> distinct;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // SetTempState returns the former state, and RestoreState has to be called with it each time,
    // so that controls are enabled again as often as they were disabled.
    TDataSetState old = ds.SetTempState(c.state);
    EXPECT_EQ(ds.GetStateBuffer(), c.expected);
    ds.RestoreState(old);
    if (c.expected) distinct.insert(c.expected);
  }
  // The active, key, calculation and filter buffers; equal addresses would let one state overwrite
  // the values of another.
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_FALSE(ds.ControlsDisabled());
  // The array lives on the stack of this test, so the dataset must not keep its address.
  ds.SetFilterBuffer(nullptr);
  // An empty dataset browses no buffer.
  KeyedDataSet empty;
  empty.Open();
  EXPECT_EQ(empty.GetStateBuffer(), nullptr);
}

// The last argument of SetFieldData and GetFieldData picks the form of the value: false passes a
// TDateTime for the three kinds of date and time field, true the layout in which the field stores
// it.
TEST(DataSetFields, TheSecondFieldDataFormGivesDatesAsDateTimes) {
  TMemDataSet ds;
  ds.AddRow(1, "a");
  AddField(ds, new TIntegerField(&ds), "ID", TFieldKind::fkData);
  auto* day = static_cast<TDateField*>(AddField(ds, new TDateField(&ds), "Day", TFieldKind::fkCalculated));
  auto* time = static_cast<TTimeField*>(AddField(ds, new TTimeField(&ds), "Time", TFieldKind::fkCalculated));
  auto* stamp = static_cast<TDateTimeField*>(AddField(ds, new TDateTimeField(&ds), "Stamp", TFieldKind::fkCalculated));
  const TDateTime when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 30, 250);
  ds.OnCalcFields = [&](TDataSet& d) {
    // The casts give the list one element type, which the loop needs to go over it. The same
    // moment is written to the three fields, and each keeps its part: the day, the time of day, or
    // both.
    for (TField* f : {static_cast<TField*>(day), static_cast<TField*>(time), static_cast<TField*>(stamp)})
      d.SetFieldData(*f, &when, false);
  };
  ds.Open();
  EXPECT_EQ(day->AsDateTime(), rtl::EncodeDate(2024, 2, 29));
  EXPECT_DOUBLE_EQ(time->AsDateTime(), rtl::EncodeTime(13, 45, 30, 250));
  EXPECT_DOUBLE_EQ(stamp->AsDateTime(), when);
  TDataSet& base = ds;
  TDateTime back = 0;
  ASSERT_TRUE(base.GetFieldData(*stamp, &back, false));
  EXPECT_DOUBLE_EQ(back, when);
  ASSERT_TRUE(base.GetFieldData(*day, &back, false));
  EXPECT_EQ(back, rtl::EncodeDate(2024, 2, 29));
  // The native form is the layout of the field: a day number.
  int32_t dayNumber = 0;
  ASSERT_TRUE(base.GetFieldData(*day, &dayNumber, true));
  // The stored form is a whole number of days, the Date part of the time stamp, so it is read into
  // an int32_t and not into a TDateTime.
  EXPECT_EQ(dayNumber, rtl::DateTimeToTimeStamp(when).Date);
  // Other types are the same in both forms.
  int32_t id = 0;
  ASSERT_TRUE(base.GetFieldData(*ds.FieldByName("ID"), &id, false));
  EXPECT_EQ(id, 1);
}

namespace {

// A field class that adds nothing but its own identity, so that a test can see which class a
// dataset has made.
class TNameField : public TStringField {
  QLN_DATA_CLASS()
 public:
  explicit TNameField(TComponent* owner) : TStringField(owner) {}
};

const TClassInfo& TNameField::StaticClass() {
  // Built once, on the first call, and then kept. Classes are compared by the address of this
  // object, so there must be just one for each class.
  static const TClassInfo info = [] {
    TClassInfo i("TNameField", &TStringField::StaticClass());
    // The factory through which a field can be made when only its class description is known.
    i.NewComponent = [](TComponent* owner) -> TComponent* { return new TNameField(owner); };
    return i;
  }();
  return info;
}

}  // namespace

TEST(DataSetFields, FieldsAreMadeOfTheClassTheDataSetChooses) {
  struct Chooser : TMemDataSet {
    const TClassInfo* GetFieldClass(TFieldType type) override {
      // Replaces the class for texts and leaves the other types to the inherited choice, so ID
      // stays a TIntegerField.
      return type == TFieldType::ftString ? &TNameField::StaticClass() : TMemDataSet::GetFieldClass(type);
    }
  } ds;
  ds.AddRow(1, "a");
  ds.Open();
  EXPECT_EQ(&ds.FieldByName("Name")->ClassType(), &TNameField::StaticClass());
  EXPECT_EQ(ds.FieldByName("Name")->Size(), 20);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "a");
  EXPECT_EQ(&ds.FieldByName("ID")->ClassType(), &TIntegerField::StaticClass());
  ds.Close();
  // Without a dataset, the framework's class.
  TFieldDefs defs(nullptr);
  // Definitions without a dataset have no GetFieldClass to ask and fall back on the standard class
  // for the type.
  EXPECT_EQ(defs.Add("Name", TFieldType::ftString, 5)->FieldClass(), &TStringField::StaticClass());
}

// A memo written during an edit is held with the edited record. Post moves it to the store under
// the row's key, and Cancel drops it.
TEST(DataSetBlobs, MemoContentGoesThroughTheDataSetsBlobStream) {
  Fixture f(2);
  // Adds the Notes column and has to be set before the open, when the fields are made.
  f.ds.withNotes = true;
  f.ds.Open();
  auto* notes = static_cast<TBlobField*>(f.ds.FieldByName("Notes"));
  EXPECT_TRUE(notes->IsNull());
  // Writing needs an edit.
  EXPECT_THROW(notes->SetAsString("x"), EDatabaseError);
  f.ds.Edit();
  notes->SetAsString("First note");
  EXPECT_TRUE(f.ds.Modified());
  EXPECT_EQ(notes->AsString(), "First note");
  // The field already reads the new text, but nothing has been stored yet.
  EXPECT_TRUE(f.ds.notes.empty());
  f.ds.Post();
  EXPECT_EQ(f.ds.notes[f.ds.rows[0].key], "First note");
  EXPECT_EQ(notes->AsString(), "First note");
  f.ds.Edit();
  notes->SetAsString("Dropped");
  f.ds.Cancel();
  EXPECT_EQ(notes->AsString(), "First note");
  f.ds.Next();
  EXPECT_TRUE(notes->IsNull());
  // A dataset that keeps no blobs says so.
  struct NoBlobs : TMemDataSet {
    std::unique_ptr<rtl::TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
      // Skips the streams of TMemDataSet and reaches the base class, which raises with the name of
      // the dataset and of the field.
      return TDataSet::CreateBlobStream(field, mode);
    }
  } bare;
  bare.SetName("Bare");
  bare.withNotes = true;
  bare.AddRow(1, "a");
  bare.Open();
  EXPECT_EQ(ErrorOf([&] { (void)bare.FieldByName("Notes")->AsString(); }),
            "Bare: The content of field 'Notes' cannot be read or written: the dataset keeps no blobs");
}

// The buffers follow the largest link still attached: 6, then 4 when it asks for fewer, then 2
// when it is gone. Each time the rows kept are chosen around the active record 80.
TEST(DataSetLinks, TheWindowShrinksWithTheLargestLinkAndKeepsTheActiveRecord) {
  Fixture f(10, 2);
  f.ds.Open();
  auto wide = std::make_unique<SpyLink>();
  wide->SetBufferCount(6);
  wide->SetDataSource(&f.source);
  f.ds.MoveBy(7);
  EXPECT_EQ(f.Id(), 80);
  EXPECT_EQ(f.ds.BufferCount(), 6);
  f.link.events.clear();
  wide->SetBufferCount(4);
  EXPECT_EQ(f.ds.BufferCount(), 4);
  // The narrow link still has room for its two rows, but the shared buffers were rearranged, so it
  // is told to read them again.
  EXPECT_EQ(f.link.events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(f.ds.WindowRecordCount(), 4);
  std::vector<int> ids = wide->WindowIds();
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[static_cast<size_t>(wide->ActiveRecord())], 80);
  // The last wide link goes: the window is the narrow link's again.
  wide.reset();
  EXPECT_EQ(f.ds.BufferCount(), 2);
  EXPECT_EQ(f.Id(), 80);
  ids = f.link.WindowIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[static_cast<size_t>(f.link.ActiveRecord())], 80);
  f.ds.First();
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{10, 20}));
  f.source.SetDataSet(nullptr);
  // With no link left one buffer remains, enough to keep the active record readable.
  EXPECT_EQ(f.ds.BufferCount(), 1);
  EXPECT_EQ(f.Id(), 10);
}

// Raises from one handler after another and compares the state left behind. An error in a Before
// event stops the operation, while one in an After event comes too late: after AfterEdit the edit
// is on, and after AfterScroll the move to 30 is done.
TEST(DataSetSafety, AFailingHandlerLeavesTheDataSetWholeAndUsable) {
  struct Case {
    const char* name;
    // Stores the given handler in the event under test. It is called a second time with nullptr,
    // which takes the handler away again.
    std::function<void(TMemDataSet&, const std::function<void(TDataSet&)>&)> install;
    std::function<void(TMemDataSet&)> operation;
    TDataSetState state;  // after the failure
    int id;               // the active record's ID after the failure
  };
  auto fail = [](TDataSet&) { throw EDatabaseError("Handler failed"); };
  const Case cases[] = {
      {"BeforeEdit", [](TMemDataSet& d, auto h) { d.BeforeEdit = h; }, [](TMemDataSet& d) { d.Edit(); },
       TDataSetState::dsBrowse, 20},
      {"AfterEdit", [](TMemDataSet& d, auto h) { d.AfterEdit = h; }, [](TMemDataSet& d) { d.Edit(); },
       TDataSetState::dsEdit, 20},
      {"BeforePost", [](TMemDataSet& d, auto h) { d.BeforePost = h; },
       [](TMemDataSet& d) {
         d.Edit();
         d.FieldByName("Name")->SetAsString("Kept");
         d.Post();
       },
       TDataSetState::dsEdit, 20},
      {"BeforeInsert", [](TMemDataSet& d, auto h) { d.BeforeInsert = h; }, [](TMemDataSet& d) { d.Insert(); },
       TDataSetState::dsBrowse, 20},
      {"OnNewRecord", [](TMemDataSet& d, auto h) { d.OnNewRecord = h; }, [](TMemDataSet& d) { d.Append(); },
       TDataSetState::dsBrowse, 30},
      {"BeforeScroll", [](TMemDataSet& d, auto h) { d.BeforeScroll = h; }, [](TMemDataSet& d) { d.Next(); },
       TDataSetState::dsBrowse, 20},
      {"AfterScroll", [](TMemDataSet& d, auto h) { d.AfterScroll = h; }, [](TMemDataSet& d) { d.Next(); },
       TDataSetState::dsBrowse, 30},
      {"OnCalcFields", [](TMemDataSet& d, auto h) { d.OnCalcFields = h; }, [](TMemDataSet& d) { d.Last(); },
       TDataSetState::dsBrowse, -1},
      {"BeforeDelete", [](TMemDataSet& d, auto h) { d.BeforeDelete = h; }, [](TMemDataSet& d) { d.Delete(); },
       TDataSetState::dsBrowse, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(3, 2);
    f.ds.Open();
    f.ds.Next();
    c.install(f.ds, fail);
    EXPECT_THROW(c.operation(f.ds), EDatabaseError);
    EXPECT_EQ(f.ds.State(), c.state);
    EXPECT_FALSE(f.ds.ControlsDisabled());
    if (c.id >= 0) {
      EXPECT_EQ(f.Id(), c.id);
    }
    EXPECT_EQ(f.ds.rows.size(), 3u);
    if (c.state == TDataSetState::dsEdit) {
      if (std::string(c.name) == "BeforePost") {
        EXPECT_EQ(f.ds.FieldByName("Name")->AsString(), "Kept");
      }
      // The failing handler is still in place, so the edit is dropped here. Left open, it would be
      // posted by the move to the first record.
      f.ds.Cancel();
    }
    // The handler gone, the dataset works on.
    c.install(f.ds, nullptr);
    f.ds.First();
    f.ds.Next();
    EXPECT_EQ(f.Id(), 20);
    f.ds.Edit();
    f.ds.FieldByName("Name")->SetAsString("After");
    f.ds.Post();
    EXPECT_EQ(f.ds.rows[1].name, "After");
    std::vector<int> window = f.link.WindowIds();
    EXPECT_EQ(window.size(), 2u);
  }
}

// IsLinkedTo goes from a dataset to the source it follows, on to that source's dataset, and so on.
// From c this gives sb, b, sa, a, and the walk ends there because a follows nothing yet.
TEST(DataSetLinks, IsLinkedToFollowsTheSourcesDataSetsFollow) {
  struct Follower : TMemDataSet {
    TDataSource* followed = nullptr;
    TDataSource* GetDataSource() const override { return followed; }
  };
  Follower a, b, c;
  TDataSource sa(nullptr), sb(nullptr), other(nullptr);
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  b.followed = &sa;  // b follows a
  c.followed = &sb;  // c follows b
  EXPECT_TRUE(c.IsLinkedTo(&sb));
  EXPECT_TRUE(c.IsLinkedTo(&sa));
  EXPECT_FALSE(c.IsLinkedTo(&other));
  EXPECT_FALSE(a.IsLinkedTo(&sb));
  // A circle of follows ends the walk.
  a.followed = &sb;
  EXPECT_FALSE(c.IsLinkedTo(&other));
  EXPECT_TRUE(a.IsLinkedTo(&sa));
}

TEST(DataSetProtocol, APropertyChangeMakesTheFieldDefinitionsStaleAndScrollsGoThroughTheirHooks) {
  struct Hooked : TMemDataSet {
    using TDataSet::DataEvent;
    std::vector<std::string> hooks;
    // The hooks note the call and pass it on. Without the inherited call the AfterScroll event
    // would not fire and the count at the end would be short.
    void DoBeforeScroll() override {
      hooks.push_back("before");
      TMemDataSet::DoBeforeScroll();
    }
    void DoAfterScroll() override {
      hooks.push_back("after");
      TMemDataSet::DoAfterScroll();
    }
    void Post() override {
      hooks.push_back("post");
      TMemDataSet::Post();
    }
  } ds;
  ds.AddRow(1, "a");
  ds.AddRow(2, "b");
  ds.FieldDefs().Update();
  EXPECT_TRUE(ds.FieldDefs().Updated());
  // Marks the definitions as out of date without reading them again; that waits until they are
  // next needed.
  ds.DataEvent(TDataEvent::dePropertyChange);
  EXPECT_FALSE(ds.FieldDefs().Updated());
  int afterScrolls = 0;
  ds.AfterScroll = [&](TDataSet&) { ++afterScrolls; };
  ds.Open();
  ds.hooks.clear();
  ds.Next();
  EXPECT_TRUE(ds.Locate("ID", VarFromInteger(1), 0));
  // The first FindNext goes from 1 to 2 and succeeds, so the second one runs as well and fails at
  // the end. Both send their scroll hooks, which makes two pairs.
  EXPECT_FALSE(ds.FindNext() && ds.FindNext());
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("c");
  ds.Next();  // posts through the override
  EXPECT_EQ(ds.hooks, (std::vector<std::string>{"before", "after", "before", "after", "before", "after", "before",
                                                "after", "post", "before", "after"}));
  // Five pairs of hooks, from Next, Locate, two FindNext and the last Next, and one more event
  // from the open, whose hooks were cleared.
  EXPECT_EQ(afterScrolls, 6);  // the open's too
}

TEST(DataSetSafety, AFailingReadWhileTheWindowIsReadAgainLeavesItWholeOrEmpty) {
  Fixture f(9, 5);
  int failOn = 0;  // the ID whose calculation fails
  // Reads failOn through a reference, so the test picks the failing record by setting the
  // variable. No record has the ID 0, so 0 means no failure.
  f.ds.OnCalcFields = [&](TDataSet& ds) {
    if (ds.FieldByName("ID")->AsInteger() == failOn) throw EDatabaseError("Calculation failed");
  };
  f.ds.Open();
  f.ds.MoveBy(6);
  ASSERT_EQ(f.Id(), 70);
  // A record beside the current one fails: the rows read so far stay, the
  // current one active.
  failOn = 50;
  f.link.events.clear();
  EXPECT_THROW(f.ds.Refresh(), EDatabaseError);
  EXPECT_EQ(f.link.events.back(), "changed");
  EXPECT_EQ(f.Id(), 70);
  std::vector<int> window = f.link.WindowIds();
  // The current record 70 is read first, then those before it: 60 succeeds and 50 fails. The two
  // rows read form the window, in their usual order.
  EXPECT_EQ(window, (std::vector<int>{60, 70}));
  EXPECT_EQ(window[static_cast<size_t>(f.link.ActiveRecord())], 70);
  EXPECT_FALSE(f.ds.ControlsDisabled());
  // The current record itself fails: the window is empty until the next
  // move reads it again.
  failOn = 70;
  EXPECT_THROW(f.ds.Refresh(), EDatabaseError);
  EXPECT_TRUE(f.ds.IsEmpty());
  EXPECT_TRUE(f.link.WindowIds().empty());
  failOn = 0;
  // The window was empty but the dataset still open, so a move is enough to fill it; no reopening
  // is needed.
  f.ds.Last();
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{50, 60, 70, 80, 90}));
  // A failure while a growing window reads its new rows keeps the rows read.
  f.ds.First();
  failOn = 80;
  SpyLink wide;
  wide.SetBufferCount(9);
  EXPECT_THROW(wide.SetDataSource(&f.source), EDatabaseError);
  EXPECT_EQ(f.Id(), 10);
  window = f.link.WindowIds();
  EXPECT_EQ(window[static_cast<size_t>(f.link.ActiveRecord())], 10);
  // The window held 10 to 50 and should grow to nine rows. 60 and 70 were read before 80 failed,
  // which leaves seven.
  EXPECT_EQ(f.ds.WindowRecordCount(), 7);
}

namespace {

// A link reads its rows by making each one the active record for a moment. During an edit or
// insert it has to go back to the row being changed, or the next value would be written to another
// one.
TEST(DataSetLinks, ALinkReadsItsRowsWhileTheDataSetEditsOrInserts) {
  Fixture f(10, 4);
  f.ds.Open();
  f.ds.MoveBy(1);
  f.ds.Edit();
  f.ds.FieldByName("Name")->SetAsString("Edited");
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{10, 20, 30, 40}));
  // Set back, writes go to the record being edited.
  f.ds.FieldByName("ID")->SetAsInteger(25);
  f.ds.Post();
  EXPECT_EQ(f.ds.rows[1].id, 25);
  EXPECT_EQ(f.ds.rows[1].name, "Edited");
  EXPECT_EQ(f.ds.rows[0].id, 10);
  f.ds.Insert();
  f.ds.FieldByName("ID")->SetAsInteger(15);
  std::vector<int> ids = f.link.WindowIds();
  ASSERT_EQ(ids.size(), 4u);
  // The record being inserted takes a row of the window although it is not stored yet. The window
  // still has four rows, and Cancel gives the room back.
  EXPECT_EQ(ids[static_cast<size_t>(f.link.ActiveRecord())], 15);
  EXPECT_EQ(f.Id(), 15);
  f.ds.Cancel();
  EXPECT_EQ(f.link.WindowIds(), (std::vector<int>{10, 25, 30, 40}));
}

}  // namespace

// Streaming an open dataset: the default fields belong to the dataset and
// come again at its next open, so only persistent fields are written.
TEST(DataSetStreaming, WritesPersistentFieldsOnly) {
  TMemDataSet ds;
  ds.SetName("People");
  ds.rows = {{1, 1, "a"}, {2, 2, "b"}};
  ds.nextKey = 3;
  ds.Open();
  ASSERT_TRUE(ds.DefaultFields());
  // The two default fields are components of the dataset while it is open, so the writer has to
  // leave them out on purpose.
  ASSERT_EQ(ds.ComponentCount(), 2);
  const std::string text = WriteComponentText(ds);
  // The class names of the fields end in "Field", so a default field that was written would show
  // up in this search.
  EXPECT_EQ(text.find("Field"), std::string::npos) << text;
  // What was written reads back, and the copy makes its own fields.
  TMemDataSet copy;
  ReadComponentText(text, copy);
  EXPECT_EQ(copy.Name(), "People");
  // Had fields been written, they would have come back here as components, and the open below
  // would treat them as persistent.
  EXPECT_EQ(copy.ComponentCount(), 0);
  copy.rows = ds.rows;
  copy.Open();
  EXPECT_EQ(copy.Fields().Count(), 2);
  ds.Close();

  // A persistent field the dataset owns is written, open or closed.
  TMemDataSet persistent;
  persistent.SetName("Named");
  auto* name = new TStringField(&persistent);
  // The component's own name is what appears in the text; the field name that ties it to the
  // column is set separately and differs.
  name->SetName("NamedName");
  name->SetSize(20);
  AddField(persistent, name, "Name", TFieldKind::fkData);
  EXPECT_NE(WriteComponentText(persistent).find("object NamedName: TStringField"), std::string::npos);
  persistent.rows = ds.rows;
  persistent.Open();
  EXPECT_FALSE(persistent.DefaultFields());
  // The open has bound the field to its column, but it is still persistent and has to be written
  // as before.
  EXPECT_NE(WriteComponentText(persistent).find("object NamedName: TStringField"), std::string::npos);
}

// A handler that closes the dataset inside an operation: refused while the
// operation still works on its buffers (up to its closing After events),
// done in those events. Either way the dataset reads whole afterwards.
TEST(DataSetOperations, ClosingInsideAnEventIsRefusedUntilTheClosingEvents) {
  // The event is named by a pointer to the member that holds its handler. prepare brings the
  // dataset into the state the call needs, such as dsEdit for Post, and refused says whether Close
  // is expected to raise inside the event.
  struct TCase {
    const char* event;
    TDataSetNotifyEvent TDataSet::*handler;
    std::function<void(TDataSet&)> prepare;
    std::function<void(TDataSet&)> call;
    bool refused;
  };
  const auto none = [](TDataSet&) {};
  const auto edit = [](TDataSet& ds) { ds.Edit(); };
  const TCase cases[] = {
      {"BeforeScroll", &TDataSet::BeforeScroll, none, [](TDataSet& ds) { ds.Next(); }, true},
      {"BeforeScroll of Last", &TDataSet::BeforeScroll, none, [](TDataSet& ds) { ds.Last(); }, true},
      {"BeforeDelete", &TDataSet::BeforeDelete, none, [](TDataSet& ds) { ds.Delete(); }, true},
      {"BeforeEdit", &TDataSet::BeforeEdit, none, [](TDataSet& ds) { ds.Edit(); }, true},
      {"BeforeInsert", &TDataSet::BeforeInsert, none, [](TDataSet& ds) { ds.Insert(); }, true},
      {"OnNewRecord", &TDataSet::OnNewRecord, none, [](TDataSet& ds) { ds.Append(); }, true},
      {"BeforePost", &TDataSet::BeforePost, edit, [](TDataSet& ds) { ds.Post(); }, true},
      {"BeforeCancel", &TDataSet::BeforeCancel, edit, [](TDataSet& ds) { ds.Cancel(); }, true},
      {"BeforeRefresh", &TDataSet::BeforeRefresh, none, [](TDataSet& ds) { ds.Refresh(); }, true},
      {"BeforeClose", &TDataSet::BeforeClose, none, [](TDataSet& ds) { ds.Close(); }, true},
      {"AfterScroll", &TDataSet::AfterScroll, none, [](TDataSet& ds) { ds.Next(); }, false},
      {"AfterDelete", &TDataSet::AfterDelete, none, [](TDataSet& ds) { ds.Delete(); }, false},
      {"AfterEdit", &TDataSet::AfterEdit, none, [](TDataSet& ds) { ds.Edit(); }, false},
      {"AfterInsert", &TDataSet::AfterInsert, none, [](TDataSet& ds) { ds.Insert(); }, false},
      {"AfterPost", &TDataSet::AfterPost, edit, [](TDataSet& ds) { ds.Post(); }, false},
      {"AfterCancel", &TDataSet::AfterCancel, edit, [](TDataSet& ds) { ds.Cancel(); }, false},
      {"AfterRefresh", &TDataSet::AfterRefresh, none, [](TDataSet& ds) { ds.Refresh(); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.event);
    Fixture f(5, 3);
    f.ds.Open();
    c.prepare(f.ds);
    // A text that no result gives: an empty one means that Close succeeded, so a handler that
    // never ran must leave something else.
    std::string refusal = "(not called)";
    f.ds.*c.handler = [&](TDataSet& ds) {
      // Catches the refusal inside the handler. If it got out, the operation would fail, and the
      // check that the call itself raises nothing would not hold.
      refusal = ErrorOf([&] { ds.Close(); });
    };
    EXPECT_EQ(ErrorOf([&] { c.call(f.ds); }), "");
    if (c.refused) {
      EXPECT_EQ(refusal, "People: Cannot close this dataset while its operation runs");
      // Open still, unless the call itself closed it.
      EXPECT_EQ(f.ds.Active(), std::string(c.event) != "BeforeClose");
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_FALSE(f.ds.Active());
    }
    // Taken away before the close, as the handler for BeforeClose would otherwise be called once
    // more.
    f.ds.*c.handler = nullptr;
    f.ds.Close();
    f.ds.Open();
    // The rows read whole: the first one gone where it was deleted.
    EXPECT_EQ(f.Id(), std::string(c.event).find("Delete") != std::string::npos ? 20 : 10);
    EXPECT_FALSE(f.ds.Operating());
  }
}

// The handler of the ended operations runs when the outermost scope of the
// thread ends, and not at the end of a scope that holds only.
TEST(DataSetOperations, TheEndedHandlerRunsAtTheOutermostEnd) {
  // Static, so that the lambdas below can use it without a capture. It is set back before each use
  // because it outlives the test.
  static int ended = 0;
  ended = 0;
  SetOperationsEndedHandler([] { ++ended; });
  struct TCase {
    const char* name;
    std::function<void()> run;
    int ended;
  };
  const TCase cases[] = {
      {"one scope", [] { const TOperationScope scope; }, 1},
      {"nested",
       [] {
         const TOperationScope outer;
         { const TOperationScope inner; }
         // The inner scope has ended by now, but the outer one is still open, so the handler must
         // not have run yet.
         EXPECT_EQ(ended, 0);
       },
       1},
      {"holding only", [] { const TOperationScope held(true); }, 0},
      {"holding inside",
       [] {
         const TOperationScope outer;
         { const TOperationScope held(true); }
       },
       1},
      {"a move",
       [] {
         Fixture f(3);
         f.ds.Open();
         ended = 0;
         f.ds.Next();
         // Next opens scopes of its own for the steps inside it, yet the handler runs once for the
         // whole move.
         EXPECT_EQ(ended, 1);
         // Closing the dataset at the end is one more.
         ended = 0;
       },
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ended = 0;
    c.run();
    EXPECT_EQ(ended, c.ended);
    // No scope may stay open after a case, or the handler would not run for the following ones.
    EXPECT_FALSE(InOperationScope());
  }
  // The handler is global and would otherwise go on counting in the tests that run after this one.
  SetOperationsEndedHandler(nullptr);
}
