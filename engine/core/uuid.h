// Random identifiers. Thread-safe.
#pragma once

#include <string>

namespace qf {

// A random (version 4) UUID in upper-case canonical text,
// "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
std::string newUuid();

}  // namespace qf
