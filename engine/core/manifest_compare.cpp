/*
 * Counts the user's work in one manifest that another does not have. lacking() opens the first
 * read-only, attaches the second to that connection as "other", and runs four statements that look
 * for rows of "main" without a match in "other". The statements depend on that schema name, so
 * they can run only after the attach.
 */
#include "engine/core/manifest_compare.h"

#include "engine/core/manifest_connection.h"

namespace qf::ManifestCompare {
namespace {

using ManifestConnection::integerOf;
using ManifestConnection::queryRows;

constexpr const char* photosSql =
    "SELECT COUNT(*) FROM main.files f WHERE NOT EXISTS "
    "(SELECT 1 FROM other.files o WHERE o.quick_key = f.quick_key)";
constexpr const char* tagsSql =
    "SELECT COUNT(*) FROM main.library_tags t WHERE NOT EXISTS "
    "(SELECT 1 FROM other.library_tags o WHERE o.quick_key = t.quick_key AND o.tag = t.tag)";
// IS treats two NULLs as equal: a rating of 3 without a pick matches the same in the other
// manifest, where "=" would never match it.
constexpr const char* ratingsSql =
    "SELECT COUNT(*) FROM main.library_ratings r WHERE (r.rating IS NOT NULL OR r.pick IS NOT NULL) "
    "AND NOT EXISTS (SELECT 1 FROM other.library_ratings o WHERE o.quick_key = r.quick_key "
    "AND o.rating IS r.rating AND o.pick IS r.pick)";
// Compares whether each mark is set, not when: a photo hidden at different times in the two
// manifests is not counted.
constexpr const char* marksSql =
    "SELECT COUNT(*) FROM main.library_marks m "
    "WHERE (m.hidden_at IS NOT NULL OR m.deleted_at IS NOT NULL OR m.purged_at IS NOT NULL) "
    "AND NOT EXISTS (SELECT 1 FROM other.library_marks o WHERE o.quick_key = m.quick_key "
    "AND (o.hidden_at IS NULL) = (m.hidden_at IS NULL) AND (o.deleted_at IS NULL) = (m.deleted_at IS NULL) "
    "AND (o.purged_at IS NULL) = (m.purged_at IS NULL))";

// The count one statement gives; 0 when it fails (a table missing).
int64_t countOf(sqlite3* db, const char* sql) {
  const auto rows = queryRows(db, sql);
  if (rows.empty() || rows[0].empty()) return 0;
  return integerOf(rows[0][0]).value_or(0);
}

}  // namespace

std::optional<Lacking> lacking(const std::string& kept, const std::string& other) {
  auto db = ManifestConnection::open(kept, ManifestConnection::Access::readOnly);
  if (!db) return std::nullopt;
  sqlite3* c = db.value().get();
  // Both must be readable databases: a count from a file that is not one
  // would read as "nothing lacking".
  if (queryRows(c, "SELECT COUNT(*) FROM main.files").empty()) return std::nullopt;
  if (!ManifestConnection::run(c, "ATTACH DATABASE ? AS other", {other})) return std::nullopt;
  // COUNT(*) gives one row even for an empty table, so no rows means the query failed.
  if (queryRows(c, "SELECT COUNT(*) FROM other.files").empty()) return std::nullopt;
  return Lacking{countOf(c, photosSql), countOf(c, tagsSql), countOf(c, ratingsSql), countOf(c, marksSql)};
}

}  // namespace qf::ManifestCompare
