/*
 * Searches inward from both ends; once the first search succeeds, the last cannot fail.
 */
#include "engine/core/trim.h"

namespace qf {

std::string_view trimmed(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

}  // namespace qf
