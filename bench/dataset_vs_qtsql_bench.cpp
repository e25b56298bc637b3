// The dataset components against Qt's SQL module over SQLite, the same
// rows on both sides: tables of 100k and 1M records of an integer id, a
// 30-character text, a double and a date, with indexes on id and text, in a
// directory database opened shared (through the lock files) or exclusive,
// and in an SQLite file (Debian's libqt6sql6-sqlite: WAL, synchronous off,
// cache_size=-65536). The engine's caches are at their defaults: a record
// cache of 32 MiB per table and a page cache of 32 MiB per index (256 MiB
// for the process). Durability alike: SQLite with synchronous off leaves
// its commits to the operating system; our tables run with the fast flush
// mode (no sync either), and every timed change ends with the dataset
// closed, which writes what the engine still keeps (index pages, the
// header) before the timer stops.
//
// - ForwardScan: Next through every record reading three fields (peer: a
//   forward-only query); shared, exclusive, and shared with the table's
//   read lock held around the scan (which spares the check of the lock
//   file before every move);
// - BackwardScan: Prior from the last record (peer: a scrollable query
//   stepping back), in the same three modes;
// - Append: 100k records with Append/Post onto the table, each its own
//   write access, and with the table's write lock held around them (peer:
//   a prepared INSERT per row, autocommit and inside one transaction);
// - Edit: Edit/Post of 100k records in table order (peer: a prepared
//   UPDATE by id per row).
// - Locate: Locate on the indexed text 10,000 times and on the double
//   (no index) 100 times, with the table component (peer: a prepared
//   SELECT ... WHERE with a bound value);
// - Filter: a filter that selects 10% of the records (on the double),
//   applied and scanned (peer: SELECT ... WHERE stepped);
// - FindKey: key search on the id index 10,000 times (peer: a prepared
//   SELECT by id);
// - MasterDetail: scrolling through 1,000 masters of a table master, the
//   detail (100k or 1M records, its index on the master's id) rebuilt
//   for each and read (peer: a prepared SELECT per master);
// - QueryParam: the query component with one parameter, executed 10,000
//   times with a new value and its row read (peer: a prepared QSqlQuery
//   re-executed);
// - BatchMoveTable: the batch move of every record through a query with a
//   condition into a new table (peers: a Qt loop selecting and inserting
//   through a prepared INSERT in one transaction, counters qtloop_ms and
//   ratio_qtloop; SQLite's INSERT INTO ... SELECT, insertselect_ms and
//   ratio_insertselect);
// - BatchMoveCsv: the same rows into a delimited file (peers: the sqlite3
//   shell's CSV export run as a process, shell_ms and ratio_shell, with
//   its start-up alone as shell_start_ms; the file written in-process
//   through SQLite's library, sqlitelib_ms and ratio_sqlitelib).
// Every side's result (the fields read, in order; the table's content after
// a change) is checked against the peer's; a difference stops the
// benchmark with an error. Counters: ours_ms, qtsql_ms (medians of the
// rounds) and ratio_qtsql (ours / peer: below 1 we are faster).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "QlnBatchMove.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "QlnQuery.h"
#include "ScratchDir.h"
#include "SqlitePeer.h"
#include "platform/RtlDateTime.h"
#include "platform/WinPaths.h"
#include "platform/data/DbValues.h"
#include "platform/vlShared.h"
#include "sql/quillon.h"

namespace {

constexpr int Rounds = 3;
constexpr int Changes = 100000;
constexpr int Searches = 10000;
constexpr int UnindexedSearches = 100;
constexpr int Masters = 1000;

// The dataset over one table of its database.
class TableSet : public QlnDataSet::TQlnDataSet {
 public:
  explicit TableSet(std::string table) : TQlnDataSet(nullptr), table_(std::move(table)) {}
  ~TableSet() override { Close(); }

