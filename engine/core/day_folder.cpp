/*
 * Cuts the parent folder's name out of the path as text, without looking at the disk, then checks
 * its shape, its digits and last the calendar.
 */
#include "engine/core/day_folder.h"

#include <chrono>

namespace qf::DayFolder {
namespace {

// The value of `text`, all ASCII digits; nothing when any is not one.
std::optional<unsigned> digits(std::string_view text) {
  // Has no overflow check: the callers pass four digits at most.
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::string> of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view folder = path.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (const size_t before = folder.rfind('/'); before != std::string_view::npos) {
    folder.remove_prefix(before + 1);
  }
  // The size is tested first, which keeps the indexes and the substr() calls below in range.
  if (folder.size() != 10 || folder[4] != '-' || folder[7] != '-') return std::nullopt;
  const auto year = digits(folder.substr(0, 4));
  const auto month = digits(folder.substr(5, 2));
  const auto day = digits(folder.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Digits alone let 2023-02-29 through; ok() knows month lengths and leap years.
  if (!date.ok()) return std::nullopt;
  return std::string(folder);
}

}  // namespace qf::DayFolder
