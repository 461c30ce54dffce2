// The changes the application makes to the engine settings object, one per
// user action; each is applied inside writeConfig (config_writer.h). Every
// comparison of ids, paths and names is exact text equality.
//
// Reading conventions: the stored count is "required_copies" when it holds an
// integer, else 1; a list key that is absent or not a list of the expected
// kind reads as empty; a drive counts as required unless its "required" is
// false.
#pragma once

#include <QJsonObject>
#include <QString>

namespace qf::app::ConfigChanges {

qint64 storedCount(const QJsonObject& settings);

// "archive_mode" = "library" with one more required copy (at most 3), or
// "staging" with one fewer (at least 1).
void setKeepLibrary(QJsonObject& settings, bool keep);

// Appends the drive unless a drive with that path is listed (then nothing
// changes); a required drive raises "required_copies" to cover every required
// drive plus the library (unless in staging mode).
void addBackupDrive(QJsonObject& settings, const QString& id, const QString& path, bool required);

// Drops every drive with that id and lowers "required_copies" to the places
// that can still hold a counted copy (at least 1).
void removeMirror(QJsonObject& settings, const QString& id);

// Appends the folder; false (and no change) when a folder with that path is
// already watched.
bool watchFolder(QJsonObject& settings, const QString& id, const QString& path, bool useImportDate,
                 const QString& album);
void unwatchFolder(QJsonObject& settings, const QString& id);

// "photos_library"."enabled", keeping the object's other keys.
void setPhotosLibraryEnabled(QJsonObject& settings, bool enabled);

void addAlbum(QJsonObject& settings, const QString& name);
void removeAlbum(QJsonObject& settings, const QString& name);

}  // namespace qf::app::ConfigChanges