 protected:
  void CreateHandle() override {
    QlnDataSet::TQlnDatabase& db = Database();
    db.OpenTable(table_, "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmFast);
    const std::string file = vlUtils::IncludeTrailingPathDelimiter(win::ExpandFileName(db.Location())) + table_;
    SetTableHandle(QlnTableCreate(QlnSessFindRltnHdl(db.SessionHandle(), file.c_str())));
  }

 private:
  std::string table_;
};

std::string Text(int64_t id) {
  std::string text = "text " + std::to_string(id * 7919 % 1000003);
  text.resize(30, '.');
  return text;
}
rtl::TDateTime Day(int64_t id) { return rtl::EncodeDate(2000, 1, 1) + static_cast<double>(id % 5000); }

// Folds a row into an order-sensitive checksum.
uint64_t Fold(uint64_t sum, int64_t id, const std::string& text, double value) {
  sum = sum * 1000003 + static_cast<uint64_t>(id);
  for (char c : text) sum = sum * 31 + static_cast<uint8_t>(c);
  return sum * 17 + static_cast<uint64_t>(value * 4);
}

// The engine loaded as the shared library's loader does, and the Qt
// application the SQL module's plugins need.
QCoreApplication& App() {
  static const bool loaded = (EngineLoad::LoadEngine(), true);
  (void)loaded;
  static int argc = 1;
  static char name[] = "dataset_vs_qtsql_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Our database and the peer's SQLite file, both empty.
struct Databases {
  qlnbench::ScratchDir dir;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db;
  QSqlDatabase peer;
  QString connection;
  bool ok = true;

  Databases(const std::string& name, bool exclusive) {
    App();
    db = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db->SetDatabaseName(name + (exclusive ? "x" : "s"));
    db->SetLocation(dir.Path() + "/ours");
    db->SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
    db->SetExclusive(exclusive);
    db->CreateDatabase();
    db->Open();
    connection = QString::fromStdString(db->DatabaseName());
    peer = QSqlDatabase::addDatabase("QSQLITE", connection);
    peer.setDatabaseName(QString::fromStdString(dir.Path() + "/peer.sqlite"));
    ok = peer.open();
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=OFF", "PRAGMA cache_size=-65536"})
      ok = ok && QSqlQuery(peer).exec(sql);
  }
  ~Databases() {
    db.reset();
    peer.close();
    peer = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
  }

  // Makes our table file of the columns (name, type, size).
  bool CreateTable(const std::string& file, const std::vector<std::tuple<const char*, uint16_t, int32_t>>& columns) {
    std::vector<TQlnFieldSpec> specs(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      std::snprintf(specs[i].Name, sizeof specs[i].Name, "%s", std::get<0>(columns[i]));
      specs[i].DataType = std::get<1>(columns[i]);
      specs[i].Size = std::get<2>(columns[i]);
    }
    const std::string path = db->Location() + "/" + file;
    return QlnSessCreateRelation(db->SessionHandle(), path.c_str(), "", "", 0, 3, static_cast<int16_t>(specs.size()),
                                 specs.data(), 0) == 0;
  }
  // Creates the indexes (name, key) of our table open in dataSet.
  bool CreateIndexes(const QlnDataSet::TQlnDataSet& dataSet, const std::vector<std::pair<const char*, const char*>>& indexes) {
    const int16_t relation = QlnTableGetRltnHdl(dataSet.TableHandle());
    bool done = QlnTableLock(dataSet.TableHandle(), 2, 1) == 0;
    for (const auto& [name, key] : indexes) done = done && QlnRltnCreateIndex(relation, name, key, 0, nullptr) == 0;
    return QlnTableUnlock(dataSet.TableHandle(), 2) == 0 && done;
  }
  // A table component on file, opened with the fast flush mode and index.
  std::unique_ptr<QlnDataSet::TQlnTable> OpenTable(const std::string& file, const std::string& index = "") {
    auto table = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
    table->SetDatabaseName(db->DatabaseName());
    table->SetTableName(file);
    table->SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
    table->SetIndexName(index);
    table->Open();
    return table;
  }
};

// Both sides of one size and one sharing mode.
struct Sides : Databases {
  std::unique_ptr<TableSet> ours;

  Sides(int64_t rows, bool exclusive) : Databases("Bench" + std::to_string(rows), exclusive) {
    ok = ok && CreateTable("bench.dat", {{"Id", QLN_FT_INTEGER, 0}, {"Txt", QLN_FT_STRING, 30},
                                         {"Val", QLN_FT_FLOAT, 15 * 16 + 2}, {"Day", QLN_FT_DATE, 0}});
    QSqlQuery q(peer);
    for (const char* sql : {"CREATE TABLE t (id INTEGER, txt TEXT, val REAL, day REAL)", "CREATE INDEX t_id ON t(id)",
                            "CREATE INDEX t_txt ON t(txt)"})
      ok = ok && q.exec(sql);
    if (!ok) return;
    ours = std::make_unique<TableSet>("bench.dat");
    ours->SetDatabaseName(db->DatabaseName());
    ours->Open();
    ok = CreateIndexes(*ours, {{"byid", "Id"}, {"bytxt", "Txt"}});
    if (ok) Fill(rows);
  }
  ~Sides() { ours.reset(); }

  void Fill(int64_t rows) {
    QlnTableLock(ours->TableHandle(), 2, 1);
    AppendOurs(1, rows);
    QlnTableUnlock(ours->TableHandle(), 2);
    QSqlQuery q(peer);
    peer.transaction();
    InsertPeer(q, 1, rows);
    peer.commit();
  }
  void AppendOurs(int64_t from, int64_t count) {
    for (int64_t id = from; id < from + count; ++id) {
      ours->Append();
      ours->Fields().Fields(0)->SetAsInteger(static_cast<int32_t>(id));
      ours->Fields().Fields(1)->SetAsString(Text(id));
      ours->Fields().Fields(2)->SetAsFloat(static_cast<double>(id) / 4);
      ours->Fields().Fields(3)->SetAsDateTime(Day(id));
      ours->Post();
    }
  }
  void InsertPeer(QSqlQuery& q, int64_t from, int64_t count) {
    q.prepare("INSERT INTO t (id, txt, val, day) VALUES (?, ?, ?, ?)");
    for (int64_t id = from; id < from + count; ++id) {
      q.bindValue(0, static_cast<qlonglong>(id));
      q.bindValue(1, QString::fromStdString(Text(id)));
      q.bindValue(2, static_cast<double>(id) / 4);
      q.bindValue(3, Day(id));
      q.exec();
    }
  }
  uint64_t ScanOurs(bool forward) {
    uint64_t sum = 0;
    data::TField* id = ours->Fields().Fields(0);
    data::TField* text = ours->Fields().Fields(1);
    data::TField* value = ours->Fields().Fields(2);
    if (forward) {
      for (ours->First(); !ours->Eof(); ours->Next()) sum = Fold(sum, id->AsInteger(), text->AsString(), value->AsFloat());
    } else {
      for (ours->Last(); !ours->Bof(); ours->Prior()) sum = Fold(sum, id->AsInteger(), text->AsString(), value->AsFloat());
    }
    return sum;
  }
  uint64_t ScanPeer(bool forward) {
    uint64_t sum = 0;
    QSqlQuery q(peer);
    q.setForwardOnly(forward);
    q.exec("SELECT id, txt, val FROM t ORDER BY rowid");
    auto fold = [&] { sum = Fold(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), q.value(2).toDouble()); };
    if (forward) {
      while (q.next()) fold();
    } else if (q.last()) {
      do fold();
      while (q.previous());
    }
    return sum;
  }
};

// Sharing modes of the directory database.
constexpr int Shared = 0;
constexpr int Exclusive = 1;
constexpr int SharedReadLocked = 2;

void Scan(benchmark::State& state, bool forward) {
  const int mode = static_cast<int>(state.range(1));
  Sides sides(state.range(0), mode == Exclusive);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  if (sides.ScanOurs(forward) != sides.ScanPeer(forward)) return state.SkipWithError("the scans differ");
  uint64_t sink = 0;
  const int16_t table = sides.ours->TableHandle();
  auto ours = [&] {
    if (mode == SharedReadLocked && QlnTableLock(table, 1, 1) != 0) return state.SkipWithError("read lock");
    sink += sides.ScanOurs(forward);
    if (mode == SharedReadLocked && QlnTableUnlock(table, 1) != 0) state.SkipWithError("read unlock");
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", nullptr, ours, nullptr},
                            {"qtsql", nullptr, [&] { sink += sides.ScanPeer(forward); }, nullptr}});
  benchmark::DoNotOptimize(sink);
}

void BM_ForwardScan(benchmark::State& state) { Scan(state, true); }
void BM_BackwardScan(benchmark::State& state) { Scan(state, false); }

// Each round appends the next 100k ids on both sides.
void BM_Append(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(2) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  const bool locked = state.range(1) != 0;
  int64_t ourNext = rows + 1, peerNext = rows + 1;
  auto ours = [&] {
    if (locked) QlnTableLock(sides.ours->TableHandle(), 2, 1);
    sides.AppendOurs(ourNext, Changes);
    if (locked) QlnTableUnlock(sides.ours->TableHandle(), 2);
    sides.ours->Close();
    ourNext += Changes;
  };
  auto peer = [&] {
    QSqlQuery q(sides.peer);
    if (locked) sides.peer.transaction();
    sides.InsertPeer(q, peerNext, Changes);
    if (locked) sides.peer.commit();
    peerNext += Changes;
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", [&] { sides.ours->Open(); }, ours, nullptr}, {"qtsql", nullptr, peer, nullptr}});
  sides.ours->Open();
  if (sides.ScanOurs(true) != sides.ScanPeer(true)) state.SkipWithError("the tables differ");
}

// Each round adds 1 to the double of the first 100k records on both sides.
void BM_Edit(benchmark::State& state) {
  Sides sides(state.range(0), state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  auto ours = [&] {
    data::TField* value = sides.ours->Fields().Fields(2);
    sides.ours->First();
    for (int n = 0; n < Changes && !sides.ours->Eof(); ++n, sides.ours->Next()) {
      sides.ours->Edit();
      value->SetAsFloat(value->AsFloat() + 1);
      sides.ours->Post();
    }
    sides.ours->Close();
  };
  auto peer = [&] {
    QSqlQuery q(sides.peer);
    q.prepare("UPDATE t SET val = val + 1 WHERE id = ?");
    for (int64_t id = 1; id <= Changes; ++id) {
      q.bindValue(0, static_cast<qlonglong>(id));
      q.exec();
    }
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", [&] { sides.ours->Open(); }, ours, nullptr}, {"qtsql", nullptr, peer, nullptr}});
  sides.ours->Open();
  if (sides.ScanOurs(true) != sides.ScanPeer(true)) state.SkipWithError("the tables differ");
}

// The i-th key of a search: ids spread over the whole table.
int64_t KeyId(int64_t i, int64_t rows) { return i * 104729 % rows + 1; }

// Runs both sides, each answering the checksum of what it read, and checks
// that the last rounds' results agree and that our side read every record
// it should have (complete).
void CompareResults(benchmark::State& state, const std::function<uint64_t()>& ours,
                    const std::function<uint64_t()>& peer, const std::function<bool()>& complete,
                    const std::function<void()>& finishOurs = nullptr) {
  uint64_t oursSum = 0, peerSum = 1;
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", nullptr, [&] { oursSum = ours(); }, finishOurs},
                            {"qtsql", nullptr, [&] { peerSum = peer(); }, nullptr}});
  if (oursSum != peerSum) state.SkipWithError("the results differ");
  else if (!complete()) state.SkipWithError("not every record was found");
}

// Folds the first three fields of the dataset's record: Id, Txt, Val.
uint64_t FoldRecord(uint64_t sum, data::TDataSet& dataSet) {
  data::TFields& fields = dataSet.Fields();
  return Fold(sum, fields.Fields(0)->AsInteger(), fields.Fields(1)->AsString(), fields.Fields(2)->AsFloat());
}

// Our side of n searches: search(i) answers whether it found a record of
// dataSet, which is then folded; found counts the hits.
uint64_t OurSearches(int n, data::TDataSet& dataSet, const std::function<bool(int)>& search, int64_t& found) {
  uint64_t sum = 0;
  found = 0;
  for (int i = 0; i < n; ++i) {
    const bool hit = search(i);
    if (hit) ++found;
    sum = hit ? FoldRecord(sum, dataSet) : Fold(sum, -1, "", 0);
  }
  return sum;
}

// The peer's side: the prepared query (id, txt, val) executed n times with
// the value key(i) bound, its first row folded.
uint64_t PeerSearches(int n, QSqlQuery& q, const std::function<QVariant(int)>& key) {
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    q.bindValue(0, key(i));
    q.exec();
    sum = q.next() ? Fold(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), q.value(2).toDouble())
                   : Fold(sum, -1, "", 0);
  }
  return sum;
}

