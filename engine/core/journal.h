// The archive journal: "journal.jsonl" in the hidden folder ".quietframe"
// below an archive root or a backup drive's root. One compact JSON object per
// line, each followed by "\n"; lines are appended and never rewritten. It
// lets the archive describe itself without the manifest. A path or name that
// is not UTF-8 is written as its utf8::textOf (json_text.h), and readers
// match it by that text.
//
// Writers and readers may run in different processes at the same time: each
// appended line lands whole at the end of the file. Every function is
// thread-safe and keeps no state between calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/json_text.h"

namespace qf::Journal {

// root/.quietframe/journal.jsonl
std::string path(const std::string& root);

// Appends `record` (a JSON object; anything else is dropped) as one compact
// line, creating ".quietframe" and the journal when missing. The line goes to
// the end of the file in a single append, so concurrent writers never split
// or overwrite each other's lines. Never fails: any failure drops the line.
void append(const std::string& root, const json::Value& record);

// What a reader takes from one "file" line.
struct Entry {
  std::string importedAt;  // "imported_at", empty when missing or not text
  std::string srcName;     // "src_name", empty when missing or not text
  bool operator==(const Entry&) const = default;
};

// The journal below `root` as a map from "dest" (the path below the root) to
// its entry. Only lines that are JSON objects whose "type" is "file" and whose
// "dest" is text count; a later line for the same "dest" replaces an earlier
// one; every other line is passed over. A missing or unreadable journal gives
// an empty map. Never fails.
std::map<std::string, Entry> read(const std::string& root);

// Every line of the journal below `root` that is a JSON object whose "type"
// is `type`, in the journal's order; none for a missing or unreadable
// journal. Never fails.
std::vector<json::Value> linesOf(const std::string& root, const std::string& type);

}  // namespace qf::Journal
