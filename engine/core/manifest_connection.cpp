#include "engine/core/manifest_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/core/manifest_damage.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/manifest_statements.h"

namespace qf::ManifestConnection {

void Closer::operator()(sqlite3* db) const {
  if (!db) return;
  ManifestStatements::forget(db);
  ManifestDamage::forget(db);
  sqlite3_close(db);
}

namespace {

// SQLite reads names beginning with "file:" as URIs (this build enables URI
// names globally) and ":memory:" or "" as no file at all. A relative name is
// prefixed with "./" so that it always names the file it spells.
std::string plainFileName(const std::string& path) {
  if (path.empty() || path.rfind("file:", 0) == 0 || path == ":memory:") return "./" + path;
  return path;
}

bool harden(sqlite3* db) {
  int on = -1;
  int trusted = -1;
  return sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) == SQLITE_OK && on == 1 &&
         sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK &&
         trusted == 0;
}

// Prepares `sql` and binds `params`. Null with the failure's message when
// either step fails or the text holds no statement.
sqlite3_stmt* prepareBound(sqlite3* db, const std::string& sql, const Params& params,
                           std::string* error) {
  sqlite3_stmt* stmt = ManifestStatements::take(db, sql);
  int prepared = SQLITE_OK;
  if (!stmt && (prepared = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)) != SQLITE_OK) {
    ManifestDamage::note(db, prepared);
    *error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (!stmt) {
    *error = "no statement in the SQL text";
    return nullptr;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int place = static_cast<int>(i + 1);
    const int rc = params[i]
                       ? sqlite3_bind_text64(stmt, place, params[i]->data(), params[i]->size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8)
                       : sqlite3_bind_null(stmt, place);
    if (rc != SQLITE_OK) {
      *error = sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  return stmt;
}

}  // namespace

std::string immutableUri(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  const std::string full = (ec ? std::filesystem::path(path) : abs).lexically_normal().string();
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : full) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  out += "?immutable=1";
  return out;
}

namespace {

// The file layer of every connection the engine opens: the system's own,
// but for the owner record of each "-journal" (ManifestSideFiles), written
// when SQLite creates the journal for a write its connection begins and
// removed when SQLite deletes it, so that a journal this engine's write left
// behind can be told from any other. SQLite opens the journal with
// SQLITE_OPEN_CREATE only for that: a journal that lies there already is
// opened without it, read-only to see whether it is hot, read-write to play
// it back, and neither makes it the engine's.
constexpr const char* ownLayerName = "quietframe";
sqlite3_vfs* systemLayer = nullptr;
sqlite3_vfs ownLayer{};

int openRecorded(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const int rc = systemLayer->xOpen(systemLayer, name, file, flags, outFlags);
  constexpr int createdJournal = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_CREATE;
  if (rc != SQLITE_OK || name == nullptr || (flags & createdJournal) != createdJournal) return rc;
  if (ManifestSideFiles::recordOwner(name)) return rc;
  // Without its record the journal of a write stopped halfway would be
  // refused as a stranger's: the write does not begin.
  if (file->pMethods) file->pMethods->xClose(file);
  file->pMethods = nullptr;
  return SQLITE_IOERR_WRITE;
}

int deleteRecorded(sqlite3_vfs*, const char* name, int syncDir) {
  const int rc = systemLayer->xDelete(systemLayer, name, syncDir);
  if (rc == SQLITE_OK && std::string_view(name).ends_with("-journal")) ManifestSideFiles::dropOwner(name);
  return rc;
}

}  // namespace

void prepareLibrary() {
  // SQLite's memory statistics take one process-wide lock on every
  // allocation, which connections read on several threads then queue on.
  // Nothing reads those statistics; turned off before the first use.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    systemLayer = sqlite3_vfs_find(nullptr);
    if (systemLayer) {
      ownLayer = *systemLayer;
      ownLayer.pNext = nullptr;
      ownLayer.zName = ownLayerName;
      ownLayer.xOpen = openRecorded;
      ownLayer.xDelete = deleteRecorded;
      sqlite3_vfs_register(&ownLayer, 0);
    }
    return true;
  }();
  (void)configured;
}

