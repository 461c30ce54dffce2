/*
 * Reads and writes the upload route inside a source's JSON object. Reading goes through
 * sourceRoute, which picks the current or the legacy form, and sourceAlbum narrows its answer to
 * one service.
 */
#include "engine/core/source_route.h"

namespace qf {

std::optional<std::string> textMember(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Expects `entry` to be an object already; unlike the readers here, it does not check.
void setRouteAlbum(json::Value& entry, const std::optional<std::string>& album) {
  entry.erase("album");
  if (album) {
    // Replaces the whole destination, so other members it held are dropped.
    entry["destination"] = {{"service", "gphotos"}, {"album", *album}};
  } else {
    entry.erase("destination");
  }
}

SourceRoute sourceRoute(const json::Value& entry) {
  SourceRoute route;
  if (!entry.is_object()) return route;
  auto dest = entry.find("destination");
  if (dest != entry.end() && dest->is_object()) {
    // Without a text "service" the default set by SourceRoute stays.
    if (auto service = textMember(*dest, "service")) route.service = *service;
    route.album = textMember(*dest, "album");
  } else {
    route.album = textMember(entry, "album");
  }
  return route;
}

std::optional<std::string> sourceAlbum(const json::Value& entry) {
  SourceRoute route = sourceRoute(entry);
  if (route.service != "gphotos") return std::nullopt;
  return route.album;
}

}  // namespace qf
