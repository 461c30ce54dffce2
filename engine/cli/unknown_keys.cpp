/*
 * Finds the listed keys the manifest does not know and turns them into a note and an exit status.
 * unknownKeys runs first; its result feeds the other two functions that take `unknown`.
 */
#include "engine/cli/unknown_keys.h"

#include <set>

#include "engine/core/utf8.h"

namespace qf::cli {

std::vector<std::string> unknownKeys(const Manifest& manifest, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& key : keys) {
    // A repeated key is skipped before the lookup, so it is asked about and reported once.
    if (!seen.insert(key).second) continue;
    if (!manifest.knows(key)) out.push_back(key);
  }
  return out;
}

std::string unknownKeysNote(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return "";
  if (unknown.size() == 1) return " · no photo has key " + utf8::textOf(unknown.front());
  std::string named;
  for (size_t i = 0; i < unknown.size() && i < 3; ++i) named += (i ? ", " : "") + utf8::textOf(unknown[i]);
  if (unknown.size() > 3) named += ", …";
  return " · " + std::to_string(unknown.size()) + " keys match no photo (" + named + ")";
}

std::string alreadyNote(int64_t already, const std::string& words) {
  if (already == 0) return "";
  return " · " + std::to_string(already) + " " + words;
}

int unknownKeysStatus(const std::vector<std::string>& keys, const std::vector<std::string>& unknown) {
  if (keys.empty()) return 0;
  // `unknown` holds each key once, so it is compared with the distinct keys: for A, A with A
  // unknown, 1 equals 1 and the status is 1, where the raw count of 2 would give 0.
  std::set<std::string> distinct(keys.begin(), keys.end());
  return unknown.size() == distinct.size() ? 1 : 0;
}

}  // namespace qf::cli
