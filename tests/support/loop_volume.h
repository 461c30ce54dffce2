// A small real file system for end-to-end tests: a fresh ext4 image on a loop
// device, mounted at a folder of the test's choosing, unmounted and freed when
// the object goes away. Needs root and loop devices; mount() says why not
// when the machine cannot do it, so the test can skip with that reason.
#pragma once

#include <optional>
#include <string>

namespace qf::testing {

// The path of an installed system tool, looked up in the sbin and bin folders.
std::optional<std::string> systemTool(const std::string& name);

class LoopVolume {
 public:
  LoopVolume() = default;
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;
  ~LoopVolume();

  // Makes an ext4 file system of `size` (truncate's syntax, "8M") in the file
  // `image` with the given label and UUID and mounts it at `mountPoint`.
  // Empty when the volume is mounted; otherwise why it could not be.
  std::string mount(const std::string& image, const std::string& label, const std::string& uuid,
                    const std::string& mountPoint, const std::string& size = "8M");

  // Mounts the same file system at another folder (unmounting it first).
  std::string remount(const std::string& mountPoint);

 private:
  void unmount();

  std::optional<std::string> mountTool_, umountTool_;
  std::string losetup_;
  std::string device_;
  std::string mountPoint_;
};

}  // namespace qf::testing