// The peer of the searches by id: a prepared SELECT by id, Searches times.
std::function<uint64_t()> PeerById(QSqlQuery& q, int64_t rows) {
  q.setForwardOnly(true);
  q.prepare("SELECT id, txt, val FROM t WHERE id = ?");
  return [&q, rows] {
    return PeerSearches(Searches, q, [rows](int i) { return QVariant(static_cast<qlonglong>(KeyId(i, rows))); });
  };
}

// Locate by the indexed text 10,000 times, or by the double (no index) 100
// times; each found record's fields are read.
void BM_Locate(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool indexed = state.range(2) != 0;
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  auto table = sides.OpenTable("bench.dat");
  const int searches = indexed ? Searches : UnindexedSearches;
  int64_t found = 0;
  auto ours = [&] {
    return OurSearches(searches, *table, [&](int i) {
      const int64_t key = KeyId(i, rows);
      return indexed ? table->Locate("Txt", data::VarFromString(Text(key)), 0)
                     : table->Locate("Val", data::VarFromDouble(static_cast<double>(key) / 4), 0);
    }, found);
  };
  QSqlQuery q(sides.peer);
  q.setForwardOnly(true);
  q.prepare(indexed ? "SELECT id, txt, val FROM t WHERE txt = ?" : "SELECT id, txt, val FROM t WHERE val = ?");
  auto peer = [&] {
    return PeerSearches(searches, q, [&](int i) {
      const int64_t key = KeyId(i, rows);
      return indexed ? QVariant(QString::fromStdString(Text(key))) : QVariant(static_cast<double>(key) / 4);
    });
  };
  CompareResults(state, ours, peer, [&] { return found == searches; });
}

