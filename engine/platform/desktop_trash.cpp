/*
 * Wraps GIO's trash call in a Status and releases its objects on both paths.
 */
#include "engine/platform/desktop_trash.h"

#include <gio/gio.h>

#include <cerrno>

namespace qf::platform {

Status<> moveToDesktopTrash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return Done{};
  IoError failure{0, "trash " + path + ": " + (error ? error->message : "unknown error")};
  if (error) {
    // Just a missing file gets an errno; other failures keep code 0 and are told by their message.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND) failure.code = ENOENT;
    g_error_free(error);
  }
  return failure;
}

}  // namespace qf::platform
