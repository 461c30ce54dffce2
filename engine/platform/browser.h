// Opening an address in the user's default browser, through xdg-open.
//
// The program is started with an argument vector (never a shell) and is not
// waited for; the caller learns only whether it could be started. The
// variable QUIETFRAME_BROWSER, when set and not empty, names another program
// to start in its place (tests use a stand-in). Thread-safe.
#pragma once

#include <string>

namespace qf::platform {

bool openInBrowser(const std::string& url);

}  // namespace qf::platform
