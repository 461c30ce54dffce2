// The History section: files and bytes imported per day, for the most recent
// import days the engine reports (newest first, as given).
#pragma once

#include "app/pages/page_kit.h"

namespace qf::app {

class HistoryPage : public RebuildingPage {
 public:
  explicit HistoryPage(PageContext context, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* layout) override;
};

}  // namespace qf::app
