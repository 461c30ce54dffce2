// The stored facts of "files" that the indexes and counts read in place of
// functions of the engine, and the removal of an older engine's objects that
// called such functions.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/day_folder.h"
#include "engine/core/manifest_census.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestSchema {
namespace {

using ManifestConnection::exec;

const char* const addExt = "ALTER TABLE files ADD COLUMN ext TEXT";
const char* const addDayFolder = "ALTER TABLE files ADD COLUMN day_folder TEXT";

const char* const unstamped = "ext IS NULL OR day_folder IS NULL";

// The rows waiting for their stamps, and only those: empty while every row
// has them, so that an open finds them without reading "files".
const char* const unstampedIndex =
    "CREATE INDEX IF NOT EXISTS files_unstamped ON files(quick_key) WHERE ext IS NULL OR day_folder IS NULL";

// A name or path changed without its stamps (by another tool; the engine
// writes them with the change) makes them unknown. An update that sets the
// same stamps again is taken as such a change: the engine's own moves stamp
// the row again afterwards (stampFiles).
const char* const restampTrigger =
    "CREATE TRIGGER IF NOT EXISTS files_restamp AFTER UPDATE OF src_name, dest_path ON files\n"
    " WHEN NEW.ext IS OLD.ext AND NEW.day_folder IS OLD.day_folder\n"
    "  AND (NEW.src_name IS NOT OLD.src_name OR NEW.dest_path IS NOT OLD.dest_path)\n"
    "BEGIN\n"
    "UPDATE files SET ext = NULL, day_folder = NULL WHERE rowid = NEW.rowid;\n"
    "END";

// The SQL functions older engines registered and called from their schema.
const char* const oldFunctions[] = {"library_day(", "census_ext(", "census_import_key(",
                                    "census_capture_day(", "census_flags("};

// How many unstamped rows one reading takes: the rows of a large file are
// stamped a batch at a time, so that the open holds few of them in memory.
constexpr int batch = 4096;

}  // namespace

Status<ManifestError> dropFunctionCalls(sqlite3* db) {
  std::string calls;
  for (const char* name : oldFunctions) {
    calls += std::string(calls.empty() ? "" : " OR ") + "instr(sql, '" + name + "') > 0";
  }
  const auto found = ManifestConnection::queryRows(
      db, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'index', 'view') AND (" +
              calls + ")");
  for (const auto& row : found) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    std::string quoted = "\"";
    for (char c : *row[1]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    const std::string type = *row[0] == "trigger" ? "TRIGGER" : *row[0] == "index" ? "INDEX" : "VIEW";
    if (auto done = exec(db, "DROP " + type + " IF EXISTS " + quoted); !done) return done;
  }
  return Done{};
}

Status<ManifestError> ensureStamps(sqlite3* db) {
  const auto present = columnNames(db, "files");
  for (const auto& [column, sql] : {std::pair{"ext", addExt}, std::pair{"day_folder", addDayFolder}}) {
    if (present.count(column)) continue;
    if (auto done = exec(db, sql); !done) return done;
  }
  if (auto done = exec(db, unstampedIndex); !done) return done;
  return exec(db, restampTrigger);
}

std::string extStamp(std::string_view srcName) { return ManifestCensus::extensionOf(srcName); }

std::string dayFolderStamp(const std::optional<std::string>& destPath) {
  if (!destPath) return "";
  return DayFolder::of(*destPath).value_or("");
}

bool unstampedFiles(sqlite3* db) {
  return !ManifestConnection::queryRows(
              db, "SELECT 1 FROM files INDEXED BY files_unstamped WHERE " + std::string(unstamped) +
                      " LIMIT 1")
              .empty();
}

namespace {

// The rows waiting for their stamps, a batch at a time, read and written
// through `forEach` and `run` (a connection's, or a Manifest's).
template <class ForEach, class Run>
Status<ManifestError> stampAll(const ForEach& forEach, const Run& run) {
  struct Stamp {
    std::string rowid, ext, day;
  };
  std::vector<Stamp> stamps;
  do {
    stamps.clear();
    forEach("SELECT rowid, src_name, dest_path FROM files INDEXED BY files_unstamped WHERE " +
                std::string(unstamped) + " LIMIT " + std::to_string(batch),
            [&stamps](const ManifestConnection::Row& row) {
              if (row.size() < 3 || !row[0]) return;
              stamps.push_back({*row[0], extStamp(row[1].value_or("")), dayFolderStamp(row[2])});
            });
    for (const auto& s : stamps) {
      if (auto done = run("UPDATE files SET ext = ?, day_folder = ? WHERE rowid = ?", {s.ext, s.day, s.rowid});
          !done) {
        return done;
      }
    }
  } while (stamps.size() == static_cast<size_t>(batch));
  return Done{};
}

}  // namespace

Status<ManifestError> stampFiles(sqlite3* db) {
  return stampAll(
      [db](const std::string& sql, const std::function<void(const ManifestConnection::Row&)>& each) {
        ManifestConnection::forEachRow(db, sql, {}, each);
      },
      [db](const std::string& sql, const ManifestConnection::Params& params) {
        return ManifestConnection::run(db, sql, params);
      });
}

Status<ManifestError> stampFiles(Manifest& manifest) {
  return stampAll(
      [&manifest](const std::string& sql, const std::function<void(const ManifestConnection::Row&)>& each) {
        ManifestSql::forEach(manifest, sql, {}, each);
      },
      [&manifest](const std::string& sql, const ManifestConnection::Params& params) {
        return ManifestSql::run(manifest, sql, params);
      });
}

std::string libraryDay(const std::string& row) {
  const std::string of = row.empty() ? "" : row + ".";
  return "COALESCE(NULLIF(" + of + "day_folder, ''), substr(" + of + "imported_at, 1, 10), '')";
}

}  // namespace qf::ManifestSchema
