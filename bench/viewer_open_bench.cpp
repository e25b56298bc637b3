// The database viewer's main window as a user drives it, in process on
// Qt's offscreen platform, over the table Rows.dat of 10k, 100k and 1M
// records (ViewerRows.h; a directory database opened shared, as the viewer
// opens it):
//   open            the command line's path: the window made with the
//                   table's path as its parameter, shown, its first
//                   activation (which opens the table) and the grid's first
//                   paint, forced and waited for;
//   sort            the sort box switched from "(None)" to the index on
//                   Name by the keyboard, and the grid painted;
//   filter          the 10% filter "Grp = 3" set on the viewer's table as
//                   the filter bar sets it, and the grid painted, without
//                   the status bar's record count (its handler held back);
//   filter_bar      the same typed into the filter bar and activated with
//                   its check box, as a user does, with the status bar's
//                   record count;
//   count           the record count alone, under the filter;
//   filtered_down   one row down in the filtered grid, painted (the status
//                   bar counts again after every move).
// Each step runs five times (after one untimed run). Counters: <step>_ms
// the median wall-clock time, <step>_cpu_ms the median CPU time of the GUI
// thread (which does all of the work; on a loaded machine the steadier
// figure), and <step>_x10k, <step>_cpu_x10k their ratios to the 10k
// figures of the same run. Goals: open and sort each under 200 ms at 1M
// and within 1.5x of the 10k figure; the filter is expected to grow with
// the table. Every step's result is checked (the caption, the record
// shown, the order, the count); a wrong one stops the benchmark with an
// error.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "QuillonViewerFrm.h"
#include "ScratchDir.h"
#include "ViewerRows.h"
#include "platform/gui/Application.h"

namespace {

using QuillonViewerFrm::TQuillonViewerFrm;

constexpr int kRuns = 5;
const char* const kFilter = "Grp = 3";

QApplication& App() {
  static int argc = 1;
  static char name[] = "viewer_open_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    EngineLoad::LoadEngine();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's note on every window shown is left out.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      if (!text.contains(QLatin1String("propagateSizeHints"))) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    return new gui::Application(argc, argv);
  }();
  return *app;
}

// The table of each size, made once per process; the viewer's settings
// file goes beside it (the program's name is set into its directory).
struct Rows {
  qlnbench::ScratchDir dir;
  std::string table;
  std::string failed;
};

Rows& RowsOf(int rows) {
  static std::map<int, std::unique_ptr<Rows>> made;
  std::unique_ptr<Rows>& r = made[rows];
  if (!r) {
    r = std::make_unique<Rows>();
    r->failed = qlnbench::MakeQuillonRows(r->dir.Path(), rows);
    r->table = r->dir.Path() + "/Rows.dat";
  }
  return *r;
}

// The wall-clock and the GUI thread's CPU time of a step, in ms.
struct Times {
  double wall = 0, cpu = 0;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Times Measure(const std::function<void()>& step) {
  const double cpu = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  step();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          ThreadCpuMs() - cpu};
}

