/*
 * Checks and trims typed text without keeping any state. Trim before calling isSafe, because
 * trimming " -x" exposes a leading dash that the check on the untrimmed text lets through.
 */
#include "app/core/engine_text.h"

namespace qf::app::EngineText {

bool isSingleLine(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // A tab lies below 0x20 and is refused too.
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) return false;
  }
  return true;
}

bool isSafe(const QString& text) { return !text.startsWith('-') && isSingleLine(text); }

QString refusal(const QString& what) {
  return "that " + what + " can't start with “-” or contain line breaks or other control characters";
}

QString trimBlanks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

}  // namespace qf::app::EngineText
