// How an engine run ended when the engine did not finish its work, in words
// for the line where the work's result would be: the cause (a signal, a
// crash, the engine's own handler of SIGINT and SIGTERM, the gateway's
// deadline or stop, the application's quit) and how far the work got. An
// exit status is shown as a number only when the engine ended on its own and
// said nothing.
#pragma once

#include <QString>

#include <optional>

#include "app/core/engine_gateway.h"
#include "app/core/engine_json.h"

namespace qf::app {

// Why the engine did not finish `run`: "the engine was killed" (SIGKILL),
// "the engine crashed, signal N" (any other signal), "the engine was
// interrupted" (its handler of SIGINT and SIGTERM ends it with 130); nothing
// for a run that ended on its own, whatever its exit status.
std::optional<QString> endingCause(const EngineRun& run);

// The same for a call, where the gateway may have ended the run itself: past
// its deadline, or not ending when stopped (the gateway's words). Nothing for
// a call that ended on its own or never started.
std::optional<QString> endingCause(const EngineOutcome& outcome);

// How a failed run ended, for the brackets after what failed: its cause,
// else "exit N".
QString endingWords(const EngineRun& run);

// The line of `work` ("syncing the backups") that the engine did not finish:
// "WORK was stopped" when the user stopped it, followed by " (CAUSE)" when
// there is a cause beyond the stop; otherwise "WORK ended unexpectedly
// (CAUSE)"; then ": " and `howFar` when that is not empty.
QString unfinishedLine(const QString& work, const std::optional<QString>& cause, bool stopped,
                       const QString& howFar = {});

// The line of `work` that the application's quit ended: "WORK was stopped
// (the application closed)", then ": " and `howFar` when that is not empty.
QString closedLine(const QString& work, const QString& howFar = {});

// The line of a run of `work` that failed: unfinishedLine when the engine did
// not finish it, else its own last words, else "failed (exit N)".
QString failureLine(const QString& work, const EngineRun& run);

// How far a run got, by the progress record it left: for a sync, "65 of 500
// files copied to “qf”"; empty when the record tells no count.
QString howFar(const ImportProgress& record);

}  // namespace qf::app
