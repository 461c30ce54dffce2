// The engine's text for a byte count, as shown in log lines and summaries.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

// Below 1024 (negative counts included): the decimal count and " B"
// ("512 B", "-5 B"). Otherwise the count in KiB, MiB, GiB or TiB (powers of
// 1024, named so), taking the next unit while the value is 1024 or more and the
// unit is not yet TiB, written with one decimal and the unit ("1.5 KiB",
// "70.0 MiB" for 73,400,320 bytes); a value just under 1024 may round to
// "1024.0" in the smaller unit, and counts beyond 1024 TiB stay in TiB. Digits and the decimal point never depend on a locale.
// Thread-safe.
std::string humanBytes(int64_t count);

}  // namespace qf
