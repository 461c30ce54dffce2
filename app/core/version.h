// The application's version, and the words that say where updates come from.
// The package takes its version from kAppVersion (CMakeLists.txt reads this
// line), so the two never differ.
#pragma once

#include <QString>

namespace qf::app {

inline constexpr const char* kAppVersion = "2.2.4";

// "Check for Updates…" and the Settings page: the version and where updates
// come from.
QString updatesMessage();

}  // namespace qf::app
