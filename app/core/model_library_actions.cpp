// The model's actions on where the library lives: keeping it or letting new
// photos pass through, copying back, releasing what was left behind, moving
// it, and showing it in the file manager.
#include <QFileInfo>
#include <QLocale>

#include "app/core/config_changes.h"
#include "app/core/engine_problem.h"
#include "app/core/formatters.h"
#include "app/core/model.h"
#include "app/core/run_ending.h"

namespace qf::app {
namespace {

// A drive whose status doesn't say is counted as required. Only an explicit false makes it a
// convenience drive.
bool countsAsRequired(const std::optional<bool>& required) { return required.value_or(true); }

}  // namespace

bool Model::stagingActive() const { return status_ && status_->staging && status_->staging->active; }

// True until a status says otherwise. It reads the mode, while stagingActive reads the separate
// active flag, so neither can be taken as the opposite of the other.
bool Model::keepsLibrary() const { return !status_ || !status_->staging || status_->staging->mode != "staging"; }

// Photos may pass through only if something else is meant to hold them: at least one required
// drive, or Google Photos switched on. Whether the drive is connected right now plays no part, and
// without a status the answer is no.
bool Model::canTurnOffLibrary() const {
  if (status_ && status_->protection) {
    for (const MirrorStatus& mirror : status_->protection->mirrors) {
      if (countsAsRequired(mirror.required)) return true;
    }
  }
  return status_ && status_->cloud && status_->cloud->enabled.value_or(false);
}

// Unknown counts as 0, so setKeepLibrary offers no copying back without a status that reports such
// photos.
qint64 Model::photosOnlyOnBackups() const {
  return status_ && status_->staging ? status_->staging->evicted.value_or(0) : 0;
}

// Turning the library off asks first, then writes and syncs. Turning it on writes at once and asks
// afterwards, and only about copying photos back.
void Model::setKeepLibrary(bool on) {
  // The comparison is with the last status, not with the settings file.
  if (on == keepsLibrary()) return;
  if (!on) {
    if (!canTurnOffLibrary()) return;
    const AlertAnswer answer = prompter_->ask(
        {"Let new photos pass through this computer?",
         "From now on, each new photo is copied here first and verified, then removed from this computer once "
         "your backups hold its verified copies. Quietframe keeps each photo's fingerprint and thumbnail, so it "
         "never imports the same photo twice.\n\nThe photos already in your library stay where they are. Nothing "
         "is removed from this computer unless you ask, later, in Destinations.",
         {"Let New Photos Pass Through", "Cancel"},
         {}});
    if (!answer.clicked(0)) return;
    // The sync runs only when the new setting was stored. Otherwise it would still work by the old
    // one.
    if (writeConfig([](QJsonObject& settings) { ConfigChanges::setKeepLibrary(settings, false); })) {
      runAction(ModelAction::sync, {"sync"});
    }
    return;
  }
  // Read before the write and the refresh, so that the offer below uses the number known when the
  // user made the choice.
  const qint64 onlyOnBackups = photosOnlyOnBackups();
  if (!writeConfig([](QJsonObject& settings) { ConfigChanges::setKeepLibrary(settings, true); })) return;
  setLastResult(QStringLiteral("Keeping a library on this computer again."), false);
  refresh();
  if (onlyOnBackups > 0) offerCopyBack(onlyOnBackups);
}

// Takes the number from the current status, for an offer made later than the switch itself.
void Model::offerCopyBack() { offerCopyBack(photosOnlyOnBackups()); }

void Model::offerCopyBack(qint64 count) {
  const AlertAnswer answer = prompter_->ask(
      {"Copy " + counted(count, "photo", "photos") + " back to this computer?",
       "While the library was off, they were kept only on your backups. Quietframe copies each one back from a "
       "connected backup drive and checks it before it counts. You can also do this later from the Local archive "
       "box.",
       {"Copy Back", "Not Now"},
       {}});
  if (answer.clicked(0)) runAction(ModelAction::restoreArchive, {"restore-archive"});
}

// Starts with a preview that only counts. Nothing is removed before the user agrees in
// offerRelease.
void Model::confirmReleaseLeftBehind() {
  runQuery(ModelAction::stagingReleasePreview, {"staging-release", "--preview"},
           [this](const EngineOutcome& outcome) { offerRelease(outcome); });
}

void Model::offerRelease(const EngineOutcome& outcome) {
  if (!outcome.started()) {
    setLastResult(queryProblem(outcome, "counting the photos left behind", gateway_.setup().searchPaths), true);
    return;
  }
  std::optional<StagingPreview> preview;
  // Only standard output is parsed, so a message on standard error can't get mixed into the
  // preview.
  if (outcome.run->status == 0) preview = readStagingPreview(outcome.run->standardOutput.toUtf8());
  if (!preview) {
    setLastResult(QStringLiteral("nothing to remove: every photo here is either passing through or not on your "
                                 "backups yet"),
                  false);
    refresh();
    return;
  }
  // Written with the locale's digit grouping for the button.
  const QString count = QLocale().toString(preview->count);
  const AlertAnswer answer = prompter_->ask(
      {"Remove " + counted(preview->count, "photo", "photos") + " from this computer?",
       "These photos (" + humanBytes(preview->bytes) +
           ") were in your library before you turned it off. Each one has verified copies on your backups, which "
           "stay. Only the copies on this computer are removed, and you can copy them back any time by turning "
           "the library on.",
       {"Remove " + count + " from This Computer", "Cancel"},
       {}});
  // The preview only words the question. The action itself is given neither the number nor a list
  // of photos.
  if (answer.clicked(0)) runAction(ModelAction::stagingRelease, {"staging-release"});
}

// With a destination in finishing the move goes straight to the engine, without a chooser, a check
// or a question. Otherwise the user picks a folder, the engine checks it, and confirmMoveLibrary
// asks before anything is moved.
void Model::moveLibrary(const std::optional<QString>& finishing) {
  if (finishing) {
    runAction(ModelAction::moveLibrary, {"move-library", "--to", *finishing});
    return;
  }
  ChooserRequest request;
  request.canCreateFolders = true;
  request.prompt = "Move Here";
  request.message =
      "Choose an empty folder for your library, or create one (New Folder). Every photo is copied there, "
      "checked, and only then removed from where it is now.";
  request.startFolder = picturesFolder_;
  const auto chosen = prompter_->choose(request);
  if (!chosen) return;
  const QString destination = *chosen;
  // The destination is captured by value because the check's answer is handled in a callback,
  // apart from this function's own variables.
  runQuery(ModelAction::moveLibraryCheck, {"move-library", "--check", "--to", destination},
           [this, destination](const EngineOutcome& check) { confirmMoveLibrary(destination, check); });
}

// Ends with an error line if the check couldn't start or refused the folder, so the question is
// asked only about a folder the engine accepted.
void Model::confirmMoveLibrary(const QString& destination, const EngineOutcome& check) {
  if (!check.started()) {
    setLastResult(queryProblem(check, "checking the folder", gateway_.setup().searchPaths), true);
    return;
  }
  if (check.run->status != 0) {
    setLastResult(failureLine(QStringLiteral("checking the folder"), *check.run), true);
    return;
  }
  // Without a status the sentence in the question still reads well: "removed from where it is".
  const QString archive = status_ ? status_->archive : QStringLiteral("where it is");
  // The title shows only the last part of the path, "Photos" for /media/tester/Photos. The full
  // path is in the text below it.
  const AlertAnswer answer = prompter_->ask(
      {"Move your library to “" + QFileInfo(destination).fileName() + "”?",
       "Every photo is copied to " + destination + ", checked against its original fingerprint, and only then "
           "removed from " + archive + ". If anything can't be copied, nothing changes. Your backups, ratings "
           "and tags come along. This can take a while for a large library; imports wait until it's done.",
       {"Move Library", "Cancel"},
       {}});
  if (answer.clicked(0)) runAction(ModelAction::moveLibrary, {"move-library", "--to", destination});
}

void Model::openArchive() {
  // The library's folder is known only from the status, so before the first one there is nothing
  // to open.
  if (!status_) return;
  // fromLocalFile takes the text as a path, so a "#" or "?" in a folder name isn't read as part of
  // a URL.
  desktop_->openUrl(QUrl::fromLocalFile(status_->archive));
}

void Model::reveal(const QString& path) { desktop_->reveal(path); }

}  // namespace qf::app
