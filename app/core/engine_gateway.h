// The engine gateway: the one way the application runs its engine. Every
// piece of work asked of the engine (the model's status refresh, actions and
// queries, and the few runs a page makes itself) is one call here, and each
// call is one child process of the engine.
//
// A call starts the engine with a list of command words and options (never
// through a shell), an environment whose PATH is a fixed list, standard output
// and standard error on pipes of their own, and, when given, text on standard
// input that is written in one piece and then closed. Without input text the
// engine's standard input is /dev/null, so a command that reads it sees end of
// file at once. The processes are driven by the event loop of the gateway's
// thread: no call holds a thread, and none waits for another.
//
// Deadlines follow the kind of call: a status refresh and a query have one
// (EngineDeadlines), an action none unless the call names one (the user can
// stop an action). A refresh or query asked for by a receiver that goes away
// (a page left, a sheet closed) is stopped: nobody waits for its answer. A call past its deadline is reported at once as timed
// out, and, like a call that is stopped, gets SIGTERM, then SIGKILL a grace
// period later; a stopped one still there another grace period after that is
// given up (reported). Either stays counted by running() until its process
// is gone.
//
// A call's outcome reaches its `done` once, on the gateway's thread: the exit
// status with the output decoded as UTF-8 (empty when the bytes are not valid
// UTF-8): standard output alone, where the engine prints its documents, the
// lines of standard error, and both together in the order they arrived, for
// people. A non-zero exit status is a normal result; a missing engine, one
// that cannot be started, one stopped at its deadline and one that did not
// end when stopped are failures, each with its cause.
//
// Thread safety: a gateway is used on the thread that owns it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
  bool crashed = false;    // a signal ended it
  qint64 pid = 0;          // its process number
};

// A call's result: the finished run, or why none finished.
struct EngineOutcome {
  std::optional<EngineRun> run;
  QString error;          // set when run is empty
  bool timedOut = false;  // the run was stopped at its deadline
  int deadlineMs = 0;     // the deadline it ran out of, when timedOut

  bool started() const { return run.has_value(); }
};

inline constexpr const char* kEngineNotFound = "Quietframe engine not found — reinstall the app";

// The first entry of `searchPaths` that is an executable file, looked up afresh
// on every call; nothing when none is.
std::optional<QString> findEngine(const QStringList& searchPaths);

// `env` with PATH replaced by the fixed search list (added when absent); every
// other variable is kept.
QProcessEnvironment engineEnvironment(QProcessEnvironment env, const QString& home);

// What a call asks: the application's picture of the engine (a refresh),
// an answer the user waits for (a query), or a change (an action).
enum class EngineCallKind { refresh, query, action };

// How long each kind of call may take, and how long a stopped run has to end.
struct EngineDeadlines {
  int refreshMs = 10'000;    // well under the refresh period of 15 s
  int queryMs = 120'000;
  int stopGraceMs = 3'000;   // from SIGTERM to SIGKILL, and from SIGKILL to giving up
};

struct EngineCall {
  EngineCallKind kind = EngineCallKind::action;
  QStringList args;
  std::optional<QString> input = std::nullopt;
  // Instead of the kind's deadline (an action's is none).
  std::optional<int> deadlineMs = std::nullopt;
  // An action that goes on when the application quits (an import: the user
  // expects the card to be done); every other call is ended at quit.
  bool outlivesQuit = false;
};

// Names a call for stop(); 0 names none.
using EngineCallId = quint64;

class EngineGateway : public QObject {
  Q_OBJECT
 public:
  explicit EngineGateway(EngineSetup setup, EngineDeadlines deadlines = {}, QObject* parent = nullptr);
  // Ends every run still going and waits for it, without reporting it; the
  // actions that quit() let go are not among them.
  ~EngineGateway() override;

  const EngineSetup& setup() const { return setup_; }
  const EngineDeadlines& deadlines() const { return deadlines_; }

  // Starts `call`. `done` gets its outcome once, later, on this thread, and
  // never once `receiver` is gone. A missing engine or one that does not
  // start is such an outcome too.
  EngineCallId start(EngineCall call, QObject* receiver, std::function<void(const EngineOutcome&)> done);
  // Asks a running call to stop (SIGTERM, SIGKILL a grace period later);
  // false when it is not running.
  bool stop(EngineCallId id);
  bool isRunning(EngineCallId id) const;
  // The process number of a running call; 0 when it is not running.
  qint64 processId(EngineCallId id) const;
  // Runs of `kind` whose process is still there, given-up ones included.
  int running(EngineCallKind kind) const;

  // For the application's quit: ends every call and waits for it to go
  // (SIGTERM, then SIGKILL), reporting none, except the actions that outlive
  // quit, which run on to their end, unwatched. Calls started afterwards are
  // refused. Answers the actions it ended (no refresh or query), which
  // nobody else hears of.
  std::vector<EngineCallId> quit();

 signals:
  // A call's process is gone (its outcome was reported just before, unless
  // it had been given up or its receiver was gone).
  void callEnded(qf::app::EngineCallKind kind);

 private:
  struct Run;
  void finish(Run& run, EngineOutcome outcome);
  void report(Run& run, const EngineOutcome& outcome);
  void ask(Run& run);  // SIGTERM now, SIGKILL after the grace period
  EngineOutcome collected(Run& run) const;

  EngineSetup setup_;
  EngineDeadlines deadlines_;
  EngineCallId last_ = 0;
  bool quitting_ = false;
  std::map<EngineCallId, std::unique_ptr<Run>> runs_;
};

// The process-wide engine: next to the application's binary, then the
// installed one; the application's environment at first use with the fixed
// PATH; the state directory in the home folder. Each member is computed once,
// on first use (thread-safe), except path(), looked up on every call.
namespace CLI {
QString stateDir();
QStringList searchPaths();
std::optional<QString> path();
QProcessEnvironment env();
EngineSetup setup();
}  // namespace CLI

}  // namespace qf::app
