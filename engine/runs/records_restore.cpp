/*
 * Brings lost or outdated records back from a snapshot and up to date with the archive. restore()
 * has the snapshot installed, with guard() able to refuse it, then catchUp() sets the damage marks
 * noted in the archive's journal and adds media files the snapshot does not know. noteDamage()
 * writes the journal lines that carryNotedDamage() reads, so their field names must agree.
 * Settings are restored apart from the records, and only into files that hold no choice yet. The
 * functions at the end word the result for the user.
 */
#include "engine/runs/records_restore.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <set>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_check.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest_recovery.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/manifest_snapshots.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/core/state_open.h"
#include "engine/core/utf8.h"
#include "engine/devices/trust_files.h"
#include "engine/protection/records_snapshot.h"

namespace qf::Records {
namespace {

// A trust list as its reader accepts it: an array whose every element is an
// object.
bool isListOfObjects(const json::Value& v) {
  // An empty array passes, so restoreSettings() tests for emptiness by itself.
  if (!v.is_array()) return false;
  for (const auto& element : v) {
    if (!element.is_object()) return false;
  }
  return true;
}

// A settings object that records no choice: nothing but the archive, which
// the engine stores by itself when it settles the default one.
bool onlyArchive(const json::Value& settings) {
  for (const auto& [key, value] : settings.items()) {
    if (key != "archive") return false;
  }
  return true;
}

// "config.json" missing, or an object with no key but "archive". A damaged
// file is never counted as unchosen.
bool unchosenConfig(const std::string& path) {
  if (!fileio::exists(path)) return true;
  auto bytes = fileio::readFile(path);
  // A file that exists but cannot be read counts as chosen, so it is never filled from a snapshot.
  if (!bytes) return false;
  json::Value v = json::parse(*bytes);
  return v.is_object() && onlyArchive(v);
}

// A trust list missing, or an empty array.
bool unchosenList(const std::string& path) {
  if (!fileio::exists(path)) return true;
  auto bytes = fileio::readFile(path);
  if (!bytes) return false;
  json::Value v = json::parse(*bytes);
  return v.is_array() && v.empty();
}

// The text under `key` of a journal line; "" when there is none.
std::string textIn(const json::Value& line, const char* key) {
  // A value of another type also reads as "", so a malformed line is treated like one that lacks
  // the field.
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool soundRecords(const std::string& dbPath) {
  // These cases answer before settle() below gets to touch the file.
  if (!fileio::exists(dbPath) || ManifestSideFiles::stray(dbPath) || ManifestHealth::failedCheck(dbPath))
    return false;
  // The check below reads without writing, and so cannot read past a hot
  // journal: a write of ours that was stopped halfway is rolled back first
  // (when it cannot be, the check cannot read the records either).
  (void)ManifestRecovery::settle(dbPath, StateOpen::lockWait);
  const auto checked = ManifestSnapshots::check(dbPath);
  // Records that pass the check but hold no file do not count as sound, so guard() lets a snapshot
  // replace them without `replace`.
  return checked.ok() && checked.value().files > 0;
}

// Joins the counts above zero into one phrase. With 3 photos, 0 tags, 2 ratings and 1 mark it
// gives "3 photo(s), 2 rating(s) or pick(s) and 1 mark(s)"; with nothing lacking it gives "".
std::string lackingText(const ManifestCompare::Lacking& lacking) {
  std::vector<std::string> parts;
  auto add = [&parts](int64_t n, const char* what) {
    if (n > 0) parts.push_back(std::to_string(n) + " " + what);
  };
  add(lacking.photos, "photo(s)");
  add(lacking.tags, "tag(s)");
  add(lacking.ratings, "rating(s) or pick(s)");
  add(lacking.marks, "mark(s)");
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// Makes the check that is run on the copy ready to be installed: an error refuses it, nullopt lets
// it pass. Besides refusing to replace sound records, it writes the damage marks of the records in
// place into that copy, so that replacing the file does not forget them. The arguments are
// captured by value because the function runs after this call has returned.
Maintenance::Guard guard(const std::string& dbPath, bool replace, const std::string& command) {
  return [dbPath, replace, command](const std::string& ready) -> std::optional<RestoreError> {
    if (!replace && soundRecords(dbPath)) {
      const auto lacking = ManifestCompare::lacking(dbPath, ready);
      // When the two cannot be compared the refusal still stands, only without saying what the
      // snapshot lacks.
      return RestoreError(Maintenance::RebuildError::soundRecords(lacking ? lackingText(*lacking) : "", command));
    }
    if (!fileio::exists(dbPath)) return std::nullopt;
    auto inPlace = Manifest::openReader(dbPath, StateOpen::lockWait);
    // Records that cannot be opened have no marks to give, and must not stop the restore that
    // replaces them.
    if (!inPlace) return std::nullopt;
    const auto damaged = inPlace.value()->damagedCopies();
    if (damaged.empty()) return std::nullopt;
    // Opened for writing only when there are marks to carry; otherwise the ready copy is left
    // alone.
    auto copy = Manifest::open(ready);
    if (!copy) return RestoreError(copy.error());
    for (const auto& mark : damaged) {
      // A mark that cannot be written refuses the copy rather than letting known damage drop out
      // of the records.
      if (auto marked = copy.value()->markCopyDamaged(mark.quickKey, mark.destId, mark.damagedAt, mark.why); !marked)
        return RestoreError(marked.error());
    }
    return std::nullopt;
  };
}

Result<Restored, RestoreError> restore(const std::string& dbPath, const std::string& snapshot,
                                       const std::string& archive, const MediaRules& media, bool replace) {
  auto installed = Maintenance::restoreSnapshot(dbPath, snapshot, guard(dbPath, replace));
  if (!installed) return installed.error();
  // The installed file is the copy that just passed its check: that check
  // speaks for it now, in place of whatever was kept for the file it replaced.
  (void)ManifestCheck::keep(dbPath, now(), std::nullopt);
  // The snapshot is already in place here, so an error from catchUp() does not mean that the old
  // records are back.
  auto restored = catchUp(dbPath, archive, media, installed.value().files);
  // catchUp() leaves keptAs empty, because only the install knows where the replaced records went.
  if (restored) restored.value().keptAs = installed.value().keptAs;
  return restored;
}

// Notes the marks in the archive's own journal, where they outlast the loss of the manifest. The
// path is turned into text because a file name need not be UTF-8.
void noteDamage(const std::string& archive, const std::vector<Manifest::DamagedCopy>& marked) {
  for (const Manifest::DamagedCopy& mark : marked) {
    Journal::append(archive, {{"type", "damaged"},
                              {"quick_key", mark.quickKey},
                              {"dest_id", mark.destId},
                              {"path", utf8::textOf(mark.path)},
                              {"damaged_at", mark.damagedAt},
                              {"why", mark.why}});
  }
}

// Applies the journal's damage notes to copies the manifest knows. The result counts the lines
// applied, not distinct copies.
Result<int64_t, RestoreError> carryNotedDamage(Manifest& manifest, const std::string& archive) {
  int64_t marked = 0;
  for (const json::Value& line : Journal::linesOf(archive, "damaged")) {
    const std::string key = textIn(line, "quick_key");
    const std::string dest = textIn(line, "dest_id");
    const std::string at = textIn(line, "damaged_at");
    // A line needs these three to name a copy and a moment; a missing reason is accepted and
    // passed on as "".
    if (key.empty() || dest.empty() || at.empty()) continue;
    const auto proven = ManifestLookups::copyVerifiedAt(manifest, dest, key);
    if (!proven) continue;
    const auto provenAt = localtime::parseIsoTimestamp(*proven);
    const auto foundAt = localtime::parseIsoTimestamp(at);
    // A verification at or after the finding outdates the note: found at 10:00 and verified at
    // 10:00 or 11:00, it is passed over; verified at 09:00, the copy is marked. When either time
    // cannot be read, the copy is marked as well.
    if (provenAt && foundAt && *provenAt >= *foundAt) continue;
    if (auto done = manifest.markCopyDamaged(key, dest, at, textIn(line, "why")); !done)
      return RestoreError(done.error());
    ++marked;
  }
  return marked;
}

Result<int64_t, RestoreError> carryNotedDamage(const std::string& dbPath, const std::string& archive) {
  auto opened = StateOpen::openAt(dbPath, StateOpen::Use::toWrite);
  if (!opened) return RestoreError(IoError{0, opened.error()});
  return carryNotedDamage(*opened.value(), archive);
}

// Adds each media file below the archive whose path and content are both unknown to the records.
Result<Restored, RestoreError> catchUp(const std::string& dbPath, const std::string& archive,
                                       const MediaRules& media, int64_t snapshotFiles) {
  auto opened = StateOpen::openAt(dbPath, StateOpen::Use::toWrite);
  if (!opened) return RestoreError(IoError{0, opened.error()});
  Manifest& manifest = *opened.value();
  // Comes before the walk, so only copies that the snapshot itself recorded can be marked.
  if (auto carried = carryNotedDamage(manifest, archive); !carried) return carried.error();

  std::set<std::string> known;
  for (const auto& [path, key] : ManifestLookups::copiesAt(manifest, "archive")) {
    // Standardized here and again at the lookup, so that two spellings of one path match.
    known.insert(fileio::standardize(path));
  }
  const auto journal = Maintenance::journalIndex(archive);

  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(archive, media, found);

  int64_t caughtUp = 0;
  for (const auto& file : found) {
    // The tests go from cheap to costly: the path needs no reading, the quick key some, and the
    // full hash reads the whole file, so it is left for files that will be added.
    if (known.count(fileio::standardize(file.path))) continue;
    auto key = QuickKey::compute(file.path, file.size);
    // A file that cannot be read is passed over, here and at the full hash, while a failed
    // statement ends the catch-up.
    if (!key) continue;
    // Content known under another path is not added again. This also covers the second of two
    // equal files in the same walk, as the first is recorded by then.
    if (manifest.knows(key.value())) continue;
    auto sha = QuickKey::fullHash(file.path);
    if (!sha) continue;

    const Manifest::ImportRecord record = Maintenance::archiveFileRecord(
        file, archive, journal, std::move(key).value(), std::move(sha).value());
    if (auto recorded = manifest.recordImport(record); !recorded) {
      return RestoreError(recorded.error());
    }
    ++caughtUp;
  }
  // The total includes the files added: a snapshot of 100 with 3 caught up gives 103 and 3.
  return Restored{snapshotFiles + caughtUp, caughtUp, std::nullopt};
}

bool recordsEmpty(const std::string& dbPath) {
  if (!fileio::exists(dbPath)) return true;
  // A count that cannot be read is taken as 0, so such a file is reported as empty too.
  return ManifestSnapshots::fileCount(dbPath).value_or(0) == 0;
}

// One chosen file among the three is enough for false.
bool settingsUnchosen(const std::string& stateDir) {
  if (!unchosenConfig(fileio::join(stateDir, Config::fileName))) return false;
  for (const char* name : {Trust::cardsFile, Trust::camerasFile}) {
    if (!unchosenList(fileio::join(stateDir, name))) return false;
  }
  return true;
}

// Decides on each file by itself, so a choice in one does not keep the others from being filled.
// Only the names of files really filled are returned.
std::vector<std::string> restoreSettings(const std::string& snapshot, const std::string& stateDir) {
  std::vector<std::string> written;
  // settings() reads only a snapshot that passes its check.
  const auto carried = RecordsBackup::settings(snapshot);

  const std::string configPath = fileio::join(stateDir, Config::fileName);
  if (auto it = carried.find(Config::fileName); it != carried.end() && unchosenConfig(configPath)) {
    json::Value settings = json::parse(it->second);
    if (settings.is_object()) {
      bool filled = false;
      // Under the settings lock: a writer that chose something meanwhile wins.
      auto done = Config::update(stateDir, [&](json::Value& current) {
        if (!onlyArchive(current)) return;
        current = settings;
        filled = true;
      });
      // `filled` is needed beside `done`, because the update may go through with the settings left
      // as they were.
      if (done && filled) written.emplace_back(Config::fileName);
    }
  }
  for (const char* name : {Trust::cardsFile, Trust::camerasFile}) {
    auto it = carried.find(name);
    if (it == carried.end() || !unchosenList(fileio::join(stateDir, name))) continue;
    json::Value list = json::parse(it->second);
    if (!isListOfObjects(list) || list.empty()) continue;
    Trust::saveList(stateDir, name, list);
    // Success is judged by reading the list back, so a list that did not reach the disk intact is
    // not reported as restored.
    if (Trust::readList(stateDir, name) == list) written.emplace_back(name);
  }
  return written;
}

DigitGrouping DigitGrouping::user() {
  DigitGrouping grouping;
  // A locale object of its own, for numbers only, so the locale of the whole process stays
  // unchanged. If it cannot be made, the default grouping is returned.
  locale_t numbers = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numbers == static_cast<locale_t>(0)) return grouping;
  // Both texts are taken before freelocale, since the pointers belong to the locale and end with
  // it.
  if (const char* sep = ::nl_langinfo_l(THOUSEP, numbers)) grouping.separator = sep;
  if (const char* sizes = ::nl_langinfo_l(GROUPING, numbers)) grouping.sizes = sizes;
  ::freelocale(numbers);
  return grouping;
}

// Groups digits from the right by `sizes`, one byte for each group. With "," and sizes 3 then 2,
// 1234567 is split into 567, 34 and 12 and becomes "12,34,567"; with size 3 alone it becomes
// "1,234,567".
std::string DigitGrouping::format(int64_t n) const {
  const bool negative = n < 0;
  // Digits of |n| without overflowing at the lowest value.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  if (separator.empty() || sizes.empty()) return (negative ? "-" : "") + digits;

  // Split from the right into groups of the sizes given.
  std::vector<std::string> groups;
  size_t end = digits.size();
  size_t rule = 0;
  while (end > 0) {
    const unsigned char size = static_cast<unsigned char>(sizes[rule]);
    // CHAR_MAX means no further grouping, and a size of 0 would never shorten the rest. In both
    // cases, or when the group would reach the first digit, what is left becomes the last group.
    if (size == 0 || size == CHAR_MAX || size >= end) {
      groups.push_back(digits.substr(0, end));
      break;
    }
    groups.push_back(digits.substr(end - size, size));
    end -= size;
    // The last size repeats for the remaining digits.
    if (rule + 1 < sizes.size()) ++rule;
  }
  std::string out = negative ? "-" : "";
  // The groups were collected from right to left, so they are joined from the back, with no
  // separator after the final one.
  for (size_t i = groups.size(); i-- > 0;) {
    out += groups[i];
    if (i > 0) out += separator;
  }
  return out;
}

// The caught-up files are already part of the total, hence "of them": 103 and 3 read as 103
// photos, 3 of them found in the library.
std::string restoredLine(const Restored& restored, const DigitGrouping& grouping) {
  std::string line =
      "restored Quietframe's records: " + grouping.format(restored.files) + " photo(s)";
  if (restored.caughtUp >= 1) {
    line += ", " + grouping.format(restored.caughtUp) +
            " of them found in your library and added because the copy was saved before they"
            " were imported";
  }
  if (restored.keptAs) line += "; the records that were in place are kept as " + *restored.keptAs;
  return line;
}

}  // namespace qf::Records
