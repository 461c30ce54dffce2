/*
 * Keeps two JSON rows per card in the manifest, the files a run saw and what the run concluded,
 * and answers later questions about the card from them. withdraw marks a run as begun and store
 * replaces that mark with the list and verdict. On reading, current rebuilds the file list, has
 * ProtectionModel::cardSafety judge it against the copies of the moment, and lays over it the
 * facts only the run could know. forStatus adds a comparison with the files now on a mounted card,
 * while standing walks the stored rows without any card and keeps those for which standingWords
 * finds a reason. The manifest holds all shared state.
 */
#include "engine/protection/card_verdict.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/protection/copy_rule.h"

namespace qf::CardVerdict {
namespace {

// Takes a "listed" entry, [size, modification time in microseconds, differs],
// into `file`; any other entry leaves it without listed facts.
void listedFacts(const json::Value& entry, ProtectionModel::CardFile& file) {
  // All three elements are checked before either field of `file` is written, so a malformed entry
  // never leaves a size without a time or a `differs` without facts.
  if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_integer() ||
      !entry[1].is_number_integer() || !entry[2].is_boolean())
    return;
  file.listed = ProtectionModel::ListedFacts{entry[0].get<int64_t>(), Date(std::chrono::microseconds(entry[1].get<int64_t>()))};
  file.differs = entry[2].get<bool>();
}

// The stored list's document, when it is a JSON object with a "keys" array.
std::optional<json::Value> storedList(const Manifest& manifest, const std::string& key) {
  auto stored = manifest.metaGet(keysPrefix + key);
  if (!stored) return std::nullopt;
  json::Value doc = json::parse(*stored);
  // Text that does not parse arrives as a discarded value, so this test has to come before the
  // lookup of "keys".
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return std::nullopt;
  return doc;
}

// The stored "card_safety_" value as a JSON object; nothing when it is
// missing or is not one.
std::optional<json::Value> storedVerdict(const Manifest& manifest, const std::string& key) {
  auto stored = manifest.metaGet(safetyPrefix + key);
  if (!stored) return std::nullopt;
  json::Value v = json::parse(*stored);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// Declared ahead because store uses it before its definition, which stands in the second unnamed
// namespace of this file.
std::string listText(const std::vector<ProtectionModel::CardFile>& files, int64_t notImported);

// Whether the object `v` holds true under `key`.
bool holdsTrue(const json::Value& v, const char* key) {
  const auto at = v.find(key);
  // A missing key reads the same as false, so callers need no separate test for rows that lack the
  // flag.
  return at != v.end() && *at == true;
}

// A verdict that is not for the card as it is now.
json::Value notChecked(const std::string& reason) {
  // "checked" false is what standingWords looks for to pass `reason` on as it is, instead of
  // building words from counts.
  return {{"safe", false}, {"checked", false}, {"reason", reason}};
}

// Copies "checked_at" from `from` into `to` when `from` holds it.
void keepCheckedAt(const json::Value& from, json::Value& to) {
  if (auto at = from.find("checked_at"); at != from.end()) to["checked_at"] = *at;
}

}  // namespace

// A card without a UUID whose volume is called EOS gets "name:EOS". The prefix is also how
// standing recovers the volume name from a key, so the two must change together.
std::string cardKey(const std::optional<std::string>& uuid, const std::string& volumeName) {
  return uuid ? *uuid : "name:" + volumeName;
}

Status<Manifest::Error> withdraw(Manifest& manifest, const std::string& key, const std::string& startedAt,
                                 const std::string& name) {
  // The row is replaced whole: "checked_at", "emptied" and every other field of the earlier
  // verdict are gone afterwards, so whatever is needed from them must be read before this call.
  // The list under keysPrefix stays.
  json::Value row = {{"unfinished", true}, {"started_at", startedAt}};
  // An empty name is left out rather than stored, because standing takes a stored "card" text over
  // its other sources, even an empty one.
  if (!name.empty()) row["card"] = name;
  return manifest.metaSet(safetyPrefix + key, json::compact(row));
}

// `verdict` is written as given. The "card" name that withdraw stored is overwritten with the rest
// of the row, so it lasts only if the caller has put it into `verdict`.
Status<Manifest::Error> store(Manifest& manifest, const std::string& key,
                              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported,
                              const json::Value& verdict) {
  // Inside a caller's transaction begin() fails, and the writes go in that one.
  const bool own = manifest.begin().ok();
  auto written = manifest.metaSet(keysPrefix + key, listText(files, notImported));
  // Skipped once the list write has failed, so that a new verdict does not land beside the old
  // list.
  if (written) written = manifest.metaSet(safetyPrefix + key, json::compact(verdict));
  if (own) {
    if (written) written = manifest.commit();
    // Reached after a failed write as well as a failed commit, but only for a transaction begun
    // here. Inside a caller's transaction the error is just returned, and undoing the list write
    // is up to the caller.
    if (!written) (void)manifest.rollback();
  }
  return written;
}

namespace {

// Two files of which only the first has facts give "keys" [["k1","A.JPG"],["k2","B.JPG"]] and
// "listed" [[2048,1700000000000000,false],null]. The null holds the place, since readers pair the
// two arrays by index.
std::string listText(const std::vector<ProtectionModel::CardFile>& files, int64_t notImported) {
  json::Value keys = json::Value::array();
  json::Value listed = json::Value::array();
  bool anyListed = false;
  for (const auto& f : files) {
    anyListed = anyListed || f.listed.has_value();
    keys.push_back(json::Value::array({f.key, f.name}));
    if (f.listed)
      listed.push_back(json::Value::array({f.listed->size, f.listed->mtime.time_since_epoch().count(), f.differs}));
    else
      listed.push_back(nullptr);
  }
  json::Value doc = json::Value::object();
  doc["keys"] = std::move(keys);
  doc["not_imported"] = notImported;
  // Without any facts the array would hold nothing but nulls, and readers treat a missing "listed"
  // the same way.
  if (anyListed) doc["listed"] = std::move(listed);
  return json::compact(doc);
}

}  // namespace

// Touches only the list. The verdict row stays as it was, so current will then lay that verdict's
// run facts over the new list.
void remember(Manifest& manifest, const std::string& key,
              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported) {
  (void)manifest.metaSet(keysPrefix + key, listText(files, notImported));
}

// Safety is computed afresh, not read back: the stored verdict supplies only what the list cannot
// show, such as unread files or a failed import. A copy made or lost since the run therefore
// changes the answer without a new run.
std::optional<json::Value> current(const Manifest& manifest, const Config& config,
                                   const World& world, const std::string& key) {
  const auto stored = storedList(manifest, key);
  if (!stored) return std::nullopt;
  const json::Value& doc = *stored;
  const auto keys = doc.find("keys");

  const auto listed = doc.find("listed");
  // Entries are matched by position alone, so arrays of different lengths cannot be paired and the
  // facts are dropped altogether.
  const bool hasListed = listed != doc.end() && listed->is_array() && listed->size() == keys->size();
  std::vector<ProtectionModel::CardFile> files;
  for (size_t i = 0; i < keys->size(); ++i) {
    const json::Value& inner = (*keys)[i];
    if (!inner.is_array()) return std::nullopt;
    for (const auto& text : inner) {
      // A wrong type makes the whole list unreadable, whereas a wrong length below costs only that
      // one entry.
      if (!text.is_string()) return std::nullopt;
    }
    if (inner.size() != 2) continue;
    ProtectionModel::CardFile file{inner[0].get<std::string>(), inner[1].get<std::string>()};
    // Indexed by `i` and not by the size of `files`, because skipped entries would otherwise shift
    // the facts onto the wrong file.
    if (hasListed) listedFacts((*listed)[i], file);
    files.push_back(std::move(file));
  }

  // As the run judges, copies on a drive that is not connected now do not
  // count (the run also stats the copies on the connected drives; this
  // reader leaves that to the next run).
  auto safety =
      ProtectionModel::cardSafety(manifest, files, config, world,
                                  ProtectionModel::awayDrives(config, world.connectedMirrors()));
  auto notImported = doc.find("not_imported");
  if (notImported != doc.end() && notImported->is_number_integer()) {
    safety.notImported = notImported->get<int64_t>();
  }
  // What the run could not read is not in the list: its verdict tells it.
  const auto verdict = storedVerdict(manifest, key);
  if (verdict) {
    const auto unread = verdict->find("unread");
    if (unread != verdict->end() && unread->is_number_integer()) safety.unread = unread->get<int64_t>();
    const auto unlisted = verdict->find("unlisted");
    // The row holds only a count, so the vector is filled with that many default entries to carry
    // it: 3 gives three. A negative number is raised to 0 first, as -1 cast to size_t would ask
    // for an enormous vector.
    if (unlisted != verdict->end() && unlisted->is_number_integer())
      safety.unlisted.resize(static_cast<size_t>(std::max<int64_t>(0, unlisted->get<int64_t>())));
    safety.notRead = holdsTrue(*verdict, "not_read");
    safety.cardGone = holdsTrue(*verdict, "card_gone");
    safety.importFailed = holdsTrue(*verdict, "import_failed");
    const auto keptByClear = verdict->find("kept_by_clear");
    if (keptByClear != verdict->end() && keptByClear->is_number_integer())
      safety.keptByClear = keptByClear->get<int64_t>();
    const auto passedOver = verdict->find("passed_over");
    if (passedOver != verdict->end() && passedOver->is_array()) {
      for (const auto& p : *passedOver) {
        // Both fields are checked for type before they are read, and a bad entry is passed over
        // without losing the others.
        if (!p.is_object() || !p.contains("folder") || !p["folder"].is_string() || !p.contains("files") ||
            !p["files"].is_number_integer())
          continue;
        safety.passedOver.push_back({p["folder"].get<std::string>(), p["files"].get<int64_t>(), holdsTrue(p, "trash")});
      }
    }
    // An empty text counts as no reason, so the field is then left unset.
    const auto notReadAgain = verdict->find("not_read_again");
    if (notReadAgain != verdict->end() && notReadAgain->is_string() && !notReadAgain->get<std::string>().empty())
      safety.notReadAgain = notReadAgain->get<std::string>();
    // What the read again and the delete after the verdict learned holds
    // until a run judges the card again.
    const auto unreadAgain = verdict->find("unread_again");
    if (unreadAgain != verdict->end() && unreadAgain->is_number_integer())
      safety.unreadAgain = unreadAgain->get<int64_t>();
    const auto withdrawn = verdict->find("withdrawn");
    if (withdrawn != verdict->end() && withdrawn->is_string()) safety.withdrawn = withdrawn->get<std::string>();
    const auto deleted = verdict->find("deleted");
    if (deleted != verdict->end() && deleted->is_number_integer()) safety.deleted = deleted->get<int64_t>();
    safety.emptied = holdsTrue(*verdict, "emptied");
  }
  // Comes after the fields above are filled, so that the JSON takes them into account.
  json::Value out = safety.json();

  // This is the time of the run's own check, not of this recomputation.
  if (verdict) keepCheckedAt(*verdict, out);
  return out;
}

// False as soon as withdraw has replaced the row, since the unfinished mark carries no "emptied".
bool emptied(const Manifest& manifest, const std::string& key) {
  const auto verdict = storedVerdict(manifest, key);
  return verdict && holdsTrue(*verdict, "emptied");
}

bool judgedSince(const Manifest& manifest, const std::string& key, Date since) {
  const auto verdict = storedVerdict(manifest, key);
  if (!verdict) return false;
  const auto at = verdict->find("checked_at");
  // An unfinished run's row has "started_at" but no "checked_at", so it ends here as not judged.
  if (at == verdict->end() || !at->is_string()) return false;
  const auto checked = localtime::parseIsoTimestamp(at->get<std::string>());
  // `since` is cut to whole seconds to match the stamp: with `since` at 12:00:05.7, a verdict
  // stamped 12:00:05 still counts, though the stamp alone would look earlier.
  return checked && *checked >= std::chrono::floor<std::chrono::seconds>(since);
}

// Each found file uses up one remembered entry, and those that find none are counted. Remembered
// files no longer on the card are not counted, so removing photos does not raise the result.
std::optional<int64_t> unjudged(const Manifest& manifest, const std::string& key,
                                const std::vector<MediaScanner::Found>& onCard) {
  const auto doc = storedList(manifest, key);
  if (!doc) return std::nullopt;
  const json::Value& keys = (*doc)["keys"];
  const auto listed = doc->find("listed");
  const bool hasListed = listed != doc->end() && listed->is_array() && listed->size() == keys.size();
  // Remembered files by name, with their size and time, and how many without
  // facts. A card that keeps local times (FAT, exFAT) reads them shifted once
  // it is mounted in another zone or season, by whole quarter hours
  // (sameCardTime): the same files then still match, files of other times do
  // not.
  std::map<std::string, std::vector<std::optional<ProtectionModel::ListedFacts>>> withFacts;
  std::map<std::string, int64_t> withoutFacts;
  for (size_t i = 0; i < keys.size(); ++i) {
    const json::Value& inner = keys[i];
    // An entry passed over here holds nothing, so its file on the card counts as unheld, which
    // errs towards a card that is not called safe.
    if (!inner.is_array() || inner.size() != 2 || !inner[1].is_string()) continue;
    const std::string name = inner[1].get<std::string>();
    ProtectionModel::CardFile file;
    if (hasListed) listedFacts((*listed)[i], file);
    if (file.listed)
      withFacts[name].push_back(file.listed);
    else
      ++withoutFacts[name];
  }
  // Takes the first remembered file of `name` with the found file's size
  // and a time `matches` accepts.
  auto take = [&withFacts](const std::string& name, const MediaScanner::Found& f, auto matches) {
    auto byName = withFacts.find(name);
    if (byName == withFacts.end()) return false;
    for (auto& facts : byName->second) {
      if (facts && facts->size == f.size && matches(facts->mtime, f.mtime)) {
        // Spends the entry without removing it from the vector. A second file with the same name,
        // size and time then needs an entry of its own.
        facts.reset();
        return true;
      }
    }
    return false;
  };
  int64_t unheld = 0;
  for (const MediaScanner::Found& f : onCard) {
    // Only the last path component is compared, because the list stores names without folders.
    const std::string name = fileio::lastComponent(f.path);
    // The exact time is tried first, so that among files sharing a name and size one takes its own
    // entry before a merely shifted one.
    if (take(name, f, [](Date a, Date b) { return a == b; }) || take(name, f, sameCardTime)) continue;
    auto bare = withoutFacts.find(name);
    if (bare != withoutFacts.end() && bare->second >= 1) {
      // With one remembered A.JPG without facts and two found in different folders, the first
      // brings the number to 0 and the second is counted as unheld.
      --bare->second;
      continue;
    }
    ++unheld;
  }
  return unheld;
}

bool sameCardTime(Date judged, Date now) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto shift = now - judged;
  // From 10:00 to 12:00 the shift is two hours, which leaves no remainder and matches; from 10:00
  // to 10:07 seven minutes remain and it does not. Earlier times work too, since a negative shift
  // on a quarter hour also leaves zero.
  return shift % minutes(15) == shift.zero() && shift <= hours(26) && shift >= -hours(26);
}

