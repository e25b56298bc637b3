// Times a table viewer as a user sees it, on the X display it runs on
// (Xvfb in bench/viewer_vs_sqlitebrowser.sh): starts the program, grabs the
// screen and a screen area (the viewer's grid) every 20 ms and reports
//   window_s from the process's start until the screen first differs from
//           the screen before the start (its window shown);
//   rows_s  from the process's start until the area shows what it settles
//           to, which must be neither the screen before the start nor the
//           empty grid (--empty);
//   pgdn_s  with --click: after a click into the grid and its repaint,
//           from sending Page Down (through xdotool, as a keyboard would)
//           until the area shows what it settles to;
//   end_s   then from sending Ctrl+End until the area settles;
//   peak_mb the process's peak resident memory (VmHWM) at the end;
//   window_cpu_s, rows_cpu_s, pgdn_cpu_s, end_cpu_s the process's CPU time
//           (user and system, all its threads) over the same spans, read at
//           each grab: on a loaded machine the steadier figures.
// An area has settled when it stayed the same for --settle milliseconds;
// the time reported is that of the first grab showing the settled picture.
// With --capture the settled area is saved as a PNG file instead (the
// empty-grid picture for --empty). --first-key sends a key (an xdotool key
// name) before the click and waits for the area to settle: the answer to a
// question a program asks at its start.
//
//   viewer_watch --area x,y,w,h [--empty f.png | --capture f.png]
//                [--first-key key] [--click x,y] [--shot f.png]
//                [--settle ms] -- program args
//
// Prints "window_s=... rows_s=... pgdn_s=... end_s=... peak_mb=...
// window_cpu_s=... rows_cpu_s=... pgdn_cpu_s=... end_cpu_s=..." (-1 for a
// figure not taken) and exits 0; 1 with a message when the program ends
// early, its window is not shown or the area never settles within 60 s or
// shows the empty grid; 2 for wrong arguments.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

double PeakMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// The CPU time a process has used so far (user and system), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3.. follow the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A settled picture, the time it was first grabbed and the program's CPU
// time then.
struct Shown {
  Clock::time_point at;
  double cpu = 0;
  QImage picture;
};

class Watcher {
 public:
  Watcher(QScreen& screen, QRect area, pid_t pid) : screen_(screen), area_(area), pid_(pid) {}

