// Handlers that close or free what the running operation works on: an
// OnProgress (of the table or of a batch move) or an OnFilterRecord that
// closes the table, frees it, closes or frees its database, frees the batch
// move, or raises. Closing is refused with a clear message and the
// operation ends with its own answer; freeing takes effect once the
// operation has returned; a raised exception ends the operation with that
// exception and the table whole. Run under the sanitizers, a use after
// free fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DataSetFixture.h"
#include "QlnBatchMove.h"
#include "QlnQuery.h"
#include "QlnTable.h"

namespace {

using qlntest::CField;
using QlnBatchMove::TBatchMoveDirection;
using QlnBatchMove::TQlnBatchMove;
using QlnDataSet::TQlnBatchMode;
using QlnDataSet::TQlnTable;
using QlnDataSet::TQlnTableFormat;

constexpr int Rows = 120;

// The table handles given back to the engine while a test records them.
std::vector<int16_t> freedHandles;

int16_t RecordTableDelete(int16_t handle) {
  freedHandles.push_back(handle);
  return QlnEngineCalls::RealEngine().QlnTableDelete(handle);
}

QlnEngineCalls::TQlnEngineCalls RecordingFrees() {
  freedHandles.clear();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableDelete = &RecordTableDelete;
  return calls;
}

void ForgetFrees() { freedHandles.clear(); }

// What call raised: a handler's exception or the components' error, ""
// when nothing.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "";
}

// What the handler does: a close or a free at its first call; raising and
// stopping at every call (the engine may not listen to the first answer).
enum class TAct { CloseTable, FreeTable, CloseDatabase, FreeDatabase, FreeMove, Raise, Stop };

const char* ActName(TAct act) {
  switch (act) {
    case TAct::CloseTable: return "close the table";
    case TAct::FreeTable: return "free the table";
    case TAct::CloseDatabase: return "close the database";
    case TAct::FreeDatabase: return "free the database";
    case TAct::FreeMove: return "free the batch move";
    case TAct::Raise: return "raise";
    case TAct::Stop: return "stop";
  }
  return "";
}

// One run: the table under an owner of its own (so its end shows), the
// batch move of the operation when it has one, and what the handler saw.
struct TRun {
  data::TComponent owner{nullptr};
  TQlnTable* table = nullptr;
  TQlnBatchMove* move = nullptr;
  data::TComponent moveOwner{nullptr};
  std::unique_ptr<QlnDataSet::TQlnDatabase>* db = nullptr;
  TAct act = TAct::Raise;
  bool acted = false;
  std::string refusal;
  // Components still there right after the handler freed one.
  int tablesLeftInHandler = -1;
  int movesLeftInHandler = -1;
  // The table's handle when the handler acted, and the handles given back
  // before.
  int16_t handle = 0;
  size_t freesBefore = 0;

  // Whether the table's handle was given back since the handler acted
  // (the table held it until then, so no other cursor had its number).
  bool HandleFreed() const {
    return handle > 0 && freesBefore <= freedHandles.size() &&
           std::find(freedHandles.begin() + static_cast<std::ptrdiff_t>(freesBefore), freedHandles.end(), handle) !=
               freedHandles.end();
  }

  void Handle(bool& stop) {
    if (act == TAct::Raise) {
      acted = true;
      throw std::runtime_error("handler failed");
    }
    if (act == TAct::Stop) stop = true;
    if (acted) return;
    acted = true;
    if (table != nullptr) handle = table->TableHandle();
    freesBefore = freedHandles.size();
    try {
      switch (act) {
        case TAct::CloseTable: table->Close(); break;
        case TAct::FreeTable:
          delete table;
          tablesLeftInHandler = owner.ComponentCount();
          break;
        case TAct::CloseDatabase: (*db)->Close(); break;
        case TAct::FreeDatabase: delete db->release(); break;
        case TAct::FreeMove:
          delete move;
          movesLeftInHandler = moveOwner.ComponentCount();
          break;
        case TAct::Raise:
        case TAct::Stop: break;
      }
    } catch (const rtl::Exception& e) {
      refusal = e.Message();
    }
  }
  QlnDataSet::TQlnProgressEvent Progress() {
    return [this](data::TComponent*, uint8_t, bool& stop) { Handle(stop); };
  }
};

// An operation that calls a handler: what it needs made first, how it
// runs (answering its result), and whether it reports through a batch
// move of its own.
struct TOperation {
  const char* name;
  bool batchMove;
  std::function<int(TRun&)> run;
};