// A filter that selects 10% of the records (Val <= rows / 40: the ids up
// to rows / 10), applied and scanned.
void BM_Filter(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  auto table = sides.OpenTable("bench.dat");
  const int64_t limit = rows / 40;
  int64_t seen = 0;
  auto ours = [&] {
    table->SetFilterText("Val <= " + std::to_string(limit));
    table->SetFiltered(true);
    uint64_t sum = 0;
    seen = 0;
    for (table->First(); !table->Eof(); table->Next(), ++seen) sum = FoldRecord(sum, *table);
    return sum;
  };
  auto unfilter = [&] {
    table->SetFiltered(false);
    table->SetFilterText("");
  };
  auto peer = [&] {
    QSqlQuery q(sides.peer);
    q.setForwardOnly(true);
    q.prepare("SELECT id, txt, val FROM t WHERE val <= ? ORDER BY rowid");
    q.bindValue(0, static_cast<double>(limit));
    q.exec();
    uint64_t sum = 0;
    while (q.next()) sum = Fold(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), q.value(2).toDouble());
    return sum;
  };
  CompareResults(state, ours, peer, [&] { return seen == rows / 10; }, unfilter);
}

// Key search on the id index 10,000 times, each found record read.
void BM_FindKey(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  auto table = sides.OpenTable("bench.dat", "byid");
  int64_t found = 0;
  auto ours = [&] {
    return OurSearches(Searches, *table, [&](int i) {
      return table->FindKey({data::VarFromInteger(static_cast<int32_t>(KeyId(i, rows)))});
    }, found);
  };
  QSqlQuery q(sides.peer);
  const auto peer = PeerById(q, rows);
  CompareResults(state, ours, peer, [&] { return found == Searches; });
}

