// The engine runner: every piece of work the application asks of the engine is
// one run of the engine program as a child process.
//
// A run starts the engine with a list of command words and options (never
// through a shell), an environment whose PATH is a fixed list, standard output
// and standard error on pipes of their own, and, when given, text on standard
// input that is written in one piece and then closed. Without input text the
// engine's standard input is /dev/null, so a command that reads it sees end of
// file at once. The run waits for the exit and returns the exit status with the
// output decoded as UTF-8 (empty when the bytes are not valid UTF-8): standard
// output alone, where the engine prints its documents, the lines of standard
// error, and both together in the order they arrived, for people. A non-zero
// exit status is a normal result; a missing engine, one that cannot be
// started, and one that outlives its deadline (it is then stopped) are
// failures.
//
// Thread safety: runEngine may be called from any thread, several at once; it
// blocks its caller until the engine exits or its deadline passes.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qf::app {

// Where the engine may lie, in order, and the environment it starts with.
struct EngineSetup {
  QStringList searchPaths;
  QProcessEnvironment env;
};

// What a finished run gives back.
struct EngineRun {
  int status = 0;          // the exit code, or the signal number when a signal ended it
  QString output;          // standard output and standard error, in the order they arrived
  QString standardOutput;  // standard output alone
  QStringList errorLines;  // the lines of standard error that are not empty
};

// A run's result: the finished run, or why none finished.
struct EngineOutcome {
  std::optional<EngineRun> run;
  QString error;          // set when run is empty
  bool timedOut = false;  // the run was stopped at its deadline

  bool started() const { return run.has_value(); }
};

// A started engine process, shared between the thread that waits for it and
// whoever may stop it. terminate() signals only while the run has not been
// collected, so it never reaches a process that merely reuses the number.
// Thread-safe.
class RunningEngine {
 public:
  explicit RunningEngine(qint64 pid) : pid_(pid) {}
  qint64 pid() const { return pid_; }
  bool isRunning() const;
  // Sends SIGTERM; false when the run has already ended.
  bool terminate();
  // Called by the runner once the process has exited.
  void markEnded();

 private:
  mutable std::mutex mutex_;
  const qint64 pid_;
  bool running_ = true;
};

using OnEngineStart = std::function<void(std::shared_ptr<RunningEngine>)>;

inline constexpr const char* kEngineNotFound = "Quietframe engine not found — reinstall the app";

// The first entry of `searchPaths` that is an executable file, looked up afresh
// on every call; nothing when none is.
std::optional<QString> findEngine(const QStringList& searchPaths);

// `env` with PATH replaced by the fixed search list (added when absent); every
// other variable is kept.
QProcessEnvironment engineEnvironment(QProcessEnvironment env, const QString& home);

// One run of the engine. `stdinText`, when given, is written to its standard
// input before anything is read, and the pipe is closed after it. `onStart`
// receives the process once it runs, on the calling thread. With a
// `deadlineMs`, a run still going after that many milliseconds is stopped
// (SIGTERM, then SIGKILL) and reported as timed out.
EngineOutcome runEngine(const EngineSetup& setup, const QStringList& args,
                        const std::optional<QString>& stdinText = std::nullopt,
                        const OnEngineStart& onStart = {}, std::optional<int> deadlineMs = std::nullopt);

// The same run on the global thread pool; `done` gets the outcome on the
// application's main thread, and never once `receiver` (an object of that
// thread) is gone. Returns at once.
void runEngineThen(QObject* receiver, EngineSetup setup, QStringList args, std::optional<QString> stdinText,
                   std::function<void(const EngineOutcome&)> done, std::optional<int> deadlineMs = std::nullopt);

// The process-wide runner: the engine next to the application's binary, then
// the installed one; the application's environment at first use with the
// fixed PATH; the state directory in the home folder. Each member is computed
// once, on first use (thread-safe), except path(), looked up on every call.
namespace CLI {
QString stateDir();
QStringList searchPaths();
std::optional<QString> path();
QProcessEnvironment env();
EngineSetup setup();
EngineOutcome run(const QStringList& args, const std::optional<QString>& stdinText = std::nullopt,
                  const OnEngineStart& onStart = {});
}  // namespace CLI

}  // namespace qf::app
