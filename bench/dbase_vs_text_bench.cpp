// dBase files against our own delimited text, in the same run: (1) writing
// n rows of three columns (32-bit id, 20-character text, double with six
// decimals) through TDBaseTable and through TPlainTextTable (quote
// character ", every text quoted), (2) reading them back, every value of
// every row, through the same tables, (3) importing them through
// ImportTable (append mode, no transaction) into an engine table of the
// same three columns, emptied outside the time before every round; n is
// 100,000 and 1,000,000. The values arrive as the engine's text forms, made
// once before the rounds, so that both sides do only their file format's
// work.
//
// Reports dbase_ms, text_ms, ratio_text (dBase / text: below 1 dBase is
// faster), dbase_rows_per_s and text_rows_per_s per benchmark, medians of
// the rounds.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "EngineLoad.h"
#include "MixedRows.h"
#include "PeerRatio.h"
#include "ScratchDir.h"
#include "platform/RtlFormat.h"
#include "sessions/QlnBrowser.h"
#include "sql/QlnDBase.h"
#include "sql/QlnExtTable.h"
#include "sql/QlnImportExport.h"

namespace {

namespace dt = QlnDataFile;
using Row = std::vector<std::string>;

constexpr int32_t kRows = 1000000;
constexpr int kRounds = 3;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct Data {
  Data() {
    EngineLoad::LoadEngine();
    structure.Level = 3;
    structure.AddColumn("Id", dt::ctInteger, 0, 0, "");
    structure.AddColumn("Text", dt::ctString, 20, 0, "");
    structure.AddColumn("Value", dt::ctFloat, 6, 0, "");
    for (const qlnbench::MixedRow& r : qlnbench::MakeMixedRows(kRows, true))
      rows.push_back({rtl::IntToStr(r.Id), r.Text, rtl::FloatToStrFixed(r.Value, 6)});
  }
  qlnbench::ScratchDir dir;
  dt::TQlnDataFile structure;
  std::vector<Row> rows;
  std::string Dbf() const { return dir.Path() + "/rows.dbf"; }
  std::string Txt() const { return dir.Path() + "/rows.txt"; }
};

Data& Shared() {
  static Data data;
  return data;
}

void WriteRows(QlnExtTable::TExternalTable& t, int32_t n) {
  const Data& d = Shared();
  t.Writing = true;
  t.Open();
  for (int32_t k = 0; k < n; ++k) {
    t.Append();
    for (int32_t i = 0; i < 3; ++i) t.SetFieldString(i, d.rows[static_cast<size_t>(k)][static_cast<size_t>(i)]);
    t.Post();
  }
  t.Close();
}

void WriteDbf(int32_t n) {
  QlnDBase::TDBaseTable t;
  t.SetTableName(Shared().Dbf());
  t.CopyStructure(Shared().structure);
  WriteRows(t, n);
}

void WriteTxt(int32_t n) {
  QlnExtTable::TPlainTextTable t;
  t.SetTableName(Shared().Txt());
  for (const char* name : {"Id", "Text", "Value"}) t.AddColumn(name, dt::ctString, 20);
  WriteRows(t, n);
}

void ReadRows(QlnExtTable::TExternalTable& t, int32_t n) {
  t.Open();
  int32_t count = 0;
  size_t bytes = 0;
  for (t.First(); !t.Eof(); t.Next(), ++count)
    for (int32_t i = 0; i < 3; ++i) bytes += t.GetFieldString(i).size();
  t.Close();
  Check(count == n && bytes > 0, "rows read");
}

void ReadDbf(int32_t n) {
  QlnDBase::TDBaseTable t;
  t.SetTableName(Shared().Dbf());
  ReadRows(t, n);
}

void ReadTxt(int32_t n) {
  QlnExtTable::TPlainTextTable t;
  t.SetTableName(Shared().Txt());
  ReadRows(t, n);
}

// The engine table that the imports fill, with a table cursor on it.
struct Target {
  Target() {
    qlnbench::OpenExclusiveSession(session, dir.Path());
    qlnbench::MakeBenchTable(session, dir.Path(), "target",
                             {{"Id", dt::ctInteger, 0}, {"Text", dt::ctString, 20}, {"Value", dt::ctFloat, 6}});
    const int16_t h = session.OpenRelation("target", "", 0, 0x0F, false, true);
    Check(h > 0, "target table");
    relation = session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
    cursor = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, QlnSession::TQlnSession::GetRltnIdx(h));
    Check(cursor->RegisterHandle() > 0 && cursor->Open() == 0 && cursor->SetColumns("", "") == 0, "cursor");
  }
  qlnbench::ScratchDir dir;
  QlnSession::TQlnSession session;
  QlnRelation::TQlnRelation* relation = nullptr;
  std::unique_ptr<QlnBrowser::TQlnBrowser> cursor;
};

Target& TargetTable() {
  static Target target;
  return target;
}

void ImportFrom(QlnExtTable::TExternalTable& source, int32_t n) {
  Target& t = TargetTable();
  int32_t errors = 0;
  const int32_t applied = QlnImportExport::ImportTable(t.cursor->TableHdl, source, QlnImportExport::tbmAppend,
                                                       {1, 2, 3}, u"", false, nullptr, errors);
  Check(applied == n && errors == 0 && t.relation->DataFile->RecCount == n, "rows imported");
}

void ImportDbf(int32_t n) {
  QlnDBase::TDBaseTable t;
  t.SetTableName(Shared().Dbf());
  ImportFrom(t, n);
}

void ImportTxt(int32_t n) {
  QlnExtTable::TPlainTextTable t;
  t.SetTableName(Shared().Txt());
  ImportFrom(t, n);
}

void EmptyTarget() { Check(TargetTable().relation->ClearDat() == 0, "target emptied"); }

void Report(benchmark::State& state, int32_t n) {
  for (const char* side : {"dbase", "text"})
    state.counters[std::string(side) + "_rows_per_s"] = n / (state.counters[std::string(side) + "_ms"] / 1000.0);
}

void BM_Export(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  qlnbench::CompareMedians(state, kRounds, {{"dbase", nullptr, [&] { WriteDbf(n); }, nullptr},
                                            {"text", nullptr, [&] { WriteTxt(n); }, nullptr}});
  Report(state, n);
}

void BM_Import(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  WriteDbf(n);
  WriteTxt(n);
  qlnbench::CompareMedians(state, kRounds, {{"dbase", nullptr, [&] { ReadDbf(n); }, nullptr},
                                            {"text", nullptr, [&] { ReadTxt(n); }, nullptr}});
  Report(state, n);
}

void BM_ImportTable(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  WriteDbf(n);
  WriteTxt(n);
  qlnbench::CompareMedians(state, kRounds, {{"dbase", EmptyTarget, [&] { ImportDbf(n); }, nullptr},
                                            {"text", EmptyTarget, [&] { ImportTxt(n); }, nullptr}});
  Report(state, n);
}

BENCHMARK(BM_Export)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTable)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
