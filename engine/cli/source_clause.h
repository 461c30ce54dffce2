// The import sessions of one source, named by "--folder ID", "--card KEY",
// "--camera MODEL" or "--photos" (the first present in that order), for the
// manifest's questions about a source's files (manifest_cloud.h).
#pragma once

#include <optional>
#include <string>

#include "engine/cli/args.h"
#include "engine/core/config.h"
#include "engine/core/manifest_cloud.h"

namespace qf::cli {

struct SourceClause {
  ManifestCloud::Source source;
  std::string label;  // "watched folder 'ID'", "card 'KEY'", ...
};

// A card's sessions: its volume UUID, or a source path whose last component
// is its volume name.
SourceClause cardClause(const std::string& key, const std::optional<std::string>& uuid,
                        const std::optional<std::string>& name);
SourceClause folderClause(const std::string& id, const std::string& root);
SourceClause cameraClause(const std::string& model);
SourceClause photosClause();

// The watched folder of this id among the settings' folders, or nothing.
std::optional<FolderSource> watchedFolder(const Config& config, const std::string& id);

}  // namespace qf::cli
