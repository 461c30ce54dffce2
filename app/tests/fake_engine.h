// Test support: the stand-in engine (fake_engine.cpp) scripted per command
// word, its recorded calls, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include "app/core/engine_gateway.h"

namespace qf::app::testing {

inline const QString kFakeEngine = QStringLiteral(QF_FAKE_ENGINE);
inline const QString kRealEngine = QStringLiteral(QF_REAL_ENGINE);

// Writes `bytes` to `path`, creating parent folders. The file is replaced
// whole (QSaveFile): an engine reading it meanwhile, as a status refresh may,
// never reads it half written.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    qFatal("cannot write %s", qPrintable(path));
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

  // The calls that have begun. A call's record appears whole under the
  // first free number, so the numbers run without a gap (a call killed
  // before its record is in place takes none) and nothing is waited for.
  int calls() const {
    int n = 0;
    while (QFileInfo::exists(call(n))) ++n;
    return n;
  }
  QStringList args(int n) const {
    const QString text = QString::fromUtf8(readFile(call(n) + "/args"));
    QStringList lines = text.split('\n');
    lines.removeLast();  // after the final line feed
    return lines;
  }
  QByteArray stdinOf(int n) const { return readFile(call(n) + "/stdin"); }
  // The key list the call was handed ("--keys" or "--only"), as it was then.
  QByteArray keysOf(int n) const { return readFile(call(n) + "/keys"); }
  // The process number of a call; 0 for a call that has not begun.
  qint64 pid(int n) const { return readFile(call(n) + "/pid").toLongLong(); }
  QByteArray stdinKind(int n) const { return readFile(call(n) + "/stdin-kind"); }

 private:
  QString call(int n) const { return dir() + QStringLiteral("/call-%1").arg(n); }

  QTemporaryDir temp_;
};

}  // namespace qf::app::testing
