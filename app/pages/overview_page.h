// The Overview section: whether the photos are protected, at a glance. A
// wordmark with a status dot, the headline with the open issues or a summary,
// the last import, a records warning, four key figures, the live activity and
// the latest imports' thumbnails.
#pragma once

#include "app/pages/page_kit.h"

namespace qf::app {

class OverviewPage : public RebuildingPage {
 public:
  explicit OverviewPage(PageContext context, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  QWidget* hero();
  QWidget* metricStrip();
  QWidget* activityBox();
  QWidget* latestImports();
};

}  // namespace qf::app
