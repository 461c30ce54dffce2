// Counts kept by triggers: whether their triggers are all there, and making
// them again with the counts they keep.
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {

Triggers::value_type afterTrigger(const std::string& name, const std::string& event,
                                  const std::string& body) {
  return {name, "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " BEGIN\n" + body + "END"};
}

bool triggersPresent(sqlite3* db, const Triggers& triggers) {
  std::string names;
  for (const auto& [name, sql] : triggers) names += (names.empty() ? "'" : ", '") + name + "'";
  const auto present = ManifestConnection::queryRows(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (" + names + ")");
  return !present.empty() && !present[0].empty() &&
         ManifestConnection::integerOf(present[0][0]) == static_cast<int64_t>(triggers.size());
}

Status<ManifestError> remakeCounted(sqlite3* db, const Triggers& triggers,
                                    const std::vector<std::string>& recount) {
  using ManifestConnection::exec;
  for (const auto& [name, sql] : triggers) {
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + name); !done) return done;
    if (auto done = exec(db, sql); !done) return done;
  }
  for (const auto& sql : recount) {
    if (auto done = exec(db, sql); !done) return done;
  }
  return Done{};
}

Status<ManifestError> keepCounted(sqlite3* db, const Triggers& triggers,
                                  const std::vector<std::string>& recount) {
  if (triggersPresent(db, triggers)) return Done{};
  return remakeCounted(db, triggers, recount);
}

}  // namespace qf::ManifestSchema
