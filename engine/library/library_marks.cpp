#include "engine/library/library_marks.h"

#include <optional>

#include "engine/core/local_time.h"
#include "engine/core/one_commit.h"

namespace qf::LibraryMarks {
namespace {

// The marks of one key: the "hidden_at", "deleted_at" and "purged_at"
// columns, or nothing when the key has no row or the query fails.
std::optional<Manifest::Row> marksRow(const Manifest& manifest, const std::string& key) {
  auto rows = manifest.queryRows(
      "SELECT hidden_at, deleted_at, purged_at FROM library_marks\n WHERE quick_key=?", {key});
  if (rows.empty() || rows.front().size() < 3) return std::nullopt;
  return rows.front();
}

State stateOf(const std::optional<Manifest::Row>& row) {
  if (!row) return State::visible;
  if ((*row)[2]) return State::removed;
  if ((*row)[1]) return State::deleted;
  if ((*row)[0]) return State::hidden;
  return State::visible;
}

int64_t countAt(const Manifest::Row& row, size_t i) {
  return i < row.size() ? ManifestConnection::integerOf(row[i]).value_or(0) : 0;
}

// Writes one mark of each key that has a "files" row with `sql` (key, value).
int64_t markFiles(Manifest& manifest, const std::vector<std::string>& keys, const char* sql,
                  const Manifest::Param& value) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (manifest.queryRows("SELECT 1 FROM files WHERE quick_key = ?", {key}).empty()) continue;
    (void)manifest.runPublic(sql, {key, value});
    ++n;
  }
  return n;
}

}  // namespace

State state(const Manifest& manifest, const std::string& key) {
  return stateOf(marksRow(manifest, key));
}

bool isDeleted(const Manifest& manifest, const std::string& key) {
  State s = state(manifest, key);
  return s == State::deleted || s == State::removed;
}

int64_t setHidden(Manifest& manifest, const std::vector<std::string>& keys, bool hidden) {
  return markFiles(manifest, keys,
                   "INSERT INTO library_marks (quick_key, hidden_at) VALUES (?, ?)\n"
                   " ON CONFLICT(quick_key) DO UPDATE SET hidden_at = excluded.hidden_at",
                   hidden ? Manifest::Param{localtime::isoTimestamp(now())} : Manifest::Param{});
}

int64_t deleteKeys(Manifest& manifest, const std::vector<std::string>& keys,
                   const std::string& at) {
  return markFiles(manifest, keys,
                   "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, ?)\n"
                   " ON CONFLICT(quick_key) DO UPDATE SET deleted_at =\n"
                   "  COALESCE(library_marks.deleted_at, excluded.deleted_at)",
                   at);
}

int64_t restore(Manifest& manifest, const std::vector<std::string>& keys) {
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (stateOf(marksRow(manifest, key)) != State::deleted) continue;
    (void)manifest.runPublic("UPDATE library_marks SET deleted_at = NULL WHERE quick_key=?", {key});
    ++n;
  }
  return n;
}

int64_t forget(Manifest& manifest, const std::vector<std::string>& keys) {
  static const char* const tables[] = {"copies", "library_marks", "library_tags",
                                       "library_ratings", "files"};
  OneCommit commit(manifest);
  int64_t n = 0;
  for (const auto& key : keys) {
    if (stateOf(marksRow(manifest, key)) != State::removed) continue;
    for (const char* table : tables) {
      (void)manifest.runPublic(std::string("DELETE FROM ") + table + " WHERE quick_key=?", {key});
    }
    ++n;
  }
  return n;
}

Counts counts(const Manifest& manifest) {
  auto rows = manifest.queryRows(
      "SELECT\n SUM(hidden_at IS NOT NULL AND deleted_at IS NULL),\n"
      " SUM(deleted_at IS NOT NULL AND purged_at IS NULL),\n"
      " SUM(purged_at IS NOT NULL)\n FROM library_marks");
  if (rows.empty()) return {};
  return {countAt(rows.front(), 0), countAt(rows.front(), 1), countAt(rows.front(), 2)};
}

}  // namespace qf::LibraryMarks
