// The dataset components against Qt's SQL module over SQLite, the same
// rows on both sides: tables of 10k and 100k records (1M as well with
// QLN_BENCH_1M=1 in the environment) of an integer id, a 30-character
// text, a double and a date, with indexes on id and text, in a directory
// database opened shared (through the lock files, the engine's normal mode)
// or exclusive, and in an SQLite file (Debian's libqt6sql6-sqlite: WAL,
// synchronous off; in the exclusive runs locking_mode=EXCLUSIVE as well).
// One memory budget on both sides: the engine's caches are at their
// defaults (a record cache of up to 32 MiB per table, and for the indexes
// of a table 32 MiB per index, shared among them; 256 MiB for the
// process), and the Qt connection's SQLite page cache (cache_size) is
// given what those come to for the benchmark's tables and indexes
// (qlnbench::EngineCacheBytes: 96 MiB for the table with its two indexes,
// and for the master table with the indexed detail table). Durability
// alike: SQLite with synchronous off leaves its commits to the operating
// system; our tables run with the fast flush mode (no sync either), and
// every timed change ends with the table component closed, which writes
// what the engine still keeps (index pages, the header) before the timer
// stops. Our side is the table component (TQlnTable) itself; texts are
// read and written as UTF-16 on both sides (AsWideString / QString).
//
// - ForwardScan: First/Next through every record reading three fields by
//   FieldByName (peer: a forward-only query, its values by name); shared,
//   exclusive, and shared with the table's read lock held around the scan;
// - BackwardScan: Last/Prior (peer: a scrollable query stepping back), in
//   the same three modes;
// - Append: 100k records with Append/Post under the table's total lock
//   (peer: a prepared INSERT per row in one transaction);
// - Edit: 10,000 records found by key (FindKey on the id index) and changed
//   with Edit/Post under the total lock (peer: a prepared UPDATE by id per
//   row in one transaction); each round starts with empty caches on both
//   sides: our table opened again, the peer's connection too;
// - Locate: Locate on the indexed text 10,000 times and on the double (no
//   index) 100 times (peer: a prepared SELECT ... WHERE with a bound
//   value);
// - Filter: a filter that selects 10% of the records (on the double),
//   applied and scanned (peer: SELECT ... WHERE stepped);
// - FindKey: key search on the id index 10,000 times (peer: a prepared
//   SELECT by id);
// - MasterDetail: scrolling through every master of a master table, the
//   detail (of 10k, 100k or 1M records, about 10 or about 1,000 per master,
//   its index on the master's id) rebuilt for each and read (peer: a
//   prepared SELECT per master); MasterDetail2 the same linked by two
//   fields, the detail's index on both (peer: the same two-field WHERE
//   over an index of both columns);
// - QueryParam: the query component with one parameter, executed 1,000
//   times with a new value and its row read (peer: a prepared QSqlQuery
//   re-executed with a bound value), its result live (the query's default)
//   or read-only like the peer's; beside them the floor of that work, the
//   same executions through the engine interface alone (a statement
//   prepared once, per value the parameter set, the statement executed,
//   the row's fields read from its record and the result freed: counters
//   engine_ms and ratio_engine, ours / floor);
// - BatchMoveTable: the batch move of every record through a query with a
//   condition into a new table (peers: a Qt loop selecting and inserting
//   through a prepared INSERT in one transaction, counters qtloop_ms and
//   ratio_qtloop; SQLite's INSERT INTO ... SELECT, insertselect_ms and
//   ratio_insertselect);
// - BatchMoveCsv: the same rows into a delimited file (peers: the sqlite3
//   shell's CSV export run as a process, shell_ms and ratio_shell, with
//   its start-up alone as shell_start_ms; the file written in-process
//   through SQLite's library, sqlitelib_ms and ratio_sqlitelib);
// - BatchImportCsv: a delimited file of the rows imported into an empty
//   table with the batch move (peer: the sqlite3 shell's .import in one
//   transaction, run as a process; shell_start_ms as above).
// The sides take turns (bench/PeerRatio.h). Every side's result (the
// fields read, in order; the table's content after a change) is checked
// against the peer's; a difference stops the benchmark with an error.
// Counters: ours_ms, qtsql_ms (medians of the rounds, with _min_ms and
// _max_ms), ratio_qtsql (ours / peer: below 1 we are faster, with the
// lowest and highest ratio of a round) and load (the machine's one-minute
// load average).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
#include "platform/data/DbValues.h"
#include "sql/quillon.h"

