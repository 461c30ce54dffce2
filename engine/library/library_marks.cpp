/*
 * Derives a photo's state from its row of marks and changes those marks for lists of keys. Hiding
 * and deleting share one helper, which skips photos whose marks are already as asked; restoring
 * and forgetting loop themselves, because they choose by the derived state and not by a single
 * mark.
 */
#include "engine/library/library_marks.h"

#include <optional>
#include <set>

#include "engine/core/local_time.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/one_commit.h"

namespace qf::LibraryMarks {
namespace {

using Marks = std::optional<ManifestMarks::Marks>;

// The order of the tests matters: a purged photo normally still has its deleted mark, so testing
// that first would report it as deleted.
State stateOf(const Marks& marks) {
  if (!marks) return State::visible;
  if (marks->purged) return State::removed;
  if (marks->deleted) return State::deleted;
  if (marks->hidden) return State::hidden;
  return State::visible;
}

// Writes one mark (with `write`) of each key that has a "files" row, unless
// its marks are already as asked (`asAsked`).
template <typename AsAsked, typename Write>
ChangeCount markFiles(Manifest& manifest, const std::vector<std::string>& keys, const AsAsked& asAsked,
                      const Write& write) {
  return changeEach(manifest, keys, [&](const std::string& key) {
    // The test is also given the empty value of a key without a marks row, so each caller's test
    // must handle it.
    if (asAsked(ManifestMarks::marksOf(manifest, key))) return Change::already;
    return write(key).ok() ? Change::changed : Change::failed;
  });
}

}  // namespace

State state(const Manifest& manifest, const std::string& key) {
  return stateOf(ManifestMarks::marksOf(manifest, key));
}

bool isDeleted(const Manifest& manifest, const std::string& key) {
  State s = state(manifest, key);
  return s == State::deleted || s == State::removed;
}

ChangeCount setHidden(Manifest& manifest, const std::vector<std::string>& keys, bool hidden) {
  // Taken once before the loop, so all photos hidden by one call share the same time; the empty
  // Param stands for NULL.
  const Manifest::Param at =
      hidden ? Manifest::Param{localtime::isoTimestamp(now())} : Manifest::Param{};
  return markFiles(
      manifest, keys, [hidden](const Marks& marks) { return (marks && marks->hidden) == hidden; },
      [&](const std::string& key) { return ManifestMarks::setHidden(manifest, key, at); });
}

ChangeCount deleteKeys(Manifest& manifest, const std::vector<std::string>& keys,
                       const std::string& at) {
  return markFiles(
      manifest, keys, [](const Marks& marks) { return marks && marks->deleted; },
      [&](const std::string& key) { return ManifestMarks::markDeleted(manifest, key, at); });
}

ChangeCount restore(Manifest& manifest, const std::vector<std::string>& keys) {
  OneCommit commit(manifest);
  ChangeCount n;
  std::set<std::string> seen;
  for (const auto& key : keys) {
    // Without this, a key listed twice would be changed the first time and then counted as already
    // restored the second.
    if (!seen.insert(key).second) continue;
    if (state(manifest, key) != State::deleted) {
      // An unknown key also reads as visible, so only knows() keeps it out of the count.
      if (manifest.knows(key)) ++n.already;
    } else if (ManifestMarks::clearDeleted(manifest, key).ok()) {
      ++n.changed;
    }
  }
  return n;
}

int64_t forget(Manifest& manifest, const std::vector<std::string>& keys) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    // A repeated key needs no set here: once its marks row is gone it reads as visible and is
    // skipped.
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
