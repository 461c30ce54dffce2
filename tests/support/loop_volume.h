// A small real file system for end-to-end tests: a fresh ext4 or exFAT image on
// a loop device, mounted at a folder of the test's choosing, unmounted and
// freed when the object goes away. Needs root and loop devices (and FUSE for
// exFAT, which this kernel reaches only through exfat-fuse); mount() says why
// not when the machine cannot do it, so the test can skip with that reason.
//
// Every helper here takes its mounts and loop devices away for good when it
// goes (mount_teardown.h): a busy mount is tried again, then unmounted
// lazily, and what is still there then fails the running test, named.
//
// The image lies in a file system of memory of its own, so that the volume
// stands for a card or a drive of its own: a loop device whose file lies on
// the computer's own disk is on that disk (FailureDomain).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/mount_teardown.h"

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
  // `image` (in a memory file system mounted at the folder `image` + ".mem",
  // named so by imagePath()) with the given label and UUID and mounts it at
  // `mountPoint`.
  // exFAT takes no chosen UUID (its serial is random; see uuid()) and needs
  // a few MiB more than ext4 at the smallest. Empty when the volume is
  // mounted; otherwise why it could not be.
  std::string mount(const std::string& image, const std::string& label, const std::string& uuid,
                    const std::string& mountPoint, const std::string& size = "8M");

  // Before mount(): the loop device reads its image through a file system
  // that `below` mounts over the image's memory folder (a fault reader with
  // direct I/O, say: a card reader or a cable below the card). Given that
  // folder, `below` sets `imageFolder` to where the image is then read and
  // gives the empty text, or gives why it could not. What it mounts must
  // outlive the volume.
  using Below = std::function<std::string(const std::string& memory, std::string& imageFolder)>;
  void readThrough(Below below) { below_ = std::move(below); }

  // Mounts the same file system at another folder (unmounting it first).
  std::string remount(const std::string& mountPoint);

  // Unmounts the file system and leaves its mount point folder behind, as a
  // drive pulled from the computer does; remount() brings it back. A busy
  // mount is unmounted as remove() does.
  void unmount();

  // Takes the volume away for good: unmounts it (tried again while busy,
  // for `patience`, then lazily), detaches its loop device and waits as
  // long for it to go, then unmounts the image's memory. Gives what it took
  // and what is still there; the object keeps the latter, and the
  // destructor, which does this with kTeardownPatience, fails the running
  // test naming what is still there then.
  Teardown remove(std::chrono::milliseconds patience = kTeardownPatience);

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

  // The file the loop device reads; empty before mount().
  const std::string& imagePath() const { return image_; }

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
  std::string diskSequence_;  // the device's, as attached here
  std::string mountPoint_;
  std::string memory_;  // where the image's memory file system is mounted
  std::string image_;
  Below below_;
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
// unmounted and freed when the object goes away. The image lies in memory,
// as a LoopVolume's. Needs root, and a kernel that reads partition tables.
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
  std::string diskSequence_;
  std::vector<std::string> mounted_;
  std::string memory_;  // where the image's memory file system is mounted
};

// Several ext4 file systems of 16 MiB one after another in one image file,
// each on a loop device of its own (losetup --offset --sizelimit) and
// mounted at a folder of the test's choosing; all unmounted and freed when
// the object goes away. The image lies at the path given (on whatever disk
// holds it), or, `inMemory`, in memory as a LoopVolume's: a disk of its own.
// Needs root.
class ImageSlices {
 public:
  explicit ImageSlices(bool inMemory) : inMemory_(inMemory) {}
  ImageSlices(const ImageSlices&) = delete;
  ImageSlices& operator=(const ImageSlices&) = delete;
  ~ImageSlices();

  // Makes the image `image` with one slice for each of `mountPoints` and
  // mounts each there. Empty when all are mounted; otherwise why not.
  std::string mount(const std::string& image, const std::vector<std::string>& mountPoints);

  // The loop devices, in the order of the mount points ("/dev/loop3").
  const std::vector<std::string>& devices() const { return devices_; }

 private:
  bool inMemory_;
  std::string memory_;
  std::vector<std::string> devices_;
  std::vector<std::string> diskSequences_;
  std::vector<std::string> mounted_;
};

}  // namespace qf::testing
