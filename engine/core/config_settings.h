// Internal to Config: turning the settings object into Config fields, and
// finding the members that cannot be read as config.h's key table says.
#pragma once

#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/json_text.h"

namespace qf::config_detail {

// One member of the settings object that does not have its type, or an entry
// that lacks a member it needs.
struct MemberFault {
  std::string member;  // "required_copies", "mirrors[1].required", "extra_extensions[0]"
  std::string reason;  // "is a string, not an integer", "is missing", "is empty"
};

// Reads every key of the settings object except "archive" into `config`,
// following the key table in config.h, and gives the first member at fault,
// in the order of that table ("archive" first): the member took its default
// (an entry of "mirrors", "folders" or "remotes" was dropped). Source-route
// members ("destination", "album") are read as source_route.h says and are
// never at fault. `settings` must be an object.
std::optional<MemberFault> readSettings(Config& config, const json::Value& settings);

// The first member at fault of a settings object, as readSettings finds it.
std::optional<MemberFault> firstFault(const json::Value& settings);

}  // namespace qf::config_detail
