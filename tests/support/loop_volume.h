// A small real file system for end-to-end tests: a fresh ext4 or exFAT image on
// a loop device, mounted at a folder of the test's choosing, unmounted and
// freed when the object goes away. Needs root and loop devices (and FUSE for
// exFAT, which this kernel reaches only through exfat-fuse); mount() says why
// not when the machine cannot do it, so the test can skip with that reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qf::testing {

// The path of an installed system tool, looked up in the sbin and bin folders.
std::optional<std::string> systemTool(const std::string& name);

enum class FileSystem { ext4, exfat };

class SecondMount;

class LoopVolume {
 public:
  explicit LoopVolume(FileSystem fileSystem = FileSystem::ext4) : fileSystem_(fileSystem) {}
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;
  ~LoopVolume();

  // Makes the file system of `size` (truncate's syntax, "8M") in the file
  // `image` with the given label and UUID and mounts it at `mountPoint`.
  // exFAT takes no chosen UUID (its serial is random; see uuid()) and needs
  // a few MiB more than ext4 at the smallest. Empty when the volume is
  // mounted; otherwise why it could not be.
  std::string mount(const std::string& image, const std::string& label, const std::string& uuid,
                    const std::string& mountPoint, const std::string& size = "8M");

  // Mounts the same file system at another folder (unmounting it first).
  std::string remount(const std::string& mountPoint);

  // Unmounts the file system and leaves its mount point folder behind, as a
  // drive pulled from the computer does; remount() brings it back.
  void unmount();

  // Takes the volume away while it is in use, as a card yanked from its
  // reader: `lazily` unmounts it (umount -l; its folder is left behind, files
  // open on it are still read, every other path fails); `readerDies` kills
  // the exFAT volume's FUSE process (every read then fails with "Transport
  // endpoint is not connected"; the dead mount goes when the object does).
  // Empty when done; otherwise why not.
  enum class Pull { lazily, readerDies };
  std::string pull(Pull how);

  // The file system's UUID as blkid reports it; empty when it cannot tell.
  std::string uuid() const;

  // The loop device ("/dev/loop3"); empty before mount().
  const std::string& device() const { return device_; }

  // Mounts the same device once more at `mountPoint` (a second mount beside
  // the first; for exFAT a FUSE mount of its own), which `second` unmounts
  // when it goes away. Empty when mounted; otherwise why not.
  std::string mountAgain(const std::string& mountPoint, SecondMount& second) const;

 private:
  std::string makeFileSystem(const std::string& image, const std::string& label,
                             const std::string& uuid);

  FileSystem fileSystem_;
  std::optional<std::string> mountTool_, umountTool_;
  std::string losetup_;
  std::string device_;
  std::string mountPoint_;
};

// One more mount of a file system that is mounted already, made with the
// arguments given to mount (a bind mount of a folder, a second mount of a
// device) and unmounted when the object goes away: the same place under
// another path.
class SecondMount {
 public:
  SecondMount() = default;
  SecondMount(const SecondMount&) = delete;
  SecondMount& operator=(const SecondMount&) = delete;
  ~SecondMount();

  // mount --bind `folder` `mountPoint` (created when missing). Empty when
  // mounted; otherwise why not.
  std::string bind(const std::string& folder, const std::string& mountPoint);

  // `tool` `device` `mountPoint`. Empty when mounted; otherwise why not.
  std::string device(const std::string& tool, const std::string& device, const std::string& mountPoint);

  // A small tmpfs of its own at `mountPoint` (created when missing): a file
  // system kept in memory. Empty when mounted; otherwise why not.
  std::string memory(const std::string& mountPoint);

 private:
  std::string mountPoint_;
};

// One disk image with a partition table (MBR) of equal partitions, each with
// an ext4 file system, on a loop device that shows its partitions
// (losetup -P), each mounted at a folder of the test's choosing; all
// unmounted and freed when the object goes away. Needs root, and a kernel
// that reads partition tables.
class PartitionedDisk {
 public:
  PartitionedDisk() = default;
  PartitionedDisk(const PartitionedDisk&) = delete;
  PartitionedDisk& operator=(const PartitionedDisk&) = delete;
  ~PartitionedDisk();

  // Makes the image `image` with one 16 MiB partition for each of
  // `mountPoints` and mounts each there. Empty when all are mounted;
  // otherwise why not.
  std::string mount(const std::string& image, const std::vector<std::string>& mountPoints);

  // The loop device of the whole disk ("/dev/loop3"); empty before mount().
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  std::vector<std::string> mounted_;
};

}  // namespace qf::testing
