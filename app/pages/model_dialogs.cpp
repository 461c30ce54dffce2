#include "app/pages/model_dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

#include "app/core/config_changes.h"
#include "app/core/engine_json.h"
#include "app/core/formatters.h"

namespace qf::app {

namespace {

void chooseDrive(PageContext ctx, QWidget* parent) {
  QString folder = QFileDialog::getExistingDirectory(parent, "Choose the drive or folder that holds a copy");
  if (folder.isEmpty()) return;
  ctx.model.runAction("restore-records", {"records", "restore", "--from", folder});
}

}  // namespace

void restoreRecords(PageContext ctx, QWidget* parent) {
  EngineOutcome outcome = runEngine(ctx.engine, {"records", "list"});
  std::optional<RecordsListing> listing;
  if (outcome.run && outcome.run->status == 0) listing = decodeDocument<RecordsListing>(outcome.run->output.toUtf8());
  if (!listing) {
    ctx.model.setLastResult(QString("couldn't look for copies of the records"), true);
    return;
  }
  if (parent) parent->window()->raise();
  QMessageBox box(parent);
  box.setObjectName("restoreRecordsAlert");
  if (listing->copies.isEmpty()) {
    box.setText("No copy of Quietframe's records was found");
    auto* choose = box.addButton("Choose a Drive…", QMessageBox::AcceptRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == choose) chooseDrive(ctx, parent);
    return;
  }
  box.setText("Restore Quietframe's records?");
  QComboBox* picker = nullptr;
  if (listing->copies.size() >= 2) {
    picker = new QComboBox(&box);
    for (const auto& copy : listing->copies) {
      picker->addItem(copy.drive + " — " + isoRelative(copy.saved_at) + ", " + QLocale().toString(copy.files) +
                      " photos");
    }
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) grid->addWidget(picker, grid->rowCount(), 0, 1, -1);
  }
  auto explain = [&](int i) {
    const RecordsCopy& copy = listing->copies[i];
    box.setInformativeText(QString("The copy on “%1”, saved %2, lists %3 photos. The records here list %4.")
                               .arg(copy.drive, isoRelative(copy.saved_at), QLocale().toString(copy.files),
                                    QLocale().toString(listing->current.files)));
  };
  explain(0);
  if (picker) QObject::connect(picker, &QComboBox::currentIndexChanged, &box, explain);
  auto* restore = box.addButton("Restore", QMessageBox::AcceptRole);
  auto* another = box.addButton("Choose Another Drive…", QMessageBox::ActionRole);
  box.addButton("Cancel", QMessageBox::RejectRole);
  box.setDefaultButton(qobject_cast<QPushButton*>(restore));
  box.exec();
  if (box.clickedButton() == restore) {
    const RecordsCopy& copy = listing->copies[picker ? picker->currentIndex() : 0];
    ctx.model.runAction("restore-records", {"records", "restore", "--from", copy.path});
  } else if (box.clickedButton() == another) {
    chooseDrive(ctx, parent);
  }
}

void acceptRecords(PageContext ctx, QWidget* parent) {
  if (parent) parent->window()->raise();
  QMessageBox box(parent);
  box.setObjectName("acceptRecordsAlert");
  box.setText("Keep the records as they are?");
  box.setInformativeText(
      "Quietframe's records now list far fewer photos than their earlier copy. If you removed those photos from "
      "Quietframe, keep the records as they are. If you didn't, restore the earlier copy instead: it stays on "
      "your backups either way.");
  auto* keep = box.addButton("Keep as They Are", QMessageBox::AcceptRole);
  auto* restore = box.addButton("Restore Records…", QMessageBox::ActionRole);
  box.addButton("Cancel", QMessageBox::RejectRole);
  box.exec();
  if (box.clickedButton() == keep) {
    ctx.model.runAction("accept-records", {"records", "accept"});
  } else if (box.clickedButton() == restore) {
    restoreRecords(ctx, parent);
  }
}

void addBackupDrive(PageContext ctx, QWidget* parent) {
  QFileDialog panel(parent, "Use as Backup");
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly);
  panel.setLabelText(QFileDialog::Accept, "Use as Backup");
  panel.setLabelText(QFileDialog::LookIn,
                     "Choose a folder on your backup drive — Quietframe will keep a second verified copy of every "
                     "photo there.");
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
  QString path = QFileInfo(panel.selectedFiles().first()).absoluteFilePath();
  QMessageBox box(parent);
  box.setText("Require this drive for “Safe to format”?");
  auto* required = box.addButton("Required", QMessageBox::AcceptRole);
  auto* convenience = box.addButton("Convenience", QMessageBox::ActionRole);
  box.addButton("Cancel", QMessageBox::RejectRole);
  box.exec();
  if (box.clickedButton() != required && box.clickedButton() != convenience) return;
  bool isRequired = box.clickedButton() == required;
  QString id = QFileInfo(path).fileName().toLower().replace(' ', '-');
  ctx.model.writeConfig([=](QJsonObject& s) { ConfigChanges::addBackupDrive(s, id, path, isRequired); });
  ctx.model.runAction("sync", {"sync"});
}

}  // namespace qf::app
