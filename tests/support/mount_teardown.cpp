/*
 * Runs umount and losetup as child programs and checks their work against the kernel's own records
 * in mountinfo and sysfs. Both teardown functions first ask, then repeat or wait until their
 * patience ends, and write what happened into the caller's Teardown, which reportTeardown prints
 * and, for leftovers, turns into a test failure. When something stays busy, the links in /proc are
 * searched for its holders so that the message can name them. A disk sequence has to be read while
 * the device is still attached, because detaching compares against it.
 */
#include "tests/support/mount_teardown.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/support/loop_volume.h"
#include "tests/support/run_process.h"

namespace qf::testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Cuts the end only. Values read from sysfs end in a newline, which would spoil comparisons such
// as the one with "1" in detachForGood.
std::string trimmed(const std::string& text) {
  const size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// A mount point as the kernel's table writes it: a space, a tab, a newline
// or a backslash as three octal digits after a backslash.
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // For "a\040b" the digits 040 are read in base 8 as 32, a space, and i skips them. A backslash
    // with fewer than three characters after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// `path` as the kernel's table names it: its folder resolved, its last
// component as it is (the mount point itself may not answer a stat).
std::string asTheTableNamesIt(const std::string& path) {
  const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  std::error_code ec;
  // Only the parent folder is resolved, so a link in the temporary path does not hide the mount.
  // When it cannot be resolved, the path is compared in its normalized form.
  const auto folder = std::filesystem::canonical(p.parent_path(), ec);
  return ec ? p.string() : (folder / p.filename()).string();
}

// The processes with a file, a folder or a root that `holds` says yes to
// (given where a link in /proc/PID leads): " (held by 123 sleep, ...)", or
// empty when none.
template <typename Holds>
std::string heldBy(Holds holds) {
  std::string names;
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    // Only folders with all-digit names are processes; the test process itself is left out.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    std::vector<std::string> links = {entry.path() / "cwd", entry.path() / "root"};
    std::error_code fdEc;
    // When the fd folder cannot be opened, the iterator starts at its end and only the cwd and
    // root links are looked at.
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdEc)) links.push_back(fd.path());
    for (const std::string& link : links) {
      std::error_code linkEc;
      const auto target = std::filesystem::read_symlink(link, linkEc);
      if (linkEc || !holds(target.string())) continue;
      // Seven holders give five names and "and 2 more". The break below counts a process once,
      // however many of its links match.
      if (count++ < 5) {
        names += (names.empty() ? "" : ", ") + pid + " " +
                 trimmed(fileio::readFile(entry.path() / "comm").value_or("?"));
      }
      break;
    }
  }
  if (count > 5) names += " and " + std::to_string(count - 5) + " more";
  return names.empty() ? "" : " (held by " + names + ")";
}

}  // namespace

bool mountedAt(const std::string& mountPoint) {
  const auto table = runProcess({"/bin/cat", "/proc/self/mountinfo"});
  if (table.status != 0) return true;
  const std::string wanted = asTheTableNamesIt(mountPoint);
  std::istringstream lines(table.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, parent, device, root, point;
    // The fifth field is the mount point. It is compared whole, so /mnt/a does not match /mnt/ab.
    if (words >> id >> parent >> device >> root >> point && unescaped(point) == wanted) return true;
  }
  return false;
}

bool unmountForGood(const std::string& mountPoint, milliseconds patience, Teardown& t) {
  const auto umount = systemTool("umount");
  if (!umount) {
    t.left.push_back(mountPoint + " is still mounted (umount is missing)");
    return false;
  }
  const auto start = Clock::now();
  auto r = runProcess({*umount, mountPoint});
  // A umount that failed because the mount had already gone counts as success and leaves no step
  // to report.
  if (r.status == 0 || !mountedAt(mountPoint)) return true;
  // The holders are looked up at the first failure, since they may have ended by the time the
  // message is used. The added slash keeps files below /mnt/vol2 from counting for /mnt/vol.
  const std::string said = "umount " + mountPoint + ": " + trimmed(r.err) + heldBy([&](const std::string& target) {
    return target == mountPoint || target.starts_with(mountPoint + "/");
  });
  while (Clock::now() - start < patience) {
    std::this_thread::sleep_for(milliseconds(100));
    r = runProcess({*umount, mountPoint});
    if (r.status == 0) {
      t.steps.push_back(said + "; unmounted when tried again after " + seconds(Clock::now() - start));
      return true;
    }
  }
  // A lazy unmount takes the mount out of the tree at once, but the file system lives on until its
  // last open file closes. A loop device beneath it can therefore stay in use for a while.
  r = runProcess({*umount, "-l", mountPoint});
  if (r.status == 0 || !mountedAt(mountPoint)) {
    t.steps.push_back(said + "; unmounted lazily after " + seconds(Clock::now() - start));
    return true;
  }
  t.left.push_back(mountPoint + " is still mounted: " + said + "; umount -l: " + trimmed(r.err));
  return false;
}

std::string diskSequence(const std::string& device) {
  return trimmed(fileio::readFile("/sys/block/" + fileio::lastComponent(device) + "/diskseq").value_or(""));
}

bool stillAttached(const std::string& device, const std::string& sequence) {
  // The device name alone is not enough: once freed, the same name may be attached again with
  // another disk, which the sequence tells apart.
  return fileio::exists("/sys/block/" + fileio::lastComponent(device) + "/loop") &&
         (sequence.empty() || diskSequence(device) == sequence);
}

bool detachForGood(const std::string& device, const std::string& sequence, milliseconds patience, Teardown& t) {
  if (!stillAttached(device, sequence)) return true;
  const auto losetup = systemTool("losetup");
  const auto start = Clock::now();
  // Asked until the kernel takes the request (it then frees a device still
  // open once the last holder closes it, and marks it so), and never again:
  // once free, the device may become another test's.
  const std::string name = fileio::lastComponent(device);
  // An autoclear of 1 means the kernel will already free the device at its last close, so losetup
  // is not asked at all.
  bool taken = trimmed(fileio::readFile("/sys/block/" + name + "/loop/autoclear").value_or("")) == "1";
  std::string refused = taken || losetup ? "" : "losetup is missing";
  while (true) {
    if (!taken && losetup) {
      const auto r = runProcess({*losetup, "-d", device});
      taken = r.status == 0;
      refused = taken ? "" : "losetup -d: " + trimmed(r.err);
    }
    // Looked at before the deadline, so even a patience of zero gets one request and one check.
    if (!stillAttached(device, sequence)) return true;
    if (Clock::now() - start >= patience) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  // An empty refusal means the detach was accepted but somebody still has the device open;
  // otherwise the last reason is given.
  t.left.push_back(device + " is still attached after " + seconds(Clock::now() - start) +
                   (refused.empty() ? ", still in use" : " (" + refused + ")") +
                   heldBy([&](const std::string& target) { return target == device; }));
  return false;
}

void reportTeardown(const Teardown& t, const std::string& what) {
  for (const std::string& step : t.steps) std::fprintf(stderr, "test teardown: %s: %s\n", what.c_str(), step.c_str());
  if (t.left.empty()) return;
  std::string text = what + " left behind:";
  for (const std::string& thing : t.left) text += "\n  " + thing;
  std::fprintf(stderr, "test teardown: %s\n", text.c_str());
  // This failure is not fatal, so the steps alone never fail a test and a leftover does not cut
  // short the caller's own teardown.
  ADD_FAILURE() << text;
}

}  // namespace qf::testing