class HandlerCloses : public dstest::DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateNumbers("numbers.dat", Rows);
    CreateNumbers("source.dat", Rows);
    location_ = db_->Location();
    // The file the imports read.
    auto table = Table("numbers.dat");
    table->Open();
    EXPECT_EQ(table->SaveToFile(dir_.File("in.csv"), TQlnTableFormat::tffSDF), Rows);
  }
  // numbers.dat as a case starts with it: Rows records and the index
  // ByName.
  void Fresh() {
    auto table = Table("numbers.dat");
    table->DeleteTable();
    CreateNumbers("numbers.dat", Rows);
    table->AddIndex("ByName", "Name", 0);
  }
  void TearDown() override {
    if (db_ == nullptr) Reconnect();
    DataSetTest::TearDown();
  }
  // A database "Main" on the location again, after the test freed it.
  void Reconnect() {
    db_ = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db_->SetDatabaseName("Main");
    db_->SetLocation(location_);
    db_->SetDatabaseType(dbtest::TypeOf(GetParam()));
    db_->SetPrivateDir(dir_.File("private"));
    db_->Open();
  }
  // The field names and the Name of every record of numbers.dat, read by
  // a table of its own.
  std::vector<std::string> Contents(std::vector<std::string>& fields) {
    auto table = Table("numbers.dat");
    table->Open();
    fields.clear();
    for (int i = 0; i < table->Fields().Count(); ++i) fields.push_back(table->Fields().Fields(i)->FieldName());
    std::vector<std::string> names;
    for (table->First(); !table->Eof(); table->Next()) names.push_back(table->FieldByName("Name")->AsString());
    return names;
  }
  std::unique_ptr<TQlnBatchMove> FileMove(TRun& run, TBatchMoveDirection direction) {
    auto move = std::make_unique<TQlnBatchMove>(&run.moveOwner);
    move->SetQlnDataSet(run.table);
    move->SetFileName(dir_.File(direction == TBatchMoveDirection::bmdExport ? "out.csv" : "in.csv"));
    move->SetFileType(TQlnTableFormat::tffSDF);
    move->SetDirection(direction);
    move->SetSeparator(',');
    move->SetQuote('"');
    move->SetColumnNames(true);
    move->OnProgress = run.Progress();
    return move;
  }
  // Runs a batch move of run's own over a file: the records it moved.
  int RunFileMove(TRun& run, TBatchMoveDirection direction) {
    TQlnBatchMove* move = FileMove(run, direction).release();
    run.move = move;
    move->Execute();
    return run.act == TAct::FreeMove ? Rows : move->MovedCount();
  }
  // The table the handler works on: "Target" on table, not opened.
  void MakeTarget(TRun& run, TAct act, const std::string& table = "numbers.dat") {
    run.act = act;
    run.db = &db_;
    run.table = new TQlnTable(&run.owner);
    run.table->SetName("Target");
    run.table->SetDatabaseName("Main");
    run.table->SetTableName(table);
  }
  // The handler's close was refused: the table and its database stay.
  void ExpectCloseRefused(const TRun& run) {
    EXPECT_NE(run.refusal.find(" is busy: it cannot be closed"), std::string::npos) << run.refusal;
    EXPECT_TRUE(run.table->Active());
    EXPECT_TRUE(db_->Connected());
  }
  // The handler freed the database: it is gone, its table closed; a new
  // one takes its place.
  void ExpectDatabaseFreed(const TRun& run) {
    EXPECT_EQ(QlnDataSet::FindQlnDatabase("Main"), nullptr);
    EXPECT_FALSE(run.table->Active());
    Reconnect();
  }
  std::string location_;
};

