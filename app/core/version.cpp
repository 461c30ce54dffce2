/*
 * Fills the version constant into a fixed text; nothing here looks for a newer version.
 */
#include "app/core/version.h"

namespace qf::app {

QString updatesMessage() {
  return QStringLiteral("This is Quietframe %1. Updates come with the Quietframe package, from your system's "
                        "package manager: update your system to get the newest version.")
      .arg(kAppVersion);
}

}  // namespace qf::app
