/*
 * Edits a settings object in memory; reading and saving it is left to the caller. Lists and nested
 * objects are copied out, changed and assigned back, since Qt's JSON values are copies and not
 * references. Values of an unexpected type are read as a default instead of being refused. Changes
 * to the archive mode or the drives also adjust required_copies, so that it follows the number of
 * places that hold a copy.
 */
#include "app/core/config_changes.h"

#include <QJsonArray>

#include <algorithm>

namespace qf::app::ConfigChanges {
namespace {

// toInteger returns its argument when the value is no whole number, so 2.5 gives 0 and 1 and
// fails, while 3 gives 3 twice.
bool isInteger(const QJsonValue& v) { return v.isDouble() && v.toInteger(0) == v.toInteger(1); }

// The list under `key` when every element is an object (or, with
// `texts`, a string); else empty.
QJsonArray listOf(const QJsonObject& settings, const char* key, bool texts) {
  const QJsonValue v = settings.value(QLatin1String(key));
  if (!v.isArray()) return {};
  const QJsonArray list = v.toArray();
  for (const QJsonValue& item : list) {
    if (texts ? !item.isString() : !item.isObject()) return {};
  }
  return list;
}

// Only an explicit false opts a drive out; a missing or non-boolean value counts as required.
bool countsAsRequired(const QJsonValue& drive) {
  const QJsonValue required = drive.toObject().value("required");
  return !(required.isBool() && !required.toBool());
}

qint64 requiredDrives(const QJsonArray& mirrors) {
  return std::count_if(mirrors.begin(), mirrors.end(),
                       [](const QJsonValue& m) { return countsAsRequired(m); });
}

bool isStaging(const QJsonObject& settings) { return settings.value("archive_mode").toString() == "staging"; }

QJsonArray without(const QJsonArray& list, const QString& key, const QString& value) {
  QJsonArray kept;
  for (const QJsonValue& item : list) {
    // The isString test matters for an empty `value`: a missing key also reads as an empty string
    // and would otherwise match.
    if (item.toObject().value(key).toString() != value || !item.toObject().value(key).isString()) {
      kept.append(item);
    }
  }
  return kept;
}

bool hasEntryWith(const QJsonArray& list, const QString& key, const QString& value) {
  return std::any_of(list.begin(), list.end(), [&](const QJsonValue& item) {
    const QJsonValue v = item.toObject().value(key);
    return v.isString() && v.toString() == value;
  });
}

}  // namespace

qint64 storedCount(const QJsonObject& settings) {
  const QJsonValue v = settings.value("required_copies");
  return isInteger(v) ? v.toInteger() : 1;
}

// Keeping the library adds one place, so the count moves by one within 1 to 3: 1 becomes 2, and 3
// stays 3. The present mode is not consulted, so call this only when the mode changes.
void setKeepLibrary(QJsonObject& settings, bool keep) {
  const qint64 count = storedCount(settings);
  settings["archive_mode"] = keep ? "library" : "staging";
  settings["required_copies"] = keep ? std::min<qint64>(count + 1, 3) : std::max<qint64>(count - 1, 1);
}

void addBackupDrive(QJsonObject& settings, const QString& id, const QString& path, bool required) {
  QJsonArray mirrors = listOf(settings, "mirrors", false);
  if (hasEntryWith(mirrors, "path", path)) return;
  mirrors.append(QJsonObject{{"id", id}, {"path", path}, {"required", required}});
  settings["mirrors"] = mirrors;
  if (required) {
    // The archive itself is a place unless it is only staging. With a library and two required
    // drives that makes 3, so a stored 1 rises to 3; a higher stored count stays.
    const qint64 places = requiredDrives(mirrors) + (isStaging(settings) ? 0 : 1);
    settings["required_copies"] = std::max(storedCount(settings), places);
  }
}

void removeMirror(QJsonObject& settings, const QString& id) {
  const QJsonArray mirrors = without(listOf(settings, "mirrors", false), "id", id);
  settings["mirrors"] = mirrors;
  const QJsonValue cloud = settings.value("cloud_sync");
  const qint64 places =
      requiredDrives(mirrors) + (isStaging(settings) ? 0 : 1) + (cloud.isBool() && cloud.toBool() ? 1 : 0);
  // Caps the count at the places left, or it could ask for more copies than can exist: a library
  // with one required drive left and no cloud turns 3 into 2. Staging with nothing left gives 0
  // places, hence the floor of 1.
  settings["required_copies"] = std::max<qint64>(std::min(storedCount(settings), places), 1);
}

bool watchFolder(QJsonObject& settings, const QString& id, const QString& path, bool useImportDate,
                 const QString& album) {
  QJsonArray folders = listOf(settings, "folders", false);
  // Paths are compared as exact strings; on a match the existing entry keeps its own date and
  // album settings.
  if (hasEntryWith(folders, "path", path)) return false;
  QJsonObject entry{{"id", id}, {"path", path}};
  if (useImportDate) entry["date_from"] = "import";
  if (!album.isEmpty()) entry["album"] = album;
  folders.append(entry);
  settings["folders"] = folders;
  return true;
}

void unwatchFolder(QJsonObject& settings, const QString& id) {
  settings["folders"] = without(listOf(settings, "folders", false), "id", id);
}

void setPhotosLibraryEnabled(QJsonObject& settings, bool enabled) {
  QJsonObject library = settings.value("photos_library").toObject();  // empty unless an object
  library["enabled"] = enabled;
  settings["photos_library"] = library;
}

void addAlbum(QJsonObject& settings, const QString& name) {
  QJsonArray albums = listOf(settings, "cloud_albums", true);
  if (albums.contains(name)) return;
  albums.append(name);
  settings["cloud_albums"] = albums;
}

void removeAlbum(QJsonObject& settings, const QString& name) {
  QJsonArray kept;
  // Drops every entry equal to `name`, and writes the list even when none matched.
  for (const QJsonValue& album : listOf(settings, "cloud_albums", true)) {
    if (album.toString() != name) kept.append(album);
  }
  settings["cloud_albums"] = kept;
}

}  // namespace qf::app::ConfigChanges
