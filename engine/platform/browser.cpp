#include "engine/platform/browser.h"

#include <cstdlib>

#include "engine/platform/notifier.h"

namespace qf::platform {

bool openInBrowser(const std::string& url) {
  const char* custom = std::getenv("QUIETFRAME_BROWSER");
  const std::string program = custom && *custom ? custom : "xdg-open";
  return spawnDetached({program, url}).has_value();
}

}  // namespace qf::platform
