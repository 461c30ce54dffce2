// An attention item of the status document as the window tells it. The
// engine writes for people at a terminal too, and some of its remedies are
// command lines; where the window has that action, the window names it
// instead (its button, or the page that has it).
#pragma once

#include <QString>

#include "app/core/status_history.h"

namespace qf::app {

// `item`'s message with each command line the window has a button for
// replaced by the way to it in the window. Where the engine sends the user
// to "the log" and `logFile` is given, the message names it there ("check
// the log, ~/.quietframe/quietframe.log").
QString attentionText(const AttentionItem& item, const QString& logFile = {});

// Whether `item` sends the user to the engine's log.
bool pointsToTheLog(const AttentionItem& item);

}  // namespace qf::app
