#include "engine/library/library_marks.h"

#include <optional>

#include "engine/core/local_time.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/one_commit.h"

namespace qf::LibraryMarks {
namespace {

State stateOf(const std::optional<ManifestMarks::Marks>& marks) {
  if (!marks) return State::visible;
  if (marks->purged) return State::removed;
  if (marks->deleted) return State::deleted;
  if (marks->hidden) return State::hidden;
  return State::visible;
}

// Writes one mark (with `write`) of each key that has a "files" row.
template <typename Write>
int64_t markFiles(Manifest& manifest, const std::vector<std::string>& keys, const Write& write) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (!manifest.knows(key)) continue;
    (void)write(key);
    ++n;
  }
  return n;
}

}  // namespace

State state(const Manifest& manifest, const std::string& key) {
  return stateOf(ManifestMarks::marksOf(manifest, key));
}

bool isDeleted(const Manifest& manifest, const std::string& key) {
  State s = state(manifest, key);
  return s == State::deleted || s == State::removed;
}

int64_t setHidden(Manifest& manifest, const std::vector<std::string>& keys, bool hidden) {
  const Manifest::Param at =
      hidden ? Manifest::Param{localtime::isoTimestamp(now())} : Manifest::Param{};
  return markFiles(manifest, keys,
                   [&](const std::string& key) { return ManifestMarks::setHidden(manifest, key, at); });
}

int64_t deleteKeys(Manifest& manifest, const std::vector<std::string>& keys,
                   const std::string& at) {
  return markFiles(manifest, keys,
                   [&](const std::string& key) { return ManifestMarks::markDeleted(manifest, key, at); });
}

int64_t restore(Manifest& manifest, const std::vector<std::string>& keys) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (state(manifest, key) != State::deleted) continue;
    (void)ManifestMarks::clearDeleted(manifest, key);
    ++n;
  }
  return n;
}

int64_t forget(Manifest& manifest, const std::vector<std::string>& keys) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (state(manifest, key) != State::removed) continue;
    ManifestMarks::forgetFile(manifest, key);
    ++n;
  }
  return n;
}

Counts counts(const Manifest& manifest) {
  const auto c = ManifestMarks::markCounts(manifest);
  return {c.hidden.value_or(0), c.deleted.value_or(0), c.removed.value_or(0)};
}

}  // namespace qf::LibraryMarks
