// DriveIdentity::clash: the places a backup drive's folder must keep clear of.
#include "engine/core/drive_identity.h"

#include "engine/core/file_io.h"
#include "engine/core/real_path.h"

namespace qf::DriveIdentity {
namespace {

constexpr const char* cardFolder = "DCIM";

// The deepest folder named DCIM that `real` is or lies inside; nothing when
// none of its components is one.
std::optional<std::string> insideDcim(const std::string& real) {
  for (std::string at = real; !at.empty() && at != "/" && at != "."; at = fileio::parentPath(at)) {
    if (fileio::lastComponent(at) == cardFolder) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clash(const std::string& root, const std::vector<Guarded>& guarded,
                                 const DiskFacts& facts) {
  const std::string real = RealPath::asFarAsItExists(root);
  for (const Guarded& place : guarded) {
    if (!RealPath::overlap(root, place.path)) continue;
    const std::string realPlace = RealPath::asFarAsItExists(place.path);
    if (real == realPlace) return root + " is " + place.what;
    if (RealPath::within(real, realPlace)) return root + " lies inside " + place.what + " " + place.path;
    return root + " holds " + place.what + " " + place.path;
  }
  if (auto dcim = insideDcim(real)) {
    if (*dcim == real) return root + " is a DCIM folder, where a camera keeps its photos";
    return root + " lies inside the DCIM folder " + *dcim + ", where a camera keeps its photos";
  }
  const auto mount = facts.mountOf(real);
  if (mount && mount->atMountPoint && fileio::isDirectory(fileio::join(real, cardFolder)))
    return root + " is a card: a volume with a DCIM folder";
  return std::nullopt;
}

}  // namespace qf::DriveIdentity
