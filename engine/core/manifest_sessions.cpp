// Manifest: import sessions, and the import tags a closed session hands on to
// its files.
#include <sqlite3.h>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/tags.h"

namespace qf {

using ManifestConnection::decimal;

// Inserts the row with its start time only; finished_at and the counts are left for finishSession,
// which needs the id returned here.
Result<int64_t, Manifest::Error> Manifest::createSession(const std::string& kind,
                                                         const std::string& source,
                                                         const std::optional<std::string>& uuid) {
  auto done = run("INSERT INTO sessions (started_at, kind, source, source_uuid) VALUES (?,?,?,?)",
                  {localtime::isoTimestamp(now()), kind, source, uuid});
  if (!done) return done.error();
  // SQLite keeps this rowid per connection, so it must be read before anything else inserts
  // through db_.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

// Works in order: pass-through keys, closing totals, then tags. The first failed statement returns
// its error and the later steps do not run.
Status<Manifest::Error> Manifest::finishSession(bool passThrough, int64_t id,
                                                const SessionCounts& counts) {
  if (passThrough) {
    // OR IGNORE skips a row that would break a uniqueness constraint, so a key already there does
    // not fail the whole statement.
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
  // Reached only once the row has its finish time and totals.
  Tags::applySourceTags(*this, id);
  return Done{};
}

std::optional<Manifest::SessionRow> Manifest::lastSessionRow() const {
  // Latest means highest id, not newest started_at, and with no filter on finished_at an
  // unfinished session can be returned.
  const auto rows = queryRows(
      "SELECT id, started_at, kind, source, imported, skipped,\n"
      "       errors, bytes, verified FROM sessions\n"
      " ORDER BY id DESC LIMIT 1");
  if (rows.empty()) return std::nullopt;
  const ManifestRows::Reader r(rows.front());
  SessionRow s;
  // The indexes follow the SELECT's column order, so imported is 4; change both together.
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
