// ManifestConnection: the SQLite plumbing under the manifest database.
//
// Every open goes through open(), which hardens the connection before any
// statement runs: defensive mode on (SQLITE_DBCONFIG_DEFENSIVE) and the schema
// untrusted (SQLITE_DBCONFIG_TRUSTED_SCHEMA off), so a database file that comes
// from outside (a snapshot the user chose, a copy found on a drive) cannot run
// functions with side effects from its views or triggers, nor corrupt itself
// through writable_schema tricks. Code that opens such a file without the
// Manifest class (to inspect a snapshot, say) uses open() too.
//
// Statement helpers follow the manifest's storage rules: every parameter is
// bound as text with SQLITE_TRANSIENT, or NULL when absent (numbers as their
// decimal text); every result column is read as text, NULL as absent. SQL text
// never carries outside values: they are always parameters.
//
// A connection is used by one thread at a time; the functions themselves keep
// no state and are thread-safe on distinct connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

struct sqlite3;
struct sqlite3_value;

namespace qf::ManifestConnection {

// Closes the connection with sqlite3_close.
struct Closer {
  void operator()(sqlite3* db) const;
};
using Handle = std::unique_ptr<sqlite3, Closer>;

enum class Access {
  readWriteCreate,    // read-write, the file created when missing (sqlite3_open)
  readOnly,           // read-only, the plain path (SQLite may still take locks)
  readOnlyImmutable,  // read-only through a "file:" URI with immutable=1: no
                      // locks at all; only for files that never change while open
};

// Sets SQLite's process-wide options, once, before anything else uses the
// library (they cannot be set after it is initialised). open() calls it;
// code that uses the library otherwise calls it first.
void prepareLibrary();

// Opens the database file at `path` and hardens the connection. A relative
// path is always taken as a file name, never as a URI or ":memory:". Fails
// with cannotOpen(path) when SQLite cannot open the file or the hardening is
// refused; any handle SQLite allocated is closed then. Read-only opens do not
// read the file yet: a file that is not a database fails at its first query.
Result<Handle, ManifestError> open(const std::string& path, Access access);

// The URI an immutable read-only open uses: "file://", the absolute,
// normalised path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded,
// then "?immutable=1".
std::string immutableUri(const std::string& path);

using Param = std::optional<std::string>;
using Params = std::vector<Param>;
using Row = std::vector<std::optional<std::string>>;

// A number as the decimal text it is bound as.
inline Param decimal(int64_t n) { return std::to_string(n); }

// Prepares one statement, binds `params` to places 1..n, steps once and
// finalizes. Success only when the step reports completion (SQLITE_DONE): a
// statement that yields a row fails like an error. Fails with sql and the
// connection's message (also when a parameter cannot be bound, e.g. more
// parameters than places, or the text holds no statement).
Status<ManifestError> run(sqlite3* db, const std::string& sql, const Params& params = {});

// The rows the connection's last completed INSERT, UPDATE or DELETE changed
// itself (sqlite3_changes64): the rows its triggers changed are not counted,
// nor a row that INSERT OR IGNORE passed over.
int64_t changedRows(sqlite3* db);

// Runs one statement and gives its rows, one optional text per result column.
// Never fails: an unpreparable statement (or unbindable parameters) gives no
// rows; a step error ends the reading and the rows read so far are given.
std::vector<Row> queryRows(sqlite3* db, const std::string& sql, const Params& params = {});

// The same rows handed to `each` one at a time, in one Row object reused from
// row to row, so that a reader of many rows holds only one.
void forEachRow(sqlite3* db, const std::string& sql, const Params& params,
                const std::function<void(const Row&)>& each);

// Runs plain SQL without parameters (several statements allowed) with
// sqlite3_exec. Fails with sql and SQLite's message, or "unknown" without one.
Status<ManifestError> exec(sqlite3* db, const std::string& sql);

// A decimal integer: an optional "+" or "-", then one or more ASCII digits and
// nothing else, within the signed 64-bit range. Nothing otherwise.
std::optional<int64_t> parseInteger(std::string_view text);

// parseInteger of an optional column value; nothing for an absent one.
std::optional<int64_t> integerOf(const std::optional<std::string>& text);

// An SQL function's argument as the text a reader of its column gets
// (numbers converted as sqlite3_column_text does), a view valid until the
// function returns; nothing for NULL.
std::optional<std::string_view> textArgument(sqlite3_value* value);

}  // namespace qf::ManifestConnection
