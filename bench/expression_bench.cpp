// The solver's cost per record: the condition
//   Amount * 2 > 100 and Name like 'M*'
// compiled once and tested on each of 1 million records, against a
// hand-written C++ loop doing the same test (the same like-matching routine)
// on the same records, in the same run.
// - ConditionPerRecord: the records come from memory, through the solver's
//   table interface, so the figure is the solver's own share.
// - ConditionOverTable: the records come from a table file of a session,
//   each read with ReadRec by both sides; the solver reads the columns
//   through the session (its column reads), the loop takes them from the
//   record buffer with the data file's typed accessors.
// Reports the time of both per record and their ratio (solver / loop).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "engine/expressions/QlnCoder.h"
#include "engine/expressions/QlnSolver.h"
#include "engine/foundation/QlnString.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int32_t RecordCount = 1'000'000;

// The name is held as UTF-16 so that the in-memory loop can hand it to MatchW as it is, without a
// conversion in its time.
struct Record {
  double Amount;
  std::u16string Name;
};

std::vector<Record> MakeRecords() {
  // The fixed seed gives the same sequence on every run, so both benchmarks test the same records
  // and the hit count is repeatable.
  std::mt19937 random(7);
  // Four of the eight names begin with M, which lets about half the records pass the like part.
  // All are ASCII and at most six characters long, so they fit the ten-character column of
  // TableSession.
  const char16_t* names[] = {u"Miller", u"Meier", u"Smith", u"Mayer", u"Jones", u"Brown", u"Moss", u"Taylor"};
  std::vector<Record> records(RecordCount);
  for (auto& r : records) {
    // Amounts are whole numbers from 0 to 199, so doubling them is exact. 50 gives 100 and fails
    // the condition, 51 gives 102 and passes; 149 of the 200 values pass, and with the names about
    // 37 percent of the records are hits.
    r.Amount = static_cast<double>(random() % 200);
    r.Name = names[random() % 8];
  }
  return records;
}

// One table (relation index 1) with the columns Amount (1) and Name (2),
// positioned on the record Current.
class MemoryTable : public QlnExprTables::TQlnExprTables {
 public:
  // The records are kept by reference, so the vector must outlive the table.
  explicit MemoryTable(const std::vector<Record>& Records) : records_(Records) {}
  // Index from 0 into the records. The measuring loop sets it before each solver call, and
  // GetField uses it without a range check.
  size_t Current = 0;

  QlnServices::TQlnRltnIdx GetPrimaryRelation() override { return 1; }
  void SetPrimaryRelation(QlnServices::TQlnRltnIdx) override {}
  QlnServices::TQlnRltnIdxSet OpenRelations() override { return 2; }
  QlnServices::TQlnRltnIdx FindRltnIdx(const std::string& Name) override { return Name == "T" ? 1 : 0; }
  std::string TableName(QlnServices::TQlnRltnIdx R) override { return R == 1 ? "T" : ""; }
  // Column names match in any case, as the condition's spelling need not be that of GetColumn. 0
  // means not found, which is why columns count from 1.
  uint16_t FindColumn(QlnServices::TQlnRltnIdx R, const std::string& Name) override {
    if (R != 1) return 0;
    if (QlnString::ToUpper(Name) == "AMOUNT") return 1;
    return QlnString::ToUpper(Name) == "NAME" ? 2 : 0;
  }
  bool GetColumn(QlnServices::TQlnRltnIdx R, uint16_t C, std::string& Name,
                 QlnExprTables::TColumnInfo& Info) override {
    if (R != 1 || C < 1 || C > 2) return false;
    Name = C == 1 ? "Amount" : "Name";
    Info = {};
    Info.Type = C == 1 ? 3 : 1;
    return true;
  }
  bool FindEnumValue(QlnServices::TQlnRltnIdx, uint16_t, const std::string&, uint16_t&) override { return false; }
  std::string EnumValueText(QlnServices::TQlnRltnIdx, uint16_t, uint16_t) override { return std::string(); }
  int32_t RecordSize(QlnServices::TQlnRltnIdx R) override { return R == 1 ? 16 : -1; }
  // Both 0 and 1 map to position 1, the one relation there is; any other index gets 2. The vector
  // plays no part.
  uint16_t RltnPosFromIdx(QlnServices::TQlnRelationVector, QlnServices::TQlnRltnIdx R) override {
    return R == 1 || R == 0 ? 1 : 2;
  }
  // Amount comes back as a double and Name as a string, never null. Another relation gives the
  // nonzero code 58 and leaves V untouched.
  int16_t GetField(QlnServices::TQlnRltnIdx R, uint16_t C, uint8_t, QlnVariant::TQlnVariant& V, bool& IsNull) override {
    IsNull = false;
    if (R != 1) return 58;
    const Record& rec = records_[Current];
    if (C == 1) QlnVariant::QlnVariantSetDoubleValue(V, rec.Amount);
    else QlnVariant::QlnVariantSetStringValue(V, rec.Name);
    return 0;
  }
  bool FieldAcceptsType(QlnServices::TQlnRltnIdx, uint16_t, int16_t) override { return false; }
  int16_t PutField(QlnServices::TQlnRltnIdx, uint16_t, const QlnVariant::TQlnVariant&) override { return 0; }
  // There are no links to follow: Final is set to 0 and the call still reports success.
  int16_t GetChain(std::span<const QlnExprTables::TLinkStep>, QlnServices::TQlnRltnIdx& Final, uint16_t&,
                   int32_t&) override {
    Final = 0;
    return 0;
  }
  void PopChain(QlnServices::TQlnRltnIdx) override {}
  int16_t PutLinkedField(QlnServices::TQlnRltnIdx, uint16_t, const QlnVariant::TQlnVariant&, int32_t) override {
    return 0;
  }
  // Set functions end with error 58; the measured condition uses none.
  double SetFunction(QlnServices::TQlnSolverBase&, uint8_t, QlnServices::TQlnRltnIdxSet, const std::string&,
                     QlnServices::TQlnRelationVector, int16_t& Error) override {
    Error = 58;
    return 0;
  }

