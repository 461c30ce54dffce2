// Test support for the Destinations page: a recorder of the page's model
// operations, the engine settings file, and answering its confirmations.
#pragma once

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>

#include "app/pages/destinations/destinations_widgets.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {

inline const QByteArray kConnectedDrive =
    R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
        {"id": "home", "connected": true}]})";

class DestinationsTest : public PageTest {
 protected:
  // Operations that only note their call in calls_.
  DestinationOperations recorder() {
    QStringList* calls = &calls_;
    DestinationOperations ops;
    ops.addBackupDrive = [calls] { *calls << "addBackupDrive"; };
    ops.removeMirror = [calls](const QString& id) { *calls << "removeMirror " + id; };
    ops.takeBackDrive = [calls](const QString& id) { *calls << "takeBackDrive " + id; };
    ops.setKeepLibrary = [calls](bool on) { *calls << QString("setKeepLibrary %1").arg(on); };
    ops.moveLibrary = [calls] { *calls << "moveLibrary"; };
    ops.confirmReleaseLeftBehind = [calls] { *calls << "confirmReleaseLeftBehind"; };
    ops.setupGooglePhotos = [calls](const QString& id, const QString& secret) {
      *calls << "setupGooglePhotos [" + id + "] [" + secret + "]";
    };
    ops.cancelGoogleSignIn = [calls] { *calls << "cancelGoogleSignIn"; };
    ops.manageAlbums = [calls] { *calls << "manageAlbums"; };
    return ops;
  }

  // The number of the last engine call whose first argument is `word`, or -1.
  int lastCallNumber(const QString& word) const {
    int found = -1;
    for (int i = 0; i < fake_.calls(); ++i) {
      if (fake_.args(i).value(0) == word) found = i;
    }
    return found;
  }

  static QAction* action(QWidget* root, const QString& name) {
    settle();
    return root->findChild<QAction*>(name);
  }

  // Clicks `button` of the open confirmation `name`.
  static void answer(QWidget* host, const QString& name, const QString& button) {
    settle();
    auto* box = host->findChild<QMessageBox*>(name);
    ASSERT_TRUE(box) << "no confirmation " << name.toStdString();
    auto* b = box->findChild<QPushButton*>("confirm:" + button);
    ASSERT_TRUE(b) << "no button " << button.toStdString();
    b->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Makes the model busy with `action` until release().
  void hold(ModelAction action) {
    model_->holdBusy(action);
    settle();
  }
  void release() {
    model_->releaseBusy();
    settle();
  }

  QStringList calls_;
};

}  // namespace qf::app::testing
