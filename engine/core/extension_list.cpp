#include "engine/core/extension_list.h"

namespace qf::ExtensionList {

std::string normalise(std::string_view item) {
  size_t begin = item.find_first_not_of('.');
  if (begin == std::string_view::npos) return {};
  size_t end = item.find_last_not_of('.');
  std::string out(item.substr(begin, end - begin + 1));
  for (char& c : out) {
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
