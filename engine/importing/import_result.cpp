/*
 * Merges import tallies field by field and counts copies that found their drive full.
 */
#include "engine/importing/import_result.h"

namespace qf {

// Lists are appended without removing duplicates; a drive full in both passes gets the sum, 2 and
// 3 giving 5.
void ImportResult::add(const ImportResult& o) {
  errorNames.insert(errorNames.end(), o.errorNames.begin(), o.errorNames.end());
  imported += o.imported;
  skipped += o.skipped;
  errors += o.errors;
  bytes += o.bytes;
  notChosen += o.notChosen;
  recovered += o.recovered;
  stillWriting += o.stillWriting;
  differing.insert(differing.end(), o.differing.begin(), o.differing.end());
  readWhole.insert(readWhole.end(), o.readWhole.begin(), o.readWhole.end());
  unread.insert(unread.end(), o.unread.begin(), o.unread.end());
  unlisted.insert(unlisted.end(), o.unlisted.begin(), o.unlisted.end());
  for (const auto& [drive, count] : o.noSpace) noSpace[drive] += count;
}

// A missing drive's entry starts at zero, so only its first failure yields 1.
bool ImportResult::countNoSpace(const std::string& driveId) {
  ++errors;
  return ++noSpace[driveId] == 1;
}

}  // namespace qf