TEST_P(HandlerCloses, EveryOperationEndsCleanlyWhateverItsHandlerDoes) {
  const TOperation operations[] = {
      {"export through a batch move", true,
       [&](TRun& run) { return RunFileMove(run, TBatchMoveDirection::bmdExport); }},
      {"import through a batch move", true,
       [&](TRun& run) { return RunFileMove(run, TBatchMoveDirection::bmdImport); }},
      {"save to a file", false,
       [&](TRun& run) { return run.table->SaveToFile(dir_.File("saved.csv"), TQlnTableFormat::tffSDF); }},
      {"move from another table", false,
       [&](TRun& run) {
         auto source = Table("source.dat");
         return run.table->BatchMove(source.get(), TQlnBatchMode::tbmAppend);
       }},
      {"restructure", false,
       [&](TRun& run) {
         run.table->FieldDefsQln().Add("Extra", QlnDataSet::TQlnDataType::dtInteger, 0, false);
         run.table->AlterTable();
         return Rows;
       }},
      {"rebuild an index", false,
       [&](TRun& run) {
         run.table->UpdateIndex("ByName");
         return Rows;
       }},
      {"add an index", false,
       [&](TRun& run) {
         run.table->AddIndex("ById", "Id", 0);
         return Rows;
       }},
      {"replace", false, [&](TRun& run) { return run.table->Replace("", "Name", "\"x\""); }},
  };
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::FreeDatabase,
                       TAct::FreeMove,   TAct::Raise,     TAct::Stop};
  for (const TOperation& operation : operations) {
    for (const TAct act : acts) {
      if (act == TAct::FreeMove && !operation.batchMove) continue;
      SCOPED_TRACE(std::string(operation.name) + ": " + ActName(act));
      // Each case on a table made afresh.
      Fresh();
      std::vector<std::string> fieldsBefore;
      const std::vector<std::string> before = Contents(fieldsBefore);
      TRun run;
      MakeTarget(run, act);
      run.table->Open();
      run.table->OnProgress = run.Progress();
      int result = -1;
      std::string raised;
      try {
        result = operation.run(run);
      } catch (const std::runtime_error& e) {
        raised = e.what();
      } catch (const rtl::Exception& e) {
        raised = e.Message();
      }
      ASSERT_TRUE(run.acted) << "the handler was never called; raised: " << raised;
      switch (act) {
        case TAct::CloseTable:
          EXPECT_EQ(run.refusal,
                    "Target: Quillon data set Target is busy: it cannot be closed while its operation runs. "
                    "Stop the operation and close it afterwards.");
          EXPECT_EQ(raised, "");
          EXPECT_EQ(result, Rows);
          EXPECT_TRUE(run.table->Active());
          break;
        case TAct::CloseDatabase:
          EXPECT_EQ(run.refusal.rfind("Quillon database ", 0), 0u) << run.refusal;
          EXPECT_NE(run.refusal.find(" is busy: it cannot be closed while an operation"), std::string::npos);
          EXPECT_EQ(raised, "");
          EXPECT_EQ(result, Rows);
          EXPECT_TRUE(db_->Connected());
          EXPECT_TRUE(run.table->Active());
          break;
        case TAct::FreeTable:
          // Kept while the operation ran, gone once it returned.
          EXPECT_EQ(run.tablesLeftInHandler, 1);
          EXPECT_EQ(run.owner.ComponentCount(), 0);
          EXPECT_EQ(raised, "");
          EXPECT_EQ(result, Rows);
          break;
        case TAct::FreeDatabase:
          EXPECT_EQ(QlnDataSet::FindQlnDatabase("Main"), nullptr);
          EXPECT_FALSE(run.table->Active());
          EXPECT_EQ(raised, "");
          EXPECT_EQ(result, Rows);
          Reconnect();
          break;
        case TAct::FreeMove:
          EXPECT_EQ(run.movesLeftInHandler, 1);
          EXPECT_EQ(run.moveOwner.ComponentCount(), 0);
          EXPECT_EQ(raised, "");
          break;
        case TAct::Raise:
          EXPECT_EQ(raised, "handler failed");
          EXPECT_TRUE(run.table->Active());
          break;
        case TAct::Stop:
          // Stopped: fewer records or an error that says so.
          EXPECT_NE(raised, "handler failed");
          EXPECT_TRUE(run.table->Active());
          break;
      }
      if (act != TAct::FreeTable) delete run.table;
      if (act != TAct::FreeMove) delete run.move;
      // The table reads whole: the records it had, all of them changed or
      // none (a stopped import keeps what it imported, in order).
      std::vector<std::string> fields;
      const std::vector<std::string> after = Contents(fields);
      const bool restructured = fields.size() == fieldsBefore.size() + 1 && fields.back() == "Extra";
      EXPECT_TRUE(fields == fieldsBefore || restructured);
      const bool stopped = act == TAct::Raise || act == TAct::Stop;
      EXPECT_EQ(restructured, std::string(operation.name) == "restructure" && !stopped);
      const bool renamed = after == std::vector<std::string>(before.size(), "x");
      EXPECT_EQ(renamed, std::string(operation.name) == "replace" && !stopped);
      ASSERT_GE(after.size(), before.size());
      if (!renamed) {
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        for (size_t i = before.size(); i < after.size(); ++i) EXPECT_EQ(after[i], before[i - before.size()]);
      }
    }
  }
}

