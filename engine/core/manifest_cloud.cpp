// Manifest: the photo cloud's albums and the files of one import source.
#include "engine/core/manifest_cloud.h"

#include "engine/core/manifest_sql.h"

namespace qf::ManifestCloud {

std::optional<std::string> verifiedCloudPath(const Manifest& manifest, const std::string& key) {
  return ManifestSql::text(
      manifest,
      "SELECT path FROM copies WHERE quick_key=?\n AND dest_id='gphotos' AND verified_at IS NOT NULL",
      {key});
}

// An UPDATE that matches no row is no error in SQL, so success does not prove that the key exists.
Status<ManifestError> setFileAlbum(Manifest& manifest, const std::string& key,
                                   const std::string& album) {
  return ManifestSql::run(manifest, "UPDATE files SET album=? WHERE quick_key=?", {album, key});
}

std::vector<std::pair<std::string, std::string>> taggedForAlbum(const Manifest& manifest,
                                                                const std::string& tag,
                                                                const std::string& album) {
  // The inner joins drop a tag whose file has no row or no verified cloud copy. The tag_album_done
  // test is per album: a photo done for one album is still given for another. The places are bound
  // in the order of the text, tag before album.
  const std::string query =
      "SELECT t.quick_key, c.path FROM library_tags t\n JOIN files f ON f.quick_key = t.quick_key\n"
      " JOIN copies c ON c.quick_key = t.quick_key\n  AND c.dest_id = 'gphotos' AND c.verified_at "
      "IS NOT NULL\n WHERE t.tag = ? AND " +
      std::string(Manifest::notDeletedClause) +
      "\n AND NOT EXISTS (SELECT 1 FROM tag_album_done d\n  WHERE d.quick_key = t.quick_key AND "
      "d.album = ?)";
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : ManifestSql::rows(manifest, query, {tag, album})) {
    // Both cells are dereferenced below, so a row with NULL in either is left out.
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

// Once this row exists, taggedForAlbum no longer gives the photo for that album, so it belongs
// after the photo has been dealt with.
Status<ManifestError> markPlacedInAlbum(Manifest& manifest, const std::string& key,
                                        const std::string& album) {
  return ManifestSql::run(
      manifest, "INSERT OR IGNORE INTO tag_album_done (quick_key, album)\n VALUES (?, ?)",
      {key, album});
}

namespace {

// The source's sessions as a condition on "sessions" and the values of its
// places.
struct Clause {
  // Holds one "?" for each entry of values, in the same order; the two must change together.
  std::string sql;
  Manifest::Params values;
};

// A card named "EOS" gives the tail "/EOS", and substr(source, -4) matches "/Volumes/EOS" but not
// "/Volumes/MYEOS", as the slash forces a whole last component. The tail is bound twice, for its
// length and for the comparison. An absent UUID is bound as NULL, which equals nothing in SQL, so
// the name alone decides then.
Clause clauseOf(const Source& s) {
  switch (s.kind) {
    case Source::Kind::card: {
      const std::string tail = "/" + s.name.value_or("");
      return {"kind='card' AND (source_uuid=? OR substr(source, -length(?)) = ?)", {s.uuid, tail, tail}};
    }
    case Source::Kind::folder:
      return {"kind='folder' AND source=?", {s.ident}};
    case Source::Kind::camera:
      return {"kind='camera' AND source=?", {s.ident}};
    case Source::Kind::photos:
      return {"kind='photos' AND source=?", {s.ident}};
  }
  // A kind outside the enum selects no session, so that setSourceAlbum changes no file rather than
  // all of them.
  return {"0", {}};
}

// The condition stands inside the subquery, so its bare column names, such as kind and source, are
// looked up in sessions before the tables of the statement around it.
std::string sessionsOf(const Clause& c) { return "(SELECT id FROM sessions WHERE " + c.sql + ")"; }

}  // namespace

std::vector<ManifestLookups::ArchivedFile> archivedFiles(const Manifest& manifest,
                                                         const Source& source) {
  const Clause c = clauseOf(source);
  std::vector<ManifestLookups::ArchivedFile> out;
  for (const auto& row : ManifestSql::rows(manifest,
                                           "SELECT quick_key, dest_path, size FROM files WHERE "
                                           "session_id IN " + sessionsOf(c) +
                                               " AND dest_path IS NOT NULL",
                                           c.values)) {
    // The size may be absent and is passed on as it is; only the key and the path are required.
    if (row.size() < 3 || !row[0] || !row[1]) continue;
    out.push_back({*row[0], *row[1], row[2]});
  }
  return out;
}

// Files without an archive path count too, so the number can exceed what archivedFiles gives.
int64_t fileCount(const Manifest& manifest, const Source& source) {
  const Clause c = clauseOf(source);
  return ManifestSql::integer(
      manifest, "SELECT COUNT(*) FROM files WHERE session_id IN " + sessionsOf(c), c.values);
}

Status<ManifestError> setSourceAlbum(Manifest& manifest, const Source& source,
                                     const std::optional<std::string>& album) {
  const Clause c = clauseOf(source);
  // The album's place comes before the subquery's in the text, so it must be bound first: for a
  // card the order is album, UUID, tail, tail. An absent album is bound as NULL and clears the
  // column.
  Manifest::Params values{album};
  values.insert(values.end(), c.values.begin(), c.values.end());
  return ManifestSql::run(manifest, "UPDATE files SET album=? WHERE session_id IN " + sessionsOf(c),
                          values);
}

std::vector<std::string> verifiedCloudPaths(const Manifest& manifest, const Source& source) {
  const Clause c = clauseOf(source);
  return ManifestSql::texts(
      manifest,
      "SELECT c.path FROM copies c JOIN files f ON f.quick_key = c.quick_key WHERE "
      "c.dest_id='gphotos' AND c.verified_at IS NOT NULL AND f.session_id IN " + sessionsOf(c),
      c.values);
}

}  // namespace qf::ManifestCloud
