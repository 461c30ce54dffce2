// The prepared statements of each manifest connection, kept for the next use
// of the same SQL text. Preparing a write to a table with triggers compiles
// every trigger into the statement, which costs more than the write itself;
// a kept statement is compiled once per connection.
//
// A statement is taken out while in use, so that a statement used again
// inside its own row loop gets a fresh one. Given back, it is reset (which
// ends its reading) and its parameters are cleared. Each connection keeps at
// most kept statements; forget() finalizes them all and must run before the
// connection closes.
//
// Thread safety: any thread; a statement is used by one thread at a time,
// as its connection is.
#pragma once

#include <cstddef>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace qf::ManifestStatements {

inline constexpr size_t kept = 64;

// A kept statement of `db` for `sql`, or null when there is none.
sqlite3_stmt* take(sqlite3* db, const std::string& sql);

// Keeps `stmt` (prepared on `db` from `sql`) for the next take.
void giveBack(sqlite3* db, const std::string& sql, sqlite3_stmt* stmt);

// Finalizes every statement kept for `db`.
void forget(sqlite3* db);

}  // namespace qf::ManifestStatements
