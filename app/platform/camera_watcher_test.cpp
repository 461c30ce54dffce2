/*
 * Drives a CameraWatcher against device and process trees built by UsbFixture, so no real USB
 * hardware takes part. The fixture class builds each watcher with callbacks that append to the
 * lists changes, arrivals and blocked, and the tests compare those lists after each step. Steps
 * are taken by hand: processEvents() lets the first scan run, then rescan() and check() stand for
 * the udev event and the timer.
 */
#include "app/platform/camera_watcher.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/platform/usb_fixture.h"

namespace qf::app {
namespace {

class CameraWatcherTest : public ::testing::Test {
 protected:
  // The callbacks capture this, so a watcher must not outlive the test object; each test keeps it
  // in a local variable.
  std::unique_ptr<CameraWatcher> make() {
    CameraWatcherOptions options;
    options.roots = {fixture.sys(), fixture.proc(), getuid()};
    options.namer = [](int, int, const QString& product) { return product.isEmpty() ? "camera" : product; };
    // With udev off, a change to the fixture is noticed only when a test calls rescan() or
    // resume().
    options.monitorUdev = false;
    auto watcher = std::make_unique<CameraWatcher>(options);
    watcher->onChange = [this](const QStringList& names) { changes << names; };
    watcher->onArrive = [this](const QString& name) { arrivals << name; };
    watcher->onBlocked = [this](const QList<BlockedCamera>& found) { blocked << found; };
    return watcher;
  }
  UsbFixture::Device camera(const QString& name, int dev, const QString& product) {
    return {name, 1, dev, product, {6}, true, ""};
  }

  UsbFixture fixture;
  QList<QStringList> changes;
  QStringList arrivals;
  QList<QList<BlockedCamera>> blocked;
};

TEST_F(CameraWatcherTest, CamerasArriveAndLeave) {
  fixture.add(camera("1-1", 4, "Canon EOS R6"));
  // Lists 8 beside the 6 that camera() gives alone, and must therefore yield no arrival.
  fixture.add({"1-3", 1, 9, "Phone storage", {6, 8}, true, ""});  // a volume, not a camera
  auto watcher = make();
  QCoreApplication::processEvents();  // the first scan
  EXPECT_EQ(arrivals, QStringList{"Canon EOS R6"});
  EXPECT_EQ(changes, QList<QStringList>{{"Canon EOS R6"}});

  // An empty product name makes the namer answer "camera".
  fixture.add(camera("1-2", 5, ""));
  // The name is already connected, so connected() stays at two entries while arrivals still grows
  // to three.
  fixture.add(camera("2-1", 3, "Canon EOS R6"));  // a second body of the same model
  watcher->rescan();
  EXPECT_EQ(arrivals, (QStringList{"Canon EOS R6", "camera", "Canon EOS R6"}));
  EXPECT_EQ(watcher->connected(), (QStringList{"Canon EOS R6", "camera"}));

  fixture.remove("1-2");
  watcher->rescan();
  EXPECT_EQ(changes.last(), QStringList{"Canon EOS R6"});
  watcher->rescan();
  EXPECT_EQ(arrivals.size(), 3) << "nothing new, nothing announced";
}

TEST_F(CameraWatcherTest, BlockedDevicesAreReportedFromTheSecondEqualCheckOn) {
  fixture.add({"1-2", 1, 7, "Canon EOS R6", {6}, true, "usbfs"});
  // The path names bus 1, device 7 in three-digit form, which ties this process to the device
  // added above.
  fixture.process(4321, "darktable", getuid(), "/dev/bus/usb/001/007");
  auto watcher = make();
  watcher->check();
  watcher->check();
  watcher->check();
  ASSERT_EQ(blocked.size(), 3);
  // A first sighting has no earlier check to agree with, so the list is empty.
  EXPECT_TRUE(blocked[0].isEmpty());
  ASSERT_EQ(blocked[1].size(), 1);
  EXPECT_EQ(blocked[1][0].name, "Canon EOS R6");
  EXPECT_EQ(blocked[1][0].caption, "darktable is using this camera. Quit it, then reconnect the camera.");
  EXPECT_EQ(blocked[2], blocked[1]);

  // The holder changes between two checks: not reported until it settles.
  QDir(fixture.proc() + "/4321").removeRecursively();
  // Same device, other process: this check differs from the last one, so it reports nothing, and
  // the next equal one reports again.
  fixture.process(4400, "shotwell", getuid(), "/dev/bus/usb/001/007");
  watcher->check();
  EXPECT_TRUE(blocked.last().isEmpty());
  watcher->check();
  ASSERT_EQ(blocked.last().size(), 1);
  EXPECT_TRUE(blocked.last()[0].caption.startsWith("shotwell "));
}

TEST_F(CameraWatcherTest, PauseReportsNothingUntilResume) {
  auto watcher = make();
  QCoreApplication::processEvents();
  watcher->startChecking();
  watcher->pause();
  EXPECT_FALSE(watcher->isChecking());
  // The single empty list comes from pause() itself; the first timed check is still an interval
  // away.
  EXPECT_EQ(blocked, QList<QList<BlockedCamera>>{{}});

  fixture.add(camera("1-1", 4, "Nikon Z 6"));
  watcher->rescan();
  EXPECT_TRUE(arrivals.isEmpty());
  // The camera added during the pause is announced within this call, with no event loop run.
  watcher->resume();
  EXPECT_EQ(arrivals, QStringList{"Nikon Z 6"});
  EXPECT_TRUE(watcher->isChecking());
}

}  // namespace
}  // namespace qf::app
