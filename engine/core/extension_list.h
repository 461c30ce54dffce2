// Extension lists as the settings write them: ["JPG", ".heic", "raw."].
//
// An item is normalised by lower-casing it (ASCII letters) and trimming every
// "." from both of its ends, so ".JPG", "jpg." and "jpg" all mean "jpg"; an
// item "." or "" becomes the empty text (files without an extension).
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/json_text.h"

namespace qf::ExtensionList {

// One item, normalised.
std::string normalise(std::string_view item);

// The normalised set of a JSON array of strings (duplicates merge). Nothing
// when `list` is not an array or holds any element that is not a string.
std::optional<std::set<std::string>> parse(const json::Value& list);

}  // namespace qf::ExtensionList
