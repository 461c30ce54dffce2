// The desktop's Trash (the freedesktop.org Trash), through GIO.
//
// g_file_trash files each item in the right Trash for its volume: the home
// Trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) for files on
// the home file system, else the volume's own ".Trash-UID" (or ".Trash/UID")
// at its top, each item with its ".trashinfo" record so the desktop can put
// it back. Tests point XDG_DATA_HOME at a scratch folder.
//
// Thread-safe (GIO's file operations may run on any thread).
#pragma once

#include <functional>
#include <string>

#include "engine/core/result.h"

namespace qf::platform {

// Moves one file into the desktop's Trash. Fails with GIO's message (the file
// is then where it was): a missing file, a volume without a usable Trash, no
// permission.
Status<> moveToDesktopTrash(const std::string& path);

// The operation as callers take it, so tests can stand in for the Trash.
using MoveToTrash = std::function<Status<>(const std::string& path)>;

}  // namespace qf::platform
