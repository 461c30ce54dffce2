/*
 * Turns the way an engine run ended into a phrase and builds the line shown for unfinished or
 * failed work from it. endingCause decides first whether the engine was cut off; the other
 * functions put that cause, the engine's own last words or the bare exit number into a sentence.
 * All of them work on their arguments alone and keep no state.
 */
#include "app/core/run_ending.h"

#include <QLocale>

#include <signal.h>

#include "app/core/engine_problem.h"
#include "app/core/formatters.h"

namespace qf::app {

std::optional<QString> endingCause(const EngineRun& run) {
  if (run.crashed) {
    // For a crashed run the status holds a signal number, not an exit status, so this test comes
    // before the one for 130. Signal 11 gives "the engine crashed, signal 11".
    return run.status == SIGKILL ? QStringLiteral("the engine was killed")
                                 : QStringLiteral("the engine crashed, signal %1").arg(run.status);
  }
  if (run.status == 130) return QStringLiteral("the engine was interrupted");
  return std::nullopt;
}

std::optional<QString> endingCause(const EngineOutcome& outcome) {
  // The run is dereferenced only once started() holds; a call without one is judged by the
  // gateway's error below.
  if (outcome.started()) return endingCause(*outcome.run);
  // The gateway's words for a run it ended: "the engine didn't finish within
  // …", "the engine didn't stop when asked …"; the others never ran.
  if (outcome.timedOut || outcome.error.startsWith(QStringLiteral("the engine"))) return outcome.error;
  return std::nullopt;
}

QString endingWords(const EngineRun& run) {
  return endingCause(run).value_or(QStringLiteral("exit %1").arg(run.status));
}

QString unfinishedLine(const QString& work, const std::optional<QString>& cause, bool stopped, const QString& howFar) {
  QString line = stopped ? work + " was stopped" + (cause ? " (" + *cause + ")" : QString())
                         : work + " ended unexpectedly (" + cause.value_or(QStringLiteral("the engine ended")) + ")";
  if (!howFar.isEmpty()) line += ": " + howFar;
  return line;
}

QString closedLine(const QString& work, const QString& howFar) {
  return unfinishedLine(work, QStringLiteral("the application closed"), true, howFar);
}

QString failureLine(const QString& work, const EngineRun& run) {
  // A cause outranks the engine's last words, which may be mere progress when it was cut off.
  if (const std::optional<QString> cause = endingCause(run)) return unfinishedLine(work, cause, false);
  const QString words = lastEngineWords(run);
  return words.isEmpty() ? "failed (" + endingWords(run) + ")" : words;
}

QString howFar(const ImportProgress& record) {
  // Both values are dereferenced below, so a record lacking either gives an empty text, which
  // unfinishedLine leaves out.
  if (record.kind != QStringLiteral("sync") || !record.copied || !record.source) return {};
  const QString copied =
      record.total ? QLocale().toString(*record.copied) + " of " + counted(*record.total, "file", "files")
                   : counted(*record.copied, "file", "files");
  return copied + " copied to “" + *record.source + "”";
}

}  // namespace qf::app
