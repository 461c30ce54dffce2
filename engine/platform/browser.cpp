/*
 * Starts xdg-open with the address as its one argument, detached.
 */
#include "engine/platform/browser.h"

#include "engine/platform/notifier.h"

namespace qf::platform {

bool openInBrowser(const std::string& url) {
  return spawnDetached({"xdg-open", url}).has_value();
}

}  // namespace qf::platform