// An unsafe verdict loses its counts and reasons here as well; apart from "checked_at" nothing of
// it is passed on.
json::Value withheld(const json::Value& verdict, const std::string& reason) {
  if (verdict.is_null()) return verdict;
  json::Value out = notChecked(reason);
  if (verdict.is_object()) keepCheckedAt(verdict, out);
  return out;
}

json::Value forStatus(const Manifest& manifest, const Config& config, const World& world,
                      const std::string& key, const std::string& root) {
  const auto stored = storedVerdict(manifest, key);
  // Tested before current, because an earlier run's list survives withdraw and could otherwise
  // still be judged safe.
  if (stored && holdsTrue(*stored, "unfinished")) {
    json::Value out = notChecked(unfinishedReason);
    if (auto at = stored->find("started_at"); at != stored->end()) out["since"] = *at;
    return out;
  }
  auto verdict = current(manifest, config, world, key);
  if (!verdict) {
    if (!stored) return nullptr;
    // A stored verdict that is not safe can be shown without its list, as nothing rests on which
    // files it covered.
    if (!holdsTrue(*stored, "safe")) return *stored;
    json::Value out = notChecked("the list of files it judged cannot be read");
    keepCheckedAt(*stored, out);
    return out;
  }
  // The card is scanned only when the answer would be safe; new files could not make another
  // verdict any better.
  if ((*verdict)["safe"] != true) return *verdict;
  const int64_t added = unjudged(manifest, key, MediaScanner::scan(root, config.media())).value_or(0);
  if (added == 0) return *verdict;
  // With 3 files the list does not hold, the reason reads "3 new file(s) since it was checked",
  // and the counts of the earlier verdict are left out.
  json::Value out = notChecked(std::to_string(added) + " new file(s) since it was checked");
  out["new_files"] = added;
  keepCheckedAt(*verdict, out);
  return out;
}

