// Reveal over D-Bus, against a file manager stand-in on a private bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "app/platform/desktop.h"
#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

// What a file manager offers on the bus: ShowItems(uris, startup id).
class FakeFileManager : public QDBusVirtualObject {
 public:
  // Guards shown, which handleMessage fills on the server thread and the test reads on its own.
  QMutex mutex;
  QList<QStringList> shown;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells Qt the message was not handled, so calls other than ShowItems get no
    // success reply from here.
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
    {
      QMutexLocker lock(&mutex);
      shown << message.arguments().value(0).toStringList();
    }
    // showItem blocks until a reply arrives and takes a plain reply as success, so an empty one is
    // enough.
    return connection.send(message.createReply());
  }
};

// Serves the stand-in on its own thread and connection, as another process
// would.
class FileManagerThread : public QThread {
 public:
  FileManagerThread(QString address, FakeFileManager* manager) : address_(std::move(address)), manager_(manager) {}
  // Set on the server thread and polled by the test, hence atomic.
  std::atomic<bool> ready{false};

 protected:
  void run() override {
    {
      // The inner scope destroys this connection object before disconnectFromBus drops the named
      // connection.
      QDBusConnection bus = QDBusConnection::connectToBus(address_, "file-manager");
      bus.registerVirtualObject("/org/freedesktop/FileManager1", manager_);
      bus.registerService("org.freedesktop.FileManager1");
      // Raised only after object and service are registered, so a client that waits for it finds
      // the file manager on the bus.
      ready = true;
      exec();
      bus.unregisterService("org.freedesktop.FileManager1");
      // An object can only be moved away by the thread it lives in, so it is released here, before
      // the thread ends; the test deletes it afterwards.
      manager_->moveToThread(nullptr);
    }
    QDBusConnection::disconnectFromBus("file-manager");
  }

 private:
  QString address_;
  FakeFileManager* manager_;
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // --print-address=1 writes the bus address to standard output, where SetUp reads it as the
    // first line; --nofork keeps the daemon as this QProcess's child, so terminate() reaches it.
    bus_.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(bus_.waitForReadyRead(60000)) << "dbus-daemon did not start";
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
  }
  // Also runs after a skipped SetUp, when the daemon was never started; the state check covers
  // that case.
  void TearDown() override {
    QDBusConnection::disconnectFromBus("client");
    if (bus_.state() != QProcess::NotRunning) {
      bus_.terminate();
      bus_.waitForFinished(3000);
    }
  }
  QProcess bus_;
  QString address_;
};

TEST_F(RevealTest, TheFileManagerShowsTheFileOrItsFolderOpens) {
  QDBusConnection client = QDBusConnection::connectToBus(address_, "client");
  ASSERT_TRUE(client.isConnected());
  const QString path = "/media/tester/Photos/2024/IMG 1.JPG";
  QList<QUrl> opened;
  auto open = [&](const QUrl& url) { opened << url; };

  // No file manager on the bus: the folder that holds the file opens.
  FileManager::reveal(client, path, open);
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/media/tester/Photos/2024")});

  auto* manager = new FakeFileManager;
  FileManagerThread thread(address_, manager);
  // Calls are handled in the thread the object lives in. On the test's thread, which reveal()
  // blocks while waiting, no reply could be sent before the timeout.
  manager->moveToThread(&thread);
  thread.start();
  ASSERT_TRUE(testing::waitFor([&] { return thread.ready.load(); }));
  opened.clear();
  FileManager::reveal(client, path, open);
  EXPECT_TRUE(opened.isEmpty());
  {
    QMutexLocker lock(&manager->mutex);
    ASSERT_EQ(manager->shown.size(), 1);
    // The space in the file name must arrive as %20.
    EXPECT_EQ(manager->shown[0], QStringList{"file:///media/tester/Photos/2024/IMG%201.JPG"});
  }
  thread.quit();
  // run() still uses the manager until it returns, so the thread is joined before the delete.
  thread.wait();
  delete manager;
}

TEST(Reveal, WithoutABusTheFolderOpens) {
  QList<QUrl> opened;
  // No connection was opened under this name, so showItem returns false at its isConnected() check
  // without sending anything.
  FileManager::reveal(QDBusConnection("not-connected"), "/a/b.jpg", [&](const QUrl& url) { opened << url; });
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/a")});
}

}  // namespace
}  // namespace qf::app

