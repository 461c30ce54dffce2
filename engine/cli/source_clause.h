// The import sessions of one source, as a clause on "sessions" with its
// values: "--folder ID", "--card KEY", "--camera MODEL" or "--photos", the
// first present in that order.
#pragma once

#include <optional>
#include <string>

#include "engine/cli/args.h"
#include "engine/core/config.h"
#include "engine/core/manifest.h"

namespace qf::cli {

struct SourceClause {
  std::string clause;      // on "sessions", e.g. "kind='folder' AND source=?"
  Manifest::Params values;
  std::string label;       // "watched folder 'ID'", "card 'KEY'", ...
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

// "SELECT <columns> FROM files WHERE session_id IN (SELECT id FROM sessions
// WHERE <clause>)<tail>".
std::string sourceFilesQuery(const std::string& columns, const SourceClause& s,
                             const std::string& tail = "");

}  // namespace qf::cli
