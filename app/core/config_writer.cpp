#include "app/core/config_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

#include "app/core/advisory_lock.h"
#include "app/core/json_decode.h"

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
// that is there but is not a readable JSON object, with the reason in `why`.
std::optional<QJsonObject> readSettings(const QString& path, QString* why = nullptr) {
  QFile file(path);
  if (!file.exists()) return QJsonObject();
  if (!file.open(QIODevice::ReadOnly)) {
    if (why) *why = file.errorString();
    return std::nullopt;
  }
  return parseObject(file.readAll(), why);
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

ConfigWrite writeConfig(const QString& stateDir, const ConfigChange& change, QString* problem) {
  const QString path = stateDir + "/config.json";
  AdvisoryLock lock(stateDir + "/.config.json.lock");
  QString why;
  auto settings = readSettings(path, &why);
  if (!settings) {
    if (problem) {
      *problem = "“" + path + "” is not a readable settings file (" + why +
                 "), so Quietframe leaves it as it is. Repair or remove the file, then change the setting again.";
    }
    return ConfigWrite::unreadableFile;
  }
  change(*settings);

  QSaveFile out(path);
  const QByteArray bytes = prettyJson(*settings);
  // The state folder is its user's alone (the engine keeps its files 0600):
  // the file is private before it takes its name.
  const bool written = out.open(QIODevice::WriteOnly) &&
                       out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       out.write(bytes) == bytes.size() && out.commit();
  if (written) return ConfigWrite::written;
  if (problem) {
    *problem = "could not write “" + path + "” (" + out.errorString() +
               "). Check that its folder can be written, then change the setting again.";
  }
  out.cancelWriting();
  return ConfigWrite::writeFailed;
}

}  // namespace qf::app
