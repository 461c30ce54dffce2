// Manifest: the tags, ratings, source tags and tag albums of the library.
#include "engine/core/manifest_tags.h"

#include "engine/core/manifest_sql.h"

namespace qf::ManifestTags {

using ManifestConnection::decimal;
using ManifestConnection::integerOf;

std::vector<std::string> tagsOf(const Manifest& manifest, const std::string& key) {
  return ManifestSql::texts(
      manifest, "SELECT tag FROM library_tags WHERE quick_key=?\n ORDER BY tag COLLATE NOCASE", {key});
}

std::optional<RatingRow> ratingOf(const Manifest& manifest, const std::string& key) {
  auto rows =
      ManifestSql::rows(manifest, "SELECT rating, pick FROM library_ratings WHERE quick_key=?", {key});
  // No row gives nothing, but a row whose two columns are NULL gives a RatingRow with both fields
  // absent. Setting an absent value leaves such a row behind, since the setters never delete.
  if (rows.empty() || rows.front().size() < 2) return std::nullopt;
  return RatingRow{integerOf(rows.front()[0]), integerOf(rows.front()[1])};
}

namespace {

// The counts kept per tag; each shown in the form of its first row (by
// rowid) that is counted, as grouping the rows along "library_tags_tag"
// shows it. That index holds a tag's case variants in rowid order, so the
// probe stops at the first counted row. Views 1 and 2 are the photos outside
// the trash.
std::string tagCountsQuery() {
  // The inner SELECT sums a tag's count rows and the outer one looks up the form to show. The mask
  // keeps the rows with bit 1 or 2: counts of 3, 2 and 5 under views 1, 2 and 4 give 3 + 2 = 5,
  // because 4 & 3 is 0. HAVING drops tags whose sum has fallen to zero. The order follows the
  // grouped tag, not the form shown.
  return "SELECT (SELECT t.tag FROM library_tags t INDEXED BY library_tags_tag\n"
         "   JOIN files f ON f.quick_key = t.quick_key\n"
         "   WHERE t.tag = g.tag AND " + std::string(Manifest::notDeletedClause) +
         "\n   ORDER BY t.rowid LIMIT 1), g.n\n"
         " FROM (SELECT tag, sum(n) AS n FROM library_tag_counts WHERE views & 3 <> 0\n"
         "   GROUP BY tag HAVING sum(n) > 0) g\n"
         " ORDER BY g.tag COLLATE NOCASE";
}

}  // namespace

std::vector<std::pair<std::string, int64_t>> tagCounts(const Manifest& manifest) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& row : ManifestSql::rows(manifest, tagCountsQuery())) {
    // The form is NULL when the probe finds no counted photo for the tag; such a tag is left out.
    if (row.size() < 2 || !row[0]) continue;
    out.emplace_back(*row[0], integerOf(row[1]).value_or(0));
  }
  return out;
}

