/*
 * Opens a SQLite database file and carries out the general operations on it: statements,
 * transactions, the meta table, an online backup and an integrity check. Opening takes a
 * connection from ManifestConnection, sets its lock wait and then deals with the schema version,
 * either bringing the file up to date or, for read-only use, refusing a newer one; only then is a
 * Manifest handed out. The instance owns the connection, and its methods pass that one handle on
 * to the helpers.
 */
#include "engine/core/manifest.h"

#include <sqlite3.h>

#include "engine/core/manifest_damage.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/pragma_check.h"

namespace qf {

using ManifestConnection::Access;

Manifest::Manifest(std::string path, ManifestConnection::Handle db,
                   std::chrono::milliseconds lockWait)
    : path_(std::move(path)), db_(std::move(db)), lockWait_(lockWait) {}

Manifest::~Manifest() = default;

Result<std::unique_ptr<Manifest>, Manifest::Error> Manifest::open(const std::string& path) {
  return open(path, OpenOptions{});
}

Result<std::unique_ptr<Manifest>, Manifest::Error> Manifest::open(const std::string& path,
                                                                  const OpenOptions& options) {
  auto db = ManifestConnection::open(path, Access::readWriteCreate);
  if (!db) return db.error();
  // The wait is set before the schema step, so that its statements too wait for a lock instead of
  // failing at once.
  if (options.lockWait.count() > 0) {
    sqlite3_busy_timeout(db.value().get(), static_cast<int>(options.lockWait.count()));
  }
  // The constructor is private, out of make_unique's reach. The object owns the connection from
  // here on, so a failed schema step below closes it on return.
  std::unique_ptr<Manifest> manifest(new Manifest(path, std::move(db).value(), options.lockWait));
  if (auto done = ManifestSchema::bringUpToDate(manifest->db_.get(), options.backfill); !done) {
    return done.error();
  }
  return Result<std::unique_ptr<Manifest>, Error>(std::move(manifest));
}

Result<std::unique_ptr<Manifest>, Manifest::Error> Manifest::openReader(
    const std::string& path, std::chrono::milliseconds lockWait) {
  return openReadOnly(path, Access::readOnly, lockWait);
}

Result<std::unique_ptr<Manifest>, Manifest::Error> Manifest::openAsItStands(const std::string& path) {
  return openReadOnly(path, Access::readOnlyImmutable, std::chrono::milliseconds(0));
}

// Changes nothing in the file, so one of an older version opens and keeps that version; only a
// version above this engine's is refused.
Result<std::unique_ptr<Manifest>, Manifest::Error> Manifest::openReadOnly(
    const std::string& path, ManifestConnection::Access access, std::chrono::milliseconds lockWait) {
  auto db = ManifestConnection::open(path, access);
  if (!db) return db.error();
  if (lockWait.count() > 0) sqlite3_busy_timeout(db.value().get(), static_cast<int>(lockWait.count()));
  // A later engine's file may mean what this engine cannot read; a version
  // that cannot be read at all is left to the first query to report.
  if (const auto found = ManifestSchema::versionOf(db.value().get()); found && *found > ManifestSchema::version) {
    return ManifestSchema::newerVersion(*found);
  }
  return Result<std::unique_ptr<Manifest>, Error>(
      std::unique_ptr<Manifest>(new Manifest(path, std::move(db).value(), lockWait)));
}

bool Manifest::olderRecords() const { return ManifestSchema::olderRecords(db_.get()); }

Status<Manifest::Error> Manifest::run(const std::string& sql, const Params& params) {
  return ManifestConnection::run(db_.get(), sql, params);
}

std::vector<Manifest::Row> Manifest::queryRows(const std::string& sql,
                                               const Params& params) const {
  return ManifestConnection::queryRows(db_.get(), sql, params);
}

void Manifest::forEachRow(const std::string& sql, const Params& params,
                          const std::function<void(const Row&)>& each) const {
  ManifestConnection::forEachRow(db_.get(), sql, params, each);
}

Status<Manifest::Error> Manifest::exec(const std::string& sql) {
  return ManifestConnection::exec(db_.get(), sql);
}

Status<Manifest::Error> Manifest::begin() { return run("BEGIN"); }
Status<Manifest::Error> Manifest::beginImmediate() { return run("BEGIN IMMEDIATE"); }
Status<Manifest::Error> Manifest::commit() { return run("COMMIT"); }
Status<Manifest::Error> Manifest::rollback() { return run("ROLLBACK"); }

// A deferred BEGIN takes no lock; the first statement that reads the file
// does. This one reads it and yields no row.
Status<Manifest::Error> Manifest::beginRead() {
  if (auto began = begin(); !began) return began;
  auto read = run("SELECT 1 FROM sqlite_master LIMIT 0");
  // Ends the transaction that begin opened, or the next begin would fail. The rollback's own
  // result is dropped so that the caller learns why the read failed.
  if (!read) (void)rollback();
  return read;
}

int64_t Manifest::scalarInt(const std::string& sql, const Params& params) const {
  const auto rows = queryRows(sql, params);
  // No row, a NULL and text that is no integer all give 0, so a caller cannot tell them from a
  // stored zero.
  if (rows.empty() || rows.front().empty()) return 0;
  return ManifestConnection::integerOf(rows.front().front()).value_or(0);
}

std::optional<std::string> Manifest::metaGet(const std::string& key) const {
  const auto rows = queryRows("SELECT value FROM meta WHERE key=?", {key});
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  // The element is itself optional, so a NULL value comes out as nothing rather than as an empty
  // text.
  return rows.front().front();
}

std::vector<std::pair<std::string, std::string>> Manifest::metaWithPrefix(const std::string& prefix) const {
  // Compares with substr rather than LIKE, in which "_" or "%" in the prefix would act as a
  // wildcard: "a_" finds "a_x" but not "abx". The numbered ?1 lets one bound value serve both
  // places.
  const auto rows = queryRows(
      "SELECT key, value FROM meta WHERE substr(key, 1, length(?1)) = ?1 AND value IS NOT NULL ORDER BY key",
      {prefix});
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : rows)
    if (row.size() == 2 && row[0] && row[1]) out.emplace_back(*row[0], *row[1]);
  return out;
}

