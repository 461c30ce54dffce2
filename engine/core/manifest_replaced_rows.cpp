// The rows a REPLACE takes out of a counted table, kept for the triggers that
// count (see ManifestSchema::stashedRow).
#include <map>
#include <string>
#include <vector>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

struct Counted {
  std::vector<std::string> key;      // the table's primary key
  std::vector<std::string> columns;  // what the counts read of a row, the key first
  std::string collate;               // a key column compared without case, when any
};

// Every table whose rows a kept count reads, with the columns it reads.
const std::map<std::string, Counted>& counted() {
  static const std::map<std::string, Counted> tables = {
      {"files",
       {{"quick_key"},
        {"quick_key", "sha256", "size", "src_name", "dest_path", "imported_at", "verified_at", "ext", "day_folder"},
        ""}},
      {"copies", {{"quick_key", "dest_id"}, {"quick_key", "dest_id", "path", "size", "verified_at"}, ""}},
      {"library_marks", {{"quick_key"}, {"quick_key", "hidden_at", "deleted_at", "purged_at"}, ""}},
      {"library_tags", {{"quick_key", "tag"}, {"quick_key", "tag"}, "tag"}},
      {"library_ratings", {{"quick_key"}, {"quick_key", "rating", "pick"}, ""}},
      {"camera_files", {{"camera", "folder", "name", "size_kb"}, {"camera", "folder", "name", "size_kb"}, ""}},
  };
  return tables;
}

std::string joined(const std::vector<std::string>& names, const std::string& prefix = "") {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + prefix + name;
  return out;
}

// "a.k1 = b.k1 AND a.k2 = b.k2" over the key of `table`.
std::string sameKey(const std::string& table, const std::string& a, const std::string& b) {
  std::string out;
  for (const auto& k : counted().at(table).key) out += (out.empty() ? "" : " AND ") + a + "." + k + " = " + b + "." + k;
  return out;
}

}  // namespace

std::string stashTable(const std::string& table) { return "replaced_" + table; }

std::string stashedRow(const std::string& table, const std::string& alias) {
  return "FROM " + stashTable(table) + " " + alias + " WHERE " + sameKey(table, alias, "NEW");
}

std::string stashJoin(const std::string& table, const std::string& alias) {
  return " JOIN " + stashTable(table) + " " + alias + " ON " + sameKey(table, alias, "NEW");
}

std::string stashed(const std::string& table) { return "EXISTS (SELECT 1 " + stashedRow(table, "s") + ")"; }

Triggers stashTriggers(const std::string& table) {
  const Counted& c = counted().at(table);
  const std::string stash = stashTable(table);
  // Before every insert, what is kept for its key is the row of that key
  // there now, if any: a REPLACE then takes it out, firing the delete
  // triggers (which drop it from here) only while recursive triggers are on.
  // What an INSERT OR IGNORE or an upsert leaves kept beside its row is
  // never read: the next insert of the key keeps afresh, and every open that
  // writes clears it.
  const std::string keep = "DELETE FROM " + stash + " WHERE " + sameKey(table, stash, "NEW") + ";\nINSERT INTO " +
                           stash + " (" + joined(c.columns) + ") SELECT " + joined(c.columns, "t.") + " FROM " +
                           table + " t WHERE " + sameKey(table, "t", "NEW") + ";\n";
  return {
      {table + "_keep_replaced", "CREATE TRIGGER " + table + "_keep_replaced BEFORE INSERT ON " + table + " BEGIN\n" +
                                     keep + "END"},
      afterTrigger(table + "_drop_replaced", "DELETE ON " + table,
                   "DELETE FROM " + stash + " WHERE " + sameKey(table, stash, "OLD") + ";\n"),
  };
}

Status<ManifestError> ensureStash(sqlite3* db, const std::string& table) {
  const Counted& c = counted().at(table);
  // Columns without a type keep each value as it was stored.
  std::string columns;
  for (const auto& name : c.columns) columns += name + (name == c.collate ? " COLLATE NOCASE" : "") + ", ";
  return ManifestConnection::exec(db, "CREATE TABLE IF NOT EXISTS " + stashTable(table) + " (" + columns +
                                          "PRIMARY KEY (" + joined(c.key) + ")) WITHOUT ROWID");
}

Status<ManifestError> clearStashes(sqlite3* db) {
  for (const auto& [table, _] : counted()) {
    const std::string stash = stashTable(table);
    // A file of an older version has none yet; one that is empty is not written.
    if (ManifestConnection::queryRows(db, "SELECT 1 FROM " + stash + " LIMIT 1").empty()) continue;
    if (auto done = ManifestConnection::exec(db, "DELETE FROM " + stash); !done) return done;
  }
  return Done{};
}

}  // namespace qf::ManifestSchema