// Shares tagCountsQuery with tagCounts, so the plan is that of the statement really run and cannot
// drift from it.
std::vector<std::string> tagCountsPlan(const Manifest& manifest) {
  std::vector<std::string> out;
  for (const auto& row : ManifestSql::rows(manifest, "EXPLAIN QUERY PLAN " + tagCountsQuery())) {
    // EXPLAIN QUERY PLAN gives four columns: id, parent, an unused one and the detail text, which
    // is at index 3.
    if (row.size() >= 4 && row[3]) out.push_back(*row[3]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> tagAlbums(const Manifest& manifest) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row :
       ManifestSql::rows(manifest, "SELECT tag, album FROM tag_albums ORDER BY tag COLLATE NOCASE")) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

namespace {

// Runs one statement that writes or removes at most one row; gives whether it did.
Result<bool, ManifestError> runOnOneRow(Manifest& manifest, const std::string& sql,
                                        const Manifest::Params& params) {
  if (auto done = ManifestSql::run(manifest, sql, params); !done) return done.error();
  // Read directly after the statement, before another write can replace the count. An ignored
  // insert or a delete that matches nothing changes 0 rows and gives false, which is a success and
  // not an error.
  return ManifestSql::changedRows(manifest) >= 1;
}

}  // namespace

// No look-up comes first: the table's own uniqueness decides whether the photo holds the tag. On a
// conflict the old row stays whole, with its spelling and its added_at.
Result<bool, ManifestError> addTag(Manifest& manifest, const std::string& key, const std::string& tag,
                                   const std::string& at) {
  return runOnOneRow(manifest,
                     "INSERT OR IGNORE INTO library_tags (quick_key, tag, added_at)\n VALUES (?, ?, ?)",
                     {key, tag, at});
}

Result<bool, ManifestError> removeTag(Manifest& manifest, const std::string& key, const std::string& tag) {
  return runOnOneRow(manifest, "DELETE FROM library_tags WHERE quick_key=? AND tag=?", {key, tag});
}

namespace {

// Sets one column of "library_ratings" ("rating" or "pick") of one key.
Status<ManifestError> setRatingColumn(Manifest& manifest, const std::string& key,
                                      const std::string& column, const Manifest::Param& value) {
  // A column name cannot be bound as a parameter, so it is spliced into the text; pass only fixed
  // names, as the two setters do. The conflict branch touches that column alone: for a key with
  // rating 4, setting pick to 1 updates the row to rating 4, pick 1. A key without a row gets one.
  return ManifestSql::run(manifest,
                          "INSERT INTO library_ratings (quick_key, " + column +
                              ") VALUES (?, ?)\n ON CONFLICT(quick_key) DO UPDATE SET " + column +
                              " = excluded." + column,
                          {key, value});
}

}  // namespace

// The value is written as given, with no check of its range here.
Status<ManifestError> setStars(Manifest& manifest, const std::string& key,
                               const Manifest::Param& stars) {
  return setRatingColumn(manifest, key, "rating", stars);
}

Status<ManifestError> setPick(Manifest& manifest, const std::string& key,
                              const Manifest::Param& pick) {
  return setRatingColumn(manifest, key, "pick", pick);
}

std::vector<std::string> sourceTags(const Manifest& manifest, const std::string& kind,
                                    const std::string& ident) {
  return ManifestSql::texts(
      manifest, "SELECT tag FROM source_tags WHERE kind=? AND ident=?\n ORDER BY tag COLLATE NOCASE",
      {kind, ident});
}

// addSourceTag only adds, so replacing a source's list means clearing it first. Nothing here opens
// a transaction: a caller that must not lose the old list to a failure halfway has to hold one
// around both steps.
Status<ManifestError> clearSourceTags(Manifest& manifest, const std::string& kind,
                                      const std::string& ident) {
  return ManifestSql::run(manifest, "DELETE FROM source_tags WHERE kind=? AND ident=?", {kind, ident});
}

Status<ManifestError> addSourceTag(Manifest& manifest, const std::string& kind,
                                   const std::string& ident, const std::string& tag) {
  return ManifestSql::run(
      manifest, "INSERT OR IGNORE INTO source_tags (kind, ident, tag)\n VALUES (?, ?, ?)",
      {kind, ident, tag});
}

// The order puts the tags of one source next to each other, so a caller can group them in one
// pass.
std::vector<SourceTagRow> allSourceTags(const Manifest& manifest) {
  std::vector<SourceTagRow> out;
  for (const auto& row : ManifestSql::rows(
           manifest,
           "SELECT kind, ident, tag FROM source_tags\n ORDER BY kind, ident, tag COLLATE NOCASE")) {
    if (row.size() < 3 || !row[0] || !row[1] || !row[2]) continue;
    out.push_back({*row[0], *row[1], *row[2]});
  }
  return out;
}

// Looks at the tag rows alone, so a tag held only by photos in the trash is found too. Without an
// ORDER BY, no particular form is promised when several are stored.
std::optional<std::string> storedTag(const Manifest& manifest, const std::string& tag) {
  auto found =
      ManifestSql::texts(manifest, "SELECT tag FROM library_tags WHERE tag=? LIMIT 1", {tag});
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The conflict is on the tag, so a tag has one album at a time, while several tags may name the
// same album.
Status<ManifestError> linkAlbum(Manifest& manifest, const std::string& tag,
                                const std::string& album) {
  return ManifestSql::run(manifest,
                          "INSERT INTO tag_albums (tag, album) VALUES (?, ?)\n"
                          " ON CONFLICT(tag) DO UPDATE SET album = excluded.album",
                          {tag, album});
}

Status<ManifestError> unlinkAlbum(Manifest& manifest, const std::string& tag) {
  return ManifestSql::run(manifest, "DELETE FROM tag_albums WHERE tag=?", {tag});
}

std::optional<SessionSource> sessionSource(const Manifest& manifest, int64_t sessionId) {
  // Parameters travel as text, so the id is passed in its decimal form.
  const auto sessions = ManifestSql::rows(
      manifest, "SELECT kind, source, source_uuid FROM sessions WHERE id=?", {decimal(sessionId)});
  if (sessions.empty() || sessions.front().size() < 3) return std::nullopt;
  const auto& session = sessions.front();
  // A session without a kind or source names no source; a missing UUID alone is passed on as
  // absent.
  if (!session[0] || !session[1]) return std::nullopt;
  return SessionSource{*session[0], *session[1], session[2]};
}

// One statement covers the whole session, so an error leaves none of its files newly tagged. Files
// without a key are passed over, and two files with the same key give one tag row. The parameters
// follow the places in the text: tag and time in the SELECT list, then the session id.
Status<ManifestError> tagSessionFiles(Manifest& manifest, int64_t sessionId,
                                      const std::string& tag, const std::string& at) {
  return ManifestSql::run(
      manifest,
      "INSERT OR IGNORE INTO library_tags (quick_key, tag, added_at)\n"
      " SELECT quick_key, ?, ? FROM files WHERE session_id=? AND quick_key IS NOT NULL",
      {tag, at, decimal(sessionId)});
}

}  // namespace qf::ManifestTags
