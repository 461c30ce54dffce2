// An in-memory DiskFacts for tests: mounts and devices are set up directly,
// and the mount holding a path is found by text (the longest mount point that
// holds the path; the later mount on a tie). Not thread-safe while it is
// being set up; const use afterwards is.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/disk_facts.h"

namespace qf::testing {

class FakeDiskFacts final : public DiskFacts {
 public:
  struct Device {
    std::string whole;                        // empty: a whole disk itself
    std::optional<int64_t> size;
    std::optional<std::string> model;
    std::vector<std::string> slaves;
    std::optional<std::string> fileSystemUuid;
    std::optional<std::string> mediaUuid;
    std::optional<std::string> backingFile = std::nullopt;  // a loop device's file
  };

  std::vector<MountFacts> mountList;          // in mount-table order
  std::map<std::string, Device> devices;      // by kernel name
  std::map<std::string, std::string> aliases; // other names below /dev -> kernel name

  // Adds a mount of `device` (none for a device-less file system).
  FakeDiskFacts& mount(const std::string& mountPoint, std::optional<std::string> device,
                       const std::string& fsType = "ext4", const std::string& source = "",
                       const std::string& root = "/") {
    std::string from = source.empty() && device ? "/dev/" + *device : source;
    mountList.push_back({mountPoint, root, fsType, from, std::move(device), false});
    return *this;
  }

  std::optional<MountFacts> mountOf(const std::string& path) const override {
    if (path.empty() || path[0] != '/') return std::nullopt;
    const MountFacts* best = nullptr;
    for (const auto& m : mountList) {
      bool holds = m.mountPoint == "/" || path == m.mountPoint ||
                   path.rfind(m.mountPoint + "/", 0) == 0;
      if (holds && (!best || m.mountPoint.size() >= best->mountPoint.size())) best = &m;
    }
    if (!best) return std::nullopt;
    MountFacts out = *best;
    out.atMountPoint = path == best->mountPoint;
    return out;
  }

  std::vector<MountFacts> mounts() const override { return mountList; }

  std::optional<std::string> blockDevice(const std::string& name) const override {
    if (devices.count(name)) return name;
    auto alias = aliases.find(name);
    if (alias != aliases.end()) return alias->second;
    return std::nullopt;
  }

  std::string wholeDisk(const std::string& device) const override {
    const Device* d = find(device);
    return d && !d->whole.empty() ? d->whole : device;
  }

  std::optional<int64_t> sizeBytes(const std::string& device) const override {
    const Device* d = find(device);
    return d ? d->size : std::nullopt;
  }

  std::optional<std::string> model(const std::string& device) const override {
    const Device* d = find(wholeDisk(device));
    return d ? d->model : std::nullopt;
  }

  std::vector<std::string> slaves(const std::string& device) const override {
    const Device* d = find(device);
    if (!d) return {};
    auto out = d->slaves;
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<std::string> fileSystemUuid(const std::string& device) const override {
    const Device* d = find(device);
    return d ? d->fileSystemUuid : std::nullopt;
  }

  std::optional<std::string> mediaUuid(const std::string& device) const override {
    const Device* d = find(device);
    return d ? d->mediaUuid : std::nullopt;
  }

  std::optional<std::string> backingFile(const std::string& device) const override {
    const Device* d = find(wholeDisk(device));
    return d ? d->backingFile : std::nullopt;
  }

 private:
  const Device* find(const std::string& device) const {
    auto it = devices.find(device);
    return it == devices.end() ? nullptr : &it->second;
  }
};

}  // namespace qf::testing
