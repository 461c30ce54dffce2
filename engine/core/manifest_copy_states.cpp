// Every file with its verified destinations, in one statement; and the same
// files counted by class (or, in a file of an earlier version, by group).
#include "engine/core/manifest.h"
#include "engine/core/manifest_census.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf {
namespace {

// The least text above every text that begins with `prefix` (its last byte
// below 0xFF raised by one, what follows dropped); nothing when there is none.
std::optional<std::string> pastPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

}  // namespace

void Manifest::forEachCopyState(const std::function<void(const CopyStateRow&)>& each,
                                const std::optional<std::string>& importKey) const {
  CopyStateRow state;
  // The verified destinations come back as one text of length-prefixed ids
  // ("7:archive6:drive1"), exact whatever characters an id holds.
  std::string sql =
      "SELECT f.src_name, f.imported_at, f.dest_path,\n"
      "  f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL, f.size,\n"
      "  (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '')\n"
      "    FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL)\n"
      " FROM files f WHERE " +
      std::string(notDeletedClause);
  Params params;
  if (importKey) {
    // The range keeps the reading on the import time's index; a time that is
    // not text (a blob sorts after every text) is tested by its key alone.
    const auto past = pastPrefix(*importKey);
    sql += " AND substr(f.imported_at, 1, " + std::to_string(ManifestCensus::importKeyLength) +
           ") = ?1 AND (f.imported_at >= ?1" +
           std::string(past ? " AND f.imported_at < ?2" : "") + " OR f.imported_at >= x'')";
    params = {*importKey};
    if (past) params.push_back(*past);
  }
  ManifestConnection::forEachRow(db_.get(), sql, params, [&](const Row& row) {
    ManifestRows::Reader r(row);
    state.srcName = r.text(0);
    if (!r.ok()) return;
    state.importedAt = r.optionalText(1);
    state.destPath = r.optionalText(2);
    state.listable = r.optionalText(3) == "1" && r.optionalNumber(4).has_value();
    ManifestCensus::splitIds(r.optionalText(5), state.verifiedAt);
    each(state);
  });
}

void Manifest::forEachCensusGroup(const std::function<void(const CensusGroup&)>& each) const {
  CensusGroup group;
  ManifestConnection::forEachRow(
      db_.get(),
      "SELECT ext, import_key, capture_day, flags, verified, n FROM census_groups WHERE n <> 0", {},
      [&](const Row& row) {
        ManifestRows::Reader r(row);
        group.extension = r.text(0);
        std::string importKey = r.text(1);
        std::string captureDay = r.text(2);
        const int64_t flags = r.number(3);
        group.files = r.number(5);
        if (!r.ok()) return;
        group.importKey.reset();
        if (flags & ManifestCensus::hasImport) group.importKey = std::move(importKey);
        group.captureDay.reset();
        if (!captureDay.empty()) group.captureDay = std::move(captureDay);
        group.hasDest = (flags & ManifestCensus::hasDest) != 0;
        group.listable = (flags & ManifestCensus::listable) != 0;
        group.verified.assign(row[4] ? *row[4] : std::string());
        each(group);
      });
}

bool Manifest::keepsCensus() const {
  return ManifestSchema::censusKept(db_.get()) || ManifestSchema::olderCensusReadable(db_.get());
}

}  // namespace qf

namespace qf::ManifestCensus {

void forEachClass(const Manifest& manifest, const std::function<void(const Class&)>& each) {
  Class one;
  ManifestSql::forEach(
      manifest, "SELECT ext, flags, verified, since, frontier, n FROM census_classes WHERE n <> 0", {},
      [&](const Manifest::Row& row) {
        ManifestRows::Reader r(row);
        one.extension = r.text(0);
        const int64_t flags = r.number(1);
        one.since = r.number(3);
        one.frontier = r.number(4);
        one.files = r.number(5);
        if (!r.ok()) return;
        one.hasDest = (flags & hasDest) != 0;
        one.listable = (flags & listable) != 0;
        one.hasImport = (flags & hasImport) != 0;
        one.verified.assign(row[2] ? *row[2] : std::string());
        each(one);
      });
}

std::vector<std::string> thresholds(const Manifest& manifest) {
  std::vector<std::string> out;
  ManifestSql::forEach(manifest, thresholdsQuery, {},
                       [&](const Manifest::Row& row) {
                         if (!row.empty() && row[0]) out.push_back(*row[0]);
                       });
  return out;
}

bool classesKept(const Manifest& manifest) { return ManifestSchema::censusKept(ManifestSql::connection(manifest)); }

bool olderGroupsKept(const Manifest& manifest) {
  return ManifestSchema::olderCensusReadable(ManifestSql::connection(manifest));
}

}  // namespace qf::ManifestCensus
