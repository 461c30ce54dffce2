/*
 * Keeps the backup state of each destination in one JSON file and combines it with what lies on
 * the drives into a status object. Reading accepts a whole ledger or nothing, so a single bad
 * entry makes the file count as damaged. Changes pass through updateLedger, which reads the file,
 * sets a damaged one aside, applies the change in memory and replaces the file. The status path
 * reads in the same way but writes nothing and only reports the damage.
 */
#include "engine/protection/records_ledger.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/core/file_io.h"
#include "engine/core/json_file.h"
#include "engine/core/manifest_lookups.h"
#include "engine/protection/records_layout.h"

namespace qf::RecordsBackup {
namespace {

// ---- Strict reading of one key ----
// Each reader leaves `out` absent for a missing or null key and fails (false)
// for a key of another type.

bool readText(const json::Value& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInteger(const json::Value& obj, const char* key, std::optional<int64_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // Unsigned values need their own range check: 18446744073709551615 exceeds the int64_t maximum
  // and would turn into -1 if it were simply cast.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  // A fraction such as 1.5 fails here instead of being cut down to 1.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool readTextList(const json::Value& obj, const char* key,
                  std::optional<std::vector<std::string>>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  // The items are gathered in a local list, so a wrong item halfway through leaves `out`
  // untouched.
  std::vector<std::string> list;
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

// "kind" is the one key that must be there: a null is refused for it but means absent for the
// others. Keys not named here are skipped, so they vanish from the file at the next update.
std::optional<Ledger::Entry> entryFromJson(const json::Value& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto kind = obj.find("kind");
  if (kind == obj.end() || !kind->is_string()) return std::nullopt;
  Ledger::Entry e;
  e.kind = kind->get<std::string>();
  bool ok = readText(obj, "saved_at", e.savedAt) && readInteger(obj, "files", e.files) &&
            readText(obj, "last_import", e.lastImport) && readText(obj, "sha256", e.sha256) &&
            readTextList(obj, "history", e.history) && readText(obj, "error", e.error) &&
            readText(obj, "error_at", e.errorAt) &&
            readInteger(obj, "dropped_from", e.droppedFrom);
  if (!ok) return std::nullopt;
  return e;
}

json::Value entryJson(const Ledger::Entry& e) {
  json::Value obj = json::Value::object();
  obj["kind"] = e.kind;
  // The tests ask whether a value is present, not whether it is nonzero, so a count of 0 is
  // written. Leaving out absent fields lets an entry read back equal to the one written.
  if (e.savedAt) obj["saved_at"] = *e.savedAt;
  if (e.files) obj["files"] = *e.files;
  if (e.lastImport) obj["last_import"] = *e.lastImport;
  if (e.sha256) obj["sha256"] = *e.sha256;
  if (e.history) obj["history"] = *e.history;
  if (e.error) obj["error"] = *e.error;
  if (e.errorAt) obj["error_at"] = *e.errorAt;
  if (e.droppedFrom) obj["dropped_from"] = *e.droppedFrom;
  return obj;
}

// What is at the ledger's path.
struct LedgerFile {
  std::optional<Ledger> ledger;            // its ledger, when it reads as one
  std::optional<JsonFile::Damage> damage;  // why a file that is there does not
};

// Has three results: a ledger, a damage, or neither when there is no file. Valid JSON that breaks
// the ledger rules counts as damage just like a failed read.
LedgerFile readLedgerFile(const std::string& path) {
  auto read = JsonFile::read(path);
  if (!read.ok()) return {std::nullopt, read.error()};
  if (!read.value()) return {};
  auto ledger = Ledger::fromJson(*read.value());
  if (!ledger) return {std::nullopt, JsonFile::Damage{"not a records ledger"}};
  return {std::move(ledger), std::nullopt};
}

// Moves a ledger that cannot be read out of the way so the next write does
// not destroy what it held; says why and where it went.
void setAside(const std::string& path, const JsonFile::Damage& damage) {
  std::string stamp = localtime::isoTimestamp(now());
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::string aside = path + ".damaged-" + stamp;
  std::string line = "WARNING: the records ledger " + JsonFile::damagedLine(path, damage);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    line += "; it was kept as " + aside + " and a new one started\n";
  } else {
    line += " and could not be moved aside: " + lastIoError("rename").describe() + "\n";
  }
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void Ledger::record(const std::string& destId, std::string_view kind, const Outcome& outcome,
                    const Prepared& prepared, Date passDate,
                    std::optional<int64_t> previousFiles,
                    const std::optional<std::vector<std::string>>& history) {
  // A destination seen for the first time gets an empty entry here, so even an unchanged or failed
  // outcome leaves an entry with its kind.
  Entry& e = copies[destId];
  e.kind = std::string(kind);
  std::string t = localtime::isoTimestamp(passDate);

  // Shared by both written outcomes. An absent last import overwrites the old one, because the
  // fields must describe the new copy, while an absent history means keep the old list.
  auto wrote = [&] {
    e.savedAt = t;
    e.files = prepared.files;
    e.lastImport = prepared.lastImport;
    e.sha256 = prepared.sha256;
    if (history) e.history = *history;
    e.error.reset();
    e.errorAt.reset();
  };

  switch (outcome.kind) {
    case Outcome::Kind::written:
      wrote();
      // The mark goes once the count is back to at least half of it: with a mark of 100, 49 files
      // keep it (98 < 100) and 50 clear it.
      if (e.droppedFrom && 2 * prepared.files >= *e.droppedFrom) e.droppedFrom.reset();
      break;
    case Outcome::Kind::writtenKeepingPrevious:
      wrote();
      // Taking the larger number keeps the mark at the highest count through repeated drops: 100
      // to 40 marks 100, and then 40 to 10 still leaves 100, not 40.
      e.droppedFrom = std::max(previousFiles.value_or(0), e.droppedFrom.value_or(0));
      break;
    // An error from an earlier attempt also stays in this case.
    case Outcome::Kind::unchanged:
      break;
    case Outcome::Kind::refused:
      e.error = refusedError;
      e.errorAt = t;
      break;
    case Outcome::Kind::failed:
      e.error = outcome.text;
      e.errorAt = t;
      break;
  }
}

void Ledger::acceptCurrent() {
  for (auto& [id, e] : copies) e.droppedFrom.reset();
}

json::Value Ledger::json() const {
  // Starting from an explicit object makes an empty ledger write "copies" as {}, which fromJson
  // requires.
  json::Value entries = json::Value::object();
  for (const auto& [id, e] : copies) entries[id] = entryJson(e);
  json::Value obj = json::Value::object();
  obj["copies"] = std::move(entries);
  if (problem) obj["problem"] = *problem;
  return obj;
}

std::optional<Ledger> Ledger::fromJson(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto copies = value.find("copies");
  if (copies == value.end() || !copies->is_object()) return std::nullopt;
  Ledger ledger;
  for (auto it = copies->begin(); it != copies->end(); ++it) {
    auto e = entryFromJson(it.value());
    // One bad entry rejects the whole ledger. If it were skipped instead, the next update would
    // write the file without it and its content would be lost.
    if (!e) return std::nullopt;
    ledger.copies.emplace(it.key(), std::move(*e));
  }
  if (!readText(value, "problem", ledger.problem)) return std::nullopt;
  return ledger;
}

std::string ledgerPath(const std::string& stateDir) {
  return fileio::join(stateDir, ledgerFileName);
}

Ledger loadLedger(const std::string& stateDir) {
  // The damage is dropped here, so a caller cannot tell a damaged ledger from a missing one;
  // updateLedger and status call readLedgerFile themselves because they need to.
  return readLedgerFile(ledgerPath(stateDir)).ledger.value_or(Ledger{});
}

void updateLedger(const std::string& stateDir, const std::function<void(Ledger&)>& change) {
  std::string path = ledgerPath(stateDir);
  LedgerFile file = readLedgerFile(path);
  // This has to come before the write below, which replaces the file at the same path.
  if (file.damage) setAside(path, *file.damage);
  Ledger ledger = file.ledger.value_or(Ledger{});
  // The file is rewritten afterwards even if `change` altered nothing.
  change(ledger);
  (void)fileio::replaceFile(path, json::pretty(ledger.json()), /*durable=*/true, 0600);
}

void setProblem(const std::string& stateDir, const std::string& description) {
  updateLedger(stateDir, [&](Ledger& l) { l.problem = description; });
}

void acceptCurrent(const std::string& stateDir) {
  updateLedger(stateDir, [](Ledger& l) { l.acceptCurrent(); });
}

json::Value status(const Manifest& manifest, const Config& config) {
  const std::string path = ledgerPath(config.stateDir.value_or(fileio::parentPath(manifest.path())));
  const LedgerFile file = readLedgerFile(path);
  Ledger ledger = file.ledger.value_or(Ledger{});
  // A damaged file yields an empty ledger, so this text never hides a stored problem.
  if (file.damage) {
    ledger.problem = "the records ledger " + JsonFile::damagedLine(path, *file.damage) +
                     " — the next records backup keeps it aside and starts a new one";
  }

  std::vector<json::Value> objects;
  std::optional<std::string> newestImport;

  auto add = [&](const std::string& id, const char* kind, const Ledger::Entry* e) {
    json::Value obj = json::Value::object();
    obj["dest"] = id;
    obj["kind"] = kind;
    if (e && e->savedAt) {
      obj["saved_at"] = *e->savedAt;
      obj["files"] = e->files.value_or(0);
      // Import times are compared as text, and only entries with a good copy take part.
      if (e->lastImport && (!newestImport || *e->lastImport > *newestImport))
        newestImport = e->lastImport;
    }
    if (e && e->error) obj["error"] = *e->error;
    if (e && e->droppedFrom) obj["dropped_from"] = *e->droppedFrom;
    objects.push_back(std::move(obj));
  };

  // The configuration drives the listing, so ledger entries of destinations no longer configured
  // are neither shown nor counted in `newestImport`.
  for (const MirrorSpec& mirror : config.mirrors) {
    auto found = ledger.copies.find(mirror.id);
    const Ledger::Entry* entry = found == ledger.copies.end() ? nullptr : &found->second;
    if (!entry || !entry->savedAt) {
      // The drive is opened only when the ledger knows no good copy for it. If nothing readable is
      // there, the entry itself, or none, is added below.
      if (auto copy = Records::inspect(latestFile(mirror.root), mirror.id)) {
        Ledger::Entry onDrive;
        onDrive.kind = "drive";
        onDrive.savedAt = localtime::isoTimestamp(copy->savedAt);
        onDrive.files = copy->files;
        onDrive.lastImport = copy->lastImport;
        // Only the error needs carrying over: record sets dropped_from together with saved_at,
        // which this entry lacks.
        if (entry) onDrive.error = entry->error;
        add(mirror.id, "drive", &onDrive);
        continue;
      }
    }
    add(mirror.id, "drive", entry);
  }
  for (const RemoteSpec& remote : config.remotes) {
    auto found = ledger.copies.find(remote.id);
    // Remotes are described from the ledger alone; nothing is fetched from them here.
    add(remote.id, "s3", found == ledger.copies.end() ? nullptr : &found->second);
  }

  auto savedAt = [](const json::Value& obj) {
    auto it = obj.find("saved_at");
    // An empty text is less than every stamp, so objects without a saved time end up last in the
    // descending order.
    return it == obj.end() ? std::string() : it->get<std::string>();
  };
  // The stable sort keeps configuration order among equal times, with drives before remotes.
  std::stable_sort(objects.begin(), objects.end(),
                   [&](const json::Value& a, const json::Value& b) { return savedAt(a) > savedAt(b); });

  json::Value result = json::Value::object();
  result["copies"] = objects;
  // With no known import time there is nothing to count from, so the key is left out rather than
  // set to 0.
  if (newestImport) {
    result["since"] = ManifestLookups::importedAfter(manifest, *newestImport);
  }
  if (ledger.problem) result["problem"] = *ledger.problem;
  return result;
}

}  // namespace qf::RecordsBackup
