// The status document's records of imports: the last session, the latest
// files and the latest import days.
#include "engine/importing/thumbnails.h"
#include "engine/protection/status_sections.h"

namespace qf::StatusSections {
// Null stands for no session at all. Once a row exists all nine keys are present, and a column
// without a value becomes null on its own, so a reader must allow for both.
json::Value lastSession(const Manifest& manifest) {
  auto row = manifest.lastSessionRow();
  if (!row) return nullptr;
  return {{"id", orNull(row->id)},
          {"started_at", orNull(row->startedAt)},
          {"kind", orNull(row->kind)},
          {"source", orNull(row->source)},
          {"imported", orNull(row->imported)},
          {"skipped", orNull(row->skipped)},
          {"errors", orNull(row->errors)},
          {"bytes", orNull(row->bytes)},
          {"verified", orNull(row->verified)}};
}

json::Value recent(const Manifest& manifest, const std::string& stateDir) {
  json::Value out = json::Value::array();
  for (const auto& row : manifest.recentRows(12)) {
    json::Value item = {{"path", row.destPath},
                        {"name", row.srcName},
                        {"size", row.size},
                        {"imported_at", row.importedAt}};
    // The key is left out when there is no thumbnail, unlike the null used elsewhere in the
    // document. The lookup goes by the file's quick key, not by its path.
    if (auto thumb = Thumbnails::existing(stateDir, row.quickKey)) item["thumb"] = *thumb;
    out.push_back(std::move(item));
  }
  return out;
}

json::Value history(const Manifest& manifest) {
  json::Value out = json::Value::array();
  // Rows go out in the order the manifest gives them; nothing is sorted or filled in here, and no
  // rows give an empty array.
  for (const auto& row : manifest.historyRows(7)) {
    out.push_back({{"date", row.day}, {"count", row.count}, {"bytes", row.bytes}});
  }
  return out;
}

}  // namespace qf::StatusSections
