/*
 * Hands sets of entries to the engine through files and checks, from an argument list alone, what
 * a command was handed. write() makes a freshly named file in the state directory's "selections"
 * folder, and handedIn() knows such a file again by that folder alone, so both must keep to the
 * same folder name. namesNoPhotos() reads the list back, whichever folder it lies in. No state is
 * held between calls beyond the files themselves.
 */
#include "app/core/key_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace qf::app::KeyList {

std::optional<QString> write(const QString& stateDir, const QStringList& entries, const QDateTime& now) {
  const QString folder = stateDir + "/selections";
  // The state folder is its user's alone: the engine would otherwise narrow
  // a folder made open to others, and log that it did.
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(stateDir);
    QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QString path = folder + "/" + name;
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    // An entry whose time cannot be read is kept. An age of 86400 seconds still stays, 86401 goes;
    // a time later than `now` gives a negative age and stays.
    if (!modified.isValid() || modified.secsTo(now) <= kLifetimeSeconds) continue;
    // A link to a folder is removed as a link: removeRecursively() would empty the folder it
    // points to.
    if (info.isDir() && !info.isSymLink()) {
      QDir(path).removeRecursively();
    } else {
      QFile::remove(path);
    }
  }

  const QString path = folder + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".txt";
  QFile file(path);
  // NewOnly fails on a name that exists, so no other file is overwritten. A folder that could not
  // be made also shows here, as a failed open.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray data = entries.join('\n').toUtf8();
  // write() may only fill a buffer, so a full disk can first show at flush(). A list cut short is
  // removed, as it would pass for the whole selection.
  if (file.write(data) != data.size() || !file.flush()) {
    file.close();
    QFile::remove(path);
    return std::nullopt;
  }
  return path;
}

std::optional<QString> handedIn(const QString& stateDir, const QStringList& args) {
  for (const QString& option : {QStringLiteral("--keys"), QStringLiteral("--only")}) {
    const qsizetype at = args.indexOf(option);
    if (at < 0 || at + 1 >= args.size()) continue;
    // Cleaning resolves ".." in the text before the folders are compared:
    // "selections/../config.json" lies in the state folder, not in "selections".
    const QFileInfo file(QDir::cleanPath(QFileInfo(args.at(at + 1)).absoluteFilePath()));
    if (file.absolutePath() == QDir::cleanPath(QFileInfo(stateDir + "/selections").absoluteFilePath()))
      return file.absoluteFilePath();
  }
  return std::nullopt;
}

bool isDestructive(const QStringList& args) {
  if (args.isEmpty()) return false;
  const QString& word = args.first();
  return word == "delete" || word == "forget" || word == "trash";
}

bool namesNoPhotos(const QStringList& args) {
  if (!isDestructive(args)) return false;
  const qsizetype at = args.indexOf("--keys");
  // Without "--keys" the command names its target another way, as "trash empty" does, and is let
  // through.
  if (at < 0) return false;
  if (at + 1 >= args.size() || args.at(at + 1) == "-") return true;
  QFile file(args.at(at + 1));
  if (!file.open(QIODevice::ReadOnly)) return true;
  const QString text = QString::fromUtf8(file.readAll());
  // A CR LF pair splits into an extra empty line, which the blank check passes over.
  for (const QString& line : text.split(QRegularExpression("[\\r\\n]"))) {
    if (!line.trimmed().isEmpty()) return false;
  }
  return true;
}

}  // namespace qf::app::KeyList
