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
// Every side's result (the fields read, in order; the table's content after
// a change) is checked against the peer's; a difference stops the
// benchmark with an error. Counters: ours_ms, qtsql_ms (medians of the
// rounds) and ratio_qtsql (ours / peer: below 1 we are faster).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "QlnDataSet.h"
#include "QlnEngineCalls.h"
#include "ScratchDir.h"
#include "platform/RtlDateTime.h"
#include "platform/WinPaths.h"
#include "platform/vlShared.h"
#include "sql/quillon.h"

namespace {

constexpr int Rounds = 3;
constexpr int Changes = 100000;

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

// Both sides of one size and one sharing mode.
struct Sides {
  qlnbench::ScratchDir dir;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db;
  std::unique_ptr<TableSet> ours;
  QSqlDatabase peer;
  QString connection;
  bool ok = true;

  Sides(int64_t rows, bool exclusive) {
    App();
    db = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db->SetDatabaseName("Bench" + std::to_string(rows) + (exclusive ? "x" : "s"));
    db->SetLocation(dir.Path() + "/ours");
    db->SetFlushMode(QlnDataSet::TQlnFlushMode::tfmFast);
    db->SetExclusive(exclusive);
    db->CreateDatabase();
    db->Open();
    TQlnFieldSpec columns[4] = {};
    const char* names[4] = {"Id", "Txt", "Val", "Day"};
    const uint16_t types[4] = {QLN_FT_INTEGER, QLN_FT_STRING, QLN_FT_FLOAT, QLN_FT_DATE};
    const int32_t sizes[4] = {0, 30, 15 * 16 + 2, 0};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(columns[i].Name, sizeof columns[i].Name, "%s", names[i]);
      columns[i].DataType = types[i];
      columns[i].Size = sizes[i];
    }
    const std::string file = db->Location() + "/bench.dat";
    ok = QlnSessCreateRelation(db->SessionHandle(), file.c_str(), "", "", 0, 3, 4, columns, 0) == 0;
    connection = QString::fromStdString(db->DatabaseName());
    peer = QSqlDatabase::addDatabase("QSQLITE", connection);
    peer.setDatabaseName(QString::fromStdString(dir.Path() + "/peer.sqlite"));
    ok = ok && peer.open();
    QSqlQuery q(peer);
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=OFF", "PRAGMA cache_size=-65536",
                            "CREATE TABLE t (id INTEGER, txt TEXT, val REAL, day REAL)",
                            "CREATE INDEX t_id ON t(id)", "CREATE INDEX t_txt ON t(txt)"})
      ok = ok && q.exec(sql);
    ours = std::make_unique<TableSet>("bench.dat");
    ours->SetDatabaseName(db->DatabaseName());
    ours->Open();
    const int16_t relation = QlnTableGetRltnHdl(ours->TableHandle());
    ok = ok && QlnTableLock(ours->TableHandle(), 2, 1) == 0;
    ok = ok && QlnRltnCreateIndex(relation, "byid", "Id", 0, nullptr) == 0;
    ok = ok && QlnRltnCreateIndex(relation, "bytxt", "Txt", 0, nullptr) == 0;
    ok = ok && QlnTableUnlock(ours->TableHandle(), 2) == 0;
    if (ok) Fill(rows);
  }
  ~Sides() {
    ours.reset();
    db.reset();
    peer.close();
    peer = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
  }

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

// Arguments: rows, mode (0 shared, 1 exclusive, 2 shared with the read lock held).
BENCHMARK(BM_ForwardScan)->ArgsProduct({{100000, 1000000}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardScan)->ArgsProduct({{100000, 1000000}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows before, write lock held around the appends (peer: one
// transaction), exclusive.
BENCHMARK(BM_Append)->ArgsProduct({{100000, 1000000}, {0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: rows, exclusive.
BENCHMARK(BM_Edit)->ArgsProduct({{100000, 1000000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
