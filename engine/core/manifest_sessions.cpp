// Manifest: import sessions, and the import tags a closed session hands on to
// its files.
#include <sqlite3.h>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"

namespace qf {

using ManifestConnection::decimal;

Result<int64_t, Manifest::Error> Manifest::createSession(const std::string& kind,
                                                         const std::string& source,
                                                         const std::optional<std::string>& uuid) {
  auto done = run("INSERT INTO sessions (started_at, kind, source, source_uuid) VALUES (?,?,?,?)",
                  {localtime::isoTimestamp(now()), kind, source, uuid});
  if (!done) return done.error();
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

Status<Manifest::Error> Manifest::finishSession(bool passThrough, int64_t id,
                                                const SessionCounts& counts) {
  if (passThrough) {
    auto done = run(
        "INSERT OR IGNORE INTO pass_through (quick_key)\n"
        " SELECT quick_key FROM files WHERE session_id = ?",
        {decimal(id)});
    if (!done) return done;
  }
  auto done = run(
      "UPDATE sessions SET finished_at=?, discovered=?, imported=?,\n"
      " skipped=?, errors=?, bytes=?, verified=? WHERE id=?",
      {localtime::isoTimestamp(now()), decimal(counts.discovered), decimal(counts.imported),
       decimal(counts.skipped), decimal(counts.errors), decimal(counts.bytes),
       decimal(counts.verified), decimal(id)});
  if (!done) return done;
  applySourceTags(id);
  return Done{};
}

// The import tags of the session's source, looked up under its "source" and,
// when it has one, its "source_uuid", are added to every file the session
// recorded. The tags were normalised when they were stored; a tag a file
// already holds (in any case) is left as it is. Failures are ignored.
void Manifest::applySourceTags(int64_t sessionId) {
  const auto sessions =
      queryRows("SELECT kind, source, source_uuid FROM sessions WHERE id=?", {decimal(sessionId)});
  if (sessions.empty() || sessions.front().size() < 3) return;
  const auto& session = sessions.front();
  if (!session[0] || !session[1]) return;

  std::vector<std::string> tags;
  auto collect = [&](const std::string& ident) {
    for (const auto& row : queryRows(
             "SELECT tag FROM source_tags WHERE kind=? AND ident=?\n ORDER BY tag COLLATE NOCASE",
             {*session[0], ident})) {
      if (!row.empty() && row[0]) tags.push_back(*row[0]);
    }
  };
  collect(*session[1]);
  if (session[2]) collect(*session[2]);
  if (tags.empty()) return;

  const std::string at = localtime::isoTimestamp(now());
  for (const auto& row :
       queryRows("SELECT quick_key FROM files WHERE session_id=?", {decimal(sessionId)})) {
    if (row.empty() || !row[0]) continue;
    for (const auto& tag : tags) {
      (void)run(
          "INSERT OR IGNORE INTO library_tags (quick_key, tag, added_at)\n"
          " VALUES (?, ?, ?)",
          {*row[0], tag, at});
    }
  }
}

std::optional<Manifest::SessionRow> Manifest::lastSessionRow() const {
  const auto rows = queryRows(
      "SELECT id, started_at, kind, source, imported, skipped,\n"
      "       errors, bytes, verified FROM sessions\n"
      " ORDER BY id DESC LIMIT 1");
  if (rows.empty()) return std::nullopt;
  const ManifestRows::Reader r(rows.front());
  SessionRow s;
  s.id = r.optionalNumber(0);
  s.startedAt = r.optionalText(1);
  s.kind = r.optionalText(2);
  s.source = r.optionalText(3);
  s.imported = r.optionalNumber(4);
  s.skipped = r.optionalNumber(5);
  s.errors = r.optionalNumber(6);
  s.bytes = r.optionalNumber(7);
  s.verified = r.optionalNumber(8);
  return s;
}

}  // namespace qf
