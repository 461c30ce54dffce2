// Key-list and path-list text as the application writes it: one item per line.
// Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf::cli {

// Splits UTF-8 text at any line break (LF, CR, CR LF, VT, FF, U+0085, U+2028,
// U+2029), trims Unicode space separators and tabs around each piece, and
// drops empty pieces. Order and repetitions are kept. Invalid UTF-8 sequences
// are replaced by U+FFFD.
std::vector<std::string> splitKeyList(std::string_view text);

// The same line breaks, but pieces are kept untrimmed; only empty ones are
// dropped (the "--only" list of paths inside a card). Each piece is given as
// its utf8::textOf, the text the engine writes a path as.
std::vector<std::string> splitPathList(std::string_view text);

}  // namespace qf::cli
