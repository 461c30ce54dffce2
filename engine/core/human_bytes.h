// The engine's text for a byte count, as shown in log lines and summaries.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

// Below 1024 (negative counts included): the decimal count and " B"
// ("512 B", "-5 B"). Otherwise the count in KB, MB, GB or TB (powers of 1024),
// taking the next unit while the value is 1024 or more and the unit is not yet
// TB, written with one decimal and the unit ("1.5 KB", "1.0 MB"); a value just
// under 1024 may round to "1024.0" in the smaller unit, and counts beyond
// 1024 TB stay in TB. Digits and the decimal point never depend on a locale.
// Thread-safe.
std::string humanBytes(int64_t count);

}  // namespace qf
