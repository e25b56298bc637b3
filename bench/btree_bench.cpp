// B-tree index files.
//
// The peer comparison: one million random 8-byte keys inserted into a new
// index (one transaction, written out at its end) and then found one by
// one, by our tree, by SQLite and by LMDB, in one run; each side's time is
// the median of its rounds and the ratios are ours / peer.
// - Our tree: 4 KB pages, a 64 MB page cache, unchecked transfers (as under
//   the table's lock), Flush at the end of the insertions.
// - SQLite: a table keyed by the 8-byte integer (WITHOUT ROWID, so the keys
//   live in one B-tree as ours do), one transaction, synchronous off, a
//   64 MB cache, prepared statements; finds are prepared lookups by key, all
//   in one read transaction (as our tree's finds run under one table lock;
//   outside a transaction SQLite takes and drops its lock around each one).
// - LMDB: memory-mapped, no sync, the keys with empty values, one write
//   transaction; finds in one read transaction.
// All three keep their file in the same scratch directory.
//
// The older cases insert, search and delete one million random 12-byte keys
// at the two usual page sizes, with the default cache.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnResult.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"

namespace {

constexpr size_t kKeys = 1000000;
constexpr uint16_t kKeySize = 12;
using Key = std::array<uint8_t, kKeySize>;

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::mt19937_64 random(42);
    std::vector<Key> k(kKeys);
    for (Key& key : k)
      for (auto& b : key) b = static_cast<uint8_t>(random());
    return k;
  }();
  return keys;
}

template <uint16_t Size>
bool MemLess(const void* a, const void* b, void*, bool&) {
  return std::memcmp(a, b, Size) < 0;
}

struct Tree {
  explicit Tree(uint16_t pageSize, uint16_t keySize = kKeySize, QlnBTree::TQlnBTreeLess less = MemLess<kKeySize>)
      : tree(&fs) {
    fs.SetBaseDirectory(dir.Path());
    tree.NewFile("bench.ind", pageSize, std::move(less), user, sizeof user,
                 win::fmOpenReadWrite | win::fmShareDenyNone, keySize);
  }
  ~Tree() { QlnResult::Discard(tree.Close(user, sizeof user, true), "the measured tree is thrown away"); }
  void InsertAll() {
    for (const Key& key : Keys()) tree.InsertKey(key.data());
  }
  qlnbench::ScratchDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  QlnBTree::TQlnBTree tree;
  char user[57] = {};
};