// 1,000 masters (Id, Name) and details (MasterId, Seq, Txt): detail i
// belongs to master i % 1000 + 1, so that each master's records lie spread
// over the detail table; the detail is indexed on MasterId on both sides.
struct MasterDetailSides : Databases {
  MasterDetailSides(int64_t details, bool exclusive) : Databases("MasterDetail" + std::to_string(details), exclusive) {
    ok = ok && CreateTable("masters.dat", {{"Id", QLN_FT_INTEGER, 0}, {"Name", QLN_FT_STRING, 30}});
    ok = ok && CreateTable("details.dat", {{"MasterId", QLN_FT_INTEGER, 0}, {"Seq", QLN_FT_INTEGER, 0},
                                           {"Txt", QLN_FT_STRING, 30}});
    QSqlQuery q(peer);
    for (const char* sql : {"CREATE TABLE m (id INTEGER, name TEXT)",
                            "CREATE TABLE d (master_id INTEGER, seq INTEGER, txt TEXT)",
                            "CREATE INDEX d_master ON d(master_id)"})
      ok = ok && q.exec(sql);
    if (!ok) return;
    {
      auto masters = OpenTable("masters.dat");
      for (int64_t m = 1; m <= Masters; ++m) {
        masters->Append();
        masters->Fields().Fields(0)->SetAsInteger(static_cast<int32_t>(m));
        masters->Fields().Fields(1)->SetAsString(Text(m));
        masters->Post();
      }
      auto detail = OpenTable("details.dat");
      ok = QlnTableLock(detail->TableHandle(), 2, 1) == 0;
      for (int64_t i = 0; ok && i < details; ++i) {
        detail->Append();
        detail->Fields().Fields(0)->SetAsInteger(static_cast<int32_t>(i % Masters + 1));
        detail->Fields().Fields(1)->SetAsInteger(static_cast<int32_t>(i));
        detail->Fields().Fields(2)->SetAsString(Text(i));
        detail->Post();
      }
      ok = QlnTableUnlock(detail->TableHandle(), 2) == 0 && ok;
      ok = ok && CreateIndexes(*detail, {{"bymaster.ind", "$MasterId"}});
    }
    peer.transaction();
    q.prepare("INSERT INTO m (id, name) VALUES (?, ?)");
    for (int64_t m = 1; m <= Masters; ++m) {
      q.bindValue(0, static_cast<qlonglong>(m));
      q.bindValue(1, QString::fromStdString(Text(m)));
      ok = ok && q.exec();
    }
    q.prepare("INSERT INTO d (master_id, seq, txt) VALUES (?, ?, ?)");
    for (int64_t i = 0; i < details; ++i) {
      q.bindValue(0, static_cast<qlonglong>(i % Masters + 1));
      q.bindValue(1, static_cast<qlonglong>(i));
      q.bindValue(2, QString::fromStdString(Text(i)));
      ok = ok && q.exec();
    }
    ok = peer.commit() && ok;
  }
};

