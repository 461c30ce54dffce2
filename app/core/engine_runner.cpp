// Runs the engine as a child process (QProcess, separate output channels).
#include "app/core/engine_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QThreadPool>

#include <signal.h>

#include "app/core/state_directory.h"

namespace qf::app {

bool RunningEngine::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// The lock is held across kill(), so markEnded() cannot change `running_` between the test and the
// signal. The pid test matters because kill() treats 0 and negative numbers as process groups, not
// as one process. False also covers a kill() that failed.
bool RunningEngine::terminate() {
  std::lock_guard lock(mutex_);
  if (!running_ || pid_ <= 0) return false;
  return ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0;
}

void RunningEngine::markEnded() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

std::optional<QString> findEngine(const QStringList& searchPaths) {
  for (const QString& candidate : searchPaths) {
    QFileInfo info(candidate);
    // A directory usually has its execute bit set too, so isFile() is needed to pass over one of
    // the engine's name.
    if (info.isFile() && info.isExecutable()) return candidate;
  }
  return std::nullopt;
}

QProcessEnvironment engineEnvironment(QProcessEnvironment env, const QString& home) {
  // Earlier folders win a lookup, so the user's own ~/.local/bin comes before the system's
  // programs.
  const QStringList folders{home + "/.local/bin", "/usr/local/bin", "/usr/bin", "/bin",
                            "/usr/sbin", "/sbin"};
  env.insert("PATH", folders.join(':'));
  return env;
}

namespace {

// How long a stopped run has to end after SIGTERM before it is killed.
constexpr int kStopGraceMs = 3000;

// The bytes as text; anything that is not valid UTF-8 gives the empty text.
QString utf8OrEmpty(const QByteArray& bytes) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder converts only when its result is assigned to a QString, so hasError() has to be
  // asked after this line. Stateless makes a character cut off at the end an error instead of
  // something held back for a next call.
  QString text = decode(bytes);
  return decode.hasError() ? QString() : text;
}

}  // namespace

EngineOutcome runEngine(const EngineSetup& setup, const QStringList& args,
                        const std::optional<QString>& stdinText, const OnEngineStart& onStart,
                        std::optional<int> deadlineMs) {
  const auto program = findEngine(setup.searchPaths);
  if (!program) return {std::nullopt, kEngineNotFound};

  QProcess process;
  process.setProgram(*program);
  process.setArguments(args);
  process.setProcessEnvironment(setup.env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  if (!stdinText) process.setStandardInputFile(QProcess::nullDevice());
  // Both streams as they arrive, for people; the signals fire from inside the
  // waits below, on this thread, in the order the pipes were read.
  QByteArray both, out, err;
  // Raw bytes are gathered and decoded once after the exit, so a character of one stream split
  // between two reads is still whole in that stream's own buffer.
  const auto takeOutput = [&] {
    const QByteArray bytes = process.readAllStandardOutput();
    out += bytes;
    both += bytes;
  };
  const auto takeErrors = [&] {
    const QByteArray bytes = process.readAllStandardError();
    err += bytes;
    both += bytes;
  };
  QObject::connect(&process, &QProcess::readyReadStandardOutput, takeOutput);
  QObject::connect(&process, &QProcess::readyReadStandardError, takeErrors);
  process.start();
  // Waits for the start without limit; the deadline is first applied at the wait for the exit
  // below, so starting and `onStart` don't use it up.
  if (!process.waitForStarted(-1)) return {std::nullopt, process.errorString()};

  if (stdinText) {
    // write() only queues the text. The waits below send it, and closeWriteChannel() takes effect
    // once it has all gone out.
    process.write(stdinText->toUtf8());
    process.closeWriteChannel();
  }
  auto handle = std::make_shared<RunningEngine>(process.processId());
  if (onStart) onStart(handle);

  const bool finished = process.waitForFinished(deadlineMs.value_or(-1));
  // waitForFinished() also returns false for a process that has already ended, so the state is
  // checked too; otherwise a quick run could be reported as timed out.
  if (!finished && process.state() != QProcess::NotRunning) {
    handle->terminate();
    if (!process.waitForFinished(kStopGraceMs)) {
      process.kill();
      // SIGKILL can't be ignored, so this wait has no limit. It lets the process be collected
      // before `process` is destroyed and the handle is marked ended.
      process.waitForFinished(-1);
    }
    handle->markEnded();
    return {std::nullopt, QStringLiteral("the engine didn't finish in time and was stopped"), true};
  }
  handle->markEnded();
  // Picks up whatever is still buffered after the exit; reading an empty channel adds nothing.
  takeOutput();
  takeErrors();
  EngineRun run;
  run.status = process.exitCode();
  // Each buffer is decoded separately: invalid bytes on standard error empty `output` and
  // `errorLines` but leave `standardOutput` usable.
  run.output = utf8OrEmpty(both);
  run.standardOutput = utf8OrEmpty(out);
  run.errorLines = utf8OrEmpty(err).split('\n', Qt::SkipEmptyParts);
  return {std::move(run), {}};
}

void runEngineThen(QObject* receiver, EngineSetup setup, QStringList args, std::optional<QString> stdinText,
                   std::function<void(const EngineOutcome&)> done, std::optional<int> deadlineMs) {
  // Becomes null when the receiver is destroyed. The call is posted to qApp instead of the
  // receiver, so the pool thread never has to touch an object that may be going away.
  QPointer<QObject> target(receiver);
  QThreadPool::globalInstance()->start([target, setup = std::move(setup), args = std::move(args),
                                        stdinText = std::move(stdinText), done = std::move(done), deadlineMs] {
    // No start callback is passed, so the caller gets no handle to stop this run; only
    // `deadlineMs` can end it early.
    EngineOutcome outcome = runEngine(setup, args, stdinText, {}, deadlineMs);
    // Checked on the main thread, where the receiver lives and may go.
    QMetaObject::invokeMethod(
        qApp,
        [target, outcome = std::move(outcome), done] {
          if (target) done(outcome);
        },
        Qt::QueuedConnection);
  });
}

namespace CLI {

QString stateDir() {
  static const QString dir = StateDirectory::resolve(QDir::homePath());
  return dir;
}

QStringList searchPaths() {
  // Needs the QCoreApplication to exist at the first call, since applicationDirPath() depends on
  // it and the result is kept for the life of the process.
  static const QStringList paths{
      QCoreApplication::applicationDirPath() + "/quietframe-native",
      QStringLiteral(QF_INSTALLED_ENGINE),
  };
  return paths;
}

std::optional<QString> path() { return findEngine(searchPaths()); }

QProcessEnvironment env() {
  // A snapshot: variables the application sets after the first call don't reach the engine.
  static const QProcessEnvironment environment =
      engineEnvironment(QProcessEnvironment::systemEnvironment(), QDir::homePath());
  return environment;
}

EngineSetup setup() { return {searchPaths(), env()}; }

EngineOutcome run(const QStringList& args, const std::optional<QString>& stdinText,
                  const OnEngineStart& onStart) {
  // Passes no deadline, so this blocks until the engine exits by itself or someone stops it
  // through the handle given to `onStart`.
  return runEngine(setup(), args, stdinText, onStart);
}

}  // namespace CLI
}  // namespace qf::app
