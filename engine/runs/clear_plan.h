// The prepared clear: "clear_plan.json" in the state directory, the protected
// files of one camera or card that verify-and-clear found, waiting for the
// user to confirm before they are deleted. One compact JSON object:
//   "model"        text     the source's model
//   "count"        integer  the number of entries in "files"
//   "kept"         integer  the source's files that stay
//   "files"        array    {"folder", "name", "key"} per protected file; a
//                           folder or name that is not UTF-8 is written as
//                           its utf8::textOf, and read back as that text
//   "source_path"  text     the card's path as the user gave it (cards only)
// The desktop application reads "count" and "kept" and removes the file when
// the user cancels.
//
// Thread safety: stateless; each call reads or writes the file afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace qf::ClearPlan {

inline constexpr const char* fileName = "clear_plan.json";

struct Entry {
  std::string folder;  // the file's folder on the source, beginning with "/"
  std::string name;
  std::string key;     // the file's quick key
  bool operator==(const Entry&) const = default;
};

struct Plan {
  std::string model;
  int64_t kept = 0;
  std::vector<Entry> files;
  std::optional<std::string> sourcePath;
  bool operator==(const Plan&) const = default;
};

std::string path(const std::string& stateDir);

// Replaces the plan file whole (a unique temporary file renamed over the old
// one), so a reader never sees a half-written plan. Fails with the system's
// error; the old plan then stays.
Status<> write(const std::string& stateDir, const Plan& plan);

// The plan, when the file is a JSON object with a "files" array that is not
// empty and holds only objects; nothing otherwise (missing, unreadable,
// damaged). Entries without the strings "folder", "name" and "key" are passed
// over; a "model" that is missing or not a string reads as empty; "kept" is
// not read back (0).
std::optional<Plan> read(const std::string& stateDir);

// Removes the plan file; a failure is ignored.
void remove(const std::string& stateDir);

}  // namespace qf::ClearPlan
