/*
 * Reduces extension spellings to one form and collects them from a JSON array into a set, giving
 * up at the first element that is not a string.
 */
#include "engine/core/extension_list.h"

#include "engine/core/trim.h"

namespace qf::ExtensionList {

std::string normalise(std::string_view item) {
  std::string out(trimmed(item, "."));
  for (char& c : out) {
    // Only ASCII capitals change, whatever the locale; bytes of multi-byte characters pass
    // through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::set<std::string>> parse(const json::Value& list) {
  if (!list.is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) return std::nullopt;
    out.insert(normalise(item.get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace qf::ExtensionList
