// PhotosLibrarySource: the user's photo library as a camera source, so the
// camera importer brings its photos and videos into the archive like a
// camera's. The library is only read: contentKey always fails with `denied`,
// and so does remove for every entry.
//
// Entries: folder = the asset's local identifier, name = the resource's
// original file name, size = its file size (0 when none is given), mtime =
// the asset's creation date. Each asset contributes its primary resource (the
// first photo, video or audio resource, else its first resource) and then
// each of its paired-video resources, in the asset's order. Assets are listed
// by creation date, oldest first (assets without a date first, ties in the
// library's order).
//
// Thread-compatible: one caller at a time. Holds nothing open between calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/devices/camera_source.h"
#include "engine/platform/photo_library.h"

namespace qf {

class PhotosLibrarySource : public CameraSource {
 public:
  static constexpr const char* kModel = "Photos Library";

  // Over the platform's library.
  PhotosLibrarySource();
  explicit PhotosLibrarySource(std::shared_ptr<PhotoLibrary::Backend> backend);

  // Asks for read-write access; granted for authorized and limited answers.
  // On refusal `why` (when given) receives the backend's message.
  static bool authorize(PhotoLibrary::Backend& backend, std::string* why = nullptr);
  static bool authorize(std::string* why = nullptr);  // the platform's library

  // The primary resource of an asset, nothing when it has no resources.
  static std::optional<PhotoLibrary::Resource> originalResource(const PhotoLibrary::Asset& asset);

  std::string model() const override { return kModel; }
  // Never fails.
  Result<std::vector<CameraFileEntry>, CameraError> listFiles() override;
  // Writes the resource named entry.name (else the primary one) of the asset
  // entry.folder to `to`/entry.name. Fails with `denied` when the asset, the
  // resource or the output file is not found or cannot be opened (or the
  // name is not a safe file name); with the library's error when the
  // transfer fails, leaving the partial file in `to`.
  Result<std::string, CameraError> download(const CameraFileEntry& entry,
                                            const std::string& to) override;
  std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) override;
  Result<std::string, CameraError> contentKey(const CameraFileEntry& entry) override;
  void close() override {}

 private:
  std::shared_ptr<PhotoLibrary::Backend> backend_;
};

}  // namespace qf
