// The StatusNotifier side of the tray-host check, against a watcher stand-in
// on a private bus; the XEmbed side is tried under a real X server
// (app/shell/window_x11_test.cpp).
#include "app/platform/tray_host.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

// A StatusNotifier watcher that answers one property.
class FakeWatcher : public QDBusVirtualObject {
 public:
  // Atomic because the test's thread sets it while the watcher's thread reads it.
  std::atomic<bool> hostRegistered{false};

  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves the message unhandled, and Qt answers the caller with an error. The
  // property's name is Get's second argument, after the interface; when it is missing, value(1) is
  // an invalid variant and matches nothing.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.DBus.Properties" || message.member() != "Get") return false;
    if (message.arguments().value(1).toString() != "IsStatusNotifierHostRegistered") return false;
    return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(hostRegistered.load()))));
  }
};

// Serves the watcher on its own thread and connection, as another process
// would.
class WatcherThread : public QThread {
 public:
  // The watcher stays the caller's and has to outlive the run of the thread.
  WatcherThread(QString address, FakeWatcher* watcher) : address_(std::move(address)), watcher_(watcher) {}
  std::atomic<bool> ready{false};

 protected:
  void run() override {
    {
      // The inner scope drops this handle before the connection is closed by its name.
      QDBusConnection bus = QDBusConnection::connectToBus(address_, "watcher");
      bus.registerVirtualObject("/StatusNotifierWatcher", watcher_);
      bus.registerService("org.kde.StatusNotifierWatcher");
      // Set after the object and the service name are registered, so that the test does not ask
      // too early.
      ready = true;
      exec();
      bus.unregisterService("org.kde.StatusNotifierWatcher");
      // An object can be moved only from the thread it lives in, so the watcher is released here,
      // before the thread ends.
      watcher_->moveToThread(nullptr);
    }
    QDBusConnection::disconnectFromBus("watcher");
  }

 private:
  QString address_;
  FakeWatcher* watcher_;
};

// Takes one client through three states: no watcher, a watcher without a host, and a registered
// host. Only the last counts as a tray.
TEST(TrayHost, AStatusNotifierHostCountsOnceItHasRegisteredWithTheWatcher) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess bus;
  // The daemon prints its address on standard output, where it is read below; --nofork keeps it a
  // direct child that terminate() can reach.
  bus.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
  ASSERT_TRUE(bus.waitForReadyRead(5000)) << "dbus-daemon did not start";
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  {
    QDBusConnection client = QDBusConnection::connectToBus(address, "tray-client");
    ASSERT_TRUE(client.isConnected());
    EXPECT_FALSE(TrayHost::statusNotifierHostRunning(client)) << "no watcher";

    auto* watcher = new FakeWatcher;
    WatcherThread thread(address, watcher);
    // Moved by the test's thread, where the watcher still lives, before the new thread serves it.
    watcher->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(testing::waitFor([&] { return thread.ready.load(); }));
    EXPECT_FALSE(TrayHost::statusNotifierHostRunning(client)) << "a watcher without a host";
    watcher->hostRegistered = true;
    EXPECT_TRUE(TrayHost::statusNotifierHostRunning(client));
    thread.quit();
    // run() has to finish unregistering before the watcher is deleted, or the bus thread could
    // still use it.
    thread.wait();
    delete watcher;
  }
  QDBusConnection::disconnectFromBus("tray-client");
  bus.terminate();
  bus.waitForFinished(3000);
  // No connection was made under this name, so the handle is a disconnected one.
  EXPECT_FALSE(TrayHost::statusNotifierHostRunning(QDBusConnection("not-connected")));
}

}  // namespace
}  // namespace qf::app
