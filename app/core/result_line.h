// The one-line result of an engine action, taken from its whole output.
#pragma once

#include <QString>

#include <optional>

namespace qf::app {

struct ResultLine {
  QString text;
  bool isError = false;
  // The output's warnings, told beside the line: the last one, and how many
  // more there were; empty when there were none.
  QString warning = {};
  bool operator==(const ResultLine&) const = default;
};

// The last non-empty line that contains " new (", else the last non-empty
// line that is not a warning, else the last non-empty line, else the empty
// text; a leading log time stamp ("yyyy-MM-dd HH:mm:ss " with digits in every
// numeric place) is dropped, nothing else is. A warning is a line that begins
// (after its time stamp) with "WARNING" and a colon or a blank: a side step's
// (a records copy, a journal copy) on standard error, which may reach the
// output after the action's own last line; it never takes the outcome's
// place. A non-zero exit status marks the line as an error, and an empty
// error line reads "failed (exit N)".
ResultLine resultLine(const QString& output, int exitStatus);

// Whether `line` is a warning, as above.
bool isWarning(const QString& line);

// `line` without the verdicts a run's summary ends with that found a card or
// folder protected (" · Safe to format this card", " · All discovered media
// protected", and a run of several cards' " · CARD: Safe to format"); nothing
// when it carries no such verdict.
std::optional<QString> withoutSafeVerdict(const QString& line);

// Whether `line` begins with a log time stamp and a blank, followed by more.
bool hasLogTimeStamp(const QString& line);

}  // namespace qf::app