// OnFilterRecord while FindFirst steps through the table, while Locate
// searches a filtered table and while Next moves through it: the same rule.
// A table freed there is gone once the call returned.
TEST_P(HandlerCloses, FilterHandlersThatCloseOrFreeTheirTable) {
  const std::pair<const char*, std::function<bool(TQlnTable&)>> searches[] = {
      {"find", [](TQlnTable& table) { return table.FindFirst(); }},
      {"locate", [](TQlnTable& table) { return table.Locate("Name", data::VarFromString("n7"), 0); }},
      {"next",
       [](TQlnTable& table) {
         // Moved to the second record, which a freed table cannot tell.
         table.Next();
         return true;
       }},
  };
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::Raise};
  Fresh();
  for (const auto& [search, find] : searches) {
    for (const TAct act : acts) {
      SCOPED_TRACE(std::string(search) + ": " + ActName(act));
      TRun run;
      MakeTarget(run, act);
      run.table->Open();
      bool armed = false;
      run.table->SetOnFilterRecord([&](data::TDataSet&, bool& accept) {
        accept = true;
        bool stop = false;
        if (armed) run.Handle(stop);
      });
      run.table->SetFiltered(std::string(search) != "find");
      armed = true;
      bool found = false;
      std::string raised;
      try {
        found = find(*run.table);
      } catch (const std::runtime_error& e) {
        raised = e.what();
      }
      ASSERT_TRUE(run.acted);
      if (act == TAct::Raise) {
        EXPECT_EQ(raised, "handler failed");
      } else {
        EXPECT_EQ(raised, "");
        EXPECT_TRUE(found);
      }
      if (act == TAct::CloseTable) {
        EXPECT_EQ(run.refusal.find("Target: Quillon data set Target is busy"), 0u) << run.refusal;
      }
      if (act == TAct::CloseDatabase) {
        EXPECT_NE(run.refusal.find(" is busy: it cannot be closed"), std::string::npos) << run.refusal;
      }
      if (act == TAct::FreeTable) {
        EXPECT_EQ(run.tablesLeftInHandler, 1);
        EXPECT_EQ(run.owner.ComponentCount(), 0);
      } else {
        EXPECT_TRUE(run.table->Active());
        armed = false;
        delete run.table;
      }
      EXPECT_TRUE(db_->Connected());
    }
  }
}

// AfterOpen of the reopen that AlterTable makes, freeing the table: it goes
// once AlterTable has returned, restructured.
TEST_P(HandlerCloses, AfterOpenInsideAnOperationFreesTheTableOnReturn) {
  Fresh();
  TRun run;
  MakeTarget(run, TAct::FreeTable);
  run.table->Open();
  run.table->AfterOpen = [&](data::TDataSet&) {
    bool stop = false;
    run.Handle(stop);
  };
  run.table->FieldDefsQln().Add("Extra", QlnDataSet::TQlnDataType::dtInteger, 0, false);
  run.table->AlterTable();
  EXPECT_TRUE(run.acted);
  EXPECT_EQ(run.tablesLeftInHandler, 1);
  EXPECT_EQ(run.owner.ComponentCount(), 0);
  std::vector<std::string> fields;
  EXPECT_EQ(Contents(fields).size(), static_cast<size_t>(Rows));
  EXPECT_EQ(fields, (std::vector<std::string>{"Id", "Name", "Extra"}));
}

// BeforePost that closes the table or its database: refused, and the
// record is posted.
TEST_P(HandlerCloses, BeforePostCannotCloseTheRecordsTable) {
  Fresh();
  for (const TAct act : {TAct::CloseTable, TAct::CloseDatabase}) {
    SCOPED_TRACE(ActName(act));
    TRun run;
    MakeTarget(run, act);
    run.table->Open();
    run.table->BeforePost = [&](data::TDataSet&) {
      bool stop = false;
      run.Handle(stop);
    };
    run.table->Edit();
    run.table->FieldByName("Name")->SetAsString("posted");
    run.table->Post();
    EXPECT_TRUE(run.acted);
    EXPECT_NE(run.refusal.find(" is busy: it cannot be closed"), std::string::npos) << run.refusal;
    EXPECT_TRUE(run.table->Active());
    run.table->Refresh();
    EXPECT_EQ(run.table->FieldByName("Name")->AsString(), "posted");
    delete run.table;
  }
}

