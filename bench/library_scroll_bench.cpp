// Scrolls the library page from top to bottom over a library the engine
// serves (state directory given), page by page as the grid asks for more,
// and reports the paint time of each frame and the process's peak memory.
//
//   library-scroll-bench ENGINE STATE_DIR [STEP_POINTS [MAX_FRAMES]]
//
// Run by bench/library_scroll_bench.sh, which prepares the library.
#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/library/library_page.h"

using namespace qf::app;

namespace {

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (t.elapsed() < ms);
}

double percentile(std::vector<double> v, double p);

// CPU time of the calling thread, in milliseconds: a frame's own cost, which a
// busy machine does not inflate the way it does wall time.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void report(const char* what, const std::vector<double>& v) {
  double sum = 0;
  for (double f : v) sum += f;
  std::printf("%s ms: mean %.2f, median %.2f, p95 %.2f, p99 %.2f, max %.2f\n", what, sum / v.size(),
              percentile(v, 0.5), percentile(v, 0.95), percentile(v, 0.99), percentile(v, 1.0));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: library-scroll-bench ENGINE STATE_DIR [STEP_POINTS [MAX_FRAMES]]\n");
    return 2;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString engine = argv[1], state = argv[2];
  const int stepPoints = argc > 3 ? std::atoi(argv[3]) : 240;
  const size_t maxFrames = argc > 4 ? size_t(std::atoi(argv[4])) : SIZE_MAX;  // for profiling
  QTemporaryDir scratch;
  auto defaults = std::make_shared<QSettings>(scratch.path() + "/defaults.ini", QSettings::IniFormat);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUIETFRAME_STATE", state);
  const EngineSetup setup{{engine}, env};
  ModelOptions options;
  options.engine = setup;
  options.stateDir = state;
  options.home = scratch.path();
  options.userDefaults = defaults;
  options.startTimers = false;
  Model model(std::move(options));
  ThemeManager themes(defaults);
  PageContext ctx{model, themes, *defaults, setup};
  LibraryPage::askedBackfill = true;  // no backfill run during the measurement

  const double rssBefore = peakRssMiB();
  LibraryPage page(ctx);
  page.resize(1280, 800);
  page.show();
  QElapsedTimer wall;
  wall.start();
  while (!page.store().loaded() || page.store().loading()) pump(5);
  std::printf("first page: %lld ms, %lld photos in the library\n", qlonglong(wall.elapsed()),
              qlonglong(page.store().total()));

  PhotoGrid& grid = page.grid();
  QScrollBar* bar = grid.verticalScrollBar();
  std::vector<double> frames, cpu;
  qint64 waitedMs = 0;
  int loads = 0;
  QElapsedTimer timer;
  for (int y = 0;; y += stepPoints) {
    const bool atEnd = y >= bar->maximum();
    bar->setValue(std::min(y, bar->maximum()));
    y = bar->value();
    const double cpuStart = threadCpuMs();
    timer.start();
    grid.viewport()->repaint();
    frames.push_back(timer.nsecsElapsed() / 1e6);
    cpu.push_back(threadCpuMs() - cpuStart);
    QApplication::processEvents();  // thumbnails that arrived, the next page asked for
    if (frames.size() >= maxFrames) break;
    if (!atEnd) continue;
    if (page.store().items().size() >= page.store().total()) break;
    // The loading row is in view: wait for the next page (not a frame).
    QElapsedTimer w;
    w.start();
    const qint64 before = page.store().items().size();
    while (page.store().items().size() == before) pump(2);
    waitedMs += w.elapsed();
    ++loads;
  }
  ThumbLoader::shared().waitForIdle();
  const ThumbCache& cache = ThumbLoader::shared().cache();
  std::printf("frames: %zu at %d points a frame (target: 16 ms)\n", frames.size(), stepPoints);
  report("paint, wall time", frames);
  report("paint, main thread's CPU time", cpu);
  std::printf("pages loaded while scrolling: %d (waited %lld ms in all)\n", loads, qlonglong(waitedMs));
  std::printf("thumbnail cache: %d images, %.1f MiB of a %.1f MiB budget\n", cache.count(),
              cache.bytes() / 1048576.0, cache.budget() / 1048576.0);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the page; budget + 100 MiB = %.1f MiB)\n", peakRssMiB(),
              rssBefore, cache.budget() / 1048576.0 + 100);
  return 0;
}