// Scrolling through the 1,000 masters, the detail's records of each read.
void BM_MasterDetail(benchmark::State& state) {
  const int64_t details = state.range(0);
  MasterDetailSides sides(details, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  auto master = sides.OpenTable("masters.dat");
  data::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
  detail->SetDatabaseName(sides.db->DatabaseName());
  detail->SetTableName("details.dat");
  detail->SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
  detail->SetIndexName("bymaster");
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Id");
  detail->SetDetailFields("MasterId");
  detail->Open();
  data::TField* masterId = master->FieldByName("Id");
  data::TField* seq = detail->FieldByName("Seq");
  data::TField* text = detail->FieldByName("Txt");
  int64_t seen = 0;
  auto ours = [&] {
    uint64_t sum = 0;
    seen = 0;
    for (master->First(); !master->Eof(); master->Next()) {
      sum = Fold(sum, masterId->AsInteger(), "", 0);
      for (detail->First(); !detail->Eof(); detail->Next(), ++seen) sum = Fold(sum, seq->AsInteger(), text->AsString(), 0);
    }
    return sum;
  };
  QSqlQuery masters(sides.peer);
  masters.setForwardOnly(true);
  QSqlQuery q(sides.peer);
  q.setForwardOnly(true);
  q.prepare("SELECT seq, txt FROM d WHERE master_id = ? ORDER BY rowid");
  auto peer = [&] {
    uint64_t sum = 0;
    masters.exec("SELECT id FROM m ORDER BY rowid");
    while (masters.next()) {
      sum = Fold(sum, masters.value(0).toLongLong(), "", 0);
      q.bindValue(0, masters.value(0));
      q.exec();
      while (q.next()) sum = Fold(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), 0);
    }
    return sum;
  };
  CompareResults(state, ours, peer, [&] { return seen == details; });
}

// The query component with one parameter executed 10,000 times, each time
// with a new id, its row read.
void BM_QueryParam(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName(sides.db->DatabaseName());
  query.SQL().SetText("SELECT Id, Txt, Val FROM bench WHERE Id = :Id");
  data::TParam* param = query.ParamByName("Id");
  int64_t found = 0;
  auto ours = [&] {
    const uint64_t sum = OurSearches(Searches, query, [&](int i) {
      query.Close();
      param->SetAsInteger(static_cast<int32_t>(KeyId(i, rows)));
      query.Open();
      return !query.Eof();
    }, found);
    query.Close();
    return sum;
  };
  QSqlQuery q(sides.peer);
  const auto peer = PeerById(q, rows);
  CompareResults(state, ours, peer, [&] { return found == Searches; });
}

// The batch moves' source: every record of the benchmark's table through
// a query with a condition, in record order on both sides.
constexpr const char* MoveSelect = "SELECT Id, Txt, Val, Day FROM bench WHERE Id > 0";
constexpr const char* PeerMoveSelect = "SELECT id, txt, val, day FROM t WHERE id > 0";

// Folds a row of the moves: Id, Txt, Val and the day as a date serial.
uint64_t FoldMoved(uint64_t sum, int64_t id, const std::string& text, double value, double day) {
  return Fold(sum, id, text, value) * 13 + static_cast<uint64_t>(day);
}

// The fold of every record of a dataset whose fields are Id, Txt, Val, Day;
// rows counts them.
uint64_t FoldDataSet(data::TDataSet& dataSet, int64_t& rows) {
  data::TFields& fields = dataSet.Fields();
  uint64_t sum = 0;
  rows = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next(), ++rows)
    sum = FoldMoved(sum, fields.Fields(0)->AsInteger(), fields.Fields(1)->AsString(), fields.Fields(2)->AsFloat(),
                    fields.Fields(3)->AsDateTime());
  return sum;
}

// The same of a table of the peer (id, txt, val, day).
uint64_t FoldPeerTable(QSqlDatabase& peer, const std::string& table, int64_t& rows) {
  QSqlQuery q(peer);
  q.setForwardOnly(true);
  q.exec(QString::fromStdString("SELECT id, txt, val, day FROM " + table + " ORDER BY rowid"));
  uint64_t sum = 0;
  rows = 0;
  for (; q.next(); ++rows)
    sum = FoldMoved(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), q.value(2).toDouble(),
                    q.value(3).toDouble());
  return sum;
}

// Both sides with the batch moves' source query (the table component on
// our table closed).
struct MoveSides : Sides {
  QlnDataSet::TQlnQuery query{nullptr};

  MoveSides(int64_t rows, bool exclusive) : Sides(rows, exclusive) {
    if (!ok) return;
    ours->Close();
    query.SetDatabaseName(db->DatabaseName());
    query.SQL().SetText(MoveSelect);
  }
};

