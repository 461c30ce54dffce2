#include "engine/runs/archive_audit.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>

#include "engine/core/local_time.h"
#include "engine/core/quick_key.h"
#include "engine/protection/attention.h"
#include "engine/runs/verify_pipeline.h"

namespace qf::Maintenance {
namespace {

constexpr const char* contentDiffers = "its bytes are not the proven ones (another SHA-256)";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A copy that no file stands for: released from staging or purged from the
// library.
bool gone(const std::string& path) {
  return startsWith(path, "evicted:") || startsWith(path, "deleted:");
}

// A copy kept by an online service rather than in a file.
bool keptOnline(const Manifest::CopyRow& copy) {
  return copy.destId == "gphotos" || startsWith(copy.path, "gphotos:") ||
         startsWith(copy.path, "gphotos-merged:") || startsWith(copy.path, "s3://");
}

// Verification stamps of a full audit, written a batch at a time so that
// thousands of proven copies cost a handful of commits, not one each. Each
// batch is one short transaction, so an import beside the audit waits at
// most for one batch.
class StampBatch {
 public:
  explicit StampBatch(Manifest& manifest) : manifest_(manifest) {}
  ~StampBatch() { flush(); }

  void add(const std::string& quickKey, const std::string& destId) {
    pending_.push_back({quickKey, destId, localtime::isoTimestamp(now())});
    if (pending_.size() >= kBatch) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    const bool inTransaction = manifest_.beginImmediate().ok();
    for (const Stamp& s : pending_) (void)manifest_.stampVerified(s.quickKey, s.destId, s.at);
    if (inTransaction && !manifest_.commit().ok()) (void)manifest_.rollback();
    pending_.clear();
  }

 private:
  static constexpr size_t kBatch = 256;
  struct Stamp {
    std::string quickKey, destId, at;
  };
  Manifest& manifest_;
  std::vector<Stamp> pending_;
};

// Copies found damaged, withdrawn a batch at a time as the stamps are; and
// copies that are the archive's own file, which stop counting as missing do.
// flush() gives the damage marks it wrote.
class DamageBatch {
 public:
  explicit DamageBatch(Manifest& manifest) : manifest_(manifest) {}

  void add(const Manifest::CopyRow& copy, std::string why) {
    found_.push_back({copy.quickKey, copy.destId, copy.path, localtime::isoTimestamp(now()), std::move(why)});
  }
  void addMissing(const Manifest::CopyRow& copy) { missing_.push_back(copy); }

  std::vector<Manifest::DamagedCopy> flush() {
    std::vector<Manifest::DamagedCopy> marked;
    if (found_.empty() && missing_.empty()) return marked;
    const bool inTransaction = manifest_.beginImmediate().ok();
    for (Manifest::DamagedCopy& f : found_) {
      if (manifest_.markCopyDamaged(f.quickKey, f.destId, f.damagedAt, f.why)) marked.push_back(std::move(f));
    }
    for (const Manifest::CopyRow& copy : missing_) (void)manifest_.markCopyMissing(copy.quickKey, copy.destId);
    if (inTransaction && !manifest_.commit().ok()) {
      (void)manifest_.rollback();
      marked.clear();
    }
    found_.clear();
    missing_.clear();
    return marked;
  }

