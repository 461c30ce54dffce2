// ManifestError: the one failure type of the manifest database (Manifest::Error).
//
// Two cases: cannotOpen carries the path of a database file SQLite could not
// open; sql carries the message of a statement that failed (SQLite's own
// message, or "unknown" when it gives none). The error has no prose of
// its own: describe() gives the case name and the payload as a double-quoted
// string, e.g.  sql("no such table: x")  or  cannotOpen("/no/such/dir/m.db").
// A plain value; thread-safe.
#pragma once

#include <string>

namespace qf {

struct ManifestError {
  enum class Kind { cannotOpen, sql };

  Kind kind = Kind::sql;
  std::string payload;  // the path (cannotOpen) or the message (sql)

  static ManifestError cannotOpen(std::string path) { return {Kind::cannotOpen, std::move(path)}; }
  static ManifestError sql(std::string message) { return {Kind::sql, std::move(message)}; }

  // "cannotOpen" or "sql", "(", the payload in double quotes with every '"'
  // and '\' in it preceded by a backslash, ")".
  std::string describe() const;

  bool operator==(const ManifestError&) const = default;
};

}  // namespace qf
