// Full-text indexes against SQLite's FTS5, each workload on all sides in
// the same run: (1) building the index over documents stored beforehand
// (ours: CreateFullTextIndex over a memo column; SQLite: an
// external-content FTS5 table over the documents' table, 'rebuild'); (2)
// 10,000 queries, a quarter each of single words, two-word AND, prefixes
// and two-word OR, each answering the matching documents' ids in
// ascending order (ours: MarkRecordsBit, its bits walked in order; SQLite:
// SELECT rowid ... MATCH ... ORDER BY rowid, stepped to the end).
//
// Peers: FTS5 as it comes (it keeps every word's positions) and FTS5 with
// detail=none, which keeps what our index keeps (which documents hold a
// word); the goal is measured against the latter.
//
// Like with like:
// - The same documents (a fixed-seed generator: 100 to 200 words each,
//   drawn by a Zipf distribution (s = 1) from 20,000 words of letters),
//   document n being record n with record ID n on our side and rowid n on
//   SQLite's.
// - Durability inside the timer: each build ends with its index as
//   durable as the other's: SQLite commits it to its write-ahead log with
//   synchronous=OFF; ours writes its tables (records, index pages and
//   headers) to their files before the build returns (checked: no index
//   tree keeps a changed page afterwards). Neither syncs. Queries change
//   nothing.
// - One memory budget: SQLite's page cache is 64 MB per connection; ours
//   caches at most 64 MB of index pages in all (the process-wide limit of
//   the B-tree caches), and both collect the words of a build in about
//   1 MB at a time (FTS5's pending-terms hash; our build's default memory
//   limit for links).
// - Results checked: before the timed rounds every query's ids, in order,
//   are compared between all sides; in each timed round every side folds
//   each query's ids, in order, into a count and a hash, compared per
//   query after the round. A difference throws, which ends the run with a
//   failure. A side that cannot do the work ends that benchmark with its
//   error.
// - Shared and exclusive: argument 1 opens our tables shared through their
//   lock files (each query and the build take their table locks there)
//   against SQLite's normal locking; argument 0 opens them exclusively
//   against SQLite's locking_mode=EXCLUSIVE. Both sides use their
//   write-ahead log or lock files as in normal use.
//
// Reports ours_ms, fts5_ms, fts5_none_ms and ratio_fts5, ratio_fts5_none
// (ours / SQLite: below 1 we are faster), medians of the rounds, per
// document count (10,000 and 100,000) and mode.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnBitArray.h"
#include "sessions/QlnFullTextBuild.h"
#include "sessions/QlnFullTextSearch.h"
#include "sessions/QlnSession.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace {

namespace dt = QlnDataFile;
constexpr int VocabularySize = 20000;
constexpr int QueryCount = 10000;
constexpr int Rounds = 3;
constexpr uint64_t CacheBytes = 64u << 20;

std::string WordOf(int i) {
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "gu",
                                          "ba", "fe", "hi", "jo", "vu", "wa", "ze", "qui", "xo", "yl"};
  std::string w;
  for (int n = i + 1; n > 0; n /= 20) w += syllables[n % 20];
  return w;
}

// Zipf draws over the vocabulary.
class Zipf {
 public:
  explicit Zipf(uint32_t seed) : rng_(seed) {
    double sum = 0;
    for (int i = 1; i <= VocabularySize; ++i) cdf_.push_back(sum += 1.0 / i);
    for (double& c : cdf_) c /= sum;
  }
  int Next() {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }
  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<double> cdf_;
};

std::vector<std::string> Documents(int n) {
  Zipf z(42);
  std::vector<std::string> docs;
  for (int d = 0; d < n; ++d) {
    std::string text;
    const int words = 100 + static_cast<int>(z.Rng()() % 100);
    for (int k = 0; k < words; ++k) text += WordOf(z.Next()) + (k % 12 == 11 ? ".\r\n" : " ");
    docs.push_back(std::move(text));
  }
  return docs;
}

