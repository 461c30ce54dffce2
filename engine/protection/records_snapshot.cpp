#include "engine/protection/records_snapshot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <system_error>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_check.h"
#include "engine/core/manifest_file_copy.h"
#include "engine/core/quick_key.h"
#include "engine/core/temporary_folders.h"
#include "engine/core/test_points.h"
#include "engine/core/utf8.h"
#include "engine/core/uuid.h"
#include "engine/protection/records_layout.h"

namespace qf::RecordsBackup {
namespace {

// The user's temporary folder: TMPDIR and the like, else "/tmp".
std::string temporaryRoot() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : p.string();
}

// A fresh folder only this user can enter.
Result<std::string> makePrivateFolder() {
  return fileio::makePrivateFolder(temporaryRoot(), "quietframe-records-");
}

// Creates the empty snapshot file with mode 0600 before SQLite opens it, so
// the manifest's rows never sit in a file others may read.
Status<> createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return lastIoError("create " + path);
  ::close(fd);
  return Done{};
}

// Why the online copy of the manifest failed, as a sentence: the copy's file
// could not be made, or the manifest could not be read (SQLite's reason, say
// "database is locked" while an import commits).
std::string copyFailure(const std::string& manifestPath, const ManifestError& error) {
  if (error.kind == ManifestError::Kind::cannotOpen) return "could not create " + error.payload;
  return "the manifest " + manifestPath + " could not be read (" + error.payload + ")";
}

}  // namespace

std::string Problem::describe() const {
  switch (kind) {
    case Kind::snapshot:
      return "couldn't copy the records: " + text;
    case Kind::damaged:
      return "the records failed their check (" + text + ")";
    case Kind::digest:
      break;
  }
  return text;
}

void Prepared::discard() const {
  if (!file.empty()) {
    ::unlink(file.c_str());
    ::unlink((file + "-journal").c_str());
  }
  if (!folder.empty()) {
    ::rmdir(folder.c_str());
    TemporaryFolders::release(folder);
  }
}

Result<Prepared, Problem> prepare(const Manifest& manifest) {
  const std::string stateDir = fileio::parentPath(manifest.path());
  auto folder = makePrivateFolder();
  if (!folder) return Problem::snapshot(folder.error().describe());

  Prepared p;
  p.folder = folder.value();
  TemporaryFolders::hold(p.folder);
  p.file = fileio::join(p.folder, "quietframe-records-" + std::to_string(::getpid()) + "-" +
                                      newUuid() + ".db");
  if (auto made = createPrivateFile(p.file); !made) {
    p.discard();
    return Problem::snapshot(made.error().describe());
  }
  // The first pass over the manifest: its file, copied as it is.
  if (auto copied = ManifestFileCopy::copy(manifest, p.file); !copied) {
    p.discard();
    return Problem::snapshot(copyFailure(manifest.path(), copied.error()));
  }
  TestPoints::reached(TestPoints::recordsSnapshot);
  const bool settingsAdded = addSettings(p.file, stateDir).ok();

  // The second pass, over the finished copy: its check and its digest side
  // by side, each reading the file once.
  auto digest = std::async(std::launch::async | std::launch::deferred,
                           [file = p.file] { return QuickKey::fullHash(file); });
  auto checked = check(p.file);
  auto hashed = digest.get();
  // The copy holds the manifest's pages as they are, so its check is the
  // manifest's: kept for it, a clean one spares the next commands theirs.
  if (checked) {
    (void)ManifestCheck::keep(manifest.path(), now(), std::nullopt);
  } else if (checked.error().text != "can't be opened" && checked.error().text != "the check didn't run") {
    (void)ManifestCheck::keep(manifest.path(), now(), checked.error().text);
  }
  if (!checked) {
    p.discard();
    return checked.error();
  }
  if (!settingsAdded) {
    p.discard();
    return Problem::snapshot("can't add the settings");
  }
  if (!hashed) {
    p.discard();
    return Problem::digest(hashed.error().describe());
  }
  p.files = checked.value().files;
  p.lastImport = checked.value().lastImport;
  p.sha256 = hashed.value();
  return p;
}

Result<CheckResult, Problem> check(const std::string& snapshotFile) {
  auto checked = ManifestSnapshots::check(snapshotFile);
  if (!checked) return Problem::damaged(checked.error());
  CheckResult result;
  result.files = checked.value().files;
  result.lastImport = checked.value().lastImport;
  return result;
}

Status<Problem> addSettings(const std::string& snapshotFile, const std::string& stateDir) {
  const Problem failure = Problem::snapshot("can't add the settings");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const char* name : settingsFiles) {
    auto bytes = fileio::readFile(fileio::join(stateDir, name));
    if (!bytes) continue;
    rows.emplace_back(name, utf8::encode(utf8::decode(*bytes)));
  }
  // A row that cannot be written is left out; the others still go in.
  if (!ManifestSnapshots::writeSettings(snapshotFile, rows)) return failure;
  return Done{};
}

std::map<std::string, std::string> settings(const std::string& snapshotFile) {
  return ManifestSnapshots::readSettings(snapshotFile);
}

Decision decide(int64_t newFiles, std::optional<int64_t> previous) {
  if (!previous) return Decision::write;
  const int64_t p = *previous;
  if (newFiles == 0 && p > 0) return Decision::refuse;
  if (p < 20) return Decision::write;
  if (2 * newFiles < p) return Decision::writeKeepingPrevious;
  return Decision::write;
}

std::optional<std::string> reportLine(const std::string& destId, const Outcome& outcome,
                                      const Prepared& prepared) {
  std::string message;
  switch (outcome.kind) {
    case Outcome::Kind::failed:
      message = "records not copied to '" + destId + "': " + outcome.text;
      break;
    case Outcome::Kind::writtenKeepingPrevious:
      message = "records on '" + destId + "' now list " + std::to_string(prepared.files) +
                " photo(s), far fewer than before: the earlier copy is kept";
      break;
    case Outcome::Kind::refused:
      message = "records not copied to '" + destId +
                "': they list no photos, and the copy there was kept";
      break;
    case Outcome::Kind::written:
    case Outcome::Kind::unchanged:
      return std::nullopt;
  }
  return "WARNING: " + message + "\n";
}

void report(const std::string& destId, const Outcome& outcome, const Prepared& prepared) {
  if (auto line = reportLine(destId, outcome, prepared)) {
    (void)fileio::writeAll(STDERR_FILENO, line->data(), line->size());
  }
}

}  // namespace qf::RecordsBackup