namespace {

// The name of the engine's own file layer, once prepareLibrary made it.
const char* layer() { return systemLayer ? ownLayerName : nullptr; }

}  // namespace

Result<Handle, ManifestError> open(const std::string& path, Access access) {
  prepareLibrary();
  // A connection is used by one thread at a time (see the header), so it
  // needs no mutex of its own: SQLite would otherwise lock one on every call,
  // each column read of a long read included.
  sqlite3* raw = nullptr;
  int rc = SQLITE_ERROR;
  switch (access) {
    case Access::readWriteCreate:
      // The records are their user's alone: a new file is made 0600 before
      // SQLite opens it (SQLite would make it 0644; an empty file is a new
      // database to it, and its journals take the file's mode).
      if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
      rc = sqlite3_open_v2(plainFileName(path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, layer());
      break;
    case Access::readOnly:
      rc = sqlite3_open_v2(plainFileName(path).c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, layer());
      break;
    case Access::readOnlyImmutable:
      rc = sqlite3_open_v2(immutableUri(path).c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      break;
  }
  Handle db(raw);
  if (rc != SQLITE_OK || !db || !harden(db.get())) return ManifestError::cannotOpen(path);
  // A REPLACE of a row must fire the delete triggers that keep the counts.
  // The statement journals and sorts of a write stay in memory (each holds
  // one statement's pages at most): SQLite would spill them past 64 KiB to
  // files of the system's temporary folder, an open and writes the disk does
  // not need.
  if (sqlite3_exec(db.get(), "PRAGMA recursive_triggers = ON; PRAGMA temp_store = MEMORY", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    return ManifestError::cannotOpen(path);
  }
  return db;
}

Status<ManifestError> run(sqlite3* db, const std::string& sql, const Params& params) {
  std::string error;
  sqlite3_stmt* stmt = prepareBound(db, sql, params, &error);
  if (!stmt) return ManifestError::sql(error);
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  ManifestDamage::note(db, rc);
  ManifestStatements::giveBack(db, sql, stmt);
  if (rc != SQLITE_DONE) return ManifestError::sql(error);
  return Done{};
}

int64_t changedRows(sqlite3* db) { return sqlite3_changes64(db); }

std::vector<Row> queryRows(sqlite3* db, const std::string& sql, const Params& params) {
  std::vector<Row> rows;
  forEachRow(db, sql, params, [&rows](const Row& row) { rows.push_back(row); });
  return rows;
}

void forEachRow(sqlite3* db, const std::string& sql, const Params& params,
                const std::function<void(const Row&)>& each) {
  std::string error;
  sqlite3_stmt* stmt = prepareBound(db, sql, params, &error);
  if (!stmt) return;
  const int columns = sqlite3_column_count(stmt);
  Row row(static_cast<size_t>(columns));
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      auto& cell = row[static_cast<size_t>(i)];
      if (!text) {
        cell.reset();
        continue;
      }
      // An engaged cell keeps its buffer: a long reader allocates per row
      // only when a text outgrows the one before it.
      if (!cell) cell.emplace();
      cell->assign(reinterpret_cast<const char*>(text),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    each(row);
  }
  ManifestDamage::note(db, rc);
  ManifestStatements::giveBack(db, sql, stmt);
}

Status<ManifestError> exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  ManifestDamage::note(db, rc);
  if (rc == SQLITE_OK) {
    sqlite3_free(message);
    return Done{};
  }
  std::string text = message ? message : "unknown";
  sqlite3_free(message);
  return ManifestError::sql(std::move(text));
}

std::optional<int64_t> parseInteger(std::string_view text) {
  size_t digits = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) digits = 1;
  if (digits == text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string_view> textArgument(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)));
}

std::optional<int64_t> integerOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseInteger(std::string_view(*text));
}

}  // namespace qf::ManifestConnection
