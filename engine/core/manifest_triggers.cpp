// Counts kept by triggers: whether their triggers are all there, and making
// them again with the counts they keep.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {

// `END` is appended straight after `body`, so `body` has to close its last statement with ";" and
// bring its own final newline. `name` goes into the SQL unquoted, here and in remakeCounted's
// DROP.
Triggers::value_type afterTrigger(const std::string& name, const std::string& event,
                                  const std::string& body) {
  // Written as SQLite stores it, so that the stored text compares equal.
  return {name, "CREATE TRIGGER " + name + " AFTER " + event + " BEGIN\n" + body + "END"};
}

// Matches the whole SQL text, not just the name: a trigger of the right name with a different body
// counts as absent. An empty list is present.
bool triggersPresent(sqlite3* db, const Triggers& triggers) {
  std::map<std::string, std::string> stored;
  for (const auto& row : ManifestConnection::queryRows(
           db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")) {
    if (row.size() == 2 && row[0] && row[1]) stored[*row[0]] = *row[1];
  }
  return std::all_of(triggers.begin(), triggers.end(), [&stored](const auto& trigger) {
    const auto found = stored.find(trigger.first);
    return found != stored.end() && found->second == trigger.second;
  });
}

// Looser than triggersPresent: a trigger whose body differs still passes, as only its name is
// looked up.
bool triggersNamed(sqlite3* db, const Triggers& triggers) {
  std::set<std::string> stored;
  for (const auto& row :
       ManifestConnection::queryRows(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
    if (row.size() == 1 && row[0]) stored.insert(*row[0]);
  }
  return std::all_of(triggers.begin(), triggers.end(),
                     [&stored](const auto& trigger) { return stored.count(trigger.first) > 0; });
}

// Stops at the first failing statement and returns its error. It opens no transaction itself, so
// what ran before stays unless the caller has one open.
Status<ManifestError> remakeCounted(sqlite3* db, const Triggers& triggers,
                                    const std::vector<std::string>& recount) {
  using ManifestConnection::exec;
  for (const auto& [name, sql] : triggers) {
    // CREATE TRIGGER fails on a name already taken, so an outdated trigger has to go first; IF
    // EXISTS lets a missing one through.
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + name); !done) return done;
    if (auto done = exec(db, sql); !done) return done;
  }
  for (const auto& sql : recount) {
    if (auto done = exec(db, sql); !done) return done;
  }
  return Done{};
}

// One missing or differing trigger is enough to remake them all and recount; when all match,
// nothing is written.
Status<ManifestError> keepCounted(sqlite3* db, const Triggers& triggers,
                                  const std::vector<std::string>& recount) {
  if (triggersPresent(db, triggers)) return Done{};
  return remakeCounted(db, triggers, recount);
}

}  // namespace qf::ManifestSchema
