/*
 * Builds the pair of a manifest source and its printed label for each kind of source, and looks up
 * watched folders by id. The label quotes what the user typed or configured, while the source
 * holds what the sessions are matched by.
 */
#include "engine/cli/source_clause.h"

namespace qf::cli {

SourceClause cardClause(const std::string& key, const std::optional<std::string>& uuid,
                        const std::optional<std::string>& name) {
  // The key appears in the label only; the sessions are found by volume UUID or name, so the text
  // field stays empty.
  return {{ManifestCloud::Source::Kind::card, "", uuid, name}, "card '" + key + "'"};
}

SourceClause folderClause(const std::string& id, const std::string& root) {
  // Matched by the folder's root path, though the label shows its id.
  return {{ManifestCloud::Source::Kind::folder, root, {}, {}}, "watched folder '" + id + "'"};
}

SourceClause cameraClause(const std::string& model) {
  return {{ManifestCloud::Source::Kind::camera, model, {}, {}}, "camera '" + model + "'"};
}

SourceClause photosClause() {
  return {{ManifestCloud::Source::Kind::photos, "Photos Library", {}, {}}, "the Photos library"};
}

std::optional<FolderSource> watchedFolder(const Config& config, const std::string& id) {
  for (const auto& f : config.folders) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

}  // namespace qf::cli
