// Whether a top-level window is listed in the desktop's taskbar. Only X11
// window managers that follow EWMH take the request
// (_NET_WM_STATE_SKIP_TASKBAR): a shown window asks the window manager, a
// hidden one carries the state on its window, where Qt keeps it when the
// window is shown. Elsewhere (Wayland, no display) supported() is false and
// setListed() does nothing.
//
// Main thread only.
#pragma once

#include <QWindow>

namespace qf::app::TaskbarEntry {

bool supported();

// Asks for `window` (which needs a native window) to be listed or left out;
// false when nothing could be asked.
bool setListed(QWindow* window, bool listed);

}  // namespace qf::app::TaskbarEntry
