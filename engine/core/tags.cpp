#include "engine/core/tags.h"

#include <map>
#include <utility>

#include "engine/core/local_time.h"

namespace qf::Tags {
namespace {

using ManifestConnection::decimal;

// The import tags stored for one (kind, ident), NULLs passed over.
std::vector<std::string> sourceTagsOf(const Manifest& manifest, const std::string& kind,
                                      const std::string& ident) {
  std::vector<std::string> out;
  for (const auto& row : manifest.queryRows(
           "SELECT tag FROM source_tags WHERE kind=? AND ident=?\n ORDER BY tag COLLATE NOCASE",
           {kind, ident})) {
    if (!row.empty() && row[0]) out.push_back(*row[0]);
  }
  return out;
}

}  // namespace

std::vector<SourceTags> allSourceTags(const Manifest& manifest) {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const auto& row : manifest.queryRows(
           "SELECT kind, ident, tag FROM source_tags\n ORDER BY kind, ident, tag COLLATE NOCASE")) {
    if (row.size() < 3 || !row[0] || !row[1] || !row[2]) continue;
    groups[{*row[0], *row[1]}].push_back(*row[2]);
  }
  std::vector<SourceTags> out;
  out.reserve(groups.size());
  for (auto& [source, tags] : groups) out.push_back({source.first, source.second, std::move(tags)});
  return out;
}

void applySourceTags(Manifest& manifest, int64_t sessionId) {
  const auto sessions = manifest.queryRows(
      "SELECT kind, source, source_uuid FROM sessions WHERE id=?", {decimal(sessionId)});
  if (sessions.empty() || sessions.front().size() < 3) return;
  const auto& session = sessions.front();
  if (!session[0] || !session[1]) return;

  std::vector<std::string> tags = sourceTagsOf(manifest, *session[0], *session[1]);
  if (session[2]) {
    auto byUuid = sourceTagsOf(manifest, *session[0], *session[2]);
    tags.insert(tags.end(), byUuid.begin(), byUuid.end());
  }
  if (tags.empty()) return;

  // One statement per tag for all the session's files, all stamped with one
  // time. The table keeps one tag per photo regardless of case, so repeats
  // and tags a photo already holds are ignored.
  const std::string at = localtime::isoTimestamp(now());
  for (const auto& tag : tags) {
    (void)manifest.runPublic(
        "INSERT OR IGNORE INTO library_tags (quick_key, tag, added_at)\n"
        " SELECT quick_key, ?, ? FROM files WHERE session_id=? AND quick_key IS NOT NULL",
        {tag, at, decimal(sessionId)});
  }
}

}  // namespace qf::Tags
