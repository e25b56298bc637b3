// The data-aware grid over the in-memory dataset at 10k and 1M records, on
// Qt's offscreen platform with 40 visible rows: the time to the first paint
// after the open, a page down, a jump to the last record and 1,000
// single-row scrolls (each painted), with the process's resident memory
// after each step. The grid reads only its window, so no step should grow
// with the table.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <memory>

#include "MemDataSet.h"
#include "platform/gui/DbGrids.h"

namespace {

QApplication& App() {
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

template <class F>
double Millis(F step) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_GridScroll(benchmark::State& state) {
  App();
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto ds = std::make_unique<memds::TMemDataSet>();
    ds->rows.reserve(static_cast<size_t>(rows));
    for (int i = 1; i <= rows; ++i) ds->AddRow(i, "Name " + std::to_string(i));
    data::TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    QWidget window;
    auto* grid = new gui::DBGrid(&window);
    (new QVBoxLayout(&window))->addWidget(grid);
    grid->SetDataSource(&source);
    // 40 rows in the viewport (sized with the columns shown, then closed
    // again for the measured open).
    window.resize(400, 400);
    window.show();
    ds->Open();
    QApplication::processEvents();
    int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
    for (int tries = 0; tries < 4 && grid->View()->viewport()->height() / rowHeight != 40; ++tries) {
      window.resize(400, window.height() + 40 * rowHeight - grid->View()->viewport()->height() + rowHeight / 2);
      QApplication::processEvents();
    }
    ds->Close();
    QApplication::processEvents();
    double base = ResidentMb();
    auto paint = [&] { grid->View()->viewport()->repaint(); };
    auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
      QKeyEvent press(QEvent::KeyPress, k, m);
      QApplication::sendEvent(grid->View(), &press);
      paint();
    };
    state.counters["first_paint_ms"] = Millis([&] {
      ds->Open();
      paint();
    });
    state.counters["visible_rows"] = grid->VisibleRowCount();
    state.counters["mem_open_mb"] = ResidentMb();
    state.counters["page_down_ms"] = Millis([&] { key(Qt::Key_PageDown); });
    state.counters["mem_page_mb"] = ResidentMb();
    state.counters["last_ms"] = Millis([&] { key(Qt::Key_End, Qt::ControlModifier); });
    state.counters["mem_last_mb"] = ResidentMb();
    key(Qt::Key_Home, Qt::ControlModifier);
    state.counters["scroll_1000_ms"] = Millis([&] {
      for (int i = 0; i < 1000; ++i) key(Qt::Key_Down);
    });
    state.counters["mem_scroll_mb"] = ResidentMb();
    state.counters["mem_before_open_mb"] = base;
    ds->Close();
  }
}
BENCHMARK(BM_GridScroll)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
