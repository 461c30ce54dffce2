// The one-line result of an engine action, taken from its whole output.
#pragma once

#include <QString>

#include <optional>

namespace qf::app {

struct ResultLine {
  QString text;
  bool isError = false;
  bool operator==(const ResultLine&) const = default;
};

// The last non-empty line that contains " new (", else the last non-empty
// line, else the empty text; a leading log time stamp ("yyyy-MM-dd HH:mm:ss "
// with digits in every numeric place) is dropped, nothing else is. A non-zero
// exit status marks the line as an error, and an empty error line reads
// "failed (exit N)".
ResultLine resultLine(const QString& output, int exitStatus);

// `line` without the verdicts a run's summary ends with that found a card or
// folder protected (" · Safe to format this card", " · All discovered media
// protected", and a run of several cards' " · CARD: Safe to format"); nothing
// when it carries no such verdict.
std::optional<QString> withoutSafeVerdict(const QString& line);

// Whether `line` begins with a log time stamp and a blank, followed by more.
bool hasLogTimeStamp(const QString& line);

}  // namespace qf::app
