// ManifestDamage: what each manifest connection has met of a damaged file.
//
// SQLite reports a damaged page only to the statement that reads it
// (SQLITE_CORRUPT, or SQLITE_NOTADB for a header that is not a database's),
// and the manifest's queries never fail (manifest.h): a list read past such
// a page just ends early. So every statement helper of ManifestConnection
// notes that code on its connection here, and whatever gives a verdict, a
// count the user acts on or a delete asks after its reads
// (Manifest::damage) instead of trusting rows that may be missing.
//
// The first damage of a connection is kept until it closes. Thread-safe.
#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace qf::ManifestDamage {

// Whether a SQLite result code (plain or extended) says the file is damaged.
bool isDamage(int code);

// When `code` is damage, keeps SQLite's message for it on `db` (unless an
// earlier one is kept); otherwise does nothing.
void note(sqlite3* db, int code);

// The first damage noted on `db`: SQLite's message ("database disk image is
// malformed"); nothing when none was met.
std::optional<std::string> of(sqlite3* db);

// SQLite's words for a damaged page: "database disk image is malformed".
std::string corruptMessage();

// Drops what was noted on `db`; runs before the connection closes.
void forget(sqlite3* db);

}  // namespace qf::ManifestDamage