// A batch move of every record through a query into a new table (tbmCopy).
// Peers: a Qt loop that selects and inserts each row through a prepared
// INSERT in one transaction, and SQLite's INSERT INTO ... SELECT; both make
// their table inside the time, and each round starts without it.
void BM_BatchMoveTable(benchmark::State& state) {
  const int64_t rows = state.range(0);
  MoveSides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnQuery& query = sides.query;
  QlnDataSet::TQlnTable target(nullptr);
  target.SetDatabaseName(sides.db->DatabaseName());
  target.SetTableName("copy.dat");
  target.SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
  QlnBatchMove::TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(&target);
  move.SetDataSet(&query);
  move.SetMode(QlnDataSet::TQlnBatchMode::tbmCopy);
  int64_t oursMoved = 0, loopMoved = 0, insertMoved = 0;
  auto ours = [&] {
    move.Execute();
    oursMoved = move.MovedCount();
    target.Close();
    query.Close();
  };
  auto dropOurs = [&] {
    if (target.GetExists()) target.DeleteTable();
  };
  const auto drop = [&](const char* table) {
    return [&sides, table] { QSqlQuery(sides.peer).exec(QString("DROP TABLE IF EXISTS ") + table); };
  };
  auto qtLoop = [&] {
    sides.peer.transaction();
    QSqlQuery(sides.peer).exec("CREATE TABLE n1 (id INTEGER, txt TEXT, val REAL, day REAL)");
    QSqlQuery select(sides.peer);
    select.setForwardOnly(true);
    select.exec(PeerMoveSelect);
    QSqlQuery insert(sides.peer);
    insert.prepare("INSERT INTO n1 (id, txt, val, day) VALUES (?, ?, ?, ?)");
    loopMoved = 0;
    while (select.next()) {
      for (int c = 0; c < 4; ++c) insert.bindValue(c, select.value(c));
      if (insert.exec()) ++loopMoved;
    }
    sides.peer.commit();
  };
  auto insertSelect = [&] {
    sides.peer.transaction();
    QSqlQuery q(sides.peer);
    q.exec("CREATE TABLE n2 (id INTEGER, txt TEXT, val REAL, day REAL)");
    q.exec(QString("INSERT INTO n2 (id, txt, val, day) ") + PeerMoveSelect);
    insertMoved = q.numRowsAffected();
    sides.peer.commit();
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", dropOurs, ours, nullptr},
                            {"qtloop", drop("n1"), qtLoop, nullptr},
                            {"insertselect", drop("n2"), insertSelect, nullptr}});
  int64_t oursRows = 0, loopRows = 0, insertRows = 0;
  target.Open();
  const uint64_t oursSum = FoldDataSet(target, oursRows);
  target.Close();
  const uint64_t loopSum = FoldPeerTable(sides.peer, "n1", loopRows);
  const uint64_t insertSum = FoldPeerTable(sides.peer, "n2", insertRows);
  if (oursMoved != rows || loopMoved != rows || insertMoved != rows) state.SkipWithError("not every record was moved");
  else if (oursRows != rows || loopRows != rows || insertRows != rows) state.SkipWithError("a target lacks records");
  else if (oursSum != loopSum || oursSum != insertSum) state.SkipWithError("the targets differ");
}

// The fields of each line of a delimited file (commas, fields in double
// quotes where they hold a comma or a quote, quotes doubled inside), the
// header line left out.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string text;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') fields.back() += c;
      else if (i + 1 < text.size() && text[i + 1] == '"') fields.back() += text[++i];
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      lines.push_back(std::move(fields));
      fields.assign(1, std::string());
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// A day as a date serial: a number (the peer's REAL) or a date "d.m.yyyy".
double DaySerial(const std::string& text) {
  int day = 0, month = 0, year = 0;
  rtl::TDateTime date = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d", &day, &month, &year) == 3 && year > 31 &&
      rtl::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date))
    return date;
  return std::strtod(text.c_str(), nullptr);
}

// The fold of a delimited file of the moves' rows; rows counts them.
uint64_t FoldCsv(const std::string& path, int64_t& rows) {
  uint64_t sum = 0;
  rows = 0;
  for (const auto& f : ReadCsv(path)) {
    if (f.size() != 4) return 0;
    sum = FoldMoved(sum, std::strtoll(f[0].c_str(), nullptr, 10), f[1], std::strtod(f[2].c_str(), nullptr),
                    DaySerial(f[3]));
    ++rows;
  }
  return sum;
}

// The sqlite3 shell run as a process on the peer's file with the journal,
// sync and cache settings of the Qt connection (WAL is kept in the file),
// fed commands on its standard input; whether it ran cleanly.
bool RunSqliteShell(const std::string& database, const std::string& commands) {
  FILE* shell = popen(("sqlite3 -bail '" + database + "' >/dev/null").c_str(), "w");
  if (shell == nullptr) return false;
  const std::string all = "PRAGMA synchronous=OFF;\nPRAGMA cache_size=-65536;\n" + commands + ".quit\n";
  const bool written = std::fwrite(all.data(), 1, all.size(), shell) == all.size();
  return pclose(shell) == 0 && written;
}

