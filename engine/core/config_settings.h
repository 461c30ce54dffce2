// Internal to Config: turning the settings object into Config fields.
#pragma once

#include "engine/core/config.h"
#include "engine/core/json_text.h"

namespace qf::config_detail {

// Reads every key of the settings object except "archive" into `config`,
// following the key table in config.h. `settings` must be an object.
void readSettings(Config& config, const json::Value& settings);

}  // namespace qf::config_detail
