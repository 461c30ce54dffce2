// Source routes: where the uploads of one source (a watched folder, the Photos
// library, a trusted card or camera) go.
//
// A route is read from the source's JSON object in one of two forms:
//   - current: a "destination" object with "service" (text, default
//     "gphotos") and "album" (text, absent when missing or not text); a
//     top-level "album" is then ignored;
//   - legacy: no "destination" object and a top-level "album" text; the
//     service is "gphotos".
// Without either the route is "gphotos" with no album. A value that is not an
// object reads as an object without members. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "engine/core/json_text.h"

namespace qf {

struct SourceRoute {
  std::string service = "gphotos";
  std::optional<std::string> album;
};

// The route stored in `entry`. Never fails.
SourceRoute sourceRoute(const json::Value& entry);

// The route's album when its service is "gphotos", else nothing.
std::optional<std::string> sourceAlbum(const json::Value& entry);

// Stores a Google Photos album as `entry`'s route in the current form, or
// with nothing removes the route; the legacy "album" always goes.
void setRouteAlbum(json::Value& entry, const std::optional<std::string>& album);

// The member `key` of `obj` when `obj` is an object and the member a text;
// nothing otherwise.
std::optional<std::string> textMember(const json::Value& obj, const char* key);

}  // namespace qf