struct TQuery {
  std::string Ours;
  std::string Sqlite;
};

std::vector<TQuery> Queries() {
  Zipf z(7);
  std::vector<TQuery> q;
  for (int i = 0; i < QueryCount; ++i) {
    // Words of middling frequency, as people search for them; a prefix
    // leaves out the last letter of a word of six or more.
    auto word = [&] { return WordOf(100 + z.Next() % 5000); };
    const std::string a = word(), b = word();
    const std::string prefix = a.size() >= 6 ? a.substr(0, a.size() - 1) : a;
    switch (i % 4) {
      case 0: q.push_back({a, a}); break;
      case 1: q.push_back({a + "," + b, a + " AND " + b}); break;
      case 2: q.push_back({prefix + "*", prefix + "*"}); break;
      default: q.push_back({a + "+" + b, a + " OR " + b}); break;
    }
  }
  return q;
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Sides that answer a query differently: the run fails (it is not caught).
struct TMismatch : std::logic_error {
  using std::logic_error::logic_error;
};
void CheckSame(bool same, const std::string& what) {
  if (!same) throw TMismatch(what);
}

// Runs a benchmark body; a side that cannot do the work (a build that
// fails, say) ends the benchmark with its error, the others go on.
template <class Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::runtime_error& e) {
    state.SkipWithError(e.what());
  }
}

// A query's answer folded as it comes: the number of ids and a hash of
// them in their order.
struct TFold {
  int64_t Count = 0;
  uint64_t Hash = 1469598103934665603ull;
  void Add(int64_t id) {
    ++Count;
    Hash = (Hash ^ static_cast<uint64_t>(id)) * 1099511628211ull;
  }
  bool operator==(const TFold&) const = default;
};

// Our side: a directory database with docs (Nr, Body memo, relation column
// Words), Words.rel and the keyword table kw.
class Ours {
 public:
  Ours(const std::string& dir, const std::vector<std::string>& docs, bool shared) {
    EngineLoad::LoadEngine();
    QlnBTree::TQlnBTree::SetProcessCacheLimit(CacheBytes);
    session_.SetLocation(dir);
    Check(session_.Open(1) == 0, "open");
    Make(dir + "/docs.dat", {{"Nr", dt::ctAutoInc, 1, "Nr"}, {"Body", dt::ctMemo, 10, ""}, {"Words", dt::ctRelation, 0, "kw"}},
         "Nr");
    Make(dir + "/Words.rel", {{"L1", dt::ctLink, 4, "docs"}, {"L2", dt::ctLink, 4, "kw"}}, "");
    Make(dir + "/kw.dat", {{"Keyword", dt::ctString, 40, ""}, {"Frequency", dt::ctSmallInt, 2, ""}, {"Id", dt::ctAutoInc, 1, "Keyword"}},
         "Keyword");
    const uint16_t mode = shared ? 0x0F : 0x10F;
    Check(session_.OpenRelation("kw", "", 0, mode, false, true) == 1, "kw");
    Check(session_.OpenRelation("docs", "", 0, mode, true, true) == 2, "docs");
    rel_ = session_.FindRltnIdx("Words.rel");
    QlnRelation::TQlnRelation& r = *session_.GetRelation(2);
    Check(r.LockFile != nullptr && r.LockFile->NetMode == shared, "the tables are not opened as asked");
    Check(r.WaitWrite() == 0, "lock");
    for (const std::string& d : docs) {
      r.DataFile->NewDat();
      Check(r.WriteMemoString(nullptr, 2, d) == 0 && r.SetAutoNum() == 0 && r.AppendRec(false, 0) == 0, "append");
    }
    const int16_t flushed = r.FlushChecked(true);
    Check(r.EndWrite() == 0 && flushed == 0, "the records are not written");
    // Document n is record n with record ID n, as rowid n on SQLite's side.
    for (int32_t n : {int32_t{1}, static_cast<int32_t>(docs.size())}) {
      int32_t id = 0;
      Check(r.ReadRec(n) == 0 && r.DataFile->GetRecordId(r.DataFile->RecBuffer.data(), id) == 4 && id == n,
            "record ids");
    }
  }
  ~Ours() { EngineLoad::UnloadEngine(); }
  void Build() {
    int32_t links = 0, keywords = 0, records = 0;
    const int16_t r = QlnFullTextBuild::CreateFullTextIndex(session_, 2, "Words", "Body", "", 0, 0, "", 0, 0,
                                                            nullptr, links, keywords, records);
    Check(r == 0 && links > 0, "build: " + std::to_string(r) + " " + session_.Services->LastErrorText);
  }
  // Whether the build left every page of its tables written.
  bool Written() {
    for (QlnServices::TQlnRltnIdx i : {QlnServices::TQlnRltnIdx{1}, rel_}) {
      QlnRelation::TQlnRelation& r = *session_.GetRelation(i);
      for (int slot = 0; slot <= r.IndexCount; ++slot) {
        const auto* file = slot < static_cast<int>(r.IndexFiles.size()) ? r.IndexFiles[slot].get() : nullptr;
        if (file != nullptr && file->IsOpen && file->BTree && file->BTree->PagesChanged()) return false;
      }
    }
    return true;
  }
  template <class Id>
  void Query(const std::string& condition, Id id) {
    QlnSearchTables();
    const int32_t n = QlnFullTextSearch::MarkRecordsBit(table_, keywords_, condition, "", "", links_, 0, *bits_);
    Check(n >= 0, "query " + condition);
    const int32_t bytes = (bits_->Size + 7) / 8;
    for (int32_t b = 0; b < bytes; ++b)
      for (uint32_t byte = bits_->Bits[b]; byte != 0; byte &= byte - 1) id(b * 8 + __builtin_ctz(byte));
  }

