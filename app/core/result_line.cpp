#include "app/core/result_line.h"

#include <QStringList>

namespace qf::app {

bool hasLogTimeStamp(const QString& line) {
  static constexpr char pattern[] = "dddd-dd-dd dd:dd:dd ";  // d: a digit
  constexpr qsizetype length = sizeof pattern - 1;
  if (line.size() <= length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    const QChar c = line.at(i);
    const bool ok = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == QLatin1Char(pattern[i]);
    if (!ok) return false;
  }
  return true;
}

ResultLine resultLine(const QString& output, int exitStatus) {
  const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
  QString chosen;
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (it->contains(" new (")) {
      chosen = *it;
      break;
    }
  }
  if (chosen.isEmpty() && !lines.isEmpty()) chosen = lines.last();
  if (hasLogTimeStamp(chosen)) chosen = chosen.mid(20);
  ResultLine result{chosen, exitStatus != 0};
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
