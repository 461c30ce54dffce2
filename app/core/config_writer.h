// The application's writer of the engine settings file "config.json" in the
// state directory: read the whole object, change it, write it back whole.
//
// - A file that exists but is not a readable JSON object is never written
//   over: the change is refused and the file stays as it was.
// - A missing file starts from an empty object.
// - The object is written pretty-printed with every object's keys sorted (the
//   engine's own form), to a uniquely named temporary file beside it that is
//   flushed and renamed over "config.json", so a reader sees the old or the new
//   file, never part of one.
// - The whole cycle runs under the advisory lock ".config.json.lock" that the
//   engine takes for its own rewrites, so neither loses the other's keys.
//
// Thread safety: calls may come from any thread; the lock serialises them.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace qf::app {

using ConfigChange = std::function<void(QJsonObject&)>;

enum class ConfigWrite { written, unreadableFile, writeFailed };

// The settings object as it is stored; an empty object for a missing file;
// nothing for a file that is there but is not a readable JSON object.
std::optional<QJsonObject> readConfig(const QString& stateDir);

// `problem`, when given, receives one line for a change that was not
// written: the file, the system's reason and a remedy.
ConfigWrite writeConfig(const QString& stateDir, const ConfigChange& change, QString* problem = nullptr);

// The engine's pretty form: two-space indents, " : " between key and value,
// keys sorted, no line feed after the closing brace.
QByteArray prettyJson(const QJsonObject& object);
QByteArray prettyJson(const QJsonArray& array);

}  // namespace qf::app