 private:
  const std::vector<Record>& records_;
};

void ConditionPerRecord(benchmark::State& state) {
  const std::vector<Record> records = MakeRecords();
  MemoryTable table(records);
  QlnServices::TQlnServices services(1);
  auto solver = std::make_unique<QlnSolver::TQlnCoreSolver>(services, &table);
  // This reference is taken before the pointer moves into services. The move hands over ownership
  // but not the object's place, so s stays valid while services lives, and the loop can call the
  // concrete solver directly.
  QlnSolver::TQlnCoreSolver& s = *solver;
  services.Solver = std::move(solver);
  services.Coder = std::make_unique<QlnCoder::TQlnCoreCoder>(services, &table);
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  // Compiling happens once, ahead of the timed loop, so its cost is in neither figure. A nonzero
  // result means failure.
  if (services.Coder->Transform(1, code, tables, u"Amount * 2 > 100 and Name like 'M*'") != 0) {
    state.SkipWithError("the condition does not compile");
    return;
  }
  const std::u16string pattern = u"M*";
  double solverNs = 0;
  double handNs = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    // Own clock readings are needed because one benchmark iteration holds both sides. t1 ends the
    // solver's span and starts the loop's.
    auto t0 = Clock::now();
    int64_t solverHits = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      table.Current = i;
      int16_t error = 0;
      uint16_t h = 0;
      if (s.X_Passt(code, 3, {}, error, h)) ++solverHits;
    }
    auto t1 = Clock::now();
    int64_t handHits = 0;
    for (const Record& r : records) {
      if (r.Amount * 2 > 100 && QlnString::MatchW(r.Name, pattern)) ++handHits;
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(handHits);
    // Equal counts are required before the times are added, so a disagreement ends the benchmark
    // without figures.
    if (solverHits != handHits) {
      state.SkipWithError("the solver and the loop disagree");
      return;
    }
    hits = solverHits;
    solverNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    handNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["records"] = RecordCount;
  state.counters["hits"] = static_cast<double>(hits);
  // The sums cover all iterations: 600 ms over 3 iterations of 1,000,000 records would give 200 ns
  // per record.
  state.counters["solver_ns_per_record"] = solverNs / runs / RecordCount;
  state.counters["loop_ns_per_record"] = handNs / runs / RecordCount;
  state.counters["ratio_solver_to_loop"] = solverNs / handNs;
}