 private:
  void QlnSearchTables() {
    if (table_ != 0) return;
    links_ = {};
    links_[0] = session_.CalcRltnHdl(rel_);
    table_ = session_.CalcRltnHdl(2);
    keywords_ = session_.CalcRltnHdl(1);
    bits_ = std::make_unique<QlnBitArray::TQlnBitArray>(session_.GetRelation(2)->DataFile->RecCount + 1);
  }
  struct TCol {
    std::string Name;
    int16_t Type;
    int32_t Size;
    std::string Spec;
  };
  void Make(const std::string& path, const std::vector<TCol>& columns, const std::string& idIndex) {
    QlnRelation::TQlnRelation r(session_.Services.get());
    r.DataFile->SetFileName(path);
    r.DataFile->Level = 3;
    for (const TCol& c : columns) Check(r.DataFile->AddColumn(c.Name, c.Type, c.Size, 0, c.Spec) == 0, "column");
    if (!idIndex.empty()) {
      QlnDataFile::TIndexVector v{};
      r.DataFile->OpenForTranslate();
      Check(Qln00::CheckIV(r, idIndex, v) == 0, "id index");
      r.DataFile->SetIDIndexVector(v);
      r.DataFile->CloseForTranslate();
    }
    Check(r.NewFile() == 0, "table");
  }
  QlnSession::TQlnSession session_;
  QlnServices::TQlnRltnIdx rel_ = 0;
  int16_t table_ = 0, keywords_ = 0;
  QlnFullTextSearch::TLinkTables links_{};
  std::unique_ptr<QlnBitArray::TQlnBitArray> bits_;
};

