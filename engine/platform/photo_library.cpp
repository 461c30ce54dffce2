/*
 * Supplies a backend that keeps no state: it refuses access, finds no assets, and fails a data
 * request without ever calling `onData`. Each systemBackend() call makes a new object, which its
 * callers then share.
 */
#include "engine/platform/photo_library.h"

namespace qf::PhotoLibrary {
namespace {

class NoPhotoLibrary : public Backend {
 public:
  AccessAnswer requestAccess() override { return {Access::denied, kNoLibraryMessage}; }
  std::vector<Asset> fetchAssets() override { return {}; }
  std::optional<Asset> fetchAsset(const std::string&) override { return std::nullopt; }
  Status<> requestData(const Asset&, const Resource&,
                       const std::function<void(std::string_view)>&) override {
    return IoError{0, kNoLibraryMessage};
  }
};

}  // namespace

std::shared_ptr<Backend> systemBackend() { return std::make_shared<NoPhotoLibrary>(); }

}  // namespace qf::PhotoLibrary
