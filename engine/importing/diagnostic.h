// The importer's lines on standard error: "ERROR <message>" for a failure the
// pass counts, "WARNING: <message>" for what it did differently and why; and
// on standard output the notes on what it left for a later pass.
// Standard output is flushed first so the two streams keep their order. A
// message naming a file whose name is not UTF-8 is written as its
// utf8::textOf: whoever reads the lines reads text. Call from one thread at a
// time.
#pragma once

#include <iostream>
#include <string>

#include "engine/core/utf8.h"

namespace qf::Importer {

inline void diagnostic(const std::string& message) {
  std::cout << std::flush;
  std::cerr << "ERROR " << utf8::textOf(message) << '\n' << std::flush;
}

// A line about what the pass left for later, on standard output: nothing
// failed.
inline void note(const std::string& message) { std::cout << utf8::textOf(message) << '\n'; }

inline void warning(const std::string& message) {
  std::cout << std::flush;
  std::cerr << "WARNING: " << utf8::textOf(message) << '\n' << std::flush;
}

}  // namespace qf::Importer
