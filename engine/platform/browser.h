// Opening an address in the user's default browser, through xdg-open.
//
// The program is started with an argument vector (never a shell) and is not
// waited for; the caller learns only whether it could be started. Thread-safe.
#pragma once

#include <string>

namespace qf::platform {

bool openInBrowser(const std::string& url);

}  // namespace qf::platform
