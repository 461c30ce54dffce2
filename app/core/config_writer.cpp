#include "app/core/config_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

#include "app/core/json_decode.h"
#include "app/platform/advisory_lock.h"

namespace qf::app {
namespace {

QByteArray scalar(const QJsonValue& v) {
  // A one-element array's compact form, without its brackets.
  QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return text.mid(1, text.size() - 2);
}

void write(const QJsonValue& v, QByteArray& out, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out += QByteArray(level * 2, ' ');
  };
  if (v.isObject()) {
    const QJsonObject o = v.toObject();
    if (o.isEmpty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {  // keys are kept sorted
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      out += scalar(QJsonValue(it.key()));
      out += " : ";
      write(it.value(), out, depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (v.isArray()) {
    const QJsonArray a = v.toArray();
    if (a.isEmpty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const QJsonValue& item : a) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      write(item, out, depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    out += scalar(v);
  }
}

// The settings object; an empty one for a missing file; nothing for a file
// that is there but is not a readable JSON object.
std::optional<QJsonObject> readSettings(const QString& path) {
  QFile file(path);
  if (!file.exists()) return QJsonObject();
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return parseObject(file.readAll(), nullptr);
}

}  // namespace

QByteArray prettyJson(const QJsonObject& object) {
  QByteArray out;
  write(object, out, 0);
  return out;
}

QByteArray prettyJson(const QJsonArray& array) {
  QByteArray out;
  write(array, out, 0);
  return out;
}

std::optional<QJsonObject> readConfig(const QString& stateDir) { return readSettings(stateDir + "/config.json"); }

ConfigWrite writeConfig(const QString& stateDir, const ConfigChange& change) {
  const QString path = stateDir + "/config.json";
  AdvisoryLock lock(stateDir + "/.config.json.lock");
  auto settings = readSettings(path);
  if (!settings) return ConfigWrite::unreadableFile;
  change(*settings);

  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return ConfigWrite::writeFailed;
  const QByteArray bytes = prettyJson(*settings);
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return ConfigWrite::writeFailed;
  }
  return out.commit() ? ConfigWrite::written : ConfigWrite::writeFailed;
}

}  // namespace qf::app
