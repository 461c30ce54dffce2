// Runs the engine as child processes (QProcess, separate output channels),
// driven by the event loop.
#include "app/core/engine_gateway.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <signal.h>

#include <vector>

#include "app/core/state_directory.h"

namespace qf::app {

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

QString seconds(int ms) {
  const int s = (ms + 999) / 1000;
  return s == 1 ? QStringLiteral("1 second") : QString::number(s) + " seconds";
}

}  // namespace

struct EngineGateway::Run {
  EngineCallId id = 0;
  EngineCallKind kind = EngineCallKind::action;
  QProcess* process = nullptr;  // a child of the gateway
  std::optional<QString> input;
  QPointer<QObject> receiver;
  bool guarded = false;  // a receiver was given: nothing is delivered once it is gone
  bool outlivesQuit = false;
  QMetaObject::Connection receiverGone;  // stops a refresh or query whose receiver goes
  std::function<void(const EngineOutcome&)> done;
  QByteArray both, out, err;
  int deadlineMs = 0;
  QTimer deadline;
  QTimer grace;
  bool timedOut = false;  // stopped at its deadline
  bool stopping = false;  // SIGTERM sent
  bool killed = false;    // SIGKILL sent
  bool reported = false;  // its outcome went to `done` (a given-up run's before it ended)
  qint64 pid = 0;
};

EngineGateway::EngineGateway(EngineSetup setup, EngineDeadlines deadlines, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), deadlines_(deadlines) {}

EngineGateway::~EngineGateway() {
  for (auto& [id, run] : runs_) {
    QProcess* process = run->process;
    process->disconnect(this);
    process->kill();
    if (process->waitForFinished(deadlines_.stopGraceMs)) {
      delete process;
    } else {
      // Destroying it would wait for it once more: a process that SIGKILL
      // does not end is left to the system.
      process->setParent(nullptr);
    }
  }
}

EngineCallId EngineGateway::start(EngineCall call, QObject* receiver,
                                  std::function<void(const EngineOutcome&)> done) {
  const EngineCallId id = ++last_;
  auto run = std::make_unique<Run>();
  run->id = id;
  run->kind = call.kind;
  run->receiver = receiver;
  run->guarded = receiver != nullptr;
  run->done = std::move(done);
  run->input = std::move(call.input);
  run->outlivesQuit = call.kind == EngineCallKind::action && call.outlivesQuit;

  const auto program = quitting_ ? std::nullopt : findEngine(setup_.searchPaths);
  if (!program) {
    report(*run, {std::nullopt, quitting_ ? QStringLiteral("Quietframe is quitting") : QString(kEngineNotFound)});
    return id;
  }

  Run* r = run.get();
  auto* process = new QProcess(this);
  r->process = process;
  process->setProgram(*program);
  process->setArguments(call.args);
  process->setProcessEnvironment(setup_.env);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  if (!r->input) process->setStandardInputFile(QProcess::nullDevice());
  if (call.kind == EngineCallKind::action) {
    // An action may outlive the application (quit lets it run on): output
    // that nobody reads any more must not end it.
    process->setChildProcessModifier([] { ::signal(SIGPIPE, SIG_IGN); });
  }
  connect(process, &QProcess::readyReadStandardOutput, this, [r] {
    const QByteArray bytes = r->process->readAllStandardOutput();
    r->out += bytes;
    r->both += bytes;
  });
  connect(process, &QProcess::readyReadStandardError, this, [r] {
    const QByteArray bytes = r->process->readAllStandardError();
    r->err += bytes;
    r->both += bytes;
  });
  connect(process, &QProcess::started, this, [r] {
    r->pid = r->process->processId();
    if (!r->input) return;
    r->process->write(r->input->toUtf8());
    r->process->closeWriteChannel();
  });
  connect(process, &QProcess::errorOccurred, this, [this, r](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(*r, {std::nullopt, r->process->errorString()});
  });
  connect(process, &QProcess::finished, this, [this, r] { finish(*r, collected(*r)); });

  const std::optional<int> deadline =
      call.deadlineMs ? call.deadlineMs
      : call.kind == EngineCallKind::refresh ? std::optional<int>(deadlines_.refreshMs)
      : call.kind == EngineCallKind::query   ? std::optional<int>(deadlines_.queryMs)
                                             : std::nullopt;
  if (deadline) {
    r->deadlineMs = *deadline;
    r->deadline.setSingleShot(true);
    connect(&r->deadline, &QTimer::timeout, this, [this, r] {
      // Told at once; the process is counted until it is gone.
      r->timedOut = true;
      report(*r, {std::nullopt, "the engine didn't finish within " + seconds(r->deadlineMs) + " and was stopped",
                  true, r->deadlineMs});
      ask(*r);
    });
    r->deadline.start(*deadline);
  }
  r->grace.setSingleShot(true);
  connect(&r->grace, &QTimer::timeout, this, [this, r] {
    if (!r->killed) {
      r->killed = true;
      r->process->kill();
      r->grace.start(deadlines_.stopGraceMs);
      return;
    }
    // Not even SIGKILL ended it (a process stuck in the kernel on a dead
    // drive): the caller hears so now; the run stays counted until it goes.
    if (!r->reported) {
      report(*r, {std::nullopt, QStringLiteral("the engine didn't end when it was stopped (process %1)")
                                    .arg(r->process->processId())});
    }
  });

  if (receiver && call.kind != EngineCallKind::action) {
    r->receiverGone = connect(receiver, &QObject::destroyed, this, [this, id] { stop(id); });
  }
  runs_.emplace(id, std::move(run));
  process->start();
  return id;
}