// OnPassword while a table opens: neither the table being opened nor the
// database can be closed from it; the open then goes on with the password.
TEST_P(HandlerCloses, PasswordHandlersCannotCloseWhatIsBeingOpened) {
  ASSERT_EQ(dbtest::CreateTable(*db_, "secret.dat", {CField("Id", QLN_FT_INTEGER, 0)}, "SECRET"), 0);
  for (const TAct act : {TAct::CloseTable, TAct::CloseDatabase}) {
    SCOPED_TRACE(ActName(act));
    TRun run;
    MakeTarget(run, act, "secret.dat");
    db_->OnPassword = [&](data::TComponent*, const std::string&, std::string& password, int32_t&, bool& retry) {
      bool stop = false;
      run.Handle(stop);
      password = "secret";
      retry = true;
    };
    run.table->Open();
    db_->OnPassword = nullptr;
    EXPECT_TRUE(run.acted);
    EXPECT_NE(run.refusal.find(" is busy: it cannot be closed"), std::string::npos) << run.refusal;
    EXPECT_TRUE(run.table->Active());
    EXPECT_TRUE(db_->Connected());
    delete run.table;
  }
}

// A table freed inside a handler of a framework operation (a move, a
// post, a lookup, an open) or of a search of the component is destroyed
// as soon as the call the program made returns, and its file is closed
// then: another table opens it exclusively.
TEST_P(HandlerCloses, FreedInsideAnOperationGoesWhenTheCallReturns) {
  struct TCase {
    const char* name;
    // Prepares the open table (or leaves it closed) before the handler is
    // armed; assigns the handler to the event under test.
    std::function<void(TQlnTable&, const data::TDataSetNotifyEvent&)> prepare;
    std::function<void(TQlnTable&)> call;
  };
  const auto filtering = [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) {
    table.Open();
    table.SetOnFilterRecord([handler](data::TDataSet& dataSet, bool& accept) {
      accept = true;
      handler(dataSet);
    });
    table.SetFiltered(true);
  };
  const auto afterPost = [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) {
    table.Open();
    table.AfterPost = handler;
    table.Edit();
    table.FieldByName("Name")->SetAsString("posted");
  };
  const TCase cases[] = {
      {"next, OnFilterRecord", filtering, [](TQlnTable& table) { table.Next(); }},
      {"last, OnFilterRecord", filtering, [](TQlnTable& table) { table.Last(); }},
      {"locate, OnFilterRecord", filtering,
       [](TQlnTable& table) { EXPECT_TRUE(table.Locate("Name", data::VarFromString("n7"), 0)); }},
      {"lookup, OnCalcFields",
       [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) {
         table.Open();
         table.OnCalcFields = handler;
       },
       [](TQlnTable& table) {
         EXPECT_EQ(data::VarToStr(table.Lookup("Name", data::VarFromString("n7"), "Id")), "7");
       }},
      {"record number, OnFilterRecord", filtering, [](TQlnTable& table) { table.SetRecNoValue(5); }},
      {"open, OnFilterRecord",
       [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) {
         table.SetOnFilterRecord([handler](data::TDataSet& dataSet, bool& accept) {
           accept = true;
           handler(dataSet);
         });
         table.SetFiltered(true);
       },
       [](TQlnTable& table) { table.Open(); }},
      {"open, AfterOpen",
       [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) { table.AfterOpen = handler; },
       [](TQlnTable& table) { table.Open(); }},
      {"post, AfterPost", afterPost, [](TQlnTable& table) { table.Post(); }},
      {"next that posts first, AfterPost", afterPost, [](TQlnTable& table) { table.Next(); }},
      {"next, BeforeScroll",
       [](TQlnTable& table, const data::TDataSetNotifyEvent& handler) {
         table.Open();
         table.BeforeScroll = handler;
       },
       [](TQlnTable& table) { table.Next(); }},
  };
  Fresh();
  const QlnEngineCalls::TScopedEngineCalls recording(RecordingFrees());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetFrees();
    TRun run;
    MakeTarget(run, TAct::FreeTable);
    bool armed = false;
    c.prepare(*run.table, [&](data::TDataSet&) {
      bool stop = false;
      if (armed) run.Handle(stop);
    });
    armed = true;
    c.call(*run.table);
    ASSERT_TRUE(run.acted);
    EXPECT_EQ(run.tablesLeftInHandler, 1);
    // Destroyed, its cursor given back to the engine.
    EXPECT_EQ(run.owner.ComponentCount(), 0);
    EXPECT_TRUE(run.HandleFreed());
  }
}

