// The one-line result of an engine action, taken from its whole output.
#pragma once

#include <QString>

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

// Whether `line` begins with a log time stamp and a blank, followed by more.
bool hasLogTimeStamp(const QString& line);

}  // namespace qf::app
