/*
 * Judges a card's files one by one against the manifest and gathers the outcome in a CardSafety.
 * Each file meets its gates in a fixed order: trash marks, whether the copies hold this very file,
 * then the count of copies under the rule; a file stopped at one gate skips the rest. safe() and
 * json() work from the fields anew on each call, so what the caller fills in after cardSafety
 * returns still changes both.
 */
#include "engine/protection/card_safety.h"

#include <algorithm>

#include "engine/core/manifest_lookups.h"
#include "engine/library/library_marks.h"
#include "engine/protection/shortfall.h"
#include "engine/protection/source_state.h"

namespace qf::ProtectionModel {

namespace {

// Keeps one entry per destination, its keys in the order the files came; a key added twice stands
// twice.
void addLack(std::vector<Lack>& lacks, const std::string& id, const std::string& key) {
  for (Lack& l : lacks) {
    if (l.destId == id) {
      l.keys.push_back(key);
      return;
    }
  }
  lacks.push_back({id, {key}});
}

void sortLacks(std::vector<Lack>& lacks, const Config& config) {
  std::stable_sort(lacks.begin(), lacks.end(), [&](const Lack& a, const Lack& b) {
    return destinationRank(config, a.destId) < destinationRank(config, b.destId);
  });
}

// Why the file is not the one its copies hold; nothing when it may be.
std::optional<std::string> notAsImported(const Manifest& manifest, const CardFile& file) {
  // Asked before the listed facts, so a file known to differ is refused even when there are no
  // facts to compare.
  if (file.differs) return file.differsWhy.empty() ? differsReason : file.differsWhy;
  // Found so by a read of an earlier run: its true bytes are in no copy yet.
  if (manifest.sourceDiffers(file.key)) return readAgainReason;
  if (!file.listed) return std::nullopt;
  const auto state = sourceState(manifest, file.key, file.listed->size, file.listed->mtime);
  if (state == SourceState::changed) return changedReason;
  return std::nullopt;
}

}  // namespace

bool CardSafety::safe() const {
  // Without the test on `files` an empty card would pass, since every other term holds for a
  // default CardSafety.
  return files > 0 && unprotected.empty() && notImported == 0 && unread == 0 && unlisted.empty() && !notRead &&
         !cardGone && !importFailed && notReadAgain.empty() && keptByClear == 0 && unreadAgain == 0 && withdrawn.empty();
}

json::Value CardSafety::json() const {
  json::Value out = json::Value::object();
  out["safe"] = safe();
  out["files"] = files;
  out["unprotected"] = static_cast<int64_t>(unprotected.size());
  out["not_imported"] = notImported;
  // Tested for presence, not for zero: 0 copies must be reported, while no value means nothing was
  // examined.
  if (fewestCopies) out["copies"] = *fewestCopies;
  if (unread >= 1) out["unread"] = unread;
  if (!unlisted.empty()) out["unlisted"] = static_cast<int64_t>(unlisted.size());
  if (notRead) out["not_read"] = true;
  if (cardGone) out["card_gone"] = true;
  if (importFailed) out["import_failed"] = true;
  if (!notReadAgain.empty()) out["not_read_again"] = notReadAgain;
  if (keptByClear >= 1) out["kept_by_clear"] = keptByClear;
  if (!passedOver.empty()) {
    json::Value folders = json::Value::array();
    for (const auto& p : passedOver) folders.push_back({{"folder", p.folder}, {"files", p.files}, {"trash", p.trash}});
    out["passed_over"] = std::move(folders);
  }
  if (unreadAgain >= 1) out["unread_again"] = unreadAgain;
  if (!withdrawn.empty()) out["withdrawn"] = withdrawn;
  if (deleted >= 1) out["deleted"] = deleted;
  if (emptied) out["emptied"] = true;
  if (!notAsImported.empty()) {
    // Hides the member `files` within this block; the count was already written above.
    json::Value files = json::Value::array();
    for (const auto& [name, why] : notAsImported) files.push_back({{"name", name}, {"why", why}});
    out["not_as_imported"] = std::move(files);
  }
  return out;
}

CardSafety cardSafety(const Manifest& manifest, const std::vector<CardFile>& files, const Rule& rule,
                      const std::vector<std::string>& away) {
  CardSafety result;
  result.files = static_cast<int64_t>(files.size());

  for (const auto& file : files) {
    const auto marks = LibraryMarks::state(manifest, file.key);
    // Leaves before fewestCopies is touched, so a trashed photo without copies cannot pull the
    // minimum to 0.
    if (marks == LibraryMarks::State::deleted || marks == LibraryMarks::State::removed) continue;

    if (const auto why = notAsImported(manifest, file)) {
      result.unprotected.push_back(file.name);
      result.notAsImported.emplace_back(file.name, *why);
      // No minimum is needed here: nothing is lower than 0, and the min at the end of the loop
      // keeps it.
      result.fewestCopies = 0;
      continue;
    }

    const Need need = rule.needOf(manifest, file.key, file.name);
    const Requirement& req = need.requirement;
    const auto held = manifest.verifiedDestinations(file.key);
    for (const std::string& id : held) {
      // Noted before the need is checked, so the copies of a file that still falls short are in
      // here too.
      if (rule.counts(id, req, away)) result.leanedOn.insert(id);
    }
    const int64_t have = rule.have(held, req, away);
    if (have < req.need) {
      result.unprotected.push_back(file.name);
      for (const std::string& id : rule.eligibleIds(file.name, need)) {
        // A copy on an away drive is treated as missing, so that drive is listed although the
        // manifest has its row.
        const bool counted = std::find(held.begin(), held.end(), id) != held.end() &&
                             std::find(away.begin(), away.end(), id) == away.end();
        if (!counted) addLack(result.lacking, id, file.key);
      }
    }

    // Changed on a copy, so that counting the archive for the report leaves the need judged above
    // as it was.
    Requirement everywhere = req;
    everywhere.archiveCounts = true;
    const int64_t copies = rule.have(held, everywhere, away);
    result.fewestCopies = result.fewestCopies ? std::min(*result.fewestCopies, copies) : copies;
  }
  sortLacks(result.lacking, rule.config());
  return result;
}

CardSafety cardSafety(const Manifest& manifest, const std::vector<CardFile>& files,
                      const Config& config, const World& world,
                      const std::vector<std::string>& away) {
  // The temporary Rule lives until the inner call has returned, and the result does not refer to
  // it.
  return cardSafety(manifest, files, Rule(manifest, config, world), away);
}

}  // namespace qf::ProtectionModel
