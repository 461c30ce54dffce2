// The model's actions on the engine's records: restore (from a listed copy
// or one picked by hand), back up now, accept a shrunken manifest.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "app/core/engine_problem.h"
#include "app/core/formatters.h"
#include "app/core/model.h"

namespace qf::app {
namespace {

// Lets the user replace the engine's records with a copy, back them up, or accept them after they
// shrank. restoreRecords asks the engine for a listing and hands it to confirmRestoreRecords,
// which starts the restore or leads to chooseRecordsLocation. A copy picked by hand is first
// duplicated to the path chosenRecords() gives, listed by the engine from there, and then goes
// through the same confirmation. That duplicate belongs to the model and must last until a restore
// that was started or queued has read it. Listings run as queries with a handler called later,
// while changes to the records go through runAction.
QString photos(qint64 n) { return counted(n, "photo", "photos"); }

// Completes the sentence queryProblem builds, as in "The engine failed looking for copies of the
// records (exit 1)".
const QString kLooking = QStringLiteral("looking for copies of the records");

// The listing a "records list" run printed; nothing when it failed or printed
// none.
std::optional<RecordsListing> listing(const EngineOutcome& outcome) {
  // The run is looked at only once it is known to have started, and a failed run's output is
  // ignored even if it would decode.
  if (!outcome.started() || outcome.run->status != 0) return std::nullopt;
  return decodeDocument<RecordsListing>(outcome.run->standardOutput.toUtf8());
}

// Cleaning the path first drops a trailing slash, which would otherwise give an empty name:
// "/media/Stick/" yields "Stick".
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

}  // namespace

QString Model::chosenRecords() const { return stateDir_ + "/chosen.snapshot.db"; }

void Model::restoreRecords() {
  runQuery(ModelAction::recordsList, {"records", "list"}, [this](const EngineOutcome& outcome) {
    const auto found = listing(outcome);
    if (!found) {
      // If queryProblem has nothing to say, a general line stands in, so a failed listing is still
      // reported as an error.
      const QString problem = queryProblem(outcome, kLooking, gateway_.setup().searchPaths);
      setLastResult(problem.isEmpty() ? QStringLiteral("couldn't read the list of copies of the records") : problem,
                    true);
      return;
    }
    confirmRestoreRecords(found->current.files, found->copies);
  });
}

void Model::confirmRestoreRecords(qint64 current, const QList<RecordsCopy>& copies) {
  // Returning here also guarantees that copies.first() below has an element.
  if (copies.isEmpty()) {
    const AlertAnswer answer = prompter_->ask(
        {"No copy of Quietframe's records was found",
         "Each backup drive keeps copies of Quietframe's records from the last few weeks, updated whenever it "
         "syncs. Connect your backup drive, or choose a drive or folder that has a copy.",
         {"Choose a Drive…", "Cancel"},
         {}});
    // The number of records in place is passed along, because the confirmation after a pick by
    // hand states it as well.
    if (answer.clicked(0)) chooseRecordsLocation(current);
    return;
  }
  QString text =
      "Quietframe's records say where every copy of each photo is, when it was last verified, and which photos "
      "are already in Google Photos. Each backup drive keeps copies from the last few weeks, updated whenever it "
      "syncs.\n\n";
  // A single copy is described in the text itself; several are offered as choices, and the text
  // stays general.
  if (copies.size() == 1) {
    const RecordsCopy& copy = copies.first();
    text += "The copy on “" + copy.drive + "” (" + photos(copy.files) + ", saved " +
            isoRelative(copy.saved_at, now()) + ") replaces the current records";
  } else {
    text += "The copy you choose replaces the current records";
  }
  // With 0 photos the sentence ends at "list no photos" and mentions no backup file; with 1234 it
  // goes on to say that the present records are kept in one.
  text += current == 0 ? QStringLiteral(", which list no photos.")
                       : ", which list " + photos(current) + ". They are kept in a backup file.";
  text += " Photos in your library that the copy doesn't list are found and added.";
  // Built in the order of copies, so that the index of the answer is also the index of the copy.
  QStringList choices;
  if (copies.size() >= 2) {
    for (const RecordsCopy& copy : copies) {
      choices << copy.drive + ": " + photos(copy.files) + ", saved " + isoRelative(copy.saved_at, now());
    }
  }
  const AlertAnswer answer =
      prompter_->ask({"Restore Quietframe's records?", text, {"Restore", "Choose Another Drive…", "Cancel"}, choices});
  if (answer.clicked(0)) {
    // Without choices the index is 0. With three copies and choice 1 the second is restored, and
    // an index out of range falls back to the first.
    const RecordsCopy& copy = copies.value(choices.isEmpty() ? 0 : answer.choice, copies.first());
    runAction(ModelAction::restoreRecords, {"records", "restore", "--from", copy.path});
  } else if (answer.clicked(1)) {
    chooseRecordsLocation(current);
  }
}

void Model::chooseRecordsLocation(qint64 current) {
  ChooserRequest request;
  request.filesToo = true;
  request.prompt = "Choose";
  request.message = "Choose the backup drive (or folder) that has a copy of Quietframe's records.";
  request.startFolder = mountRoot_;
  const auto chosen = prompter_->choose(request);
  if (!chosen) return;
  const QString base = QDir::cleanPath(*chosen);
  QString snapshot;
  // Tried in order: the pick is a drive, the records folder itself, or the snapshot file. A picked
  // folder reaches the third candidate too, which is why folders are ruled out below.
  for (const QString& candidate : {base + "/.quietframe/manifest.snapshot.db", base + "/manifest.snapshot.db", base}) {
    const QFileInfo info(candidate);
    if (info.exists() && !info.isDir()) {
      snapshot = candidate;
      break;
    }
  }
  if (snapshot.isEmpty()) {
    setLastResult("no copy of Quietframe's records in " + *chosen, true);
    return;
  }
  const QString copyPath = chosenRecords();
  // QFile::copy doesn't overwrite, so a file left from an earlier pick would make it fail.
  QFile::remove(copyPath);
  if (!QFile::copy(snapshot, copyPath)) {
    setLastResult("couldn't read the copy of the records in " + *chosen, true);
    return;
  }
  // Only the owner may read the duplicate, whatever permissions the file on the drive had.
  QFile::setPermissions(copyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The handler runs after this method has returned, so it captures its values by copy. It needs
  // base for the label and snapshot for the time.
  runQuery(ModelAction::recordsList, {"records", "list", "--from", copyPath},
           [this, base, snapshot, current](const EngineOutcome& outcome) {
             confirmChosenRecords(base, snapshot, current, outcome);
           });
}

void Model::confirmChosenRecords(const QString& base, const QString& snapshot, qint64 current,
                                 const EngineOutcome& outcome) {
  const QString copyPath = chosenRecords();
  const QString name = lastComponent(base);
  const auto found = listing(outcome);
  const RecordsCopy* listed = nullptr;
  if (found) {
    for (const RecordsCopy& copy : found->copies) {
      // The listing must name exactly the duplicate's path; other copies in it say nothing about
      // the picked file.
      if (copy.path == copyPath) listed = &copy;
    }
  }
  if (!listed) {
    QFile::remove(copyPath);
    // An engine that never answered says nothing about the copy.
    const bool answered = outcome.started();
    setLastResult(answered ? name + " doesn't hold a readable copy of Quietframe's records"
                           : queryProblem(outcome, kLooking, gateway_.setup().searchPaths),
                  true);
    return;
  }
  RecordsCopy copy = *listed;
  // The label comes from the pick, not from the engine, which saw only the duplicate. Picking
  // "/media/Travel Disk/.quietframe" gives "Travel Disk", the folder above.
  copy.drive = name == ".quietframe" ? lastComponent(QFileInfo(base).path()) : name;
  copy.path = copyPath;
  // Read from the picked file, since the duplicate's own time would be that of the copying. If it
  // isn't valid, the engine's saved_at stays.
  const QDateTime modified = QFileInfo(snapshot).lastModified();
  if (modified.isValid()) copy.saved_at = QLocale(QLocale::C).toString(modified, "yyyy-MM-dd'T'HH:mm:ss");
  confirmRestoreRecords(current, {copy});

  // ask() has returned by now, so an accepted restore is either the running action or waiting in
  // queue_, and in both cases it still needs the file.
  bool restoring = busy_ == ModelAction::restoreRecords;
  for (const EngineAction& waiting : queue_) restoring = restoring || waiting.action == ModelAction::restoreRecords;
  if (!restoring) QFile::remove(copyPath);
}

void Model::confirmReplaceRecords(const QStringList& args, const QString& refusal) {
  // The engine's line names what the records in place hold that the copy
  // lacks: "... are sound and hold 3 photo(s), 2 tag(s) that this copy lacks".
  QString lacking;
  const QString from = QStringLiteral("and hold "), to = QStringLiteral(" that this copy lacks");
  // Both phrases must occur in this order. From "and hold 3 photo(s) and 2 tag(s) that this copy
  // lacks" this cuts "3 photo(s) and 2 tag(s)"; without a match lacking stays empty and the other
  // sentence is used.
  if (const qsizetype at = refusal.indexOf(from), end = refusal.indexOf(to); at >= 0 && end > at)
    lacking = refusal.mid(at + from.size(), end - at - from.size());
  const QString text =
      (lacking.isEmpty() ? QStringLiteral("The records Quietframe has now are sound, and the copy holds all they hold.")
                         : "The records Quietframe has now are sound, and they hold " + lacking +
                               " that the copy lacks: restoring the copy takes that out of the records.") +
      " Replaced, they are kept aside in a file of their own.";
  // The last value makes "Keep Them" the default button, so replacing takes a deliberate choice of
  // the second one.
  const AlertAnswer answer = prompter_->ask({"Replace the sound records?", text, {"Keep Them", "Replace"}, {}, 0});
  if (answer.clicked(1)) {
    // Repeats the refused command with its arguments unchanged, so a picked duplicate must still
    // be in place for this second run.
    runAction(ModelAction::restoreRecords, QStringList(args) << QStringLiteral("--replace"));
    return;
  }
  // No further run will read a duplicate; if there is none, this does nothing.
  QFile::remove(chosenRecords());
  setLastResult(QStringLiteral("the records were kept as they are"), false);
}

void Model::backUpRecords() { runAction(ModelAction::backupRecords, {"records", "backup"}); }

void Model::acceptRecords() {
  const AlertAnswer answer = prompter_->ask(
      {"Keep the records as they are?",
       "Quietframe's records now list far fewer photos than their earlier copy. If you removed those photos from "
       "Quietframe, keep the records as they are. If you didn't, restore the earlier copy instead: it stays on your "
       "backups either way.",
       {"Keep as They Are", "Restore Records…", "Cancel"},
       {}});
  if (answer.clicked(0)) {
    runAction(ModelAction::acceptRecords, {"records", "accept"});
  } else if (answer.clicked(1)) {
    // Starts from a fresh listing and asks again before anything is replaced. Cancel matches
    // neither branch and changes nothing.
    restoreRecords();
  }
}

}  // namespace qf::app
