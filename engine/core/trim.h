// trimmed: a text without the given characters at either end. Callers say
// which characters: asciiSpace (every ASCII white-space character), or a set
// of their own (" \t" for the blanks inside a line, "/" for a path's ends).
// Bytes are compared one by one, so only ASCII characters may be trimmed;
// a UTF-8 sequence is never cut.
//
// Thread-safe: a pure function.
#pragma once

#include <string_view>

namespace qf {

inline constexpr std::string_view asciiSpace = " \t\r\n\v\f";

// The part of `text` between its first and last character not in `chars`;
// empty when every character is in `chars`. A view into `text`.
std::string_view trimmed(std::string_view text, std::string_view chars = asciiSpace);

}  // namespace qf
