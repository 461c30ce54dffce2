/*
 * Builds disposable disks out of image files and takes them down again by running the system's own
 * tools. A mount() first checks root, loop devices and tools, then creates an image, attaches it
 * with losetup, formats and mounts it, noting in fields what it has set up as it goes. A failure
 * returns a reason and leaves the earlier steps in place, since the destructor reads those same
 * fields. Teardown runs the other way: mounts first, then loop devices, then the memory file
 * system holding the image, which can go only when no device reads it.
 */
#include "tests/support/loop_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "engine/core/file_io.h"
#include "tests/support/run_process.h"

namespace qf::testing {

namespace {

// Unmounts the memory file system at `memory` that held a test's image,
// once no loop device reads the image (`free`). While one does, it stays:
// the leak is then found with its file below the test's folder.
bool unmountMemory(const std::string& memory, bool free, Teardown& t,
                   std::chrono::milliseconds patience = kTeardownPatience) {
  // Empty means no memory file system was mounted, so there is nothing to undo and that counts as
  // success.
  if (memory.empty()) return true;
  if (free) return unmountForGood(memory, patience, t);
  // Recorded as left over without trying: an unmount would meet a file still in use by the loop
  // device.
  t.left.push_back(memory + " is still mounted: its image is still read by the loop device");
  return false;
}

}  // namespace

// Looks in fixed folders instead of PATH, which may lack the sbin ones. The first executable match
// wins, so /usr/sbin goes before /bin.
std::optional<std::string> systemTool(const std::string& name) {
  for (const char* dirName : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dirName) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The checks that need no cleanup come first; from the tmpfs mount on, an early return leaves its
// work to remove(), which the destructor runs.
std::string LoopVolume::mount(const std::string& image, const std::string& label,
                              const std::string& uuid, const std::string& mountPoint,
                              const std::string& size) {
  if (::geteuid() != 0) return "mounting a loop device needs root";
  if (!fileio::exists("/dev/loop-control")) return "no loop devices (/dev/loop-control missing)";
  auto losetup = systemTool("losetup");
  // For exFAT this is the FUSE program itself, called with device and folder just as mount is, so
  // remount() and mountAgain() need no special case.
  mountTool_ = fileSystem_ == FileSystem::exfat ? systemTool("mount.exfat-fuse") : systemTool("mount");
  umountTool_ = systemTool("umount");
  if (fileSystem_ == FileSystem::exfat && !fileio::exists("/dev/fuse"))
    return "no FUSE device (/dev/fuse missing) for exFAT";
  if (!mountTool_) return fileSystem_ == FileSystem::exfat ? "mount.exfat-fuse is not installed (exfat-fuse)"
                                                           : "mount is missing";
  if (!losetup || !umountTool_) return "losetup or umount is missing";
  losetup_ = *losetup;
  // Needed for exFAT too, since the image's tmpfs is mounted with the ordinary mount whatever
  // mountTool_ is.
  const auto plainMount = systemTool("mount");
  if (!plainMount) return "mount is missing";
  const std::string memory = image + ".mem";
  fileio::makeDirs(memory);
  // The tmpfs is given the same size as the image. truncate makes a sparse file, so memory is used
  // only as blocks get written.
  auto r = runProcess({*plainMount, "-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tmpfs", memory});
  if (r.status != 0) return "mount -t tmpfs failed: " + r.err;
  // Set only after the tmpfs is mounted, so that remove() does not try to unmount a plain folder.
  memory_ = memory;
  image_ = fileio::join(memory, fileio::lastComponent(image));
  r = runProcess({"truncate", "-s", size, image_});
  if (r.status != 0) return "truncate failed: " + r.err;
  // Formatted before below_ is called, so the writes of mkfs go straight to the memory file and
  // not through what below_ mounts over it.
  if (auto why = makeFileSystem(image_, label, uuid); !why.empty()) return why;
  std::string deviceImage = image_;
  if (below_) {
    std::string folder;
    if (auto why = below_(memory, folder); !why.empty()) return why;
    deviceImage = fileio::join(folder, fileio::lastComponent(image));
  }
  // With -f losetup picks a free device and with --show it prints the name, which is the only way
  // to learn which one was taken.
  r = runProcess({losetup_, "-f", "--show", deviceImage});
  if (r.status != 0 || r.out.empty()) return "no free loop device: " + r.err;
  device_ = r.out.substr(0, r.out.find('\n'));
  // Read right after attaching and later passed to detachForGood() beside the name, because a name
  // such as /dev/loop3 can be given to another image once it is free.
  diskSequence_ = diskSequence(device_);
  return remount(mountPoint);
}

std::string LoopVolume::makeFileSystem(const std::string& image, const std::string& label,
                                       const std::string& uuid) {
  if (fileSystem_ == FileSystem::exfat) {
    auto mkfs = systemTool("mkfs.exfat");
    if (!mkfs) return "mkfs.exfat is not installed (exfatprogs)";
    auto r = runProcess({*mkfs, "-L", label, image});
    return r.status == 0 ? "" : "mkfs.exfat failed: " + r.err;
  }
  auto mkfs = systemTool("mkfs.ext4");
  if (!mkfs) return "mkfs.ext4 is not installed (e2fsprogs)";
  // The target is a regular file and not a block device, which mkfs.ext4 accepts without asking
  // only with -F.
  auto r = runProcess({*mkfs, "-q", "-F", "-L", label, "-U", uuid, image});
  return r.status == 0 ? "" : "mkfs.ext4 failed: " + r.err;
}

// Asks the device and not the image, so it works only while a loop device is attached.
std::string LoopVolume::uuid() const {
  auto blkid = systemTool("blkid");
  if (!blkid || device_.empty()) return "";
  auto r = runProcess({*blkid, "-s", "UUID", "-o", "value", device_});
  if (r.status != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

// Also the last step of mount(), where the unmount() does nothing yet. Needs the tool and the
// device that mount() stored.
std::string LoopVolume::remount(const std::string& mountPoint) {
  unmount();
  // unmount() clears mountPoint_ only on success, so a name still here means the old mount is in
  // place and must not be forgotten by overwriting it.
  if (!mountPoint_.empty()) return "the volume is still mounted at " + mountPoint_;
  fileio::makeDirs(mountPoint);
  auto r = runProcess({*mountTool_, device_, mountPoint});
  if (r.status != 0) return "mount failed: " + r.err;
  mountPoint_ = mountPoint;
  return "";
}

LoopVolume::~LoopVolume() { reportTeardown(remove(), "the test volume " + image_); }

// Clears a field only when its part is really gone, so a second call, such as the destructor's,
// takes up just what is left.
Teardown LoopVolume::remove(std::chrono::milliseconds patience) {
  Teardown t;
  if (!mountPoint_.empty() && unmountForGood(mountPoint_, patience, t)) mountPoint_.clear();
  // A volume pulled while in use keeps its loop device, and so its image,
  // until the last file open on it is closed.
  if (!device_.empty() && detachForGood(device_, diskSequence_, patience, t)) device_.clear();
  // An empty device_ means that the loop device is gone or was never attached, so nothing reads
  // the image through it.
  if (unmountMemory(memory_, device_.empty(), t, patience)) memory_.clear();
  return t;
}

void LoopVolume::unmount() {
  if (mountPoint_.empty()) return;
  Teardown t;
  if (unmountForGood(mountPoint_, kTeardownPatience, t)) mountPoint_.clear();
  // What is left stays for remove() to tell.
  t.left.clear();
  // With the left-overs cleared, this reports only the steps taken. mountPoint_ is still set if
  // the unmount failed, so remove() tries again.
  reportTeardown(t, "the test volume " + image_);
}

std::string LoopVolume::pull(Pull how) {
  if (mountPoint_.empty()) return "the volume is not mounted";
  if (how == Pull::lazily) {
    const auto r = runProcess({*umountTool_, "-l", mountPoint_});
    if (r.status != 0) return "umount -l failed: " + r.err;
    // The folder no longer leads to the volume, so remove() goes straight on to the loop device,
    // which stays attached while files on it are open.
    mountPoint_.clear();
    return "";
  }
  if (fileSystem_ != FileSystem::exfat) return "only an exFAT volume has a reader process of its own";
  // The FUSE process serving this device at this folder: its command line
  // names both.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Only folders named by digits alone are processes; /proc also holds entries such as "self"
    // and "sys".
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; it then counts as an empty command line
    // and is passed over.
    std::string line = fileio::readFile(entry.path() / "cmdline").value_or("");
    // The kernel ends each argument with a NUL. Turned into spaces, they put a space after the
    // last argument too, which the search below relies on.
    for (char& c : line) c = c == '\0' ? ' ' : c;
    // The spaces around the names make whole arguments match: " /dev/loop3 " is not found in a
    // line that has /dev/loop30.
    if (line.find("exfat") == std::string::npos || line.find(" " + device_ + " ") == std::string::npos ||
        line.find(" " + mountPoint_ + " ") == std::string::npos)
      continue;
    // mountPoint_ stays set, unlike after a lazy pull, because the dead mount is still in the
    // mount table and remove() has to unmount it.
    if (::kill(std::stoi(pid), SIGKILL) != 0) return "the reader process " + pid + " could not be ended";
    // Gone once the folder can no longer be read.
    for (int i = 0; i < 500; ++i) {
      // ENOTCONN is what a FUSE mount answers once its process is gone. The 500 tries 10 ms apart
      // give it about 5 s.
      if (::access(mountPoint_.c_str(), F_OK) != 0 && errno == ENOTCONN) return "";
      ::usleep(10000);
    }
    return "the reader process " + pid + " was ended, but its folder can still be read";
  }
  return "no reader process found for " + device_ + " at " + mountPoint_;
}

}  // namespace qf::testing

namespace qf::testing {

// The volume does not record this mount. `second` should go before the volume does, as the loop
// device stays in use while it is mounted anywhere.
std::string LoopVolume::mountAgain(const std::string& mountPoint, SecondMount& second) const {
  if (device_.empty() || !mountTool_) return "the volume is not set up";
  return second.device(*mountTool_, device_, mountPoint);
}

std::string SecondMount::bind(const std::string& folder, const std::string& mountPoint) {
  if (::geteuid() != 0) return "a bind mount needs root";
  const auto mount = systemTool("mount");
  if (!mount) return "mount is missing";
  fileio::makeDirs(mountPoint);
  const auto r = runProcess({*mount, "--bind", folder, mountPoint});
  if (r.status != 0) return "mount --bind failed: " + r.err;
  // Set only on success, so the destructor unmounts just what was mounted. One object remembers a
  // single mount point.
  mountPoint_ = mountPoint;
  return "";
}

std::string SecondMount::device(const std::string& tool, const std::string& device, const std::string& mountPoint) {
  fileio::makeDirs(mountPoint);
  const auto r = runProcess({tool, device, mountPoint});
  if (r.status != 0) return "a second mount of " + device + " failed: " + r.err;
  mountPoint_ = mountPoint;
  return "";
}

std::string SecondMount::memory(const std::string& mountPoint) {
  if (::geteuid() != 0) return "mounting a tmpfs needs root";
  const auto mount = systemTool("mount");
  if (!mount) return "mount is missing";
  fileio::makeDirs(mountPoint);
  const auto r = runProcess({*mount, "-t", "tmpfs", "-o", "size=4m", "tmpfs", mountPoint});
  if (r.status != 0) return "mount -t tmpfs failed: " + r.err;
  mountPoint_ = mountPoint;
  return "";
}

SecondMount::~SecondMount() {
  if (mountPoint_.empty()) return;
  Teardown t;
  unmountForGood(mountPoint_, kTeardownPatience, t);
  reportTeardown(t, "the second mount at " + mountPoint_);
}

}  // namespace qf::testing

namespace qf::testing {

namespace {

// A partition table of `count` partitions of `sectors` 512-byte sectors
// each, the first at sector 2048, as the first sector of a disk.
std::string masterBootRecord(int count, uint32_t sectors) {
  std::string mbr(512, '\0');
  // Writes the lowest byte first, as the table requires: 2048 (0x800) becomes 00 08 00 00.
  const auto put32 = [&mbr](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) mbr[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put32(440, 0x51f0a3c7);  // the disk's signature
  for (int i = 0; i < count; ++i) {
    // Entries of 16 bytes start at 446, 462, 478 and 494 and end where the closing mark at 510
    // begins, so `count` can be at most 4.
    const size_t entry = 446 + 16 * static_cast<size_t>(i);
    mbr[entry + 1] = mbr[entry + 5] = static_cast<char>(0xfe);  // addressed by LBA only
    mbr[entry + 2] = mbr[entry + 3] = mbr[entry + 6] = mbr[entry + 7] = static_cast<char>(0xff);
    mbr[entry + 4] = static_cast<char>(0x83);  // a Linux file system
    // Partitions follow one another without a gap: with 32768 sectors each, the first starts at
    // 2048 and the second at 34816.
    put32(entry + 8, 2048 + static_cast<uint32_t>(i) * sectors);
    put32(entry + 12, sectors);
  }
  // The mark that ends a boot record; without it the kernel does not take the sector for a
  // partition table.
  mbr[510] = static_cast<char>(0x55);
  mbr[511] = static_cast<char>(0xaa);
  return mbr;
}

}  // namespace

std::string PartitionedDisk::mount(const std::string& image, const std::vector<std::string>& mountPoints) {
  if (::geteuid() != 0) return "mounting a loop device needs root";
  if (!fileio::exists("/dev/loop-control")) return "no loop devices (/dev/loop-control missing)";
  const auto losetup = systemTool("losetup"), mkfs = systemTool("mkfs.ext4"), mountTool = systemTool("mount");
  if (!losetup || !mkfs || !mountTool) return "losetup, mkfs.ext4 or mount is missing";
  // A MiB is 2048 sectors of 512 bytes, so this is 32768 sectors.
  constexpr uint32_t sectors = 16 << 11;  // 16 MiB
  const int count = static_cast<int>(mountPoints.size());
  // The sectors before the first partition count too: two partitions give (2048 + 65536) * 512 =
  // 34603008 bytes, or 33 MiB.
  const std::string size = std::to_string((2048 + static_cast<int64_t>(count) * sectors) * 512);
  // In memory, as a LoopVolume's image: a disk of its own.
  memory_ = image + ".mem";
  fileio::makeDirs(memory_);
  auto r = runProcess({*mountTool, "-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tmpfs", memory_});
  if (r.status != 0) {
    // Set ahead of the mount here, so it is emptied again on failure to keep the destructor from
    // unmounting what never was mounted.
    memory_.clear();
    return "mount -t tmpfs failed: " + r.err;
  }
  const std::string inMemory = fileio::join(memory_, fileio::lastComponent(image));
  r = runProcess({"truncate", "-s", size, inMemory});
  if (r.status != 0) return "truncate failed: " + r.err;
  {
    // The table must be in the image before losetup -P attaches it, as the kernel looks for
    // partitions then. The block closes the file first.
    fileio::UniqueFd fd(::open(inMemory.c_str(), O_WRONLY | O_CLOEXEC));
    const std::string mbr = masterBootRecord(count, sectors);
    if (fd.get() < 0 || !fileio::writeAll(fd.get(), mbr.data(), mbr.size())) return "cannot write " + inMemory;
  }
  r = runProcess({*losetup, "-f", "--show", "-P", inMemory});
  if (r.status != 0 || r.out.empty()) return "no free loop device: " + r.err;
  device_ = r.out.substr(0, r.out.find('\n'));
  diskSequence_ = diskSequence(device_);
  // "/dev/loop3" gives "loop3", the name under which /sys/class/block lists the device.
  const std::string name = device_.substr(device_.rfind('/') + 1);
  for (int i = 1; i <= count; ++i) {
    const std::string partition = device_ + "p" + std::to_string(i);
    // The device node can appear a little after losetup returns, so it is awaited for up to 40 *
    // 50 ms, or 2 s, for each partition.
    for (int wait = 0; wait < 40 && !fileio::exists(partition); ++wait) ::usleep(50 * 1000);
    if (!fileio::exists("/sys/class/block/" + name + "p" + std::to_string(i)) || !fileio::exists(partition))
      return "the kernel shows no partitions of " + device_ + " (it reads no partition tables)";
    r = runProcess({*mkfs, "-q", "-F", partition});
    if (r.status != 0) return "mkfs.ext4 failed: " + r.err;
    const std::string& at = mountPoints[static_cast<size_t>(i - 1)];
    fileio::makeDirs(at);
    r = runProcess({*mountTool, partition, at});
    if (r.status != 0) return "mount failed: " + r.err;
    // Noted one by one, so that a failure at a later partition still leaves the destructor the
    // earlier mounts to undo.
    mounted_.push_back(at);
  }
  return "";
}

PartitionedDisk::~PartitionedDisk() {
  Teardown t;
  // Last mounted goes first, so a mount point lying inside an earlier one is freed before its
  // parent.
  for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) unmountForGood(*at, kTeardownPatience, t);
  const bool free = device_.empty() || detachForGood(device_, diskSequence_, kTeardownPatience, t);
  unmountMemory(memory_, free, t);
  reportTeardown(t, "the partitioned test disk " + device_);
}

}  // namespace qf::testing

namespace qf::testing {

std::string ImageSlices::mount(const std::string& image, const std::vector<std::string>& mountPoints) {
  if (::geteuid() != 0) return "mounting a loop device needs root";
  if (!fileio::exists("/dev/loop-control")) return "no loop devices (/dev/loop-control missing)";
  const auto losetup = systemTool("losetup"), mkfs = systemTool("mkfs.ext4"), mountTool = systemTool("mount");
  if (!losetup || !mkfs || !mountTool) return "losetup, mkfs.ext4 or mount is missing";
  constexpr int64_t slice = int64_t{16} << 20;
  const std::string size = std::to_string(slice * static_cast<int64_t>(mountPoints.size()));
  std::string file = image;
  if (inMemory_) {
    memory_ = image + ".mem";
    fileio::makeDirs(memory_);
    const auto r = runProcess({*mountTool, "-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tmpfs", memory_});
    if (r.status != 0) {
      memory_.clear();
      return "mount -t tmpfs failed: " + r.err;
    }
    // Without inMemory_, `file` stays the path given and memory_ stays empty, which makes
    // unmountMemory() do nothing later.
    file = fileio::join(memory_, fileio::lastComponent(image));
  }
  auto r = runProcess({"truncate", "-s", size, file});
  if (r.status != 0) return "truncate failed: " + r.err;
  for (size_t i = 0; i < mountPoints.size(); ++i) {
    // Slice i starts at i * 16777216, so the third one at 33554432. The size limit keeps a file
    // system from reaching into the next slice.
    r = runProcess({*losetup, "-f", "--show", "--offset", std::to_string(slice * static_cast<int64_t>(i)),
                    "--sizelimit", std::to_string(slice), file});
    if (r.status != 0 || r.out.empty()) return "no free loop device: " + r.err;
    devices_.push_back(r.out.substr(0, r.out.find('\n')));
    // Pushed together with the device, since the destructor pairs the two lists by index, and
    // before mkfs, so a failure there still gets the device detached.
    diskSequences_.push_back(diskSequence(devices_.back()));
    r = runProcess({*mkfs, "-q", "-F", devices_.back()});
    if (r.status != 0) return "mkfs.ext4 failed: " + r.err;
    fileio::makeDirs(mountPoints[i]);
    r = runProcess({*mountTool, devices_.back(), mountPoints[i]});
    if (r.status != 0) return "mount failed: " + r.err;
    mounted_.push_back(mountPoints[i]);
  }
  return "";
}

ImageSlices::~ImageSlices() {
  Teardown t;
  for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) unmountForGood(*at, kTeardownPatience, t);
  bool free = true;
  // detachForGood() stands before the && so that it runs for each device, even after one could not
  // be detached; a single failure keeps the shared image's memory mounted.
  for (size_t i = 0; i < devices_.size(); ++i)
    free = detachForGood(devices_[i], diskSequences_[i], kTeardownPatience, t) && free;
  unmountMemory(memory_, free, t);
  std::string devices;
  for (const std::string& device : devices_) devices += (devices.empty() ? "" : ", ") + device;
  reportTeardown(t, "the test image slices on " + devices);
}

}  // namespace qf::testing