// The framework's events that the components do not override: closing
// what the running operation works on is refused up to the operation's
// closing After events (BeforeScroll, BeforeDelete, BeforeEdit,
// BeforeInsert, OnNewRecord) and allowed in them (AfterCancel,
// AfterDelete), as nothing of the operation follows; freeing takes effect
// when the call returns; a raised exception ends the call and leaves the
// table browsing.
TEST_P(HandlerCloses, FrameworkEventsThatCloseFreeOrRaise) {
  struct TEvent {
    const char* name;
    data::TDataSetNotifyEvent TQlnTable::*event;
    std::function<void(TQlnTable&)> prepare;
    std::function<void(TQlnTable&)> call;
    bool closeRefused;
  };
  const auto none = [](TQlnTable&) {};
  const TEvent events[] = {
      {"BeforeScroll", &TQlnTable::BeforeScroll, none, [](TQlnTable& t) { t.Next(); }, true},
      {"BeforeDelete", &TQlnTable::BeforeDelete, none, [](TQlnTable& t) { t.Delete(); }, true},
      {"BeforeEdit", &TQlnTable::BeforeEdit, none, [](TQlnTable& t) { t.Edit(); }, true},
      {"BeforeInsert", &TQlnTable::BeforeInsert, none, [](TQlnTable& t) { t.Insert(); }, true},
      {"OnNewRecord", &TQlnTable::OnNewRecord, none, [](TQlnTable& t) { t.Append(); }, true},
      {"AfterCancel", &TQlnTable::AfterCancel, [](TQlnTable& t) { t.Edit(); }, [](TQlnTable& t) { t.Cancel(); },
       false},
      {"AfterDelete", &TQlnTable::AfterDelete, none, [](TQlnTable& t) { t.Delete(); }, false},
  };
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::FreeDatabase, TAct::Raise};
  Fresh();
  const QlnEngineCalls::TScopedEngineCalls recording(RecordingFrees());
  for (const TEvent& e : events) {
    for (const TAct act : acts) {
      SCOPED_TRACE(std::string(e.name) + ": " + ActName(act));
      ForgetFrees();
      TRun run;
      MakeTarget(run, act);
      run.table->Open();
      e.prepare(*run.table);
      run.table->*e.event = [&](data::TDataSet&) {
        bool stop = false;
        run.Handle(stop);
      };
      const std::string raised = Raised([&] { e.call(*run.table); });
      ASSERT_TRUE(run.acted);
      EXPECT_EQ(raised, act == TAct::Raise ? "handler failed" : "");
      bool tableLeft = true;
      switch (act) {
        case TAct::CloseTable:
          if (e.closeRefused) {
            EXPECT_EQ(run.refusal.find("Target: Quillon data set Target is busy"), 0u) << run.refusal;
            EXPECT_TRUE(run.table->Active());
          } else {
            EXPECT_EQ(run.refusal, "");
            EXPECT_FALSE(run.table->Active());
          }
          break;
        case TAct::CloseDatabase:
          if (e.closeRefused) {
            ExpectCloseRefused(run);
          } else {
            EXPECT_EQ(run.refusal, "");
            EXPECT_FALSE(db_->Connected());
            EXPECT_FALSE(run.table->Active());
            db_->Open();
          }
          break;
        case TAct::FreeTable:
          EXPECT_EQ(run.tablesLeftInHandler, 1);
          EXPECT_EQ(run.owner.ComponentCount(), 0);
          EXPECT_TRUE(run.HandleFreed());
          tableLeft = false;
          break;
        case TAct::FreeDatabase:
          EXPECT_TRUE(run.HandleFreed());
          ExpectDatabaseFreed(run);
          break;
        default:
          EXPECT_TRUE(run.table->Active());
          EXPECT_EQ(run.table->State(), data::TDataSetState::dsBrowse);
          break;
      }
      if (tableLeft) {
        if (run.table->Active()) run.table->Cancel();
        run.table->*e.event = nullptr;
        delete run.table;
      }
    }
  }
}

