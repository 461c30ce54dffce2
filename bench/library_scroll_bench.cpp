// Scrolls the library page from top to bottom over a library the engine
// serves (state directory given), page by page as the grid asks for more, at
// the pace of a 60 Hz display: every 1/60 s the grid moves STEP_POINTS, and
// the event loop runs freely in between, so thumbnails arrive and repaint as
// they would on screen. Every paint of the window is a frame and is timed,
// whatever caused it: a scroll, arriving thumbnails, the spinner, a page. It
// reports the frame times (median, 95th and 99th percentile, worst, frames
// over 16 ms), the repaints per frame interval, the time the main thread
// spent taking in each page of the library, and the process's peak memory.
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
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "app/library/library_page.h"

using namespace qf::app;

namespace {

constexpr double kFrameMs = 1000.0 / 60;

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// CPU time of the calling thread, in milliseconds: a frame's own cost, which a
// busy machine does not inflate the way it does wall time.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

void report(const char* what, const std::vector<double>& v) {
  const auto over = std::count_if(v.begin(), v.end(), [](double f) { return f > 16; });
  std::printf("%s: %zu, ms: median %.2f, p95 %.2f, p99 %.2f, max %.2f; over 16 ms: %lld\n", what, v.size(),
              percentile(v, 0.5), percentile(v, 0.95), percentile(v, 0.99), percentile(v, 1.0), qlonglong(over));
}

// What caused a frame: the grid scrolled since the last one, else the grid
// repainted the tiles of thumbnails that arrived (its thumbnail repaint timer
// fired) since, else something else (the spinner, a page).
enum class Cause { scroll, thumbnail, other };

struct Frame {
  double wall, cpu;
  Cause cause;
  qint64 interval;  // the 1/60 s interval it started in
};

// Times every paint of the window (the posted update request that paints
// every dirty widget and flushes) and every page the store takes in.
class BenchApp : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    const bool frame = event->type() == QEvent::UpdateRequest && receiver == window;
    const bool page = event->type() == QEvent::MetaCall && receiver == store;
    if (event->type() == QEvent::Timer && receiver->objectName() == QLatin1String("thumbRepaintTimer")) {
      thumbRepaint = true;
      ++thumbTimerFired;
    }
    if (!frame && !page) return QApplication::notify(receiver, event);
    const double cpuStart = threadCpuMs();
    // The interval a frame starts in, from the scroll's own clock: a step that
    // comes late does not move the frames after it into its interval.
    const qint64 startInterval = clock.isValid() ? qint64(clock.nsecsElapsed() / 1e6 / kFrameMs) : 0;
    QElapsedTimer t;
    t.start();
    const bool result = QApplication::notify(receiver, event);
    const double wall = t.nsecsElapsed() / 1e6, cpu = threadCpuMs() - cpuStart;
    if (page) {
      pages.push_back(wall);
      pagesCpu.push_back(cpu);
    } else if (measuring) {
      const Cause cause = scrolled ? Cause::scroll : thumbRepaint ? Cause::thumbnail : Cause::other;
      frames.push_back({wall, cpu, cause, startInterval});
      scrolled = thumbRepaint = false;
    }
    return result;
  }

  QObject* window = nullptr;
  QObject* store = nullptr;
  bool measuring = false, scrolled = false, thumbRepaint = false;
  qint64 thumbTimerFired = 0;  // whether or not a frame followed
  qint64 interval = 0;  // of the last scroll step
  QElapsedTimer clock;  // the scroll's, from its first step
  std::vector<Frame> frames;
  std::vector<double> pages, pagesCpu;
};

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (t.elapsed() < ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  BenchApp app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: library-scroll-bench ENGINE STATE_DIR [STEP_POINTS [MAX_FRAMES]]\n");
    return 2;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString engine = argv[1], state = argv[2];
  const int stepPoints = argc > 3 ? std::atoi(argv[3]) : 240;
  const qint64 maxFrames = argc > 4 ? std::atoll(argv[4]) : -1;  // for profiling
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
  PageContext ctx{model, themes, *defaults, model.gateway()};
  LibraryPage::askedBackfill = true;  // no backfill run during the measurement

  const double rssBefore = peakRssMiB();
  LibraryPage page(ctx);
  app.window = &page;
  app.store = &page.store();
  page.resize(1280, 800);
  page.show();
  QElapsedTimer wall;
  wall.start();
  while (!page.store().loaded() || page.store().loading()) pump(5);
  std::printf("first page: %lld ms, %lld photos in the library\n", qlonglong(wall.elapsed()),
              qlonglong(page.store().total()));
  pump(100);  // the first paints and the first screen's thumbnails

  PhotoGrid& grid = page.grid();
  QScrollBar* bar = grid.verticalScrollBar();
  qint64 steps = 0, late = 0, loads = 0;
  double waitedMs = 0;
  qint64 pageWaitFrom = -1;  // the interval a wait for the next page began in
  app.frames.clear();
  app.pages.clear();
  app.pagesCpu.clear();
  app.measuring = true;
  // One step per 1/60 s on a steady clock; a step that comes late (the main
  // thread was busy past the interval) is counted and the clock moves on.
  QElapsedTimer& clock = app.clock;
  clock.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setSingleShot(true);
  int y = 0;
  QObject::connect(&tick, &QTimer::timeout, &app, [&] {
    const double now = clock.nsecsElapsed() / 1e6;
    qint64 interval = qint64(now / kFrameMs);
    if (interval > app.interval + 1) late += interval - app.interval - 1;
    app.interval = interval;
    const bool atEnd = bar->value() >= bar->maximum();
    const bool allLoaded = page.store().items().size() >= page.store().total();
    if (!atEnd) {
      if (pageWaitFrom >= 0) {
        waitedMs += (interval - pageWaitFrom) * kFrameMs;
        pageWaitFrom = -1;
        ++loads;
      }
      y = std::min(y + stepPoints, bar->maximum());
      bar->setValue(y);
      app.scrolled = true;
      ++steps;
    } else if (allLoaded || (maxFrames >= 0 && steps >= maxFrames)) {
      // Let the last thumbnails arrive and paint, then stop.
      ThumbLoader::shared().waitForIdle();
      pump(100);
      app.quit();
      return;
    } else if (pageWaitFrom < 0) {
      pageWaitFrom = interval;  // the spinner is in view: the grid waits for the next page
    }
    if (maxFrames >= 0 && steps >= maxFrames && !atEnd) bar->setValue(bar->maximum());
    tick.start(std::max(0, int(std::ceil((interval + 1) * kFrameMs - clock.nsecsElapsed() / 1e6))));
  });
  tick.start(0);
  app.exec();
  app.measuring = false;

  std::vector<double> all, cpu;
  std::map<Cause, std::vector<double>> byCause;
  std::map<qint64, int> perInterval, thumbsPerInterval;
  for (const Frame& f : app.frames) {
    all.push_back(f.wall);
    cpu.push_back(f.cpu);
    byCause[f.cause].push_back(f.wall);
    ++perInterval[f.interval];
    if (f.cause == Cause::thumbnail) ++thumbsPerInterval[f.interval];
  }
  int maxPer = 0, intervalsOverOne = 0, maxThumbPer = 0, thumbIntervalsOverOne = 0;
  for (const auto& [_, n] : perInterval) maxPer = std::max(maxPer, n), intervalsOverOne += n > 1;
  for (const auto& [_, n] : thumbsPerInterval) maxThumbPer = std::max(maxThumbPer, n), thumbIntervalsOverOne += n > 1;
  const ThumbCache& cache = ThumbLoader::shared().cache();
  std::printf("scroll steps: %lld of %d points at 60 Hz; intervals the main thread overran: %lld\n",
              qlonglong(steps), stepPoints, qlonglong(late));
  report("frames, wall time", all);
  report("frames, main thread's CPU time", cpu);
  report("  after a scroll step", byCause[Cause::scroll]);
  report("  thumbnail repaints", byCause[Cause::thumbnail]);
  report("  other (spinner, pages)", byCause[Cause::other]);
  std::printf("repaints per 1/60 s interval: at most %d, %d intervals with more than one; "
              "of thumbnail repaints: at most %d, %d intervals with more than one\n",
              maxPer, intervalsOverOne, maxThumbPer, thumbIntervalsOverOne);
  std::printf("the grid's thumbnail repaint timer fired %lld times\n", qlonglong(app.thumbTimerFired));
  report("pages taken in by the main thread, wall time", app.pages);
  report("pages taken in by the main thread, CPU time", app.pagesCpu);
  std::printf("pages loaded while scrolling: %lld (waited %.0f ms in all)\n", qlonglong(loads), waitedMs);
  std::printf("thumbnail cache: %d images, %.1f MiB of a %.1f MiB budget\n", cache.count(),
              cache.bytes() / 1048576.0, cache.budget() / 1048576.0);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the page), %lld photos loaded\n", peakRssMiB(), rssBefore,
              qlonglong(page.store().items().size()));
  return 0;
}
