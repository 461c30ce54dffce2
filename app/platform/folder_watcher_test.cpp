#include "app/platform/folder_watcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() : watcher([this] { return now; }) {
    watcher.onChange = [this] { calls << now; };
    a = dir.path() + "/a";
    b = dir.path() + "/b";
    QDir().mkpath(a + "/deep/er");
    QDir().mkpath(b);
  }
  void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
  }
  // A change at the current time, read at once.
  void change(const QString& path) {
    touch(path);
    watcher.readEvents();
  }
  void at(qint64 ms) {
    now = ms;
    watcher.processDue();
  }

  QTemporaryDir dir;
  QString a, b;
  qint64 now = 0;
  QList<qint64> calls;
  FolderSourceWatcher watcher;
};

TEST_F(FolderWatcherTest, SmallBatchesOverTenSecondsEndInOneCallThreeSecondsAfterTheLast) {
  watcher.watch({a});
  for (qint64 t = 0; t <= 10000; t += 1000) {
    at(t);
    change(a + QString("/f%1").arg(t));
  }
  for (qint64 t = 10500; t <= 20000; t += 500) at(t);
  // The last change (at 10 s) is delivered with its batch at 12 s and the
  // call follows 3 s later.
  EXPECT_EQ(calls, QList<qint64>{15000});
}

TEST_F(FolderWatcherTest, ChangesInSubfoldersOldAndNewAreNoticed) {
  watcher.watch({a});
  change(a + "/deep/er/old.jpg");
  at(5000);
  ASSERT_EQ(calls.size(), 1);

  ASSERT_TRUE(QDir().mkpath(a + "/new"));
  watcher.readEvents();
  at(10000);
  ASSERT_EQ(calls.size(), 2);
  change(a + "/new/photo.jpg");
  at(15000);
  EXPECT_EQ(calls.size(), 3);
}

TEST_F(FolderWatcherTest, TheSameListKeepsTheWatchAndAPendingCallSurvivesAChangedList) {
  watcher.watch({a, b});
  change(b + "/f");
  at(1000);
  watcher.watch({a, b});  // not rebuilt: the open batch is still delivered at 2 s
  at(2000);
  watcher.watch({a});  // rebuilt without b; the call due at 5 s stays
  at(5000);
  EXPECT_EQ(calls, QList<qint64>{5000});

  change(b + "/g");
  at(20000);
  EXPECT_EQ(calls.size(), 1) << "b is no longer watched";
  EXPECT_EQ(watcher.current(), QStringList{a});

  watcher.watch({});
  EXPECT_FALSE(watcher.isWatching());
  change(a + "/h");
  at(40000);
  EXPECT_EQ(calls.size(), 1);
}

TEST_F(FolderWatcherTest, WatchLimitFallsBackToTheRoots) {
  watcher.setWatchLimitForTesting(2);  // a, a/deep, a/deep/er and b need four
  watcher.watch({a, b});
  EXPECT_TRUE(watcher.isWatching());
  EXPECT_FALSE(watcher.isRecursive());
  change(b + "/f");
  at(5000);
  EXPECT_EQ(calls.size(), 1);
  change(a + "/f");
  at(10000);
  EXPECT_EQ(calls.size(), 2);
}

TEST_F(FolderWatcherTest, AMissingFolderIsLeftOutAndTheRestWatched) {
  watcher.watch({dir.path() + "/gone", a});
  change(a + "/f");
  at(5000);
  EXPECT_EQ(calls.size(), 1);
}

}  // namespace
}  // namespace qf::app
