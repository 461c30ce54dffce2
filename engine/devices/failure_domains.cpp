#include "engine/devices/failure_domains.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qf::FailureDomain {
namespace {

using Properties = DiskInfo::Properties;

std::optional<std::string> textOf(const Properties& props, const char* key) {
  if (!props.is_object()) return std::nullopt;
  auto it = props.find(key);
  if (it == props.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int64_t sizeOf(const Properties& props) {
  if (!props.is_object()) return 0;
  auto it = props.find("Size");
  if (it == props.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// The devices a volume stands on: the disks under a stacked device, else its
// own whole disk.
std::vector<std::string> storesOf(const Properties& volume) {
  std::vector<std::string> stores;
  if (volume.is_object()) {
    auto list = volume.find("APFSPhysicalStores");
    if (list != volume.end() && list->is_array()) {
      for (const auto& entry : *list) {
        if (auto name = textOf(entry, "APFSPhysicalStore")) stores.push_back(*name);
      }
    }
  }
  if (stores.empty()) {
    if (auto whole = textOf(volume, "ParentWholeDisk")) {
      stores.push_back(*whole);
    } else if (auto self = textOf(volume, "DeviceIdentifier")) {
      stores.push_back(*self);
    }
  }
  return stores;
}

// The key of the physical disk holding `store`: every partition of a disk
// gives the disk's key, never one of its own.
std::optional<std::string> storeKey(const std::string& store, const Facts& facts) {
  auto own = facts.info(store);
  if (!own) return std::nullopt;
  std::string whole = textOf(*own, "ParentWholeDisk").value_or(store);
  auto disk = whole == store ? own : facts.info(whole);
  if (!disk) return std::nullopt;
  if (auto uuid = textOf(*disk, "DiskUUID")) return *uuid;
  std::string name = textOf(*disk, "MediaName").value_or("");
  if (name.empty()) return std::nullopt;
  return "hw:" + name + ":" + std::to_string(sizeOf(*disk));
}

// The whole disks under the block device `source` names ("/dev/<name>"):
// the disk of each store it stands on, as the block-device tree gives it,
// whether or not anything names the disk. Empty for any other source.
std::set<std::string> disksUnder(const std::optional<std::string>& source, const Facts& facts) {
  std::set<std::string> out;
  if (!source || source->rfind("/dev/", 0) != 0) return out;
  auto volume = facts.info(source->substr(5));
  if (!volume) return out;
  for (const auto& store : storesOf(*volume)) {
    if (auto own = facts.info(store)) out.insert(textOf(*own, "ParentWholeDisk").value_or(store));
  }
  return out;
}

std::optional<std::string> localKey(const std::string& device, const Facts& facts) {
  auto volume = facts.info(device);
  if (!volume) return std::nullopt;
  std::set<std::string> keys;  // sorted, each once
  for (const auto& store : storesOf(*volume)) {
    if (auto key = storeKey(store, facts)) keys.insert(*key);
  }
  if (!keys.empty()) {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    return joined;
  }
  if (auto uuid = textOf(*volume, "VolumeUUID")) return "vol:" + *uuid;
  return std::nullopt;
}

std::string serverOf(const std::string& source) {
  std::string server;
  if (source.rfind("//", 0) == 0) {
    // "//user@server/share": the first non-empty piece.
    size_t begin = source.find_first_not_of('/', 2);
    if (begin == std::string::npos) {
      server = source;
    } else {
      server = source.substr(begin, source.find('/', begin) - begin);
    }
  } else {
    // "user@server:/export", "[2001:db8::1]:/export": up to the first colon
    // that is not inside an IPv6 address's brackets.
    int depth = 0;
    size_t end = 0;
    for (; end < source.size(); ++end) {
      char c = source[end];
      if (c == '[') ++depth;
      if (c == ']' && depth > 0) --depth;
      if (c == ':' && depth == 0) break;
    }
    server = source.substr(0, end);
  }
  size_t at = server.rfind('@');
  if (at != std::string::npos) server = server.substr(at + 1);
  for (char& c : server) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return server;
}

std::optional<std::string> keyOf(const std::optional<std::string>& source, const Facts& facts) {
  if (!source || source->empty()) return std::nullopt;
  if (source->rfind("/dev/", 0) == 0) return localKey(source->substr(5), facts);
  return "net:" + serverOf(*source);
}

// The place whose hardware holds `path`: the path, or the file of the loop
// device its file system lies on, followed down (resolve's step 0).
std::string holderOf(const std::string& path, const Facts& facts) {
  std::string at = path;
  for (int depth = 0; depth < 8 && facts.backingFile; ++depth) {
    auto file = facts.backingFile(at);
    if (!file) break;
    at = *file;
  }
  return at;
}

// What one path's holder and its mount source tell: its key and the disks
// under it.
struct Answer {
  std::optional<std::string> key;
  std::set<std::string> disks;
  std::string holder;  // holderOf the path
};

// The mount source that tells the hardware holding `path`: its holder's,
// else (a loop device's file in memory or on an overlay) the path's own.
std::optional<std::string> sourceOf(const std::string& path, const std::string& holder, const Facts& facts) {
  if (holder != path) {
    if (auto source = facts.mountSource(holder)) return source;
  }
  return facts.mountSource(path);
}

Answer answerOf(const std::string& path, const Facts& facts) {
  std::string holder = holderOf(path, facts);
  const auto source = sourceOf(path, holder, facts);
  return Answer{keyOf(source, facts), disksUnder(source, facts), std::move(holder)};
}

// The process-wide cache and the facts deviceKey() uses, under one mutex.
struct Cache {
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::shared_ptr<const Facts> facts;  // null: the running system
  uint64_t generation = 0;             // counts resets; a late store from before one is dropped
};

Cache& cache() {
  static Cache* instance = new Cache();  // lives for the process
  return *instance;
}

}  // namespace

Facts Facts::live() {
  return Facts{[](const std::string& path) { return DiskInfo::mountSource(path); },
               [](const std::string& device) { return DiskInfo::info(device); },
               [](const std::string& path) -> std::optional<uint64_t> {
                 struct stat st;
                 if (::stat(path.c_str(), &st) != 0) return std::nullopt;
                 return static_cast<uint64_t>(st.st_dev);
               },
               [](const std::string& path) { return DiskInfo::backingFile(path); }};
}

Facts Facts::over(const DiskFacts& disks) {
  const DiskFacts* d = &disks;
  return Facts{[d](const std::string& path) { return DiskInfo::mountSource(path, *d); },
               [d](const std::string& device) { return DiskInfo::info(device, *d); },
               {},
               [d](const std::string& path) { return DiskInfo::backingFile(path, *d); }};
}

std::optional<std::string> resolve(const std::string& path, const Facts& facts) {
  return keyOf(sourceOf(path, holderOf(path, facts), facts), facts);
}

namespace {

// The answer for `path`, from the cache or worked out (and kept).
Answer cachedAnswer(const std::string& path) {
  Cache& c = cache();
  std::shared_ptr<const Facts> facts;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.answers.find(path);
    if (it != c.answers.end()) return it->second;
    facts = c.facts;
    generation = c.generation;
  }
  // The system queries may take a while; they run without the mutex.
  Answer answer = facts ? answerOf(path, *facts) : answerOf(path, Facts::live());
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.generation == generation) c.answers[path] = answer;
  }
  return answer;
}

}  // namespace

std::optional<std::string> deviceKey(const std::string& path) { return cachedAnswer(path).key; }

std::optional<std::string> deviceName(const std::string& path) {
  const Answer answer = cachedAnswer(path);
  if (!answer.disks.empty()) {
    std::string named;
    for (const auto& disk : answer.disks) named += (named.empty() ? "/dev/" : " + /dev/") + disk;
    return named;
  }
  if (answer.key && answer.key->rfind("net:", 0) == 0) return answer.key->substr(4);
  return std::nullopt;
}

bool sameDevice(const std::string& a, const std::string& b) {
  // One file system is one device, whether or not its disk can be named.
  std::shared_ptr<const Facts> facts;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    facts = cache().facts;
  }
  const auto fileSystem = facts ? facts->fileSystem : Facts::live().fileSystem;
  const auto oneFileSystem = [&fileSystem](const std::string& x, const std::string& y) {
    if (!fileSystem) return false;
    const auto first = fileSystem(x);
    return first && first == fileSystem(y);
  };
  if (oneFileSystem(a, b)) return true;
  const Answer first = cachedAnswer(a);
  const Answer second = cachedAnswer(b);
  // Loop devices lie where their files lie (two reading one file, too).
  if ((first.holder != a || second.holder != b) && oneFileSystem(first.holder, second.holder)) return true;
  if (first.disks.empty() && !first.key) return false;
  // Partitions of one disk are one device, whether or not the disk has a name.
  if (!first.disks.empty() && first.disks == second.disks) return true;
  return first.key && second.key && *first.key == *second.key;
}

