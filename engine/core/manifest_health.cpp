#include "engine/core/manifest_health.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_check.h"
#include "engine/core/manifest_damage.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/pragma_check.h"
#include "engine/core/test_points.h"

namespace qf::ManifestHealth {
namespace {

// One line of the check's first complaint.
std::string oneLine(std::string text) {
  const std::string heading = "*** in database main ***";
  if (text.rfind(heading, 0) == 0) text.erase(0, heading.size());
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// How the check's sentences go on after the fault: what was done, and what
// to do.
struct Sequel {
  std::string damaged;     // followed by the remedy of a damaged file
  std::string notChecked;  // the whole end of the sentence
};
// Before anything was judged or deleted.
const Sequel unjudged = {" \xE2\x80\x94 nothing was judged or deleted; ",
                         " \xE2\x80\x94 nothing was judged or deleted; try again once no other import or "
                         "sync is running"};
// After a run's verdicts and deletes, whose own reads met no damage: what
// was checked before them, and when (`before`, the record kept then).
Sequel judgedBefore(const std::optional<ManifestCheck::Record>& before) {
  std::string checked =
      " \xE2\x80\x94 this run's verdicts and deletes were read before this check and met no damage";
  if (before && !before->problem) {
    checked += "; the records were last found sound by SQLite's " + std::string(before->whole ? "whole" : "quick") +
               " check at " + localtime::isoTimestamp(before->checkedAt);
  } else {
    checked += "; the records had not been found sound by a check before them";
  }
  return {checked + ", but nothing more is judged or deleted; ", checked + "; the next run checks them again"};
}

std::string damagedSaying(const std::string& path, const std::string& problem, const Sequel& sequel) {
  return "the manifest " + path + " is damaged (" + oneLine(problem) + ")" + sequel.damaged +
         "restore the records from a backup (records restore --from DRIVE)";
}

std::string notCheckedSaying(const Manifest& manifest, const std::string& reason, const Sequel& sequel) {
  return "the manifest " + manifest.path() + " could not be checked (" + reason + ")" + sequel.notChecked;
}

}  // namespace

std::string whyNotOpened(const std::string& path, const ManifestError& error) {
  if (error.kind == ManifestError::Kind::sql) return error.payload;
  const std::string folder = fileio::parentPath(path);
  if (!fileio::isDirectory(folder)) return std::strerror(fileio::exists(folder) ? ENOTDIR : ENOENT);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "not a usable database";
  }
  return std::strerror(errno);
}

std::string cannotOpenLine(const std::string& path, const ManifestError& error) {
  return "cannot open manifest " + path + ": " + whyNotOpened(path, error);
}

std::string damagedLine(const std::string& path, const std::string& problem) {
  return damagedSaying(path, problem, unjudged);
}

std::optional<std::string> check(const Manifest& manifest) {
  auto checked = manifest.quickCheck(checkWait);
  if (!checked.ok()) return notCheckedSaying(manifest, checked.error().payload, unjudged);
  if (checked.value().empty()) return std::nullopt;
  return damagedLine(manifest.path(), checked.value().front());
}

namespace {

// SQLite's whole check ("PRAGMA integrity_check"), which also finds each
// index entry for its row and each row in its indexes, as a write stopped
// halfway can leave them apart; several times slower than the quick check.
// Its answer is read as the quick check's is (PragmaCheck).
Result<std::vector<std::string>, ManifestError> integrityCheck(const Manifest& manifest) {
  return PragmaCheck::run(ManifestSql::connection(manifest), "PRAGMA integrity_check", checkWait,
                          manifest.lockWait());
}

std::optional<std::string> checkAndKeepSaying(const Manifest& manifest, Date now, const Sequel& sequel,
                                              bool whole = false) {
  TestPoints::reached(TestPoints::manifestCheck);
  // A failed check kept stands until the whole check finds the file sound:
  // the quick one would pass rows and index entries a write left apart.
  whole = whole || failedCheck(manifest.path());
  auto checked = whole ? integrityCheck(manifest) : manifest.quickCheck(checkWait);
  if (!checked.ok()) return notCheckedSaying(manifest, checked.error().payload, sequel);
  const auto& problems = checked.value();
  const std::optional<std::string> problem =
      problems.empty() ? std::nullopt : std::optional<std::string>(oneLine(problems.front()));
  (void)ManifestCheck::keep(manifest.path(), now, problem, whole);
  if (!problem) return std::nullopt;
  return damagedSaying(manifest.path(), *problem, sequel);
}

std::optional<std::string> checkIfDueSaying(const Manifest& manifest, Date now, const Sequel& sequel,
                                            bool whole = false) {
  const auto record = ManifestCheck::recordFor(manifest.path());
  if (record && record->problem) return damagedSaying(manifest.path(), *record->problem, sequel);
  if (!(whole ? ManifestCheck::wholeDue(record, now) : ManifestCheck::due(record, now))) return std::nullopt;
  return checkAndKeepSaying(manifest, now, sequel, whole);
}

}  // namespace

std::optional<std::string> checkAndKeep(const Manifest& manifest, Date now) {
  return checkAndKeepSaying(manifest, now, unjudged);
}

std::optional<std::string> wholeCheckAndKeep(const Manifest& manifest, Date now) {
  return checkAndKeepSaying(manifest, now, unjudged, true);
}

std::optional<std::string> failedCheck(const std::string& path) {
  const auto record = ManifestCheck::recordFor(path);
  if (!record || !record->problem) return std::nullopt;
  return damagedLine(path, *record->problem);
}

std::optional<std::string> checkIfDue(const Manifest& manifest, Date now) {
  return checkIfDueSaying(manifest, now, unjudged);
}

std::optional<std::string> wholeCheckIfDue(const Manifest& manifest, Date now) {
  return checkIfDueSaying(manifest, now, unjudged, true);
}

std::optional<std::string> checkIfDueAfterVerdicts(const Manifest& manifest, Date now) {
  return checkIfDueSaying(manifest, now, judgedBefore(ManifestCheck::recordFor(manifest.path())));
}

namespace {

// Keeps damage met by a read as a failed check, unless one is kept for the
// file already: the first stands, and a command that meets it again (status,
// at every refresh) writes nothing beside the damaged file.
void keepDamage(const std::string& path, Date now, const std::string& problem) {
  if (failedCheck(path)) return;
  (void)ManifestCheck::keep(path, now, problem);
}

}  // namespace

bool damagedOpen(const std::string& path, const ManifestError& error, Date now) {
  if (error.kind != ManifestError::Kind::sql || error.payload != ManifestDamage::corruptMessage()) return false;
  keepDamage(path, now, error.payload);
  return true;
}

std::optional<std::string> damageMet(const Manifest& manifest, Date now) {
  const auto damage = manifest.damage();
  if (!damage) return std::nullopt;
  keepDamage(manifest.path(), now, *damage);
  return damagedLine(manifest.path(), *damage);
}

}  // namespace qf::ManifestHealth
