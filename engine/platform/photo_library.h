// PhotoLibrary: the platform's photo library of the current user, as the
// photo-library camera source sees it. The engine reaches it only through a
// Backend, so the listing and selection logic can be tested with a fixture.
//
// Linux has no system photo library: systemBackend() answers every
// authorisation request with `denied` and a message saying so, lists no
// assets and fails every data request.
//
// Thread safety: a Backend is used by one caller at a time; requestData may
// call `onData` on another thread, but returns only after the last call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/result.h"

namespace qf::PhotoLibrary {

// Resource types, as the library numbers them.
inline constexpr int kPhoto = 1;
inline constexpr int kVideo = 2;
inline constexpr int kAudio = 3;
inline constexpr int kPairedVideo = 9;

struct Resource {
  int type = 0;
  std::string originalFilename;
  std::optional<int64_t> fileSize;  // nothing when the library gives none
};

struct Asset {
  std::string localIdentifier;
  std::optional<Date> creationDate;
  std::vector<Resource> resources;  // in the library's order
};

enum class Access { authorized, limited, denied, restricted, notDetermined };

struct AccessAnswer {
  Access access = Access::denied;
  std::string message;  // why access is missing; empty when granted
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Asks for read-write access and waits for the answer.
  virtual AccessAnswer requestAccess() = 0;
  // Every asset of the library, in the library's own order.
  virtual std::vector<Asset> fetchAssets() = 0;
  // The asset with this local identifier; nothing when it is gone.
  virtual std::optional<Asset> fetchAsset(const std::string& localIdentifier) = 0;
  // Streams one resource's bytes (network access allowed) into `onData`,
  // piece by piece, and returns when the transfer is complete. Fails with
  // the library's error when the transfer fails.
  virtual Status<> requestData(const Asset& asset, const Resource& resource,
                               const std::function<void(std::string_view)>& onData) = 0;
};

// The message of a system without a photo library.
inline constexpr const char* kNoLibraryMessage =
    "no system photo library is available on Linux";

// The backend of this platform (Linux: none available, see above).
std::shared_ptr<Backend> systemBackend();

}  // namespace qf::PhotoLibrary