Shared sharedDevices(const std::string& archive, const std::vector<MirrorSpec>& drives) {
  Shared out;
  for (size_t i = 0; i < drives.size(); ++i) {
    if (sameDevice(archive, drives[i].root)) out.withArchive.insert(drives[i].id);
    for (size_t j = i + 1; j < drives.size(); ++j) {
      if (drives[i].id != drives[j].id && sameDevice(drives[i].root, drives[j].root))
        out.drivePairs.emplace_back(drives[i].id, drives[j].id);
    }
  }
  return out;
}

std::vector<OneDevice> drivesOnOneDevice(const std::vector<MirrorSpec>& drives) {
  struct Group {
    std::string root;  // of its first drive
    OneDevice device;
  };
  std::vector<Group> groups;
  for (const MirrorSpec& drive : drives) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&drive](const Group& g) { return sameDevice(g.root, drive.root); });
    if (group == groups.end()) {
      groups.push_back({drive.root, {{drive.id}, deviceName(drive.root)}});
    } else if (std::find(group->device.ids.begin(), group->device.ids.end(), drive.id) == group->device.ids.end()) {
      group->device.ids.push_back(drive.id);
    }
  }
  std::vector<OneDevice> out;
  for (Group& group : groups) {
    if (group.device.ids.size() >= 2) out.push_back(std::move(group.device));
  }
  return out;
}

void resetForTesting(std::optional<Facts> facts) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.answers.clear();
  ++c.generation;
  c.facts = facts ? std::make_shared<const Facts>(std::move(*facts)) : nullptr;
}

}  // namespace qf::FailureDomain
