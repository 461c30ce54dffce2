#include "app/platform/quit_signals.h"

#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// Each quit signal reaches the main thread's event loop as `received`.
TEST(QuitSignals, EachQuitSignalArrivesOnTheEventLoop) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.installed());
    int got = 0;
    QEventLoop loop;
    QObject::connect(&quitSignals, &QuitSignals::received, &loop, [&](int s) {
      got = s;
      loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    ASSERT_EQ(::raise(signal), 0);
    loop.exec();
    EXPECT_EQ(got, signal);
  }
}

// Only the first object of a process takes the signals; when it goes, they
// have their default action again and a new object can take them.
TEST(QuitSignals, OneObjectAtATime) {
  auto first = std::make_unique<QuitSignals>();
  ASSERT_TRUE(first->installed());
  EXPECT_FALSE(QuitSignals().installed());
  first.reset();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_TRUE(QuitSignals().installed());
}

}  // namespace
}  // namespace qf::app
