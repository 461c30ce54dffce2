/*
 * Turns an EngineOutcome into words for the user. Both problem functions test the causes in the
 * same order: missing, timed out, not started, and only then the exit status of a run that
 * finished. That order matters, because the first three leave `run` empty and the later steps
 * dereference it. For a run that ended badly, the engine's last line is quoted unless
 * endingCause() already accounts for the ending.
 */
#include "app/core/engine_problem.h"

#include "app/core/result_line.h"
#include "app/core/run_ending.h"

namespace qf::app {
namespace {

const QString kRetry = QStringLiteral("Quietframe asks again every 15 seconds.");

// Two paths read as: it is not at “/a/x” nor at “/b/x”.
QString missingText(const QStringList& searchPaths) {
  QStringList places;
  for (const QString& path : searchPaths) places << "“" + path + "”";
  return "Quietframe's engine (quietframe-native) is missing: it is not at " + places.join(" nor at ") +
         ". Reinstall Quietframe to put it back.";
}

// The outcome has no flag for a missing engine, so it is recognised by comparing the error with
// kEngineNotFound, the text runEngine() returns when findEngine() finds nothing. If the two texts
// ever differed, a missing engine would be reported as one that won't start.
bool engineMissing(const EngineOutcome& outcome) {
  return !outcome.started() && !outcome.timedOut && outcome.error == QString::fromUtf8(kEngineNotFound);
}

}  // namespace

QString lastEngineWords(const EngineRun& run) {
  const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
  const QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
  // Drops the first 20 characters, so this number must stay in step with the stamp that
  // hasLogTimeStamp() accepts.
  return hasLogTimeStamp(line) ? line.mid(20) : line;
}

EngineProblem statusProblem(const EngineOutcome& outcome, const QStringList& searchPaths,
                            const QString& decodeError) {
  if (engineMissing(outcome)) return {"Engine missing", missingText(searchPaths)};
  if (outcome.timedOut) {
    const int seconds = (outcome.deadlineMs + 999) / 1000;
    const QString within = seconds == 1   ? QStringLiteral(" within 1 second")
                           : seconds > 1 ? QStringLiteral(" within %1 seconds").arg(seconds)
                                         : QString();
    return {"Engine not answering",
            "Quietframe's engine didn't report its status" + within +
                " and was stopped; Quietframe keeps asking. A drive or network folder that stopped responding "
                "can cause this: check the connected drives, and unplug one that doesn't respond or restart the "
                "computer. Imports and other actions can still be started."};
  }
  // The error is quoted as it stands; for a failed start, runEngine() fills it from
  // QProcess::errorString().
  if (!outcome.started()) {
    return {"Engine won't start", "Quietframe's engine could not be started (" + outcome.error +
                                      "). Reinstall Quietframe to repair it."};
  }
  const EngineRun& run = *outcome.run;
  if (run.status != 0) {
    // A status run prints its document or nothing on standard output; why it
    // failed is on standard error.
    // A run the engine did not finish has no words of its own about it.
    const QString words = endingCause(run)            ? QString()
                          : run.errorLines.isEmpty() ? lastEngineWords(run)
                                                     : run.errorLines.last().trimmed();
    return {"Engine failing", QStringLiteral("Quietframe's engine could not report its status (%1)%2. The log "
                                             "(Settings › Open Log) has the details. ")
                                      .arg(endingWords(run))
                                      .arg(words.isEmpty() ? QString() : ": " + words) +
                                  kRetry};
  }
  // Reached only with exit status 0, so the run itself went well and the fault lies in what it
  // printed. An empty `decodeError` is worded as "no document".
  return {"Status unreadable",
          "Quietframe could not read its engine's status (" + (decodeError.isEmpty() ? "no document" : decodeError) +
              "). The application and its engine may be from different versions: reinstall Quietframe."};
}

// An empty result means success, so callers can test the text itself. Unlike statusProblem(), it
// never sees whether the answer decoded.
QString queryProblem(const EngineOutcome& outcome, const QString& what, const QStringList& searchPaths) {
  if (engineMissing(outcome)) return missingText(searchPaths);
  if (outcome.timedOut) {
    return "The engine took too long " + what +
           " and was stopped. A slow or stuck drive can cause this: check the drive, then try again.";
  }
  if (!outcome.started()) {
    return "Quietframe's engine could not be started (" + outcome.error + "). Reinstall Quietframe to repair it.";
  }
  if (outcome.run->status == 0) return {};
  // Takes the last line of the merged output, whichever stream it came from, whereas
  // statusProblem() prefers standard error.
  const QString words = endingCause(*outcome.run) ? QString() : lastEngineWords(*outcome.run);
  // One arg() call fills all three places together, so a "%2" inside `what` or the engine's words
  // is not mistaken for a placeholder.
  return QStringLiteral("The engine failed %1 (%2)%3.")
      .arg(what, endingWords(*outcome.run), words.isEmpty() ? QString() : ": " + words);
}

}  // namespace qf::app