// OnResolveLink while a link field is assigned: closing the table or its
// database is refused; a table freed there stays whole for the rest of the
// assignment and goes at the end of the next operation; a raised
// exception comes out of the assignment.
TEST_P(HandlerCloses, ResolveLinkHandlers) {
  Create("customers.dat", {CField("Id", QLN_FT_AUTOINC, 1, "Name"), CField("Name", QLN_FT_STRING, 20)});
  Create("orders.dat", {CField("Id", QLN_FT_AUTOINC, 1, "Number"), CField("Number", QLN_FT_INTEGER, 0),
                        CField("Customer", QLN_FT_LINK, 4, "customers")});
  {
    auto customers = Table("customers.dat");
    customers->Open();
    customers->Append();
    customers->FieldByName("Name")->SetAsString("Smith");
    customers->Post();
    auto orders = Table("orders.dat");
    orders->Open();
    orders->Append();
    orders->FieldByName("Number")->SetAsInteger(1);
    orders->Post();
  }
  const QlnEngineCalls::TScopedEngineCalls recording(RecordingFrees());
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::FreeDatabase, TAct::Raise};
  for (const TAct act : acts) {
    SCOPED_TRACE(ActName(act));
    ForgetFrees();
    TRun run;
    MakeTarget(run, act, "orders.dat");
    run.table->Open();
    run.table->OnResolveLink = [&](data::TComponent*, int32_t, const std::string&, int32_t& recordId, bool& cancel) {
      bool stop = false;
      run.Handle(stop);
      recordId = 1;
      cancel = false;
    };
    run.table->Edit();
    const std::string raised = Raised([&] { run.table->FieldByName("Customer")->SetAsString("Smit"); });
    ASSERT_TRUE(run.acted);
    EXPECT_EQ(raised, act == TAct::Raise ? "handler failed" : "");
    switch (act) {
      case TAct::CloseTable:
      case TAct::CloseDatabase:
        ExpectCloseRefused(run);
        run.table->Post();
        EXPECT_EQ(run.table->FieldByName("Customer")->AsString(), "Smith");
        break;
      case TAct::FreeTable: {
        EXPECT_EQ(run.tablesLeftInHandler, 1);
        EXPECT_FALSE(run.HandleFreed());
        auto other = Table("customers.dat");
        other->Open();
        other->First();
        EXPECT_EQ(run.owner.ComponentCount(), 0);
        EXPECT_TRUE(run.HandleFreed());
        break;
      }
      case TAct::FreeDatabase: {
        // The database goes once the table no longer works through it.
        run.table->Cancel();
        ExpectDatabaseFreed(run);
        break;
      }
      default:
        EXPECT_TRUE(run.table->Active());
        run.table->Cancel();
        break;
    }
    if (act != TAct::FreeTable) delete run.table;
  }
}

// OnPassword while a query runs its statement (ExecSQL) and while a table
// opens: closing is refused; the query, the table or the database freed
// there goes when the call returns; a raised exception comes out of the
// call.
TEST_P(HandlerCloses, PasswordHandlersThatFreeOrRaise) {
  ASSERT_EQ(dbtest::CreateTable(*db_, "secret.dat", {CField("Id", QLN_FT_INTEGER, 0)}, "SECRET"), 0);
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::FreeDatabase, TAct::Raise};
  for (const bool query : {false, true}) {
    for (const TAct act : acts) {
      SCOPED_TRACE(std::string(query ? "ExecSQL: " : "open: ") + ActName(act));
      // A session of its own, which asks for the password again.
      db_.reset();
      Reconnect();
      TRun run;
      run.act = act;
      run.db = &db_;
      QlnDataSet::TQlnQuery* statement = nullptr;
      if (query) {
        // The query stands in for the table: "close the table" closes it,
        // "free the table" frees it.
        statement = new QlnDataSet::TQlnQuery(&run.owner);
        statement->SetName("Target");
        statement->SetDatabaseName("Main");
        statement->SQL().SetText("INSERT INTO secret (Id) VALUES (1)");
      } else {
        MakeTarget(run, act, "secret.dat");
      }
      db_->OnPassword = [&](data::TComponent*, const std::string&, std::string& password, int32_t&, bool& retry) {
        password = "secret";
        retry = true;
        bool stop = false;
        if (act == TAct::CloseTable && query) {
          run.acted = true;
          try {
            statement->Close();
          } catch (const rtl::Exception& e) {
            run.refusal = e.Message();
          }
          return;
        }
        if (act == TAct::FreeTable && query) {
          run.acted = true;
          delete statement;
          run.tablesLeftInHandler = run.owner.ComponentCount();
          return;
        }
        run.Handle(stop);
      };
      const std::string raised = Raised([&] {
        if (query) statement->ExecSQL();
        else run.table->Open();
      });
      if (db_ != nullptr) db_->OnPassword = nullptr;
      ASSERT_TRUE(run.acted);
      EXPECT_EQ(raised, act == TAct::Raise ? "handler failed" : "");
      if (act == TAct::CloseTable) {
        // A query that runs a statement is not open: nothing to refuse.
        if (!query) EXPECT_EQ(run.refusal.find("Target: Quillon data set Target is busy"), 0u) << run.refusal;
        else EXPECT_EQ(run.refusal, "");
      } else if (act == TAct::CloseDatabase) {
        EXPECT_NE(run.refusal.find(" is busy: it cannot be closed"), std::string::npos) << run.refusal;
        EXPECT_TRUE(db_->Connected());
      } else if (act == TAct::FreeTable) {
        EXPECT_EQ(run.tablesLeftInHandler, 1);
        EXPECT_EQ(run.owner.ComponentCount(), 0);
      } else if (act == TAct::FreeDatabase) {
        EXPECT_EQ(QlnDataSet::FindQlnDatabase("Main"), nullptr);
        Reconnect();
      }
      if (act != TAct::FreeTable) {
        delete run.table;
        delete statement;
      }
    }
  }
}