  QImage Grab() const {
    return screen_.grabWindow(0, area_.x(), area_.y(), area_.width(), area_.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // Grabs until the area differs from before: the first time it did and
  // the program's CPU time then, or nothing (with why) when the program
  // ended or 60 s passed.
  std::optional<Shown> Change(const QImage& before, std::string& why) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      const Clock::time_point now = Clock::now();
      QImage picture = Grab();
      if (picture != before) return Shown{now, CpuSeconds(pid_), std::move(picture)};
      if (!Running(why)) return std::nullopt;
      if (now > deadline) {
        why = "the screen did not change within 60 s";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Grabs until the area stays unchanged for settleMs and differs from
  // every picture in notThese; the first time it showed that picture and
  // the picture, or nothing (with why) when the program ended or 60 s
  // passed.
  std::optional<Shown> Settle(int settleMs, const std::vector<QImage>& notThese, std::string& why) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    Shown shown;
    for (;;) {
      const Clock::time_point now = Clock::now();
      QImage picture = Grab();
      if (shown.picture.isNull() || picture != shown.picture) {
        shown = {now, CpuSeconds(pid_), picture};
      } else if (now - shown.at >= std::chrono::milliseconds(settleMs)) {
        bool wanted = true;
        for (const QImage& other : notThese) wanted = wanted && shown.picture != other;
        if (wanted) return shown;
      }
      if (!Running(why)) return std::nullopt;
      if (now > deadline) {
        why = "the area did not settle within 60 s";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // Whether the program still runs (else why says it ended).
  bool Running(std::string& why) const {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    why = "the program ended";
    return false;
  }

  QScreen& screen_;
  QRect area_;
  pid_t pid_;
};

bool ParseInts(const char* text, std::vector<int>& out, size_t n) {
  out.clear();
  std::string s(text);
  size_t at = 0;
  while (out.size() < n) {
    size_t end = s.find(',', at);
    try {
      out.push_back(std::stoi(s.substr(at, end - at)));
    } catch (...) {
      return false;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out.size() == n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> area, click;
  QString empty, capture, shot;
  std::string firstKey;
  int settleMs = 1500;
  std::vector<std::string> program;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--") {
      for (++i; i < argc; ++i) program.emplace_back(argv[i]);
    } else if (a == "--area" && hasValue) {
      if (!ParseInts(argv[++i], area, 4)) return 2;
    } else if (a == "--click" && hasValue) {
      if (!ParseInts(argv[++i], click, 2)) return 2;
    } else if (a == "--empty" && hasValue) {
      empty = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--capture" && hasValue) {
      capture = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--first-key" && hasValue) {
      firstKey = argv[++i];
    } else if (a == "--shot" && hasValue) {
      shot = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--settle" && hasValue) {
      settleMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "viewer_watch: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (area.size() != 4 || program.empty() || settleMs <= 0) {
    std::fprintf(stderr, "usage: viewer_watch --area x,y,w,h [--empty f.png | --capture f.png] [--click x,y] "
                         "[--shot f.png] [--settle ms] -- program args\n");
    return 2;
  }
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  const QRect region(area[0], area[1], area[2], area[3]);

  std::vector<QImage> notRows;
  if (!empty.isEmpty()) {
    QImage emptyGrid(empty);
    if (emptyGrid.isNull()) {
      std::fprintf(stderr, "viewer_watch: cannot read %s\n", empty.toLocal8Bit().constData());
      return 2;
    }
    notRows.push_back(emptyGrid.convertToFormat(QImage::Format_RGB32));
  }
  Watcher before(*screen, region, 0);
  notRows.push_back(before.Grab());
  const QRect whole = screen->geometry();
  const QImage screenBefore = Watcher(*screen, whole, 0).Grab();

  const Clock::time_point start = Clock::now();
  const pid_t pid = Spawn(program);
  if (pid <= 0) {
    std::fprintf(stderr, "viewer_watch: cannot start %s\n", program[0].c_str());
    return 1;
  }
  Watcher watcher(*screen, region, pid);
  auto stop = [&](int code) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return code;
  };
  std::string why;
  auto window = Watcher(*screen, whole, pid).Change(screenBefore, why);
  if (!window) {
    std::fprintf(stderr, "viewer_watch: no window: %s\n", why.c_str());
    return stop(1);
  }
  auto rows = watcher.Settle(settleMs, notRows, why);
  if (!rows) {
    std::fprintf(stderr, "viewer_watch: %s\n", why.c_str());
    return stop(1);
  }
  if (!capture.isEmpty()) return stop(rows->picture.save(capture, "PNG") ? 0 : 1);
  const double rowsSeconds = Seconds(start, rows->at);

  double pageSeconds = -1, pageCpu = -1, endSeconds = -1, endCpu = -1;
  if (click.size() == 2) {
    const std::string x = std::to_string(click[0]), y = std::to_string(click[1]);
    auto xdotool = [](const std::vector<std::string>& args) {
      const pid_t child = Spawn(args);
      int status = 0;
      return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!firstKey.empty()) {
      if (!xdotool({"xdotool", "key", firstKey}) || !watcher.Settle(settleMs, {}, why)) {
        std::fprintf(stderr, "viewer_watch: after the first key: %s\n", why.empty() ? "xdotool failed" : why.c_str());
        return stop(1);
      }
    }
    if (!xdotool({"xdotool", "mousemove", x, y, "click", "1"})) {
      std::fprintf(stderr, "viewer_watch: xdotool failed\n");
      return stop(1);
    }
    auto clicked = watcher.Settle(settleMs, {}, why);
    if (!clicked) {
      std::fprintf(stderr, "viewer_watch: after the click: %s\n", why.c_str());
      return stop(1);
    }
    // Sends key and waits for the area to settle to a picture other than
    // from: the settled picture, its time and CPU time since the key.
    auto timeKey = [&](const char* key, const QImage& from, double& seconds, double& cpu) -> std::optional<Shown> {
      const double cpuPressed = CpuSeconds(pid);
      const Clock::time_point pressed = Clock::now();
      if (!xdotool({"xdotool", "key", key})) {
        why = "xdotool failed";
        return std::nullopt;
      }
      auto shown = watcher.Settle(settleMs, {from}, why);
      if (shown) {
        seconds = Seconds(pressed, shown->at);
        cpu = shown->cpu - cpuPressed;
      }
      return shown;
    };
    auto paged = timeKey("Page_Down", clicked->picture, pageSeconds, pageCpu);
    if (!paged || !timeKey("ctrl+End", paged->picture, endSeconds, endCpu)) {
      std::fprintf(stderr, "viewer_watch: after %s: %s\n", paged ? "Ctrl+End" : "Page Down", why.c_str());
      return stop(1);
    }
  }
  if (!shot.isEmpty()) (void)screen->grabWindow(0).save(shot, "PNG");
  const double peak = PeakMb(pid);
  std::printf("window_s=%.3f rows_s=%.3f pgdn_s=%.3f end_s=%.3f peak_mb=%.1f window_cpu_s=%.2f rows_cpu_s=%.2f "
              "pgdn_cpu_s=%.2f end_cpu_s=%.2f\n",
              Seconds(start, window->at), rowsSeconds, pageSeconds, endSeconds, peak, window->cpu, rows->cpu, pageCpu,
              endCpu);
  return stop(0);
}