// The same rows written in-process through SQLite's library as the shell's
// CSV mode writes them (the text of each value, quoted where it holds a
// comma, a quote or a line break); the number of rows.
int64_t SqliteCsv(sqlite3* db, const std::string& path) {
  sqlite3_stmt* select = qlnbench::SqlitePrepare(db, PeerMoveSelect);
  FILE* out = std::fopen(path.c_str(), "wb");
  int64_t rows = -1;
  if (out != nullptr) {
    const int columns = sqlite3_column_count(select);
    const auto put = [out](const char* text) {
      if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        std::fputs(text, out);
        return;
      }
      std::fputc('"', out);
      for (const char* c = text; *c != 0; ++c) {
        if (*c == '"') std::fputc('"', out);
        std::fputc(*c, out);
      }
      std::fputc('"', out);
    };
    for (int c = 0; c < columns; ++c) {
      if (c > 0) std::fputc(',', out);
      put(sqlite3_column_name(select, c));
    }
    std::fputs("\r\n", out);
    for (rows = 0; sqlite3_step(select) == SQLITE_ROW; ++rows) {
      for (int c = 0; c < columns; ++c) {
        if (c > 0) std::fputc(',', out);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
        put(text != nullptr ? text : "");
      }
      std::fputs("\r\n", out);
    }
    if (std::fclose(out) != 0) rows = -1;
  }
  sqlite3_finalize(select);
  return rows;
}

// A batch move of every record through a query into a delimited file
// (commas, double quotes, a header line). Peers: the sqlite3 shell's CSV
// export (.mode csv, .headers on, .output) run as a process, its start-up
// included (the counter shell_start_ms: the same process running no
// query), and the same file written in-process through SQLite's library.
void BM_BatchMoveCsv(benchmark::State& state) {
  const int64_t rows = state.range(0);
  MoveSides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnQuery& query = sides.query;
  const std::string oursFile = sides.dir.Path() + "/ours.csv";
  const std::string shellFile = sides.dir.Path() + "/shell.csv";
  const std::string libraryFile = sides.dir.Path() + "/library.csv";
  const std::string peerDatabase = sides.dir.Path() + "/peer.sqlite";
  QlnBatchMove::TQlnBatchMove move(nullptr);
  move.SetQlnDataSet(&query);
  move.SetFileName(oursFile);
  move.SetFileType(QlnDataSet::TQlnTableFormat::tffSDF);
  move.SetDirection(QlnBatchMove::TBatchMoveDirection::bmdExport);
  move.SetSeparator(',');
  move.SetQuote('"');
  move.SetColumnNames(true);
  int64_t oursMoved = 0, libraryMoved = 0;
  bool shellOk = true;
  auto ours = [&] {
    query.Open();
    move.Execute();
    oursMoved = move.MovedCount();
    query.Close();
  };
  auto shell = [&] {
    shellOk = RunSqliteShell(peerDatabase, ".mode csv\n.headers on\n.output '" + shellFile + "'\n" + PeerMoveSelect +
                                               ";\n.output stdout\n") && shellOk;
  };
  sqlite3* library = qlnbench::OpenUnsyncedSqlite(peerDatabase);
  qlnbench::SqliteExec(library, "PRAGMA journal_mode=WAL; " + qlnbench::SqliteCacheSize(64 * 1024 * 1024));
  auto write = [&] { libraryMoved = SqliteCsv(library, libraryFile); };
  const auto remove = [](const std::string& path) { return [path] { std::remove(path.c_str()); }; };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", remove(oursFile), ours, nullptr},
                            {"shell", remove(shellFile), shell, nullptr},
                            {"sqlitelib", remove(libraryFile), write, nullptr}});
  sqlite3_close(library);
  std::vector<double> starts;
  for (int round = 0; round < Rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    shellOk = RunSqliteShell(peerDatabase, "") && shellOk;
    starts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["shell_start_ms"] = qlnbench::MedianOf(starts);
  int64_t oursRows = 0, shellRows = 0, libraryRows = 0;
  const uint64_t oursSum = FoldCsv(oursFile, oursRows);
  const uint64_t shellSum = FoldCsv(shellFile, shellRows);
  const uint64_t librarySum = FoldCsv(libraryFile, libraryRows);
  if (!shellOk) state.SkipWithError("the sqlite3 shell failed");
  else if (oursMoved != rows || libraryMoved != rows) state.SkipWithError("not every record was written");
  else if (oursRows != rows || shellRows != rows || libraryRows != rows) state.SkipWithError("a file lacks records");
  else if (oursSum != shellSum || oursSum != librarySum) state.SkipWithError("the files differ");
}

// Arguments: rows, mode (0 shared, 1 exclusive, 2 shared with the read lock held).
BENCHMARK(BM_ForwardScan)->ArgsProduct({{100000, 1000000}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardScan)->ArgsProduct({{100000, 1000000}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows before, write lock held around the appends (peer: one
// transaction), exclusive.
BENCHMARK(BM_Append)->ArgsProduct({{100000, 1000000}, {0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive.
BENCHMARK(BM_Edit)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive, on the indexed text (else on the double).
BENCHMARK(BM_Locate)->ArgsProduct({{100000, 1000000}, {0, 1}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows (of the detail for MasterDetail), exclusive.
BENCHMARK(BM_Filter)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterDetail)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryParam)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveTable)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveCsv)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