// OnProgress while a full-text index is built or refreshed: closing is
// refused and the build ends whole; the table or the database freed there
// goes when the call returns; a raised exception ends the call.
TEST_P(HandlerCloses, FullTextProgressHandlers) {
  Create("docs.dat", {CField("Nr", QLN_FT_AUTOINC, 1, "Nr"), CField("Title", QLN_FT_STRING, 60)});
  {
    auto docs = Table("docs.dat");
    docs->Open();
    for (const char* title : {"alpha beta", "gamma", "alpha gamma"}) {
      docs->Append();
      docs->FieldByName("Title")->SetAsString(title);
      docs->Post();
    }
  }
  const std::pair<const char*, std::function<void(TQlnTable&)>> builds[] = {
      {"build", [](TQlnTable& table) { table.AddFulltextIndex("Title", "Words", "", 0); }},
      {"refresh", [](TQlnTable& table) { table.UpdateFulltextIndex("Words"); }},
  };
  const TAct acts[] = {TAct::CloseTable, TAct::FreeTable, TAct::CloseDatabase, TAct::FreeDatabase, TAct::Raise};
  for (const auto& [build, run] : builds) {
    for (const TAct act : acts) {
      SCOPED_TRACE(std::string(build) + ": " + ActName(act));
      {
        // Each case starts without the index, the refresh with it built.
        auto docs = Table("docs.dat");
        docs->Open();
        if (docs->FieldDefsQln().Find("Words") != nullptr) docs->DeleteFulltextIndex("Words");
        if (std::string(build) == "refresh") docs->AddFulltextIndex("Title", "Words", "", 0);
      }
      TRun target;
      MakeTarget(target, act, "docs.dat");
      target.table->Open();
      target.table->OnProgress = target.Progress();
      const std::string raised = Raised([&] { run(*target.table); });
      ASSERT_TRUE(target.acted) << raised;
      EXPECT_EQ(raised, act == TAct::Raise ? "handler failed" : "");
      switch (act) {
        case TAct::CloseTable:
        case TAct::CloseDatabase:
          ExpectCloseRefused(target);
          break;
        case TAct::FreeTable:
          EXPECT_EQ(target.tablesLeftInHandler, 1);
          EXPECT_EQ(target.owner.ComponentCount(), 0);
          break;
        case TAct::FreeDatabase:
          ExpectDatabaseFreed(target);
          break;
        default:
          EXPECT_TRUE(target.table->Active());
          break;
      }
      if (act != TAct::FreeTable) delete target.table;
      // Built (or left as it was by the raise), and readable.
      auto docs = Table("docs.dat");
      docs->Open();
      EXPECT_EQ(docs->RecordCount(), 3);
      const bool indexed = docs->FieldDefsQln().Find("Words") != nullptr;
      EXPECT_EQ(indexed, act != TAct::Raise || std::string(build) == "refresh");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandlerCloses, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         dstest::KindName);

}  // namespace