 private:
  Manifest& manifest_;
  std::vector<Manifest::DamagedCopy> found_;
  std::vector<Manifest::CopyRow> missing_;
};

// The archive's own file of each file, by key: a copy elsewhere that is
// this file (its device and inode) is no second copy.
std::map<std::string, std::string> archiveFiles(const std::vector<Manifest::CopyRow>& copies) {
  std::map<std::string, std::string> out;
  for (const Manifest::CopyRow& copy : copies) {
    if (copy.destId == "archive" && !gone(copy.path)) out[copy.quickKey] = copy.path;
  }
  return out;
}

bool sameNode(const struct stat& st, const std::string& path) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

std::string sizeDiffers(int64_t found, int64_t proven) {
  return "its size is " + std::to_string(found) + " bytes, not the proven " + std::to_string(proven);
}

}  // namespace

AuditResult audit(Manifest& manifest, bool full, const std::optional<Reachable>& reachable,
                  const std::optional<std::set<std::string>>& onlyKeys,
                  const AuditProgress& progress) {
  std::vector<Manifest::CopyRow> copies = manifest.allCopies();
  if (onlyKeys) std::erase_if(copies, [&](const auto& c) { return !onlyKeys->count(c.quickKey); });

  AuditResult result;
  const auto archived = archiveFiles(copies);
  StampBatch stamps(manifest);
  // Copies being re-read: this thread looks at the next ones (and counts
  // their progress) while the pipeline reads and hashes, at most kAhead
  // copies ahead. A verdict that comes back damaged keeps its place in the
  // list: `damaged` is filled in the manifest's order at the end.
  constexpr size_t kAhead = 64;
  VerifyPipeline verifiers;
  struct Pending {
    size_t copy;
    int64_t ticket;
  };
  std::deque<Pending> pending;
  std::vector<std::pair<size_t, std::string>> damaged;
  DamageBatch withdrawn(manifest);
  auto isDamaged = [&](size_t i, std::string why) {
    damaged.emplace_back(i, copies[i].destId + ": " + copies[i].path);
    withdrawn.add(copies[i], std::move(why));
  };
  auto collect = [&](const Pending& p) {
    const Manifest::CopyRow& copy = copies[p.copy];
    const auto back = verifiers.take(p.ticket);
    if (back.sound) {
      stamps.add(copy.quickKey, copy.destId);
      ++result.healthy;
    } else if (!back.notReached.empty()) {
      result.notReached.push_back(copy.destId + ": " + copy.path + " (" + back.notReached + ")");
    } else {
      isDamaged(p.copy, contentDiffers);
    }
  };
  const int64_t total = static_cast<int64_t>(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    const Manifest::CopyRow& copy = copies[i];
    if (progress) progress(static_cast<int64_t>(i) + 1, total);
    if (gone(copy.path)) continue;
    if (keptOnline(copy)) {
      result.online.insert(copy.destId);
      continue;
    }
    if (reachable && !reachable->count(copy.destId)) {
      result.skippedDestinations.insert(copy.destId);
      continue;
    }
    ++result.tracked;
    const std::string entry = copy.destId + ": " + copy.path;
    struct stat st {};
    if (::stat(copy.path.c_str(), &st) != 0) {
      result.missing.push_back(entry);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      isDamaged(i, "it is not a regular file");
      continue;
    }
    if (copy.destId != "archive") {
      const auto own = archived.find(copy.quickKey);
      if (own != archived.end() && sameNode(st, own->second)) {
        result.missing.push_back(entry + " (the archive's own file, not a second copy)");
        withdrawn.addMissing(copy);
        continue;
      }
    }
    if (static_cast<int64_t>(st.st_size) != copy.size) {
      isDamaged(i, sizeDiffers(st.st_size, copy.size));
      continue;
    }
    if (!full || !copy.sha256) {
      // A copy found damaged earlier stays so until its bytes are proven.
      if (copy.damaged) {
        damaged.emplace_back(i, entry);
      } else {
        ++result.healthy;
      }
      continue;
    }
    pending.push_back({i, verifiers.add(st.st_dev, copy.path, *copy.sha256, copy.size)});
    while (pending.size() > kAhead) {
      collect(pending.front());
      pending.pop_front();
    }
  }
  for (const Pending& p : pending) collect(p);
  std::sort(damaged.begin(), damaged.end());
  for (auto& [_, entry] : damaged) result.damaged.push_back(std::move(entry));
  stamps.flush();
  result.marked = withdrawn.flush();

  if (!onlyKeys) {
    const std::string at = localtime::isoTimestamp(now());
    (void)manifest.metaSet(AuditMeta::lastAuditAt, at);
    if (full) (void)manifest.metaSet(AuditMeta::lastFullAuditAt, at);
  }
  return result;
}

}  // namespace qf::Maintenance
