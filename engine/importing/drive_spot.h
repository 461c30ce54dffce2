// DriveSpot: what a candidate name on a backup drive holds for the file about
// to be copied there. Shared by the single-file drive copy and the batched
// import, which know the drive's copy rows in different ways (a manifest
// query, a map loaded once). Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qf::DriveSpot {

enum class Spot {
  free,      // nothing there, and no other file's copy row names it
  sameFile,  // a regular file with this file's size and digest
  ours,      // this file's own earlier copy, recorded here, now damaged
  foreign,   // anything else: a file we did not write for this one
};

// Whether another file's copy row names `path` on this drive, and whether
// this file's own copy row does.
using PathQuestion = std::function<bool(const std::string& path)>;

// Inspects `path`: a missing name is free unless another file's row holds it;
// a link or other non-regular file is foreign; a regular file is sameFile
// when it proves (read from the device) to hold `sha` in `size` bytes, ours
// when this file's row names it, foreign otherwise.
Spot inspect(const std::string& path, const std::string& sha, int64_t size,
             const PathQuestion& namedByOther, const PathQuestion& recordedHere);

}  // namespace qf::DriveSpot
