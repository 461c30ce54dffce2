/*
 * Reduces an engine action's output to one line to show, and can later strip the protection
 * verdicts from such a line. resultLine() picks a line by rules tried in turn, then gathers the
 * warnings among the others. Choosing and trimming both rest on hasLogTimeStamp(), so they agree
 * on where a line's text begins. No state is kept between calls.
 */
#include "app/core/result_line.h"

#include <QStringList>

namespace qf::app {

bool hasLogTimeStamp(const QString& line) {
  static constexpr char pattern[] = "dddd-dd-dd dd:dd:dd ";  // d: a digit
  constexpr qsizetype length = sizeof pattern - 1;
  // A bare stamp does not count, and the check keeps at(i) within the line.
  if (line.size() <= length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    const QChar c = line.at(i);
    const bool ok = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == QLatin1Char(pattern[i]);
    if (!ok) return false;
  }
  return true;
}

namespace {

// The 20 is the length of the pattern above; the two must change together.
QString withoutTimeStamp(const QString& line) { return hasLogTimeStamp(line) ? line.mid(20) : line; }

// The index of the last line that `holds`; -1 when none does.
template <typename Holds>
qsizetype lastWhere(const QStringList& lines, Holds holds) {
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    if (holds(lines.at(i))) return i;
  }
  return -1;
}

}  // namespace

bool isWarning(const QString& line) {
  const QString text = withoutTimeStamp(line);
  return text.startsWith(QStringLiteral("WARNING:")) || text.startsWith(QStringLiteral("WARNING "));
}

ResultLine resultLine(const QString& output, int exitStatus) {
  const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
  qsizetype at = lastWhere(lines, [](const QString& line) { return line.contains(" new ("); });
  if (at < 0) at = lastWhere(lines, [](const QString& line) { return !isWarning(line); });
  if (at < 0) at = lines.size() - 1;
  ResultLine result{at < 0 ? QString() : withoutTimeStamp(lines.at(at)), exitStatus != 0};
  QStringList warnings;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // When every line is a warning, the chosen one is already the text and is not told twice.
    if (i != at && isWarning(lines.at(i))) warnings << withoutTimeStamp(lines.at(i));
  }
  if (!warnings.isEmpty()) {
    result.warning = warnings.last();
    // Three warnings give the last one and " (and 2 more warnings)".
    if (warnings.size() > 1)
      result.warning += QStringLiteral(" (and %1 more warning%2)").arg(warnings.size() - 1).arg(warnings.size() > 2 ? "s" : "");
  }
  // A silent success keeps its empty text.
  if (result.isError && result.text.isEmpty()) {
    result.text = QStringLiteral("failed (exit %1)").arg(exitStatus);
  }
  return result;
}

std::optional<QString> withoutSafeVerdict(const QString& line) {
  static const QString separator = QStringLiteral(" · ");
  // A run of one source ends its line with that source's verdict, a run of
  // several with each card's, named ("CARD: Safe to format").
  const auto safe = [](const QString& part) {
    return part == QStringLiteral("Safe to format this card") || part == QStringLiteral("All discovered media protected") ||
           part.endsWith(QStringLiteral(": Safe to format"));
  };
  QStringList parts = line.split(separator);
  const qsizetype before = parts.size();
  // The first part is the run's counts, never a verdict.
  for (qsizetype i = parts.size() - 1; i >= 1; --i) {
    if (safe(parts[i])) parts.removeAt(i);
  }
  if (parts.size() == before) return std::nullopt;
  return parts.join(separator);
}

}  // namespace qf::app