namespace {

constexpr int Rounds = 3;
constexpr int Appends = 100000;
constexpr int Searches = 10000;
constexpr int UnindexedSearches = 100;
constexpr int Queries = 1000;

// The table sizes: 10k and 100k records, and 1M with QLN_BENCH_1M set (a
// run of every benchmark at 1M takes many minutes).
std::vector<int64_t> Sizes() {
  const char* big = std::getenv("QLN_BENCH_1M");
  if (big != nullptr && *big != 0 && std::strcmp(big, "0") != 0) return {10000, 100000, 1000000};
  return {10000, 100000};
}

std::string Text(int64_t id) {
  std::string text = "text " + std::to_string(id * 7919 % 1000003);
  text.resize(30, '.');
  return text;
}
std::u16string WideText(int64_t id) {
  const std::string text = Text(id);
  return {text.begin(), text.end()};
}
rtl::TDateTime Day(int64_t id) { return rtl::EncodeDate(2000, 1, 1) + static_cast<double>(id % 5000); }

// A text of the peer as the UTF-16 it holds.
std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

// Folds a row into an order-sensitive checksum; a text by its code units
// (the same for the ASCII texts here whether bytes or UTF-16).
template <class Char>
uint64_t FoldUnits(uint64_t sum, int64_t id, std::basic_string_view<Char> text, double value) {
  sum = sum * 1000003 + static_cast<uint64_t>(id);
  for (Char c : text) sum = sum * 31 + static_cast<uint16_t>(c);
  return sum * 17 + static_cast<uint64_t>(value * 4);
}
uint64_t Fold(uint64_t sum, int64_t id, std::u16string_view text, double value) {
  return FoldUnits(sum, id, text, value);
}
uint64_t Fold(uint64_t sum, int64_t id, std::string_view text, double value) { return FoldUnits(sum, id, text, value); }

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

// Our database and the peer's SQLite file, both empty. peerExclusive: the
// Qt connection keeps the file locked (locking_mode=EXCLUSIVE); without it
// other processes (the sqlite3 shell) can open the file too. The Qt
// connection's page cache holds cacheBytes, what our caches may hold for
// the benchmark's tables (qlnbench::EngineCacheBytes).
struct Databases {
  qlnbench::ScratchDir dir;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db;
  QSqlDatabase peer;
  QString connection;
  bool ok = true;
  bool peerLocksExclusive = false;
  uint64_t peerCacheBytes = 0;