void BM_BTreeInsert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    Tree t(static_cast<uint16_t>(state.range(0)));
    t.InsertAll();
    t.tree.Flush(t.user, sizeof t.user, 0);
    state.counters["pages"] = t.tree.PageCount();
    state.counters["depth"] = t.tree.Depth();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_BTreeFind(benchmark::State& state) {
  Tree t(static_cast<uint16_t>(state.range(0)));
  t.InsertAll();
  t.tree.Flush(t.user, sizeof t.user, 0);
  for (auto _ : state) {
    for (const Key& key : Keys()) {
      Key probe = key;
      benchmark::DoNotOptimize(t.tree.FindKey(probe.data()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_BTreeDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree t(static_cast<uint16_t>(state.range(0)));
    t.InsertAll();
    t.tree.Flush(t.user, sizeof t.user, 0);
    state.ResumeTiming();
    for (const Key& key : Keys()) t.tree.DeleteKey(key.data());
    t.tree.Flush(t.user, sizeof t.user, 0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

// ---------------------------------------------------------------------------
// Against the peers

constexpr int kPeerRounds = 5;
constexpr uint32_t kCacheBytes = 64u << 20;

const std::vector<uint64_t>& PeerKeys() {
  static const std::vector<uint64_t> keys = [] {
    std::mt19937_64 random(4242);
    std::vector<uint64_t> k(kKeys);
    for (uint64_t& key : k) key = random();
    return k;
  }();
  return keys;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "btree_bench: %s failed\n", what);
    std::abort();
  }
}

class OurSide {
 public:
  OurSide() : tree(&fs) { fs.SetBaseDirectory(dir.Path()); }
  void Create() {
    Check(tree.NewFile("peer.ind", 4096, MemLess<8>, user, sizeof user, win::fmOpenReadWrite | win::fmShareDenyNone,
                       8) == 0,
          "NewFile");
    tree.SetCacheSize(kCacheBytes);
  }
  void InsertAll() {
    for (const uint64_t& key : PeerKeys()) Check(tree.InsertKey(&key) == QlnBTree::_success, "InsertKey");
    Check(tree.Flush(user, sizeof user, 0) == 0, "Flush");
  }
  void FindAll() {
    for (const uint64_t& key : PeerKeys()) {
      uint64_t probe = key;
      Check(tree.FindKey(&probe) == QlnBTree::_success && probe == key, "FindKey");
    }
  }
  void Remove() {
    Check(tree.Close(user, sizeof user, true) == 0, "Close");
    std::filesystem::remove(dir.Path() + "/peer.ind");
  }

  qlnbench::ScratchDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  QlnBTree::TQlnBTree tree;
  char user[8] = {};
};

class SqliteSide {
 public:
  explicit SqliteSide(const std::string& dir) : path_(dir + "/peer.sqlite") {}
  void Create() {
    Check(sqlite3_open(path_.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-65536");
    Exec("CREATE TABLE t(k INTEGER PRIMARY KEY) WITHOUT ROWID");
    Check(sqlite3_prepare_v2(db_, "INSERT INTO t(k) VALUES(?)", -1, &insert_, nullptr) == SQLITE_OK, "prepare");
    Check(sqlite3_prepare_v2(db_, "SELECT k FROM t WHERE k = ?", -1, &find_, nullptr) == SQLITE_OK, "prepare");
  }
  void InsertAll() {
    Exec("BEGIN");
    for (const uint64_t& key : PeerKeys()) {
      sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(key));
      Check(sqlite3_step(insert_) == SQLITE_DONE, "insert");
      sqlite3_reset(insert_);
    }
    Exec("COMMIT");
  }
  void FindAll() {
    Exec("BEGIN");
    for (const uint64_t& key : PeerKeys()) {
      sqlite3_bind_int64(find_, 1, static_cast<sqlite3_int64>(key));
      Check(sqlite3_step(find_) == SQLITE_ROW &&
                static_cast<uint64_t>(sqlite3_column_int64(find_, 0)) == key,
            "find");
      sqlite3_reset(find_);
    }
    Exec("COMMIT");
  }
  void Remove() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(find_);
    sqlite3_close(db_);
    db_ = nullptr;
    std::filesystem::remove(path_);
  }

 private:
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
};

class LmdbSide {
 public:
  explicit LmdbSide(const std::string& dir) : path_(dir + "/peer.lmdb") {}
  void Create() {
    Check(mdb_env_create(&env_) == 0, "mdb_env_create");
    Check(mdb_env_set_mapsize(env_, size_t{1} << 30) == 0, "mdb_env_set_mapsize");
    Check(mdb_env_open(env_, path_.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC, 0644) == 0, "mdb_env_open");
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn) == 0, "mdb_txn_begin");
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi_) == 0, "mdb_dbi_open");
    Check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
  }
  void InsertAll() {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn) == 0, "mdb_txn_begin");
    for (const uint64_t& key : PeerKeys()) {
      MDB_val k{8, const_cast<uint64_t*>(&key)};
      MDB_val v{0, nullptr};
      Check(mdb_put(txn, dbi_, &k, &v, MDB_NOOVERWRITE) == 0, "mdb_put");
    }
    Check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
  }
  void FindAll() {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) == 0, "mdb_txn_begin");
    for (const uint64_t& key : PeerKeys()) {
      MDB_val k{8, const_cast<uint64_t*>(&key)};
      MDB_val v;
      Check(mdb_get(txn, dbi_, &k, &v) == 0, "mdb_get");
    }
    mdb_txn_abort(txn);
  }
  void Remove() {
    mdb_env_close(env_);
    env_ = nullptr;
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-lock");
  }

 private:
  std::string path_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

void BM_InsertVsPeers(benchmark::State& state) {
  PeerKeys();
  OurSide ours;
  SqliteSide sqlite(ours.dir.Path());
  LmdbSide lmdb(ours.dir.Path());
  qlnbench::CompareMedians(
      state, kPeerRounds,
      {{"btree", [&] { ours.Create(); }, [&] { ours.InsertAll(); }, [&] { ours.Remove(); }},
       {"sqlite", [&] { sqlite.Create(); }, [&] { sqlite.InsertAll(); }, [&] { sqlite.Remove(); }},
       {"lmdb", [&] { lmdb.Create(); }, [&] { lmdb.InsertAll(); }, [&] { lmdb.Remove(); }}});
}

void BM_FindVsPeers(benchmark::State& state) {
  PeerKeys();
  OurSide ours;
  SqliteSide sqlite(ours.dir.Path());
  LmdbSide lmdb(ours.dir.Path());
  ours.Create();
  ours.InsertAll();
  sqlite.Create();
  sqlite.InsertAll();
  lmdb.Create();
  lmdb.InsertAll();
  qlnbench::CompareMedians(state, kPeerRounds,
                           {{"btree", {}, [&] { ours.FindAll(); }, {}},
                            {"sqlite", {}, [&] { sqlite.FindAll(); }, {}},
                            {"lmdb", {}, [&] { lmdb.FindAll(); }, {}}});
  ours.Remove();
  sqlite.Remove();
  lmdb.Remove();
}

}  // namespace

BENCHMARK(BM_InsertVsPeers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindVsPeers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeInsert)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeFind)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeDelete)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
