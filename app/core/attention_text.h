// An attention item of the status document as the window tells it. The
// engine writes for people at a terminal too, and some of its remedies are
// command lines; where the window has that action, the window names it
// instead (its button, or the page that has it).
#pragma once

#include <QString>

#include "app/core/status_history.h"

namespace qf::app {

// `item`'s message with each command line the window has a button for
// replaced by the way to it in the window.
QString attentionText(const AttentionItem& item);

}  // namespace qf::app
