// Texts the user types that reach the engine (album names, tag names, client
// credentials): a text that starts with "-" would be read as an option, and a
// control character (a line feed above all) would split a standard-input
// line or a key-list entry. Such texts are refused before anything runs.
#pragma once

#include <QString>

namespace qf::app::EngineText {

// Whether `text` may be handed to the engine: it does not start with "-" and
// holds no control character (C0, DEL or C1).
bool isSafe(const QString& text);

// Whether `text` holds no control character (it may start with "-"): for
// texts that travel as lines on the engine's standard input.
bool isSingleLine(const QString& text);

// `text` with spaces and tabs removed from both ends; line breaks stay, so
// isSafe and isSingleLine still see them.
QString trimBlanks(const QString& text);

// The result line that refuses `what` ("album name", "client ID", …).
QString refusal(const QString& what);

}  // namespace qf::app::EngineText