  Databases(const std::string& name, bool exclusive, bool peerExclusive, uint64_t cacheBytes) {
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
    peerLocksExclusive = peerExclusive;
    peerCacheBytes = cacheBytes;
    OpenPeer();
  }
  // Opens the peer's connection with its settings; a connection opened
  // again starts with an empty page cache, as our table opened again does.
  void OpenPeer() {
    ok = peer.open() && ok;
    for (const std::string& sql :
         {std::string("PRAGMA journal_mode=WAL"), std::string("PRAGMA synchronous=OFF"), qlnbench::SqliteCacheSize(peerCacheBytes)})
      ok = ok && QSqlQuery(peer).exec(QString::fromStdString(sql));
    if (peerLocksExclusive) ok = ok && QSqlQuery(peer).exec("PRAGMA locking_mode=EXCLUSIVE");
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

// Both sides of one size and one sharing mode: our table component on the
// table (no index set), the peer's table t.
struct Sides : Databases {
  std::unique_ptr<QlnDataSet::TQlnTable> ours;

  Sides(int64_t rows, bool exclusive, bool peerExclusive = true)
      : Databases("Bench" + std::to_string(rows), exclusive, exclusive && peerExclusive, qlnbench::EngineCacheBytes(1, 2)) {
    ok = ok && CreateTable("bench.dat", {{"Id", QLN_FT_INTEGER, 0}, {"Txt", QLN_FT_STRING, 30},
                                         {"Val", QLN_FT_FLOAT, 15 * 16 + 2}, {"Day", QLN_FT_DATE, 0}});
    QSqlQuery q(peer);
    for (const char* sql : {"CREATE TABLE t (id INTEGER, txt TEXT, val REAL, day REAL)", "CREATE INDEX t_id ON t(id)",
                            "CREATE INDEX t_txt ON t(txt)"})
      ok = ok && q.exec(sql);
    if (!ok) return;
    ours = OpenTable("bench.dat");
    ok = CreateIndexes(*ours, {{"byid", "Id"}, {"bytxt", "Txt"}});
    if (ok) Fill(rows);
  }
  ~Sides() { ours.reset(); }

  void Fill(int64_t rows) {
    ours->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    AppendOurs(1, rows);
    ours->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    QSqlQuery q(peer);
    peer.transaction();
    InsertPeer(q, 1, rows);
    ok = peer.commit() && ok;
  }
  void AppendOurs(int64_t from, int64_t count) {
    data::TField* id = ours->FieldByName("Id");
    data::TField* text = ours->FieldByName("Txt");
    data::TField* value = ours->FieldByName("Val");
    data::TField* day = ours->FieldByName("Day");
    for (int64_t i = from; i < from + count; ++i) {
      ours->Append();
      id->SetAsInteger(static_cast<int32_t>(i));
      text->SetAsWideString(WideText(i));
      value->SetAsFloat(static_cast<double>(i) / 4);
      day->SetAsDateTime(Day(i));
      ours->Post();
    }
  }
  void InsertPeer(QSqlQuery& q, int64_t from, int64_t count) {
    q.prepare("INSERT INTO t (id, txt, val, day) VALUES (?, ?, ?, ?)");
    for (int64_t id = from; id < from + count; ++id) {
      q.bindValue(0, static_cast<qlonglong>(id));
      q.bindValue(1, QString::fromStdU16String(WideText(id)));
      q.bindValue(2, static_cast<double>(id) / 4);
      q.bindValue(3, Day(id));
      ok = q.exec() && ok;
    }
  }
  // Reads every record, its fields by name, as a user's loop does.
  uint64_t ScanOurs(bool forward) {
    uint64_t sum = 0;
    QlnDataSet::TQlnTable& t = *ours;
    const auto fold = [&] {
      sum = Fold(sum, t.FieldByName("Id")->AsInteger(), t.FieldByName("Txt")->AsWideString(),
                 t.FieldByName("Val")->AsFloat());
    };
    if (forward) {
      for (t.First(); !t.Eof(); t.Next()) fold();
    } else {
      for (t.Last(); !t.Bof(); t.Prior()) fold();
    }
    return sum;
  }
  uint64_t ScanPeer(bool forward) {
    uint64_t sum = 0;
    QSqlQuery q(peer);
    q.setForwardOnly(forward);
    q.exec("SELECT id, txt, val FROM t ORDER BY rowid");
    const auto fold = [&] {
      sum = Fold(sum, q.value(QStringLiteral("id")).toLongLong(), Units(q.value(QStringLiteral("txt")).toString()),
                 q.value(QStringLiteral("val")).toDouble());
    };
    if (forward) {
      while (q.next()) fold();
    } else if (q.last()) {
      do fold();
      while (q.previous());
    }
    return sum;
  }
  // Whether both tables hold the same records in the same order.
  bool Same() { return ours->Active() && ScanOurs(true) == ScanPeer(true); }
};

// Sharing modes of the directory database.
constexpr int Shared = 0;
constexpr int Exclusive = 1;
constexpr int SharedReadLocked = 2;

void Scan(benchmark::State& state, bool forward) {
  const int mode = static_cast<int>(state.range(1));
  Sides sides(state.range(0), mode == Exclusive);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  const uint64_t expected = sides.ScanPeer(forward);
  if (sides.ScanOurs(forward) != expected) return state.SkipWithError("the scans differ");
  bool same = true;
  QlnDataSet::TQlnTable& table = *sides.ours;
  auto ours = [&] {
    if (mode == SharedReadLocked) table.LockTable(QlnDataSet::TQlnLockType::tltWriteLock);
    same = sides.ScanOurs(forward) == expected && same;
    if (mode == SharedReadLocked) table.UnlockTable(QlnDataSet::TQlnLockType::tltWriteLock);
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", nullptr, ours, nullptr},
                            {"qtsql", nullptr, [&] { same = sides.ScanPeer(forward) == expected && same; }, nullptr}});
  if (!same) state.SkipWithError("a timed scan read other records");
}

void BM_ForwardScan(benchmark::State& state) { Scan(state, true); }
void BM_BackwardScan(benchmark::State& state) { Scan(state, false); }

// Each round appends the next 100k ids on both sides: ours under the total
// lock, the table closed inside the time; the peer in one transaction.
void BM_Append(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  int64_t ourNext = rows + 1, peerNext = rows + 1;
  auto ours = [&] {
    sides.ours->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    sides.AppendOurs(ourNext, Appends);
    sides.ours->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    sides.ours->Close();
    ourNext += Appends;
  };
  auto peer = [&] {
    QSqlQuery q(sides.peer);
    sides.peer.transaction();
    sides.InsertPeer(q, peerNext, Appends);
    sides.ok = sides.peer.commit() && sides.ok;
    peerNext += Appends;
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", [&] { sides.ours->Open(); }, ours, nullptr}, {"qtsql", nullptr, peer, nullptr}});
  sides.ours->Open();
  if (!sides.ok || !sides.Same()) state.SkipWithError("the tables differ");
}

// The i-th key of a search: ids spread over the whole table.
int64_t KeyId(int64_t i, int64_t rows) { return i * 104729 % rows + 1; }

// Runs both sides, each answering the checksum of what it read, and checks
// that every round's results agree and that our side read every record it
// should have (complete, asked after each of its rounds).
void CompareResults(benchmark::State& state, const std::function<uint64_t()>& ours,
                    const std::function<uint64_t()>& peer, const std::function<bool()>& complete,
                    const std::function<void()>& finishOurs = nullptr) {
  std::vector<uint64_t> oursSums, peerSums;
  bool allFound = true;
  auto finish = [&] {
    allFound = complete() && allFound;
    if (finishOurs) finishOurs();
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", nullptr, [&] { oursSums.push_back(ours()); }, finish},
                            {"qtsql", nullptr, [&] { peerSums.push_back(peer()); }, nullptr}});
  if (oursSums.empty() || oursSums != peerSums) state.SkipWithError("the results differ");
  else if (!allFound) state.SkipWithError("not every record was found");
}

// Folds the first three fields of the dataset's record: Id, Txt, Val.
uint64_t FoldRecord(uint64_t sum, data::TDataSet& dataSet) {
  data::TFields& fields = dataSet.Fields();
  return Fold(sum, fields.Fields(0)->AsInteger(), fields.Fields(1)->AsWideString(), fields.Fields(2)->AsFloat());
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
    sum = q.next() ? Fold(sum, q.value(0).toLongLong(), Units(q.value(1).toString()), q.value(2).toDouble())
                   : Fold(sum, -1, "", 0);
  }
  return sum;
}

// The peer of the searches by id: a prepared SELECT by id, n times.
std::function<uint64_t()> PeerById(QSqlQuery& q, int n, int64_t rows) {
  q.setForwardOnly(true);
  q.prepare("SELECT id, txt, val FROM t WHERE id = ?");
  return [&q, n, rows] {
    return PeerSearches(n, q, [rows](int i) { return QVariant(static_cast<qlonglong>(KeyId(i, rows))); });
  };
}

// 10,000 records found by key and their double raised by 1 each round:
// ours FindKey on the id index and Edit/Post under the total lock, the
// table closed inside the time; the peer a prepared UPDATE by id per row in
// one transaction.
void BM_Edit(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  sides.ours->Close();
  auto table = sides.OpenTable("bench.dat", "byid");
  const int edits = static_cast<int>(std::min<int64_t>(Searches, rows));
  int64_t oursEdited = 0, peerEdited = 0;
  auto ours = [&] {
    oursEdited = 0;
    // The fields are made anew with each opening.
    data::TField* value = table->FieldByName("Val");
    table->LockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    for (int i = 0; i < edits; ++i) {
      if (!table->FindKey({data::VarFromInteger(static_cast<int32_t>(KeyId(i, rows)))})) continue;
      table->Edit();
      value->SetAsFloat(value->AsFloat() + 1);
      table->Post();
      ++oursEdited;
    }
    table->UnlockTable(QlnDataSet::TQlnLockType::tltTotalLock);
    table->Close();
  };
  // Each round the peer's connection is opened again, as our table is:
  // both sides read the rows they edit from the file into their caches
  // inside the time.
  QSqlQuery q;
  auto reopen = [&] {
    q = QSqlQuery();
    sides.peer.close();
    sides.OpenPeer();
    q = QSqlQuery(sides.peer);
    sides.ok = q.prepare("UPDATE t SET val = val + 1 WHERE id = ?") && sides.ok;
  };
  auto peer = [&] {
    peerEdited = 0;
    sides.peer.transaction();
    for (int i = 0; i < edits; ++i) {
      q.bindValue(0, static_cast<qlonglong>(KeyId(i, rows)));
      if (q.exec()) peerEdited += q.numRowsAffected();
    }
    sides.ok = sides.peer.commit() && sides.ok;
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", [&] { table->Open(); }, ours, nullptr}, {"qtsql", reopen, peer, nullptr}});
  table.reset();
  sides.ours->Open();
  if (oursEdited != edits || peerEdited != edits) state.SkipWithError("not every record was found");
  else if (!sides.ok || !sides.Same()) state.SkipWithError("the tables differ");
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
    while (q.next()) sum = Fold(sum, q.value(0).toLongLong(), Units(q.value(1).toString()), q.value(2).toDouble());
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
  const auto peer = PeerById(q, Searches, rows);
  CompareResults(state, ours, peer, [&] { return found == Searches; });
}

// Masters (Id, Name) and details (MasterId, Seq, Txt), perMaster details
// to a master: detail i belongs to master i % masters + 1, so that each
// master's records lie spread over the detail table; the detail is indexed
// on MasterId on both sides. Linked by two fields, the detail holds
// (MasterId, MasterName, Seq, Txt) and is indexed on both link fields; a
// master's Id then names a group of four masters, its Name one of four
// texts, and only the two together name the master.
struct MasterDetailSides : Databases {
  int64_t masters;
  bool twoFields;

  static constexpr int64_t GroupSize = 4;
  // The link values of master m: its Id and Name.
  int64_t MasterId(int64_t m) const { return twoFields ? (m - 1) / GroupSize + 1 : m; }
  std::u16string MasterName(int64_t m) const {
    if (!twoFields) return WideText(m);
    const std::string name = "group member " + std::to_string((m - 1) % GroupSize);
    return {name.begin(), name.end()};
  }

  MasterDetailSides(int64_t details, int64_t perMaster, bool exclusive, bool twoFields)
      : Databases("MasterDetail" + std::string(twoFields ? "2_" : "") + std::to_string(details) + "_" +
                      std::to_string(perMaster),
                  exclusive, exclusive, qlnbench::EngineCacheBytes(2, 1)),
        masters(std::max<int64_t>(1, details / perMaster)),
        twoFields(twoFields) {
    const int64_t Masters = masters;
    ok = ok && CreateTable("masters.dat", {{"Id", QLN_FT_INTEGER, 0}, {"Name", QLN_FT_STRING, 30}});
    if (twoFields) {
      ok = ok && CreateTable("details.dat", {{"MasterId", QLN_FT_INTEGER, 0}, {"MasterName", QLN_FT_STRING, 30},
                                             {"Seq", QLN_FT_INTEGER, 0}, {"Txt", QLN_FT_STRING, 30}});
    } else {
      ok = ok && CreateTable("details.dat", {{"MasterId", QLN_FT_INTEGER, 0}, {"Seq", QLN_FT_INTEGER, 0},
                                             {"Txt", QLN_FT_STRING, 30}});
    }
    QSqlQuery q(peer);
    const std::vector<const char*> schema =
        twoFields ? std::vector<const char*>{"CREATE TABLE m (id INTEGER, name TEXT)",
                                             "CREATE TABLE d (master_id INTEGER, master_name TEXT, seq INTEGER, txt TEXT)",
                                             "CREATE INDEX d_master ON d(master_id, master_name)"}
                  : std::vector<const char*>{"CREATE TABLE m (id INTEGER, name TEXT)",
                                             "CREATE TABLE d (master_id INTEGER, seq INTEGER, txt TEXT)",
                                             "CREATE INDEX d_master ON d(master_id)"};
    for (const char* sql : schema) ok = ok && q.exec(sql);
    if (!ok) return;
    {
      auto master = OpenTable("masters.dat");
      for (int64_t m = 1; m <= Masters; ++m) {
        master->Append();
        master->Fields().Fields(0)->SetAsInteger(static_cast<int32_t>(MasterId(m)));
        master->Fields().Fields(1)->SetAsWideString(MasterName(m));
        master->Post();
      }
      auto detail = OpenTable("details.dat");
      ok = QlnTableLock(detail->TableHandle(), 2, 1) == 0;
      data::TFields& fields = detail->Fields();
      const int next = twoFields ? 2 : 1;
      for (int64_t i = 0; ok && i < details; ++i) {
        const int64_t m = i % Masters + 1;
        detail->Append();
        fields.Fields(0)->SetAsInteger(static_cast<int32_t>(MasterId(m)));
        if (twoFields) fields.Fields(1)->SetAsWideString(MasterName(m));
        fields.Fields(next)->SetAsInteger(static_cast<int32_t>(i));
        fields.Fields(next + 1)->SetAsWideString(WideText(i));
        detail->Post();
      }
      ok = QlnTableUnlock(detail->TableHandle(), 2) == 0 && ok;
      ok = ok && CreateIndexes(*detail, {{"bymaster.ind", twoFields ? "MasterId,MasterName" : "$MasterId"}});
    }
    peer.transaction();
    q.prepare("INSERT INTO m (id, name) VALUES (?, ?)");
    for (int64_t m = 1; m <= Masters; ++m) {
      q.bindValue(0, static_cast<qlonglong>(MasterId(m)));
      q.bindValue(1, QString::fromStdU16String(MasterName(m)));
      ok = ok && q.exec();
    }
    q.prepare(twoFields ? "INSERT INTO d (master_id, master_name, seq, txt) VALUES (?, ?, ?, ?)"
                        : "INSERT INTO d (master_id, seq, txt) VALUES (?, ?, ?)");
    for (int64_t i = 0; i < details; ++i) {
      const int64_t m = i % Masters + 1;
      int place = 0;
      q.bindValue(place++, static_cast<qlonglong>(MasterId(m)));
      if (twoFields) q.bindValue(place++, QString::fromStdU16String(MasterName(m)));
      q.bindValue(place++, static_cast<qlonglong>(i));
      q.bindValue(place, QString::fromStdU16String(WideText(i)));
      ok = ok && q.exec();
    }
    ok = peer.commit() && ok;
  }
};

// Scrolling through every master, the detail's records of each read:
// linked by the master's Id, or by its Id and Name.
void MasterDetail(benchmark::State& state, bool twoFields) {
  const int64_t details = state.range(0);
  MasterDetailSides sides(details, state.range(1), state.range(2) != 0, twoFields);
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
  detail->SetMasterFields(twoFields ? "Id;Name" : "Id");
  detail->SetDetailFields(twoFields ? "MasterId;MasterName" : "MasterId");
  detail->Open();
  data::TField* masterId = master->FieldByName("Id");
  data::TField* masterName = master->FieldByName("Name");
  data::TField* seq = detail->FieldByName("Seq");
  data::TField* text = detail->FieldByName("Txt");
  int64_t seen = 0;
  auto ours = [&] {
    uint64_t sum = 0;
    seen = 0;
    for (master->First(); !master->Eof(); master->Next()) {
      sum = twoFields ? Fold(sum, masterId->AsInteger(), masterName->AsWideString(), 0)
                      : Fold(sum, masterId->AsInteger(), "", 0);
      for (detail->First(); !detail->Eof(); detail->Next(), ++seen) sum = Fold(sum, seq->AsInteger(), text->AsWideString(), 0);
    }
    return sum;
  };
  QSqlQuery masters(sides.peer);
  masters.setForwardOnly(true);
  QSqlQuery q(sides.peer);
  q.setForwardOnly(true);
  q.prepare(twoFields ? "SELECT seq, txt FROM d WHERE master_id = ? AND master_name = ? ORDER BY rowid"
                      : "SELECT seq, txt FROM d WHERE master_id = ? ORDER BY rowid");
  auto peer = [&] {
    uint64_t sum = 0;
    masters.exec(twoFields ? "SELECT id, name FROM m ORDER BY rowid" : "SELECT id FROM m ORDER BY rowid");
    while (masters.next()) {
      sum = twoFields ? Fold(sum, masters.value(0).toLongLong(), Units(masters.value(1).toString()), 0)
                      : Fold(sum, masters.value(0).toLongLong(), "", 0);
      q.bindValue(0, masters.value(0));
      if (twoFields) q.bindValue(1, masters.value(1));
      q.exec();
      while (q.next()) sum = Fold(sum, q.value(0).toLongLong(), Units(q.value(1).toString()), 0);
    }
    return sum;
  };
  CompareResults(state, ours, peer, [&] { return seen == details; });
}
void BM_MasterDetail(benchmark::State& state) { MasterDetail(state, false); }
void BM_MasterDetail2(benchmark::State& state) { MasterDetail(state, true); }

// The query component with one parameter executed 1,000 times, each time
// with a new id, its row read.
// The floor of the parameter query's work: the statement prepared once
// through the engine interface, then per value its parameter set, the
// statement executed (live or not), the first row's Id, Txt and Val read
// from its record, and the result freed; n times with the value key(i).
class EngineLookups {
 public:
  EngineLookups(int16_t session, const std::string& directory, bool live) : live_(live) {
    statement_ = QlnSessCreateStatement(session);
    const std::u16string text = u"SELECT Id, Txt, Val FROM bench WHERE Id = :Id";
    ok_ = statement_ > 0 && QlnStmtSetSQLText(statement_, reinterpret_cast<const uint16_t*>(text.c_str())) == 0 &&
          QlnStmtPrepare(statement_, directory.c_str()) == 0;
  }
  ~EngineLookups() {
    if (statement_ > 0) (void)QlnStmtDelete(statement_);
  }
  bool Ok() const { return ok_; }
  uint64_t Run(int n, const std::function<int64_t(int)>& key, int64_t& found) {
    static const std::u16string name = u"Id";
    uint64_t sum = 0;
    found = 0;
    for (int i = 0; i < n; ++i) {
      const std::string digits = std::to_string(key(i));
      const std::u16string value(digits.begin(), digits.end());
      int16_t table = -1;
      if (QlnStmtClearParams(statement_) == 0 &&
          QlnStmtSetParam(statement_, reinterpret_cast<const uint16_t*>(name.c_str()),
                          reinterpret_cast<const uint16_t*>(value.c_str()), static_cast<int32_t>(value.size() * 2),
                          QLN_FT_INTEGER) == 0)
        table = QlnStmtExecute(statement_, live_ ? 1 : 0);
      if (table <= 0) {
        ok_ = false;
        return sum;
      }
      record_.resize(static_cast<size_t>(std::max(QlnTableGetRecordSize(table), 1)));
      int32_t id = 0;
      double amount = 0;
      char text[64] = {};
      int32_t isNull = 0;
      const bool hit = QlnTableFirst(table) == 1 && QlnTableGetRecord(table, record_.data()) == 0 &&
                       QlnTableGetRecordField(table, record_.data(), 1, QLN_FIELD_INTEGER, &id, sizeof id, &isNull) == 0 &&
                       QlnTableGetRecordField(table, record_.data(), 2, QLN_FIELD_TEXT, text, sizeof text - 1,
                                              &isNull) == 0 &&
                       QlnTableGetRecordField(table, record_.data(), 3, QLN_FIELD_DOUBLE, &amount, sizeof amount,
                                              &isNull) == 0;
      if (hit) ++found;
      sum = hit ? Fold(sum, id, std::string_view(text), amount) : Fold(sum, -1, "", 0);
      ok_ = QlnTableDelete(table) == 0 && ok_;
    }
    return sum;
  }

 private:
  int16_t statement_ = 0;
  bool live_;
  bool ok_ = false;
  std::vector<uint8_t> record_;
};

void BM_QueryParam(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool live = state.range(2) != 0;
  Sides sides(rows, state.range(1) != 0);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnQuery query(nullptr);
  query.SetDatabaseName(sides.db->DatabaseName());
  query.SQL().SetText("SELECT Id, Txt, Val FROM bench WHERE Id = :Id");
  query.SetRequestLive(live);
  data::TParam* param = query.ParamByName("Id");
  int64_t found = 0;
  auto ours = [&] {
    const uint64_t sum = OurSearches(Queries, query, [&](int i) {
      query.Close();
      param->SetAsInteger(static_cast<int32_t>(KeyId(i, rows)));
      query.Open();
      return !query.Eof();
    }, found);
    query.Close();
    return sum;
  };
  QSqlQuery q(sides.peer);
  const auto peer = PeerById(q, Queries, rows);
  EngineLookups engine(sides.db->SessionHandle(), sides.db->Location(), live);
  if (!engine.Ok()) return state.SkipWithError("preparing the engine's statement failed");
  int64_t engineFound = 0;
  std::vector<uint64_t> oursSums, peerSums, engineSums;
  bool allFound = true;
  qlnbench::CompareMedians(
      state, Rounds,
      {{"ours", nullptr, [&] { oursSums.push_back(ours()); }, [&] { allFound = found == Queries && allFound; }},
       {"qtsql", nullptr, [&] { peerSums.push_back(peer()); }, nullptr},
       {"engine", nullptr,
        [&] { engineSums.push_back(engine.Run(Queries, [rows](int i) { return KeyId(i, rows); }, engineFound)); },
        [&] { allFound = engineFound == Queries && allFound; }}});
  if (oursSums.empty() || oursSums != peerSums || engineSums != peerSums || !engine.Ok())
    state.SkipWithError("the results differ");
  else if (!allFound)
    state.SkipWithError("not every record was found");
}

// The batch moves' source: every record of the benchmark's table through
// a query with a condition, in record order on both sides.
constexpr const char* MoveSelect = "SELECT Id, Txt, Val, Day FROM bench WHERE Id > 0";
constexpr const char* PeerMoveSelect = "SELECT id, txt, val, day FROM t WHERE id > 0";

// Folds a row of the moves: Id, Txt, Val and the day as a date serial.
uint64_t FoldMoved(uint64_t sum, int64_t id, const std::string& text, double value, double day) {
  return Fold(sum, id, text, value) * 13 + static_cast<uint64_t>(day);
}

// The fold of every record of a dataset whose fields are Id, Txt, Val and,
// with day, Day; rows counts them.
uint64_t FoldDataSet(data::TDataSet& dataSet, int64_t& rows, bool day = true) {
  data::TFields& fields = dataSet.Fields();
  uint64_t sum = 0;
  rows = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next(), ++rows)
    sum = FoldMoved(sum, fields.Fields(0)->AsInteger(), fields.Fields(1)->AsString(), fields.Fields(2)->AsFloat(),
                    day ? fields.Fields(3)->AsDateTime() : 0);
  return sum;
}

// The same of a table of the peer (id, txt, val and, with day, day).
uint64_t FoldPeerTable(QSqlDatabase& peer, const std::string& table, int64_t& rows, bool day = true) {
  QSqlQuery q(peer);
  q.setForwardOnly(true);
  q.exec(QString::fromStdString("SELECT id, txt, val" + std::string(day ? ", day" : "") + " FROM " + table +
                                " ORDER BY rowid"));
  uint64_t sum = 0;
  rows = 0;
  for (; q.next(); ++rows)
    sum = FoldMoved(sum, q.value(0).toLongLong(), q.value(1).toString().toStdString(), q.value(2).toDouble(),
                    day ? q.value(3).toDouble() : 0);
  return sum;
}

// A count of the moves before their first round, and after rounds that
// counted differently.
constexpr int64_t NoCount = -2;
constexpr int64_t MixedCounts = -1;

// Keeps a round's count of moved records in kept, the same in every round
// (else MixedCounts).
void KeepCount(int64_t& kept, int64_t count) { kept = kept == NoCount || kept == count ? count : MixedCounts; }

// Both sides with the batch moves' source query (the table component on
// our table closed).
struct MoveSides : Sides {
  QlnDataSet::TQlnQuery query{nullptr};

