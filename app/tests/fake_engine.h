// Test support: the stand-in engine (fake_engine.cpp) scripted per command
// word, its recorded calls, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include "app/core/engine_gateway.h"

namespace qf::app::testing {

inline const QString kFakeEngine = QStringLiteral(QF_FAKE_ENGINE);
inline const QString kRealEngine = QStringLiteral(QF_REAL_ENGINE);

// Writes `bytes` to `path`, creating parent folders.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `done` holds or `ms` pass; whether it held. The
// default deadline is generous: a loaded machine may take seconds to start a
// process, and a test that passes never waits for the deadline.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// One engine call through a gateway of its own, waited for on the event loop
// (for a test's set-up and for the gateway's own tests).
inline EngineOutcome runToEnd(const EngineSetup& setup, const QStringList& args,
                              const std::optional<QString>& input = std::nullopt, const EngineDeadlines& deadlines = {},
                              EngineCallKind kind = EngineCallKind::action) {
  EngineGateway gateway(setup, deadlines);
  std::optional<EngineOutcome> outcome;
  gateway.start({.kind = kind, .args = args, .input = input}, nullptr,
                [&outcome](const EngineOutcome& o) { outcome = o; });
  if (!waitFor([&] { return outcome.has_value(); }, 10 * 60 * 1000)) qFatal("an engine call never ended");
  return *outcome;
}

class FakeEngine {
 public:
  FakeEngine() { QDir().mkpath(dir()); }

  QString dir() const { return temp_.path() + "/engine"; }
  // A scratch folder of the test (the state directory, for instance).
  QString path(const QString& name) const { return temp_.path() + "/" + name; }

  // The script played when the first argument is `word`.
  void script(const QString& word, const QByteArray& lines) const {
    writeFile(dir() + "/" + word + ".script", lines);
  }

  EngineSetup setup() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QF_FAKE_ENGINE_DIR", dir());
    return {{kFakeEngine}, env};
  }

  // The calls that have begun. A call takes its number first and records
  // its arguments right after; one that has its number is waited for (a few
  // seconds at most), so that a slow call never hides the calls after it.
  int calls() const {
    int n = 0;
    while (QFile::exists(dir() + QStringLiteral("/call-%1.claim").arg(n))) ++n;
    for (int i = 0; i < n; ++i) {
      QDeadlineTimer deadline(10000);
      while (!QFile::exists(dir() + QStringLiteral("/call-%1.args").arg(i))) {
        if (deadline.hasExpired()) return i;
        QThread::msleep(1);
      }
    }
    return n;
  }
  QStringList args(int call) const {
    const QString text = QString::fromUtf8(readFile(dir() + QStringLiteral("/call-%1.args").arg(call)));
    QStringList lines = text.split('\n');
    lines.removeLast();  // after the final line feed
    return lines;
  }
  QByteArray stdinOf(int call) const { return readFile(dir() + QStringLiteral("/call-%1.stdin").arg(call)); }
  // The key list the call was handed ("--keys" or "--only"), as it was then.
  QByteArray keysOf(int call) const { return readFile(dir() + QStringLiteral("/call-%1.keys").arg(call)); }
  // The process number of a call, once it has recorded it; 0 before.
  qint64 pid(int call) const {
    return readFile(dir() + QStringLiteral("/call-%1.pid").arg(call)).toLongLong();
  }
  QByteArray stdinKind(int call) const {
    return readFile(dir() + QStringLiteral("/call-%1.stdin-kind").arg(call));
  }

 private:
  QTemporaryDir temp_;
};

}  // namespace qf::app::testing