// SQLite with an external-content FTS5 table over the documents, in WAL
// with synchronous=OFF and a 64 MB cache.
class Peer {
 public:
  Peer(const std::string& path, const std::vector<std::string>& docs, bool shared, const char* options) {
    Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA cache_size=-65536;");
    if (!shared) Exec("PRAGMA locking_mode=EXCLUSIVE;");
    Exec("CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO docs(body) VALUES(?)", -1, &s, nullptr);
    for (const std::string& d : docs) {
      sqlite3_bind_text(s, 1, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
      Check(sqlite3_step(s) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    Exec(std::string("CREATE VIRTUAL TABLE f USING fts5(body, content='docs', content_rowid='id'") + options + ")");
    Check(sqlite3_prepare_v2(db_, "SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid", -1, &query_, nullptr) ==
              SQLITE_OK,
          "sqlite prepare");
  }
  ~Peer() {
    sqlite3_finalize(query_);
    sqlite3_close(db_);
  }
  void Build() { Exec("INSERT INTO f(f) VALUES('rebuild')"); }
  template <class Id>
  void Query(const std::string& match, Id id) {
    sqlite3_bind_text(query_, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    int r;
    while ((r = sqlite3_step(query_)) == SQLITE_ROW) id(sqlite3_column_int64(query_, 0));
    sqlite3_reset(query_);
    Check(r == SQLITE_DONE, "sqlite query " + match);
  }

 private:
  void Exec(const std::string& sql) {
    Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* query_ = nullptr;
};

struct TSides {
  TSides(int documents, bool shared)
      : docs(Documents(documents)),
        ours(dir.Path(), docs, shared),
        fts5(dir.Path() + "/fts5.db", docs, shared, ""),
        none(dir.Path() + "/fts5none.db", docs, shared, ", detail=none") {}
  std::vector<std::string> docs;
  qlnbench::ScratchDir dir;
  Ours ours;
  Peer fts5;
  Peer none;
};

void BM_Build(benchmark::State& state) {
  Guarded(state, [&] {
    TSides s(static_cast<int>(state.range(0)), state.range(1) != 0);
    qlnbench::CompareMedians(
        state, Rounds,
        {{"ours", nullptr, [&] { s.ours.Build(); }, [&] { Check(s.ours.Written(), "pages left"); }},
         {"fts5", nullptr, [&] { s.fts5.Build(); }, nullptr},
         {"fts5_none", nullptr, [&] { s.none.Build(); }, nullptr}});
  });
}

void Queries(benchmark::State& state) {
  TSides s(static_cast<int>(state.range(0)), state.range(1) != 0);
  const std::vector<TQuery> queries = Queries();
  s.ours.Build();
  s.fts5.Build();
  s.none.Build();
  // Every query's ids, in order, alike on all sides.
  int64_t matches = 0;
  for (const TQuery& q : queries) {
    std::vector<int64_t> ours, fts5, none;
    s.ours.Query(q.Ours, [&](int64_t id) { ours.push_back(id); });
    s.fts5.Query(q.Sqlite, [&](int64_t id) { fts5.push_back(id); });
    s.none.Query(q.Sqlite, [&](int64_t id) { none.push_back(id); });
    CheckSame(ours == fts5 && ours == none, "the sides answer differently: " + q.Ours);
    matches += static_cast<int64_t>(ours.size());
  }
  state.counters["matches"] = static_cast<double>(matches);
  std::vector<TFold> ours(queries.size()), fts5(queries.size()), none(queries.size());
  auto run = [&](auto& side, std::vector<TFold>& folds, bool sqlite) {
    for (size_t i = 0; i < queries.size(); ++i) {
      TFold f;
      side.Query(sqlite ? queries[i].Sqlite : queries[i].Ours, [&](int64_t id) { f.Add(id); });
      folds[i] = f;
    }
  };
  auto compare = [&] {
    CheckSame(ours == fts5 && ours == none, "a timed round answered differently");
  };
  qlnbench::CompareMedians(state, Rounds,
                           {{"ours", nullptr, [&] { run(s.ours, ours, false); }, nullptr},
                            {"fts5", nullptr, [&] { run(s.fts5, fts5, true); }, nullptr},
                            {"fts5_none", nullptr, [&] { run(s.none, none, true); }, compare}});
}

void BM_Queries(benchmark::State& state) {
  Guarded(state, [&] { Queries(state); });
}

// Arguments: documents, and 0 exclusive / 1 shared.
BENCHMARK(BM_Build)->ArgsProduct({{10000, 100000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queries)->ArgsProduct({{10000, 100000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