namespace {

// Zero and negative numbers give nothing, so no sentence ever starts with "0 photos".
std::optional<int64_t> countOf(const json::Value& v, const char* key) {
  const auto at = v.find(key);
  if (at == v.end() || !at->is_number_integer() || at->get<int64_t>() < 1) return std::nullopt;
  return at->get<int64_t>();
}

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Reasons that cover the whole card return at once, and the rest are gathered and joined: "unread"
// 2 with "kept_by_clear" 1 gives "2 photos could not be read, its last clear kept 1 file". The
// order of the tests decides which reason is told.
std::optional<std::string> standingWords(const json::Value& safety) {
  if (!safety.is_object() || holdsTrue(safety, "safe")) return std::nullopt;
  if (safety.contains("checked") && safety["checked"] == false) {
    const auto reason = safety.find("reason");
    return reason != safety.end() && reason->is_string() ? reason->get<std::string>() : unfinishedReason;
  }
  if (const auto w = safety.find("withdrawn"); w != safety.end() && w->is_string() && !w->get<std::string>().empty())
    return "its verdict is withdrawn: " + w->get<std::string>();
  if (holdsTrue(safety, "import_failed")) return std::string("its import failed: its photos may not all have been imported");
  if (holdsTrue(safety, "not_read"))
    return std::string(holdsTrue(safety, "card_gone") ? "it went away before it was read"
                                                      : "it could not be read") +
           ": its photos were not imported";
  std::vector<std::string> parts;
  if (const auto n = countOf(safety, "unread")) parts.push_back(counted(*n, "photo", "photos") + " could not be read");
  if (const auto n = countOf(safety, "unlisted"))
    parts.push_back(counted(*n, "folder", "folders") + " could not be listed");
  if (const auto n = countOf(safety, "unread_again"))
    parts.push_back(counted(*n, "photo", "photos") + " could not be read again (they were imported, nothing was deleted)");
  // Only the first file is named and the others are counted: three entries end in "(and 2 other
  // files)".
  if (const auto f = safety.find("not_as_imported"); f != safety.end() && f->is_array() && !f->empty()) {
    const auto& first = (*f)[0];
    if (first.is_object() && first.contains("name") && first["name"].is_string() && first.contains("why") &&
        first["why"].is_string())
      parts.push_back(first["name"].get<std::string>() + ": " + first["why"].get<std::string>() +
                      (f->size() > 1 ? " (and " + counted(static_cast<int64_t>(f->size()) - 1, "other file", "other files") + ")" : ""));
  }
  if (const auto n = countOf(safety, "kept_by_clear"))
    parts.push_back("its last clear kept " + counted(*n, "file", "files"));
  if (const auto t = safety.find("not_read_again"); t != safety.end() && t->is_string() && !t->get<std::string>().empty())
    parts.push_back("it could not be read again from the card itself, so nothing was deleted");
  // Told only when nothing more exact was found; together with "not_read" the loss of the card has
  // already been put into words above.
  if (parts.empty() && holdsTrue(safety, "card_gone")) parts.push_back("it went away before it was judged");
  // Missing copies come last and only alone, so they never hide behind or dilute a problem with
  // reading the card.
  if (parts.empty()) {
    if (const auto n = countOf(safety, "unprotected"))
      parts.push_back(counted(*n, "photo does", "photos do") + " not yet have the copies your policy asks");
  }
  // An unsafe verdict without words is possible, and standing then leaves the card out.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Works from the stored rows alone, so cards that are not connected are covered too. Files added
// to a card since its run go unnoticed here.
std::vector<Standing> standing(const Manifest& manifest, const Config& config, const World& world,
                               const std::set<std::string>& leaveOut,
                               const std::function<std::optional<std::string>(const std::string&)>& nameOf) {
  std::vector<Standing> out;
  for (const auto& [row, value] : manifest.metaWithPrefix(safetyPrefix)) {
    const std::string key = row.substr(std::string(safetyPrefix).size());
    if (leaveOut.count(key)) continue;
    const json::Value stored = json::parse(value);
    if (stored.is_discarded() || !stored.is_object()) continue;
    std::optional<std::string> name;
    if (const auto kept = stored.find("card"); kept != stored.end() && kept->is_string()) name = kept->get<std::string>();
    // rfind with position 0 tests only the start of the key, and 5 is the length of "name:", so
    // "name:EOS" gives "EOS".
    if (!name && key.rfind("name:", 0) == 0) name = key.substr(5);
    if (!name && nameOf) name = nameOf(key);
    // A stored "card" that is empty also ends here, since the later sources are asked only when no
    // name was set at all.
    if (!name || name->empty()) continue;
    json::Value safety;
    if (holdsTrue(stored, "unfinished")) {
      safety = notChecked(unfinishedReason);
      if (auto at = stored.find("started_at"); at != stored.end()) safety["since"] = *at;
    } else {
      const auto now = current(manifest, config, world, key);
      if (!now) continue;
      safety = *now;
    }
    // Drops safe cards as well as those whose verdict gives no reason worth telling.
    if (!standingWords(safety)) continue;
    out.push_back({key, *name, std::move(safety)});
  }
  return out;
}

}  // namespace qf::CardVerdict
