// The model's actions on import sources: watched folders, one-off folder
// imports, the photo library, and the per-card and per-camera choices.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <variant>

#include "app/core/config_changes.h"
#include "app/core/config_writer.h"
#include "app/core/engine_text.h"
#include "app/core/model.h"
#include "app/core/source_ids.h"

namespace qf::app {
namespace {

// "cameras.json" when it is a JSON array of objects; else why not, naming
// the file.
std::variant<QJsonArray, QString> camerasOrWhy(const QString& stateDir) {
  // Each failure text starts with this path, so a caller can put it in the result line as it
  // stands.
  const QString path = stateDir + "/cameras.json";
  QFile file(path);
  // A missing file ends here too: the caller gets an error text, not an empty list.
  if (!file.open(QIODevice::ReadOnly)) return path + ": " + file.errorString();
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  const QString notAList = path + ": not a list of cameras";
  // Text that is not JSON parses to a null document, which is no array either, so both cases give
  // the same answer. An empty array passes.
  if (!doc.isArray()) return notAList;
  const QJsonArray cameras = doc.array();
  // One entry that is not an object rejects the whole list, so callers can use toObject() on each
  // entry without a check of their own.
  for (const QJsonValue& entry : cameras) {
    if (!entry.isObject()) return notAList;
  }
  return cameras;
}

// For the getters, which have nowhere to tell a reason: an unreadable or malformed file counts as
// no answer.
std::optional<QJsonArray> readCameras(const QString& stateDir) {
  auto cameras = camerasOrWhy(stateDir);
  if (auto* list = std::get_if<QJsonArray>(&cameras)) return *list;
  return std::nullopt;
}

// With two entries for one model the getters see the first, while setCameraDeleteOverride changes
// both.
std::optional<QJsonObject> firstCamera(const QString& stateDir, const QString& model) {
  const auto cameras = readCameras(stateDir);
  if (!cameras) return std::nullopt;
  for (const QJsonValue& entry : *cameras) {
    const QJsonValue name = entry.toObject().value("model");
    if (name.isString() && name.toString() == model) return entry.toObject();
  }
  return std::nullopt;
}

// A missing key, a null and a number all give nullopt; an empty string is returned as it is.
std::optional<QString> textAt(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

}  // namespace

// Folders that must not be taken as a source, since they hold the application's own copies or
// data. Without a status the list is the state directory alone.
QStringList Model::protectedFolders() const {
  QStringList paths{stateDir_};
  if (status_) {
    paths << status_->archive;
    if (status_->protection) {
      for (const MirrorStatus& mirror : status_->protection->mirrors) {
        // A mirror may come without a path, and then there is nothing to compare.
        if (mirror.path) paths << *mirror.path;
      }
    }
  }
  // The status may give a path as "~/Backup"; it has to be expanded before it can match the folder
  // the user chose.
  for (QString& path : paths) path = SourceIds::expandTilde(path, home_);
  return paths;
}

// First half of watching a folder: it asks and checks, then leaves the choice as the pending
// watch. The settings are written and the import is started only in confirmWatchFolder.
void Model::watchFolder() {
  ChooserRequest request;
  request.prompt = "Watch";
  request.message =
      "Choose a folder of photos — a downloads folder, a site export, anything. Quietframe imports it now and "
      "keeps watching: files added later import automatically.";
  const auto chosen = prompter_->choose(request);
  if (!chosen) return;
  if (SourceIds::overlapsAny(*chosen, protectedFolders())) {
    setLastResult(QStringLiteral("Can't watch that folder — it is (or contains) the archive, a backup, or "
                                 "Quietframe's own data. Watching it would create a sync loop."),
                  true);
    return;
  }
  setPendingWatch(*chosen);
}

// Second half of watching. The pending watch is cleared first, so it is gone however this ends, a
// refused album name included.
void Model::confirmWatchFolder(const QString& folder, bool useImportDate, const std::optional<QString>& album) {
  setPendingWatch(std::nullopt);
  // No album and an empty one are the same from here on, and skip the name check.
  const QString name = album.value_or(QString());
  if (!name.isEmpty() && !EngineText::isSafe(name)) {
    setLastResult(EngineText::refusal("album name"), true);
    return;
  }
  QStringList taken;
  if (status_) {
    for (const FolderSourceStatus& f : status_->folders.value_or(QList<FolderSourceStatus>{})) taken << f.id;
  }
  // Without readable settings nothing is written and nothing is imported:
  // the result line says why.
  QString id = SourceIds::unique(SourceIds::baseId(folder), taken);
  // Both `added` and `id` are set inside the callback and read after the write, for the messages
  // below.
  bool added = true;
  const bool written = writeConfig([&](QJsonObject& settings) {
    // The settings may already hold folders the last status did not list.
    for (const QJsonValue& f : settings.value("folders").toArray()) taken << f.toObject().value("id").toString();
    // Worked out again now that `taken` has grown: for "/q/Late", with "late" only in the
    // settings, the first try gives "late" and this one "late-2".
    id = SourceIds::unique(SourceIds::baseId(folder), taken);
    added = ConfigChanges::watchFolder(settings, id, folder, useImportDate, name);
  });
  if (!written) return;
  // The folder was already in the settings: this is told as plain news, not as an error, and no
  // import starts.
  if (!added) {
    setLastResult("already watching " + QFileInfo(QDir::cleanPath(folder)).fileName(), false);
    return;
  }
  setLastResult("watching '" + id + "' — importing what's there now", false);
  runAction(ModelAction::import, {"run", folder});
}

void Model::unwatchFolder(const QString& id) {
  if (!writeConfig([&](QJsonObject& settings) { ConfigChanges::unwatchFolder(settings, id); })) return;
  setLastResult("stopped watching '" + id + "' — its imported files were kept", false);
  refresh();
}

// Leaves the settings alone and needs no confirmation, so the run starts at once, after the same
// folder check as in watchFolder.
void Model::importFolder() {
  ChooserRequest request;
  request.prompt = "Import";
  request.message = "Choose a folder of photos to import once. Photos already in your library are skipped.";
  const auto chosen = prompter_->choose(request);
  if (!chosen) return;
  if (SourceIds::overlapsAny(*chosen, protectedFolders())) {
    setLastResult(QStringLiteral("that folder holds Quietframe's own copies — choose a folder of photos to bring in"),
                  true);
    return;
  }
  runAction(ModelAction::import, {"run", *chosen});
}

// Switching on starts an import, switching off only asks for a new status. If the settings cannot
// be written, neither happens.
void Model::setPhotosLibraryEnabled(bool on) {
  if (!writeConfig([on](QJsonObject& settings) { ConfigChanges::setPhotosLibraryEnabled(settings, on); })) return;
  if (on) {
    setLastResult(QStringLiteral("Photos library added — importing what's new"), false);
    runAction(ModelAction::photos, {"photos"});
  } else {
    setLastResult(QStringLiteral("stopped syncing the Photos library — imported photos were kept"), false);
    refresh();
  }
}

std::optional<QString> Model::cardAlbum(const QString& key) const {
  if (!status_) return std::nullopt;
  for (const TrustedCard& card : status_->trusted_cards) {
    // The first card in list order wins, by uuid or by name: for "U-1", a card with that uuid is
    // taken before a later card named "U-1".
    if ((card.uuid && *card.uuid == key) || (card.name && *card.name == key)) return card.resolvedAlbum();
  }
  return std::nullopt;
}

std::optional<QString> Model::cameraAlbum(const QString& model) const {
  const auto camera = firstCamera(stateDir_, model);
  if (!camera) return std::nullopt;
  const QJsonValue destination = camera->value("destination");
  if (destination.isObject()) {
    const QJsonValue service = destination.toObject().value("service");
    // A destination without a text "service" counts as "gphotos". Its album is then final, even
    // when absent: the camera's own "album" is not consulted. With the service "s3" the code goes
    // on to that outer "album".
    if (!service.isString() || service.toString() == "gphotos") return textAt(destination.toObject(), "album");
  }
  return textAt(*camera, "album");
}

// Three answers: true, false, or nullopt where the camera has no choice of its own. A value of
// another type, such as the text "yes", is nullopt as well.
std::optional<bool> Model::cameraDeleteOverride(const QString& model) const {
  const auto camera = firstCamera(stateDir_, model);
  if (!camera) return std::nullopt;
  const QJsonValue choice = camera->value("delete_after_import");
  return choice.isBool() ? std::optional<bool>(choice.toBool()) : std::nullopt;
}

// A nullopt value removes the key, which is not the same as storing false.
void Model::setCameraDeleteOverride(const QString& model, std::optional<bool> value) {
  const QString failed = "the delete setting for " + model + " was not changed: ";
  auto read = camerasOrWhy(stateDir_);
  if (auto* why = std::get_if<QString>(&read)) {
    setLastResult(failed + *why, true);
    return;
  }
  QJsonArray cameras = std::get<QJsonArray>(read);
  bool found = false;
  for (qsizetype i = 0; i < cameras.size(); ++i) {
    QJsonObject entry = cameras[i].toObject();
    const QJsonValue name = entry.value("model");
    // The loop does not stop at the first match, so that two entries for one model cannot end up
    // with different choices.
    if (!name.isString() || name.toString() != model) continue;
    if (value) {
      entry["delete_after_import"] = *value;
    } else {
      entry.remove("delete_after_import");
    }
    // `entry` is a copy, so the change reaches the array only through this call.
    cameras.replace(i, entry);
    found = true;
  }
  // An unknown model is never added to the list, and the file is not rewritten.
  if (!found) {
    setLastResult(failed + "it is not an approved camera", true);
    return;
  }
  // Replaced whole, so that the engine never reads half a list; the choice
  // decides whether photos leave the camera, so a write that did not land is
  // told, and the menu shows what the file still says.
  QSaveFile file(stateDir_ + "/cameras.json");
  const QByteArray bytes = prettyJson(cameras);
  // The permissions are set after open(), when the temporary file exists, and before commit()
  // moves it into place. If any step fails the rest are skipped and the old file stays as it was.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(bytes) != bytes.size() || !file.commit()) {
    setLastResult(failed + file.fileName() + ": " + file.errorString(), true);
    refresh();
    return;
  }
  setLastResult("updated delete setting for " + model, false);
  refresh();
}

}  // namespace qf::app
