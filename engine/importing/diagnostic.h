// The importer's lines on standard error: "ERROR <message>" for a failure the
// pass counts, "WARNING: <message>" for what it did differently and why.
// Standard output is flushed first so the two streams keep their order.
// Call from one thread at a time.
#pragma once

#include <iostream>
#include <string>

namespace qf::Importer {

inline void diagnostic(const std::string& message) {
  std::cout << std::flush;
  std::cerr << "ERROR " << message << '\n' << std::flush;
}

inline void warning(const std::string& message) {
  std::cout << std::flush;
  std::cerr << "WARNING: " << message << '\n' << std::flush;
}

}  // namespace qf::Importer
