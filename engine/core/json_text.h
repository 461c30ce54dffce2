// The one JSON writer for every document the engine prints or stores.
//
// Keys come out sorted (by their UTF-8 bytes), "/" inside strings is written
// as "\/", and a string that is not valid UTF-8 (a file name of other bytes)
// is written as its utf8::textOf, so writing never fails. The compact
// form has no blanks at all; the pretty form indents two blanks per level and
// puts " : " between a key and its value. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qf::json {

using Value = nlohmann::json;

std::string compact(const Value& v);
std::string pretty(const Value& v);

// Parses text; nothing (a discarded value) when it is not valid JSON.
// Callers test with is_discarded().
Value parse(const std::string& text);

}  // namespace qf::json
