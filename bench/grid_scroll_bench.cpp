// The viewer's grid over a table component on a real table of 10k and 1M
// records (an integer id and a 30-character text, in a directory database
// opened shared, as the viewer opens it), on Qt's offscreen platform with
// 40 visible rows: the time to the first paint after the open, a page down,
// a jump to the last record and 1,000 single-row scrolls (each painted),
// with the process's resident memory after each step. The grid reads only
// its window, so no step should grow with the table: the goals are first
// paint, page down and the jump each under 50 ms at 1M and within 1.5x of
// the 10k figure, and memory within 20 MB of the 10k figure. Every step's
// landing record is checked; a wrong one stops the benchmark with an error.
// The engine's field reads are counted for a Down inside the window (none),
// a Down that scrolls (one row: two cells) and a Page Down (a page of rows).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "EngineLoad.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "ScratchDir.h"
#include "platform/WinPaths.h"
#include "platform/vlShared.h"
#include "sql/quillon.h"
#include "vLDbGrid.h"

namespace {

QApplication& App() {
  static const bool loaded = (EngineLoad::LoadEngine(), true);
  (void)loaded;
  static int argc = 1;
  static char name[] = "grid_scroll_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// The engine's record-field reads since the counter was last reset.
long fieldReads = 0;
int16_t CountedGetRecordField(int16_t table, const void* record, int32_t fieldNo, int32_t mode, void* dest,
                              int32_t destSize, int32_t* isNull) {
  ++fieldReads;
  return QlnEngineCalls::RealEngine().QlnTableGetRecordField(table, record, fieldNo, mode, dest, destSize, isNull);
}

QlnEngineCalls::TQlnEngineCalls CountingCalls() {
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableGetRecordField = &CountedGetRecordField;
  return calls;
}

template <class F>
double Millis(F step) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A directory database with the table "rows.dat" of ids 1..rows, made
// through the engine interface under the table's write lock.
struct Database {
  qlnbench::ScratchDir dir;
  std::unique_ptr<QlnDataSet::TQlnDatabase> db;
  bool ok = true;

  explicit Database(int rows) {
    App();
    db = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
    db->SetDatabaseName("Grid" + std::to_string(rows));
    db->SetLocation(dir.Path() + "/base");
    db->CreateDatabase();
    db->Open();
    TQlnFieldSpec columns[2] = {};
    std::snprintf(columns[0].Name, sizeof columns[0].Name, "%s", "Id");
    columns[0].DataType = QLN_FT_INTEGER;
    std::snprintf(columns[1].Name, sizeof columns[1].Name, "%s", "Name");
    columns[1].DataType = QLN_FT_STRING;
    columns[1].Size = 30;
    const std::string file =
        vlUtils::IncludeTrailingPathDelimiter(win::ExpandFileName(db->Location())) + "rows.dat";
    ok = QlnSessCreateRelation(db->SessionHandle(), file.c_str(), "", "", 0, 3, 2, columns, 0) == 0;
    if (!ok) return;
    db->OpenTable("rows.dat", "", 0, false, false, QlnDataSet::TQlnFlushMode::tfmFast);
    const int16_t cursor = QlnTableCreate(QlnSessFindRltnHdl(db->SessionHandle(), file.c_str()));
    ok = cursor > 0 && QlnTableLock(cursor, 2, 1) == 0;
    for (int id = 1; ok && id <= rows; ++id) {
      const std::string text = "Name " + std::to_string(id);
      ok = QlnTableAppend(cursor) == 0 && QlnTableSetStr(cursor, "Id", std::to_string(id).c_str()) == 0 &&
           QlnTableSetStr(cursor, "Name", text.c_str()) == 0 && QlnTableAppendConfirm(cursor) == 0;
    }
    ok = ok && QlnTableUnlock(cursor, 2) == 0;
    ok = QlnTableDelete(cursor) == 0 && ok;
  }
};

void BM_GridScroll(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Database base(rows);
    if (!base.ok) {
      state.SkipWithError("the table could not be made");
      return;
    }
    QlnDataSet::TQlnTable table(nullptr);
    table.SetName("Rows");
    table.SetDatabaseName(base.db->DatabaseName());
    table.SetTableName("rows");
    data::TDataSource source(nullptr);
    source.SetDataSet(&table);
    QWidget window;
    auto* grid = new vLDbGrid::TvLDbGrid(&window);
    (new QVBoxLayout(&window))->addWidget(grid);
    grid->SetDataSource(&source);
    // 40 rows in the viewport (sized with the columns shown, then closed
    // again for the measured open).
    window.resize(400, 400);
    window.show();
    table.Open();
    QApplication::processEvents();
    int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
    for (int tries = 0; tries < 4 && grid->View()->viewport()->height() / rowHeight != 40; ++tries) {
      window.resize(400, window.height() + 40 * rowHeight - grid->View()->viewport()->height() + rowHeight / 2);
      QApplication::processEvents();
    }
    // The code paths of the steps once, before they are timed.
    for (auto [k, m] : {std::pair{Qt::Key_PageDown, Qt::NoModifier}, std::pair{Qt::Key_End, Qt::ControlModifier},
                        std::pair{Qt::Key_Home, Qt::ControlModifier}, std::pair{Qt::Key_Down, Qt::NoModifier}}) {
      QKeyEvent press(QEvent::KeyPress, k, m);
      QApplication::sendEvent(grid->View(), &press);
      grid->View()->viewport()->repaint();
    }
    table.Close();
    QApplication::processEvents();
    double base_mb = ResidentMb();
    auto paint = [&] { grid->View()->viewport()->repaint(); };
    auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
      QKeyEvent press(QEvent::KeyPress, k, m);
      QApplication::sendEvent(grid->View(), &press);
      paint();
    };
    auto id = [&] { return table.FieldByName("Id")->AsInteger(); };
    bool right = true;
    state.counters["first_paint_ms"] = Millis([&] {
      table.Open();
      grid->AdjustColumns();
      paint();
    });
    right = right && id() == 1;
    const int page = grid->VisibleRowCount();
    state.counters["visible_rows"] = page;
    state.counters["mem_open_mb"] = ResidentMb();
    state.counters["page_down_ms"] = Millis([&] { key(Qt::Key_PageDown); });
    right = right && id() == 1 + page;
    state.counters["mem_page_mb"] = ResidentMb();
    state.counters["last_ms"] = Millis([&] { key(Qt::Key_End, Qt::ControlModifier); });
    right = right && id() == rows;
    state.counters["mem_last_mb"] = ResidentMb();
    key(Qt::Key_Home, Qt::ControlModifier);
    state.counters["scroll_1000_ms"] = Millis([&] {
      for (int i = 0; i < 1000; ++i) key(Qt::Key_Down);
    });
    right = right && id() == 1001;
    state.counters["mem_scroll_mb"] = ResidentMb();
    {
      QlnEngineCalls::TScopedEngineCalls counting(CountingCalls());
      auto reads = [&](int k) {
        fieldReads = 0;
        key(k);
        return static_cast<double>(fieldReads);
      };
      state.counters["reads_up_inside"] = reads(Qt::Key_Up);
      state.counters["reads_down_inside"] = reads(Qt::Key_Down);
      state.counters["reads_down_scroll"] = reads(Qt::Key_Down);
      state.counters["reads_page_down"] = reads(Qt::Key_PageDown);
    }
    state.counters["mem_before_open_mb"] = base_mb;
    table.Close();
    if (!right) state.SkipWithError("a step landed on the wrong record");
  }
}
BENCHMARK(BM_GridScroll)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
