// Runs the engine as a child process (QProcess, joined output channels).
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
    if (info.isFile() && info.isExecutable()) return candidate;
  }
  return std::nullopt;
}

QProcessEnvironment engineEnvironment(QProcessEnvironment env, const QString& home) {
  const QStringList folders{home + "/.local/bin", "/usr/local/bin", "/usr/bin", "/bin",
                            "/usr/sbin", "/sbin"};
  env.insert("PATH", folders.join(':'));
  return env;
}

namespace {

// The bytes as text; anything that is not valid UTF-8 gives the empty text.
QString utf8OrEmpty(const QByteArray& bytes) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(bytes);
  return decode.hasError() ? QString() : text;
}

}  // namespace

EngineOutcome runEngine(const EngineSetup& setup, const QStringList& args,
                        const std::optional<QString>& stdinText, const OnEngineStart& onStart) {
  const auto program = findEngine(setup.searchPaths);
  if (!program) return {std::nullopt, kEngineNotFound};

  QProcess process;
  process.setProgram(*program);
  process.setArguments(args);
  process.setProcessEnvironment(setup.env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (!stdinText) process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted(-1)) return {std::nullopt, process.errorString()};

  if (stdinText) {
    process.write(stdinText->toUtf8());
    process.closeWriteChannel();
  }
  auto handle = std::make_shared<RunningEngine>(process.processId());
  if (onStart) onStart(handle);

  process.waitForFinished(-1);
  handle->markEnded();
  EngineRun run;
  run.status = process.exitCode();
  run.output = utf8OrEmpty(process.readAll());
  return {std::move(run), {}};
}

void runEngineThen(QObject* receiver, EngineSetup setup, QStringList args, std::optional<QString> stdinText,
                   std::function<void(const EngineOutcome&)> done) {
  QPointer<QObject> target(receiver);
  QThreadPool::globalInstance()->start([target, setup = std::move(setup), args = std::move(args),
                                        stdinText = std::move(stdinText), done = std::move(done)] {
    EngineOutcome outcome = runEngine(setup, args, stdinText);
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
  static const QStringList paths{
      QCoreApplication::applicationDirPath() + "/quietframe-native",
      QStringLiteral(QF_INSTALLED_ENGINE),
  };
  return paths;
}

std::optional<QString> path() { return findEngine(searchPaths()); }

QProcessEnvironment env() {
  static const QProcessEnvironment environment =
      engineEnvironment(QProcessEnvironment::systemEnvironment(), QDir::homePath());
  return environment;
}

EngineSetup setup() { return {searchPaths(), env()}; }

EngineOutcome run(const QStringList& args, const std::optional<QString>& stdinText,
                  const OnEngineStart& onStart) {
  return runEngine(setup(), args, stdinText, onStart);
}

}  // namespace CLI
}  // namespace qf::app
