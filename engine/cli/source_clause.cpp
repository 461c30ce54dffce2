#include "engine/cli/source_clause.h"

namespace qf::cli {

SourceClause cardClause(const std::string& key, const std::optional<std::string>& uuid,
                        const std::optional<std::string>& name) {
  const std::string tail = "/" + name.value_or("");
  return {"kind='card' AND (source_uuid=? OR substr(source, -length(?)) = ?)",
          {uuid, tail, tail},
          "card '" + key + "'"};
}

SourceClause folderClause(const std::string& id, const std::string& root) {
  return {"kind='folder' AND source=?", {root}, "watched folder '" + id + "'"};
}

SourceClause cameraClause(const std::string& model) {
  return {"kind='camera' AND source=?", {model}, "camera '" + model + "'"};
}

SourceClause photosClause() {
  return {"kind='photos' AND source=?", {std::string("Photos Library")}, "the Photos library"};
}

std::optional<FolderSource> watchedFolder(const Config& config, const std::string& id) {
  for (const auto& f : config.folders) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

std::string sourceFilesQuery(const std::string& columns, const SourceClause& s,
                             const std::string& tail) {
  return "SELECT " + columns + " FROM files WHERE session_id IN (SELECT id FROM sessions WHERE " +
         s.clause + ")" + tail;
}

}  // namespace qf::cli
