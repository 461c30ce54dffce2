// The model's actions on destinations: backup drives, the Google sign-in and
// the album names the album choosers offer.
#include <QJsonArray>

#include "app/core/config_changes.h"
#include "app/core/config_writer.h"
#include "app/core/engine_problem.h"
#include "app/core/engine_text.h"
#include "app/core/model.h"
#include "app/core/run_ending.h"
#include "app/core/source_ids.h"

namespace qf::app {
namespace {

const QUrl kGooglePhotos(QStringLiteral("https://photos.google.com/"));

// Only 1 takes the singular: 1 gives "1 verified copy", 3 gives "3 verified copies".
QString copies(qint64 n) { return QString::number(n) + (n == 1 ? " verified copy" : " verified copies"); }

// Gives one id per stored drive, in the order of the settings, for addBackupDrive to keep a new id
// distinct from. A missing "mirrors" key gives an empty list.
QStringList mirrorIds(const QJsonObject& settings) {
  QStringList ids;
  for (const QJsonValue& mirror : settings.value("mirrors").toArray()) ids << mirror.toObject().value("id").toString();
  return ids;
}


}  // namespace

QStringList Model::albumRegistry() const {
  // No status yet and a status without a cloud section both give an empty list, as does a cloud
  // section without albums.
  if (!status_ || !status_->cloud) return {};
  return status_->cloud->albums.value_or(QList<QString>{});
}

// Goes through a chooser, the engine's check, the question about the role, the settings and last
// the trust-drive action. Leaving at any point before writeConfig keeps the settings as they were.
void Model::addBackupDrive() {
  ChooserRequest request;
  request.canCreateFolders = true;
  request.prompt = "Use as Backup";
  request.message =
      "Choose a folder on your backup drive — Quietframe will keep a second verified copy of every photo there.";
  request.startFolder = mountRoot_;
  const auto chosen = prompter_->choose(request);
  if (!chosen) return;
  const QString path = *chosen;
  // The engine judges the folder before anything is written: a folder it
  // would refuse (the card, the library…) never reaches the settings, and
  // its line is the result the window shows.
  runQuery(ModelAction::trustDrive, {"trust-drive", "--check", path}, [this, path](const EngineOutcome& check) {
    // started() is tested before run is read, here and in the other callbacks: an engine that
    // never started is explained by queryProblem, one that ran and refused by failureLine.
    if (!check.started()) {
      setLastResult(queryProblem(check, "checking the backup drive's folder", gateway_.setup().searchPaths), true);
      return;
    }
    if (check.run->status != 0) {
      setLastResult(failureLine(QStringLiteral("checking the backup drive's folder"), *check.run), true);
      return;
    }
    const AlertAnswer role = prompter_->ask(
        {"Require this drive for “Safe to format”?",
         "Required: a photo counts as protected only once it has a verified copy here — best for a drive that "
         "stays connected.\n\nConvenience: copies are kept here when it's connected, but its absence never "
         "blocks a verdict — best for a travel or occasional drive.",
         {"Required", "Convenience", "Cancel"},
         {}});
    // Everything but the first two buttons ends here, before the settings are touched.
    if (!role.clicked(0) && !role.clicked(1)) return;
    const bool required = role.clicked(0);
    QString id;
    // The id is worked out inside the edit because it depends on the ids in the very settings
    // being changed. It is read again below, when trust-drive has to name the drive.
    const bool written = writeConfig([&](QJsonObject& settings) {
      // Two drives with the same folder name must not share an id: removing
      // one would remove both.
      id = SourceIds::unique(SourceIds::baseId(path), mirrorIds(settings));
      ConfigChanges::addBackupDrive(settings, id, path, required);
      // A folder that was a drive already keeps its id.
      for (const QJsonValue& mirror : settings.value("mirrors").toArray()) {
        // For a new folder this finds the entry just added and the id stays the same. For
        // /media/tester/P, already stored as "p", it swaps the fresh candidate for "p", the id the
        // settings really hold.
        if (mirror.toObject().value("path").toString() == path) id = mirror.toObject().value("id").toString();
      }
    });
    // The user has just chosen the drive: it is taken as that drive now, and
    // a sync follows once that has worked (completeAction).
    if (written) runAction(ModelAction::trustDrive, {"trust-drive", "--id", id});
  });
}

namespace {

// The device of a disk and its file system type, as "/dev/sdb1, ext4".
QString deviceName(const Mount& mount) {
  return mount.source + (mount.fsType.isEmpty() ? QString() : ", " + mount.fsType);
}

// The disk as people know it: its volume name and device, else the device.
QString diskName(const Mount& mount) {
  // With a label: the disk “Home Backup” (/dev/sdb1, ext4). Without one: the disk /dev/sdc1,
  // exfat.
  return mount.label.isEmpty() ? "the disk " + deviceName(mount)
                               : "the disk “" + mount.label + "” (" + deviceName(mount) + ")";
}

}  // namespace

// Looks the drive up in the last status, not in the settings. An unknown id, or no status yet,
// ends the call without a question or a result line.
void Model::takeBackDrive(const QString& id) {
  // Points into status_, so it holds only as long as that status does. The folder is copied out of
  // it before the question opens, and the pointer is not used after that.
  const MirrorStatus* drive = nullptr;
  if (status_ && status_->protection) {
    for (const MirrorStatus& mirror : status_->protection->mirrors) {
      if (mirror.id == id) drive = &mirror;
    }
  }
  // Only a folder the engine found to be the drive without its identity is
  // asked about; an unplugged drive's empty folder never is.
  if (!drive || !drive->path || drive->not_connected_kind != DriveAbsence::lostIdentity) return;
  const QString folder = *drive->path;
  const std::optional<Mount> disk = mountHolding_(folder);
  const std::optional<Mount> system = mountHolding_(QStringLiteral("/"));
  // The final 1 is the default button, Cancel, so that Return declines. Only a click on button 0
  // goes on.
  Alert question{{}, {}, {"Take Back Drive", "Cancel"}, {}, 1};
  // Devices are compared, not mount points: a folder whose mount has the same source as "/", say
  // /dev/sda2 for both, is on the computer's own disk. If either lookup finds nothing, the general
  // wording below is used.
  if (disk && system && disk->source == system->source) {
    question.title = "Take back “" + folder + "” on this computer's own disk as the backup drive “" + id + "”?";
    question.text = "It is on this computer's own disk (" + deviceName(*disk) +
                    "), not on a drive of its own, and doesn't carry the identity of “" + id +
                    "”. Take it back only if you chose this folder yourself: copies there are lost with the "
                    "computer. The copies already there are checked, and only the missing ones are copied again.";
  } else {
    // Without a known disk the folder's path takes the disk's place in the title, and the text
    // says "is there" instead of "is on it".
    question.title = "Take back " + (disk ? diskName(*disk) : "“" + folder + "”") + " as the backup drive “" + id + "”?";
    question.text = "“" + folder + "” " + (disk ? "is on it" : "is there") + ", but it doesn't carry the identity of “" +
                    id +
                    "”. Take it back only if it is that drive: the copies already on it are checked, and only the "
                    "missing ones are copied again.";
  }
  if (!prompter_->ask(question).clicked(0)) return;
  runAction(ModelAction::trustDrive, {"trust-drive", "--id", id});
}

// Tries the removal on a copy of the settings first, so that the question can name the number of
// copies that will result.
void Model::removeMirror(const QString& id) {
  const auto settings = readConfig(stateDir_);
  // When the settings can't be read, both counts come from requiredCopies_, so they are equal and
  // the question says the policy stays.
  const qint64 before = settings ? ConfigChanges::storedCount(*settings) : requiredCopies_;
  qint64 after = before;
  if (settings) {
    QJsonObject changed = *settings;
    ConfigChanges::removeMirror(changed, id);
    // With 3 required copies and one required drive, removing it gives 1 when Google Photos is off
    // and 2 when it is on.
    after = ConfigChanges::storedCount(changed);
  }
  const QString policy = after == before
                             ? "Photos still count as protected at " + copies(after) + "."
                             : "Photos will then count as protected at " + copies(after) + " instead of " +
                                   QString::number(before) + ".";
  const AlertAnswer answer = prompter_->ask({"Stop backing up to “" + id + "”?",
                                             "The files already on the drive stay there. " + policy,
                                             {"Stop Backing Up", "Cancel"},
                                             {}});
  if (!answer.clicked(0)) return;
  // The removal is applied afresh to the settings writeConfig hands over. The copy made for the
  // question is never stored.
  if (!writeConfig([&](QJsonObject& s) { ConfigChanges::removeMirror(s, id); })) return;
  setLastResult("stopped mirroring to '" + id + "' — its files were kept", false);
  refresh();
}

// Doesn't go through runAction: it takes the busy state itself, and finishSignIn gives it back and
// starts what was queued meanwhile. A call while anything is running is dropped, not queued.
void Model::setupGooglePhotos(const QString& clientId, const QString& clientSecret) {
  if (busy_) return;
  // The two values are sent as one input line each. "id\nmore" with "secret" would make three
  // lines, and "more" would arrive where the secret belongs.
  if (!EngineText::isSingleLine(clientId) || !EngineText::isSingleLine(clientSecret)) {
    setLastResult(QStringLiteral("the client ID and secret must each be one line of text"), true);
    return;
  }
  setBusy(ModelAction::cloudSetup, std::nullopt);
  // A mark left standing would make finishSignIn report this sign-in as cancelled, whatever its
  // outcome.
  signInCancelled_ = false;
  setLastResult(QStringLiteral("Waiting for you to finish signing in to Google in your browser…"), false);
  // The credentials travel as input and not in args, which keeps them off the command line.
  currentCall_ = gateway_.start(
      {.kind = EngineCallKind::action, .args = {"cloud", "setup"}, .input = clientId + "\n" + clientSecret + "\n"},
      this, [this](const EngineOutcome& outcome) { finishSignIn(outcome); });
  emit busyChanged();  // Stop reaches it now
}

// The order of the branches matters. The user's own cancel comes first, because a stopped run
// would otherwise be reported as a failure, and the output is searched only when the run didn't
// succeed.
void Model::finishSignIn(const EngineOutcome& outcome) {
  setBusy(std::nullopt, std::nullopt);
  currentCall_ = 0;
  // An engine that didn't start leaves this empty, so neither search matches and the line becomes
  // "setup failed".
  const QString output = outcome.started() ? outcome.run->output : QString();
  if (signInCancelled_) {
    signInCancelled_ = false;
    setLastResult(QStringLiteral("Google sign-in cancelled"), false);
  } else if (outcome.started() && outcome.run->status == 0) {
    setLastResult(QStringLiteral("Google Photos connected ✓"), false);
  } else if (output.contains("access_denied")) {
    setLastResult(QStringLiteral("Google sign-in was cancelled or access wasn't allowed — try again, and allow "
                                 "access when Google asks."),
                  true);
  } else if (output.contains("timed out")) {
    setLastResult(QStringLiteral("Sign-in didn't finish in the browser — try again."), true);
  } else {
    // The last line that isn't blank wins: "token exchange failed: 400" followed by " " and an
    // empty line still shows the 400 line.
    QString last = QStringLiteral("setup failed");
    for (const QString& line : output.split('\n')) {
      if (!line.trimmed().isEmpty()) last = line;
    }
    setLastResult(last, true);
  }
  refresh();
  startNextQueued();
}

// Only marks the sign-in and stops its call. The busy state and the result line change later, when
// the outcome reaches finishSignIn.
void Model::cancelGoogleSignIn() {
  if (busy_ != ModelAction::cloudSetup) return;
  // Set before the stop, so that the mark is in place whenever the outcome arrives.
  signInCancelled_ = true;
  gateway_.stop(currentCall_);
}

// A blank name is dropped without a word and an unsafe one leaves an error. Neither writes the
// settings nor asks for a refresh.
void Model::addAlbumToRegistry(const QString& name) {
  const QString album = EngineText::trimBlanks(name);
  if (album.isEmpty()) return;
  if (!EngineText::isSafe(album)) {
    setLastResult(EngineText::refusal("album name"), true);
    return;
  }
  writeConfig([&](QJsonObject& settings) { ConfigChanges::addAlbum(settings, album); });
  // albumRegistry reads the status, not the settings, so the choosers see the change only after a
  // refresh.
  refresh();
}

void Model::removeAlbumFromRegistry(const QString& name) {
  writeConfig([&](QJsonObject& settings) { ConfigChanges::removeAlbum(settings, name); });
  refresh();
}

void Model::openGooglePhotos() { desktop_->openUrl(kGooglePhotos); }

}  // namespace qf::app
