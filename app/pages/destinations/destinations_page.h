// The Destinations section: every place a copy of a photo goes, and how many
// verified copies make a photo protected. The page arranges the protection
// policy, the local library, the backup drives, the offsite storage and the
// Google Photos boxes, offers "Sync All" and "Add Destination…", shows the
// last action's result, and hosts the page's sheets and confirmations (which
// outlive the content rebuilt on every model change). Main thread.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/pages/destinations/destinations_widgets.h"

namespace qf::app {

class DestinationsPage : public RebuildingPage {
 public:
  // `operations` defaults to the model's own (modelOperations).
  explicit DestinationsPage(PageContext context, std::optional<DestinationOperations> operations = {},
                            QWidget* parent = nullptr);

  const DestinationOperations& operations() const { return ops_; }

  // The page's sheets and confirmations; each is a child of the page while
  // open and goes when closed.
  void showGooglePhotosSetup();
  void showRemoteAdd();
  void confirmHistoryUpload();
  void confirmDisconnect();

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  QWidget* headerRow();
  QWidget* policyBox();
  QWidget* policyCaptionView();
  QWidget* addMenu();
  QWidget* resultRow();
  void syncAll();

  DestinationOperations ops_;
};

}  // namespace qf::app
