// The tray panel: the protection state at a glance with the first attention
// item named under it ("attentionLine"), the last import, the live
// progress, one row per connected card or camera, the last action's result,
// and buttons to open the main window or quit.
#pragma once

#include <functional>

#include "app/core/device_rows.h"
#include "app/pages/page_kit.h"

namespace qf::app {

struct MenuPanelActions {
  std::function<void()> openWindow;  // "Open Quietframe"
  std::function<void()> quit;        // "Quit"
  // The action row of a connected device; without it a plain name and caption.
  std::function<QWidget*(const DeviceRow&)> deviceRow;
};

class MenuPanel : public RebuildingPage {
 public:
  MenuPanel(PageContext context, MenuPanelActions actions, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* layout) override;
  void showEvent(QShowEvent* event) override;

 private:
  MenuPanelActions actions_;
};

}  // namespace qf::app