EngineOutcome EngineGateway::collected(Run& run) const {
  QProcess& process = *run.process;
  const QByteArray out = process.readAllStandardOutput();
  const QByteArray err = process.readAllStandardError();
  run.out += out;
  run.err += err;
  run.both += out + err;
  if (run.killed) return {std::nullopt, QStringLiteral("the engine didn't stop when asked and was ended")};
  EngineRun result;
  result.status = process.exitCode();
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.pid = run.pid;
  result.output = utf8OrEmpty(run.both);
  result.standardOutput = utf8OrEmpty(run.out);
  result.errorLines = utf8OrEmpty(run.err).split('\n', Qt::SkipEmptyParts);
  return {std::move(result), {}};
}

void EngineGateway::report(Run& run, const EngineOutcome& outcome) {
  run.reported = true;
  // Always later, never from inside start() or a signal of the process: the
  // caller's state is settled before its `done` runs.
  QMetaObject::invokeMethod(
      this,
      [receiver = run.receiver, guarded = run.guarded, done = run.done, outcome] {
        if (done && (!guarded || receiver)) done(outcome);
      },
      Qt::QueuedConnection);
}

void EngineGateway::finish(Run& run, EngineOutcome outcome) {
  if (!run.reported) report(run, outcome);
  const EngineCallKind kind = run.kind;
  disconnect(run.receiverGone);
  run.process->disconnect(this);
  run.process->deleteLater();
  runs_.erase(run.id);  // `run` is gone from here on
  QMetaObject::invokeMethod(this, [this, kind] { emit callEnded(kind); }, Qt::QueuedConnection);
}

void EngineGateway::ask(Run& run) {
  if (run.stopping) return;
  run.stopping = true;
  run.deadline.stop();
  run.process->terminate();
  run.grace.start(deadlines_.stopGraceMs);
}

bool EngineGateway::stop(EngineCallId id) {
  const auto found = runs_.find(id);
  if (found == runs_.end() || found->second->reported) return false;
  ask(*found->second);
  return true;
}

bool EngineGateway::isRunning(EngineCallId id) const {
  const auto found = runs_.find(id);
  return found != runs_.end() && !found->second->reported;
}

qint64 EngineGateway::processId(EngineCallId id) const {
  return isRunning(id) ? runs_.at(id)->process->processId() : 0;
}

int EngineGateway::running(EngineCallKind kind) const {
  int n = 0;
  for (const auto& [id, run] : runs_) n += run->kind == kind;
  return n;
}

std::vector<EngineCallId> EngineGateway::quit() {
  quitting_ = true;
  std::vector<QProcess*> asking;
  std::vector<EngineCallId> endedActions;
  for (auto& [id, run] : runs_) {
    QProcess* process = run->process;
    process->disconnect(this);
    disconnect(run->receiverGone);
    if (run->outlivesQuit) {
      // Not destroyed here: destroying a QProcess kills its run. It goes
      // once its run has ended, if events still run then; an application
      // that has quit by then leaves it to the system.
      process->setParent(nullptr);
      if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
      } else {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
      }
      continue;
    }
    process->terminate();
    asking.push_back(process);
    if (run->kind == EngineCallKind::action && !run->reported) endedActions.push_back(id);
  }
  runs_.clear();
  for (QProcess* process : asking) {
    if (!process->waitForFinished(deadlines_.stopGraceMs)) process->kill();
  }
  for (QProcess* process : asking) {
    if (process->state() == QProcess::NotRunning || process->waitForFinished(deadlines_.stopGraceMs)) {
      delete process;
    } else {
      process->setParent(nullptr);  // not even SIGKILL ended it; see the destructor
    }
  }
  return endedActions;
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

}  // namespace CLI
}  // namespace qf::app
