// The settings of every command that imports, uploads, judges or deletes: the
// runs, the sync pass, verify-and-clear, the audit, the trash and the other
// commands that change what exists where. Settings that cannot be read never
// lower what such a command protects (Config::loadChecked): it stops before
// it touches anything.
//
// Thread safety: a free function; writes one line to standard error.
#pragma once

#include <optional>
#include <string>

#include "engine/core/config.h"

namespace qf::Runner {

// The settings of `stateDir`, or nothing after writing one line to standard
// error when the settings file is at fault:
//   ERROR: cannot use the settings: FILE: "MEMBER" REASON — nothing was done;
//   correct that member (or remove it to use its default) and try again
// (for a whole file at fault: "FILE REASON — nothing was done; correct the
// file (or remove it to start from the default settings) and try again").
// No settings file is a first run with the defaults.
std::optional<Config> checkedSettings(const std::string& stateDir);

// The line above, without "ERROR: " and the line feed.
std::string refusalText(const SettingsFault& fault);

}  // namespace qf::Runner