BENCHMARK(ConditionPerRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

// A session on a scratch directory with the table t (Amount REAL, Name
// text of 10) holding the records, opened exclusively.
class TableSession {
 public:
  explicit TableSession(const std::vector<Record>& Records) {
    EngineLoad::LoadEngine();
    session_.SetLocation(dir_.Path());
    ok_ = session_.Open(1) == 0;
    {
      // The relation that creates the file lives in its own block, so it is destroyed before the
      // session opens the table below.
      QlnRelation::TQlnRelation r(session_.Services.get());
      r.DataFile->SetFileName(dir_.Path() + "/t.dat");
      r.DataFile->Level = 3;
      r.DataFile->AddColumn("Amount", QlnDataFile::ctFloat, 8, 0, "");
      r.DataFile->AddColumn("Name", QlnDataFile::ctString, 10, 0, "");
      ok_ = ok_ && r.NewFile() == 0;
    }
    // The result must be 1 because Relation() asks for relation 1 and the condition is compiled
    // against 1. Any earlier failure skips the call.
    ok_ = ok_ && session_.OpenRelation("t", "", 0, 0x10F, false, true) == 1;
    if (!ok_) return;
    QlnRelation::TQlnRelation& r = Relation();
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    for (const Record& rec : Records) {
      f.NewDat();
      f.SetDouble(f.RecBuffer.data(), 1, false, rec.Amount);
      f.SetShortString(f.RecBuffer.data(), 2, rtl::WideToAnsi(rec.Name));
      if (r.AppendRec(false, 0) != 0) {
        ok_ = false;
        return;
      }
    }
    r.Flush(true);
  }
  ~TableSession() {
    QlnResult::Discard(session_.Close(), "the measured session is thrown away");
    // The engine is unloaded after the session has been closed.
    EngineLoad::UnloadEngine();
  }
  bool Ok() const { return ok_; }
  QlnSession::TQlnSession& Session() { return session_; }
  // Dereferenced without a check, so call it only once the table has been opened.
  QlnRelation::TQlnRelation& Relation() { return *session_.GetRelation(1); }

 private:
  // Declared before the session and therefore destroyed after it, so the directory outlasts the
  // session whose files it holds.
  qlnbench::ScratchDir dir_;
  QlnSession::TQlnSession session_;
  bool ok_ = false;
};

void ConditionOverTable(benchmark::State& state) {
  const std::vector<Record> records = MakeRecords();
  TableSession table(records);
  if (!table.Ok()) {
    state.SkipWithError("the table could not be made");
    return;
  }
  QlnServices::TQlnServices& services = *table.Session().Services;
  // The cast is unchecked and relies on the session's solver being a TQlnCoreSolver.
  auto& solver = static_cast<QlnSolver::TQlnCoreSolver&>(*services.Solver);
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  if (services.Coder->Transform(1, code, tables, u"Amount * 2 > 100 and Name like 'M*'") != 0) {
    state.SkipWithError("the condition does not compile");
    return;
  }
  QlnRelation::TQlnRelation& r = table.Relation();
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  const int32_t count = f.RecCount;
  const std::u16string pattern = u"M*";
  int64_t solverHits = 0, handHits = 0;
  bool failed = false;
  const auto solverScan = [&] {
    // The scan runs once per round, so the count restarts here; otherwise the rounds would add up.
    solverHits = 0;
    for (int32_t n = 1; n <= count; ++n) {
      f.CurRecNo = n;
      // Once failed is set, the short circuit skips all further reads, and the flag is never
      // reset. One bad read in any round therefore rejects the whole result below.
      failed = failed || r.ReadRec(n) != 0;
      int16_t error = 0;
      uint16_t h = 0;
      if (solver.X_Passt(code, 3, {}, error, h)) ++solverHits;
      failed = failed || error != 0;
    }
  };
  const auto handScan = [&] {
    handHits = 0;
    // Both strings live outside the loop so that their storage can be reused from record to
    // record.
    std::string name;
    std::u16string wide;
    for (int32_t n = 1; n <= count; ++n) {
      f.CurRecNo = n;
      failed = failed || r.ReadRec(n) != 0;
      double amount = 0;
      f.GetDouble(f.RecBuffer.data(), 1, amount);
      f.GetShortString(f.RecBuffer.data(), 2, name, 255);
      wide.assign(name.begin(), name.end());  // the names are ASCII
      if (amount * 2 > 100 && QlnString::MatchW(wide, pattern)) ++handHits;
    }
  };
  qlnbench::RoundRatio rounds;
  for (auto _ : state) rounds.Round(solverScan, handScan);
  if (failed || solverHits != handHits) {
    state.SkipWithError("a read failed, or the solver and the loop disagree");
    return;
  }
  rounds.Report(state);
  state.counters["records"] = count;
  state.counters["hits"] = static_cast<double>(solverHits);
}

BENCHMARK(ConditionOverTable)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
