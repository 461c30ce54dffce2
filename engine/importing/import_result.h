// ImportResult: the counts and failures of one import pass. A plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qf {

struct ImportResult {
  std::vector<std::string> errorNames;  // camera files whose download failed
  int64_t imported = 0;   // copied, verified and recorded (dry run: would be)
  int64_t skipped = 0;    // already known: cache, manifest, or unchosen but imported
  int64_t errors = 0;     // failed to read, copy, verify or record; or archive refused
  int64_t bytes = 0;      // sum of the sizes counted in imported
  int64_t notChosen = 0;  // outside the chosen set and not yet in the archive
  int64_t recovered = 0;  // chosen files whose library mark was lifted
  int64_t stillWriting = 0;  // watched-folder files written in the last seconds: left for a later pass
  // The paths of the files not imported because their bytes differ from
  // those of the imported file with their quick key.
  std::vector<std::string> differing;
  // The paths of the files this pass read whole and found to hold the bytes
  // now recorded for their quick key: the new files it copied, the known
  // files it proved. A known file skipped on its quick key, size and time
  // is not among them.
  std::vector<std::string> readWhole;
  // The paths of the source's files that could not be read (their quick key,
  // their bytes for a copy, or their whole bytes for a proof, or an entry's
  // attributes in a listing); each is also one of `errors`.
  std::vector<std::string> unread;
  // The paths of the source's folders that could not be listed, or whose
  // listing broke off (the source itself among them when it could not be
  // listed); each is also one of `errors`.
  std::vector<std::string> unlisted;
  // By backup drive id: the copies to it that failed for want of space on it
  // (each also counted in errors). Only the first of a drive is told on its
  // own line; the run tells the drive as full once.
  std::map<std::string, int64_t> noSpace;

  // Counts one copy to `driveId` that failed for want of space; true for the
  // first of that drive, the one whose failure is told.
  bool countNoSpace(const std::string& driveId);

  // Adds another pass's counts and failures to these.
  void add(const ImportResult& other);
};

}  // namespace qf
