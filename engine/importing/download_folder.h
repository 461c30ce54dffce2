// The private folder a camera's files are downloaded into one at a time
// before each is imported or checked.
//
// Thread safety: free functions on paths; callers own their folder.
#pragma once

#include <string>

#include "engine/core/local_time.h"

namespace qf::DownloadFolder {

// Gives the downloaded file at `path` the camera's modification time `d`
// (access time untouched). A failure is ignored: the time only orders files.
void setModificationTime(const std::string& path, Date d);

// Removes `path` and everything below it; a failure is ignored.
void removeAll(const std::string& path);

// Removes everything inside `folder`, so a partial file left by a failed
// download never reaches the next file's import.
void emptyFolder(const std::string& folder);

}  // namespace qf::DownloadFolder