// One untimed run, then the medians of kRuns timed ones; reset runs
// untimed after each.
Times Median(const std::function<void()>& step, const std::function<void()>& reset) {
  step();
  reset();
  std::vector<double> walls, cpus;
  for (int i = 0; i < kRuns; ++i) {
    const Times t = Measure(step);
    walls.push_back(t.wall);
    cpus.push_back(t.cpu);
    reset();
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// The window's child of that object name (widgets, menus and actions).
template <class T>
T* Named(const QObject& form, const char* name) {
  return form.findChild<T*>(QString::fromLatin1(name));
}

void PaintGrid(TQuillonViewerFrm& form) { Named<vLDbGrid::TvLDbGrid>(form, "vLDbGrid")->View()->viewport()->repaint(); }

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
}

int CurrentId(TQuillonViewerFrm& form) { return form.Table().FieldByName("Id")->AsInteger(); }

// The 10k figures of this run, for the ratios.
std::map<std::string, Times>& TenK() {
  static std::map<std::string, Times> figures;
  return figures;
}

void BM_ViewerOpen(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  App();
  Rows& table = RowsOf(rows);
  if (!table.failed.empty()) {
    state.SkipWithError(("the table could not be made: " + table.failed).c_str());
    return;
  }
  gui::SetExeName(QString::fromStdString(table.dir.Path() + "/QuillonViewer"));
  std::string wrong;
  auto expect = [&](bool ok, const char* what) {
    if (!ok && wrong.empty()) wrong = what;
  };
  std::map<std::string, Times> figures;
  for (auto _ : state) {
    std::unique_ptr<TQuillonViewerFrm> form;
    // --- open from the command line to the first painted grid
    figures["open"] = Median(
        [&] {
          form = std::make_unique<TQuillonViewerFrm>(std::vector<std::string>{table.table});
          form->resize(1000, 700);
          form->show();
          while (form->FirstActivation()) QApplication::processEvents();
          PaintGrid(*form);
        },
        [&] {
          expect(form->Mode() == QuillonViewerFrm::TViewerMode::Table && form->windowTitle() == "Quillon Viewer - Rows.dat", "the caption");
          expect(CurrentId(*form) == 1, "the first record");
          expect(Named<QLabel>(*form, "StatusPanel1")->text() == QString::number(rows), "the record count");
          form.reset();
        });
    form = std::make_unique<TQuillonViewerFrm>(std::vector<std::string>{table.table});
    form->resize(1000, 700);
    form->show();
    while (form->FirstActivation()) QApplication::processEvents();
    expect(Named<QComboBox>(*form, "IndexBox")->count() == 2 && Named<QComboBox>(*form, "IndexBox")->itemText(1) == " Name", "the sort box's entries");

    // --- the sort box: "(None)" to the index on Name
    figures["sort"] = Median(
        [&] {
          Key(Named<QComboBox>(*form, "IndexBox"), Qt::Key_Down);
          PaintGrid(*form);
        },
        [&] {
          expect(form->Table().IndexName() == "ByName.ind", "the index chosen");
          form->Table().First();
          expect(CurrentId(*form) == rows, "the first record by Name");
          Key(Named<QComboBox>(*form, "IndexBox"), Qt::Key_Up);
          expect(form->Table().IndexName().empty(), "the index taken off");
          form->Table().First();
          PaintGrid(*form);
        });

    // --- the filter without the status bar's count
    auto unfilter = [&] {
      form->Table().SetFiltered(false);
      form->Table().SetFilterText("");
      form->Table().First();
      PaintGrid(*form);
    };
    auto statusBar = form->Table().AfterScroll;
    form->Table().AfterScroll = nullptr;
    figures["filter"] = Median(
        [&] {
          form->Table().SetFilterText(kFilter);
          form->Table().SetFiltered(true);
          PaintGrid(*form);
        },
        [&] {
          expect(CurrentId(*form) == 3, "the first filtered record");
          unfilter();
        });
    form->Table().AfterScroll = statusBar;

    // --- the filter bar, as typed, with the status bar's count
    figures["filter_bar"] = Median(
        [&] {
          Key(Named<QLineEdit>(*form, "FilterEdit"), 0, Qt::NoModifier, QString::fromLatin1(kFilter));
          Named<QCheckBox>(*form, "FilterCheckBox")->click();
          PaintGrid(*form);
        },
        [&] {
          expect(form->Table().Filtered() && CurrentId(*form) == 3, "the filter bar's first record");
          expect(Named<QLabel>(*form, "StatusPanel1")->text() == QString::number(rows / 10), "the filtered count");
          Named<QCheckBox>(*form, "FilterCheckBox")->click();
          Named<QLineEdit>(*form, "FilterEdit")->selectAll();
          Key(Named<QLineEdit>(*form, "FilterEdit"), Qt::Key_Delete);
          expect(!form->Table().Filtered() && Named<QLineEdit>(*form, "FilterEdit")->text().isEmpty(), "the filter taken off");
          unfilter();
        });

    // --- the count alone, and a move in the filtered grid
    form->Table().SetFilterText(kFilter);
    form->Table().SetFiltered(true);
    int counted = 0;
    figures["count"] = Median([&] { counted = form->Table().RecordCount(); },
                                 [&] { expect(counted == rows / 10, "the count"); });
    figures["filtered_down"] = Median(
        [&] {
          Key(Named<vLDbGrid::TvLDbGrid>(*form, "vLDbGrid")->View(), Qt::Key_Down);
          PaintGrid(*form);
        },
        [&] {
          expect(CurrentId(*form) == 13, "the second filtered record");
          form->Table().First();
        });
    unfilter();
    form.reset();
  }
  if (!wrong.empty()) {
    state.SkipWithError(("a step went wrong: " + wrong).c_str());
    return;
  }
  if (rows == 10000) TenK() = figures;
  for (const auto& [name, times] : figures) {
    state.counters[name + "_ms"] = times.wall;
    state.counters[name + "_cpu_ms"] = times.cpu;
    const auto tenK = TenK().find(name);
    if (rows != 10000 && tenK != TenK().end() && tenK->second.wall > 0 && tenK->second.cpu > 0) {
      state.counters[name + "_x10k"] = times.wall / tenK->second.wall;
      state.counters[name + "_cpu_x10k"] = times.cpu / tenK->second.cpu;
    }
  }
}
BENCHMARK(BM_ViewerOpen)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
