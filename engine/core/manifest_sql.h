// ManifestSql: the plain statements under the manifest's named questions.
//
// Internal to the manifest: only the manifest's own files under engine/core
// (manifest_*.cpp) use it, and tests that lay out a database fixture the
// named questions cannot write. Every other file asks the manifest by name,
// so that each statement lives in one place beside the schema it reads.
// The storage rules of manifest.h hold for every statement run through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf {

struct ManifestSql {
  using Row = Manifest::Row;
  using Params = Manifest::Params;

  // The connection itself, for the manifest's files that work on the
  // database file rather than through statements (manifest_file_copy.cpp).
  static sqlite3* connection(const Manifest& m) { return m.db_.get(); }

  // The rows of one statement (Manifest's query rule: never fails).
  static std::vector<Row> rows(const Manifest& m, const std::string& sql, const Params& params = {}) {
    return ManifestConnection::queryRows(m.db_.get(), sql, params);
  }
  // The same rows handed to `each` one at a time in one reused Row.
  static void forEach(const Manifest& m, const std::string& sql, const Params& params,
                      const std::function<void(const Row&)>& each) {
    ManifestConnection::forEachRow(m.db_.get(), sql, params, each);
  }
  // Runs one statement that yields no row. Fails with sql.
  static Status<ManifestError> run(Manifest& m, const std::string& sql, const Params& params = {}) {
    return ManifestConnection::run(m.db_.get(), sql, params);
  }
  // The rows the last statement run changed itself (changedRows).
  static int64_t changedRows(const Manifest& m) { return ManifestConnection::changedRows(m.db_.get()); }
  // Runs plain SQL, possibly several statements, without parameters.
  static Status<ManifestError> exec(Manifest& m, const std::string& sql) {
    return ManifestConnection::exec(m.db_.get(), sql);
  }
  // The first column of the first row as a decimal integer; 0 otherwise.
  static int64_t integer(const Manifest& m, const std::string& sql, const Params& params = {}) {
    return m.scalarInt(sql, params);
  }
  // The first column of every row, NULLs passed over.
  static std::vector<std::string> texts(const Manifest& m, const std::string& sql,
                                        const Params& params = {}) {
    std::vector<std::string> out;
    for (const auto& row : rows(m, sql, params)) {
      if (!row.empty() && row[0]) out.push_back(*row[0]);
    }
    return out;
  }
  // The rows of destination `destId`, as a condition on `column` (dest_id,
  // with its table's alias) taking the id as one parameter. A drive's or
  // remote's rows are read along the index "copies_placed", which holds no
  // "archive" row: the condition says so, or the index would not serve.
  static std::string destIs(const std::string& column, const std::string& destId) {
    return column + " = ?" + (destId == "archive" ? std::string() : " AND " + column + " <> 'archive'");
  }
  // The first column of the first row; nothing for no row or NULL.
  static std::optional<std::string> text(const Manifest& m, const std::string& sql,
                                         const Params& params = {}) {
    const auto found = rows(m, sql, params);
    if (found.empty() || found.front().empty()) return std::nullopt;
    return found.front().front();
  }
};

}  // namespace qf
