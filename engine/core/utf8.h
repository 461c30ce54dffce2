// UTF-8 helpers: validation, decoding with replacement, and code points.
// Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf::utf8 {

bool isValid(std::string_view bytes);

// Decodes to code points; each invalid sequence becomes one U+FFFD.
std::u32string decode(std::string_view bytes);

std::string encode(std::u32string_view codePoints);

}  // namespace qf::utf8
