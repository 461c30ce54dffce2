#include "engine/core/manifest_statements.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

namespace qf::ManifestStatements {
namespace {

using Kept = std::unordered_map<std::string, sqlite3_stmt*>;

std::mutex& guard() {
  static std::mutex m;
  return m;
}

std::unordered_map<sqlite3*, Kept>& connections() {
  static std::unordered_map<sqlite3*, Kept> all;
  return all;
}

}  // namespace

sqlite3_stmt* take(sqlite3* db, const std::string& sql) {
  std::lock_guard lock(guard());
  const auto conn = connections().find(db);
  if (conn == connections().end()) return nullptr;
  const auto found = conn->second.find(sql);
  if (found == conn->second.end()) return nullptr;
  sqlite3_stmt* stmt = found->second;
  conn->second.erase(found);
  return stmt;
}

void giveBack(sqlite3* db, const std::string& sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  sqlite3_stmt* dropped = nullptr;
  {
    std::lock_guard lock(guard());
    Kept& kept = connections()[db];
    auto [at, added] = kept.try_emplace(sql, stmt);
    if (!added) {
      dropped = stmt;  // the same text was given back while this one was out
    } else if (kept.size() > ManifestStatements::kept) {
      // Full: one other statement makes room (texts that vary with values
      // come and go; the statements used all the time come back at once).
      auto other = kept.begin();
      if (other == at) ++other;
      dropped = other->second;
      kept.erase(other);
    }
  }
  sqlite3_finalize(dropped);
}

void forget(sqlite3* db) {
  Kept kept;
  {
    std::lock_guard lock(guard());
    const auto conn = connections().find(db);
    if (conn == connections().end()) return;
    kept = std::move(conn->second);
    connections().erase(conn);
  }
  for (auto& [_, stmt] : kept) sqlite3_finalize(stmt);
}

}  // namespace qf::ManifestStatements
