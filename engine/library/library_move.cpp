/*
 * Reads the mark of an unfinished move, checking its shape before taking the two folders from it.
 */
#include "engine/library/library_move.h"

#include "engine/core/json_text.h"

namespace qf::LibraryMove {

std::optional<Pending> pending(const Manifest& manifest) {
  auto value = manifest.metaGet(pendingKey);
  if (!value) return std::nullopt;
  json::Value mark = json::parse(*value);
  if (!mark.is_object()) return std::nullopt;
  for (const auto& member : mark.items()) {
    if (!member.value().is_string()) return std::nullopt;
  }
  auto from = mark.find("from");
  auto to = mark.find("to");
  if (from == mark.end() || to == mark.end()) return std::nullopt;
  // The loop has shown both values to be strings, so get finds the type it needs.
  return Pending{from->get<std::string>(), to->get<std::string>()};
}

}  // namespace qf::LibraryMove
