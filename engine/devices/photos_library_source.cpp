/*
 * Turns the assets of a photo library into camera file entries and copies one resource at a time
 * to disk. The backend does the fetching, while listFiles and download share originalResource for
 * choosing an asset's main resource. An entry carries the asset's identifier as its folder, and
 * download fetches the asset afresh with it, so no listing has to be kept between the two calls.
 * Access is asked for in authorize; listing and downloading do not call it.
 */
#include "engine/devices/photos_library_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/file_io.h"

namespace qf {
namespace {

using PhotoLibrary::Asset;
using PhotoLibrary::Resource;

CameraError denied(const std::string& why) { return CameraError{CameraError::Kind::denied, why}; }

CameraFileEntry entryOf(const Asset& asset, const Resource& r) {
  return CameraFileEntry{asset.localIdentifier, r.originalFilename, r.fileSize.value_or(0),
                         asset.creationDate};
}

}  // namespace

PhotosLibrarySource::PhotosLibrarySource() : backend_(PhotoLibrary::systemBackend()) {}

PhotosLibrarySource::PhotosLibrarySource(std::shared_ptr<PhotoLibrary::Backend> backend)
    : backend_(std::move(backend)) {}

bool PhotosLibrarySource::authorize(PhotoLibrary::Backend& backend, std::string* why) {
  auto answer = backend.requestAccess();
  bool granted = answer.access == PhotoLibrary::Access::authorized ||
                 answer.access == PhotoLibrary::Access::limited;
  if (!granted && why) *why = answer.message.empty() ? "access to the photo library denied" : answer.message;
  return granted;
}

bool PhotosLibrarySource::authorize(std::string* why) {
  return authorize(*PhotoLibrary::systemBackend(), why);
}

std::optional<Resource> PhotosLibrarySource::originalResource(const Asset& asset) {
  for (const auto& r : asset.resources) {
    if (r.type == PhotoLibrary::kPhoto || r.type == PhotoLibrary::kVideo ||
        r.type == PhotoLibrary::kAudio) {
      return r;
    }
  }
  if (asset.resources.empty()) return std::nullopt;
  return asset.resources.front();
}

Result<std::vector<CameraFileEntry>, CameraError> PhotosLibrarySource::listFiles() {
  std::vector<Asset> assets = backend_->fetchAssets();
  // A stable sort, because assets with equal or absent dates must stay in the order the backend
  // gave.
  std::stable_sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) {
    return a.creationDate < b.creationDate;  // an absent date sorts first
  });
  std::vector<CameraFileEntry> entries;
  for (const Asset& asset : assets) {
    auto primary = originalResource(asset);
    if (!primary) continue;
    entries.push_back(entryOf(asset, *primary));
    for (const auto& r : asset.resources) {
      if (r.type == PhotoLibrary::kPairedVideo) entries.push_back(entryOf(asset, r));
    }
  }
  return entries;
}

Result<std::string, CameraError> PhotosLibrarySource::download(const CameraFileEntry& entry,
                                                               const std::string& to) {
  // Checked before the library is asked and before the name becomes part of a path, so that a name
  // such as "../A.HEIC" cannot lead out of the target directory.
  if (!isSafeFileName(entry.name)) return denied("refused file name " + entry.name);
  auto asset = backend_->fetchAsset(entry.folder);
  if (!asset) return denied("asset " + entry.folder + " is not in the library");
  std::optional<Resource> resource;
  for (const auto& r : asset->resources) {
    // Names can repeat within an asset; the first match in the asset's order wins.
    if (r.originalFilename == entry.name) {
      resource = r;
      break;
    }
  }
  // When no resource has the entry's name, the primary one is fetched instead, but the file is
  // still written under entry.name.
  if (!resource) resource = originalResource(*asset);
  if (!resource) return denied("asset " + entry.folder + " has no resources");

  std::string dest = fileio::join(to, entry.name);
  ::unlink(dest.c_str());
  // The unlink before this removes an earlier file or link of that name. O_NOFOLLOW makes the open
  // fail if a symbolic link stands there again, so the bytes do not go to the link's target.
  fileio::UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return denied(lastIoError("open " + dest).describe());
  auto status = backend_->requestData(*asset, *resource, [&fd](std::string_view piece) {
    fileio::writeAll(fd.get(), piece.data(), piece.size());  // a write failure shows in verification
  });
  // Released before the status is looked at, so neither outcome is returned with the file still
  // held here.
  fd.reset();
  if (!status.ok()) return CameraError{CameraError::Kind::failed, status.error().describe()};
  return dest;
}

std::vector<Status<CameraError>> PhotosLibrarySource::remove(const std::vector<CameraFileEntry>& entries) {
  // One refusal per entry, so the caller can match outcomes to entries by position.
  return std::vector<Status<CameraError>>(entries.size(), denied("the photo library is only read"));
}

Result<std::string, CameraError> PhotosLibrarySource::contentKey(const CameraFileEntry&) {
  return denied("the photo library offers no content keys");
}

}  // namespace qf
