#include "app/core/attention_text.h"

#include <QRegularExpression>

namespace qf::app {

namespace {

const QString kToTheLog = QStringLiteral("check the log");

}  // namespace

bool pointsToTheLog(const AttentionItem& item) { return item.message.endsWith(kToTheLog); }

QString attentionText(const AttentionItem& item, const QString& logFile) {
  // Each command the window has as a button, as the engine words it, and the
  // window's way to it.
  static const std::pair<QRegularExpression, QString> commands[] = {
      // "sign in again in Quietframe (Destinations → …) or run: …": the
      // first half says it already.
      {QRegularExpression(" or run: quietframe-native cloud setup"), ""},
      {QRegularExpression("run: quietframe-native cloud setup"),
       "set it up in Destinations (Add Destination → Google Photos…)"},
      {QRegularExpression(R"(\s*\((?:or )?run `quietframe-native trust(?:-camera)?`\))"), ""},
      {QRegularExpression(R"(If this folder is the drive: quietframe-native trust-drive --id [^\s)]+)"),
       "Destinations shows what to do."},
      {QRegularExpression(R"(\(records restore --from DRIVE\))"), "with Restore Records… on the Overview"},
      {QRegularExpression(R"(\(quietframe-native remote set-key\))"),
       "(remove the offsite backup in Destinations and add it again)"},
  };
  QString text = item.message;
  for (const auto& [command, words] : commands) text.replace(command, words);
  if (!logFile.isEmpty() && pointsToTheLog(item)) text += ", " + logFile;
  return text;
}

}  // namespace qf::app
