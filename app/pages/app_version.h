// The application's version, shown by the Settings page.
#pragma once

namespace qf::app {
inline constexpr char kAppVersion[] = "2.2.4";
}