  MoveSides(int64_t rows, bool exclusive, bool peerExclusive) : Sides(rows, exclusive, peerExclusive) {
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
  MoveSides sides(rows, state.range(1) != 0, true);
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
  int64_t oursMoved = NoCount, loopMoved = NoCount, insertMoved = NoCount;
  auto ours = [&] {
    move.Execute();
    KeepCount(oursMoved, move.MovedCount());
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
    int64_t moved = 0;
    while (select.next()) {
      for (int c = 0; c < 4; ++c) insert.bindValue(c, select.value(c));
      if (insert.exec()) ++moved;
    }
    KeepCount(loopMoved, sides.peer.commit() ? moved : MixedCounts);
  };
  auto insertSelect = [&] {
    sides.peer.transaction();
    QSqlQuery q(sides.peer);
    q.exec("CREATE TABLE n2 (id INTEGER, txt TEXT, val REAL, day REAL)");
    q.exec(QString("INSERT INTO n2 (id, txt, val, day) ") + PeerMoveSelect);
    const int64_t moved = q.numRowsAffected();
    KeepCount(insertMoved, sides.peer.commit() ? moved : MixedCounts);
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

// Sets the counter shell_start_ms: the median time of the sqlite3 shell
// started on database running no command; whether it ran cleanly.
bool ReportShellStart(benchmark::State& state, const std::string& database) {
  bool ok = true;
  std::vector<double> starts;
  for (int round = 0; round < Rounds; ++round) {
    auto start = [&] { ok = RunSqliteShell(database, "") && ok; };
    starts.push_back(qlnbench::TimeMs(start));
  }
  state.counters["shell_start_ms"] = qlnbench::MedianOf(starts);
  return ok;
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

// Sets move up between dataSet and the delimited file (commas, double
// quotes, a header line) in direction.
void SetCsvMove(QlnBatchMove::TQlnBatchMove& move, QlnDataSet::TQlnDataSet& dataSet, const std::string& file,
                QlnBatchMove::TBatchMoveDirection direction) {
  move.SetQlnDataSet(&dataSet);
  move.SetFileName(file);
  move.SetFileType(QlnDataSet::TQlnTableFormat::tffSDF);
  move.SetDirection(direction);
  move.SetSeparator(',');
  move.SetQuote('"');
  move.SetColumnNames(true);
}

// Runs a file move with its table side opened and closed again (which
// writes what the engine still keeps), its count kept by KeepCount.
void RunFileMove(QlnBatchMove::TQlnBatchMove& move, QlnDataSet::TQlnDataSet& dataSet, int64_t& moved) {
  dataSet.Open();
  move.Execute();
  KeepCount(moved, move.MovedCount());
  dataSet.Close();
}

// A batch move of every record through a query into a delimited file
// (commas, double quotes, a header line). Peers: the sqlite3 shell's CSV
// export (.mode csv, .headers on, .output) run as a process, its start-up
// included (the counter shell_start_ms: the same process running no
// query), and the same file written in-process through SQLite's library.
void BM_BatchMoveCsv(benchmark::State& state) {
  const int64_t rows = state.range(0);
  // The shell opens the peer's file in a process of its own: the Qt
  // connection must not keep it locked.
  MoveSides sides(rows, state.range(1) != 0, false);
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnQuery& query = sides.query;
  const std::string oursFile = sides.dir.Path() + "/ours.csv";
  const std::string shellFile = sides.dir.Path() + "/shell.csv";
  const std::string libraryFile = sides.dir.Path() + "/library.csv";
  const std::string peerDatabase = sides.dir.Path() + "/peer.sqlite";
  QlnBatchMove::TQlnBatchMove move(nullptr);
  SetCsvMove(move, query, oursFile, QlnBatchMove::TBatchMoveDirection::bmdExport);
  int64_t oursMoved = NoCount, libraryMoved = NoCount;
  bool shellOk = true;
  auto ours = [&] { RunFileMove(move, query, oursMoved); };
  auto shell = [&] {
    shellOk = RunSqliteShell(peerDatabase, ".mode csv\n.headers on\n.output '" + shellFile + "'\n" + PeerMoveSelect +
                                               ";\n.output stdout\n") && shellOk;
  };
  sqlite3* library = qlnbench::OpenUnsyncedSqlite(peerDatabase);
  qlnbench::SqliteExec(library, "PRAGMA journal_mode=WAL; " + qlnbench::SqliteCacheSize(64 * 1024 * 1024));
  auto write = [&] { KeepCount(libraryMoved, SqliteCsv(library, libraryFile)); };
  const auto remove = [](const std::string& path) { return [path] { std::remove(path.c_str()); }; };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", remove(oursFile), ours, nullptr},
                            {"shell", remove(shellFile), shell, nullptr},
                            {"sqlitelib", remove(libraryFile), write, nullptr}});
  sqlite3_close(library);
  shellOk = ReportShellStart(state, peerDatabase) && shellOk;
  int64_t oursRows = 0, shellRows = 0, libraryRows = 0;
  const uint64_t oursSum = FoldCsv(oursFile, oursRows);
  const uint64_t shellSum = FoldCsv(shellFile, shellRows);
  const uint64_t librarySum = FoldCsv(libraryFile, libraryRows);
  if (!shellOk) state.SkipWithError("the sqlite3 shell failed");
  else if (oursMoved != rows || libraryMoved != rows) state.SkipWithError("not every record was written");
  else if (oursRows != rows || shellRows != rows || libraryRows != rows) state.SkipWithError("a file lacks records");
  else if (oursSum != shellSum || oursSum != librarySum) state.SkipWithError("the files differ");
}

// A delimited file of rows records (Id, Txt, Val; commas, a header line)
// imported into an empty table: ours the batch move into a table component
// (emptied before each round; opened and closed inside the time), the peer
// the sqlite3 shell's .import into an emptied table in one transaction, run
// as a process, its start-up included (shell_start_ms as for
// BatchMoveCsv). The shell's file is shared in both modes: its exclusive
// locking mode waits for every other connection to close, and the shell is
// the only one writing while it runs.
void BM_BatchImportCsv(benchmark::State& state) {
  const int64_t rows = state.range(0);
  Databases sides("Import" + std::to_string(rows), state.range(1) != 0, false, qlnbench::EngineCacheBytes(1, 0));
  sides.ok = sides.ok && sides.CreateTable("imp.dat", {{"Id", QLN_FT_INTEGER, 0}, {"Txt", QLN_FT_STRING, 30},
                                                       {"Val", QLN_FT_FLOAT, 15 * 16 + 2}});
  sides.ok = sides.ok && QSqlQuery(sides.peer).exec("CREATE TABLE imp (id INTEGER, txt TEXT, val REAL)");
  const std::string file = sides.dir.Path() + "/import.csv";
  uint64_t expected = 0;
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fputs("Id,Txt,Val\r\n", out);
    for (int64_t id = 1; id <= rows; ++id) {
      std::fprintf(out, "%lld,%s,%.2f\r\n", static_cast<long long>(id), Text(id).c_str(), static_cast<double>(id) / 4);
      expected = FoldMoved(expected, id, Text(id), static_cast<double>(id) / 4, 0);
    }
    sides.ok = std::fclose(out) == 0 && sides.ok;
  } else {
    sides.ok = false;
  }
  if (!sides.ok) return state.SkipWithError("setting up the tables failed");
  QlnDataSet::TQlnTable target(nullptr);
  target.SetDatabaseName(sides.db->DatabaseName());
  target.SetTableName("imp.dat");
  target.SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
  QlnBatchMove::TQlnBatchMove move(nullptr);
  SetCsvMove(move, target, file, QlnBatchMove::TBatchMoveDirection::bmdImport);
  move.SetMode(QlnDataSet::TQlnBatchMode::tbmAppend);
  int64_t oursMoved = NoCount;
  bool shellOk = true;
  auto ours = [&] { RunFileMove(move, target, oursMoved); };
  const std::string peerDatabase = sides.dir.Path() + "/peer.sqlite";
  const std::string commands = "BEGIN;\n.import --csv --skip 1 '" + file + "' imp\nCOMMIT;\n";
  auto shell = [&] { shellOk = RunSqliteShell(peerDatabase, commands) && shellOk; };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", [&] { target.EmptyTable(); }, ours, nullptr},
                            {"shell", [&] { QSqlQuery(sides.peer).exec("DELETE FROM imp"); }, shell, nullptr}});
  shellOk = ReportShellStart(state, peerDatabase) && shellOk;
  int64_t oursRows = 0, shellRows = 0;
  target.Open();
  const uint64_t oursSum = FoldDataSet(target, oursRows, false);
  target.Close();
  const uint64_t shellSum = FoldPeerTable(sides.peer, "imp", shellRows, false);
  if (!shellOk) state.SkipWithError("the sqlite3 shell failed");
  else if (oursMoved != rows || oursRows != rows || shellRows != rows) state.SkipWithError("a table lacks records");
  else if (oursSum != expected || shellSum != expected) state.SkipWithError("the tables differ from the file");
}

// Arguments: rows, mode (0 shared, 1 exclusive, 2 shared with the read lock held).
BENCHMARK(BM_ForwardScan)->ArgsProduct({Sizes(), {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardScan)->ArgsProduct({Sizes(), {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive.
BENCHMARK(BM_Append)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edit)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive, on the indexed text (else on the double).
BENCHMARK(BM_Locate)->ArgsProduct({Sizes(), {0, 1}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive.
BENCHMARK(BM_Filter)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows of the detail, details per master, exclusive.
BENCHMARK(BM_MasterDetail)->ArgsProduct({Sizes(), {10, 1000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterDetail2)->ArgsProduct({Sizes(), {10, 1000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive, a live result (the query's default) or a
// read-only one like the peer's.
BENCHMARK(BM_QueryParam)->ArgsProduct({Sizes(), {0, 1}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveTable)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveCsv)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchImportCsv)->ArgsProduct({Sizes(), {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
