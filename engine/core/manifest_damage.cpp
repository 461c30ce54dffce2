#include "engine/core/manifest_damage.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

namespace qf::ManifestDamage {
namespace {

std::mutex& guard() {
  static std::mutex m;
  return m;
}

std::unordered_map<sqlite3*, std::string>& noted() {
  static std::unordered_map<sqlite3*, std::string> all;
  return all;
}

}  // namespace

bool isDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void note(sqlite3* db, int code) {
  if (!db || !isDamage(code)) return;
  // The connection's message names this failure only while no other call
  // has run on it; the code's own words stand in when it has moved on.
  const int last = sqlite3_extended_errcode(db);
  std::string message = (last & 0xff) == (code & 0xff) ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  std::lock_guard lock(guard());
  noted().try_emplace(db, std::move(message));
}

std::optional<std::string> of(sqlite3* db) {
  std::lock_guard lock(guard());
  const auto found = noted().find(db);
  if (found == noted().end()) return std::nullopt;
  return found->second;
}

std::string corruptMessage() { return sqlite3_errstr(SQLITE_CORRUPT); }

void forget(sqlite3* db) {
  std::lock_guard lock(guard());
  noted().erase(db);
}

}  // namespace qf::ManifestDamage
