#include "engine/core/human_bytes.h"

#include <cstdio>

namespace qf {

std::string humanBytes(int64_t count) {
  if (count < 1024) return std::to_string(count) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(count) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // The engine never changes the process-wide locale, so "%.1f" writes a dot.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace qf
