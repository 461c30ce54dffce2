// What the window says when the engine gives no status or a query gets no
// answer: a short headline and one text that names the cause and a remedy.
//
// statusProblem() reads a failed "status" run: the engine missing (naming
// every place it was looked for), not starting, stopped at its deadline,
// ending with an error (with its last error line), or printing a document
// this application cannot read. queryProblem() does the same for the short
// queries a page waits for.
#pragma once

#include <QString>
#include <QStringList>

#include "app/core/engine_gateway.h"

namespace qf::app {

struct EngineProblem {
  QString headline;  // a few words, for the health headline
  QString text;      // the cause and a remedy, in sentences
  bool operator==(const EngineProblem&) const = default;
};

// Why a "status" run gave no status; `decodeError` is the decoder's reason
// when the run ended well but its output did not decode.
EngineProblem statusProblem(const EngineOutcome& outcome, const QStringList& searchPaths,
                            const QString& decodeError = {});

// One line for a query (`what`, e.g. "looking for copies of the records") that
// got no usable answer; empty when the run ended with status 0.
QString queryProblem(const EngineOutcome& outcome, const QString& what, const QStringList& searchPaths);

// The engine's own words about a run that failed: the last line it wrote
// (on either stream), without a log time stamp; empty when it said nothing.
QString lastEngineWords(const EngineRun& run);

}  // namespace qf::app
