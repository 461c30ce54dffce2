// The prepared clear: "clear_plan.json" in the state directory, the protected
// files of one camera or card that verify-and-clear found, waiting for the
// user to confirm before they are deleted. One compact JSON object:
//   "model"        text     the source's model
//   "count"        integer  the number of entries in "files"
//   "kept"         integer  the source's files that stay
//   "files"        array    {"folder", "name", "key", "size", "mtime_us"} per
//                           protected file: the file as it was listed when planned
//                           (its modification time in microseconds since 1970;
//                           no "mtime_us" when the source gave none); a folder or
//                           name that is not UTF-8 is written as its
//                           utf8::textOf, and read back as that text
//   "source_path"  text     the card's path as the user gave it (cards only)
//   "kept_files"   array    {"name", "why"} per file the planning kept for a
//                           reason of its own (no longer the file imported,
//                           its bytes differ from its copies', it could not
//                           be read again); left out when there is none
// The desktop application reads "count" and "kept" and removes the file when
// the user cancels.
//
// Thread safety: stateless; each call reads or writes the file afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_file.h"
#include "engine/core/result.h"

namespace qf::ClearPlan {

inline constexpr const char* fileName = "clear_plan.json";

struct Entry {
  std::string folder;  // the file's folder on the source, beginning with "/"
  std::string name;
  std::string key;     // the file's quick key
  // The size and modification time (microseconds since 1970) it was planned
  // with; absent in a plan written before they were kept, or without a time.
  std::optional<int64_t> size = std::nullopt;
  std::optional<int64_t> mtimeMicros = std::nullopt;
  bool operator==(const Entry&) const = default;
};

// A file the planning kept for a reason of its own, named for the clear.
struct Held {
  std::string name;
  std::string why;
  bool operator==(const Held&) const = default;
};

struct Plan {
  std::string model;
  int64_t kept = 0;
  std::vector<Entry> files;
  std::optional<std::string> sourcePath;
  std::vector<Held> held = {};
  bool operator==(const Plan&) const = default;
};

std::string path(const std::string& stateDir);

// Replaces the plan file whole (a unique temporary file renamed over the old
// one), so a reader never sees a half-written plan. Fails with the system's
// error; the old plan then stays.
Status<> write(const std::string& stateDir, const Plan& plan);

// The plan; nothing when there is no plan file. A plan is read whole or not
// at all: a file that cannot be read, is not a JSON object, has no "files"
// array, has an entry that is not an object with the texts "folder", "name"
// and "key", has no text "model", has a "count" that is not the number of its
// entries, or a "source_path" that is not text, fails with its Damage (the
// reason in words, JsonFile). An empty "files" array is a plan without
// files. "size" and "mtime_us" are read when they are integers (a plan of an
// older version has neither, and stays usable: the delete checks each file
// against the manifest all the same). "kept" is not read back (0); a
// "kept_files" whose entries are not objects with the texts "name" and "why"
// fails as the rest does.
Result<std::optional<Plan>, JsonFile::Damage> read(const std::string& stateDir);

// Removes the plan file; a failure is ignored.
void remove(const std::string& stateDir);

}  // namespace qf::ClearPlan
