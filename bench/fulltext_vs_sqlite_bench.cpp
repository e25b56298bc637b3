// Full-text indexes against SQLite's FTS5, each workload on both in the
// same run: (1) building the index over documents stored beforehand (ours:
// CreateFullTextIndex over a memo column; SQLite: an external-content FTS5
// table over the documents' table, 'rebuild'); (2) 10,000 queries, a
// quarter each of single words, two-word AND, prefixes and two-word OR,
// counting the matching records (ours: MarkRecordsBit; SQLite: count(*)
// ... MATCH). The documents come from a fixed-seed generator: a few
// hundred words each, drawn by a Zipf distribution (s = 1) from 20,000
// words of letters. Both sides count the same rows (checked on a sample).
// Neither side syncs: the engine never does; SQLite runs with
// synchronous=OFF and its write-ahead log, with the same 64 MB cache.
//
// Reports ours_ms, sqlite_ms and ratio_sqlite (ours / SQLite: below 1 we
// are faster), medians of the rounds, per document count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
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
    const int words = 200 + static_cast<int>(z.Rng()() % 200);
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
    // Words of middling frequency, as people search for them.
    auto word = [&] { return WordOf(10 + z.Next() % 2000); };
    const std::string a = word(), b = word();
    switch (i % 4) {
      case 0: q.push_back({a, a}); break;
      case 1: q.push_back({a + "," + b, a + " AND " + b}); break;
      case 2: q.push_back({a.substr(0, 4) + "*", a.substr(0, 4) + "*"}); break;
      default: q.push_back({a + "+" + b, a + " OR " + b}); break;
    }
  }
  return q;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Our side: a directory database with docs (Nr, Body memo, relation column
// Words), Words.rel and the keyword table kw.
class Ours {
 public:
  Ours(const std::string& dir, const std::vector<std::string>& docs) {
    EngineLoad::LoadEngine();
    session_.SetLocation(dir);
    Check(session_.Open(1) == 0, "open");
    Make(dir + "/docs.dat", {{"Nr", dt::ctAutoInc, 1, "Nr"}, {"Body", dt::ctMemo, 10, ""}, {"Words", dt::ctRelation, 0, "kw"}},
         "Nr");
    Make(dir + "/Words.rel", {{"L1", dt::ctLink, 4, "docs"}, {"L2", dt::ctLink, 4, "kw"}}, "");
    Make(dir + "/kw.dat", {{"Keyword", dt::ctString, 40, ""}, {"Frequency", dt::ctSmallInt, 2, ""}, {"Id", dt::ctAutoInc, 1, "Keyword"}},
         "Keyword");
    Check(session_.OpenRelation("kw", "", 0, 0x0F, false, true) == 1, "kw");
    Check(session_.OpenRelation("docs", "", 0, 0x0F, true, true) == 2, "docs");
    rel_ = session_.FindRltnIdx("Words.rel");
    QlnRelation::TQlnRelation& r = *session_.GetRelation(2);
    Check(r.WaitWrite() == 0, "lock");
    for (const std::string& d : docs) {
      r.DataFile->NewDat();
      Check(r.WriteMemoString(nullptr, 2, d) == 0 && r.SetAutoNum() == 0 && r.AppendRec(false, 0) == 0, "append");
    }
    const int16_t flushed = r.FlushChecked(true);
    if (r.EndWrite() != 0 || flushed != 0) throw std::runtime_error("the records are not written");
  }
  ~Ours() { EngineLoad::UnloadEngine(); }
  void Build() {
    int32_t links = 0, keywords = 0, records = 0;
    Check(QlnFullTextBuild::CreateFullTextIndex(session_, 2, "Words", "Body", "", 0, 0, "", 0, 0, nullptr, links,
                                                keywords, records) == 0,
          "build");
  }
  int32_t Count(const std::string& condition) {
    QlnFullTextSearch::TLinkTables links{};
    links[0] = session_.CalcRltnHdl(rel_);
    QlnBitArray::TQlnBitArray bits(session_.GetRelation(2)->DataFile->RecCount + 1);
    return QlnFullTextSearch::MarkRecordsBit(session_.CalcRltnHdl(2), session_.CalcRltnHdl(1), condition, "", "",
                                             links, 0, bits);
  }

 private:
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
};

class Peer {
 public:
  Peer(const std::string& path, const std::vector<std::string>& docs) {
    sqlite3_open(path.c_str(), &db_);
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA cache_size=-65536;");
    Exec("CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO docs(body) VALUES(?)", -1, &s, nullptr);
    for (const std::string& d : docs) {
      sqlite3_bind_text(s, 1, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    Exec("CREATE VIRTUAL TABLE f USING fts5(body, content='docs', content_rowid='id')");
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM f WHERE f MATCH ?", -1, &count_, nullptr);
  }
  ~Peer() {
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  void Build() { Exec("INSERT INTO f(f) VALUES('rebuild')"); }
  int32_t Count(const std::string& query) {
    sqlite3_bind_text(count_, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    int32_t n = -1;
    if (sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int(count_, 0);
    sqlite3_reset(count_);
    return n;
  }

 private:
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

void BM_Build(benchmark::State& state) {
  const std::vector<std::string> docs = Documents(static_cast<int>(state.range(0)));
  qlnbench::ScratchDir dir;
  Ours ours(dir.Path(), docs);
  Peer peer(dir.Path() + "/peer.db", docs);
  qlnbench::CompareMedians(state, 3,
                           {{"ours", nullptr, [&] { ours.Build(); }, nullptr},
                            {"sqlite", nullptr, [&] { peer.Build(); }, nullptr}});
}

void BM_Queries(benchmark::State& state) {
  const std::vector<std::string> docs = Documents(static_cast<int>(state.range(0)));
  const std::vector<TQuery> queries = Queries();
  qlnbench::ScratchDir dir;
  Ours ours(dir.Path(), docs);
  Peer peer(dir.Path() + "/peer.db", docs);
  ours.Build();
  peer.Build();
  for (size_t i = 0; i < queries.size(); i += 97)
    if (ours.Count(queries[i].Ours) != peer.Count(queries[i].Sqlite)) {
      state.SkipWithError(("the sides count differently: " + queries[i].Ours).c_str());
      return;
    }
  int64_t sum = 0;
  qlnbench::CompareMedians(state, 3,
                           {{"ours", nullptr, [&] { for (const TQuery& q : queries) sum += ours.Count(q.Ours); }, nullptr},
                            {"sqlite", nullptr, [&] { for (const TQuery& q : queries) sum += peer.Count(q.Sqlite); }, nullptr}});
  benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_Build)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queries)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