Status<Manifest::Error> Manifest::metaSet(const std::string& key, const std::string& value) {
  // An upsert, not a REPLACE: the value changes in place, so the triggers
  // that watch some keys (the census's start times) see an update, and none
  // when the value stays the same.
  return run("INSERT INTO meta (key, value) VALUES (?,?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
             {key, value});
}

Status<Manifest::Error> Manifest::snapshot(const std::string& destination) const {
  auto dest = ManifestConnection::open(destination, Access::readWriteCreate);
  if (!dest) return Error::cannotOpen(destination);
  // SQLite stores the error of a failed start in the destination connection, so the message is
  // read from there and not from db_.
  sqlite3_backup* backup = sqlite3_backup_init(dest.value().get(), "main", db_.get(), "main");
  if (!backup) return Error::sql(sqlite3_errmsg(dest.value().get()));
  // The copy counts only when the one step reached the end and the finish
  // reports no error; anything short of that is a partial copy.
  const int stepped = sqlite3_backup_step(backup, -1);
  // Finishing comes before either result is checked, since it frees the backup object even after a
  // failed step. The -1 above asks for all pages in that one step.
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return Error::sql(sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return Error::sql(sqlite3_errstr(finished));
  return Done{};
}

Result<std::vector<std::string>, Manifest::Error> Manifest::quickCheck(
    std::chrono::milliseconds wait) const {
  // SQLite keeps one busy timeout per connection, so the check is given both its own wait and the
  // one set at opening.
  return PragmaCheck::run(db_.get(), "PRAGMA quick_check", wait, lockWait_);
}

std::optional<std::string> Manifest::damage() const { return ManifestDamage::of(db_.get()); }

}  // namespace qf
