// Every file with its verified destinations, in one statement.
#include <charconv>

#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"

namespace qf {
namespace {

// The verified destinations come back as one text of length-prefixed ids
// ("7:archive6:drive1"), exact whatever characters an id holds.
void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids) {
  ids.clear();
  if (!packed) return;
  const std::string& s = *packed;
  size_t at = 0;
  while (at < s.size()) {
    const size_t colon = s.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = 0;
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + colon, length);
    if (ec != std::errc() || end != s.data() + colon || colon + 1 + length > s.size()) break;
    ids.emplace_back(s, colon + 1, length);
    at = colon + 1 + length;
  }
}

}  // namespace

void Manifest::forEachCopyState(const std::function<void(const CopyStateRow&)>& each,
                                std::optional<std::pair<int64_t, int64_t>> rowids) const {
  CopyStateRow state;
  const std::string sql =
      "SELECT f.src_name, f.imported_at, f.dest_path,\n"
      "  f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL, f.size,\n"
      "  (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '')\n"
      "    FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL)\n"
      " FROM files f WHERE " +
      std::string(notDeletedClause) + (rowids ? " AND f.rowid BETWEEN ? AND ?" : "");
  Params params;
  if (rowids) params = {std::to_string(rowids->first), std::to_string(rowids->second)};
  ManifestConnection::forEachRow(db_.get(), sql, params, [&](const Row& row) {
    ManifestRows::Reader r(row);
    state.srcName = r.text(0);
    if (!r.ok()) return;
    state.importedAt = r.optionalText(1);
    state.destPath = r.optionalText(2);
    state.listable = r.optionalText(3) == "1" && r.optionalNumber(4).has_value();
    splitIds(r.optionalText(5), state.verifiedAt);
    each(state);
  });
}

int64_t Manifest::lastFileRowid() const { return scalarInt("SELECT MAX(rowid) FROM files"); }

}  // namespace qf
